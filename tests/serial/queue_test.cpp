/*
 * Tests the C byte ring buffer and its CQueue wrapper. QueueCreate returns a Queue header with the
 * byte array placed right after it. readIndex, writeIndex and count track the contents, with
 * writeIndex always equal to (readIndex + count) mod capacity. Put and Get return 1 or 0 and never
 * overwrite or block. Peek and Find look at a position counted from the read index without
 * removing anything. Every call also accepts a null queue.
 */
#include "queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using QueuePtr = std::unique_ptr<Queue, void (*)(Queue*)>;

QueuePtr MakeQueue(uint32_t capacity)
{
    // The unique_ptr calls QueueFree as its deleter, so each test frees its queue even when an
    // assertion returns early.
    return QueuePtr(QueueCreate(capacity), QueueFree);
}

TEST(Queue, HoldsExactlyItsCapacityAndRefusesTheNextByte)
{
    auto queue = MakeQueue(QUEUE_SIZE);
    ASSERT_TRUE(queue);
    // i * 7 truncated to a byte gives each position a value that a wrong order or lost byte would
    // show.
    for (uint32_t i = 0; i < QUEUE_SIZE; ++i)
        ASSERT_EQ(QueuePut(queue.get(), uint8_t(i * 7)), 1) << i;
    EXPECT_EQ(QueueIsFull(queue.get()), 1);
    // A full queue refuses the byte and returns 0.
    EXPECT_EQ(QueuePut(queue.get(), 0xEE), 0);
    EXPECT_EQ(QueueGetCount(queue.get()), QUEUE_SIZE);
    for (uint32_t i = 0; i < QUEUE_SIZE; ++i) {
        unsigned char byte = 0;
        ASSERT_EQ(QueueGet(queue.get(), &byte), 1);
        ASSERT_EQ(byte, uint8_t(i * 7)) << i;
    }
    EXPECT_EQ(QueueGetCount(queue.get()), 0u);
    // Taking exactly capacity bytes after putting capacity bytes brings both indexes around to 0.
    EXPECT_EQ(queue->readIndex, 0u);
    EXPECT_EQ(queue->writeIndex, 0u);
    unsigned char untouched = 0x55;
    // An empty Get returns 0 and does not touch the output byte.
    EXPECT_EQ(QueueGet(queue.get(), &untouched), 0);
    EXPECT_EQ(untouched, 0x55);
}

TEST(Queue, KeepsOrderAcrossTheWrapPoint)
{
    auto queue = MakeQueue(8);
    std::vector<unsigned char> expected;
    unsigned char next = 0;
    // Interleave so the indexes pass the end several times at different fill levels.
    for (int round = 0; round < 20; ++round) {
        // Five puts and three gets per round add two bytes net. With capacity 8 the fill goes 2,
        // 4, then caps at 8 in round 3, so from then on some puts are refused and only accepted
        // bytes are expected.
        for (int i = 0; i < 5; ++i) {
            if (QueuePut(queue.get(), next))
                expected.push_back(next);
            ++next;
        }
        for (int i = 0; i < 3; ++i) {
            unsigned char byte = 0;
            if (QueueGet(queue.get(), &byte)) {
                ASSERT_FALSE(expected.empty());
                ASSERT_EQ(byte, expected.front());
                expected.erase(expected.begin());
            }
        }
        ASSERT_EQ(QueueGetCount(queue.get()), expected.size());
        // The write index must always follow the read index and count, modulo capacity.
        ASSERT_EQ(queue->writeIndex, (queue->readIndex + queue->count) % queue->capacity);
    }
}

TEST(Queue, PutBufferStoresWhatFitsAndDropsTheTail)
{
    auto queue = MakeQueue(10);
    const unsigned char six[] = { 1, 2, 3, 4, 5, 6 };
    ASSERT_EQ(QueuePutBuffer(queue.get(), six, 6), 6u);
    const unsigned char ten[] = { 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 };
    // Only 4 of the 10 bytes fit after the first 6; the return value counts what was stored.
    EXPECT_EQ(QueuePutBuffer(queue.get(), ten, 10), 4u);
    // Null data stores nothing and returns 0.
    EXPECT_EQ(QueuePutBuffer(queue.get(), nullptr, 10), 0u);
    const unsigned char expected[] = { 1, 2, 3, 4, 5, 6, 10, 11, 12, 13 };
    for (unsigned char want : expected) {
        unsigned char byte = 0;
        ASSERT_EQ(QueueGet(queue.get(), &byte), 1);
        EXPECT_EQ(byte, want);
    }
}

TEST(Queue, PeekAndFindLookWithoutRemoving)
{
    auto queue = MakeQueue(4);
    // Move the read index so the bytes straddle the wrap point.
    unsigned char scratch;
    // Three put/get pairs leave the read index at 3 in a capacity-4 queue, so the next three bytes
    // sit in slots 3, 0 and 1.
    for (int i = 0; i < 3; ++i) {
        QueuePut(queue.get(), 0);
        QueueGet(queue.get(), &scratch);
    }
    const unsigned char crlfcr[] = { 0x0D, 0x0A, 0x0D };
    ASSERT_EQ(QueuePutBuffer(queue.get(), crlfcr, 3), 3u);

    unsigned char byte = 0;
    // Offset 3 is past the three stored bytes, so Peek fails.
    EXPECT_EQ(QueuePeek(queue.get(), 3, &byte), 0);
    ASSERT_EQ(QueuePeek(queue.get(), 1, &byte), 1);
    EXPECT_EQ(byte, 0x0A);
    ASSERT_EQ(QueuePeek(queue.get(), 0, &byte), 1);
    unsigned char first = 0;
    QueueGet(queue.get(), &first);
    EXPECT_EQ(byte, first);
    // The queue is reset and refilled so the Find cases count from a freshly filled 0D 0A 0D.
    QueueReset(queue.get());
    ASSERT_EQ(QueuePutBuffer(queue.get(), crlfcr, 3), 3u);

    struct Case {
        unsigned char value;
        int32_t start;
        int32_t found;
    } cases[] = {
        { 0x0D, 0, 0 },
        { 0x0A, 0, 1 },
        { 0x0D, 1, 2 },
        { 0x0D, 3, -1 },
        { 0x0D, 9, -1 },
        { 0x42, 0, -1 },
    };
    // Find counts offsets from the read position with the start included. A start at or beyond
    // count, or an absent value, gives -1.
    for (const Case& c : cases)
        EXPECT_EQ(QueueFind(queue.get(), c.value, c.start), c.found) << int(c.value) << " from " << c.start;
    EXPECT_EQ(QueueGetCount(queue.get()), 3u);
}

TEST(Queue, NullQueueAnswers)
{
    unsigned char byte = 0;
    EXPECT_EQ(QueueIsEmpty(nullptr), 1);
    EXPECT_EQ(QueueIsFull(nullptr), 0);
    EXPECT_EQ(QueueGetCount(nullptr), 0u);
    EXPECT_EQ(QueueGetSize(nullptr), 0u);
    EXPECT_EQ(QueuePeek(nullptr, 0, &byte), 0);
    EXPECT_EQ(QueueFind(nullptr, 0, 0), -1);
    QueueReset(nullptr);
    QueueFree(nullptr);
}

TEST(Queue, ResetEmptiesAndKeepsCapacity)
{
    auto queue = MakeQueue(16);
    const unsigned char data[] = { 1, 2, 3 };
    QueuePutBuffer(queue.get(), data, 3);
    QueueReset(queue.get());
    EXPECT_EQ(QueueIsEmpty(queue.get()), 1);
    EXPECT_EQ(QueueGetSize(queue.get()), 16u);
    EXPECT_EQ(queue->readIndex, 0u);
    EXPECT_EQ(queue->writeIndex, 0u);
    // The byte array lies directly after the header in the same allocation.
    EXPECT_EQ(static_cast<void*>(queue->buffer), static_cast<void*>(queue.get() + 1));
}

TEST(CQueue, WrapsA1024ByteQueue)
{
    CQueue queue;
    unsigned count = 0;
    // Put returns 0 once full, which ends the loop with count equal to the queue's capacity.
    while (queue.Put(uint8_t(count)))
        ++count;
    EXPECT_EQ(count, QUEUE_SIZE);
    EXPECT_EQ(queue.IsFull(), 1);
    unsigned char byte = 0xFF;
    ASSERT_EQ(queue.Get(&byte), 1);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(queue.GetCount(), QUEUE_SIZE - 1);
}

} // namespace
