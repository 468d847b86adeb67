#include "SoundCutter.hpp"

namespace speech {

Bytes SoundCutter::take(std::size_t count)
{
    count = std::min(count, rest_.size());
    Bytes taken(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(count));
    rest_.erase(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(count));
    return taken;
}

Bytes SoundCutter::samples(std::span<const std::byte> adding)
{
    rest_.insert(rest_.end(), adding.begin(), adding.end());
    if (!decoder_)
        return take(rest_.size() & ~std::size_t{1});

    // Walk the complete packets in place and drop them from the front once at the end,
    // so a chunk of many small packets is not copied once per packet.
    Bytes out;
    std::size_t at = 0;
    while (rest_.size() - at >= 2) {
        std::size_t length = (std::to_integer<std::size_t>(rest_[at]) << 8) | std::to_integer<std::size_t>(rest_[at + 1]);
        if (rest_.size() - at - 2 < length)
            break;
        Bytes decoded = decoder_->decode(std::span(rest_).subspan(at + 2, length));
        out.insert(out.end(), decoded.begin(), decoded.end());
        at += 2 + length;
    }
    take(at);
    return out;
}

} // namespace speech
