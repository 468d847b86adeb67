#pragma once

// The model's front end: the log-mel spectrogram of 30 s of 16 kHz audio, as the model was
// trained on it. 25 ms periodic Hann windows every 10 ms (400-point transform, frames
// centred on their hop with the edges mirrored), the power spectrum through 80 triangular
// mel filters (Slaney's mel scale and area normalisation, 0 to 8 kHz), then log10 with a
// floor of 1e-10, everything raised to at most 8 below the loudest value, and (x + 4) / 4.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace speech::whisper {

class LogMel {
public:
    static constexpr std::size_t sampleRate = 16000;
    static constexpr std::size_t windowSize = 400; // the transform's length, 25 ms
    static constexpr std::size_t hop = 160;        // 10 ms
    static constexpr std::size_t bins = windowSize / 2 + 1;
    static constexpr std::size_t mels = 80;
    static constexpr std::size_t frames = 3000; // 30 s
    static constexpr std::size_t windowSamples = frames * hop;

    LogMel();

    // The spectrogram of `samples` (at most 30 s are used; shorter input is padded with
    // silence), mel-major: value (mel m, frame t) at m * frames + t.
    [[nodiscard]] std::vector<float> operator()(std::span<const float> samples) const;

    // Filter m's weight on transform bin k.
    [[nodiscard]] float weight(std::size_t mel, std::size_t bin) const { return filters_[mel * bins + bin]; }

    // Slaney's mel scale: linear below 1 kHz (3 mel per 200 Hz), logarithmic above.
    [[nodiscard]] static double toMel(double hertz);
    [[nodiscard]] static double toHertz(double mel);

private:
    std::vector<float> window_;  // windowSize
    std::vector<float> cosines_; // windowSize x bins
    std::vector<float> sines_;   // windowSize x bins
    std::vector<float> filters_; // mels x bins
};

} // namespace speech::whisper
