#include "gstchannel.hpp"

#include <cstring>
#include <utility>

namespace voice::webrtc {

gstChannel::gstChannel(GstWebRTCDataChannel* ch) : handle(ch), state(std::make_shared<handlers>()) {
    // The label never changes; it is read once here, so that a message
    // handler, which runs on the stack's receiving thread, does not take the
    // channel's lock to ask for it.
    gchar* raw = nullptr;
    g_object_get(handle.get(), "label", &raw, nullptr);
    const gst::text owner(raw);
    if (raw != nullptr) labelText = raw;
    connect("on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
                auto open = (*static_cast<std::shared_ptr<handlers>*>(data))->openHandler();
                if (open) open();
            }));
    // webrtcbin reports an empty binary message as a string without text,
    // and an empty string as data without bytes.
    connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* str, gpointer data) {
                auto message = (*static_cast<std::shared_ptr<handlers>*>(data))->messageHandler();
                if (!message) return;
                if (str == nullptr) {
                    message({}, false);
                    return;
                }
                message(std::span(reinterpret_cast<const std::uint8_t*>(str), std::strlen(str)), true);
            }));
    connect("on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* b, gpointer data) {
                auto message = (*static_cast<std::shared_ptr<handlers>*>(data))->messageHandler();
                if (!message) return;
                gsize size = 0;
                const void* p = b != nullptr ? g_bytes_get_data(b, &size) : nullptr;
                if (p == nullptr || size == 0) {
                    message({}, true);
                    return;
                }
                message(std::span(static_cast<const std::uint8_t*>(p), size), false);
            }));
}

gstChannel::~gstChannel() {
    for (gulong id : ids) g_signal_handler_disconnect(handle.get(), id);
}

bool gstChannel::isOpen() const {
    GstWebRTCDataChannelState s = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(handle.get(), "ready-state", &s, nullptr);
    return s == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

void gstChannel::sendText(std::string_view t) {
    // An empty string would fail the channel in this stack.
    if (t.empty()) return;
    const std::string copy(t);
    GError* raw = nullptr;
    // A failed send is not reported (the error is only released).
    (void)gst_webrtc_data_channel_send_string_full(handle.get(), copy.c_str(), &raw);
    const gst::gerror err(raw);
}

void gstChannel::sendBytes(std::span<const std::uint8_t> data) {
    // Empty binary messages do not arrive either; nothing is sent.
    if (data.empty()) return;
    const gst::gbytes b(g_bytes_new(data.data(), data.size()));
    GError* raw = nullptr;
    (void)gst_webrtc_data_channel_send_data_full(handle.get(), b.get(), &raw);
    const gst::gerror err(raw);
}

void gstChannel::onOpen(std::function<void()> h) {
    const std::lock_guard<std::mutex> hold(state->mutex);
    state->open = std::move(h);
}

void gstChannel::onMessage(std::function<void(std::span<const std::uint8_t>, bool)> h) {
    const std::lock_guard<std::mutex> hold(state->mutex);
    state->message = std::move(h);
}

std::function<void()> gstChannel::handlers::openHandler() {
    const std::lock_guard<std::mutex> hold(mutex);
    return open;
}

std::function<void(std::span<const std::uint8_t>, bool)> gstChannel::handlers::messageHandler() {
    const std::lock_guard<std::mutex> hold(mutex);
    return message;
}

void gstChannel::connect(const char* name, GCallback callback) {
    auto* share = new std::shared_ptr<handlers>(state);
    ids.push_back(g_signal_connect_data(
        handle.get(), name, callback, share,
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<handlers>*>(data); }, GConnectFlags{}));
}

} // namespace voice::webrtc
