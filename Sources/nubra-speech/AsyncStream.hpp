#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace speech {

// An unbounded hand-over between threads: producers never wait, the consumer waits for
// the next element, the end, or the failure that ended the stream.
template <class T>
class AsyncStream {
public:
    void yield(T element)
    {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            elements_.push_back(std::move(element));
        }
        ready_.notify_one();
    }

    void finish(std::exception_ptr failure = nullptr)
    {
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return;
            ended_ = true;
            failure_ = std::move(failure);
        }
        ready_.notify_all();
    }

    // The next element; nothing once the stream has finished and is drained.
    // Rethrows the failure the stream was finished with.
    std::optional<T> next()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !elements_.empty() || ended_; });
        if (!elements_.empty()) {
            T element = std::move(elements_.front());
            elements_.pop_front();
            return element;
        }
        if (failure_)
            std::rethrow_exception(failure_);
        return std::nullopt;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> elements_;
    bool ended_ = false;
    std::exception_ptr failure_;
};

} // namespace speech
