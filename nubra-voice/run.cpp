#include "run.hpp"

#include <mutex>
#include <utility>

namespace voice {

lineReader::lineReader(byteSource src) : source(std::move(src)) {}

lineReader::status lineReader::next(std::string& line) {
    static constexpr std::size_t chunk = 64 * 1024;
    for (;;) {
        const std::size_t feed = buffer.find('\n', start + scanned);
        if (feed != std::string::npos) {
            const std::size_t length = feed - start + 1;
            if (length > maxLine) return status::tooLong;
            std::size_t end = feed;
            if (end > start && buffer[end - 1] == '\r') --end;
            line.assign(buffer, start, end - start);
            start = feed + 1;
            scanned = 0;
            return status::line;
        }
        scanned = buffer.size() - start;
        if (scanned > maxLine) return status::tooLong;
        if (ended) {
            if (scanned == 0) return status::end;
            std::size_t end = buffer.size();
            if (buffer[end - 1] == '\r') --end;
            line.assign(buffer, start, end - start);
            start = buffer.size();
            scanned = 0;
            return status::line;
        }
        if (start > 0) {
            buffer.erase(0, start);
            start = 0;
        }
        const std::size_t have = buffer.size();
        buffer.resize(have + chunk);
        const std::ptrdiff_t got = source(buffer.data() + have, chunk);
        if (got < 0) {
            buffer.resize(have);
            return status::failed;
        }
        buffer.resize(have + static_cast<std::size_t>(got));
        if (got == 0) ended = true;
    }
}

namespace {

// Every input line to the session, until the end, a failure, or a broken
// output (which stops the loop whatever the input does: the writer makes a
// waiting read fail).
template <typename Broken>
std::optional<failure> feed(lineReader& reader, session& target, const Broken& outputBroken) {
    std::string line;
    for (;;) {
        const auto got = reader.next(line);
        if (outputBroken()) return failure::output;
        switch (got) {
        case lineReader::status::end:
            return std::nullopt;
        case lineReader::status::tooLong:
            return failure::lineTooLong;
        case lineReader::status::failed:
            return failure::input;
        case lineReader::status::line:
            break;
        }
        auto command = decode(line);
        if (!command) return failure::unreadable;
        target.handle(*command);
        if (outputBroken()) return failure::output;
    }
}

} // namespace

std::optional<failure> run(byteSource in, lineSink out, const sessionMaker& make, wordOf words) {
    // Once a line could not be written, nothing more is tried.
    struct output {
        std::mutex mutex;
        bool broken = false;
        lineSink sink;
    };
    auto shared = std::make_shared<output>();
    shared->sink = std::move(out);
    emitter emit = [shared](const message& m) {
        const std::string line = encode(m);
        const std::lock_guard<std::mutex> hold(shared->mutex);
        if (!shared->broken && !shared->sink(line)) shared->broken = true;
    };
    auto outputBroken = [shared] {
        const std::lock_guard<std::mutex> hold(shared->mutex);
        return shared->broken;
    };

    auto made = make(emit, words);
    if (auto* f = std::get_if<failure>(&made)) return *f;
    std::unique_ptr<session> bridge = std::move(std::get<std::unique_ptr<session>>(made));

    // Closing with an empty reason on every way out (a no-op when the session
    // already closed); the session goes away before the loop returns. The
    // "closed" report of the end is written too, or the run fails.
    struct closer {
        std::unique_ptr<session>& owned;
        ~closer() {
            if (!owned) return;
            owned->close(std::nullopt);
            owned.reset();
        }
    } closeOnReturn{bridge};

    lineReader reader(std::move(in));
    std::optional<failure> result = feed(reader, *bridge, outputBroken);
    bridge->close(std::nullopt);
    bridge.reset();
    if (!result && outputBroken()) result = failure::output;
    return result;
}

} // namespace voice
