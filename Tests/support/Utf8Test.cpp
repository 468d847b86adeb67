/*
 * Checks decoding, encoding, sanitizing and validation of UTF-8 against one table of inputs and
 * the scalars they must give. Sanitizing has to equal encoding those scalars.
 */
#include "Support/Utf8.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::string_view input;
    std::u32string_view scalars;
};

// Ill-formed input follows Unicode's "maximal subpart" practice: one U+FFFD
// per subpart, so decoders agree on how many replacements there are.
const Case cases[] = {
    {"ascii", "abc", U"abc"},
    {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600"},
    {"lone continuation", "a\x80z", U"a\uFFFDz"},
    {"overlong two bytes", "\xC0\xAF", U"\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
    {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"truncated at the end", "ok\xE2\x82", U"ok\uFFFD"},
    {"truncated before ascii",
     "\xF0\x9F\x98"
     "x",
     U"\uFFFDx"},
    {"invalid lead",
     "\xFF"
     "a",
     U"\uFFFDa"},
    {"replacement itself", "\xEF\xBF\xBD", U"\uFFFD"},
};

TEST(Utf8, DecodesByMaximalSubparts) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::decodeUtf8(c.input), c.scalars);
        EXPECT_EQ(support::sanitizeUtf8(c.input), support::encodeUtf8(c.scalars));
        // A round trip restores the input only if nothing was replaced. Looking for U+FFFD in the
        // result would not do, since the last case holds a well-formed one.
        const bool wellFormed = support::encodeUtf8(support::decodeUtf8(c.input)) == c.input;
        EXPECT_EQ(support::isValidUtf8(c.input), wellFormed);
    }
}

TEST(Utf8, EncodesScalarsAndReplacesNonScalars) {
    // The literal is split because a hex escape takes in every hex digit after it, and the letter
    // e is one.
    EXPECT_EQ(support::encodeUtf8(U"R\u00E9n\u00E9e \U0001F600"), "R\xC3\xA9n\xC3\xA9"
                                                                  "e \xF0\x9F\x98\x80");
    std::string out;
    // A surrogate, then the first value past U+10FFFF: each becomes the three bytes of U+FFFD.
    support::appendUtf8(out, 0xD800);
    support::appendUtf8(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
