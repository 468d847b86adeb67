#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace support {

// A hand-off between threads: the consumer waits for the next element, the end, or the
// failure that ended the queue. Unbounded by default, so producers never wait; with a
// limit, a producer waits while the elements held weigh that much already (an element
// heavier than the limit still goes in once the queue is empty).
template <class T>
class HandOffQueue {
public:
    using Weight = std::function<std::size_t(const T&)>;

    HandOffQueue() = default;
    HandOffQueue(std::size_t limit, Weight weight) : limit_(limit), weight_(std::move(weight)) {}

    // Hands `element` over, waiting for room. False when the queue has ended (before or
    // while waiting): the element is dropped and the producer has nothing more to do.
    [[nodiscard]] bool push(T element) {
        std::size_t weight = weight_ ? weight_(element) : 0;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return ended_ || held_ == 0 || held_ + weight <= limit_; });
            if (ended_) return false;
            elements_.push_back({std::move(element), weight});
            held_ += weight;
        }
        ready_.notify_one();
        return true;
    }

    // Ends the queue; elements already held are still handed out, then the failure (if
    // any). Wakes a waiting producer, whose element is then dropped.
    void finish(std::exception_ptr failure = nullptr) { end(std::move(failure), false); }

    // Ends the queue at once: elements held are dropped and the next call of next() fails
    // with `failure`.
    void cancel(std::exception_ptr failure) { end(std::move(failure), true); }

    // The next element; nothing once the queue has finished and is drained. Rethrows the
    // failure the queue was ended with.
    [[nodiscard]] std::optional<T> next() {
        std::optional<T> element;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !elements_.empty() || ended_; });
            if (elements_.empty()) {
                if (failure_) std::rethrow_exception(failure_);
                return std::nullopt;
            }
            element.emplace(std::move(elements_.front().value));
            held_ -= elements_.front().weight;
            elements_.pop_front();
        }
        room_.notify_all();
        return element;
    }

    // Whether an element is waiting to be taken.
    [[nodiscard]] bool ready() {
        std::lock_guard lock(mutex_);
        return !elements_.empty();
    }

private:
    struct Held {
        T value;
        std::size_t weight;
    };

    void end(std::exception_ptr failure, bool drop) {
        std::deque<Held> dropped;
        {
            std::lock_guard lock(mutex_);
            if (drop) {
                dropped.swap(elements_);
                held_ = 0;
            }
            if (ended_) return;
            ended_ = true;
            failure_ = std::move(failure);
        }
        ready_.notify_all();
        room_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Held> elements_;
    std::size_t limit_ = std::numeric_limits<std::size_t>::max();
    Weight weight_;
    std::size_t held_ = 0;
    bool ended_ = false;
    std::exception_ptr failure_;
};

} // namespace support
