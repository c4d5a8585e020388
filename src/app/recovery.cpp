/*
 * Builds the recovery prompts from a recording summary and runs the recovery stages. At start,
 * CollectLeftovers turns other processes' working folders into recovery files, and OfferRecovered
 * asks the user about each one. On a forced end, SaveBeforeEnd or KeepWorkingData keeps the
 * working data.
 */
#include "recovery.h"

#include "documents.h"
#include "recoveryfile.h"
#include "trace.h"
#include "transport.h"
#include "userprompts.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <QDateTime>

#include <unistd.h>

namespace {

QString Described(const RecordingSummary& summary)
{
    const QString when
        = QDateTime::fromSecsSinceEpoch(summary.modified).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    return QStringLiteral("Recorded until %1, %2 s long, %3 bytes.")
        .arg(when)
        .arg(summary.duration, 0, 'f', 2)
        .arg(static_cast<qulonglong>(summary.bytes));
}

} // namespace

QString CRecovery::Question(const RecordingSummary& summary)
{
    return QStringLiteral("A recording that was not saved was recovered.\r\n") + Described(summary)
        + QStringLiteral(
            "\r\nOpen it now, keep it for later (you are asked again at the next start), or discard it?");
}

QString CRecovery::DiscardQuestion(const RecordingSummary& summary)
{
    return QStringLiteral("The recovered recording will be deleted for good.\r\n") + Described(summary)
        + QStringLiteral("\r\nDelete it?");
}

void CRecovery::CollectLeftovers()
{
    CWorkFolder& own = CWorkFolder::ForProcess();
    for (const std::string& base : CWorkFolder::LeftoverBases()) {
        for (const CWorkFolder::Leftover& leftover : CWorkFolder::FindLeftovers(base)) {
            // The running process's own folder is skipped, so its live working data is never
            // turned into a recovery file.
            if (leftover.path == own.GetPath())
                continue;
            if (leftover.MayHoldUnsavedData()) {
                if (const int error = SaveRecovery(leftover.dataFile); error != 0) {
                    Trace("cannot recover %s: %d\r\n", leftover.dataFile.c_str(), error);
                    // A failed save skips the removal below, so the folder and its data stay in
                    // place.
                    continue;
                }
            }
            CWorkFolder::RemoveLeftover(leftover.path);
        }
    }
}

void CRecovery::OfferRecovered(CDocuments& documents, IUserPrompts& prompts, const int* endSignal)
{
    const auto ending = [endSignal] { return endSignal != nullptr && *endSignal != 0; };
    for (const std::string& path : ListRecoveries()) {
        if (ending())
            return;
        const RecordingSummary summary = SummariseRecording(path);
        const IUserPrompts::RecoveryAnswer answer = prompts.AskRecovery(Question(summary));
        // A signal that closed the question is no answer: the recording waits.
        if (ending())
            return;
        if (answer == IUserPrompts::RecoveryAnswer::Open) {
            // A successful open ends the loop, so at most one recovery becomes a document per
            // start; a failed open moves on to the next file.
            if (documents.OpenRecovered(path))
                return;
        } else if (answer == IUserPrompts::RecoveryAnswer::Discard) {
            const IUserPrompts::Answer sure = prompts.Ask(DiscardQuestion(summary));
            if (ending())
                return;
            // Only an explicit Yes deletes the file; any other answer leaves it for the next
            // start.
            if (sure == IUserPrompts::Answer::Yes)
                ::unlink(path.c_str());
        }
    }
}

int CRecovery::SaveBeforeEnd(CTransport& transport, const IDocumentView& view)
{
    // The recording is stopped first, so the working file holds its end marker before it is
    // committed and copied.
    if (transport.GetState() == STATE_RECORDING)
        transport.Stop();
    CVelorinTempFile* working = transport.GetWorkingFile();
    if (!view.IsModified() || working == nullptr)
        return 0;
    working->Commit();
    return SaveRecovery(working->GetFileName());
}

std::string CRecovery::KeepWorkingData(CRecording& recording)
{
    CVelorinTempFile* working = recording.GetWorkingFile();
    if (working == nullptr)
        return std::string();
    working->Commit();
    std::string path = working->GetFileName();
    working->Close();
    // Without a name the object deletes nothing when it goes.
    working->SetFileName(std::string());
    // The folder is marked as kept, so exit does not remove it together with the working file.
    CWorkFolder::ForProcess().Keep();
    return path;
}
