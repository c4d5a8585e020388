#pragma once

#include "clock.h"
#include "conversation.h"
#include "conversationrecorder.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// A conversation recorded on a thread of its own, for a window that must never wait on a port:
// Start opens the ports and the recording on the caller's thread and hands the byte moving to the
// worker thread; the worker calls `ended` (on its own thread) when a side went away; Stop, on the
// caller's thread, ends the run, joins the thread and puts the recording in place. The caller
// turns `ended` into a call on its own thread and answers it with Stop.
//
//   CConversationWorker worker;
//   if (std::string e = worker.Start(mode, ports, line, path, header, onEnded); !e.empty()) show(e);
//   ... worker.BytesRead(0), worker.BytesRead(1) for the status strip ...
//   const CConversationWorker::Outcome o = worker.Stop();  // o.ended, o.saveError
class CConversationWorker {
public:
    struct Outcome {
        std::string ended; // which side went away, empty after a Stop
        std::string saveError; // why the recording could not be put in place, empty when it was
        uint64_t bytes = 0;
    };

    CConversationWorker();
    ~CConversationWorker();
    CConversationWorker(const CConversationWorker&) = delete;
    CConversationWorker& operator=(const CConversationWorker&) = delete;

    // Empty, or why nothing started (a port that cannot be opened names itself and its side).
    std::string Start(CConversation::Mode mode, const std::vector<ConversationPort>& ports,
        const VelorinLineSettings& line, const std::string& path, const VelorinHeader& header,
        std::function<void()> ended);
    Outcome Stop();

    bool IsRunning() const { return m_thread.joinable(); }
    uint64_t BytesRead(size_t channel) const { return m_conversation.BytesRead(channel); }
    size_t Sides() const { return m_conversation.Sides(); }

private:
    CSteadyClock m_clock;
    CConversationRecorder m_recorder;
    CConversation m_conversation;
    int m_stopFd = -1;
    std::thread m_thread;
    CConversation::Result m_result = CConversation::Result::STOPPED;
};
