/*
 * Keeps a fixed-capacity ring of bytes whose header and storage share one malloc block, so
 * QueueFree releases both at once. QueuePut writes at writeIndex and QueueGet reads at readIndex,
 * each wrapping to 0 at capacity, and count tells a full ring from an empty one when the two
 * indices meet. QueueIsEmpty, QueueGetCount and QueueGetSize treat a null queue as empty with size
 * 0. CQueue owns a ring of QUEUE_SIZE bytes and forwards to these functions.
 */
#include "queue.h"

#include <cstdlib>
#include <new>

Queue* QueueCreate(uint32_t capacity)
{
    // The storage starts just past the header in the same block. A capacity of 0 gives a ring that
    // refuses every QueuePut.
    void* block = std::malloc(sizeof(Queue) + capacity);
    if (!block)
        return nullptr;
    Queue* queue = static_cast<Queue*>(block);
    queue->buffer = static_cast<unsigned char*>(block) + sizeof(Queue);
    queue->readIndex = 0;
    queue->writeIndex = 0;
    queue->count = 0;
    queue->capacity = capacity;
    return queue;
}

void QueueFree(Queue* queue)
{
    std::free(queue);
}

int QueuePut(Queue* queue, unsigned char byte)
{
    if (queue->count >= queue->capacity)
        return 0;
    queue->buffer[queue->writeIndex] = byte;
    // With capacity 4, a put at index 3 leaves writeIndex at 0 for the next put.
    if (++queue->writeIndex == queue->capacity)
        queue->writeIndex = 0;
    ++queue->count;
    return 1;
}

int QueueGet(Queue* queue, unsigned char* byte)
{
    if (queue->count == 0)
        return 0;
    *byte = queue->buffer[queue->readIndex];
    if (++queue->readIndex == queue->capacity)
        queue->readIndex = 0;
    --queue->count;
    return 1;
}

int QueueIsFull(const Queue* queue)
{
    return queue && queue->count == queue->capacity ? 1 : 0;
}

int QueueIsEmpty(const Queue* queue)
{
    return !queue || queue->count == 0 ? 1 : 0;
}

void QueueReset(Queue* queue)
{
    if (!queue)
        return;
    queue->readIndex = 0;
    queue->writeIndex = 0;
    queue->count = 0;
}

uint32_t QueueGetCount(const Queue* queue)
{
    return queue ? queue->count : 0;
}

uint32_t QueueGetSize(const Queue* queue)
{
    return queue ? queue->capacity : 0;
}

int QueuePeek(const Queue* queue, uint32_t position, unsigned char* byte)
{
    if (!queue || position >= queue->count)
        return 0;
    // 64-bit sum: readIndex + position may pass 2^32 for a very large queue.
    *byte = queue->buffer[(uint64_t(queue->readIndex) + position) % queue->capacity];
    return 1;
}

int32_t QueueFind(const Queue* queue, unsigned char value, int32_t start)
{
    if (!queue || start < 0)
        return -1;
    for (uint32_t position = uint32_t(start); position < queue->count; ++position) {
        unsigned char byte = 0;
        QueuePeek(queue, position, &byte);
        if (byte == value)
            return int32_t(position);
    }
    return -1;
}

uint32_t QueuePutBuffer(Queue* queue, const unsigned char* data, uint32_t length)
{
    if (!data)
        return 0;
    uint32_t stored = 0;
    // Bytes that found the ring full are still walked but not counted, so the result is how many
    // leading bytes were kept.
    for (uint32_t i = 0; i < length; ++i)
        stored += uint32_t(QueuePut(queue, data[i]));
    return stored;
}

CQueue::CQueue()
    : m_queue(QueueCreate(QUEUE_SIZE))
{
    // 1 KB at start-up: if even that is missing, failing like any other allocation is all we can do.
    if (!m_queue)
        throw std::bad_alloc();
}

CQueue::~CQueue()
{
    QueueFree(m_queue);
}
