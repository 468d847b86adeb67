/*
 * Keeps the incomplete tail of each chunk for the next call, so chunks must arrive in stream
 * order.
 */
#include "stream/SoundCutter.hpp"

namespace speech {

Bytes SoundCutter::samples(ByteView adding) {
    if (!decoder_) {
        rest_.insert(rest_.end(), adding.begin(), adding.end());
        // Clearing the lowest bit rounds down to whole samples: of 5 bytes, 4 go out and 1 waits.
        std::size_t whole = rest_.size() & ~std::size_t{1};
        Bytes taken(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(whole));
        rest_.erase(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(whole));
        return taken;
    }
    records_.feed(adding);
    Bytes out;
    while (auto packet = records_.next()) {
        Bytes decoded = decoder_->decode(*packet);
        out.insert(out.end(), decoded.begin(), decoded.end());
    }
    return out;
}

} // namespace speech
