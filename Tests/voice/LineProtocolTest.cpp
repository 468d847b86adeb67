/*
 * Checks the line protocol in both directions: decode turns one JSON line into a message or into
 * nothing, and encode writes a message as one JSON line ended by a line feed. The cases sit in
 * tables walked by a loop that prints the name of a failing case. Expected messages start empty
 * and get only the fields a case needs, so a field filled by mistake fails the comparison too. A
 * round trip and the base64 and UTF-8 helpers are checked at the end.
 */
#include "message.hpp"

#include "base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace voice {
namespace {

message kind(std::string k) {
    message m;
    m.Kind = std::move(k);
    return m;
}

// An unknown key holding arrays and objects nested to the given depth.
std::string nested(std::size_t depth, std::size_t closed) {
    // The outer object is not counted in depth. Below it, even levels open an array and odd levels
    // an object, so a depth of 2 gives [{"y":0}] as the value of x.
    std::string s = R"({"kind":"a","x":)";
    for (std::size_t i = 0; i < depth; ++i) s += i % 2 == 0 ? "[" : R"({"y":)";
    // At an even depth the innermost opener is {"y": and needs a value before its brace can close.
    if (closed == depth) s += "0";
    // The condition compares i before lowering it, so the body runs from depth - 1 down to depth -
    // closed. With both at 2 it writes } and then ], and with closed at 0 it writes nothing.
    for (std::size_t i = depth; i-- > depth - closed;) s += i % 2 == 0 ? "]" : "}";
    s += "}";
    return s;
}

// expected is empty when the whole line must be refused, which differs from an empty message.
struct decodeCase {
    const char* name;
    std::string line;
    std::optional<message> expected;
};

// Works on its own copy of the message and returns it, so that a table entry can set fields within
// one expression.
message with(message m, auto&& set) {
    set(m);
    return m;
}

TEST(LineProtocol, DecodesCommandLines) {
    // Bad UTF-8 is repaired inside a string but refuses the line outside one. A sequence cut short
    // counts as one error: E2 82 gives one U+FFFD. C0 is never valid and A0 may not follow ED, so
    // C0 AF gives two and ED A0 80 gives three, one for each byte.
    const decodeCase cases[] = {
        {"plain offer", R"({"kind":"offer","sdp":"v=0\r\n"})",
         with(kind("offer"), [](message& m) { m.SDP = "v=0\r\n"; })},
        {"keys in any letter case", R"({"KIND":"sound","Side":"app","SOUND":"+P/+"})",
         with(kind("sound"),
              [](message& m) {
                  m.Side = "app";
                  // The characters +P/+ stand for 62, 15, 63 and 62, whose 24 bits split into F8
                  // FF FE.
                  m.Sound = {0xF8, 0xFF, 0xFE};
              })},
        {"kind values are kept exactly", R"({"kind":"Sound"})", kind("Sound")},
        {"later duplicate wins", R"({"kind":"a","text":"x","Kind":"b","TEXT":"y"})",
         with(kind("b"), [](message& m) { m.Text = "y"; })},
        {"nulls leave fields empty",
         R"({"kind":null,"sdp":null,"sound":null,"side":null,"label":null,"text":null,"channel":null,"isBytes":null,"reason":null})",
         message{}},
        {"a later null empties a field", R"({"channel":3,"channel":null,"side":"app","side":null})", message{}},
        {"empty object", "{}", message{}},
        {"null document", " null ", message{}},
        {"unknown keys of any shape are ignored",
         R"( { "x" : {"a":[1,2,{"b":null}],"c":"\u0041"} , "kind" : "text", "y":-1.5e3, "z":[] } )", kind("text")},
        {"channel and isBytes", R"({"kind":"text","channel":0,"isBytes":true})",
         with(kind("text"),
              [](message& m) {
                  // Channel 0 is a value of its own and not the same as no channel, which is what
                  // message{} holds.
                  m.Channel = 0;
                  m.IsBytes = true;
              })},
        {"largest channel", R"({"channel":65535,"isBytes":false})",
         with(message{}, [](message& m) { m.Channel = 65535; })},
        {"base64 with two pads", R"({"sound":"AA=="})", with(message{}, [](message& m) { m.Sound = {0}; })},
        {"base64 with one pad", R"({"sound":"AAE="})",
         with(message{},
              [](message& m) {
                  // AAE= holds the values 0, 0 and 4. The first 16 bits make the bytes 0 and 1,
                  // and the last two bits are padding.
                  m.Sound = {0, 1};
              })},
        {"base64 without pad", R"({"sound":"AAEC"})",
         with(message{},
              [](message& m) {
                  m.Sound = {0, 1, 2};
              })},
        {"empty base64", R"({"sound":""})", message{}},
        {"bad byte becomes U+FFFD",
         "{\"text\":\"a\xFF"
         "b\"}",
         with(message{},
              [](message& m) {
                  // The literal is split because b is a hex digit and would be taken into the \xBD
                  // escape. The A further down is set apart for the same reason.
                  m.Text = "a\xEF\xBF\xBD"
                           "b";
              })},
        {"cut sequence, one U+FFFD for the whole of it", "{\"text\":\"\xE2\x82\"}",
         with(message{}, [](message& m) { m.Text = "\xEF\xBF\xBD"; })},
        {"cut sequence before a letter", "{\"text\":\"\xF0\x9F\x98x\"}",
         with(message{}, [](message& m) { m.Text = "\xEF\xBF\xBDx"; })},
        {"overlong form", "{\"text\":\"\xC0\xAF\"}",
         with(message{}, [](message& m) { m.Text = "\xEF\xBF\xBD\xEF\xBF\xBD"; })},
        {"encoded surrogate", "{\"text\":\"\xED\xA0\x80\"}",
         with(message{}, [](message& m) { m.Text = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"; })},
        {"lone escaped surrogate", R"({"text":"\ud800x"})",
         with(message{}, [](message& m) { m.Text = "\xEF\xBF\xBDx"; })},
        {"lone low surrogate and a high one before another escape", R"({"kind":"\udc00","text":"\ud800\u0041"})",
         with(kind("\xEF\xBF\xBD"),
              [](message& m) {
                  // The low surrogate has no high one before it, and the high one is followed by
                  // the escape for A instead of a low one. Each becomes one U+FFFD and the A is
                  // kept.
                  m.Text = "\xEF\xBF\xBD"
                           "A";
              })},
        {"an escaped backslash before u is no escape", R"({"text":"\\ud800"})",
         with(message{}, [](message& m) { m.Text = "\\ud800"; })},
        {"bad bytes and a lone surrogate in one line", "{\"text\":\"\xFF\\udfff\"}",
         with(message{}, [](message& m) { m.Text = "\xEF\xBF\xBD\xEF\xBF\xBD"; })},
        {"escaped pair and escapes", R"({"text":"\ud83d\ude00\"\\\/\b\f\n\r\t\u003c\u2028"})",
         with(message{}, [](message& m) { m.Text = "\xF0\x9F\x98\x80\"\\/\b\f\n\r\t<\xE2\x80\xA8"; })},
        {"well-formed UTF-8 passes", "{\"text\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
         with(message{}, [](message& m) { m.Text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; })},

        {"empty line", "", std::nullopt},
        {"byte order mark", "\xEF\xBB\xBF{}", std::nullopt},
        {"bad byte outside a string", "{\"kind\":\"a\"\xFF}", std::nullopt},
        {"lone surrogate outside a string", R"({"kind":\ud800})", std::nullopt},
        {"blank line", "  ", std::nullopt},
        {"not JSON", "{not json}", std::nullopt},
        {"cut object", R"({"kind":"a")", std::nullopt},
        {"trailing comma", R"({"kind":"a",})", std::nullopt},
        {"data after the object", R"({"kind":"a"} {})", std::nullopt},
        {"array document", "[1]", std::nullopt},
        {"string document", R"("offer")", std::nullopt},
        {"raw control character", "{\"text\":\"a\x01\"}", std::nullopt},
        {"unknown escape", R"({"text":"\x"})", std::nullopt},
        {"kind of a wrong type", R"({"kind":5})", std::nullopt},
        {"text of a wrong type", R"({"text":["a"]})", std::nullopt},
        {"channel over range", R"({"kind":"offer","channel":70000})", std::nullopt},
        {"channel one over", R"({"channel":65536})", std::nullopt},
        {"negative channel", R"({"channel":-1})", std::nullopt},
        {"fractional channel", R"({"channel":1.0})", std::nullopt},
        {"exponent channel", R"({"channel":1e2})", std::nullopt},
        {"channel as text", R"({"channel":"5"})", std::nullopt},
        {"isBytes as text", R"({"isBytes":"true"})", std::nullopt},
        {"isBytes as number", R"({"isBytes":1})", std::nullopt},
        {"base64 missing padding", R"({"sound":"AA"})", std::nullopt},
        {"base64 padding inside", R"({"sound":"AA=A"})", std::nullopt},
        {"base64 three pads", R"({"sound":"A==="})", std::nullopt},
        {"base64 padding before the end", R"({"sound":"AA==AAAA"})", std::nullopt},
        {"base64 foreign character", R"({"sound":"AA*A"})", std::nullopt},
        {"sound of a wrong type", R"({"sound":[248]})", std::nullopt},
        {"bad number in an unknown key", R"({"x":01})", std::nullopt},
        {"nesting at the limit", nested(maxNesting, maxNesting), kind("a")},
        {"nesting one over the limit", nested(maxNesting + 1, maxNesting + 1), std::nullopt},
        {"a whole line of openers, never closed", nested(4 * 1024 * 1024 - 20, 0), std::nullopt},
    };
    // The last case has 4,194,284 openers and no closers. Decoding has to give up at the nesting
    // limit, since recursing once for each opener would exhaust the stack.
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.line), c.expected) << c.name;
    }
}

TEST(LineProtocol, EncodesReportLines) {
    // Designated initializers must follow the order in which the fields are declared, and the
    // encoded line is expected in that same order.
    const message full{.Kind = "k",
                       .SDP = "s",
                       .Sound = {1},
                       .Side = "d",
                       .Label = "l",
                       .Text = "t",
                       .Channel = 7,
                       .IsBytes = true,
                       .Reason = "r"};
    const struct {
        const char* name;
        message m;
        std::string expected;
    } cases[] = {
        {"closed without reason", kind("closed"), "{\"kind\":\"closed\"}\n"},
        {"empty kind still written", message{}, "{\"kind\":\"\"}\n"},
        {"sound",
         with(kind("sound"),
              [](message& m) {
                  m.Sound = {0xF8, 0xFF, 0xFE};
                  m.Side = "app";
              }),
         "{\"kind\":\"sound\",\"sound\":\"+P/+\",\"side\":\"app\"}\n"},
        {"every field in order", full,
         "{\"kind\":\"k\",\"sdp\":\"s\",\"sound\":\"AQ==\",\"side\":\"d\",\"label\":\"l\",\"text\":\"t\","
         "\"channel\":7,\"isBytes\":true,\"reason\":\"r\"}\n"},
        {"channel 0 is written", with(kind("x"), [](message& m) { m.Channel = 0; }),
         "{\"kind\":\"x\",\"channel\":0}\n"},
        {"HTML characters and separators escaped",
         with(kind("text"), [](message& m) { m.Text = "<a & b>\xE2\x80\xA8\xE2\x80\xA9"; }),
         "{\"kind\":\"text\",\"text\":\"\\u003ca \\u0026 b\\u003e\\u2028\\u2029\"}\n"},
        {"JSON escapes", with(kind("offer"), [](message& m) { m.SDP = "a\"b\\c\r\n\t\x01\x1f/"; }),
         "{\"kind\":\"offer\",\"sdp\":\"a\\\"b\\\\c\\r\\n\\t\\u0001\\u001f/\"}\n"},
        {"bad UTF-8 written as U+FFFD", with(kind("text"), [](message& m) { m.Text = "a\xFF\xC3\xA9"; }),
         "{\"kind\":\"text\",\"text\":\"a\\ufffd\xC3\xA9\"}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.m), c.expected) << c.name;
    }
}

TEST(LineProtocol, ReportsReadBackAsTheyWere) {
    message m;
    m.Kind = "text";
    m.Side = "service";
    m.Label = "oai-events";
    // Mixes quotes, HTML characters, a line separator and a four-byte character, so decode has to
    // undo each kind of escape that encode writes.
    m.Text = "{\"type\":\"x\"} <&> \xE2\x80\xA8 \xF0\x9F\x98\x80";
    m.Channel = 65535;
    m.IsBytes = true;
    // Seven bytes are two groups of three and one left over, so the base64 text ends in two pads.
    m.Sound = {0, 1, 2, 253, 254, 255, 7};
    std::string line = encode(m);
    ASSERT_EQ(line.back(), '\n');
    // The only line feed may be the one at the end, because another inside would split the report
    // for a reader that goes line by line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    line.pop_back();
    EXPECT_EQ(decode(line), m);
}

TEST(LineProtocol, Base64AndUtf8Helpers) {
    // Lengths 0 to 7 leave every remainder by three at least twice, so texts with no pad, one pad
    // and two pads all occur, as does the empty text.
    for (std::size_t n = 0; n < 8; ++n) {
        bytes b;
        // The cast wraps past 255: for i = 6 the sum is 240 + 18 = 258, which is stored as 2.
        for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(0xF0 + i * 3));
        const std::string text = toBase64(b);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(fromBase64(text), b) << n;
    }
    const std::uint8_t good[] = {'h', 0xC3, 0xA9};
    const std::uint8_t bad[] = {0xFF, 0xFE};
    // E2 announces three bytes and only two are there. The check must answer false here, whereas
    // decode replaces such a cut sequence.
    const std::uint8_t cut[] = {'a', 0xE2, 0x82};
    EXPECT_TRUE(isUtf8(good));
    EXPECT_FALSE(isUtf8(bad));
    EXPECT_FALSE(isUtf8(cut));
    EXPECT_TRUE(isUtf8({}));
}

} // namespace
} // namespace voice
