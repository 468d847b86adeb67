/*
 * Checks the sample count and the duration read from the head of an Opus packet, including packets
 * that must give neither. Both functions have to agree on which packets are refused.
 */
#include "Support/OpusPacket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

TEST(OpusPacket, SamplesFromTheTableOfContents) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        std::optional<std::uint32_t> samples;
    };
    // Samples are counted at 48 kHz, so 20 ms is 960. In code 3 the low six bits of the second
    // byte count the frames: 0x03 gives 3 x 960 = 2880, while 0xC0 counts none.
    const Case cases[] = {
        {"CELT-only, one 20 ms frame", {0xFC}, 960},
        {"SILK-only 20 ms, code 3, three frames", {0x4B, 0x03}, 2880},
        {"Hybrid 20 ms, code 2", {0x7A, 0x00}, 1920},
        {"code 1, two equal frames", {0x79}, 1920},
        {"SILK 10 ms", {0x00}, 480},
        {"SILK 60 ms", {0x18}, 2880},
        {"Hybrid 10 ms", {0x60}, 480},
        {"CELT 2.5 ms", {0x80}, 120},
        {"CELT 5 ms", {0x88}, 240},
        {"CELT 2.5 ms, five frames", {0x83, 0x05}, 600},
        {"exactly 120 ms", {0x1B, 0x02}, 5760},
        {"empty", {}, std::nullopt},
        {"code 3 without its count byte", {0x4B}, std::nullopt},
        {"code 3 counting no frames", {0x4B, 0xC0}, std::nullopt},
        {"more than 120 ms", {0x1B, 0x3F}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::opusPacketSamples(c.packet), c.samples) << c.name;
        const auto duration = support::opusPacketDuration(c.packet);
        EXPECT_EQ(duration.has_value(), c.samples.has_value()) << c.name;
        if (duration && c.samples) {
            // The product needs 64 bits: 120 samples give 120'000'000'000 / 48000 = 2'500'000 ns.
            EXPECT_EQ(*duration, std::chrono::nanoseconds(std::int64_t{*c.samples} * 1'000'000'000 / 48000)) << c.name;
        }
    }
}

} // namespace
