/*
 * Turns what arrives on a data channel into messages for the emitter, and sends commands out on
 * the channel with the matching key or queues them until it opens. One mutex guards both maps and
 * stays held during sends, while the emitter is called without it. A channel opening leads to
 * flush, which empties its queue.
 */
#include "channels.hpp"

#include <utility>

namespace voice {

channels::channels(emitter e) : emit(std::move(e)) {}

void channels::use(const std::string& side, const std::shared_ptr<dataChannel>& channel) {
    const std::string key = side + channel->label();
    {
        const std::lock_guard<std::mutex> hold(mutex);
        open[key] = channel;
    }
    // The channel keeps its handlers, so a shared pointer captured in them would keep the channel
    // alive through itself.
    const std::weak_ptr<dataChannel> weak = channel;
    channel->onMessage([this, side, weak](std::span<const std::uint8_t> data, bool isString) {
        const auto ch = weak.lock();
        if (!ch) return;
        message m;
        m.Side = side;
        // The content decides the kind: valid UTF-8 sent as binary is still "text", with IsBytes
        // set. Other data is reported with its side and kind, without a label.
        if (isUtf8(data)) {
            m.Kind = "text";
            m.Label = ch->label();
            m.Text.assign(reinterpret_cast<const char*>(data.data()), data.size());
            m.IsBytes = !isString;
        } else {
            m.Kind = "unreadable";
        }
        emit(m);
    });
    channel->onOpen([this, key, weak] {
        if (const auto ch = weak.lock()) flush(key, *ch);
    });
    // The channel may have opened before the handler was in place; flushing
    // twice sends nothing twice.
    if (channel->isOpen()) flush(key, *channel);
}

bool channels::has(const std::string& key) const {
    const std::lock_guard<std::mutex> hold(mutex);
    return open.contains(key);
}

void channels::write(const message& command) {
    const std::string key = command.Side + command.Label;
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = open.find(key);
    if (found != open.end() && found->second->isOpen()) {
        send(*found->second, command);
        return;
    }
    waiting[key].push_back(command);
}

void channels::flush(const std::string& key, dataChannel& channel) {
    const std::lock_guard<std::mutex> hold(mutex);
    const auto queued = waiting.find(key);
    if (queued == waiting.end()) return;
    // Sending and erasing under one lock means a second flush finds no queue left to repeat.
    for (const message& m : queued->second) send(channel, m);
    waiting.erase(queued);
}

void channels::send(dataChannel& channel, const message& m) {
    if (m.IsBytes) {
        channel.sendBytes(std::span(reinterpret_cast<const std::uint8_t*>(m.Text.data()), m.Text.size()));
    } else {
        channel.sendText(m.Text);
    }
}

} // namespace voice
