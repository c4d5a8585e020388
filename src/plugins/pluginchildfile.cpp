/*
 * Runs a plugin's file object in a forked child and talks to it over a Unix socket pair in
 * length-prefixed frames, so a crash or hang ends the child, which the parent detects and reports.
 * Through m_proxy the object serves as SerialFileOps whose calls reach Open, Read, Write and
 * Close. Open forks, and the child opens the file and answers FRAME_OPENED. On import the child
 * streams record batches, each led by the plugin's file offset, then FRAME_DONE. On export the
 * parent sends batches and FRAME_FINISH and awaits FRAME_CLOSED or FRAME_REFUSED. Waits are
 * bounded by a timeout that restarts while the file position moves.
 */
#include "pluginchildfile.h"

#include "openedfileprobe.h"
#include "pluginfileobject.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Frames: one kind byte, the payload's length (4 bytes, this machine's order), the payload.
const char FRAME_OPENED = 'O'; // child: [ok byte][the plugin's error text]
const char FRAME_RECORDS = 'R'; // either way: records, each [time 8][count 1][data]; from the
// child first the plugin's offset in its file after the frame's last record ([8], -1 unknown)
const char FRAME_RICH = 'E'; // as FRAME_RECORDS, for a richer object: each record [time ns 8]
// [channel 2][kind 1][flags 1][length 4][payload]
const char FRAME_DONE = 'D'; // child, import: read ended and the file closed: [failed][text]
const char FRAME_REFUSED = 'X'; // child, export: write returned 0: [text]
const char FRAME_CLOSED = 'C'; // child, export: the file closed: [failed][text]
const char FRAME_FINISH = 'F'; // parent, export: no more records, close the file
// The kind byte plus a 32-bit length.
const size_t HEADER_BYTES = 5;
// Small enough that the offset sent with a frame is close to the records being copied.
const size_t FRAME_RECORD_BYTES = 32 * 1024;
// An eight-byte time plus one count byte, so a plain record carries at most 255 data bytes.
const size_t RECORD_HEADER_BYTES = sizeof(double) + 1;
// 8 time, 2 channel, 1 kind, 1 flags, 4 length, as AppendRich and TakeRich lay them out.
const size_t RICH_HEADER_BYTES = 16;
// A record travels in one frame, whose length is 32 bits.
const uint64_t MAX_RICH_PAYLOAD = UINT32_MAX - RICH_HEADER_BYTES - 64;
// The most a SerialRecord's one-byte count can say; longer data payloads are cut into pieces of
// this size.
const size_t MAX_PIECE = 255;
const int HOOK_EVERY_MS = 50;
const int DEFAULT_TIMEOUT_MS = 30000;

using Clock = std::chrono::steady_clock;

// Serialises a plain record as its raw double, its count byte, then count data bytes, all in this
// machine's layout.
void AppendRecord(std::string& to, const SerialRecord& record)
{
    char header[RECORD_HEADER_BYTES];
    std::memcpy(header, &record.time, sizeof(double));
    header[sizeof(double)] = static_cast<char>(record.count);
    to.append(header, sizeof header);
    to.append(reinterpret_cast<const char*>(record.data), record.count);
}

// The next record of a frame at `at`; false at its end or when the frame is cut short.
bool TakeRecord(const std::string& from, size_t& at, SerialRecord& record)
{
    // Each check compares the bytes left, header first, so a truncated frame returns false instead
    // of reading past its end.
    if (from.size() - at < RECORD_HEADER_BYTES)
        return false;
    std::memcpy(&record.time, from.data() + at, sizeof(double));
    const size_t count = static_cast<unsigned char>(from[at + sizeof(double)]);
    if (from.size() - at - RECORD_HEADER_BYTES < count)
        return false;
    record.count = static_cast<unsigned char>(count);
    std::memcpy(record.data, from.data() + at + RECORD_HEADER_BYTES, count);
    at += RECORD_HEADER_BYTES + count;
    return true;
}

// Writes the 16-byte header then the payload. The length is cut to 32 bits, so callers first hold
// size within MAX_RICH_PAYLOAD.
void AppendRich(std::string& to, int64_t timeNs, uint16_t channel, uint8_t kind, uint8_t flags,
    const unsigned char* data, uint64_t size)
{
    char header[RICH_HEADER_BYTES];
    const uint32_t length = static_cast<uint32_t>(size);
    std::memcpy(header, &timeNs, 8);
    std::memcpy(header + 8, &channel, 2);
    header[10] = static_cast<char>(kind);
    header[11] = static_cast<char>(flags);
    std::memcpy(header + 12, &length, 4);
    to.append(header, sizeof header);
    if (size > 0)
        to.append(reinterpret_cast<const char*>(data), size);
}

// Unlike TakeRecord it copies no payload: record.data points into `from`, so the view holds only
// until that string changes.
bool TakeRich(const std::string& from, size_t& at, VelorinRecordView& record)
{
    if (from.size() - at < RICH_HEADER_BYTES)
        return false;
    const char* header = from.data() + at;
    uint32_t length = 0;
    std::memcpy(&record.timeNs, header, 8);
    std::memcpy(&record.channel, header + 8, 2);
    record.kind = static_cast<uint8_t>(header[10]);
    record.flags = static_cast<uint8_t>(header[11]);
    std::memcpy(&length, header + 12, 4);
    if (from.size() - at - RICH_HEADER_BYTES < length)
        return false;
    record.data = reinterpret_cast<const unsigned char*>(header + RICH_HEADER_BYTES);
    record.size = length;
    at += RICH_HEADER_BYTES + length;
    return true;
}

// A blocking send of every byte, retried on EINTR; MSG_NOSIGNAL turns a closed peer into a failed
// send rather than SIGPIPE.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// The kind byte followed by the payload length as a native-order 32-bit integer, 5 bytes in all.
std::string Header(char kind, size_t length)
{
    const uint32_t size = static_cast<uint32_t>(length);
    std::string header(1, kind);
    header.append(reinterpret_cast<const char*>(&size), sizeof size);
    return header;
}

// Prefixes one flag byte, 1 or 0, to a text; readers test payload[0] and take substr(1) as the
// text.
std::string Flagged(bool flag, const std::string& text)
{
    return std::string(1, flag ? '\1' : '\0') + text;
}

} // namespace

// The child's side: blocking frames, nothing else.
class CPluginChildFile::ChildChannel {
public:
    explicit ChildChannel(int fd)
        : m_fd(fd)
    {
    }
    void Send(char kind, const std::string& payload)
    {
        const std::string header = Header(kind, payload.size());
        // The program went away: nobody wants the rest.
        if (!WriteAll(m_fd, header.data(), header.size()) || !WriteAll(m_fd, payload.data(), payload.size()))
            ::_exit(1);
    }
    bool Receive(char& kind, std::string& payload)
    {
        char header[HEADER_BYTES];
        if (!ReadAll(header, sizeof header))
            return false;
        uint32_t length = 0;
        std::memcpy(&length, header + 1, sizeof length);
        kind = header[0];
        payload.resize(length);
        return length == 0 || ReadAll(&payload[0], length);
    }

private:
    bool ReadAll(char* to, size_t size)
    {
        while (size > 0) {
            const ssize_t got = ::recv(m_fd, to, size, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            to += got;
            size -= static_cast<size_t>(got);
        }
        return true;
    }
    int m_fd;
};

// FromOps casts an ops pointer back to Proxy, so the table handed out must be m_proxy's first
// member, followed by its owner.
CPluginChildFile::CPluginChildFile(
    const SerialPlugin* plugin, void* library, unsigned direction, SerialFileOps* file)
    : m_plugin(plugin)
    , m_direction(direction)
    , m_file(file)
    , m_name(plugin != nullptr && plugin->name != nullptr ? plugin->name : "")
    , m_proxy { { &OpsOpen, &OpsClose, &OpsRead, &OpsWrite, &OpsRewind }, this }
    , m_timeoutMs(DefaultTimeoutMs())
{
    // The optional GetSerialPluginError export supplies the error texts; with no library handle or
    // no such symbol they stay empty.
    if (library != nullptr)
        m_getError = reinterpret_cast<GetSerialPluginErrorFunc>(::dlsym(library, "GetSerialPluginError"));
}

// m_rich, when not null, selects the rich frames and rich functions throughout.
CPluginChildFile::CPluginChildFile(const SerialPlugin* plugin, void* library, const CPluginFileObject& file)
    : CPluginChildFile(plugin, library, file.Direction(), file.Ops())
{
    m_rich = file.Rich();
    m_ex = file.RichPlugin();
}

// A child still running is killed outright and then collected by Reap, so no zombie is left
// behind.
CPluginChildFile::~CPluginChildFile()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        Reap();
    }
    if (m_socket >= 0)
        ::close(m_socket);
}

// Seconds from the environment, e.g. "2.5" gives 2500 ms. Unparsed or trailing text, zero, a
// negative value or a day or more falls back to 30000.
int CPluginChildFile::DefaultTimeoutMs()
{
    const char* text = std::getenv("VELORIN_PLUGIN_TIMEOUT");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        if (end != text && *end == '\0' && seconds > 0 && seconds < 86400)
            return std::max(1, static_cast<int>(seconds * 1000));
    }
    return DEFAULT_TIMEOUT_MS;
}

// Reads the owner stored after the ops table in Proxy; only the table handed out by m_proxy may
// come here.
CPluginChildFile* CPluginChildFile::FromOps(SerialFileOps* ops)
{
    return ops != nullptr ? reinterpret_cast<Proxy*>(ops)->owner : nullptr;
}

// Names the first function the chosen direction needs that the table lacks, or returns empty when
// none is missing.
std::string CPluginChildFile::MissingFunction() const
{
    if (m_rich != nullptr) {
        // A table too short for its own functions has none of them.
        const bool whole = m_rich->size >= sizeof(SerialFileOpsEx);
        if (!whole || m_rich->open == nullptr)
            return "open";
        if (m_direction == PLUGIN_CAN_IMPORT && m_rich->read == nullptr)
            return "read";
        if (m_direction == PLUGIN_CAN_EXPORT && m_rich->write == nullptr)
            return "write";
        return m_rich->close == nullptr ? "close" : "";
    }
    if (m_file == nullptr || m_file->open == nullptr)
        return "open";
    if (m_direction == PLUGIN_CAN_IMPORT && m_file->read == nullptr)
        return "read";
    if (m_direction == PLUGIN_CAN_EXPORT && m_file->write == nullptr)
        return "write";
    if (m_file->close == nullptr)
        return "close";
    return std::string();
}

std::string CPluginChildFile::PluginErrorText() const
{
    const char* text = m_getError != nullptr ? m_getError() : nullptr;
    return text != nullptr ? std::string(text) : std::string();
}

// One-shot: after a start or a failure, a second call returns false without forking again.
bool CPluginChildFile::Open(const std::string& path)
{
    if (m_pid > 0 || m_failed)
        return false;
    const std::string missing = MissingFunction();
    if (!missing.empty()) {
        m_failed = true;
        m_unusable = true;
        m_error
            = "The plugin " + m_name + " cannot be used: its file object has no " + missing + " function.";
        return false;
    }
    // Only imports get a probe; it is made in the parent before the fork, so the child holds its
    // own copy.
    if (m_direction == PLUGIN_CAN_IMPORT)
        m_probe = std::make_unique<COpenedFileProbe>(path);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        m_failed = true;
        m_unusable = true;
        m_error = "The plugin " + m_name + " cannot be started: " + std::strerror(errno);
        return false;
    }
    // Taken before the fork so the child can tell whether its parent died before the death signal
    // was armed.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        m_failed = true;
        m_unusable = true;
        m_error = "The plugin " + m_name + " cannot be started: " + std::strerror(error);
        return false;
    }
    if (child == 0) {
        ::close(pair[0]);
        // Dies with the program, even when the program is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent died before prctl took effect, so no signal would come; the child leaves at
        // once.
        if (::getppid() != parent)
            ::_exit(1);
        ChildMain(pair[1], path);
    }
    ::close(pair[1]);
    m_pid = child;
    m_socket = pair[0];
    if (m_probe != nullptr)
        m_probe->WatchProcess(child);

    // The first frame must be the open result; a timeout or an early end has already stopped the
    // child inside Receive.
    Frame frame;
    if (!Receive(frame))
        return false;
    if (frame.kind != FRAME_OPENED || frame.payload.empty()) {
        Stop("it answered out of turn");
        return false;
    }
    if (frame.payload[0] == '\0') {
        // The child has handed its object to the destroy-file function and ends.
        m_failed = true;
        m_error = frame.payload.substr(1);
        // m_ended is still false here, so Reap kills the child rather than waiting for its destroy
        // call.
        Reap();
        return false;
    }
    m_opened = true;
    return true;
}

// Runs only in the child. It resets signals, opens the file and reports the result, runs the
// direction's loop, then destroys the file object and exits without returning.
void CPluginChildFile::ChildMain(int socket, const std::string& path)
{
    // A crash ends the child at once, not in whatever handlers the program set up for itself; the
    // terminal's signals are for the program, which ends the child when it wants.
    for (const int deadly : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP }) {
        struct sigaction plain { };
        plain.sa_handler = SIG_DFL;
        ::sigaction(deadly, &plain, nullptr);
    }
    for (const int terminal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT }) {
        struct sigaction ignore { };
        ignore.sa_handler = SIG_IGN;
        ::sigaction(terminal, &ignore, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // What the program had buffered for its standard output is the program's to write. The
    // descriptor itself stays: an export to standard output writes there.
    __fpurge(stdout);

    ChildChannel channel(socket);
    // A refused open still hands the file object to the destroy function; the parent gets the
    // plugin's text in the flag-0 frame.
    if (ChildOpen(path) == 0) {
        channel.Send(FRAME_OPENED, Flagged(false, PluginErrorText()));
        ChildDestroy();
        ::_exit(0);
    }
    channel.Send(FRAME_OPENED, Flagged(true, std::string()));
    // Error text already present before the transfer is remembered, so only a new or changed text
    // counts as a failure; an unchanged leftover message does not.
    const std::string before = PluginErrorText();
    const FailedSince failedSince
        = [before](const std::string& now) { return !now.empty() && now != before; };
    if (m_direction == PLUGIN_CAN_IMPORT)
        ChildImport(channel, failedSince);
    else
        ChildExport(channel, failedSince);
    ChildDestroy();
    ::_exit(0);
}

int CPluginChildFile::ChildOpen(const std::string& path)
{
    return m_rich != nullptr ? m_rich->open(m_rich, path.c_str()) : m_file->open(m_file, path.c_str());
}

void CPluginChildFile::ChildClose()
{
    if (m_rich != nullptr)
        m_rich->close(m_rich);
    else
        m_file->close(m_file);
}

// Passes the file object to the plugin's destroy function for the direction; a plugin without one
// gets no call.
void CPluginChildFile::ChildDestroy()
{
    const bool importing = m_direction == PLUGIN_CAN_IMPORT;
    if (m_rich != nullptr) {
        const auto destroy = importing ? m_ex->destroyImportFile : m_ex->destroyExportFile;
        if (destroy != nullptr)
            destroy(m_rich);
        return;
    }
    const auto destroy = importing ? m_plugin->destroyImportFile : m_plugin->destroyExportFile;
    if (destroy != nullptr)
        destroy(m_file);
}

// Reads the plugin to its end in batches of about 32 KiB. Each batch is sent with the plugin's
// current file offset in an 8-byte slot at its front, then the file is closed and FRAME_DONE is
// sent.
void CPluginChildFile::ChildImport(ChildChannel& channel, const FailedSince& failedSince)
{
    std::string records;
    records.reserve(FRAME_RECORD_BYTES + RECORD_HEADER_BYTES + 256);
    // The probe made before the fork finds the descriptor the plugin opened here.
    const bool measured = m_probe != nullptr && m_probe->Find();
    const int64_t unknown = -1;
    // Reserves the leading offset slot, which is filled in only when a frame is sent.
    records.assign(reinterpret_cast<const char*>(&unknown), sizeof unknown);
    const char kind = m_rich != nullptr ? FRAME_RICH : FRAME_RECORDS;
    auto send = [&] {
        const int64_t position = measured ? m_probe->GetPosition() : -1;
        // Overwrites the slot in place, then cuts back to it so the next batch reuses the buffer.
        records.replace(0, sizeof position, reinterpret_cast<const char*>(&position), sizeof position);
        channel.Send(kind, records);
        records.resize(sizeof position);
    };
    std::string bad;
    if (m_rich != nullptr) {
        for (;;) {
            SerialRecordEx record {};
            record.size = sizeof record;
            if (m_rich->read(m_rich, &record) == 0)
                break;
            // A record that claims bytes but has no pointer fails the import rather than being
            // copied from null.
            if (record.length > 0 && record.data == nullptr) {
                bad = "the plugin gave a record of " + std::to_string(record.length)
                    + " bytes without its bytes";
                break;
            }
            // This fails the import; records already batched still go out before FRAME_DONE.
            if (record.length > MAX_RICH_PAYLOAD) {
                bad = "the plugin gave a record of " + std::to_string(record.length)
                    + " bytes, more than a record can hold";
                break;
            }
            AppendRich(
                records, record.time, record.channel, record.kind, record.flags, record.data, record.length);
            // A batch can pass 32 KiB by one record before it is sent.
            if (records.size() >= FRAME_RECORD_BYTES)
                send();
        }
    } else {
        SerialRecord record {};
        while (m_file->read(m_file, &record) != 0) {
            AppendRecord(records, record);
            if (records.size() >= FRAME_RECORD_BYTES)
                send();
        }
    }
    // Sends the last partial batch; a batch holding only the offset slot is not sent.
    if (records.size() > sizeof(int64_t))
        send();
    // The file is closed before FRAME_DONE, so that the plugin's close errors reach the report.
    ChildClose();
    const std::string after = PluginErrorText();
    if (!bad.empty())
        channel.Send(FRAME_DONE, Flagged(true, bad));
    else
        channel.Send(FRAME_DONE, Flagged(failedSince(after), after));
}

// Writes each received batch through the plugin. FRAME_FINISH closes the file and gets a report; a
// refused write closes it early and sends FRAME_REFUSED; a lost parent just returns.
void CPluginChildFile::ChildExport(ChildChannel& channel, const FailedSince& failedSince)
{
    std::string records;
    char kind = 0;
    while (channel.Receive(kind, records)) {
        if (kind == FRAME_FINISH) {
            ChildClose();
            const std::string after = PluginErrorText();
            channel.Send(FRAME_CLOSED, Flagged(failedSince(after), after));
            return;
        }
        // Records are written in batch order; the first write returning 0 stops the rest.
        size_t at = 0;
        bool taken = true;
        if (m_rich != nullptr) {
            VelorinRecordView view;
            while (taken && TakeRich(records, at, view)) {
                SerialRecordEx record {};
                record.size = sizeof record;
                record.time = view.timeNs;
                record.channel = view.channel;
                record.kind = view.kind;
                record.flags = view.flags;
                record.data = view.data;
                record.length = view.size;
                // view.data points into records, which stays unchanged until the next Receive.
                taken = m_rich->write(m_rich, &record) != 0;
            }
        } else {
            SerialRecord record {};
            while (taken && TakeRecord(records, at, record))
                taken = m_file->write(m_file, &record) != 0;
        }
        if (!taken) {
            ChildClose();
            channel.Send(FRAME_REFUSED, PluginErrorText());
            return;
        }
    }
}

// Fills the parent's buffer with the next record frame and reads its offset prefix. FRAME_DONE
// marks the end, with the child's text when flagged failed; any other frame stops the child.
bool CPluginChildFile::NextRecordFrame()
{
    Frame frame;
    if (!Receive(frame))
        return false;
    const char expected = m_rich != nullptr ? FRAME_RICH : FRAME_RECORDS;
    if (frame.kind == expected && frame.payload.size() >= sizeof(int64_t)) {
        // A swap, not a copy: the old buffer is dropped here, so views ReadRecord gave into it end
        // now.
        m_records.swap(frame.payload);
        std::memcpy(&m_framePosition, m_records.data(), sizeof m_framePosition);
        m_recordAt = sizeof m_framePosition;
        return true;
    }
    if (frame.kind == FRAME_DONE && !frame.payload.empty()) {
        m_ended = true;
        if (frame.payload[0] != '\0') {
            m_failed = true;
            m_error = frame.payload.substr(1);
        }
        return false;
    }
    Stop("it answered out of turn");
    return false;
}

// Gives the next record as a view. Rich views point into m_records and plain ones into
// m_plainRecord, so either holds only until the next read.
bool CPluginChildFile::ReadRecord(VelorinRecordView& record)
{
    if (!m_opened || m_ended || m_failed)
        return false;
    for (;;) {
        if (m_rich != nullptr && TakeRich(m_records, m_recordAt, record))
            return true;
        if (m_rich == nullptr && TakeRecord(m_records, m_recordAt, m_plainRecord)) {
            record = VelorinRecordView();
            // Plain times are seconds and are converted to nanoseconds; channel, kind and flags
            // keep VelorinRecordView()'s values.
            record.timeNs = VelorinSecondsToNs(m_plainRecord.time);
            record.data = m_plainRecord.data;
            record.size = m_plainRecord.count;
            return true;
        }
        if (!NextRecordFrame())
            return false;
    }
}

// Serves the five-function interface: plain frames map one to one, and rich frames are cut down to
// their data records.
bool CPluginChildFile::Read(SerialRecord& record)
{
    if (!m_opened || m_ended || m_failed)
        return false;
    if (m_rich == nullptr) {
        while (!TakeRecord(m_records, m_recordAt, record)) {
            if (!NextRecordFrame())
                return false;
        }
        return true;
    }
    // What a SerialRecord holds of a richer record: the data, in pieces, at its time.
    while (m_piece.size == 0) {
        VelorinRecordView next;
        if (!ReadRecord(next))
            return false;
        // Non-data records have no place in a SerialRecord; they are counted and dropped.
        if (next.kind != velorin::KIND_DATA) {
            ++m_skippedEvents;
            continue;
        }
        // An empty data record passes through once, as count 0 at its time.
        if (next.size == 0) {
            record.time = VelorinNsToSeconds(next.timeNs);
            record.count = 0;
            return true;
        }
        if (next.size > MAX_PIECE)
            ++m_splitRecords;
        m_piece = next;
    }
    // A 600-byte payload gives pieces of 255, 255 and 90, each stamped with the same time.
    const size_t count = std::min(m_piece.size, MAX_PIECE);
    record.time = VelorinNsToSeconds(m_piece.timeNs);
    record.count = static_cast<unsigned char>(count);
    std::memcpy(record.data, m_piece.data, count);
    // m_piece points into the frame buffer; no new frame is pulled until the piece is used up, so
    // the rest stays valid.
    m_piece.data += count;
    m_piece.size -= count;
    return true;
}

// Adds the record to the outgoing batch, in the rich layout at channel 0 when the plugin is rich;
// a full batch is sent before returning.
bool CPluginChildFile::Write(const SerialRecord& record)
{
    if (!m_opened || m_ended || m_failed)
        return false;
    if (m_rich != nullptr)
        AppendRich(
            m_records, VelorinSecondsToNs(record.time), 0, velorin::KIND_DATA, 0, record.data, record.count);
    else
        AppendRecord(m_records, record);
    // False only when sending the batch fails, which is where a refusal by the child shows up, not
    // at each record.
    return m_records.size() < FRAME_RECORD_BYTES || FlushRecords();
}

bool CPluginChildFile::WriteRecord(const VelorinRecordView& record)
{
    if (!m_opened || m_ended || m_failed)
        return false;
    if (m_rich != nullptr) {
        // The oversized record fails the export for good, since every later call sees m_failed.
        if (record.size > MAX_RICH_PAYLOAD) {
            m_failed = true;
            m_error = "a record of " + std::to_string(record.size) + " bytes is too long for the plugin";
            return false;
        }
        AppendRich(
            m_records, record.timeNs, record.channel, record.kind, record.flags, record.data, record.size);
        return m_records.size() < FRAME_RECORD_BYTES || FlushRecords();
    }
    // A five-function object takes the data, in pieces that a SerialRecord holds.
    if (record.kind != velorin::KIND_DATA) {
        ++m_skippedEvents;
        return true;
    }
    if (record.size > MAX_PIECE)
        ++m_splitRecords;
    SerialRecord plain {};
    plain.time = VelorinNsToSeconds(record.timeNs);
    size_t at = 0;
    // A do-while, so that an empty data record still goes out once as count 0.
    do {
        const size_t count = std::min(record.size - at, MAX_PIECE);
        plain.count = static_cast<unsigned char>(count);
        if (count > 0)
            std::memcpy(plain.data, record.data + at, count);
        at += count;
        if (!Write(plain))
            return false;
    } while (at < record.size);
    return true;
}

bool CPluginChildFile::FlushRecords()
{
    if (m_records.empty())
        return true;
    const bool sent = SendFrame(m_rich != nullptr ? FRAME_RICH : FRAME_RECORDS, m_records);
    m_records.clear();
    return sent;
}

// When a child runs and an export is still in good standing, sends the rest and FRAME_FINISH and
// waits for the close report; the child is then reaped.
bool CPluginChildFile::Close()
{
    // No child: it never started or was already stopped or reaped, so only the failure flag
    // remains.
    if (m_pid <= 0)
        return !m_failed;
    if (m_direction == PLUGIN_CAN_EXPORT && m_opened && !m_ended && !m_failed) {
        Frame frame;
        if (FlushRecords() && SendFrame(FRAME_FINISH, std::string()) && Receive(frame)) {
            m_ended = true;
            // FRAME_REFUSED here means a write of the last batch was refused before the child read
            // the finish frame.
            if ((frame.kind == FRAME_CLOSED && !frame.payload.empty()) || frame.kind == FRAME_REFUSED) {
                const bool failed = frame.kind == FRAME_REFUSED || frame.payload[0] != '\0';
                if (failed) {
                    m_failed = true;
                    m_error = frame.kind == FRAME_REFUSED ? frame.payload : frame.payload.substr(1);
                }
            } else {
                Stop("it answered out of turn");
            }
        }
    }
    // An import left before its end needs nothing more from the child.
    Reap();
    return !m_failed;
}

// Sends without blocking while watching for input too, so a child that refuses a record and stops
// reading cannot leave the parent stuck on a full socket.
bool CPluginChildFile::SendFrame(char kind, const std::string& payload)
{
    const std::string data = Header(kind, payload.size()) + payload;
    size_t at = 0;
    while (at < data.size()) {
        short revents = 0;
        if (!WaitFor(POLLOUT | POLLIN, revents))
            return false;
        if ((revents & POLLIN) != 0) {
            // The child speaks first only to refuse a record (or it has ended).
            Frame frame;
            if (!Receive(frame))
                return false;
            m_ended = true;
            m_failed = true;
            if (frame.kind == FRAME_REFUSED)
                m_error = frame.payload;
            else
                Stop("it answered out of turn");
            return false;
        }
        // Hang-up or error with no room to write: Receive either takes a frame the child left or,
        // at end of data, stops it.
        if ((revents & (POLLERR | POLLHUP)) != 0 && (revents & POLLOUT) == 0) {
            Frame frame;
            Receive(frame);
            return false;
        }
        const ssize_t sent
            = ::send(m_socket, data.data() + at, data.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent < 0) {
            // The child's end is gone: it ended, and why is what counts.
            Frame frame;
            if (Receive(frame) && frame.kind == FRAME_REFUSED) {
                m_ended = true;
                m_failed = true;
                m_error = frame.payload;
            } else if (!m_failed) {
                Stop("it ended before it took every record");
            }
            return false;
        }
        at += static_cast<size_t>(sent);
    }
    return true;
}

// Rebuilds frames from m_received across partial reads, returning the first whole one and keeping
// any bytes of the next.
bool CPluginChildFile::Receive(Frame& frame)
{
    for (;;) {
        if (m_received.size() >= HEADER_BYTES) {
            uint32_t length = 0;
            std::memcpy(&length, m_received.data() + 1, sizeof length);
            if (m_received.size() - HEADER_BYTES >= length) {
                frame.kind = m_received[0];
                frame.payload.assign(m_received, HEADER_BYTES, length);
                m_received.erase(0, HEADER_BYTES + length);
                return true;
            }
        }
        if (m_socket < 0)
            return false;
        short revents = 0;
        if (!WaitFor(POLLIN, revents))
            return false;
        char buffer[64 * 1024];
        const ssize_t got = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0) {
            // The child ended without saying all it had to say.
            Stop(std::string());
            return false;
        }
        m_received.append(buffer, static_cast<size_t>(got));
    }
}

// Polls in slices of at most 50 ms with a hook and 1 s without, calling the hook between slices;
// with a hook, a 30 s timeout is up to 600 slices.
bool CPluginChildFile::WaitFor(short events, short& revents)
{
    if (m_socket < 0)
        return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // A plugin whose file position moved since the last check gets a fresh timeout, so a
            // slow but working import is not stopped.
            if (Progressed()) {
                deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
                continue;
            }
            char seconds[32];
            // %g gives 30 for 30000 ms and 2.5 for 2500 ms.
            std::snprintf(seconds, sizeof seconds, "%g", m_timeoutMs / 1000.0);
            Stop(std::string("it did not answer within ") + seconds + " s");
            return false;
        }
        pollfd p { m_socket, events, 0 };
        const int slice = m_hook ? static_cast<int>(std::min<long long>(left, HOOK_EVERY_MS))
                                 : static_cast<int>(std::min<long long>(left, 1000));
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno != EINTR) {
            Stop(std::string("cannot wait for it: ") + std::strerror(errno));
            return false;
        }
        if (ready > 0) {
            revents = p.revents;
            return true;
        }
        if (m_hook)
            m_hook();
    }
}

bool CPluginChildFile::Progressed()
{
    if (m_probe == nullptr)
        return false;
    // Find is tried at each check until the descriptor turns up, and the result is then kept.
    if (!m_probeFound)
        m_probeFound = m_probe->Find();
    const int64_t position = m_probeFound ? m_probe->GetPosition() : -1;
    const bool moved = position >= 0 && position != m_lastPosition;
    m_lastPosition = position;
    return moved;
}

int64_t CPluginChildFile::GetLength() const
{
    return m_probe != nullptr ? m_probe->GetLength() : -1;
}

int64_t CPluginChildFile::GetPosition() const
{
    // Where the plugin stood after the records being copied now, rather than how far it has read
    // ahead of them.
    if (m_framePosition >= 0)
        return m_framePosition;
    if (m_probe == nullptr)
        return -1;
    if (!m_probeFound)
        m_probeFound = m_probe->Find();
    return m_probeFound ? m_probe->GetPosition() : -1;
}

// Runs once. It records why the child ended, collects the child, closes the socket, and marks the
// file failed and ended with the reason in m_error.
void CPluginChildFile::Stop(const std::string& why)
{
    if (m_stopped)
        return;
    std::string reason = why;
    if (m_pid > 0) {
        // An empty reason means the child's end already closed, so it is waited for rather than
        // killed, and its exit status becomes the reason.
        if (!why.empty())
            ::kill(m_pid, SIGKILL);
        int status = 0;
        // The child closed its end as it died; it is gone or about to be. One that closed its end
        // and lives on gets the timeout, then the kill.
        const auto giveUp = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
        pid_t done = 0;
        // Checks every millisecond until the timeout, 30 s by default, before killing the child.
        while ((done = ::waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < giveUp)
            ::usleep(1000);
        if (done == 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
            if (reason.empty())
                reason = "it stopped answering";
        }
        m_pid = -1;
        // A plugin that segfaults reports that it was killed by signal 11, with the system's name
        // for that signal.
        if (reason.empty() && WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            const char* name = ::strsignal(signal);
            reason = "it was killed by signal " + std::to_string(signal)
                + (name != nullptr ? std::string(" (") + name + ")" : "");
        } else if (reason.empty() && WIFEXITED(status)) {
            reason = "it ended with exit status " + std::to_string(WEXITSTATUS(status));
        }
    }
    if (reason.empty())
        reason = "it ended";
    Trace("plugin %s stopped: %s\r\n", m_name.c_str(), reason.c_str());
    m_stopped = true;
    m_failed = true;
    m_ended = true;
    m_error = "The plugin " + m_name + " stopped: " + reason + ".";
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

// Ends the child and collects its status. A child that has reported its end gets up to the timeout
// to finish its destroy function, judged by its end of the socket closing.
void CPluginChildFile::Reap()
{
    if (m_pid <= 0)
        return;
    // A child that said it is done only has the destroy-file function left to run; one stuck
    // there loses nothing, and is killed once the timeout passes. Any other child is not needed.
    if (!m_ended)
        ::kill(m_pid, SIGKILL);
    if (m_socket >= 0) {
        pollfd p { m_socket, POLLIN, 0 };
        const auto giveUp = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
        std::vector<char> buffer(64 * 1024);
        // Reads and discards anything the child still sends until it closes its end, calling the
        // hook between polls.
        while (Clock::now() < giveUp) {
            const int ready = ::poll(&p, 1, HOOK_EVERY_MS);
            if (ready > 0 && ::recv(m_socket, buffer.data(), buffer.size(), MSG_DONTWAIT) <= 0)
                break;
            if (ready == 0 && m_hook)
                m_hook();
        }
    }
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
    m_pid = -1;
}

// A null path opens as an empty one; the result becomes the 1 or 0 of the C interface.
int CPluginChildFile::OpsOpen(SerialFileOps* self, const char* path)
{
    return FromOps(self)->Open(path != nullptr ? path : "") ? 1 : 0;
}

void CPluginChildFile::OpsClose(SerialFileOps* self)
{
    FromOps(self)->Close();
}

int CPluginChildFile::OpsRead(SerialFileOps* self, SerialRecord* record)
{
    return record != nullptr && FromOps(self)->Read(*record) ? 1 : 0;
}

int CPluginChildFile::OpsWrite(SerialFileOps* self, const SerialRecord* record)
{
    return record != nullptr && FromOps(self)->Write(*record) ? 1 : 0;
}

// Rewinding is not offered: always 0.
int CPluginChildFile::OpsRewind(SerialFileOps*)
{
    return 0;
}
