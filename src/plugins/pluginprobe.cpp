#include "pluginprobe.h"

#include <velorin/serialplugin.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char VERDICT_USABLE = 'Y';
const char VERDICT_NOT_A_PLUGIN = 'N';

struct ProbeRecord {
    off_t size = 0;
    int64_t mtime = 0;
    PluginProbeResult result = PluginProbeResult::NotProbed;
    bool reported = false;
};

std::mutex g_mutex;
std::map<std::string, ProbeRecord> g_probed;

bool Identify(const std::string& path, off_t& size, int64_t& mtime)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    size = st.st_size;
    mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// Runs in the child: only the loader, the plugin and the one answer on `fd`.
[[noreturn]] void ProbeInChild(const std::string& path, int fd)
{
    // The trial is silent; whatever the library has to say it says when it is really loaded.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
    }
    // A crash ends the child at once, without whatever handlers the program set up for itself.
    for (const int deadly : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT }) {
        struct sigaction plain { };
        plain.sa_handler = SIG_DFL;
        ::sigaction(deadly, &plain, nullptr);
    }
    char verdict = VERDICT_NOT_A_PLUGIN;
    if (void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        auto getPlugin = reinterpret_cast<GetSerialPluginFunc>(::dlsym(library, "GetSerialPlugin"));
        const SerialPlugin* plugin = getPlugin != nullptr ? getPlugin() : nullptr;
        // Reading the texts here is what would crash later in the wizard if they were not text.
        if (plugin != nullptr && plugin->name != nullptr) {
            volatile size_t length = std::strlen(plugin->name);
            if (plugin->description != nullptr)
                length = length + std::strlen(plugin->description);
            static_cast<void>(length);
            // The richer descriptor is asked for too, once the file functions are wanted.
            auto getEx = reinterpret_cast<GetSerialPluginExFunc>(::dlsym(library, "GetSerialPluginEx"));
            if (getEx != nullptr) {
                const SerialPluginEx* ex = getEx();
                volatile uint32_t size = ex != nullptr ? ex->size : 0;
                static_cast<void>(size);
            }
            verdict = VERDICT_USABLE;
        }
    }
    while (::write(fd, &verdict, 1) < 0 && errno == EINTR) { }
    ::_exit(0);
}

PluginProbeResult RunProbe(const std::string& path)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return PluginProbeResult::NotProbed;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return PluginProbeResult::NotProbed;
    }
    if (child == 0) {
        ::close(fds[0]);
        ProbeInChild(path, fds[1]);
    }
    ::close(fds[1]);

    const auto deadline
        = std::chrono::steady_clock::now() + std::chrono::milliseconds(PLUGIN_PROBE_TIMEOUT_MS);
    PluginProbeResult result = PluginProbeResult::Hung;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd { fds[0], POLLIN, 0 };
        const int ready = left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char verdict = 0;
        const ssize_t got = ::read(fds[0], &verdict, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // No answer before the pipe closed: the child died on the way.
        result = got == 1 && verdict == VERDICT_USABLE ? PluginProbeResult::Usable
            : got == 1                                 ? PluginProbeResult::NotAPlugin
                                                       : PluginProbeResult::Crashed;
        break;
    }
    ::close(fds[0]);
    if (result == PluginProbeResult::Hung)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return result;
}

} // namespace

PluginProbeResult ProbePlugin(const std::string& path)
{
    off_t size = 0;
    int64_t mtime = 0;
    if (!Identify(path, size, mtime))
        return PluginProbeResult::NotAPlugin;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto found = g_probed.find(path);
        if (found != g_probed.end() && found->second.size == size && found->second.mtime == mtime)
            return found->second.result;
    }
    const PluginProbeResult result = RunProbe(path);
    // A probe that could not run says nothing about the library; it is tried again next time.
    if (result != PluginProbeResult::NotProbed) {
        std::lock_guard<std::mutex> lock(g_mutex);
        ProbeRecord& record = g_probed[path];
        record = ProbeRecord { size, mtime, result, false };
    }
    return result;
}

bool TakeProbeReport(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto found = g_probed.find(path);
    if (found == g_probed.end() || found->second.reported)
        return false;
    found->second.reported = true;
    return true;
}
