#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A real program started as a script starts it, its standard output and error collected
// through pipes. The destructor kills it if it still runs.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `env` entries ("NAME=value") are added to this process's environment or replace entries
    // of the same name; a bare "NAME" removes it.
    bool Start(const std::string& exe, const std::vector<std::string>& args,
        const std::vector<std::string>& env = {});
    // The first line of standard output without its newline, once it came; empty after
    // `timeoutMs`.
    std::string FirstLine(int timeoutMs);
    void Signal(int signal);
    // The exit status, 128 + signal when it was killed, -1 when it had not ended after
    // `timeoutMs` (it is then killed).
    int Wait(int timeoutMs);

    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

private:
    // Reads whatever the pipes hold, waiting up to `timeoutMs` for something.
    void Pump(int timeoutMs);

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
};

struct ProgramResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end (at most `timeoutMs`).
ProgramResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
    const std::vector<std::string>& env = {}, int timeoutMs = 60000);
