// The GStreamer adaptor's one owner per GLib/GStreamer handle, shared by
// its files (gstchannel, gsttrack, gstwebrtc) and seen by no other.
#pragma once

// Gives GLib and GStreamer handles a move-only owner that calls the matching release function when
// it is dropped, reset or assigned over. Each alias near the end pairs a handle type with its drop
// function, so the choice is made at compile time and the object holds just the pointer. The macro
// has to be defined before the WebRTC header, which otherwise warns that its API is unstable.
#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <utility>

namespace voice::webrtc::gst {

// One owner per GLib/GStreamer handle.
template <typename T, void (*Drop)(T*)>
class owned {
public:
    owned() = default;
    // Takes over one reference and adds none. A pointer that is merely lent needs its own
    // reference first, or the release here would take away someone else's.
    explicit owned(T* p) : ptr(p) {}
    owned(owned&& o) noexcept : ptr(std::exchange(o.ptr, nullptr)) {}
    owned& operator=(owned&& o) noexcept {
        // Without this test a move onto itself would release the handle before reading it back.
        if (this != &o) {
            reset();
            ptr = std::exchange(o.ptr, nullptr);
        }
        return *this;
    }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    ~owned() { reset(); }
    T* get() const { return ptr; }
    // Hands the reference to a call that takes ownership; the destructor then finds null and
    // releases nothing.
    T* release() { return std::exchange(ptr, nullptr); }
    explicit operator bool() const { return ptr != nullptr; }
    void reset(T* p = nullptr) {
        // The old handle goes first, so p must not be the pointer already held unless it brings a
        // further reference.
        if (ptr) Drop(ptr);
        ptr = p;
    }

private:
    T* ptr = nullptr;
};

// These wrappers give each release call the exact signature that Drop needs, since several of the
// library functions take an untyped pointer.
inline void dropElement(GstElement* e) {
    gst_object_unref(e);
}
inline void dropGObject(GObject* o) {
    g_object_unref(o);
}
inline void dropPromise(GstPromise* p) {
    gst_promise_unref(p);
}
inline void dropCaps(GstCaps* c) {
    gst_caps_unref(c);
}
inline void dropText(gchar* s) {
    g_free(s);
}
inline void dropError(GError* e) {
    g_error_free(e);
}
inline void dropSdp(GstSDPMessage* m) {
    gst_sdp_message_free(m);
}
inline void dropDescription(GstWebRTCSessionDescription* d) {
    gst_webrtc_session_description_free(d);
}
inline void dropStructure(GstStructure* s) {
    gst_structure_free(s);
}
inline void dropChannel(GstWebRTCDataChannel* c) {
    gst_object_unref(c);
}
inline void dropTransceiver(GstWebRTCRTPTransceiver* t) {
    gst_object_unref(t);
}
inline void dropSample(GstSample* s) {
    gst_sample_unref(s);
}
inline void dropBytes(GBytes* b) {
    g_bytes_unref(b);
}
inline void dropBus(GstBus* b) {
    gst_object_unref(b);
}
inline void dropPad(GstPad* p) {
    gst_object_unref(p);
}
inline void dropBuffer(GstBuffer* b) {
    gst_buffer_unref(b);
}
inline void dropIterator(GstIterator* i) {
    gst_iterator_free(i);
}
inline void dropFactory(GstElementFactory* f) {
    gst_object_unref(f);
}

using element = owned<GstElement, dropElement>;
using promise = owned<GstPromise, dropPromise>;
using caps = owned<GstCaps, dropCaps>;
using text = owned<gchar, dropText>;
using gerror = owned<GError, dropError>;
using sdpMessage = owned<GstSDPMessage, dropSdp>;
using sessionDescription = owned<GstWebRTCSessionDescription, dropDescription>;
using structure = owned<GstStructure, dropStructure>;
using channelHandle = owned<GstWebRTCDataChannel, dropChannel>;
using transceiver = owned<GstWebRTCRTPTransceiver, dropTransceiver>;
using sample = owned<GstSample, dropSample>;
using gbytes = owned<GBytes, dropBytes>;
using bus = owned<GstBus, dropBus>;
using pad = owned<GstPad, dropPad>;
using buffer = owned<GstBuffer, dropBuffer>;
using iterator = owned<GstIterator, dropIterator>;
using factory = owned<GstElementFactory, dropFactory>;
using gobject = owned<GObject, dropGObject>;

} // namespace voice::webrtc::gst
