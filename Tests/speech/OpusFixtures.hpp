/*
 * Builds Opus input and the matching expected output. tonePackets() encodes a tone, record() and
 * concat() wrap the packets into a byte stream, and decodedInOrder() gives the samples that stream
 * should decode to. The functions are inline so that several test files can include them.
 */
#pragma once

// Opus packets and records for the tests of the decoder and the cutter.

#include "audio/OpusDecoder.hpp"

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace speech::testing {

using support::Bytes;

// Values are expected in 0 to 255; the cast keeps just the low eight bits.
inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline AudioFormat plain48k() {
    return *AudioFormat::make(AudioFormat::Sample::int16, 48000, 1);
}

// Real Opus packets: `count` 20 ms frames of a 440 Hz tone.
inline std::vector<Bytes> tonePackets(int count) {
    // The encoder must be freed by the library's own call, not by delete.
    struct Release {
        void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
    };
    int error = 0;
    std::unique_ptr<OpusEncoder, Release> encoder(opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error));
    EXPECT_EQ(error, OPUS_OK);
    std::vector<Bytes> packets;
    std::vector<opus_int16> pcm(960);
    for (int p = 0; p < count; ++p) {
        // The index continues from packet to packet, keeping the tone's phase unbroken.
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<opus_int16>(
                8000 * std::sin(2 * M_PI * 440 * static_cast<double>(p * 960 + static_cast<int>(i)) / 48000));
        unsigned char out[1500];
        // A negative result is an error code, a positive one the number of bytes used in the
        // buffer.
        opus_int32 n = opus_encode(encoder.get(), pcm.data(), 960, out, sizeof out);
        EXPECT_GT(n, 0);
        packets.emplace_back(out, out + n);
    }
    return packets;
}

// Writes the length as two bytes, high byte first, so 300 becomes 0x01 0x2C; it must fit 16 bits.
inline Bytes record(const Bytes& packet) {
    Bytes out(2 + packet.size());
    out[0] = static_cast<std::uint8_t>(packet.size() >> 8);
    out[1] = static_cast<std::uint8_t>(packet.size() & 0xFF);
    std::copy(packet.begin(), packet.end(), out.begin() + 2);
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Samples of the packets decoded in order by one fresh decoder.
inline Bytes decodedInOrder(const std::vector<Bytes>& packets) {
    // Decoder state carries over between packets, so the list shares one decoder.
    auto decoder = OpusDecoder::make(plain48k());
    Bytes out;
    for (const Bytes& packet : packets) {
        Bytes samples = decoder->decode(packet);
        out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
}

} // namespace speech::testing
