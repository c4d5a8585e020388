#pragma once

#include "recording.h"
#include "serialfile.h"
#include "timingrules.h"

#include <functional>

class CTransport;
class CVelorinTempFile;
class ITransportView;
class IUserPrompts;

// Called after every record that went through a tool, so that the window can let waiting
// events through during a long copy.
using PumpFunction = std::function<void()>;

// The per-record rules of the three timing tools. Each reads `from` from where it stands up to
// its end and writes the result to `to`.

// Multiplies every time by factor; empty records (the end marker too) go through as well.
void StretchRecords(CSerialFile& from, CSerialFile& to, double factor, const PumpFunction& pump = {});

struct TrimResult {
    bool changed = false; // an empty record was dropped or the data was moved
    double last = 0.0; // time of the last data record written, after the move
};

// Drops every empty record and moves the data so that the first data record is at 0.
TrimResult TrimRecords(CSerialFile& from, CSerialFile& to, const PumpFunction& pump = {});

// Keeps the records with start <= time <= end, moved back by start, and closes them with an end
// marker at end - start.
void ExtractRecords(
    CSerialFile& from, CSerialFile& to, double start, double end, const PumpFunction& pump = {});

// The Tools menu of the main window: Stretch/Compress Time, Trim empty data and Extract segment
// on the transport's working data file. The dialogs are asked through the prompts, and `pump`
// lets waiting events through after every record (the window's event loop; empty in tests).
class CTimingTools {
public:
    CTimingTools(CTransport& transport, ITransportView& view, IUserPrompts& prompts, PumpFunction pump = {});

    // The "Enabled when" rule of all three commands: stopped, and a recording longer than 0.
    bool CanRun() const;

    void OnStretchTime();
    void OnTrimEmptyData();
    void OnExtractSegment();

private:
    RewriteResult Rewrite(
        const char* statusText, const std::function<void(CSerialFile&, CSerialFile&)>& copy);

    CTransport& m_transport;
    ITransportView& m_view;
    IUserPrompts& m_prompts;
    PumpFunction m_pump;
};
