/*
 * Checks the changes and lookups made on session descriptions as plain text. Names ending in
 * .local are collected from the candidates, and their resolved addresses are handed to the
 * cleaning step, which puts them in place, drops candidates left unresolved and removes feedback
 * lines. Separate lookups find the Opus payload type and the position of the audio section.
 */
#include "sdp.hpp"

#include <gtest/gtest.h>

namespace voice {
namespace {

// Audio comes second, after video, and lists red before Opus, so taking the first section or the
// first audio payload type gives a wrong answer.
const std::string browserOffer =
    "v=0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 109 111\r\n"
    "a=rtpmap:109 red/48000/2\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtcp-fb:111 transport-cc\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=candidate:1 1 udp 2122260223 0f6c3a62-7e3b-4ea1-9d2b-4a3a1f6f7c11.local 59596 typ host generation 0\r\n"
    "a=candidate:2 1 udp 2122194687 10.254.0.2 37811 typ host generation 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";

// Has to equal its line in browserOffer byte for byte, because its length is used to work out the
// cleaned size.
const std::string namedLine =
    "a=candidate:1 1 udp 2122260223 0f6c3a62-7e3b-4ea1-9d2b-4a3a1f6f7c11.local 59596 typ host generation 0\r\n";
const std::string feedbackLine = "a=rtcp-fb:111 transport-cc\r\n";

TEST(Descriptions, RemoteTextLosesUnresolvedNamesAndFeedbackOnly) {
    const std::string cleaned = sdp::cleanRemote(browserOffer, {});
    EXPECT_EQ(cleaned.find(".local"), std::string::npos);
    EXPECT_EQ(cleaned.find("a=rtcp-fb"), std::string::npos);
    EXPECT_NE(cleaned.find("a=candidate:2 1 udp 2122194687 10.254.0.2 37811 typ host generation 0\r\n"),
              std::string::npos);
    // The sizes add up only if nothing beyond these two lines was removed.
    EXPECT_EQ(cleaned.size(), browserOffer.size() - feedbackLine.size() - namedLine.size());
    // Plain line feeds and a last line without one.
    EXPECT_EQ(sdp::cleanRemote("v=0\na=rtcp-fb:96 nack\na=mid:0", {}), "v=0\na=mid:0");
}

TEST(Descriptions, NamedCandidatesTakeTheirResolvedAddress) {
    const std::string name = "0f6c3a62-7e3b-4ea1-9d2b-4a3a1f6f7c11.local";
    // Each name once, in order; only the address field counts, in any case.
    const std::string text =
        browserOffer + "a=candidate:3 1 udp 2122260223 0f6c3a62-7e3b-4ea1-9d2b-4a3a1f6f7c11.local 59597 typ host\r\n"
                       "a=candidate:4 1 udp 1686052607 10.254.0.2 40000 typ srflx raddr x.local rport 9\r\n"
                       "a=candidate:5 1 udp 2122260223 ABC.LOCAL 1 typ host\n"
                       "a=mid:not.local 1\r\n"
                       "a=candidate:6 1 udp\r\n";
    // Candidates 1 and 3 share a name, which is listed once. Candidate 4 has .local only in raddr,
    // the mid line is no candidate, and candidate 6 ends before its address, so none of them adds
    // a name.
    EXPECT_EQ(sdp::localNames(text), (std::vector<std::string>{name, "ABC.LOCAL"}));

    // One resolved address serves both candidates that carry the name.
    const std::string cleaned = sdp::cleanRemote(text, {{name, "10.254.0.1"}});
    EXPECT_NE(cleaned.find("a=candidate:1 1 udp 2122260223 10.254.0.1 59596 typ host generation 0\r\n"),
              std::string::npos);
    EXPECT_NE(cleaned.find("a=candidate:3 1 udp 2122260223 10.254.0.1 59597 typ host\r\n"), std::string::npos);
    EXPECT_EQ(cleaned.find("ABC.LOCAL"), std::string::npos); // not resolved: dropped
    EXPECT_NE(cleaned.find("a=candidate:4 "), std::string::npos);
    EXPECT_NE(cleaned.find("a=mid:not.local 1\r\n"), std::string::npos);
    EXPECT_NE(cleaned.find("a=candidate:6 1 udp\r\n"), std::string::npos);
    EXPECT_EQ(cleaned.find(name), std::string::npos);
}

TEST(Descriptions, OpusPayloadTypeAndAudioSection) {
    // section counts the m= lines from 0, with -1 for no audio. payload is the fallback 111 when
    // no usable Opus mapping is found: 300 is above the 7 bits of an RTP payload type and x is no
    // number.
    const struct {
        std::string text;
        int payload;
        int section;
    } cases[] = {
        {browserOffer, 111, 1},
        {"m=audio 9 RTP/AVP 96\r\na=rtpmap:96 OPUS/48000/2\r\n", 96, 0},
        {"m=audio 9 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n", 111, 0},
        {"m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", 111, -1},
        {"a=rtpmap:300 opus/48000/2\r\na=rtpmap:x opus/48000/2\r\n", 111, -1},
        {"", 111, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sdp::opusPayloadOf(c.text, 111), c.payload) << c.text;
        EXPECT_EQ(sdp::audioSectionOf(c.text), c.section) << c.text;
    }
}

} // namespace
} // namespace voice
