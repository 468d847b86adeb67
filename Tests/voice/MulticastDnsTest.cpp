/*
 * Checks the multicast DNS queries that mdns::query builds and the address that mdns::addressIn
 * picks from a response. Expected queries are written as hex, while most responses are put
 * together by the helpers, which do no checking of their own and so can also build broken packets.
 * A captured browser answer serves as the real-world case and is then cut at every length to test
 * the bounds.
 */
#include "mdns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace voice {
namespace {

bytes fromHex(std::string_view hex) {
    bytes out;
    // Takes two digits at a time; an odd last digit is ignored, and an empty text gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

bytes encodedName(std::string_view name) {
    bytes out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t dot = name.find('.', from);
        // For the last label the count is npos, which substr clips to the end of the name.
        const auto label = name.substr(from, dot == std::string_view::npos ? dot : dot - from);
        // Each label follows its length in one byte: "x.local" becomes 1, x, 5, local and the
        // closing 0, nine bytes in all.
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    out.push_back(0);
    return out;
}

struct record {
    bytes owner; // wire form (may be a compression pointer)
    std::uint16_t type;
    bytes data;
};

// A response with one question for the name and the records as answers.
bytes response(std::string_view asked, const std::vector<record>& records) {
    // The header takes 12 bytes, so the question's name starts at offset 12. The number of answers
    // is kept to one byte, which allows at most 255 records.
    bytes out = {0, 0, 0x84, 0, 0, 1, 0, static_cast<std::uint8_t>(records.size()), 0, 0, 0, 0};
    const bytes q = encodedName(asked);
    out.insert(out.end(), q.begin(), q.end());
    out.insert(out.end(), {0, 1, 0, 1});
    for (const record& r : records) {
        out.insert(out.end(), r.owner.begin(), r.owner.end());
        // Type and data length are written as a zero and their low byte, so both must stay below
        // 256. Between them stand the class with the cache-flush bit and a lifetime of 120
        // seconds.
        out.insert(out.end(), {0, static_cast<std::uint8_t>(r.type), 0x80, 1, 0, 0, 0, 120, 0,
                               static_cast<std::uint8_t>(r.data.size())});
        out.insert(out.end(), r.data.begin(), r.data.end());
    }
    return out;
}

// What Chromium 156 sent for one of its host candidates' names: the A
// record (cache-flush bit set) and an NSEC record in the additional section.
const std::string chromiumName = "2fcde618-b5f7-46cd-9b5a-1fb83896f754.local";
const bytes chromiumAnswer =
    fromHex("0000840000000001000000012432666364653631382d623566372d343663642d396235612d316662383338393666373534056c6f"
            "63616c00000180010000007800040afe00012432666364653631382d623566372d343663642d396235612d31666238333839366637"
            "3534056c6f63616c00002f8001000000780005c046000140");

TEST(MulticastDns, QueryOfOneQuestion) {
    EXPECT_EQ(mdns::query("a.local", mdns::address::ipv4), fromHex("000000000001000000000000"
                                                                   "0161056c6f63616c0000010001"));
    EXPECT_EQ(mdns::query("a.local", mdns::address::ipv6), fromHex("000000000001000000000000"
                                                                   "0161056c6f63616c00001c0001"));
    // Refused are names with an empty label, including one made by a leading or trailing dot, and
    // names with a label over the 63 bytes DNS allows.
    for (const std::string& bad : std::vector<std::string>{
             "", "a..local", ".local", "a.local.", std::string(64, 'x') + ".local", std::string(250, 'x') + ".local"})
        EXPECT_EQ(mdns::query(bad, mdns::address::ipv4), std::nullopt) << bad;
}

TEST(MulticastDns, AddressOfTheNameInAResponse) {
    const bytes pointer = {0xC0, 12}; // the question's name
    const bytes four = {10, 254, 0, 2};
    const bytes global = fromHex("20010db8000000000000000000000001");
    const bytes linkLocal = fromHex("fe800000000000000000000000000001");
    // For x.local the question ends at offset 25 (12 + 9 + 4), where the first owner begins; a
    // pointer to 25 there therefore refers to itself and must not loop forever. An IPv4 address
    // wins even when it comes after an IPv6 one.
    const struct {
        const char* what;
        bytes packet;
        std::string name;
        std::optional<std::string> address;
    } cases[] = {
        {"Chromium's answer", chromiumAnswer, chromiumName, "10.254.0.1"},
        {"letters in another case", chromiumAnswer, "2FCDE618-B5F7-46CD-9B5A-1FB83896F754.LOCAL", "10.254.0.1"},
        {"another name", chromiumAnswer, "00000000-b5f7-46cd-9b5a-1fb83896f754.local", std::nullopt},
        {"our own query, looped back", *mdns::query(chromiumName, mdns::address::ipv4), chromiumName, std::nullopt},
        {"a compressed owner", response("x.local", {{pointer, 1, four}}), "x.local", "10.254.0.2"},
        {"IPv4 before IPv6", response("x.local", {{pointer, 28, global}, {pointer, 1, four}}), "x.local", "10.254.0.2"},
        {"IPv6 alone", response("x.local", {{pointer, 28, global}}), "x.local", "2001:db8::1"},
        {"link-local IPv6 only", response("x.local", {{pointer, 28, linkLocal}}), "x.local", std::nullopt},
        {"unspecified addresses", response("x.local", {{pointer, 28, bytes(16)}, {pointer, 1, bytes(4)}}), "x.local",
         std::nullopt},
        {"an A record of a wrong size", response("x.local", {{pointer, 1, {10, 0, 0}}}), "x.local", std::nullopt},
        {"a pointer to itself", response("x.local", {{{0xC0, 25}, 1, four}}), "x.local", std::nullopt},
        {"a pointer forwards", response("x.local", {{{0xC0, 60}, 1, four}}), "x.local", std::nullopt},
        {"an empty packet", {}, "x.local", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mdns::addressIn(c.packet, c.name), c.address) << c.what;

    // Every cut of a real answer is refused, never read past its end.
    for (std::size_t n = 0; n < chromiumAnswer.size(); ++n) {
        // The span ends at the cut, although the bytes behind it still exist in memory.
        const std::span<const std::uint8_t> cut(chromiumAnswer.data(), n);
        const auto got = mdns::addressIn(cut, chromiumName);
        // A cut that leaves the address record whole may still yield its address; what must not
        // appear is a different address made from a partial record.
        EXPECT_TRUE(!got || *got == "10.254.0.1") << n;
    }
}

} // namespace
} // namespace voice
