/*
 * Feeds generated 16-bit mono tones through AudioConverter and checks the floats that come out.
 * pcm() and floats() build the format pair, tone() the input bytes, and convert() takes the bytes
 * and gives samples or nothing. A converter that changes the rate carries state from one call to
 * the next, so a stream must stay on one converter, and flush() comes last to collect the tail.
 * The tests make fresh converters so that no history leaks between them.
 */
#include "audio/AudioConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace speech {
namespace {

using support::Bytes;

AudioFormat pcm(double rate) {
    return *AudioFormat::make(AudioFormat::Sample::int16, rate, 1);
}

AudioFormat floats(double rate) {
    return *AudioFormat::make(AudioFormat::Sample::float32, rate, 1);
}

// The frame count is cut to a whole number: 16000 Hz for 0.02 s gives 320 frames, so 640 bytes. A
// peak of 10000 stays well inside the 16-bit range.
Bytes tone(double rate, double seconds, double frequency) {
    std::size_t frames = static_cast<std::size_t>(rate * seconds);
    Bytes out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        auto sample = static_cast<std::int16_t>(10000 * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
        std::memcpy(out.data() + 2 * i, &sample, 2);
    }
    return out;
}

TEST(AudioConverter, TakesMono16BitAndGivesMonoFloats) {
    EXPECT_TRUE(AudioConverter::make(pcm(48000), floats(16000)));
    EXPECT_FALSE(AudioConverter::make(pcm(16000), pcm(16000)));
    EXPECT_FALSE(AudioConverter::make(floats(16000), floats(16000)));
    EXPECT_FALSE(AudioConverter::make(*AudioFormat::make(AudioFormat::Sample::int16, 16000, 2), floats(16000)));
}

TEST(AudioConverter, ConvertsOnlyWholeFrames) {
    // The pairs cover equal rates and a real rate change; both must refuse empty input and a
    // single byte, which is half a frame.
    for (auto [from, to] : {std::pair{16000.0, 16000.0}, std::pair{48000.0, 16000.0}}) {
        auto converter = AudioConverter::make(pcm(from), floats(to));
        ASSERT_TRUE(converter);
        EXPECT_FALSE(converter->convert({}));
        Bytes one{1};
        EXPECT_FALSE(converter->convert(one));
    }
}

TEST(AudioConverter, SameRatesOnlyScaleTheSamples) {
    auto converter = AudioConverter::make(pcm(16000), floats(16000));
    Bytes input = tone(16000, 0.02, 300);
    auto output = converter->convert(input);
    ASSERT_TRUE(output);
    ASSERT_EQ(output->samples.size() * 2, input.size());
    for (std::size_t i = 0; i < output->samples.size(); ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, input.data() + 2 * i, 2);
        // Exact equality holds because a 16-bit value fits a float's mantissa and dividing by a
        // power of two loses nothing.
        EXPECT_EQ(output->samples[i], sample / 32768.0f) << i;
    }
    EXPECT_EQ(output->format, floats(16000));
}

TEST(AudioConverter, OutputCapacity) {
    struct Case {
        double from, to;
        std::size_t frames, atLeast;
    };
    // The least capacity is frames * to / from, for example 441 * 16000 / 44100 = 160.
    for (Case c : {Case{16000, 48000, 320, 960}, Case{48000, 16000, 960, 320}, Case{44100, 16000, 441, 160},
                   Case{16000, 16000, 320, 320}}) {
        auto converter = AudioConverter::make(pcm(c.from), floats(c.to));
        ASSERT_TRUE(converter);
        EXPECT_GE(converter->outputCapacity(c.frames), c.atLeast) << c.from << " -> " << c.to;
    }
}

// Chunk by chunk, the resampler keeps its history: the pieces join into the same signal
// as one call over the whole, at the target rate and with the tone's level kept.
TEST(AudioConverter, ResamplesAStreamInChunks) {
    for (double from : {48000.0, 44100.0, 8000.0}) {
        Bytes input = tone(from, 1.0, 440);
        auto whole = AudioConverter::make(pcm(from), floats(16000));
        auto chunked = AudioConverter::make(pcm(from), floats(16000));
        auto all = whole->convert(input);
        ASSERT_TRUE(all);

        std::vector<float> joined;
        // The chunk is 634 bytes, an even number, so no cut falls inside a sample.
        std::size_t chunk = 2 * 317; // frames that do not divide the rates
        for (std::size_t at = 0; at < input.size(); at += chunk) {
            std::size_t n = std::min(chunk, input.size() - at);
            if (auto part = chunked->convert(std::span(input).subspan(at, n)))
                joined.insert(joined.end(), part->samples.begin(), part->samples.end());
        }
        ASSERT_GT(joined.size(), 14000u) << from; // the filter delay stays inside
        // One second at 16000 Hz is at most 16000 samples; the chunked converter is not flushed,
        // so its tail may be missing.
        ASSERT_LE(joined.size(), 16000u) << from;
        std::size_t common = std::min(joined.size(), all->samples.size());
        double energy = 0;
        for (std::size_t i = 0; i < common; ++i) {
            // Both signals are scaled back to 16-bit steps, which makes the tolerance two steps.
            EXPECT_NEAR(joined[i] * 32768, all->samples[i] * 32768, 2) << from << " at " << i;
            // The level is measured past the beginning, so the resampler's start-up doesn't pull
            // it down.
            if (i > 1000) energy += double(joined[i] * 32768) * (joined[i] * 32768);
        }
        double rms = std::sqrt(energy / double(common - 1000));
        // A sine's RMS is its peak over the square root of two, here about 7071.
        EXPECT_NEAR(rms, 10000 / std::sqrt(2.0), 300) << from;
    }
}

TEST(AudioConverter, FlushGivesWhatTheResamplerHeldBack) {
    auto same = AudioConverter::make(pcm(16000), floats(16000));
    // Equal rates need no resampler history, so nothing is left to flush.
    EXPECT_FALSE(same->flush());

    auto converter = AudioConverter::make(pcm(48000), floats(16000));
    std::size_t total = 0;
    Bytes input = tone(48000, 0.5, 440);
    if (auto out = converter->convert(input)) total += out->samples.size();
    auto rest = converter->flush();
    ASSERT_TRUE(rest);
    total += rest->samples.size();
    // Half a second at 16000 Hz is 8000 samples, reached only when the flushed tail is added to
    // the converted part.
    EXPECT_NEAR(static_cast<double>(total), 8000, 1);
    // The first flush emptied the converter, so a second one has nothing to give.
    EXPECT_FALSE(converter->flush());
}

} // namespace
} // namespace speech
