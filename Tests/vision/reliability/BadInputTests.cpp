// Inputs that once made the program fail in a way it should not, each made
// from the input that found it: they must end in the program's own words.
#include "DocumentInspector.hpp"
#include "DocumentRedactor.hpp"
#include "ImageCodec.hpp"
#include "NubraVisionError.hpp"
#include "RedactionPlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> fromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> fixture(const std::string& name) {
    return fromFile(std::string(NUBRA_REDACT_FIXTURES) + "/" + name);
}

// `document` with the first `from` replaced by `to`.
std::vector<std::uint8_t> replaced(std::vector<std::uint8_t> document, const std::string& from, const std::string& to) {
    const std::string text(document.begin(), document.end());
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    std::string changed = text;
    changed.replace(at, from.size(), to);
    return {changed.begin(), changed.end()};
}

template <class Call>
void expectWord(Call call, NubraVisionError expected) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << expected.word();
    } catch (const NubraVisionError& error) {
        EXPECT_EQ(error, expected) << error.word();
    }
}

} // namespace

// A page tree claiming two thousand million pages where there is one: the
// page list was sized from the claim before any page was fetched.
TEST(BadDocuments, PageTreeClaimingFarMorePagesThanItHolds) {
    for (const char* count : {"2000000000", "2147483647"}) {
        SCOPED_TRACE(count);
        const std::vector<std::uint8_t> bytes =
            replaced(fixture("contact.pdf"), "/Count 1", std::string("/Count ") + count);
        const DocumentRedactor document(bytes);
        expectWord([&] { DocumentInspector(bytes).inspect(false); }, NubraVisionError::unreadable);
        expectWord([&] { document.apply(RedactionPlan(std::vector<PageRedaction>(1))); }, NubraVisionError::unreadable);
    }
}

// Images whose pixels the image library fails to read after the header was
// read: the library reported the failure but still handed back a buffer,
// partly never written, so the "decoded" picture (and the redacted image
// written from it) held whatever memory was there before, different on
// every run. Each must be refused every time.
TEST(BadDocuments, ImagesWhosePixelsCannotBeReadAreRefusedEveryTime) {
    for (const char* name : {"frame-data.gif", "strip-read.tif", "pixels.webp"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> bytes =
            fromFile(std::string(NUBRA_RELIABILITY_FIXTURES) + "/bad-decode/" + name);
        for (int run = 0; run < 8; ++run) {
            expectWord([&] { ImageCodec::decode(bytes); }, NubraVisionError::unreadable);
        }
        const DocumentRedactor document(bytes);
        expectWord([&] { document.apply(RedactionPlan(std::vector<PageRedaction>(1))); }, NubraVisionError::unreadable);
    }
}

// What the refusal above must not take away: a JPEG cut short, which its
// codec fills in (with a warning), still decodes, the same on every run.
TEST(BadDocuments, TruncatedJpegStillDecodesTheSameEveryTime) {
    std::vector<std::uint8_t> bytes = fromFile(std::string(NUBRA_INSPECT_FIXTURES) + "/portrait.jpg");
    ASSERT_GT(bytes.size(), 8000u);
    bytes.resize(8000);
    const ImageCodec::DecodedImage first = ImageCodec::decode(bytes);
    const ImageCodec::DecodedImage second = ImageCodec::decode(bytes);
    EXPECT_EQ(first.type, "jpeg");
    ASSERT_EQ(first.bitmap.bytes().size(), second.bitmap.bytes().size());
    EXPECT_TRUE(std::equal(first.bitmap.bytes().begin(), first.bitmap.bytes().end(), second.bitmap.bytes().begin()));
}
