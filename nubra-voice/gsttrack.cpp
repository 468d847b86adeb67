/*
 * Puts each Opus packet behind an RTP header and pushes it into the attached appsrc. The mutex
 * covers the source pointer and the header counters, so detach waits for a running write and later
 * writes return false.
 */
#include "gsttrack.hpp"

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstring>
#include <random>

namespace voice::webrtc {

rtpTrack::rtpTrack() {
    std::random_device seed;
    ssrc = seed();
    sequence = static_cast<std::uint16_t>(seed());
    timestamp = seed();
}

void rtpTrack::attach(GstElement* src, int payload) {
    const std::lock_guard<std::mutex> hold(mutex);
    appsrc = src;
    payloadType = static_cast<std::uint8_t>(payload);
}

void rtpTrack::detach() {
    const std::lock_guard<std::mutex> hold(mutex);
    appsrc = nullptr;
}

bool rtpTrack::write(std::span<const std::uint8_t> packet, std::chrono::nanoseconds duration) {
    const std::lock_guard<std::mutex> hold(mutex);
    if (appsrc == nullptr) return false;
    gst::buffer buffer(gst_rtp_buffer_new_allocate(static_cast<guint>(packet.size()), 0, 0));
    if (!buffer) return false;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer.get(), GST_MAP_WRITE, &rtp)) return false;
    gst_rtp_buffer_set_payload_type(&rtp, payloadType);
    // The 16-bit counter wraps from 65535 to 0, as RTP sequence numbers do.
    gst_rtp_buffer_set_seq(&rtp, sequence++);
    gst_rtp_buffer_set_timestamp(&rtp, timestamp);
    gst_rtp_buffer_set_ssrc(&rtp, ssrc);
    if (!packet.empty()) std::memcpy(gst_rtp_buffer_get_payload(&rtp), packet.data(), packet.size());
    gst_rtp_buffer_unmap(&rtp);
    // RTP counts Opus time at 48 kHz: 20 ms is 20,000,000 ns, times 48 / 1,000,000 gives 960.
    // Adding it after the header is written leaves this packet with its own start time.
    timestamp += static_cast<std::uint32_t>(duration.count() * 48 / 1'000'000);
    // The source takes the buffer over.
    return gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer.release()) == GST_FLOW_OK;
}

} // namespace voice::webrtc
