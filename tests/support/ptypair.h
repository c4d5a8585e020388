#pragma once

#include <string>

// A connected pseudo-terminal pair standing in for a serial cable: the program opens
// SlavePath(), the test reads and writes the master.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsOpen() const { return m_master >= 0; }
    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

    // Closes our slave descriptor so only the program holds the slave open.
    void ReleaseSlave();
    void CloseMaster();

    // After ReleaseSlave: waits until someone opens the slave (the master's hang-up clears then).
    bool WaitForSlaveOpen(int timeoutMs);

    // Reads from the master until `count` bytes arrived or `timeoutMs` passed.
    std::string ReadMaster(size_t count, int timeoutMs);
    bool WriteMaster(const std::string& bytes);

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};
