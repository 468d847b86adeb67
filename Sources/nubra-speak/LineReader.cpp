/*
 * Cuts the bytes of a file descriptor into lines: what read() brings is appended to pending_,
 * which keeps whatever follows a line feed for the next call.
 */
#include "LineReader.hpp"

#include <array>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace speak {

LineReader::Status LineReader::next(std::string& text) {
    // Bytes before this offset are known to hold no line feed, so a long line that arrives in many
    // chunks is not scanned from its start each time.
    std::size_t searched = 0;
    while (true) {
        const std::size_t feed = pending_.find('\n', searched);
        if (feed != std::string::npos) {
            std::size_t length = feed;
            if (length > 0 && pending_[length - 1] == '\r') {
                --length;
            }
            text.assign(pending_, 0, length);
            pending_.erase(0, feed + 1);
            return Status::line;
        }
        if (ended_) {
            // Input that ends without a line feed still yields its rest as a last line; the call
            // after that finds pending_ empty and reports the end.
            if (pending_.empty()) {
                return Status::end;
            }
            text = std::move(pending_);
            pending_.clear();
            return Status::line;
        }
        searched = pending_.size();
        std::array<char, 65536> chunk;
        const ssize_t count = ::read(fd_, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A descriptor left non-blocking by whoever opened it: wait.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            return Status::failed;
        }
        if (count == 0) {
            ended_ = true;
            continue;
        }
        pending_.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

} // namespace speak
