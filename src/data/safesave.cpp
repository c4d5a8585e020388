#include "safesave.h"

#include "velorin1file.h"
#include "velorintempfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file a save really replaces: the target of a symbolic link, so that the link stays.
std::string ResolveTarget(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path; // a dangling link is replaced by the file
    std::string target(resolved);
    std::free(resolved);
    return target;
}

mode_t CurrentUmask()
{
    // The umask can only be read by setting it; Linux also shows it in /proc without a change.
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    return 022;
}

int SyncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // the data itself is already safe; this only hurries the rename to the disk
    ::close(fd);
}

} // namespace

SaveResult ReplaceFileSafely(
    const std::string& path, const std::function<int(const std::string& temp)>& write)
{
    const std::string target = ResolveTarget(path);
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    // The temporary name must stay within the folder's name limit however long the target's is.
    const std::string prefix = "." + base.substr(0, 200);
    std::string temp = (slash == std::string::npos ? std::string() : folder) + prefix + ".velorin-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return SaveResult { errno };
    ::close(fd);

    const auto fail = [&temp](int error) {
        ::unlink(temp.c_str());
        return SaveResult { error != 0 ? error : EIO };
    };

    // A file saved over keeps its permissions; a new one gets those any new file would get.
    struct stat st;
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());

    if (const int error = write(temp); error != 0)
        return fail(error);
    if (const int error = SyncFile(temp); error != 0)
        return fail(error);
    if (::chmod(temp.c_str(), mode) != 0)
        return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(errno);
    SyncFolder(folder);
    return SaveResult {};
}

SaveResult SaveRecordsSafely(
    CVelorinTempFile& from, const std::string& path, const std::function<void()>& step)
{
    return ReplaceFileSafely(path, [&](const std::string& temp) {
        CVelorin1File writer(false);
        if (!writer.Open(temp))
            return writer.GetError() != 0 ? writer.GetError() : EIO;
        const int readErrorBefore = from.GetError();
        CSerialRecord record;
        while (from.Read(&record)) {
            writer.Write(&record);
            if (step)
                step();
        }
        writer.Close();
        if (writer.HasFailed())
            return writer.GetError();
        // A working file that failed while being read would save a cut-short recording.
        if (readErrorBefore == 0 && from.GetError() != 0)
            return from.GetError();
        return 0;
    });
}
