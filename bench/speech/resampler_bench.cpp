// Resampler choice for the transcriber: libsoxr against speexdsp's resampler, converting
// a stream in 20 ms chunks to the recogniser's 16 000 Hz, as the transcriber does.
//
// Quality: the input holds four tones inside the 16 kHz band and one above it (which must
// not fold back); the output is fitted with the in-band tones (any phase, so the filter
// delay does not matter) and what the fit leaves is noise, distortion and aliasing.
// Speed: 60 s of audio, best of three runs, as times faster than real time.
// Delay: output samples the resampler holds back, in milliseconds.

#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double outRate = 16000;
constexpr double bandTones[] = {300, 1000, 3000, 6500};
constexpr double aliasTone = 9000;

std::vector<std::int16_t> input(double rate, double seconds) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double v = 0;
        for (double f : bandTones) v += 4000 * std::sin(2 * M_PI * f * t);
        v += 4000 * std::sin(2 * M_PI * aliasTone * t);
        out[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return out;
}

// Least-squares fit of sin and cos of every band tone; signal-to-residual in dB.
double fitSnr(const std::vector<std::int16_t>& y, std::size_t skip) {
    std::size_t n = y.size() - 2 * skip;
    std::size_t k = 2 * std::size(bandTones);
    std::vector<std::vector<double>> basis(k, std::vector<double>(n));
    for (std::size_t j = 0; j < std::size(bandTones); ++j)
        for (std::size_t i = 0; i < n; ++i) {
            double t = static_cast<double>(i + skip) / outRate;
            basis[2 * j][i] = std::sin(2 * M_PI * bandTones[j] * t);
            basis[2 * j + 1][i] = std::cos(2 * M_PI * bandTones[j] * t);
        }
    // Normal equations, solved by Gaussian elimination.
    std::vector<std::vector<double>> a(k, std::vector<double>(k + 1));
    for (std::size_t r = 0; r < k; ++r) {
        for (std::size_t c = 0; c < k; ++c)
            for (std::size_t i = 0; i < n; ++i) a[r][c] += basis[r][i] * basis[c][i];
        for (std::size_t i = 0; i < n; ++i) a[r][k] += basis[r][i] * y[i + skip];
    }
    for (std::size_t p = 0; p < k; ++p)
        for (std::size_t r = p + 1; r < k; ++r) {
            double m = a[r][p] / a[p][p];
            for (std::size_t c = p; c <= k; ++c) a[r][c] -= m * a[p][c];
        }
    std::vector<double> x(k);
    for (std::size_t p = k; p-- > 0;) {
        double s = a[p][k];
        for (std::size_t c = p + 1; c < k; ++c) s -= a[p][c] * x[c];
        x[p] = s / a[p][p];
    }
    double signal = 0;
    double residual = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double fit = 0;
        for (std::size_t j = 0; j < k; ++j) fit += x[j] * basis[j][i];
        signal += fit * fit;
        double e = y[i + skip] - fit;
        residual += e * e;
    }
    return 10 * std::log10(signal / residual);
}

// A resampler over chunks: input frames in, output frames appended.
using Chunker = std::function<void(const std::int16_t*, std::size_t, std::vector<std::int16_t>&)>;

struct Candidate {
    std::string name;
    std::function<Chunker(double rate)> make;
};

Chunker soxrChunker(double rate, unsigned long quality) {
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER; // plain rounding: the same samples for the same input
    soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
    std::shared_ptr<soxr> s(soxr_create(rate, outRate, 1, &error, &io, &q, nullptr), soxr_delete);
    return [s, rate](const std::int16_t* in, std::size_t n, std::vector<std::int16_t>& out) {
        std::size_t capacity = static_cast<std::size_t>(outRate * static_cast<double>(n) / rate) + 1;
        std::size_t at = out.size();
        out.resize(at + capacity);
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(s.get(), in, n, &used, out.data() + at, capacity, &made);
        out.resize(at + made);
    };
}

Chunker speexChunker(double rate, int quality) {
    int error = 0;
    std::shared_ptr<SpeexResamplerState> s(
        speex_resampler_init(1, static_cast<spx_uint32_t>(rate), static_cast<spx_uint32_t>(outRate), quality, &error),
        speex_resampler_destroy);
    speex_resampler_skip_zeros(s.get());
    return [s, rate](const std::int16_t* in, std::size_t n, std::vector<std::int16_t>& out) {
        spx_uint32_t inLength = static_cast<spx_uint32_t>(n);
        spx_uint32_t capacity = static_cast<spx_uint32_t>(outRate * static_cast<double>(n) / rate) + 1;
        std::size_t at = out.size();
        out.resize(at + capacity);
        speex_resampler_process_int(s.get(), 0, in, &inLength, out.data() + at, &capacity);
        out.resize(at + capacity);
    };
}

std::vector<std::int16_t> runChunks(const Chunker& chunker, const std::vector<std::int16_t>& in, std::size_t chunk) {
    std::vector<std::int16_t> out;
    out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) * outRate / 40000) + 1024);
    for (std::size_t at = 0; at < in.size(); at += chunk) chunker(in.data() + at, std::min(chunk, in.size() - at), out);
    return out;
}

} // namespace

int main() {
    std::vector<Candidate> candidates;
    for (auto [name, q] : {std::pair{"soxr-LQ", SOXR_LQ}, std::pair{"soxr-MQ", SOXR_MQ}, std::pair{"soxr-HQ", SOXR_HQ},
                           std::pair{"soxr-HQ-min", SOXR_HQ | SOXR_MINIMUM_PHASE},
                           std::pair{"soxr-HQ-mid", SOXR_HQ | SOXR_INTERMEDIATE_PHASE}})
        candidates.push_back({name, [q = q](double rate) { return soxrChunker(rate, q); }});
    for (int q : {3, 5, 8, 10})
        candidates.push_back({"speexdsp-" + std::to_string(q), [q](double rate) { return speexChunker(rate, q); }});

    std::printf("%-12s %7s %10s %10s %10s\n", "resampler", "input", "SNR dB", "x realtime", "held ms");
    for (double rate : {48000.0, 44100.0}) {
        std::size_t chunk = static_cast<std::size_t>(rate / 50); // 20 ms
        auto shortInput = input(rate, 2.0);
        auto longInput = input(rate, 60.0);
        for (const Candidate& c : candidates) {
            auto out = runChunks(c.make(rate), shortInput, chunk);
            double snr = fitSnr(out, static_cast<std::size_t>(0.2 * outRate));
            double held = (2.0 * outRate - static_cast<double>(out.size())) / outRate * 1000;
            double best = 1e9;
            for (int run = 0; run < 3; ++run) {
                auto start = std::chrono::steady_clock::now();
                auto o = runChunks(c.make(rate), longInput, chunk);
                std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                best = std::min(best, took.count());
                if (o.empty()) return 1;
            }
            std::printf("%-12s %7.0f %10.1f %10.0f %10.1f\n", c.name.c_str(), rate, snr, 60.0 / best, held);
        }
    }
    return 0;
}
