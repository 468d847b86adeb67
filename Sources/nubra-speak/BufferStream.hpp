#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace speak {

// A stream with an unbounded buffer between one producing thread and one
// consumer: the producer never waits. Once finished, later yields are ignored.
template <typename Element>
class BufferStream {
public:
    void yield(Element element) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) {
                return;
            }
            elements_.push_back(std::move(element));
        }
        ready_.notify_one();
    }

    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        ready_.notify_one();
    }

    // The next element, waiting for it; nothing once the stream has finished
    // and every element was taken.
    std::optional<Element> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return finished_ || !elements_.empty(); });
        if (elements_.empty()) {
            return std::nullopt;
        }
        Element element = std::move(elements_.front());
        elements_.pop_front();
        return element;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Element> elements_;
    bool finished_ = false;
};

} // namespace speak
