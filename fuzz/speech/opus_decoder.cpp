// Any Opus packet in the transcriber's input, decoded after the packets before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "audio/OpusDecoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto decoder =
        speech::OpusDecoder::make(*support::AudioFormat::make(support::AudioFormat::Sample::int16, 48000, 1));
    if (!decoder) std::abort();
    const auto samples = decoder->decode(std::span<const std::uint8_t>(data, size));
    // Whole 16-bit samples, never more than the longest packet holds.
    if (samples.size() % 2 != 0 || samples.size() > 2 * speech::OpusDecoder::maxFrames) std::abort();
    return 0;
}
