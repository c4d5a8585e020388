/*
 * Serves as a Wireshark extcap program. ParseExtcapArgs turns Wireshark's arguments into an
 * ExtcapRequest, and RunExtcap then does exactly one thing: installs the user links, prints the
 * interface list, the link type or the options dialog, or runs a capture. A capture starts a
 * CPortSession in record mode and loops on its events. Once the port has opened, it writes a
 * pcapng header, then writes each batch of gathered chunks as packets into the fifo Wireshark
 * reads. Interface names and port paths are converted by ExtcapInterfaceFor and ExtcapPortOf, so
 * the names printed in the list are the ones parsed back at capture time.
 */
#include "extcap.h"

#include "cliargs.h"
#include "pcapngwriter.h"
#include "portlist.h"
#include "portsession.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Both fixed interfaces make ExtcapPortOf return empty, so neither is ever read as a /dev path;
// the first takes its port only from the --port option.
const char* const EXTCAP_ANY_PORT = "velorin";
const char* const EXTCAP_VIRTUAL = "velorin-virtual";

namespace {

constexpr const char* INTERFACE_PREFIX = "velorin-";
// The index into each array is the value stored in the line settings, and PARITY_LETTERS uses the
// same index, so the orders must stay aligned: "even" is index 2, stored as 2, shown as 'E'; "1.5"
// stop bits is index 1.
constexpr const char* PARITY_NAMES[] = { "none", "odd", "even", "mark", "space" };
constexpr const char* PARITY_LETTERS = "NOEMS";
constexpr const char* STOP_BITS_NAMES[] = { "1", "1.5", "2" };

// Holds everything one invocation asked for; a non-empty `error` means parsing stopped there and
// nothing else in the request is acted on.
struct ExtcapRequest {
    bool installUser = false;
    bool interfaces = false;
    bool dlts = false;
    bool config = false;
    bool capture = false;
    std::string interface;
    std::string fifo;
    std::string filter;
    CliOptions options;
    std::string error;
};

bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Exact, case-sensitive match against the first `count` names; -1 when nothing matches, which
// callers report as a bad value.
int IndexOf(const std::string& text, const char* const* names, int count)
{
    for (int i = 0; i < count; ++i) {
        if (text == names[i])
            return i;
    }
    return -1;
}

// Takes one capture option; false when `name` is not one or its value is bad (`error` says).
bool TakeCaptureOption(
    const std::string& name, const std::string& value, CliOptions& options, std::string& error)
{
    // Each failure branch uses the comma operator, which sets `error` and then returns false.
    int64_t number = 0;
    if (name == "--port") {
        options.port = value;
    } else if (name == "--baud") {
        if (!ParseInt(value, 1, 100000000, number))
            return error = "bad baud rate: " + value, false;
        options.line.baud = static_cast<int32_t>(number);
    } else if (name == "--data-bits") {
        if (!ParseInt(value, 5, 8, number))
            return error = "bad number of data bits: " + value, false;
        options.line.dataBits = static_cast<uint8_t>(number);
    } else if (name == "--parity") {
        const int parity = IndexOf(value, PARITY_NAMES, 5);
        if (parity < 0)
            return error = "bad parity: " + value + " (none, odd, even, mark or space)", false;
        options.line.parity = static_cast<uint8_t>(parity);
    } else if (name == "--stop-bits") {
        const int stopBits = IndexOf(value, STOP_BITS_NAMES, 3);
        if (stopBits < 0)
            return error = "bad number of stop bits: " + value + " (1, 1.5 or 2)", false;
        options.line.stopBits = static_cast<uint8_t>(stopBits);
    } else {
        return error = "unknown option " + name, false;
    }
    return true;
}

// "--name=value" is split at the first '=' only for arguments starting with "--"; otherwise the
// value is taken from the next argument. The flags are tested before that step so they never
// consume a following argument. A flag written with "=x" still counts as set, and x is dropped.
// The loop ends at the first error, which TakeCaptureOption reports through request.error.
ExtcapRequest ParseExtcapArgs(const std::vector<std::string>& args)
{
    ExtcapRequest request;
    for (size_t i = 0; i < args.size() && request.error.empty(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasValue = true;
        }
        // Flags without a value.
        if (name == "--extcap-interfaces") {
            request.interfaces = true;
            continue;
        }
        if (name == "--extcap-dlts") {
            request.dlts = true;
            continue;
        }
        if (name == "--extcap-config") {
            request.config = true;
            continue;
        }
        if (name == "--capture") {
            request.capture = true;
            continue;
        }
        if (name == "--install-user") {
            request.installUser = true;
            continue;
        }
        if (name == "--debug")
            continue;
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                request.error = name + " needs a value";
                break;
            }
            value = args[++i];
        }
        // Both of these take a value, which has already been consumed above, and are then ignored.
        if (name == "--extcap-version" || name == "--debug-file")
            continue;
        if (name == "--extcap-interface")
            request.interface = value;
        else if (name == "--fifo")
            request.fifo = value;
        else if (name == "--extcap-capture-filter")
            request.filter = value;
        else
            TakeCaptureOption(name, value, request.options, request.error);
    }
    return request;
}

// The any-port and virtual interfaces are listed even when no serial port is found. Each real port
// is listed under the name ExtcapInterfaceFor gives its path.
void PrintInterfaces(std::FILE* out)
{
    std::fprintf(
        out, "extcap {version=%s}{help=file:///usr/share/man/man1/velorin-cli.1.gz}\n", VELORIN_VERSION);
    std::fprintf(
        out, "interface {value=%s}{display=Velorin serial port (named in the options)}\n", EXTCAP_ANY_PORT);
    for (const SerialPortInfo& port : ListSerialPorts()) {
        const std::string shown = port.byIdName.empty() ? port.path : port.path + " (" + port.byIdName + ")";
        std::fprintf(out, "interface {value=%s}{display=Velorin serial port %s}\n",
            ExtcapInterfaceFor(port.path).c_str(), shown.c_str());
    }
    std::fprintf(out, "interface {value=%s}{display=Velorin virtual port (for software on this machine)}\n",
        EXTCAP_VIRTUAL);
}

// Argument numbers are handed out in sequence. For the virtual interface there is no Port
// argument, so baud becomes 0 and stop bits 3. For any other interface Port is 0 and stop bits 4.
// The default port is the interface's own port, else the first listed port, else /dev/ttyUSB0. The
// selector values are exactly the strings TakeCaptureOption accepts.
void PrintConfig(const std::string& interface, std::FILE* out)
{
    int number = 0;
    if (interface != EXTCAP_VIRTUAL) {
        std::string port = ExtcapPortOf(interface);
        if (port.empty()) {
            const std::vector<SerialPortInfo> ports = ListSerialPorts();
            port = ports.empty() ? std::string("/dev/ttyUSB0") : ports.front().path;
        }
        std::fprintf(out,
            "arg {number=%d}{call=--port}{display=Port}{type=string}{required=true}{default=%s}"
            "{tooltip=The serial port to capture: a path such as /dev/ttyUSB0}\n",
            number++, port.c_str());
    }
    // A free number: adapters run at rates no list foresees.
    std::fprintf(out,
        "arg {number=%d}{call=--baud}{display=Baud rate}{type=unsigned}{default=9600}{range=1,100000000}"
        "{tooltip=Line speed in bits per second (300, 9600, 115200, ...)}\n",
        number++);
    const int dataBits = number++;
    std::fprintf(out, "arg {number=%d}{call=--data-bits}{display=Data bits}{type=selector}\n", dataBits);
    for (int bits = 5; bits <= 8; ++bits)
        std::fprintf(out, "value {arg=%d}{value=%d}{display=%d}%s\n", dataBits, bits, bits,
            bits == 8 ? "{default=true}" : "");
    const int parity = number++;
    std::fprintf(out, "arg {number=%d}{call=--parity}{display=Parity}{type=selector}\n", parity);
    for (int i = 0; i < 5; ++i)
        std::fprintf(out, "value {arg=%d}{value=%s}{display=%s}%s\n", parity, PARITY_NAMES[i],
            PARITY_NAMES[i], i == 0 ? "{default=true}" : "");
    const int stopBits = number++;
    std::fprintf(out, "arg {number=%d}{call=--stop-bits}{display=Stop bits}{type=selector}\n", stopBits);
    for (int i = 0; i < 3; ++i)
        std::fprintf(out, "value {arg=%d}{value=%s}{display=%s}%s\n", stopBits, STOP_BITS_NAMES[i],
            STOP_BITS_NAMES[i], i == 0 ? "{default=true}" : "");
}

// Builds text such as "115200 8N1" (baud 115200, 8 data bits, parity 0, stop bits 0) or "9600
// 8E1.5" (parity 2, stop bits 1).
std::string SettingsText(const CliOptions& options)
{
    return std::to_string(options.line.baud) + " " + std::to_string(options.line.dataBits)
        + PARITY_LETTERS[options.line.parity] + STOP_BITS_NAMES[options.line.stopBits];
}

int64_t NowNs(clockid_t clock)
{
    // The seconds and nanoseconds are combined into one 64-bit nanosecond count.
    timespec now {};
    ::clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Returns 1 so that callers can return it or store it as the exit status in one step.
int Fail(std::FILE* err, const std::string& text)
{
    std::fprintf(err, "velorin-extcap: %s\n", text.c_str());
    return 1;
}

// The chunks gathered so far, as packets; false once Wireshark has gone (or the pipe failed).
bool WriteChunks(CPortSession& session, CPcapngWriter& writer, int64_t openedNs)
{
    // Every chunk goes to pcapng interface 0 as inbound. Its time is the offset from when the port
    // opened, so a chunk stamped 2 ms after openedNs gets time 2000000.
    for (const CPortSession::Chunk& chunk : session.TakeChunks()) {
        writer.WriteData(0, chunk.stampNs - openedNs, CPcapngWriter::Direction::INBOUND, chunk.bytes.data(),
            chunk.bytes.size());
    }
    return writer.Flush() == 0;
}

int Capture(ExtcapRequest& request, std::FILE* err)
{
    // A capture filter is refused outright, because none could be applied.
    if (!request.filter.empty())
        return Fail(err, "capture filters are not supported; use a display filter instead");
    if (request.fifo.empty())
        return Fail(err, "--capture needs --fifo");
    CliOptions& options = request.options;
    options.command = CliCommand::RECORD;
    if (request.interface == EXTCAP_VIRTUAL) {
        options.virtualPort = true;
        // The capture holds the other end too, so software may come and go while it runs.
        options.noWait = true;
    } else if (options.port.empty()) {
        options.port = ExtcapPortOf(request.interface);
        if (options.port.empty())
            return Fail(err, "no port given: set Port in the interface options");
    }
    options.quiet = true;

    // Opening a FIFO write-only blocks until Wireshark opens its reading end.
    const int fifo = ::open(request.fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fifo < 0)
        return Fail(err, request.fifo + ": " + std::strerror(errno));
    CPortSession session(options, err, err);
    bool stopped = false;
    std::string error = session.Start(true, stopped);
    // The fifo is closed before the error is returned, because the writer does not exist yet.
    if (!error.empty()) {
        ::close(fifo);
        return Fail(err, error);
    }
    CPcapngWriter writer(fifo);
    int64_t openedNs = 0;
    bool opened = false;
    int status = 0;
    while (!stopped) {
        const CPortSession::Event event = session.Wait(0);
        // The pcapng header is written once, on the first OPENED event; no packet is written
        // before it.
        if (event == CPortSession::Event::OPENED && !opened) {
            opened = true;
            openedNs = session.OpenedAtNs();
            // Gives the wall-clock time at which the port opened, assuming openedNs is on the
            // monotonic clock: real time 1000 s, monotonic 50 s and opened at 48 s gives 998 s.
            const int64_t wallStart = NowNs(CLOCK_REALTIME) - (NowNs(CLOCK_MONOTONIC) - openedNs);
            const std::string description = SettingsText(options) + " on " + session.PortName()
                + (session.IsVirtual() ? " (virtual port)" : "");
            writer.Begin({ { session.PortName(), description } }, std::string("Velorin ") + VELORIN_VERSION,
                wallStart);
            if (session.IsVirtual())
                std::fprintf(
                    err, "velorin-extcap: capturing the virtual port %s\n", session.PortName().c_str());
        } else if (event == CPortSession::Event::OPEN_FAILED) {
            status = Fail(err, session.ErrorText());
            break;
        } else if (event == CPortSession::Event::STOP_SIGNAL) {
            stopped = true;
        } else if (event == CPortSession::Event::LOST || event == CPortSession::Event::CLOSED) {
            if (opened)
                WriteChunks(session, writer, openedNs);
            status = Fail(err, session.ErrorText());
            break;
        }
        // Runs after every event, so bytes reach the pipe as soon as each wait returns.
        if (opened && !WriteChunks(session, writer, openedNs)) {
            // Wireshark closed the pipe: the capture is over.
            stopped = true;
        }
    }
    // On a normal stop, the port is asked to close and the remaining chunks are drained. Each wait
    // has a deadline one second from that moment, recomputed on every pass, so the loop ends on
    // CLOSED or once a full second passes with no event.
    if (stopped && opened) {
        session.Serial().RequestClose();
        for (;;) {
            const CPortSession::Event event = session.Wait(NowNs(CLOCK_MONOTONIC) + 1000000000);
            WriteChunks(session, writer, openedNs);
            if (event == CPortSession::Event::CLOSED || event == CPortSession::Event::DEADLINE)
                break;
        }
    }
    // EPIPE is the normal end when Wireshark closes the pipe, so it is not reported; an earlier
    // failure status is also not overwritten.
    if (writer.GetError() != 0 && writer.GetError() != EPIPE && status == 0)
        status = Fail(err, request.fifo + ": " + std::strerror(writer.GetError()));
    ::close(fifo);
    return status;
}

// Makes each folder of `path` that is missing, private to nobody (0755), as Wireshark expects.
bool MakeFolders(const std::string& path)
{
    // The search starts at index 1 so that "/" itself is never created. "/home/u/x" makes "/home",
    // "/home/u" and then "/home/u/x". A folder that already exists is accepted, and the loop
    // returns true after the last part.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// Links this program into the user's own extcap folders: the one Wireshark 4.0 and older read
// (~/.config/wireshark/extcap) and the one newer versions read (~/.local/lib/wireshark/extcap).
int InstallForUser(std::FILE* out, std::FILE* err)
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return Fail(err, "HOME is not set to a folder");
    // readlink writes no terminating zero; reading at most size-1 bytes leaves room to add it
    // below.
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return Fail(err, std::string("cannot find this program: ") + std::strerror(errno));
    exe[length] = '\0';
    int status = 0;
    for (const char* folder : { "/.config/wireshark/extcap", "/.local/lib/wireshark/extcap" }) {
        const std::string dir = std::string(home) + folder;
        const std::string link = dir + "/velorin-extcap";
        struct stat info { };
        // A symbolic link is replaced, but a real file is left alone. The status stays 1 while the
        // other folder is still tried.
        if (::lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
            status = Fail(err, link + " exists and is not a link; left alone");
            continue;
        }
        ::unlink(link.c_str());
        if (!MakeFolders(dir) || ::symlink(exe, link.c_str()) != 0) {
            status = Fail(err, link + ": " + std::strerror(errno));
            continue;
        }
        std::fprintf(out, "%s -> %s\n", link.c_str(), exe);
    }
    return status;
}

} // namespace

std::string ExtcapInterfaceFor(const std::string& path)
{
    // "/dev/ttyUSB0" becomes "velorin-ttyUSB0" and "/dev/pts/3" becomes "velorin-pts-3"; other
    // paths keep every character, with their slashes turned into dashes.
    const std::string dev = "/dev/";
    std::string name = path.rfind(dev, 0) == 0 ? path.substr(dev.size()) : path;
    for (char& c : name) {
        if (c == '/')
            c = '-';
    }
    return INTERFACE_PREFIX + name;
}

std::string ExtcapPortOf(const std::string& interface)
{
    const std::string prefix = INTERFACE_PREFIX;
    if (interface == EXTCAP_ANY_PORT || interface == EXTCAP_VIRTUAL || interface.rfind(prefix, 0) != 0)
        return std::string();
    // Port names under /dev have no "-" of their own that a folder would need ("ttyUSB0"); the
    // folders below /dev ("pts/3") were written with "-".
    std::string name = interface.substr(prefix.size());
    // Only the first dash is turned back into a slash, and only after "pts": "velorin-pts-3" gives
    // "/dev/pts/3", while "velorin-ttyUSB0" gives "/dev/ttyUSB0".
    const size_t dash = name.find('-');
    if (dash != std::string::npos && name.compare(0, dash, "pts") == 0)
        name[dash] = '/';
    return "/dev/" + name;
}

int RunExtcap(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    // Exit statuses are 2 for a usage error, 1 for a failure, and 0 for success. Each printing
    // branch checks fflush, so output that could not be written gives 1.
    ExtcapRequest request = ParseExtcapArgs(args);
    if (!request.error.empty()) {
        std::fprintf(err, "velorin-extcap: %s\n", request.error.c_str());
        return 2;
    }
    if (request.installUser)
        return InstallForUser(out, err);
    // Listing the interfaces needs no --extcap-interface; every later request does. Requests are
    // handled in this order, and only the first one set is acted on.
    if (request.interfaces) {
        PrintInterfaces(out);
        return std::fflush(out) == 0 ? 0 : 1;
    }
    if (request.interface.empty()) {
        std::fprintf(
            err, "velorin-extcap: run by Wireshark; it needs --extcap-interfaces or --extcap-interface\n");
        return 2;
    }
    if (request.dlts) {
        // The link-type number comes from the writer's own constant, so it matches the packets a
        // capture writes.
        std::fprintf(out,
            "dlt {number=%u}{name=RTAC_SERIAL}{display=Serial line (bytes with their arrival time)}\n",
            static_cast<unsigned>(CPcapngWriter::LINKTYPE_RTAC_SERIAL));
        return std::fflush(out) == 0 ? 0 : 1;
    }
    if (request.config) {
        PrintConfig(request.interface, out);
        return std::fflush(out) == 0 ? 0 : 1;
    }
    if (request.capture)
        return Capture(request, err);
    std::fprintf(err, "velorin-extcap: nothing asked: --extcap-dlts, --extcap-config or --capture\n");
    return 2;
}
