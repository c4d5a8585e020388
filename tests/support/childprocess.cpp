/*
 * Starts a program with fork and execve, collects its standard output and error through two pipes,
 * and waits for it with a time limit. Start builds the merged environment and argv before forking,
 * so the child only rearranges descriptors before exec. Pump reads whatever either pipe holds and
 * closes a pipe at end of file. FirstLine and Wait call Pump in a loop so the child never stalls
 * on a full pipe. After the child has been reaped, Wait keeps pumping until both pipes have
 * closed.
 */
#include "childprocess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because a negative timeout would make poll wait forever.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

ChildProcess::~ChildProcess()
{
    // A timeout of 0 kills a child that is still running and always reaps it.
    if (m_pid > 0)
        Wait(0);
}

bool ChildProcess::Start(
    const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    std::vector<std::string> environment;
    // Keeps each inherited entry whose name no `env` entry names; a bare "NAME" becomes "NAME=",
    // so it removes that variable.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& extra : env) {
            const std::string name = extra.substr(0, extra.find('=')) + "=";
            replaced = replaced || text.compare(0, name.size(), name) == 0;
        }
        if (!replaced)
            environment.push_back(text);
    }
    for (const std::string& extra : env) {
        // Entries without '=' only remove a variable and are not added.
        if (extra.find('=') != std::string::npos)
            environment.push_back(extra);
    }

    int out[2];
    int err[2];
    // Close-on-exec keeps the read ends out of the program; dup2 clears that flag on descriptors 1
    // and 2.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    // Everything the child needs is built before the fork.
    std::vector<char*> argv { const_cast<char*>(exe.c_str()) };
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // The program holds only what a shell would give it: no end of a test's pseudo-terminal.
        ::close_range(3, ~0U, 0);
        // The mask is cleared so the program starts with no signals blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed first, so the read ends can report end of file once the
    // child exits.
    if (m_pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    m_outFd = out[0];
    m_errFd = err[0];
    return true;
}

void ChildProcess::Pump(int timeoutMs)
{
    pollfd fds[2] = { { m_outFd, POLLIN, 0 }, { m_errFd, POLLIN, 0 } };
    // A timeout or a poll error reads nothing; the callers loop again.
    if (::poll(fds, 2, timeoutMs) <= 0)
        return;
    std::string* sinks[2] = { &m_out, &m_err };
    int* fdsOwned[2] = { &m_outFd, &m_errFd };
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(*fdsOwned[i], buffer, sizeof buffer);
        // Data is appended; end of file, or any error except an interrupted call, closes that pipe
        // and sets its descriptor to -1.
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(*fdsOwned[i]);
            *fdsOwned[i] = -1;
        }
    }
}

std::string ChildProcess::FirstLine(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Stops at the first newline, at end of output, or at the deadline; a partial line without a
    // newline gives "".
    while (m_out.find('\n') == std::string::npos && m_outFd >= 0 && MsLeft(deadline) > 0)
        Pump(MsLeft(deadline));
    const std::string::size_type end = m_out.find('\n');
    return end == std::string::npos ? std::string() : m_out.substr(0, end);
}

void ChildProcess::Signal(int signal)
{
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

int ChildProcess::Wait(int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    for (;;) {
        done = ::waitpid(m_pid, &status, WNOHANG);
        // waitpid is polled without blocking while the pipes are drained in steps of at most 20
        // ms, so a chatty child cannot block on a full pipe.
        if (done != 0 || MsLeft(deadline) == 0)
            break;
        Pump(std::min(MsLeft(deadline), 20));
    }
    int code = -1;
    // The child has not exited: it is killed and reaped, and the code stays -1.
    if (done == 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    } else if (WIFEXITED(status)) {
        code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // For example, a child ended by SIGKILL (9) gives 137.
        code = 128 + WTERMSIG(status);
    }
    m_pid = -1;
    // What the program wrote last is still in the pipes.
    while (m_outFd >= 0 || m_errFd >= 0)
        Pump(1000);
    return code;
}

ProgramResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
    const std::vector<std::string>& env, int timeoutMs)
{
    ChildProcess child;
    ProgramResult result;
    if (!child.Start(exe, args, env))
        return result;
    // When Start fails, the result keeps code -1 and empty output.
    result.code = child.Wait(timeoutMs);
    result.out = child.Out();
    result.err = child.Err();
    return result;
}
