/*
 * Decides whether a conversion targets pcapng and writes one from a working file of serial
 * records. Each record with bytes becomes one inbound packet on interface 0, its time turned from
 * seconds to nanoseconds. The file is written to a temporary path given by ReplaceFileSafely; the
 * callback returns 0 or an errno.
 */
#include "pcapngexport.h"

#include "pcapngwriter.h"
#include "serialfile.h"
#include "velorintempfile.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

bool IsPcapngTarget(const std::string& path, const std::string& formatName)
{
    // A format name, when given, decides alone and ignores case. Otherwise the path must end in
    // ".pcapng" in any case and have something before it, so ".pcapng" alone does not count.
    if (!formatName.empty())
        return ::strcasecmp(formatName.c_str(), "pcapng") == 0;
    const std::string suffix = ".pcapng";
    return path.size() > suffix.size()
        && ::strcasecmp(path.c_str() + path.size() - suffix.size(), suffix.c_str()) == 0;
}

SaveResult SavePcapng(CVelorinTempFile& working, const std::string& path, const std::string& recordingName)
{
    return ReplaceFileSafely(path, [&](const std::string& temp) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        CPcapngWriter writer(fd);
        // Only the last path component of the recording's name appears in the interface
        // description.
        const size_t slash = recordingName.rfind('/');
        const std::string shown
            = slash == std::string::npos ? recordingName : recordingName.substr(slash + 1);
        writer.Begin({ { "serial", "bytes received, from the recording " + shown } }, "Velorin", 0);
        CSerialRecord record;
        while (writer.GetError() == 0 && working.Read(&record)) {
            if (record.record.count == 0)
                continue;
            // Rounded to the nearest nanosecond: 1.5e-6 s gives 1500.
            const auto timeNs = static_cast<int64_t>(std::llround(record.record.time * 1e9));
            writer.WriteData(
                0, timeNs, CPcapngWriter::Direction::INBOUND, record.record.data, record.record.count);
        }
        // The first error found is returned: the writer's flush, then the working file, then
        // close.
        int error = writer.Flush();
        if (error == 0 && working.HasFailed())
            error = working.GetError();
        if (::close(fd) != 0 && error == 0)
            error = errno;
        return error;
    });
}
