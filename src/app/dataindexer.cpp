/*
 * Keeps one CRecordIndex over the recording's working file. Poll notices a new file by its serial
 * or name, drops the old index, emits Replaced and starts a build on a worker thread; otherwise,
 * at most every UPDATE_SECONDS, it commits the file and updates the index to take in appended
 * records. The worker reports back through calls queued on this object, each tagged with a build
 * number, so results from a stopped or superseded build are ignored.
 */
#include "dataindexer.h"

#include "clock.h"
#include "recordindex.h"
#include "recording.h"
#include "velorintempfile.h"

#include <QMetaObject>

#include <cstring>

CDataIndexer::CDataIndexer(const CRecording& recording, IClock* clock, QObject* parent)
    : QObject(parent)
    , m_recording(recording)
    , m_ownClock(clock == nullptr ? std::make_unique<CSteadyClock>() : nullptr)
    , m_clock(clock == nullptr ? *m_ownClock : *clock)
{
}

CDataIndexer::~CDataIndexer()
{
    // The worker's lambda uses this and m_cancel, so it is joined before the members go.
    StopBuild();
}

void CDataIndexer::Poll()
{
    CVelorinTempFile* file = m_recording.GetWorkingFile();
    const uint64_t serial = m_recording.GetSerial();
    const std::string name = file == nullptr ? std::string() : file->GetFileName();
    if (serial != m_fileSerial || name != m_fileName) {
        m_fileSerial = serial;
        m_fileName = name;
        StopBuild();
        // Kept until the followers have let go of it.
        const std::shared_ptr<CRecordIndex> old = std::move(m_index);
        m_error.clear();
        emit Replaced();
        if (file != nullptr) {
            file->Commit();
            StartBuild(name);
        }
        return;
    }

    const int64_t now = m_clock.GetCount();
    // With a 1,000,000 Hz clock and counts 250,000 apart, elapsed is 0.25 and the update runs;
    // while m_updated is false the first call passes at once.
    const double elapsed
        = static_cast<double>(now - m_lastUpdate) / static_cast<double>(m_clock.GetFrequency());
    if (m_updated && elapsed < UPDATE_SECONDS)
        return;
    m_updated = true;
    m_lastUpdate = now;
    if (m_index != nullptr && file != nullptr) {
        file->Commit();
        const uint64_t rows = m_index->RowCount();
        m_index->Update();
        if (m_index->RowCount() != rows)
            emit Grew();
    }
    emit Tick();
}

void CDataIndexer::StartBuild(const std::string& path)
{
    const uint64_t build = ++m_build;
    m_cancel = false;
    m_worker = std::thread([this, build, path]() {
        auto index = std::make_shared<CRecordIndex>();
        int lastPercent = -1;
        bool ok = index->Open(path);
        if (ok) {
            const auto progress = [&](uint64_t done, uint64_t total) {
                // An empty file (total 0) reports 100; 300 of 1200 gives 25, and a repeated
                // percent is not queued again.
                const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
                if (percent == lastPercent)
                    return;
                lastPercent = percent;
                QMetaObject::invokeMethod(
                    this,
                    [this, build, percent]() {
                        if (build == m_build)
                            emit Progress(percent);
                    },
                    Qt::QueuedConnection);
            };
            ok = index->Update(&m_cancel, progress) == CRecordIndex::Result::DONE;
        }
        if (m_cancel)
            return;
        // The object outlives this thread (its destructor joins), so queueing on it is safe.
        QMetaObject::invokeMethod(
            this, [this, build, index, ok]() { BuildDone(build, index, ok); }, Qt::QueuedConnection);
    });
}

void CDataIndexer::StopBuild()
{
    if (!m_worker.joinable())
        return;
    m_cancel = true;
    m_worker.join();
    ++m_build; // what the stopped build queued no longer counts
}

void CDataIndexer::BuildDone(uint64_t build, std::shared_ptr<CRecordIndex> index, bool ok)
{
    if (build != m_build)
        return;
    // Joined before the signals, so IsBuilding is already false when the data window shows or
    // hides its progress bar.
    if (m_worker.joinable())
        m_worker.join();
    if (!ok) {
        m_error = QString::fromLocal8Bit(std::strerror(index->GetError()));
        emit Progress(100);
        return;
    }
    m_index = std::move(index);
    m_updated = false; // catch up with what was appended meanwhile at the next tick
    emit Ready();
}
