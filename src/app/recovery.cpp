#include "recovery.h"

#include "documents.h"
#include "recoveryfile.h"
#include "trace.h"
#include "transport.h"
#include "userprompts.h"
#include "velorintempfile.h"
#include "workfolder.h"

#include <unistd.h>

void CRecovery::CollectLeftovers()
{
    CWorkFolder& own = CWorkFolder::ForProcess();
    const std::string base = own.GetBase().empty() ? CWorkFolder::BaseFromEnvironment() : own.GetBase();
    for (const CWorkFolder::Leftover& leftover : CWorkFolder::FindLeftovers(base)) {
        if (leftover.path == own.GetPath())
            continue;
        if (leftover.unsaved && !leftover.dataFile.empty()) {
            if (const int error = SaveRecovery(leftover.dataFile); error != 0) {
                Trace("cannot recover %s: %d\r\n", leftover.dataFile.c_str(), error);
                continue;
            }
        }
        CWorkFolder::RemoveLeftover(leftover.path);
    }
}

void CRecovery::OfferRecovered(CDocuments& documents, IUserPrompts& prompts)
{
    for (const std::string& path : ListRecoveries()) {
        if (prompts.Ask(QString::fromLatin1(QUESTION)) == IUserPrompts::Answer::Yes) {
            documents.OpenRecovered(path);
            return;
        }
        ::unlink(path.c_str());
    }
}

int CRecovery::SaveBeforeEnd(CTransport& transport, const IDocumentView& view)
{
    if (transport.GetState() == STATE_RECORDING)
        transport.Stop();
    CVelorinTempFile* working = transport.GetWorkingFile();
    if (!view.IsModified() || working == nullptr)
        return 0;
    working->Commit();
    return SaveRecovery(working->GetFileName());
}
