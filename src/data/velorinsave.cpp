#include "velorinsave.h"

#include "velorinfile.h"
#include "velorintempfile.h"

#include <cerrno>

SaveResult SaveVelorinSafely(CVelorinTempFile& from, const std::string& path, const VelorinHeader& header,
    const std::function<void()>& step)
{
    CSafeSave save;
    if (const int error = save.Begin(path); error != 0)
        return SaveResult { error };

    CVelorinFile writer(false);
    writer.SetHeader(header);
    if (!writer.OpenIn(save.GetFolderFd(), save.GetTempName()))
        return SaveResult { writer.GetError() != 0 ? writer.GetError() : EIO };

    const int readErrorBefore = from.GetError();
    CSerialRecord record;
    while (from.Read(&record)) {
        writer.Write(&record);
        if (step)
            step();
    }
    writer.Close();
    if (writer.HasFailed())
        return SaveResult { writer.GetError() };
    if (readErrorBefore == 0 && from.GetError() != 0)
        return SaveResult { from.GetError() };
    return SaveResult { save.Commit() };
}
