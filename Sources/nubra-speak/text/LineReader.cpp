/*
 * Splits a byte stream into lines by collecting chunks in pending_ until a line feed turns up;
 * bytes after it stay there for the next call.
 */
#include "text/LineReader.hpp"

#include "Support/StreamIo.hpp"

#include <array>

namespace speak {

LineReader::Status LineReader::next(std::string& text) {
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
            if (pending_.empty()) {
                return Status::end;
            }
            text = std::move(pending_);
            // A moved-from string has no certain content; clearing it makes the next call return
            // `end`.
            pending_.clear();
            return Status::line;
        }
        // The bytes held so far have no line feed, so the next search starts at the new ones.
        searched = pending_.size();
        std::array<char, 65536> chunk;
        const std::ptrdiff_t count = support::readSome(fd_, std::as_writable_bytes(std::span(chunk)));
        if (count < 0) {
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
