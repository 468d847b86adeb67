/*
 * Checks GateProtocol through tables of input and expected result: the CONNECT request for a host
 * and port, the verdict on an answer, and two tests of host text. Of those two, isHostName is the
 * stricter: ::1 and raw U+00FC fail it, while isUsableHost takes an IPv6 address and U+00FC. The
 * loops use EXPECT, so a failing row does not hide those after it.
 */
#include <gtest/gtest.h>

#include <string>

#include "GateProtocol.hpp"

namespace {

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// An IPv6 address gets brackets in the request line and in the Host header, as its own colons
// would run into the one before the port.
TEST(GateProtocol, Requests) {
    struct Case {
        const char* host;
        int port;
        const char* expected;
    } cases[] = {
        {"10.0.0.5", 443, "CONNECT 10.0.0.5:443 HTTP/1.1\r\nHost: 10.0.0.5:443\r\n\r\n"},
        {"fe80::1", 443, "CONNECT [fe80::1]:443 HTTP/1.1\r\nHost: [fe80::1]:443\r\n\r\n"},
        {"::1", 443, "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n"},
        {"chat.example.com", 443, "CONNECT chat.example.com:443 HTTP/1.1\r\nHost: chat.example.com:443\r\n\r\n"},
        {"h", 8, "CONNECT h:8 HTTP/1.1\r\nHost: h:8\r\n\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(GateProtocol::request(c.host, c.port)), c.expected);
    EXPECT_EQ(GateProtocol::port, 18887);
    EXPECT_EQ(GateProtocol::end, "\r\n\r\n");
}

// The second word of the first line decides, and must be exactly 200: ANYTHING passes as the first
// word, 2000 fails as the second. The line stops at the first CR, so a 200 on the next line does
// not count.
TEST(GateProtocol, Answers) {
    struct Case {
        const char* answer;
        bool accepted;
    } cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", true},
        {"HTTP/1.0 200\r\n\r\n", true},
        {"HTTP/1.1  200 OK\r\n\r\n", true}, // runs of spaces are dropped
        {" HTTP/1.1 200\r\n\r\n", true},
        {"HTTP/1.1 200", true}, // no CR: the whole input is the status line
        {"ANYTHING 200 x\r\nVia: y\r\n\r\ntunnel bytes", true},
        {"HTTP/1.1 2000 OK\r\n\r\n", false},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", false},
        {"HTTP/1.1\r\n\r\n", false}, // a single word
        {"HTTP/1.1 20\r\n200 \r\n\r\n", false},
        {"\r\nHTTP/1.1 200\r\n\r\n", false},
        {"", false},
        {"HTTP/1.1\t200\r\n\r\n", false}, // only spaces split
    };
    for (const auto& c : cases) EXPECT_EQ(GateProtocol::isAccepted(bytes(c.answer)), c.accepted) << c.answer;
}

// The host is a std::string because a char pointer would end at the NUL in the a, NUL, b row.
// Literals are split after some hex escapes because the escape would swallow a following b or c as
// another hex digit.
TEST(GateProtocol, UsableHosts) {
    struct Case {
        std::string host;
        bool usable;
    } cases[] = {
        {"chat.example.com", true},
        {"10.0.0.5", true},
        {"fe80::1", true},
        {"b\xC3\xBC"
         "cher.example",
         true}, // U+00FC is not a control character
        {"a\xEF\xBF\xBD"
         "b",
         true}, // U+FFFD
        {"", false},
        {"evil.com\r\nX-Injected: 1", false},
        {"evil.com\nGET / HTTP/1.1", false},
        {std::string("a\0b", 3), false},
        {"a b", false},
        {"a\tb", false},
        {"a\x7F", false},
        {"a\xC2\x85"
         "b",
         false}, // U+0085, a C1 control
        {"a\xC2\x9F", false},
        {"a\xC2\xA0", true}, // U+00A0 is not a control
    };
    for (const auto& c : cases) EXPECT_EQ(GateProtocol::isUsableHost(c.host), c.usable) << c.host;
}

// Only DNS host names go to the gate; everything a hostile ClientHello may
// carry in their place is refused, so that the address is used instead.
TEST(GateProtocol, HostNames) {
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253. One more b
    // gives a last label of 62, still within 63, so that row fails for its total length alone.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'); // 253
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"chat.example.com", true},
        {"xn--bcher-kva.example", true}, // an A-label, as sent
        {"a-b.C0M", true},
        {"10.0.0.5", true},
        {"localhost", true},
        {label63 + ".example", true},
        {longest, true},
        {longest + "b", false}, // 254 bytes
        {std::string(64, 'a') + ".example", false},
        {"", false},
        {".", false},
        {"example.com.", false},
        {".example.com", false},
        {"a..b", false},
        {"\xC3\xBC", false}, // U+00FC as raw UTF-8
        {"b\xEF\xBF\xBD"
         "cher.example",
         false},
        {"a.capture.test:22", false},
        {"[::1]", false},
        {"::1", false},
        {"user@a.capture.test", false},
        {"a.capture.test/x?y#z", false},
        {"a.capture.test%0d%0a", false},
        {"a_b.example", false},
        {"a b", false},
        {"evil.com\r\nX-Injected: 1", false},
        {std::string("a\0b", 3), false},
        {std::string(65000, 'a'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(GateProtocol::isHostName(c.name), c.valid) << c.name.substr(0, 80);
}

} // namespace
