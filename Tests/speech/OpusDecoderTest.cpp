#include "OpusFixtures.hpp"
#include "audio/OpusDecoder.hpp"

#include <gtest/gtest.h>

namespace speech {
namespace {

using namespace speech::testing;

// How many samples a packet declares is libopus's (support::opusPacketSamples and its
// table test); here the decoder refuses what declares too little or too much.
TEST(OpusDecoder, DecodesPacketsAndSkipsBadOnes) {
    EXPECT_FALSE(OpusDecoder::make(*AudioFormat::make(AudioFormat::Sample::int16, 16000, 1)));
    auto decoder = OpusDecoder::make(plain48k());
    ASSERT_TRUE(decoder);
    auto packets = tonePackets(2);
    EXPECT_EQ(decoder->decode(packets[0]).size(), 960u * 2);
    EXPECT_TRUE(decoder->decode({}).empty());
    EXPECT_TRUE(decoder->decode(bytes({0x4B, 0xC0})).empty());       // declares no audio
    EXPECT_TRUE(decoder->decode(bytes({0x1B, 0x3F, 1, 2})).empty()); // declares more than 120 ms
    EXPECT_TRUE(decoder->decode(bytes({0x03})).empty());             // code 3 missing its count byte
    EXPECT_EQ(decoder->decode(packets[1]).size(), 960u * 2);
}

} // namespace
} // namespace speech
