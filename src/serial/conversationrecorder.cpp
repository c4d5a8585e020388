#include "conversationrecorder.h"

#include "posixfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

std::string CConversationRecorder::FailureText(int error) const
{
    return m_path + ": " + CPosixFile::ErrorText(error);
}

std::string CConversationRecorder::Begin(const std::string& path, const VelorinHeader& header, int64_t start)
{
    m_path = path;
    m_start = start;
    m_lastFlush = start;
    m_lastTime = 0;
    m_bytes = 0;
    m_save = std::make_unique<CSafeSave>();
    if (const int error = m_save->Begin(path))
        return FailureText(error);
    if (!m_writer.OpenIn(m_save->GetFolderFd(), m_save->GetTempName(), header))
        return FailureText(m_writer.GetError());
    return std::string();
}

void CConversationRecorder::OnChunk(uint16_t channel, int64_t stamp, const unsigned char* data, size_t size)
{
    const int64_t time = std::max<int64_t>(0, stamp - m_start);
    m_writer.Write(time, channel, velorin::KIND_DATA, data, size);
    m_bytes += size;
    m_lastTime = std::max(m_lastTime, time);
    if (stamp - m_lastFlush >= FLUSH_EVERY_NS) {
        m_writer.Flush();
        m_lastFlush = stamp;
    }
}

std::string CConversationRecorder::Finish(int64_t end)
{
    // The end marker carries the length, as in every recording of the program.
    m_writer.Write(std::max(m_lastTime, end - m_start), 0, velorin::KIND_DATA, nullptr, 0);
    if (!m_writer.Close())
        return FailureText(m_writer.GetError()) + KeepWritten();
    const int error = m_save != nullptr ? m_save->Commit() : EBADF;
    if (error == 0) {
        m_save.reset();
        return std::string();
    }
    return FailureText(error) + KeepWritten();
}

std::string CConversationRecorder::KeepWritten()
{
    // Every block on the disk can be read: a recording that could not be finished keeps them
    // under a name of its own beside the target (a rename takes no room on a full disk).
    const std::string::size_type slash = m_path.rfind('/');
    const std::string kept = m_path.substr(slash == std::string::npos ? 0 : slash + 1) + ".unsaved.velorin";
    const bool keptIt = m_save != nullptr && !m_save->IsStream() && m_writer.GetBytesWritten() > 0
        && ::renameat(
               m_save->GetFolderFd(), m_save->GetTempName().c_str(), m_save->GetFolderFd(), kept.c_str())
            == 0;
    m_save.reset();
    if (!keptIt)
        return std::string();
    return "; what was recorded is kept in "
        + (slash == std::string::npos ? kept : m_path.substr(0, slash + 1) + kept);
}

void CConversationRecorder::Abandon()
{
    m_writer.Close();
    // A save that goes without a Commit removes its temporary.
    m_save.reset();
}
