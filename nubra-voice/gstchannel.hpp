// A data channel of webrtcbin, as the bridge sees data channels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels.hpp"
#include "gstowned.hpp"

namespace voice::webrtc {

// The handlers live in a shared state that the signal closures own a share
// of, so a handler running during teardown never sees freed memory.
class gstChannel final : public dataChannel {
public:
    // Takes the reference handed over.
    explicit gstChannel(GstWebRTCDataChannel* channel);
    ~gstChannel() override;
    gstChannel(const gstChannel&) = delete;
    gstChannel& operator=(const gstChannel&) = delete;

    std::string label() const override { return labelText; }
    bool isOpen() const override;
    void sendText(std::string_view text) override;
    void sendBytes(std::span<const std::uint8_t> data) override;
    void onOpen(std::function<void()> handler) override;
    void onMessage(std::function<void(std::span<const std::uint8_t>, bool)> handler) override;

private:
    struct handlers {
        std::mutex mutex;
        std::function<void()> open;
        std::function<void(std::span<const std::uint8_t>, bool)> message;
        std::function<void()> openHandler();
        std::function<void(std::span<const std::uint8_t>, bool)> messageHandler();
    };

    void connect(const char* name, GCallback callback);

    gst::channelHandle handle;
    std::string labelText;
    std::shared_ptr<handlers> state;
    std::vector<gulong> ids;
};

} // namespace voice::webrtc
