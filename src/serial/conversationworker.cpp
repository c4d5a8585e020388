/*
 * Records a conversation on a thread of its own: Start drains the stop event, opens the ports,
 * begins the recording on the steady clock and runs the conversation with no deadline on the new
 * thread. Stop writes to the stop event, joins the thread, then finishes the recording and closes
 * the ports, in that order.
 */
#include "conversationworker.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

CConversationWorker::CConversationWorker()
    : m_conversation(m_clock, m_recorder)
{
    // Non-blocking, so the draining loop in Start ends once the count is read; when this fails,
    // m_stopFd stays negative and every Start refuses.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CConversationWorker::~CConversationWorker()
{
    if (IsRunning())
        Stop();
    if (m_stopFd >= 0)
        ::close(m_stopFd);
}

std::string CConversationWorker::Start(CConversation::Mode mode, const std::vector<ConversationPort>& ports,
    const VelorinLineSettings& line, const std::string& path, const VelorinHeader& header,
    std::function<void()> ended)
{
    if (IsRunning())
        return "a conversation is being recorded already";
    if (m_stopFd < 0)
        return std::string("cannot make the stop event: ") + std::strerror(errno);
    uint64_t drained = 0;
    // A count left by an earlier Stop would make the new run see a stop at once.
    while (::read(m_stopFd, &drained, sizeof drained) > 0) { }
    if (!m_conversation.Open(mode, ports, line))
        return m_conversation.ErrorText();
    std::string error = m_recorder.Begin(path, header, m_clock.GetCount());
    if (!error.empty()) {
        m_conversation.Close();
        return error;
    }
    m_thread = std::thread([this, ended = std::move(ended)] {
        m_result = m_conversation.Run(m_stopFd, 0);
        // `ended` is called only when the run ended by itself (a side went away or it failed),
        // never after a Stop.
        if (m_result != CConversation::Result::STOPPED && ended)
            ended();
    });
    return std::string();
}

CConversationWorker::Outcome CConversationWorker::Stop()
{
    Outcome outcome;
    if (!IsRunning())
        return outcome;
    const uint64_t one = 1;
    // An event that cannot count further is readable already: the worker wakes either way.
    [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
    m_thread.join();
    if (m_result != CConversation::Result::STOPPED)
        outcome.ended = m_conversation.ErrorText();
    outcome.bytes = m_recorder.Bytes();
    // The recording is finished after the thread has joined, so no chunk can reach the recorder
    // while it closes.
    outcome.saveError = m_recorder.Finish(m_clock.GetCount());
    m_conversation.Close();
    return outcome;
}
