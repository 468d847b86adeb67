// The encoder's framing and silence rules, fed with buffers made here and
// checked with libopus's own decoder.
#include "audio/OpusEncoder.hpp"

#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace speak {
namespace {

constexpr std::size_t frame = OpusEncoder::frameLength;

// A 440 Hz tone with the given peak.
std::vector<float> tone(std::size_t count, float peak, double rate = 48'000) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = peak * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate));
    }
    return samples;
}

std::vector<float> loud(std::size_t count) {
    return tone(count, 0.5f);
}
std::vector<float> silent(std::size_t count) {
    return std::vector<float>(count, 0.0f);
}

std::vector<float> join(std::initializer_list<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

PcmBuffer plain(std::vector<float> samples) {
    return PcmBuffer::ofFloat(48'000, 1, std::move(samples));
}

struct Decoder {
    struct Release {
        void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
    };
    std::unique_ptr<OpusDecoder, Release> state;

    Decoder() {
        int error = OPUS_OK;
        state.reset(opus_decoder_create(48'000, 1, &error));
        EXPECT_EQ(error, OPUS_OK);
    }

    // The samples of one packet; fails the test unless it is exactly 20 ms.
    std::vector<float> decode(const Packet& packet) {
        EXPECT_FALSE(packet.empty());
        EXPECT_LE(packet.size(), 1500u);
        EXPECT_EQ(opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), 48'000),
                  static_cast<int>(frame));
        std::vector<float> samples(5760);
        const int count = opus_decode_float(state.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                                            samples.data(), static_cast<int>(samples.size()), 0);
        EXPECT_EQ(count, static_cast<int>(frame));
        samples.resize(static_cast<std::size_t>(std::max(count, 0)));
        return samples;
    }
};

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Decodes packets in order and tells, frame by frame, whether each is loud.
// The decoded stream lags the input by the encoder's look-ahead, and the
// codec smears the edges of a frame: each frame is judged on its middle.
std::vector<bool> loudness(const std::vector<Packet>& packets) {
    constexpr std::size_t lookAhead = 312; // 6.5 ms at 48 kHz
    constexpr std::size_t edge = 100;
    Decoder decoder;
    std::vector<float> stream;
    for (const auto& packet : packets) {
        const auto samples = decoder.decode(packet);
        stream.insert(stream.end(), samples.begin(), samples.end());
    }
    std::vector<bool> result;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const std::size_t from = std::min(stream.size(), i * frame + lookAhead + edge);
        const std::size_t to = std::min(stream.size(), (i + 1) * frame + lookAhead - edge);
        result.push_back(rms({stream.begin() + static_cast<std::ptrdiff_t>(from),
                              stream.begin() + static_cast<std::ptrdiff_t>(to)}) > 0.05);
    }
    return result;
}

std::vector<Packet> concat(std::vector<Packet> first, const std::vector<Packet>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class OpusEncoderTest : public ::testing::Test {
protected:
    OpusEncoder encoder = *OpusEncoder::make();
};

TEST_F(OpusEncoderTest, LoudSentenceOfOneThousandSamplesGivesAFullAndAPaddedPacket) {
    const auto added = encoder.add(plain(loud(1000)));
    ASSERT_EQ(added.size(), 1u);
    const auto finished = encoder.finish();
    ASSERT_EQ(finished.size(), 1u);

    // The padded frame carries the last 40 samples of tone, then zeros; the
    // decoder gives them 312 samples late (the encoder's look-ahead).
    Decoder decoder;
    decoder.decode(added[0]);
    const auto last = decoder.decode(finished[0]);
    EXPECT_GT(rms({last.begin(), last.begin() + 300}), 0.01);
    EXPECT_LT(rms({last.begin() + 500, last.end()}), 0.01);
}

TEST_F(OpusEncoderTest, FramesCompleteAcrossBuffers) {
    EXPECT_TRUE(encoder.add(plain(loud(500))).empty());
    EXPECT_EQ(encoder.add(plain(loud(500))).size(), 1u);
    EXPECT_EQ(encoder.add(plain(loud(3 * frame - 40))).size(), 3u);
    EXPECT_TRUE(encoder.finish().empty()); // nothing was left waiting
}

// Each case is one sentence: buffers in, packets out of every add and of
// finish, and which of all the packets sent are loud, in order.
struct SilenceCase {
    const char* name;
    std::vector<std::vector<float>> buffers;
    std::vector<std::size_t> added;
    std::size_t finished;
    std::vector<bool> loud;
};

void PrintTo(const SilenceCase& c, std::ostream* out) {
    *out << c.name;
}

class SilenceRules : public OpusEncoderTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceRules, HoldAndReleaseSilentPackets) {
    const SilenceCase& c = GetParam();
    std::vector<Packet> all;
    for (std::size_t i = 0; i < c.buffers.size(); ++i) {
        const auto packets = encoder.add(plain(c.buffers[i]));
        EXPECT_EQ(packets.size(), c.added[i]) << "add " << i;
        all = concat(std::move(all), packets);
    }
    const auto finished = encoder.finish();
    EXPECT_EQ(finished.size(), c.finished);
    all = concat(std::move(all), finished);
    EXPECT_EQ(loudness(all), c.loud);
}

INSTANTIATE_TEST_SUITE_P(
    Sentences, SilenceRules,
    ::testing::Values(
        SilenceCase{"TrailingSilenceCutToThree",
                    {loud(frame), silent(5 * frame + 100)},
                    {1, 0},
                    3,
                    {true, false, false, false}},
        SilenceCase{
            "TwoTrailingSilentFramesBothSent", {loud(frame), silent(2 * frame)}, {1, 0}, 2, {true, false, false}},
        SilenceCase{"PauseInsideReleasedWhole",
                    {loud(frame), silent(10 * frame), loud(frame)},
                    {1, 0, 11},
                    0,
                    {true, false, false, false, false, false, false, false, false, false, false, true}},
        SilenceCase{"LeadingSilenceReleasedBeforeFirstAudible",
                    {join({silent(3 * frame), loud(frame)})},
                    {4},
                    0,
                    {false, false, false, true}},
        SilenceCase{"OnlySilenceOfFiveGivesThree", {silent(5 * frame)}, {0}, 3, {false, false, false}},
        SilenceCase{"OnlySilenceOfTwoGivesTwo", {silent(2 * frame)}, {0}, 2, {false, false}},
        SilenceCase{"PartialFrameAfterHeldSilenceDropped",
                    {join({loud(frame), silent(frame), loud(100)})},
                    {1},
                    1,
                    {true, false}},
        SilenceCase{"NothingAtAll", {}, {}, 0, {}}),
    [](const ::testing::TestParamInfo<SilenceCase>& param) { return std::string(param.param.name); });

TEST_F(OpusEncoderTest, TrailingSilenceKeepsTheFirstHeldPackets) {
    // Digital silence first, then quiet tone: the packets that end the
    // sentence are zero frames. (The first of them still carries the end of
    // the loud frame, which the encoder saw ahead.)
    EXPECT_EQ(encoder.add(plain(join({loud(frame), silent(4 * frame), tone(3 * frame, 0.004f)}))).size(), 1u);
    const auto finished = encoder.finish();
    ASSERT_EQ(finished.size(), 3u);
    Decoder decoder;
    decoder.decode(finished[0]);
    EXPECT_LT(rms(decoder.decode(finished[1])), 1e-4);
    EXPECT_LT(rms(decoder.decode(finished[2])), 1e-4);
}

TEST_F(OpusEncoderTest, SilenceThresholdIsInclusive) {
    struct Case {
        float peak;
        bool audible;
    };
    for (const Case c :
         {Case{0.005f, false}, Case{-0.005f, false}, Case{0.0051f, true}, Case{-0.0051f, true}, Case{0.0f, false}}) {
        std::vector<float> samples = silent(frame);
        samples[480] = c.peak;
        EXPECT_EQ(encoder.add(plain(samples)).size(), c.audible ? 1u : 0u) << c.peak;
        EXPECT_EQ(encoder.finish().size(), c.audible ? 0u : 1u) << c.peak;
    }
}

TEST_F(OpusEncoderTest, EachSentenceStartsWithNothingHeld) {
    EXPECT_TRUE(encoder.add(plain(silent(5 * frame + 10))).empty());
    EXPECT_EQ(encoder.finish().size(), 3u);
    EXPECT_EQ(encoder.add(plain(loud(frame))).size(), 1u); // no silence of the last sentence
    EXPECT_TRUE(encoder.finish().empty());
}

// 16 kHz 16-bit samples, as a synthesiser makes them.
PcmBuffer wideband(std::size_t count, float peak = 0.5f) {
    std::vector<std::int16_t> samples;
    for (float value : tone(count, peak, 16'000)) {
        samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
    }
    return PcmBuffer::ofInt16(16'000, 1, std::move(samples));
}

TEST_F(OpusEncoderTest, ResamplesToFortyEightKilohertz) {
    // One second in pieces of 20 ms: a converter remade for every piece
    // would lose what its filter holds each time.
    std::size_t packets = 0;
    for (int i = 0; i < 50; ++i) {
        packets += encoder.add(wideband(320)).size();
    }
    EXPECT_GE(packets, 48u);
    EXPECT_LE(packets, 50u);
    packets += encoder.finish().size();
    EXPECT_GE(packets, 49u);
    EXPECT_LE(packets, 50u);

    // The next sentence of the same format goes on with the same filter: what
    // it held comes out first, so a second of input fills 50 frames again.
    for (int i = 0; i < 50; ++i) {
        packets += encoder.add(wideband(320)).size();
    }
    EXPECT_GE(packets, 99u);
}

TEST_F(OpusEncoderTest, FormatChangeBetweenSentencesMakesANewConverter) {
    for (int i = 0; i < 10; ++i) {
        [[maybe_unused]] const auto sent = encoder.add(wideband(320)); // only the converter's state matters here
    }
    [[maybe_unused]] const auto ended = encoder.finish();
    // Now 48 kHz floats: read at the old rate they would make three times as
    // many samples.
    EXPECT_EQ(encoder.add(plain(loud(10 * frame))).size(), 10u);
    EXPECT_TRUE(encoder.finish().empty());
    // And 16-bit samples at 48 kHz, in two channels, mixed to one.
    std::vector<std::int16_t> stereo(2 * 2 * frame, 8000);
    EXPECT_EQ(encoder.add(PcmBuffer::ofInt16(48'000, 2, stereo)).size(), 2u);
}

TEST_F(OpusEncoderTest, UnconvertibleBufferContributesNothing) {
    for (const AudioFormat format :
         {AudioFormat{AudioFormat::Sample::float32, 0, 1}, AudioFormat{AudioFormat::Sample::float32, -8000, 1},
          AudioFormat{AudioFormat::Sample::float32, NAN, 1}, AudioFormat{AudioFormat::Sample::float32, 48'000, 0}}) {
        PcmBuffer odd = PcmBuffer::ofFloat(format.sampleRate, format.channels, loud(4 * frame));
        EXPECT_TRUE(encoder.add(odd).empty());
    }
    EXPECT_EQ(encoder.add(plain(loud(frame))).size(), 1u);
}

TEST_F(OpusEncoderTest, SpeechLikeInputDecodesToItsOwnLength) {
    // Noise bursts and pauses: every packet is one 20 ms Opus packet, and the
    // decoded stream is as long as the input less the cut trailing silence.
    std::vector<float> input;
    unsigned seed = 7;
    for (int burst = 0; burst < 6; ++burst) {
        for (std::size_t i = 0; i < 7 * frame + 123; ++i) {
            seed = seed * 1103515245u + 12345u;
            input.push_back(0.3f * (static_cast<float>((seed >> 16) & 0x7FFF) / 16384.0f - 1.0f));
        }
        input.resize(input.size() + 4 * frame + 77, 0.0f);
    }
    std::vector<Packet> packets;
    for (std::size_t at = 0; at < input.size(); at += 1103) {
        const std::size_t count = std::min<std::size_t>(1103, input.size() - at);
        packets =
            concat(std::move(packets), encoder.add(plain({input.begin() + static_cast<std::ptrdiff_t>(at),
                                                          input.begin() + static_cast<std::ptrdiff_t>(at + count)})));
    }
    packets = concat(std::move(packets), encoder.finish());
    Decoder decoder;
    std::size_t decoded = 0;
    for (const auto& packet : packets) {
        decoded += decoder.decode(packet).size();
    }
    // Frames up to the one with the last noise sample, then at most three
    // of the silent frames after it; the partial frame is dropped.
    const std::size_t frames = input.size() / frame;
    const std::size_t lastAudible = (input.size() - (4 * frame + 77) - 1) / frame;
    EXPECT_EQ(decoded, (lastAudible + 1 + std::min<std::size_t>(3, frames - 1 - lastAudible)) * frame);
}

} // namespace
} // namespace speak
