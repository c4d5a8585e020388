#pragma once

#include <QString>

#include <string>

class CDocuments;
class CRecording;
class CTransport;
class IDocumentView;
class IUserPrompts;
struct RecordingSummary;

// Unsaved data that would otherwise be lost when the program has to end: kept in a recovery
// file (recoveryfile.h) and offered at the next start. Nothing recovered is deleted unless the
// user says so, knowing what it is.
class CRecovery {
public:
    // "A recording that was not saved was recovered." with when it was recorded, how long it
    // is and how many bytes it holds, and the three answers.
    static QString Question(const RecordingSummary& summary);
    // Asked before a recovered recording is discarded.
    static QString DiscardQuestion(const RecordingSummary& summary);

    // Start-up: the working folders of this user's programs that are no longer running. Those
    // that may hold unsaved records become recovery files, and go once their records are safe
    // there; a folder whose records could not be kept stays (for `velorin-cli recover`). The
    // others are deleted.
    static void CollectLeftovers();

    // Offers each recovery file, oldest first, until one is opened: Open makes it an untitled,
    // modified document, Keep leaves it for the next start, Discard deletes it after the user
    // confirmed that it is deleted for good. When `endSignal` points at a signal's number (the
    // program must end), no more questions are asked and the open one counts as Keep.
    static void OfferRecovered(CDocuments& documents, IUserPrompts& prompts, const int* endSignal = nullptr);

    // The program must end now (a signal): a recording is stopped with its end marker, and
    // unsaved data is written to a recovery file. Returns 0 or the errno of a failed save.
    static int SaveBeforeEnd(CTransport& transport, const IDocumentView& view);

    // Unsaved data that could not be kept anywhere else stays where it is: the working file and
    // its folder are not deleted at exit, and the folder is marked as holding unsaved data.
    // Returns the working file's path; empty when there is none.
    static std::string KeepWorkingData(CRecording& recording);
};
