// Any Opus packet in the transcriber's input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "OpusDecoder.hpp"

namespace speech {
struct OpusFrameCountProbe {
    static std::uint32_t frameCount(std::span<const std::byte> packet) { return OpusDecoder::frameCount(packet); }
};
} // namespace speech

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)speech::OpusFrameCountProbe::frameCount(std::as_bytes(std::span<const std::uint8_t>(data, size)));
    return 0;
}
