#pragma once

#include "progressmeter.h"
#include "recentfiles.h"
#include "recording.h"
#include "velorinformat.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CTransport;
class IClock;
class CVelorinTempFile;
class IUserPrompts;

// What the document commands need of the main window. The window implements it next to the
// transport's view; tests give their own.
class IDocumentView {
public:
    virtual ~IDocumentView() = default;

    // The document's modified flag; SetModified also refreshes the window title from the file
    // name the window asks of CDocuments::GetFileName().
    virtual bool IsModified() const = 0;
    virtual void SetModified(bool modified) = 0;

    // The status strip: permanent text, a text shown for about three seconds, and a progress
    // text put straight on the strip without changing its permanent text.
    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetStatusTempText(const QString& text) = 0;
    virtual void ShowStatusProgress(const QString& text) = 0;
    // An error that stopped an open or a save: the window shows the whole text until it is
    // dismissed.
    virtual void ShowError(const QString& text) { SetStatusTempText(text); }

    // The main window is disabled during a long copy, and waiting events are let through now
    // and then.
    virtual void EnableMainWindow(bool enable) = 0;
    virtual void PumpEvents() = 0;

    // The Open Recent submenu must be rebuilt from CDocuments::GetRecentFiles().
    virtual void RecentFilesChanged() = 0;
};

// The document commands of the main window: New, Open, Open Recent, Save, Save as, and the
// questions asked before unsaved data is thrown away. The document's data is the transport's
// recording (CRecording); the commands copy through it.
class CDocuments {
public:
    CDocuments(CTransport& transport, IDocumentView& view, IUserPrompts& prompts);
    ~CDocuments();
    CDocuments(const CDocuments&) = delete;
    CDocuments& operator=(const CDocuments&) = delete;

    // "Enabled when" rules of the commands.
    bool CanNew() const;
    bool CanOpen() const;
    bool CanSave() const;
    bool CanSaveAs() const;
    bool CanOpenRecent() const;

    // Menu commands; each does nothing (returns false) when its rule says disabled. OnFileNew
    // returns false when the user declined its question, OnFileSave/OnFileSaveAs when nothing
    // was saved.
    bool OnFileNew();
    void OnFileOpen();
    bool OnFileSave();
    bool OnFileSaveAs();
    void OnRecentFile(int id);

    // New's work without the question: an empty, untitled, unmodified document in a fresh
    // working data file. Start-up runs it to create the first working file. When no working
    // file can be made the strip says why and the transport has none.
    void NewDocument();
    // An open or import that could not keep all of its records: the document is emptied and
    // the strip shows "Cannot open file: <path>: <reason>" (without a path, the reason alone).
    void FailOpen(int error, const QString& path = QString());

    // A recording replaced the document's data: the document is untitled and not modified
    // until the recording brings data, so that Save cannot put it over the old file.
    void BecomeUntitled();

    // Replaces the document with the records of a recording (.velorin or .ser, told by its
    // content). False when the file could not be read or kept; the document is then as it was.
    // The records go to a new working file first, which takes the old one's place only once
    // every record is in it.
    bool LoadFile(const QString& path);
    // Replaces the document with the records of a recovery file (the working data file's
    // format), untitled and modified; the recovery file is deleted once its records are the
    // document's. False when it could not be read or kept (the file then stays).
    bool OpenRecovered(const std::string& path);
    // Saves the document to `path`, as .ser when the name ends in ".ser" and as .velorin
    // otherwise; false when it could not be saved (old file untouched) or the user declined to
    // lose what a .ser file cannot keep.
    bool SaveFile(const QString& path);

    // A recording has started on the transport's port: the next save to .velorin says where
    // and with which line settings (and this flow control) it was taken, and when.
    void RecordingStarted(int flowControl);
    const VelorinHeader& GetHeader() const { return m_recording.GetHeader(); }

    // Exit and the close box: asks about unsaved data (Yes saves). True when the program may end.
    bool QueryEndProgram();

    const QString& GetFileName() const { return m_fileName; }

    void AddRecentFile(const QString& path);
    // Takes the stored list ("RecentFiles" "1".."5" in that order) at start-up.
    void LoadRecentFiles(const QStringList& stored);
    const QStringList& GetRecentFiles() const { return m_recent.Entries(); }
    bool RecentFilesShowPlaceholder() const { return m_recent.ShowsPlaceholder(); }
    // The path of recent command `id` (10000 ..), empty if there is none.
    QString GetRecentFile(int id) const { return m_recent.PathForId(id); }

private:
    // Asks the Open question if the document is modified; true when the open may go ahead.
    bool ConfirmOpen();
    // Save and Save as without their menu rules, as the exit question runs them.
    bool Save();
    bool SaveAs();
    CCopyProgress MakeProgress(const QString& text);
    // Before a save to .ser: asks whether to go on when the recording holds what .ser cannot
    // keep; true when nothing is lost or the user said Yes.
    bool ConfirmSerLoss();

    CTransport& m_transport;
    CRecording& m_recording;
    IDocumentView& m_view;
    IUserPrompts& m_prompts;
    QString m_fileName;
    CRecentFileList m_recent;
};
