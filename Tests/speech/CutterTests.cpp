/*
 * Checks how encoded or plain sound bytes, cut at arbitrary places, become whole 16-bit samples.
 * tonePackets() encodes real Opus packets, record() puts a length in front of each, and concat()
 * joins them into a stream for SoundCutter::samples(). The expected bytes come from
 * decodedInOrder(), which runs the same packets through one decoder. Order matters throughout,
 * since Opus decoding depends on the packets that came before. Bytes that don't yet make a whole
 * sample or record stay in the cutter, and pending() counts them.
 */
#include "OpusDecoder.hpp"
#include "SoundCutter.hpp"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <memory>
#include <vector>

namespace speech {

// Sits outside the unnamed namespace, where its name would be local to this file, and forwards to
// OpusDecoder::frameCount so the tests can call it.
struct OpusFrameCountProbe {
    static std::uint32_t frameCount(std::span<const std::byte> packet) { return OpusDecoder::frameCount(packet); }
};

namespace {

// Lets the tests write bytes as plain integers; values are expected in 0 to 255, since the cast
// keeps just the low eight bits.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// Matches the rate and channel count tonePackets() encodes with, so 960 samples go in and 960 come
// out for one packet.
AudioFormat plain48k() {
    return *AudioFormat::make(AudioFormat::Sample::int16, 48000, 1, true);
}

// Real Opus packets: `count` 20 ms frames of a 440 Hz tone.
std::vector<Bytes> tonePackets(int count) {
    // Lets unique_ptr free the encoder through the library's own call, as plain delete would be
    // wrong for it.
    struct Release {
        void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
    };
    int error = 0;
    std::unique_ptr<OpusEncoder, Release> encoder(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
    EXPECT_EQ(error, OPUS_OK);
    std::vector<Bytes> packets;
    // 20 ms at 48000 Hz is 960 samples.
    std::vector<opus_int16> pcm(960);
    for (int p = 0; p < count; ++p) {
        // The sample index runs on across packets, so packet 1 starts at 960 and the tone has no
        // jump in phase where packets meet.
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<opus_int16>(
                8000 * std::sin(2 * M_PI * 440 * static_cast<double>(p * 960 + static_cast<int>(i)) / 48000));
        unsigned char out[1500];
        // Returns the packet's length in bytes, or a negative error code, so the check must come
        // before the length is used below.
        opus_int32 n = opus_encode(encoder.get(), pcm.data(), 960, out, sizeof out);
        EXPECT_GT(n, 0);
        auto data = reinterpret_cast<const std::byte*>(out);
        packets.emplace_back(data, data + n);
    }
    return packets;
}

// Puts the length in front as two bytes, high byte first: a packet of 300 bytes starts with 0x01
// 0x2C. The length must fit 16 bits.
Bytes record(const Bytes& packet) {
    Bytes out = bytes({static_cast<int>(packet.size() >> 8), static_cast<int>(packet.size() & 0xFF)});
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Samples of the packets decoded in order by one fresh decoder.
Bytes decodedInOrder(const std::vector<Bytes>& packets) {
    // One decoder serves the whole list, because it carries state from packet to packet; a fresh
    // one for the second packet could give different samples.
    auto decoder = OpusDecoder::make(plain48k());
    Bytes out;
    for (const Bytes& packet : packets) {
        Bytes samples = decoder->decode(packet);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

TEST(OpusFrameCount, DeclaredSamplesFromTheTocByte) {
    struct Case {
        Bytes packet;
        std::uint32_t samples;
    };
    // The top five bits choose the mode and frame length, the low two bits the frame count code.
    // 0x4B is 01001 0 11: config 9 with 960 samples a frame, and code 3, which reads the count
    // from the next byte. With 0x03 there, 3 * 960 = 2880.
    const Case cases[] = {
        {bytes({0xFC}), 960},             // config 31, CELT-only, one frame
        {bytes({0x4B, 0x03}), 2880},      // config 9, SILK-only, code 3, three frames
        {bytes({0x7A}), 1920},            // config 15, Hybrid, code 2
        {bytes({0x79}), 1920},            // code 1
        {bytes({0x4B}), 960},             // code 3 without a count byte: one frame
        {bytes({0x4B, 0xC0}), 0},         // code 3 counting no frames
        {bytes({0x00}), 480},             // SILK 10 ms
        {bytes({0x18}), 2880},            // SILK 60 ms
        {bytes({0x1B, 0x3F}), 2880 * 63}, // the largest product
        {bytes({0x60}), 480},             // Hybrid 10 ms
        {bytes({0x80}), 120},             // CELT 2.5 ms
        {bytes({0x88}), 240},             // CELT 5 ms
        {bytes({0x83, 0x05}), 600},       // CELT 2.5 ms, five frames
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpusFrameCountProbe::frameCount(c.packet), c.samples)
            << std::hex << std::to_integer<int>(c.packet[0]);
}

TEST(OpusDecoder, DecodesPacketsAndSkipsBadOnes) {
    EXPECT_FALSE(OpusDecoder::make(*AudioFormat::make(AudioFormat::Sample::int16, 16000, 1, true)));
    auto decoder = OpusDecoder::make(plain48k());
    ASSERT_TRUE(decoder);
    auto packets = tonePackets(2);
    // 960 samples of two bytes each.
    EXPECT_EQ(decoder->decode(packets[0]).size(), 960u * 2);
    EXPECT_TRUE(decoder->decode({}).empty());
    EXPECT_TRUE(decoder->decode(bytes({0x4B, 0xC0})).empty());       // declares no audio
    EXPECT_TRUE(decoder->decode(bytes({0x1B, 0x3F, 1, 2})).empty()); // declares more than 120 ms
    EXPECT_TRUE(decoder->decode(bytes({0x03})).empty());             // code 3 missing its count byte
    // The refused packets in between must leave the decoder usable, so the next good packet still
    // gives a full frame.
    EXPECT_EQ(decoder->decode(packets[1]).size(), 960u * 2);
}

TEST(SoundCutter, PcmChunksCutMidSample) {
    struct Case {
        std::vector<Bytes> chunks;
        std::vector<Bytes> outputs;
        std::size_t rest;
    };
    // In the last case 1 is held, then 2 completes it and 3 is held, then 4 completes that and 5
    // stays behind, so the rest is 1.
    const Case cases[] = {
        {{bytes({1, 2, 3}), bytes({4})}, {bytes({1, 2}), bytes({3, 4})}, 0},
        {{bytes({1}), bytes({}), bytes({2})}, {bytes({}), bytes({}), bytes({1, 2})}, 0},
        {{bytes({}), bytes({1, 2, 3, 4, 5})}, {bytes({}), bytes({1, 2, 3, 4})}, 1},
        {{bytes({1}), bytes({2, 3}), bytes({4, 5})}, {bytes({}), bytes({1, 2}), bytes({3, 4})}, 1},
    };
    for (const Case& c : cases) {
        // Without a decoder the cutter passes PCM through and just keeps samples whole.
        SoundCutter cutter(std::nullopt);
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(cutter.samples(c.chunks[i]), c.outputs[i]) << "chunk " << i;
        EXPECT_EQ(cutter.pending(), c.rest);
    }
}

TEST(SoundCutter, OpusPacketsSplitAcrossChunks) {
    auto packets = tonePackets(3);
    Bytes first = decodedInOrder({packets[0]});
    Bytes both = decodedInOrder({packets[0], packets[1]});

    { // a complete packet and the first byte of the next length
        SoundCutter cutter(OpusDecoder::make(plain48k()));
        Bytes chunk = concat({record(packets[0]), bytes({0x00})});
        EXPECT_EQ(cutter.samples(chunk), first);
        EXPECT_EQ(cutter.pending(), 1u);
        Bytes next = record(packets[1]);
        next.erase(next.begin()); // its high length byte came already
        // The second packet must equal the part of the joint decoding after the first, which shows
        // that one decoder lives on across calls to samples().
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
    // The undecodable packet and the empty record are left out here, so they must neither add
    // samples nor disturb the decoding of their neighbours.
    Bytes expected = decodedInOrder(packets);
    ASSERT_EQ(expected.size(), 3u * 960 * 2);

    // Runs from 0 to the full size inclusive, so either chunk may be empty, and cuts fall inside
    // lengths, inside packets and between records.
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
    for (std::byte b : stream) {
        Bytes samples = cutter.samples(std::span(&b, 1));
        out.insert(out.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(out, expected);
}

TEST(SoundCutter, IncompletePacketWaitsForItsBytes) {
    auto packets = tonePackets(1);
    Bytes whole = record(packets[0]);
    SoundCutter cutter(OpusDecoder::make(plain48k()));
    // With one byte missing no samples may come out, and the last byte alone must then release the
    // full frame.
    EXPECT_TRUE(cutter.samples(std::span(whole).first(whole.size() - 1)).empty());
    EXPECT_EQ(cutter.pending(), whole.size() - 1); // length bytes included
    EXPECT_EQ(cutter.samples(std::span(whole).last(1)).size(), 960u * 2);
}

} // namespace
} // namespace speech
