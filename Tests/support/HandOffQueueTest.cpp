/*
 * Exercises a queue that hands values from a producing thread to a reader, and the ways it can
 * end. Values pushed before a finish are still delivered, and only then does next() return nullopt
 * or throw the given exception, whereas a cancel discards them. With a limit and a weight
 * function, push also waits for room, and it returns false when its value was dropped.
 */
#include "Support/HandOffQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

TEST(HandOffQueue, HandsOverInOrderThenEndsOrFails) {
    support::HandOffQueue<int> stream;
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) EXPECT_TRUE(stream.push(i));
        stream.finish(std::make_exception_ptr(std::runtime_error("read failed")));
    });
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(stream.next(), i);
    EXPECT_THROW(static_cast<void>(stream.next()), std::runtime_error);
    producer.join();

    support::HandOffQueue<int> ended;
    ended.finish();
    EXPECT_FALSE(ended.push(1)); // after the end: dropped
    EXPECT_EQ(ended.next(), std::nullopt);
}

TEST(HandOffQueue, ABoundedStreamHoldsBackItsProducer) {
    // Each value weighs itself, so 2 and 1 together reach the limit of 3.
    auto weight = [](const int& value) { return static_cast<std::size_t>(value); };
    support::HandOffQueue<int> stream(3, weight);
    EXPECT_TRUE(stream.push(2));
    EXPECT_TRUE(stream.push(1)); // 3 held: full
    std::atomic<int> yielded = 0;
    std::thread producer([&] {
        EXPECT_TRUE(stream.push(1)); // waits for room
        ++yielded;
        EXPECT_FALSE(stream.push(5)); // heavier than the limit: waits until the queue is empty
        ++yielded;
    });
    // Leaves the producer time to slip through if push did not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(yielded, 0);
    EXPECT_EQ(stream.next(), 2);
    while (yielded < 1) std::this_thread::yield();
    // Taking 2 leaves a weight of 1, so the waiting 1 fits, but 5 still has to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(yielded, 1);
    stream.finish(); // wakes the producer; its element is dropped
    producer.join();
    EXPECT_EQ(stream.next(), 1);
    // This 1 came from the producer thread, the one before it from this thread.
    EXPECT_EQ(stream.next(), 1);
    EXPECT_EQ(stream.next(), std::nullopt);

    support::HandOffQueue<int> empty(3, weight);
    EXPECT_TRUE(empty.push(5)); // an empty queue takes any element
    EXPECT_EQ(empty.next(), 5);
}

TEST(HandOffQueue, ACancelledQueueDropsWhatItHoldsAndFailsAtOnce) {
    support::HandOffQueue<int> queue;
    EXPECT_TRUE(queue.push(1));
    EXPECT_TRUE(queue.push(2));
    queue.cancel(std::make_exception_ptr(std::runtime_error("reader gone")));
    EXPECT_THROW(static_cast<void>(queue.next()), std::runtime_error);
    EXPECT_FALSE(queue.push(3));
    EXPECT_FALSE(queue.ready());

    support::HandOffQueue<int> finished; // a finish before the cancel keeps its end
    EXPECT_TRUE(finished.push(1));
    finished.finish();
    finished.cancel(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(finished.next(), std::nullopt);
}

} // namespace
