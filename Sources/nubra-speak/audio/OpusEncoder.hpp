#pragma once

#include "audio/OpusPacker.hpp"
#include "audio/PcmBuffer.hpp"
#include "audio/MonoResampler.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace speak {

using Packet = std::vector<std::uint8_t>;

// Turns a synthesiser's PCM buffers, in whatever format they come, into Opus
// packets of 20 ms of 48 000 Hz mono audio. Runs of silent packets are held
// back until audible audio follows; at the end of a sentence at most three of
// them are sent. One encoder serves every sentence of the process.
class OpusEncoder {
public:
    static constexpr std::size_t frameLength = OpusPacker::frameLength;
    // A frame is silent when no sample's magnitude is above this.
    static constexpr float silenceThreshold = 0.005f;
    // Held silent packets sent when a sentence ends in silence.
    static constexpr std::size_t trailingSilence = 3;
    // Extra frames of room in the buffer a resampled input lands in.
    static constexpr std::size_t resamplingRoom = 1024;

    // Nothing when the Opus encoder cannot be made.
    [[nodiscard]] static std::optional<OpusEncoder> make();

    // The packets to send now for one more buffer, oldest first.
    [[nodiscard]] std::vector<Packet> add(const PcmBuffer& buffer);
    // The packets that end the current sentence; the next sentence starts
    // with nothing waiting and nothing held.
    [[nodiscard]] std::vector<Packet> finish();

private:
    explicit OpusEncoder(std::unique_ptr<OpusPacker> packer) : packer_(std::move(packer)) {}

    std::vector<float> resample(const PcmBuffer& buffer);
    std::optional<Packet> pack(const std::vector<float>& samples);

    std::unique_ptr<OpusPacker> packer_;
    std::unique_ptr<MonoResampler> resampler_;
    std::vector<float> waiting_;
    std::vector<Packet> silence_;
};

} // namespace speak
