/*
 * Runs a WebRTC peer as a GStreamer pipeline around one webrtcbin. Outgoing RTP enters through an
 * appsrc, incoming audio leaves through an appsink added for a new source pad, and channels and
 * state changes reach the caller through stored handlers. peer::create wires the callbacks and
 * starts the pipeline; the description methods then emit webrtcbin's action signals and block on a
 * promise. The callbacks hold a raw pointer to impl and run on GStreamer's threads, so the
 * destructor stops the pipeline and disconnects them before impl is freed.
 */
#include "gstwebrtc.hpp"

#include "gstchannel.hpp"
#include "gstowned.hpp"
#include "gsttrack.hpp"
#include "realtime.hpp"
#include "sdp.hpp"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace voice::webrtc {
namespace {

using namespace gst;

constexpr const char* streamId = "nubra";

// Waits for a promise handed to an action signal; the reply, if any, stays
// owned by the promise.
const GstStructure* await(const promise& p) {
    // An interrupted or expired promise gives null here, the same as a reply without a structure.
    // The returned pointer is valid as long as the promise lives.
    if (gst_promise_wait(p.get()) != GST_PROMISE_RESULT_REPLIED) return nullptr;
    return gst_promise_get_reply(p.get());
}

// A null reply is no failure, because setting a description may succeed with nothing to say.
// Callers that need content test for null themselves.
bool replyFailed(const GstStructure* reply) {
    return reply != nullptr && gst_structure_has_field(reply, "error");
}

// Lists the IPv4 and IPv6 addresses of interfaces that are up, loopback included. If the system
// call fails the list is empty, and peer::create goes on without adding addresses.
std::vector<std::string> localAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface can be listed without an address, and reading its family would then follow
        // a null pointer.
        if (a->ifa_addr == nullptr || (a->ifa_flags & IFF_UP) == 0) continue;
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            // A link-local IPv6 address is usable only together with its interface scope, which
            // the text from inet_ntop does not carry.
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
            inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
        } else {
            continue;
        }
        out.emplace_back(buf);
    }
    freeifaddrs(list);
    return out;
}

} // namespace

struct peer::impl {
    element pipeline;
    GstElement* webrtc = nullptr; // owned by the pipeline
    // Held by a reference of its own, because it exists before addTrack puts it into the pipeline.
    element appsrc;
    rtpTrack audio;
    bool trackAdded = false;
    // Lets both the caller and the destructor call close() while the shutdown runs once.
    std::once_flag closed;

    // Guards the three handlers below, which are set by the caller and read on streaming threads.
    std::mutex handlerMutex;
    std::function<void(std::span<const std::uint8_t>)> audioHandler;
    std::function<void(std::shared_ptr<dataChannel>)> channelHandler;
    std::function<void(peerState)> stateHandler;
    std::atomic<bool> failedReported{false};
    std::atomic<bool> closedReported{false};
    // Set at the start of close(), so that DTLS changes and pipeline errors caused by the shutdown
    // are not reported.
    std::atomic<bool> closing{false};
    // When the last packet of any kind came in from the peer (steady clock,
    // nanoseconds); 0 until the first one.
    std::atomic<std::int64_t> lastHeard{0};
    // The DTLS encoders of the peer's transports, to say goodbye through.
    std::mutex encodersMutex;
    // Owned references keep the encoders valid until the destructor has disconnected their
    // signals.
    std::vector<element> encoders;

    std::mutex gatherMutex;
    std::condition_variable gatherChanged;

    template <typename F>
    F copyOf(F& f) {
        // The copy is called after the lock is released, so a handler may install another handler
        // without deadlock. It also means that a handler just replaced can still finish a call.
        const std::lock_guard<std::mutex> hold(handlerMutex);
        return f;
    }

    void report(peerState s) {
        // Several sources can notice the same end: webrtcbin, DTLS and the bus. exchange returns
        // the former value, so the first report of a state passes and repeats stop here. The flag
        // is set even when no handler is installed, so a handler set later is not told.
        if (s == peerState::failed && failedReported.exchange(true)) return;
        if (s == peerState::closed && closedReported.exchange(true)) return;
        auto h = copyOf(stateHandler);
        if (h) h(s);
    }

    bool gatheringComplete() const {
        GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
        return s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
    }

    // Shared by offers and answers, which differ in the signal and in the reply field. The
    // description is copied out of the reply, which the promise frees on return, and the copy
    // passes to the returned object.
    std::optional<description> create(const char* signal, const char* field) {
        const promise p(gst_promise_new());
        g_signal_emit_by_name(webrtc, signal, nullptr, p.get());
        const GstStructure* reply = await(p);
        if (reply == nullptr || replyFailed(reply)) return std::nullopt;
        GstWebRTCSessionDescription* d = nullptr;
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &d, nullptr);
        if (d == nullptr) return std::nullopt;
        return description(d);
    }

    static void onPadAdded(GstElement*, GstPad* added, gpointer data) {
        auto* self = static_cast<impl*>(data);
        // The sink pad that addTrack requests is announced through this signal too; just the
        // source pads carry audio from the peer.
        if (GST_PAD_DIRECTION(added) != GST_PAD_SRC) return;
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        if (sink == nullptr) return;
        // Without clock sync a packet is handed on as it arrives, and without async the sink does
        // not hold up state changes waiting for a first buffer. When 200 buffers are waiting the
        // oldest is dropped, so a slow handler does not block the stream.
        g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 200u, "drop", TRUE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = +[](GstAppSink* s, gpointer d) -> GstFlowReturn {
            auto* me = static_cast<impl*>(d);
            const sample got(gst_app_sink_pull_sample(s));
            // Samples that cannot be read still return OK, since an error result would stop the
            // stream for the packets after it.
            if (!got) return GST_FLOW_OK;
            GstBuffer* buffer = gst_sample_get_buffer(got.get());
            GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
            if (buffer == nullptr || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return GST_FLOW_OK;
            const guint size = gst_rtp_buffer_get_payload_len(&rtp);
            const auto* payload = static_cast<const std::uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
            if (size > 0) {
                auto h = me->copyOf(me->audioHandler);
                // The span points into the mapped buffer and ends with the unmap below, so a
                // handler that needs the bytes later has to copy them.
                if (h) h(std::span(payload, size));
            }
            gst_rtp_buffer_unmap(&rtp);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, self, nullptr);
        if (!gst_bin_add(GST_BIN(self->pipeline.get()), sink)) return; // the bin owns it now
        // An element added to a running pipeline stays stopped until its state is synced. Doing
        // this before the link keeps the first packets from meeting an inactive pad.
        gst_element_sync_state_with_parent(sink);
        const pad in(gst_element_get_static_pad(sink, "sink"));
        gst_pad_link(added, in.get());
    }

    static void onDataChannelSignal(GstElement*, GstWebRTCDataChannel* ch, gpointer data) {
        auto* self = static_cast<impl*>(data);
        auto h = self->copyOf(self->channelHandler);
        if (!h) return;
        // The signal only lends the channel, while gstChannel takes over a reference, so one is
        // added for it.
        gst_object_ref(ch);
        h(std::make_shared<gstChannel>(ch));
    }

    // Connecting, connected and disconnected pass without a report; a silent peer can be noticed
    // through quietFor() instead.
    static void onConnectionState(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<impl*>(data);
        GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(self->webrtc, "connection-state", &s, nullptr);
        if (s == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED)
            self->report(peerState::failed);
        else if (s == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
            self->report(peerState::closed);
    }

    static void onGatheringState(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<impl*>(data);
        { const std::lock_guard<std::mutex> hold(self->gatherMutex); }
        // The state is not guarded by the mutex, so the empty lock above matters: a waiter that
        // has just read the old state is asleep by the time the lock is had, and cannot miss this
        // wake-up.
        self->gatherChanged.notify_all();
    }

    // The steady clock is unaffected by changes of the system time, which would distort the
    // silence measured from lastHeard.
    static std::int64_t now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static bool madeBy(GstElement* e, const char* factory) {
        // The factory is borrowed from the element and not released. Its name identifies the kind
        // of element, whatever name the instance was given.
        GstElementFactory* f = gst_element_get_factory(e);
        return f != nullptr && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), factory) == 0;
    }

    // Every packet the peer sends (RTP, RTCP, DTLS; STUN stays inside the
    // ICE agent) leaves the ICE source; its time is noted.
    static GstPadProbeReturn onIncoming(GstPad*, GstPadProbeInfo*, gpointer data) {
        // Relaxed order is enough, as no other data is published along with the time.
        static_cast<impl*>(data)->lastHeard.store(now(), std::memory_order_relaxed);
        return GST_PAD_PROBE_OK;
    }

    // A DTLS connection that the peer ends with close_notify is closed, one
    // that breaks is failed.
    static void onDtlsState(GObject* encoder, GParamSpec* property, gpointer data) {
        auto* self = static_cast<impl*>(data);
        if (self->closing.load() || !G_IS_PARAM_SPEC_ENUM(property)) return;
        int s = 0;
        g_object_get(encoder, "connection-state", &s, nullptr);
        // The state is an enum of the DTLS plugin, so it is read as a number and matched by its
        // nickname instead of a constant. The type check above is what makes the enum class
        // available.
        const GEnumValue* v = g_enum_get_value(G_PARAM_SPEC_ENUM(property)->enum_class, s);
        if (v == nullptr) return;
        if (std::strcmp(v->value_nick, "closed") == 0)
            self->report(peerState::closed);
        else if (std::strcmp(v->value_nick, "failed") == 0)
            self->report(peerState::failed);
    }

    static void onElementAdded(GstBin*, GstBin*, GstElement* added, gpointer data) {
        auto* self = static_cast<impl*>(data);
        // The pipeline signals elements added at any depth, which is how those that webrtcbin
        // creates for its transports are found. The probe takes single buffers and buffer lists,
        // as packets may come in either form.
        if (madeBy(added, "nicesrc")) {
            const pad out(gst_element_get_static_pad(added, "src"));
            if (out) {
                gst_pad_add_probe(
                    out.get(), static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                    onIncoming, self, nullptr);
            }
        } else if (madeBy(added, "dtlsenc")) {
            g_signal_connect(added, "notify::connection-state", G_CALLBACK(onDtlsState), self);
            // The signal lends the element; the list below takes over this extra reference.
            gst_object_ref(added);
            const std::lock_guard<std::mutex> hold(self->encodersMutex);
            self->encoders.emplace_back(added);
        }
    }

    // Ends the peer's DTLS connections with close_notify (which also ends
    // the association riding on them), while the pipeline still runs.
    void sayGoodbye() {
        // The pointers are copied so that no event is sent with the lock held, which
        // onElementAdded may want. They stay valid because encoders is not shortened while impl
        // lives.
        std::vector<GstElement*> list;
        {
            const std::lock_guard<std::mutex> hold(encodersMutex);
            for (const element& e : encoders) list.push_back(e.get());
        }
        for (GstElement* e : list) {
            std::vector<pad> sinks;
            const iterator it(gst_element_iterate_sink_pads(e));
            GValue item = G_VALUE_INIT;
            while (it && gst_iterator_next(it.get(), &item) == GST_ITERATOR_OK) {
                // The duplicate is a reference of its own, so the pad survives the reset that
                // frees the value for the next step. Collecting the pads first keeps the events
                // from disturbing the iteration.
                sinks.emplace_back(GST_PAD(g_value_dup_object(&item)));
                g_value_reset(&item);
            }
            g_value_unset(&item);
            // The end-of-stream event makes the encoder close its DTLS connection. Sending takes
            // the event over, so each pad gets a new one.
            for (const pad& p : sinks) gst_pad_send_event(p.get(), gst_event_new_eos());
        }
    }

    // Runs on the thread that posts. The association of the data channels
    // ending while packets still come in is the peer closing (an ABORT or
    // SHUTDOWN of its own); any other error of the running pipeline, or an
    // association that ends with nothing heard for a while, is a failure.
    // The streaming thread of the outgoing track, which sends each packet
    // the player hands it, says so as it starts, on that thread.
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* m, gpointer data) {
        auto* self = static_cast<impl*>(data);
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_STREAM_STATUS) {
            GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
            GstElement* owner = nullptr;
            gst_message_parse_stream_status(m, &type, &owner);
            if (type == GST_STREAM_STATUS_TYPE_ENTER && owner != nullptr && owner == self->appsrc.get())
                (void)askForRealtime(); // refused: it runs as before
            // Messages are dropped after this look because no loop reads the bus, and they would
            // pile up in its queue.
            return GST_BUS_DROP;
        }
        if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ERROR || self->closing.load()) return GST_BUS_DROP;
        GstObject* from = GST_MESSAGE_SRC(m);
        // The source may be absent or not an element, for example a pad, and madeBy needs an
        // element.
        const bool association = from != nullptr && GST_IS_ELEMENT(from) &&
                                 (madeBy(GST_ELEMENT(from), "sctpenc") || madeBy(GST_ELEMENT(from), "sctpdec"));
        const std::int64_t heard = self->lastHeard.load();
        // With 0 no packet has ever come in, so the peer does not count as live. An sctpdec error
        // shortly after a packet thus gives closed, while the same error before the first packet
        // gives failed.
        const bool live = heard != 0 && now() - heard < std::chrono::nanoseconds(liveness::quiet).count();
        self->report(association && live ? peerState::closed : peerState::failed);
        return GST_BUS_DROP;
    }
};

// Takes ownership of the handle, which is untyped here and cast back to the GStreamer type when
// freed. A moved-from description holds null and frees nothing.
description::description(void* h) : handle(h) {}
description::description(description&& o) noexcept : handle(std::exchange(o.handle, nullptr)) {}
description& description::operator=(description&& o) noexcept {
    if (this != &o) {
        if (handle) gst_webrtc_session_description_free(static_cast<GstWebRTCSessionDescription*>(handle));
        handle = std::exchange(o.handle, nullptr);
    }
    return *this;
}
description::~description() {
    if (handle) gst_webrtc_session_description_free(static_cast<GstWebRTCSessionDescription*>(handle));
}

bool start() {
    // Nothing goes to standard error, not even the libraries' own warnings.
    g_log_set_writer_func([](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                          nullptr, nullptr);
    GError* raw = nullptr;
    // Unlike gst_init, this form returns a failure instead of ending the process.
    if (!gst_init_check(nullptr, nullptr, &raw)) {
        const gerror err(raw);
        return false;
    }
    // Some of these elements are created by webrtcbin itself when it builds a transport. Looking
    // for them now turns an absent plugin into a failed start instead of a failed connection
    // later.
    for (const char* name : {"webrtcbin", "appsrc", "appsink", "nicesrc", "dtlssrtpenc", "sctpenc"}) {
        const factory f(gst_element_factory_find(name));
        if (!f) return false;
    }
    return true;
}

peer::peer(std::unique_ptr<impl> state) : self(std::move(state)) {}

std::unique_ptr<peer> peer::create(const std::string& name) {
    auto s = std::make_unique<impl>();
    s->pipeline = element(gst_pipeline_new(name.c_str()));
    if (!s->pipeline) return nullptr;
    // A new element comes with a floating reference; sinking it makes this owner a full holder.
    gst_object_ref_sink(s->pipeline.get());
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (webrtc == nullptr) return nullptr;
    if (!gst_bin_add(GST_BIN(s->pipeline.get()), webrtc)) return nullptr;
    s->webrtc = webrtc;
    // Max-bundle puts audio and data channels on one transport. With latency 0 the jitter buffer
    // adds no delay of its own.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0u, nullptr);

    // ICE: host candidates on every address (loopback too), no UPnP, no TCP.
    GstWebRTCICE* rawIce = nullptr;
    g_object_get(webrtc, "ice-agent", &rawIce, nullptr);
    if (rawIce == nullptr) return nullptr;
    const gobject ice(G_OBJECT(rawIce));
    // The properties of the ICE object depend on the implementation, so each is looked up before
    // use; setting an unknown one would do nothing but log a warning.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "ice-tcp") != nullptr)
        g_object_set(ice.get(), "ice-tcp", FALSE, nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice.get()), "agent") != nullptr) {
        GObject* rawAgent = nullptr;
        g_object_get(ice.get(), "agent", &rawAgent, nullptr);
        const gobject agent(rawAgent);
        if (agent) g_object_set(agent.get(), "upnp", FALSE, "ice-tcp", FALSE, "keepalive-conncheck", TRUE, nullptr);
    }
    // Naming the addresses takes the place of the agent's own discovery, which may leave loopback
    // out. An address that is refused is passed over.
    for (const std::string& address : localAddresses()) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice.get(), "add-local-ip-address", address.c_str(), &added);
    }

    s->appsrc = element(gst_element_factory_make("appsrc", nullptr));
    if (!s->appsrc) return nullptr;
    // With the floating reference sunk here, gst_bin_add later takes a second one and this owner
    // keeps its own.
    gst_object_ref_sink(s->appsrc.get());
    // Buffers are stamped with the running time as they are pushed. The queue holds at most 100
    // and then loses its oldest, so rtpTrack::write does not block when the network falls behind.
    g_object_set(s->appsrc.get(), "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-buffers",
                 guint64{100}, "leaky-type", 2 /* downstream: drop the oldest */, nullptr);

    // The callbacks keep this address. It stays good when the unique_ptr moves into the peer,
    // since the impl itself does not move.
    impl* me = s.get();
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(impl::onPadAdded), me);
    g_signal_connect(webrtc, "on-data-channel", G_CALLBACK(impl::onDataChannelSignal), me);
    g_signal_connect(webrtc, "notify::connection-state", G_CALLBACK(impl::onConnectionState), me);
    g_signal_connect(webrtc, "notify::ice-gathering-state", G_CALLBACK(impl::onGatheringState), me);
    g_signal_connect(s->pipeline.get(), "deep-element-added", G_CALLBACK(impl::onElementAdded), me);
    {
        const bus b(gst_element_get_bus(s->pipeline.get()));
        gst_bus_set_sync_handler(b.get(), impl::onBusMessage, me, nullptr);
    }
    // Started after the handlers are connected, so that no early element, pad or error goes
    // unnoticed.
    if (gst_element_set_state(s->pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return nullptr;
    return std::unique_ptr<peer>(new peer(std::move(s)));
}

peer::~peer() {
    // Stopping comes first: once the pipeline is down its streaming threads no longer enter the
    // callbacks, and the handlers can be taken off.
    close();
    self->audio.detach();
    const bus b(gst_element_get_bus(self->pipeline.get()));
    gst_bus_set_sync_handler(b.get(), nullptr, nullptr, nullptr);
    g_signal_handlers_disconnect_by_data(self->webrtc, self.get());
    g_signal_handlers_disconnect_by_data(self->pipeline.get(), self.get());
    // The lock ends with this body, before the member that holds the mutex is destroyed.
    const std::lock_guard<std::mutex> hold(self->encodersMutex);
    for (const element& e : self->encoders) g_signal_handlers_disconnect_by_data(e.get(), self.get());
}

std::optional<std::chrono::nanoseconds> peer::quietFor() const {
    const std::int64_t heard = self->lastHeard.load(std::memory_order_relaxed);
    // No value means nothing has been heard yet, which a caller can tell apart from a peer that
    // has gone quiet.
    if (heard == 0) return std::nullopt;
    return std::chrono::nanoseconds(impl::now() - heard);
}

track& peer::audio() {
    return self->audio;
}

void peer::onAudio(std::function<void(std::span<const std::uint8_t>)> h) {
    const std::lock_guard<std::mutex> hold(self->handlerMutex);
    self->audioHandler = std::move(h);
}

void peer::onDataChannel(std::function<void(std::shared_ptr<dataChannel>)> h) {
    const std::lock_guard<std::mutex> hold(self->handlerMutex);
    self->channelHandler = std::move(h);
}

// The handler runs on the stack's threads, so it should not call close() itself: stopping the
// pipeline waits for its streaming threads.
void peer::onState(std::function<void(peerState)> h) {
    const std::lock_guard<std::mutex> hold(self->handlerMutex);
    self->stateHandler = std::move(h);
}

bool peer::setRemoteDescription(sdpType type, const std::string& sdp) {
    GstSDPMessage* raw = nullptr;
    if (gst_sdp_message_new_from_text(sdp.c_str(), &raw) != GST_SDP_OK) return false;
    sdpMessage parsed(raw);
    // Text without a media section can still parse, but it offers nothing to negotiate.
    if (gst_sdp_message_medias_len(parsed.get()) == 0) return false;
    // The session description takes over the parsed message, hence the release.
    const sessionDescription d(gst_webrtc_session_description_new(
        type == sdpType::offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, parsed.release()));
    const promise p(gst_promise_new());
    g_signal_emit_by_name(self->webrtc, "set-remote-description", d.get(), p.get());
    if (gst_promise_wait(p.get()) != GST_PROMISE_RESULT_REPLIED) return false;
    return !replyFailed(gst_promise_get_reply(p.get()));
}

bool peer::addTrack() {
    if (self->trackAdded) return false;
    // On a peer that holds the remote offer the track rides on the offered
    // audio section, with the offer's Opus payload type.
    int payload = opusPayload;
    // Stays -1 when there is no remote description, that is, when this side makes the offer.
    int section = -1;
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(self->webrtc, "remote-description", &remote, nullptr);
    if (remote != nullptr) {
        const sessionDescription owner(remote);
        const text sdp(gst_sdp_message_as_text(remote->sdp));
        const std::string s(sdp.get());
        // If the offer's Opus number is 96, both the caps and the RTP headers carry 96 in place of
        // opusPayload.
        payload = sdp::opusPayloadOf(s, opusPayload);
        section = sdp::audioSectionOf(s);
        if (section < 0) return false;
    }
    // webrtcbin writes the codec line of the description from these caps. Payload type and source
    // id must match the headers that rtpTrack writes; the id is marked as unsigned because values
    // above 2147483647 do not fit the default int.
    const std::string capsText = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                                 "encoding-params=(string)2,payload=" +
                                 std::to_string(payload) + ",ssrc=(uint)" + std::to_string(self->audio.source()) +
                                 ",minptime=(string)10,useinbandfec=(string)1,rtcp-fb-transport-cc=(boolean)false";
    const caps c(gst_caps_from_string(capsText.c_str()));
    if (!c) return false;
    g_object_set(self->appsrc.get(), "caps", c.get(), nullptr);

    if (!gst_bin_add(GST_BIN(self->pipeline.get()), self->appsrc.get())) return false;
    GstElement* src = self->appsrc.get();
    // The number in the pad name is the index of the media section, so section 0 asks for
    // "sink_0". The pattern "sink_%u" leaves the choice to webrtcbin.
    const std::string padName = section >= 0 ? "sink_" + std::to_string(section) : "sink_%u";
    GstPad* rawSink = gst_element_request_pad_simple(self->webrtc, padName.c_str());
    if (rawSink == nullptr) return false;
    const pad sinkPad(rawSink);
    g_object_set(sinkPad.get(), "msid", streamId, nullptr);
    GstWebRTCRTPTransceiver* rawTrans = nullptr;
    g_object_get(sinkPad.get(), "transceiver", &rawTrans, nullptr);
    if (rawTrans != nullptr) {
        const transceiver trans(rawTrans);
        // One audio section serves both directions, and the preference limits its codecs to the
        // caps above.
        g_object_set(trans.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences",
                     c.get(), nullptr);
    }
    const pad srcPad(gst_element_get_static_pad(src, "src"));
    // The source is linked before it is started, as a push from an unlinked pad would end its
    // stream with an error.
    if (gst_pad_link(srcPad.get(), sinkPad.get()) != GST_PAD_LINK_OK) return false;
    if (!gst_element_sync_state_with_parent(src)) return false;
    // Attached last, so a write returns false until the whole path to webrtcbin is in place.
    self->audio.attach(src, payload);
    self->trackAdded = true;
    return true;
}

std::optional<description> peer::createOffer() {
    return self->create("create-offer", "offer");
}
std::optional<description> peer::createAnswer() {
    return self->create("create-answer", "answer");
}

bool peer::setLocalDescription(const description& local) {
    // A moved-from description has no handle to set.
    if (local.get() == nullptr) return false;
    const promise p(gst_promise_new());
    g_signal_emit_by_name(self->webrtc, "set-local-description", local.get(), p.get());
    if (gst_promise_wait(p.get()) != GST_PROMISE_RESULT_REPLIED) return false;
    return !replyFailed(gst_promise_get_reply(p.get()));
}

bool peer::waitGathering(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(self->gatherMutex);
    // The condition is tested before sleeping, so gathering that has already ended returns at
    // once. False means it was still incomplete at the limit.
    return self->gatherChanged.wait_for(hold, limit, [this] { return self->gatheringComplete(); });
}

std::optional<std::string> peer::localDescription() {
    GstWebRTCSessionDescription* local = nullptr;
    // Read back from webrtcbin after waitGathering, this text includes the candidates found since
    // the description was created.
    g_object_get(self->webrtc, "local-description", &local, nullptr);
    if (local == nullptr) return std::nullopt;
    const sessionDescription owner(local);
    const text sdp(gst_sdp_message_as_text(local->sdp));
    if (!sdp) return std::nullopt;
    return std::string(sdp.get());
}

std::shared_ptr<dataChannel> peer::createDataChannel(const std::string& label, std::optional<std::uint16_t> id) {
    structure options;
    // With an id both sides create the channel under the same number and nothing is announced
    // in-band. The optional is tested, not the number, because 0 is a valid id. Without one the
    // options stay null and the defaults apply.
    if (id) {
        options.reset(gst_structure_new("options", "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT,
                                        static_cast<int>(*id), nullptr));
    }
    GstWebRTCDataChannel* ch = nullptr;
    g_signal_emit_by_name(self->webrtc, "create-data-channel", label.c_str(), options.get(), &ch);
    if (ch == nullptr) return nullptr;
    // The signal returns a reference that belongs to the caller, so none is added here, unlike in
    // onDataChannelSignal.
    return std::make_shared<gstChannel>(ch);
}

void peer::close() {
    std::call_once(self->closed, [this] {
        // Set before anything stops, so that the end caused here is not taken for the peer's. A
        // second caller waits in call_once until the first has finished.
        self->closing.store(true);
        self->audio.detach();
        // A connected peer is told first, so that it sees the end at once;
        // the goodbye gets a moment to leave before the transport stops.
        if (self->lastHeard.load() != 0) {
            self->sayGoodbye();
            std::this_thread::sleep_for(goodbyeTime);
        }
        gst_element_set_state(self->pipeline.get(), GST_STATE_NULL);
    });
}

} // namespace voice::webrtc
