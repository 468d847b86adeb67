// The outgoing audio track over an appsrc of the peer's pipeline: one RTP
// packet per Opus packet, headers written here so that the description
// carries exactly the codec line wanted.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

#include "gstowned.hpp"
#include "player.hpp"

namespace voice::webrtc {

inline constexpr int opusPayload = 111;

class rtpTrack final : public track {
public:
    // A random source id, first sequence number and timestamp.
    rtpTrack();

    // Writes go to the source (owned by the peer's pipeline) from now on,
    // with that payload type; until then, and after detach, they fail.
    void attach(GstElement* src, int payload);
    void detach();

    std::uint32_t source() const { return ssrc; }

    [[nodiscard]] bool write(std::span<const std::uint8_t> packet, std::chrono::nanoseconds duration) override;

private:
    std::mutex mutex;
    GstElement* appsrc = nullptr; // owned by the peer's pipeline
    std::uint8_t payloadType = opusPayload;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t ssrc = 0;
};

} // namespace voice::webrtc
