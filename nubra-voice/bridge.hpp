// The two-peer bridge: answers the app with one peer connection, calls the
// service with another, reports what arrives and sends what it is told.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "channels.hpp"
#include "gstwebrtc.hpp"
#include "message.hpp"
#include "player.hpp"
#include "run.hpp"

namespace voice {

class bridge final : public session {
public:
    // Builds both peers, their tracks and players; no handler is installed.
    [[nodiscard]] static std::variant<std::unique_ptr<session>, failure> make(emitter emit, wordOf words);
    ~bridge() override;

    void handle(const message& command) override;
    // Closes once: stops the players, reports "closed", tears the peers down.
    void close(std::optional<failure> reason) override;

private:
    bridge(emitter emit, wordOf words, std::unique_ptr<webrtc::peer> app, std::unique_ptr<webrtc::peer> service);

    void connect();
    void listen(webrtc::peer& peer, const std::string& side);
    [[nodiscard]] std::optional<std::string> takeOffer(const std::string& sdp, std::optional<std::uint16_t> channel);
    [[nodiscard]] std::optional<std::string> takeAnswer(const std::string& sdp);
    [[nodiscard]] std::optional<std::string> finish(webrtc::peer& peer, std::optional<webrtc::description> local);
    [[nodiscard]] bool openChannel(const std::string& label);
    [[nodiscard]] bool openAgreedChannel(std::uint16_t id);
    void say(const message& command);
    // Closes the session with "connection" once a connected peer has been
    // silent past the bound, or a peer has not been heard within the bound
    // after the negotiation, until done.
    void watch();

    emitter emit;
    wordOf words;
    steadyClock time;
    signal done;
    std::once_flag once;
    channels table;
    std::mutex opening; // one service partner per label
    std::unique_ptr<webrtc::peer> app;
    std::unique_ptr<webrtc::peer> service;
    player toApp;
    player toService;
    bool playing = false;
    // When the answer completed both peers' negotiation (steady clock
    // ticks); 0 before.
    std::atomic<std::chrono::steady_clock::rep> negotiated{0};
    std::vector<std::thread> players;
    std::mutex closersMutex;
    std::vector<std::thread> closers;
};

} // namespace voice
