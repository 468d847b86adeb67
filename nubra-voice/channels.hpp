// The bridge's data channels by key (side followed by label) and the text
// waiting for a channel that is not open yet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"

namespace voice {

// One data channel as the bridge sees it.
class dataChannel {
public:
    virtual ~dataChannel() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    [[nodiscard]] virtual bool isOpen() const = 0;
    virtual void sendText(std::string_view text) = 0;
    virtual void sendBytes(std::span<const std::uint8_t> data) = 0;
    // Handlers replace earlier ones; they run on the stack's threads.
    virtual void onOpen(std::function<void()> handler) = 0;
    virtual void onMessage(std::function<void(std::span<const std::uint8_t> data, bool isString)> handler) = 0;
};

class channels {
public:
    using emitter = std::function<void(const message&)>;

    explicit channels(emitter emit);

    // Registers the channel under side + label, reports what arrives on it
    // and sends what waits for it once it is open.
    void use(const std::string& side, const std::shared_ptr<dataChannel>& channel);
    [[nodiscard]] bool has(const std::string& key) const;
    // A "text" command: sent now when its channel is open, else kept until
    // a channel with its key opens.
    void write(const message& command);

private:
    void flush(const std::string& key, dataChannel& channel);
    static void send(dataChannel& channel, const message& m);

    emitter emit;
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<dataChannel>> open;
    std::map<std::string, std::vector<message>> waiting;
};

} // namespace voice
