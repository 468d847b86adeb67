// Adaptor over GStreamer's webrtcbin: one peer connection with one outgoing
// Opus track, incoming RTP payloads and data channels, offering what the
// bridge relies on and nothing more. No GStreamer type leaves the gst*
// files (gstowned, gstchannel, gsttrack, gstwebrtc).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "channels.hpp"
#include "liveness.hpp"
#include "player.hpp"

namespace voice::webrtc {

// Silences the libraries' log output, loads GStreamer and checks that every
// element needed is present.
[[nodiscard]] bool start();

enum class sdpType { offer, answer };
enum class peerState { other, failed, closed };

// A description made by the peer, to be set as its local one.
class description {
public:
    description() = default;
    explicit description(void* handle);
    description(description&& other) noexcept;
    description& operator=(description&& other) noexcept;
    description(const description&) = delete;
    description& operator=(const description&) = delete;
    ~description();
    void* get() const { return handle; }

private:
    void* handle = nullptr;
};

class peer {
public:
    // A peer connection with Opus (payload type 111, "minptime=10;
    // useinbandfec=1", no RTCP feedback), host candidates on every local
    // address including loopback, no STUN or TURN. Nothing on failure.
    [[nodiscard]] static std::unique_ptr<peer> create(const std::string& name);
    ~peer();
    peer(const peer&) = delete;
    peer& operator=(const peer&) = delete;

    // The outgoing audio track (stream "nubra"); writes fail until it is
    // attached with addTrack.
    track& audio();

    // Handlers replace earlier ones and run on the stack's threads.
    void onAudio(std::function<void(std::span<const std::uint8_t> payload)> handler);
    void onDataChannel(std::function<void(std::shared_ptr<dataChannel>)> handler);
    void onState(std::function<void(peerState)> handler);

    // The text as the stack is to take it (see sdp::cleanRemote).
    [[nodiscard]] bool setRemoteDescription(sdpType type, const std::string& sdp);
    // Attaches the audio track; on a peer holding a remote offer it rides on
    // the offered audio section with the offer's Opus payload type.
    [[nodiscard]] bool addTrack();
    [[nodiscard]] std::optional<description> createOffer();
    [[nodiscard]] std::optional<description> createAnswer();
    [[nodiscard]] bool setLocalDescription(const description& local);
    // Waits until ICE gathering is complete or the time has passed.
    [[nodiscard]] bool waitGathering(std::chrono::milliseconds limit);
    [[nodiscard]] std::optional<std::string> localDescription();
    // A data channel with default options, or pre-negotiated with the id.
    [[nodiscard]] std::shared_ptr<dataChannel> createDataChannel(const std::string& label,
                                                                 std::optional<std::uint16_t> id);
    // How long ago the last packet of any kind came in from the peer;
    // nothing before the first one.
    [[nodiscard]] std::optional<std::chrono::nanoseconds> quietFor() const;
    // Tells a connected peer goodbye (DTLS close_notify, which ends the
    // association too), waits goodbyeTime for it to leave, then tears the
    // peer down; never from one of its own handlers.
    void close();
    static constexpr std::chrono::milliseconds goodbyeTime{100};

    struct impl;

private:
    explicit peer(std::unique_ptr<impl> state);
    std::unique_ptr<impl> self;
};

} // namespace voice::webrtc
