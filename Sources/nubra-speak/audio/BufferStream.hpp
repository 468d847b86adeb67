#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace speak {

// A stream between one producing thread and one consumer, holding at most
// `capacity` elements: a producer that gets ahead waits, so what is held
// stays bounded however long the producer runs. Once finished, later yields
// are ignored; once the consumer has cancelled, yields return false at once
// and a waiting producer wakes.
template <typename Element>
class BufferStream {
public:
    static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

    explicit BufferStream(std::size_t capacity = unbounded) : capacity_(capacity == 0 ? 1 : capacity) {}

    // False when the consumer wants nothing more.
    [[nodiscard]] bool yield(Element element) {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [this] { return cancelled_ || finished_ || elements_.size() < capacity_; });
            if (cancelled_) {
                return false;
            }
            if (finished_) {
                return true;
            }
            elements_.push_back(std::move(element));
        }
        ready_.notify_one();
        return true;
    }

    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ready_.notify_one();
        room_.notify_one();
    }

    // The consumer stops taking elements: those held are dropped.
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            elements_.clear();
        }
        room_.notify_one();
        ready_.notify_one();
    }

    // The next element, waiting for it; nothing once the stream has finished
    // (or was cancelled) and every element was taken.
    std::optional<Element> next() {
        std::optional<Element> element;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return finished_ || cancelled_ || !elements_.empty(); });
            if (elements_.empty()) {
                return std::nullopt;
            }
            element.emplace(std::move(elements_.front()));
            elements_.pop_front();
        }
        room_.notify_one();
        return element;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Element> elements_;
    std::size_t capacity_;
    bool finished_ = false;
    bool cancelled_ = false;
};

} // namespace speak
