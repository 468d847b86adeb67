/*
 * Checks that SoundCutter gives the same samples however its input is divided into chunks. Without
 * a decoder it passes PCM on in whole two-byte samples; with one it takes records, each a packet
 * behind a two-byte length, high byte first, and returns the decoded PCM. Bytes that do not yet
 * complete a sample or a record are held for the next call and counted by pending().
 */
#include "OpusFixtures.hpp"
#include "stream/SoundCutter.hpp"

#include <gtest/gtest.h>

namespace speech {
namespace {

using namespace speech::testing;

TEST(SoundCutter, PcmChunksCutMidSample) {
    struct Case {
        std::vector<Bytes> chunks;
        std::vector<Bytes> outputs;
        std::size_t rest;
    };
    // In the last case {1} gives nothing, {2, 3} completes 1, 2 and holds 3, and {4, 5} completes
    // 3, 4 and holds 5, so one byte is left.
    const Case cases[] = {
        {{bytes({1, 2, 3}), bytes({4})}, {bytes({1, 2}), bytes({3, 4})}, 0},
        {{bytes({1}), bytes({}), bytes({2})}, {bytes({}), bytes({}), bytes({1, 2})}, 0},
        {{bytes({}), bytes({1, 2, 3, 4, 5})}, {bytes({}), bytes({1, 2, 3, 4})}, 1},
        {{bytes({1}), bytes({2, 3}), bytes({4, 5})}, {bytes({}), bytes({1, 2}), bytes({3, 4})}, 1},
    };
    for (const Case& c : cases) {
        SoundCutter cutter(std::nullopt);
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(cutter.samples(c.chunks[i]), c.outputs[i]) << "chunk " << i;
        EXPECT_EQ(cutter.pending(), c.rest);
    }
}

TEST(SoundCutter, OpusPacketsSplitAcrossChunks) {
    auto packets = tonePackets(3);
    Bytes first = decodedInOrder({packets[0]});
    // Decoded as one run because an Opus decoder keeps state between packets: the second packet's
    // samples are what follows the first's here, not what a fresh decoder would give.
    Bytes both = decodedInOrder({packets[0], packets[1]});

    { // a complete packet and the first byte of the next length
        SoundCutter cutter(OpusDecoder::make(plain48k()));
        // The 0x00 is the next record's high length byte, which fits only while packets[1] is
        // shorter than 256 bytes.
        Bytes chunk = concat({record(packets[0]), bytes({0x00})});
        EXPECT_EQ(cutter.samples(chunk), first);
        EXPECT_EQ(cutter.pending(), 1u);
        Bytes next = record(packets[1]);
        next.erase(next.begin()); // its high length byte came already
        EXPECT_EQ(cutter.samples(next), Bytes(both.begin() + static_cast<std::ptrdiff_t>(first.size()), both.end()));
        EXPECT_TRUE(cutter.pending() == 0);
    }
    { // an empty record yields nothing and leaves nothing behind
        SoundCutter cutter(OpusDecoder::make(plain48k()));
        EXPECT_TRUE(cutter.samples(bytes({0, 0})).empty());
        EXPECT_TRUE(cutter.pending() == 0);
    }
    { // two packets in one chunk come out concatenated in order
        SoundCutter cutter(OpusDecoder::make(plain48k()));
        EXPECT_EQ(cutter.samples(concat({record(packets[0]), bytes({0, 0}), record(packets[1])})), both);
    }
}

TEST(SoundCutter, OpusRecordsCutAnywhere) {
    auto packets = tonePackets(3);
    // A packet that fails to decode sits between good ones; it contributes nothing.
    Bytes stream = concat(
        {record(packets[0]), record(bytes({0x4B, 0xC0})), record(packets[1]), bytes({0, 0}), record(packets[2])});
    Bytes expected = decodedInOrder(packets);
    // Three packets of 960 two-byte samples, 5760 bytes; the undecodable and the empty record add
    // none.
    ASSERT_EQ(expected.size(), 3u * 960 * 2);

    // Both ends are included, so one of the two chunks is empty at cut 0 and at stream.size().
    // Each cut needs a new cutter, since held bytes and decoder state carry over between calls.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SoundCutter cutter(OpusDecoder::make(plain48k()));
        Bytes out = cutter.samples(std::span(stream).first(cut));
        Bytes more = cutter.samples(std::span(stream).subspan(cut));
        out.insert(out.end(), more.begin(), more.end());
        EXPECT_EQ(out, expected) << "cut at " << cut;
        EXPECT_TRUE(cutter.pending() == 0);
    }
    // Byte by byte.
    SoundCutter cutter(OpusDecoder::make(plain48k()));
    Bytes out;
    for (std::uint8_t b : stream) {
        Bytes samples = cutter.samples(std::span(&b, 1));
        out.insert(out.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(out, expected);
}

TEST(SoundCutter, IncompletePacketWaitsForItsBytes) {
    auto packets = tonePackets(1);
    Bytes whole = record(packets[0]);
    SoundCutter cutter(OpusDecoder::make(plain48k()));
    EXPECT_TRUE(cutter.samples(std::span(whole).first(whole.size() - 1)).empty());
    EXPECT_EQ(cutter.pending(), whole.size() - 1); // length bytes included
    EXPECT_EQ(cutter.samples(std::span(whole).last(1)).size(), 960u * 2);
}

} // namespace
} // namespace speech
