/*
 * Rescues a working recording into a per-user state folder, lists those rescues, and summarises a
 * raw recording file. In the raw layout each record has a 12-byte header, read with memcpy in host
 * byte order: a double time at offset 0 and a uint32 byte count at offset 8. Up to 255 data bytes
 * follow the header. SaveRecovery copies only whole records into the temporary file CSafeSave
 * names and commits it only when every step succeeded. ListRecoveries finds the rescues by name,
 * and SummariseRecording walks the same layout to count records, bytes and duration.
 */
#include "recoveryfile.h"

#include "safesave.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char RECOVERY_PREFIX[] = "recovered-";
const char RECOVERY_SUFFIX[] = ".dat";
const size_t HEADER_SIZE = 12;
const uint32_t MAX_COUNT = 255;

int MakeFolders(const std::string& path)
{
    // Creates each prefix of the path in turn, starting past the leading '/'. For "/a/b" it makes
    // "/a" and then, with npos, the whole path; folders that already exist are accepted.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
        if (slash == std::string::npos)
            return 0;
    }
}

// Record by record, so that a torn last record of a program that died while writing is left out.
int CopyWholeRecords(FILE* in, FILE* out)
{
    unsigned char record[HEADER_SIZE + MAX_COUNT];
    while (std::fread(record, 1, HEADER_SIZE, in) == HEADER_SIZE) {
        uint32_t count;
        std::memcpy(&count, record + 8, sizeof count);
        // A count above 255 or a short data read ends the copy without an error, dropping that
        // record and everything after it.
        if (count > MAX_COUNT || std::fread(record + HEADER_SIZE, 1, count, in) != count)
            break;
        if (std::fwrite(record, 1, HEADER_SIZE + count, out) != HEADER_SIZE + count)
            return errno != 0 ? errno : EIO;
    }
    if (std::ferror(in))
        return EIO;
    // Flushing here brings buffered write errors out before the caller commits.
    return std::fflush(out) != 0 ? (errno != 0 ? errno : EIO) : 0;
}

} // namespace

std::string RecoveryFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only absolute paths are used. A relative or empty variable falls through to the next choice,
    // and with neither set SaveRecovery fails with ENOENT.
    if (state != nullptr && *state == '/')
        return std::string(state) + "/velorin";
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return std::string(home) + "/.local/state/velorin";
    return std::string();
}

int SaveRecovery(const std::string& workingPath, std::string* saved)
{
    const std::string folder = RecoveryFolder();
    if (folder.empty())
        return ENOENT;
    if (const int error = MakeFolders(folder); error != 0)
        return error;

    // O_NOFOLLOW makes open fail when the working path is a symbolic link.
    const int inFd = ::open(workingPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (inFd < 0)
        return errno;
    FILE* in = ::fdopen(inFd, "rb");
    if (in == nullptr) {
        ::close(inFd);
        return ENOMEM;
    }

    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Several leftovers may be kept within one second by one start.
    static int made = 0;
    // Names look like recovered-<local YYYYMMDD-HHMMSS>-<pid>-<n>.dat, and the per-process counter
    // keeps two rescues in the same second apart.
    const std::string path = folder + "/" + RECOVERY_PREFIX + stamp + "-" + std::to_string(::getpid()) + "-"
        + std::to_string(++made) + RECOVERY_SUFFIX;

    CSafeSave save;
    // The temporary file CSafeSave names is opened relative to its folder descriptor, and each
    // later step runs only while error is still 0, so the first failure is the one returned.
    int error = save.Begin(path, 0600);
    const int outFd = error == 0
        ? ::openat(save.GetFolderFd(), save.GetTempName().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)
        : -1;
    if (error == 0 && outFd < 0)
        error = errno;
    FILE* out = outFd >= 0 ? ::fdopen(outFd, "wb") : nullptr;
    if (outFd >= 0 && out == nullptr) {
        ::close(outFd);
        error = ENOMEM;
    }
    if (error == 0)
        error = CopyWholeRecords(in, out);
    // The recovery tells when its data was recorded, not when it was rescued.
    struct stat source;
    if (error == 0 && ::fstat(inFd, &source) == 0) {
        // The source's access and modification times are copied onto the rescue; a failure of
        // futimens is ignored.
        const timespec times[2] = { source.st_atim, source.st_mtim };
        ::futimens(outFd, times);
    }
    // fclose also closes outFd. Its failure counts only when nothing failed earlier, and in is
    // closed whatever happened.
    if (out != nullptr && std::fclose(out) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    std::fclose(in);
    // Commit is called only after the copy, the flush and the close all succeeded.
    if (error == 0)
        error = save.Commit();
    if (error == 0 && saved != nullptr)
        *saved = path;
    return error;
}

std::vector<std::string> ListRecoveries()
{
    std::vector<std::string> found;
    const std::string folder = RecoveryFolder();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr)
        return found;
    // sizeof counts the terminating zero, hence the -1.
    const size_t prefix = sizeof RECOVERY_PREFIX - 1;
    const size_t suffix = sizeof RECOVERY_SUFFIX - 1;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A name must be longer than prefix plus suffix, so "recovered-.dat" alone is skipped.
        if (name.size() > prefix + suffix && name.compare(0, prefix, RECOVERY_PREFIX) == 0
            && name.compare(name.size() - suffix, suffix, RECOVERY_SUFFIX) == 0)
            found.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    // The names start with the time they were made.
    std::sort(found.begin(), found.end());
    return found;
}

RecordingSummary SummariseRecording(const std::string& path)
{
    RecordingSummary summary;
    // O_NONBLOCK keeps open from waiting on a FIFO. Anything that is not a regular file is then
    // refused with EINVAL.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        summary.error = fd < 0 ? errno : EINVAL;
        if (fd >= 0)
            ::close(fd);
        return summary;
    }
    summary.fileSize = st.st_size;
    summary.modified = st.st_mtime;
    FILE* in = ::fdopen(fd, "rb");
    if (in == nullptr) {
        ::close(fd);
        summary.error = ENOMEM;
        return summary;
    }
    unsigned char record[HEADER_SIZE + MAX_COUNT];
    // This is the same record walk as CopyWholeRecords. It stops at the first oversized or
    // incomplete record, so a torn end is neither counted nor reported as an error.
    while (std::fread(record, 1, HEADER_SIZE, in) == HEADER_SIZE) {
        double time;
        uint32_t count;
        std::memcpy(&time, record, sizeof time);
        std::memcpy(&count, record + 8, sizeof count);
        if (count > MAX_COUNT || std::fread(record + HEADER_SIZE, 1, count, in) != count)
            break;
        ++summary.records;
        summary.bytes += count;
        // duration keeps the largest time seen, not the last one.
        summary.duration = std::max(summary.duration, time);
        // endMarker reflects only the last whole record: it is true when that record carries no
        // data.
        summary.endMarker = count == 0;
    }
    // A read error is reported as EIO, while the counts gathered before it are still returned.
    if (std::ferror(in))
        summary.error = EIO;
    std::fclose(in);
    return summary;
}
