#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class CRecordIndex;
class CRecording;
class IClock;

// Keeps a record index over the recording's working data file for the data window and the
// activity timeline. A replaced or emptied recording is indexed anew on a thread of its own,
// with progress; one that grows (recording) is followed by reading what was appended, at most
// a few times a second. Driven by the window's transport timer through Poll.
class CDataIndexer : public QObject {
    Q_OBJECT

public:
    // How often a grown file is read and the followers are told to look again.
    static constexpr double UPDATE_SECONDS = 0.25;

    // `clock` may be null for the steady clock; it and the recording must outlive the indexer.
    CDataIndexer(const CRecording& recording, IClock* clock, QObject* parent = nullptr);
    ~CDataIndexer() override;

    void Poll();

    // The index, or null while it is being built (or there is no working file).
    const CRecordIndex* Index() const { return m_index.get(); }
    bool IsBuilding() const { return m_worker.joinable(); }
    // Why the last build failed; empty when it did not.
    const QString& GetError() const { return m_error; }

signals:
    // The recording was replaced: what was shown is gone; Index() is null until Ready.
    void Replaced();
    void Progress(int percent);
    // A new index is there to show.
    void Ready();
    // The index took in appended records.
    void Grew();
    // The throttled tick: the position may have moved.
    void Tick();

private:
    void StartBuild(const std::string& path);
    void StopBuild();
    void BuildDone(uint64_t build, std::shared_ptr<CRecordIndex> index, bool ok);

    const CRecording& m_recording;
    std::unique_ptr<IClock> m_ownClock;
    IClock& m_clock;
    int64_t m_lastUpdate = 0;
    bool m_updated = false;

    uint64_t m_fileSerial = 0;
    std::string m_fileName;
    std::shared_ptr<CRecordIndex> m_index;
    QString m_error;

    std::thread m_worker;
    std::atomic<bool> m_cancel { false };
    uint64_t m_build = 0;
};
