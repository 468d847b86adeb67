// The inspection model: JSON both ways, geometry, error words, words.
#include "Inspection.hpp"
#include "JsonCoding.hpp"
#include "NormalizedRect.hpp"
#include "NubraVisionError.hpp"
#include "WordSplitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Pins down the JSON form of the inspection values by exact text, by round trip and by tables of
// accepted and refused input, then checks the flip to top-left boxes, the identity of the failure
// cases and the splitting of words. The reading tests all go through decodeText, which parses the
// text and hands the root to the type's own decode, so bad syntax and a bad shape both surface
// from one call, as DecodingError. Most tests loop over a table whose case name or value is
// printed on failure, since the line number alone would not tell the cases apart.
template <class T>
T decodeText(const std::string& text) {
    const JsonDocument document = JsonDocument::parse(text);
    return T::decode(document.root());
}

// Its sides are sums of powers of two (0.0625 is 1/16), so they are exact in binary and have short
// decimal forms that can be written out by hand.
const NormalizedRect someBox{0.25, 0.5, 0.125, 0.0625};

TEST(InspectionJson, WritesEveryMemberInOrderCompactly) {
    // The first page is default-constructed and shows that empty lists and a false flag are
    // written, not left out. The second covers both text sources, a line without words and an
    // empty payload.
    const DocumentInspection inspection{{
        PageInspection{},
        PageInspection{{TextLine{"Grüße x", TextSource::embedded, someBox, {WordBox{0, 5, someBox}}},
                        TextLine{"cut", TextSource::recognized, someBox, {}}},
                       {NormalizedRect{0.1, 0.2, 0.3, 0.4}},
                       {MachineReadableCode{"", someBox}},
                       true},
    }};
    const std::string box = R"({"x":0.25,"y":0.5,"width":0.125,"height":0.0625})";
    // The whole text is compared, so a reordered member or an added space fails. Non-ASCII letters
    // stand as themselves, not as escapes, and the word length 5 counts the letters of "Grüße",
    // not its 7 bytes.
    EXPECT_EQ(encodeJson(inspection), R"({"pages":[{"lines":[],"faces":[],"codes":[],"hasAnnotations":false},)"
                                      R"({"lines":[{"text":"Grüße x","source":"embedded","box":)" +
                                          box + R"(,"words":[{"start":0,"length":5,"box":)" + box +
                                          R"(}]},)"
                                          R"({"text":"cut","source":"recognized","box":)" +
                                          box +
                                          R"(,"words":[]}],)"
                                          R"("faces":[{"x":0.1,"y":0.2,"width":0.3,"height":0.4}],)"
                                          R"("codes":[{"payload":"","box":)" +
                                          box + R"(}],"hasAnnotations":true}]})");
}

TEST(InspectionJson, RoundTripsEveryDoubleExactly) {
    // Values that show lost digits or range: 0.1 + 0.2 differs from 0.3 only in its last bits, and
    // 5e-324 is the smallest positive double.
    const std::vector<double> values{
        0.1, 1.0 / 3.0, -0.0, 1e-300, 5e-324, 0.1 + 0.2, 123456789.123456789, std::numeric_limits<double>::max(), -2.5};
    for (const double value : values) {
        // One value gives three numbers: itself, its negation and a seventh, which usually needs
        // many digits.
        const NormalizedRect rect{value, -value, value / 7, 1};
        EXPECT_EQ(decodeText<NormalizedRect>(encodeJson(rect)), rect) << value;
    }
    // The quotes and the newline in the payload must be escaped on writing and restored on
    // reading, and the thirds have no finite decimal form.
    const DocumentInspection inspection{{PageInspection{
        {TextLine{"a b", TextSource::recognized, someBox, {WordBox{2, 1, {1.0 / 3, 2.0 / 3, 0.1, 0.7}}}}},
        {},
        {MachineReadableCode{"https://x.invalid/?q=\"1\"\n", someBox}},
        false}}};
    EXPECT_EQ(decodeText<DocumentInspection>(encodeJson(inspection)), inspection);
}

TEST(InspectionJson, WriterRefusesWhatJsonCannotHold) {
    // JSON has no notation for NaN or the infinities, so the writer must throw instead of
    // producing text that no reader accepts.
    for (const double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        const NormalizedRect rect{0, bad, 0, 0};
        // Only EncodingError is caught here; any other exception leaves the loop and fails the
        // test.
        try {
            encodeJson(rect);
            ADD_FAILURE() << "written: " << bad;
        } catch (const EncodingError&) {
            // refused with the writer's own error
        }
    }
    // The bytes FF and FE never occur in UTF-8.
    const TextLine notUtf8{"\xff\xfe", TextSource::embedded, someBox, {}};
    EXPECT_THROW(encodeJson(notUtf8), EncodingError);
}

struct ReadCase {
    const char* name;
    std::string json;
    bool reads;
};

TEST(InspectionJson, ReaderIsStrictAboutMembersAndLenientAboutExtras) {
    const std::string box = R"({"x":0,"y":0,"width":1,"height":1})";
    // The extra member holds an array with an object inside, so skipping it means passing over
    // nested values too. A null member is refused just like a missing one.
    const std::vector<ReadCase> cases{
        {"rect without height", R"({"x":0,"y":0,"width":1})", false},
        {"rect with an extra member", R"({"x":0,"y":0,"width":1,"height":1,"note":[1,{"a":null}]})", true},
        {"integral rect numbers", R"({"x":0,"y":1,"width":2,"height":3e0})", true},
        {"rect number as string", R"({"x":"0","y":0,"width":1,"height":1})", false},
        {"null member", R"({"x":null,"y":0,"width":1,"height":1})", false},
        {"not an object", "[1,2,3,4]", false},
        {"not JSON", R"({"x":0,"y":0,"width":1,"height":1)", false},
        {"empty text", "", false},
    };
    for (const ReadCase& c : cases) {
        if (c.reads) {
            EXPECT_NO_THROW(decodeText<NormalizedRect>(c.json)) << c.name;
        } else {
            EXPECT_THROW(decodeText<NormalizedRect>(c.json), DecodingError) << c.name;
        }
    }
    // What counts is the value, not the spelling: 3.0 is read as a whole number, 3.5 is not. The
    // two long numbers are the largest signed 64-bit value and the one after it; as doubles both
    // would round to the same number.
    const std::vector<ReadCase> words{
        {"whole numbers", R"({"start":3,"length":4,"box":)" + box + "}", true},
        {"whole number written with a fraction", R"({"start":3.0,"length":4,"box":)" + box + "}", true},
        {"fraction", R"({"start":3.5,"length":4,"box":)" + box + "}", false},
        {"beyond 64 bits", R"({"start":9223372036854775808,"length":4,"box":)" + box + "}", false},
        {"largest 64-bit", R"({"start":9223372036854775807,"length":4,"box":)" + box + "}", true},
        {"boolean", R"({"start":true,"length":4,"box":)" + box + "}", false},
        {"missing box", R"({"start":3,"length":4})", false},
    };
    for (const ReadCase& c : words) {
        if (c.reads) {
            EXPECT_NO_THROW(decodeText<WordBox>(c.json)) << c.name;
        } else {
            EXPECT_THROW(decodeText<WordBox>(c.json), DecodingError) << c.name;
        }
    }
    // Source names match by exact case, and an empty object does not pass for an empty array.
    const std::vector<ReadCase> lines{
        {"embedded", R"({"text":"a","source":"embedded","box":)" + box + R"(,"words":[]})", true},
        {"recognized", R"({"text":"a","source":"recognized","box":)" + box + R"(,"words":[]})", true},
        {"other source", R"({"text":"a","source":"Embedded","box":)" + box + R"(,"words":[]})", false},
        {"words not an array", R"({"text":"a","source":"embedded","box":)" + box + R"(,"words":{}})", false},
    };
    for (const ReadCase& c : lines) {
        if (c.reads) {
            EXPECT_NO_THROW(decodeText<TextLine>(c.json)) << c.name;
        } else {
            EXPECT_THROW(decodeText<TextLine>(c.json), DecodingError) << c.name;
        }
    }
    // The number 1 does not stand for true, just as true was refused as a number above.
    EXPECT_THROW(decodeText<PageInspection>(R"({"lines":[],"faces":[],"codes":[],"hasAnnotations":1})"), DecodingError);
    // Four different values, so that two swapped members would show.
    EXPECT_EQ(decodeText<NormalizedRect>(R"({"x":1,"y":2,"width":3,"height":4,"z":9})"), NormalizedRect(1, 2, 3, 4));
}

TEST(NormalizedRect, FromBottomLeft) {
    struct Case {
        Rect rect;
        Rect bounds;
        NormalizedRect expected;
    };
    // The new y is the distance from the top of the bounds to the top of the box. In the PDF case
    // the box spans 708 to 720, which leaves 792 - 720 = 72 points. In the last case the top is at
    // 2.5, giving 1 - 2.5 = -1.5: boxes outside the bounds are not clamped.
    const std::vector<Case> cases{
        {{0.25, 0.5, 0.5, 0.25}, {0, 0, 1, 1}, {0.25, 0.25, 0.5, 0.25}},
        {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}},
        // A PDF box of a 612 x 792 page: 72 points from the left and top.
        {{72, 792 - 72 - 12, 100, 12}, {0, 0, 612, 792}, {72.0 / 612, 72.0 / 792, 100.0 / 612, 12.0 / 792}},
        // Frames that do not start at the origin, boxes reaching outside.
        {{10, 20, 5, 5}, {10, 20, 10, 10}, {0, 0.5, 0.5, 0.5}},
        {{-1, 1.5, 2, 1}, {0, 0, 1, 1}, {-1, -1.5, 2, 1}},
    };
    for (const Case& c : cases) {
        const NormalizedRect got = NormalizedRect::fromBottomLeft(c.rect, c.bounds);
        // Compared within a few units in the last place, because the expected fractions may be
        // rounded differently from the computed ones.
        EXPECT_DOUBLE_EQ(got.x, c.expected.x);
        EXPECT_DOUBLE_EQ(got.y, c.expected.y);
        EXPECT_DOUBLE_EQ(got.width, c.expected.width);
        EXPECT_DOUBLE_EQ(got.height, c.expected.height);
    }
}

// The five document failures, each its own case of the one failure type;
// the words of the cases are the command line's (its end-to-end tests).
TEST(NubraVisionError, EachErrorNamesItsOwnCase) {
    const std::vector<std::pair<NubraVisionError, VisionFailure>> cases{
        {NubraVisionError::unreadable, VisionFailure::unreadable},
        {NubraVisionError::encrypted, VisionFailure::encrypted},
        {NubraVisionError::tooLarge, VisionFailure::tooLarge},
        {NubraVisionError::planMismatch, VisionFailure::planMismatch},
        {NubraVisionError::renderingFailed, VisionFailure::renderingFailed},
    };
    for (const auto& [error, failure] : cases) {
        // The failure is read through the base class, as a handler that catches VisionError would
        // see it.
        const VisionError& thrown = error;
        EXPECT_EQ(thrown.failure(), failure);
        EXPECT_EQ(NubraVisionError(failure), error);
        EXPECT_STRNE(error.what(), "");
    }
    // A hash that ignored the failure would give both the same value.
    EXPECT_NE(std::hash<NubraVisionError>{}(NubraVisionError::tooLarge),
              std::hash<NubraVisionError>{}(NubraVisionError::encrypted));
}

// The expected positions count Unicode scalars, while the splitter returns byte ranges; the test
// converts between them.
struct WordCase {
    const char* name;
    std::string text;
    std::vector<std::pair<std::int64_t, std::int64_t>> words; // start, length in scalars
};

TEST(WordSplitter, RunsOfNonWhitespaceCountedInScalars) {
    // A combining mark or a joiner counts as a scalar of its own: "nai", mark, "ve" make 6. In the
    // tab case \r and \n count separately, so "e" starts at 9. Some literals are split because a
    // following c, d or b would be read as another digit of the hex escape.
    const std::vector<WordCase> cases{
        {"two spaces", "Hello  World", {{0, 5}, {7, 5}}},
        {"combining diaeresis", "nai\xCC\x88ve x", {{0, 6}, {7, 1}}},
        {"emoji first", "\xF0\x9F\x98\x80 next", {{0, 1}, {2, 4}}},
        {"tabs, no-break and ideographic spaces",
         "a\tb\xC2\xA0"
         "c\xE3\x80\x80"
         "d\r\ne",
         {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {9, 1}}},
        {"leading and trailing whitespace", "  a  ", {{2, 1}}},
        {"mark after a space stays with the space",
         "a \xCC\x88"
         "b",
         {{0, 1}, {3, 1}}},
        {"zero-width joiner sequence is one word", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB ok", {{0, 3}, {4, 2}}},
        {"only whitespace", " \t\n", {}},
        {"empty", "", {}},
    };
    for (const WordCase& c : cases) {
        std::vector<std::pair<std::int64_t, std::int64_t>> got;
        for (const TextRange& range : WordSplitter::wordRanges(c.text)) {
            const std::string_view text = c.text;
            // The start is the number of scalars before the range. For "next" after the emoji, the
            // range begins at byte 5, and those 5 bytes hold 2 scalars, the emoji and the space.
            got.emplace_back(WordSplitter::scalarCount(text.substr(0, range.begin)),
                             WordSplitter::scalarCount(text.substr(range.begin, range.end - range.begin)));
        }
        EXPECT_EQ(got, c.words) << c.name;
    }
}

} // namespace
