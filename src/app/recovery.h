#pragma once

class CDocuments;
class CTransport;
class IDocumentView;
class IUserPrompts;

// Unsaved data that would otherwise be lost when the program has to end: kept in a recovery
// file (recoveryfile.h) and offered at the next start.
class CRecovery {
public:
    static constexpr const char* QUESTION = "A recording that was not saved was recovered. Open it?";

    // Start-up: the working folders of this user's programs that are no longer running are
    // deleted, once their unsaved data (if any) is safe in a recovery file. A folder whose data
    // could not be kept stays.
    static void CollectLeftovers();

    // Offers each recovery file, oldest first: Yes opens it as an untitled, modified document
    // (and asks no more), No deletes it.
    static void OfferRecovered(CDocuments& documents, IUserPrompts& prompts);

    // The program must end now (a signal): a recording is stopped with its end marker, and
    // unsaved data is written to a recovery file. Returns 0 or the errno of a failed save.
    static int SaveBeforeEnd(CTransport& transport, const IDocumentView& view);
};
