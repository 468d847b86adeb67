/*
 * Checks that Resampler::make refuses unusable rates and channel counts, and that a stream
 * converted in pieces keeps its length and level. The stream goes through process() piece by
 * piece, then flush() is called until nothing more comes out.
 */
#include "Support/Resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using support::Resampler;

TEST(Resampler, RefusesUnusableFormats) {
    EXPECT_FALSE(Resampler::make(0, 16000, 1, Resampler::Sample::Int16, Resampler::Sample::Int16));
    EXPECT_FALSE(Resampler::make(NAN, 16000, 1, Resampler::Sample::Int16, Resampler::Sample::Int16));
    EXPECT_FALSE(Resampler::make(48000, 16000, 0, Resampler::Sample::Float32, Resampler::Sample::Float32));
}

// One second of a 440 Hz tone at 48 kHz becomes one second at 16 kHz, fed in
// 20 ms pieces; the tone's level survives.
TEST(Resampler, ConvertsAStreamInPieces) {
    auto resampler = Resampler::make(48000, 16000, 1, Resampler::Sample::Float32, Resampler::Sample::Float32);
    ASSERT_TRUE(resampler);
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2 * M_PI * 440 * i / 48000.0);
    std::vector<float> out;
    // 48000 is 50 x 960, so the last piece ends exactly at the end of the tone.
    for (std::size_t at = 0; at < tone.size(); at += 960) {
        std::vector<float> part(resampler->outputCapacity(960));
        const auto made = resampler->process(tone.data() + at, 960, part.data(), part.size());
        ASSERT_TRUE(made);
        out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(*made));
    }
    // One flush may not return all that is held back, so only a count of zero ends the loop.
    for (;;) {
        std::vector<float> part(1024);
        const auto made = resampler->flush(part.data(), part.size());
        ASSERT_TRUE(made);
        if (*made == 0) break;
        out.insert(out.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(*made));
    }
    EXPECT_NEAR(static_cast<double>(out.size()), 16000, 16);
    double energy = 0;
    // The ends are left out, where the tone starts and stops abruptly.
    for (std::size_t i = 2000; i < 14000; ++i) energy += out[i] * out[i];
    // The root mean square of a sine is its amplitude over the square root of two, here about
    // 0.354.
    EXPECT_NEAR(std::sqrt(energy / 12000), 0.5 / std::sqrt(2.0), 0.01);
}

} // namespace
