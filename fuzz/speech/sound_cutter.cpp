// Any audio stream after the settings header, cut into arbitrary chunks,
// as PCM and as Opus packet records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Support/AudioFormat.hpp"
#include "audio/OpusDecoder.hpp"
#include "stream/SoundCutter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool opus = data[0] & 1;
    const std::size_t chunk = 1 + (data[0] >> 1);
    const auto stream = std::span<const std::uint8_t>(data + 1, size - 1);

    std::optional<speech::OpusDecoder> decoder;
    if (opus) {
        const auto plain = support::AudioFormat::make(support::AudioFormat::Sample::int16, 48000, 1);
        if (!plain) std::abort();
        decoder = speech::OpusDecoder::make(*plain);
        if (!decoder) std::abort();
    }
    speech::SoundCutter cutter(std::move(decoder));
    std::size_t handedOut = 0;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const auto piece = stream.subspan(at, std::min(chunk, stream.size() - at));
        const auto samples = cutter.samples(piece);
        if (samples.size() % 2 != 0) std::abort();
        handedOut += samples.size();
        // What is held back is at most one odd byte, or one record not yet complete.
        if (cutter.pending() > (opus ? 2 + 65535 - 1 : 1)) std::abort();
    }
    // PCM is passed through whole samples only, never more than was given.
    if (!opus && handedOut + cutter.pending() != stream.size()) std::abort();
    return 0;
}
