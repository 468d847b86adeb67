#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct OpusEncoder; // libopus's encoder state

namespace speak {

// libopus encoder for 48 000 Hz mono float frames of 20 ms, one packet per
// frame. Its state runs on from packet to packet.
class OpusPacker {
public:
    static constexpr int sampleRate = 48'000;
    static constexpr std::size_t frameLength = 960;
    static constexpr std::size_t maxPacketSize = 1500;

    // Nothing when libopus cannot make the encoder.
    [[nodiscard]] static std::unique_ptr<OpusPacker> make();

    // The packet for one frame of `frameLength` samples; nothing when the
    // frame has another length or libopus gives no bytes.
    std::optional<std::vector<std::uint8_t>> encode(std::span<const float> frame);

private:
    struct Release {
        void operator()(::OpusEncoder* encoder) const;
    };

    OpusPacker() = default;

    std::unique_ptr<::OpusEncoder, Release> encoder_;
};

} // namespace speak
