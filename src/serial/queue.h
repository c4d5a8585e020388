#pragma once

#include <cstdint>

// A fixed-capacity ring of bytes. One block holds the header and the storage; a full queue
// refuses further bytes and never overwrites what it holds. No locking: callers serialise.
struct Queue {
    unsigned char* buffer;
    uint32_t readIndex;
    uint32_t writeIndex;
    uint32_t count;
    uint32_t capacity;
};

Queue* QueueCreate(uint32_t capacity);
void QueueFree(Queue* queue);
int QueuePut(Queue* queue, unsigned char byte);
int QueueGet(Queue* queue, unsigned char* byte);
int QueueIsFull(const Queue* queue);
int QueueIsEmpty(const Queue* queue);
void QueueReset(Queue* queue);
uint32_t QueueGetCount(const Queue* queue);
uint32_t QueueGetSize(const Queue* queue);
int QueuePeek(const Queue* queue, uint32_t position, unsigned char* byte);
int32_t QueueFind(const Queue* queue, unsigned char value, int32_t start);
uint32_t QueuePutBuffer(Queue* queue, const unsigned char* data, uint32_t length);

constexpr uint32_t QUEUE_SIZE = 1024;

class CQueue {
public:
    CQueue();
    virtual ~CQueue();
    CQueue(const CQueue&) = delete;
    CQueue& operator=(const CQueue&) = delete;

    int IsFull() const { return QueueIsFull(m_queue); }
    int Put(unsigned char byte) { return QueuePut(m_queue, byte); }
    int Get(unsigned char* byte) { return QueueGet(m_queue, byte); }
    uint32_t GetCount() const { return QueueGetCount(m_queue); }

private:
    Queue* m_queue;
};
