/*
 * Checks which sample rates and channel counts AudioFormat::make accepts, and the frame size of
 * the formats it returns.
 */
#include "Support/AudioFormat.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using support::AudioFormat;

TEST(AudioFormat, RefusesUnusableRatesAndChannels) {
    // 999 and 1536001 lie just outside the accepted range, whose ends, 1000 and 1536000, pass in
    // the next loop.
    for (double rate : {0.0, -16000.0, 1.0, 999.0, double(NAN), double(INFINITY), 1536001.0, 1e12})
        EXPECT_FALSE(AudioFormat::make(AudioFormat::Sample::int16, rate, 1)) << rate;
    for (double rate : {1000.0, 11025.5, 1536000.0})
        EXPECT_TRUE(AudioFormat::make(AudioFormat::Sample::int16, rate, 1)) << rate;
    EXPECT_FALSE(AudioFormat::make(AudioFormat::Sample::float32, 16000, 0));
}

TEST(AudioFormat, BytesPerFrame) {
    EXPECT_EQ(AudioFormat::make(AudioFormat::Sample::int16, 16000, 1)->bytesPerFrame(), 2u);
    // Two channels of four-byte floats.
    EXPECT_EQ(AudioFormat::make(AudioFormat::Sample::float32, 48000, 2)->bytesPerFrame(), 8u);
}

} // namespace
