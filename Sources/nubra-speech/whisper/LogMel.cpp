#include "LogMel.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace speech::whisper {

namespace {

constexpr double minLogHertz = 1000;
constexpr double hertzPerMel = 200.0 / 3;
constexpr double minLogMel = minLogHertz / hertzPerMel; // 15
const double logStep = std::log(6.4) / 27;              // 1 kHz to 6.4 kHz in 27 mel

constexpr float floorPower = 1e-10f;
constexpr float dynamicRange = 8; // decades kept below the loudest value

} // namespace

double LogMel::toMel(double hertz) {
    if (hertz < minLogHertz) return hertz / hertzPerMel;
    return minLogMel + std::log(hertz / minLogHertz) / logStep;
}

double LogMel::toHertz(double mel) {
    if (mel < minLogMel) return mel * hertzPerMel;
    return minLogHertz * std::exp(logStep * (mel - minLogMel));
}

LogMel::LogMel()
    : window_(windowSize), cosines_(bins * windowSize), sines_(bins * windowSize), filters_(mels * bins, 0.0f) {
    constexpr double tau = 2 * std::numbers::pi;
    for (std::size_t n = 0; n < windowSize; ++n)
        window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(tau * static_cast<double>(n) / windowSize));
    // Sample-major, so that the transform's inner loop runs over the bins.
    for (std::size_t n = 0; n < windowSize; ++n)
        for (std::size_t k = 0; k < bins; ++k) {
            // k * n taken modulo the length keeps the angle small and exact.
            double angle = tau * static_cast<double>((k * n) % windowSize) / windowSize;
            cosines_[n * bins + k] = static_cast<float>(std::cos(angle));
            sines_[n * bins + k] = static_cast<float>(std::sin(angle));
        }

    // Filter m rises from edge m to edge m + 1 and falls to edge m + 2, the edges evenly
    // spaced in mel from 0 Hz to half the sample rate; each is scaled to unit area in Hz.
    std::array<double, mels + 2> edges{};
    double top = toMel(sampleRate / 2.0);
    for (std::size_t i = 0; i < edges.size(); ++i)
        edges[i] = toHertz(top * static_cast<double>(i) / static_cast<double>(mels + 1));
    for (std::size_t m = 0; m < mels; ++m) {
        double norm = 2.0 / (edges[m + 2] - edges[m]);
        for (std::size_t k = 0; k < bins; ++k) {
            double hertz = static_cast<double>(k) * sampleRate / windowSize;
            double rising = (hertz - edges[m]) / (edges[m + 1] - edges[m]);
            double falling = (edges[m + 2] - hertz) / (edges[m + 2] - edges[m + 1]);
            filters_[m * bins + k] = static_cast<float>(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
}

std::vector<float> LogMel::operator()(std::span<const float> samples) const {
    std::size_t used = std::min(samples.size(), windowSamples);
    // The padded 30 s, mirrored by half a window at both ends (the first sample and the
    // last are not repeated).
    constexpr std::size_t half = windowSize / 2;
    std::vector<float> padded(windowSamples + 2 * half, 0.0f);
    std::copy_n(samples.begin(), used, padded.begin() + half);
    for (std::size_t i = 1; i <= half; ++i) {
        padded[half - i] = padded[half + i];
        padded[half + windowSamples - 1 + i] = padded[half + windowSamples - 1 - i];
    }

    // Frames whose window sees only the padding have no power: skip their transform.
    std::size_t audible = std::min(frames, (used + half + hop - 1) / hop + 1);
    std::vector<float> power(mels * frames, 0.0f);
    std::vector<float> re(bins), im(bins), spectrum(bins);
    for (std::size_t t = 0; t < audible; ++t) {
        const float* frame = padded.data() + t * hop;
        std::fill(re.begin(), re.end(), 0.0f);
        std::fill(im.begin(), im.end(), 0.0f);
        for (std::size_t n = 0; n < windowSize; ++n) {
            float sample = frame[n] * window_[n];
            const float* c = cosines_.data() + n * bins;
            const float* s = sines_.data() + n * bins;
            for (std::size_t k = 0; k < bins; ++k) {
                re[k] += sample * c[k];
                im[k] += sample * s[k];
            }
        }
        for (std::size_t k = 0; k < bins; ++k) spectrum[k] = re[k] * re[k] + im[k] * im[k];
        for (std::size_t m = 0; m < mels; ++m) {
            const float* filter = filters_.data() + m * bins;
            float sum = 0;
            for (std::size_t k = 0; k < bins; ++k) sum += filter[k] * spectrum[k];
            power[m * frames + t] = sum;
        }
    }

    float loudest = -INFINITY;
    for (float& value : power) {
        value = std::log10(std::max(value, floorPower));
        loudest = std::max(loudest, value);
    }
    for (float& value : power) value = (std::max(value, loudest - dynamicRange) + 4.0f) / 4.0f;
    return power;
}

} // namespace speech::whisper
