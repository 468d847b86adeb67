// Inputs that once made the program fail in a way it should not, each made
// from the input that found it: they must end in the program's own words.
#include "DocumentInspector.hpp"
#include "DocumentRedactor.hpp"
#include "ImageBudget.hpp"
#include "ImageCodec.hpp"
#include "NubraVisionError.hpp"
#include "RedactionPlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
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
        ADD_FAILURE() << "no error, expected " << expected.what();
    } catch (const NubraVisionError& error) {
        EXPECT_EQ(error, expected) << error.what();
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
        expectWord([&] { (void)DocumentInspector(bytes).inspect(false); }, NubraVisionError::unreadable);
        expectWord([&] { (void)document.apply(RedactionPlan(std::vector<PageRedaction>(1))); },
                   NubraVisionError::unreadable);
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
            expectWord([&] { (void)ImageCodec::decode(bytes); }, NubraVisionError::unreadable);
        }
        const DocumentRedactor document(bytes);
        expectWord([&] { (void)document.apply(RedactionPlan(std::vector<PageRedaction>(1))); },
                   NubraVisionError::unreadable);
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

namespace {

// A JPEG 2000 codestream's start: SOC, then a SIZ marker declaring the
// size (offsets subtracted) and three components.
std::vector<std::uint8_t> codestream(std::uint32_t width, std::uint32_t height, std::uint32_t offset) {
    std::vector<std::uint8_t> bytes{0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x2F, 0x00, 0x00};
    for (const std::uint32_t value : {width, height, offset, offset, width, height, 0u, 0u}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    bytes.insert(bytes.end(), {0x00, 0x03, 0x07, 0x01, 0x01, 0x07, 0x01, 0x01, 0x07, 0x01, 0x01});
    return bytes;
}

std::vector<std::uint8_t> box(const char* type, const std::vector<std::uint8_t>& body) {
    const auto length = static_cast<std::uint32_t>(body.size() + 8);
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(type[i]));
    }
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

} // namespace

// The sizes the decoders allocate for, read from the images' own headers:
// what the image budget inside a PDF is checked against before MuPDF
// decodes anything.
TEST(ImageHeaders, SizesAsTheirDecodersWillSeeThem) {
    const std::optional<ImageHeader> bare = jpxHeader(codestream(40000, 30000, 0));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->width, 40000);
    EXPECT_EQ(bare->height, 30000);
    EXPECT_EQ(bare->components, 3);

    std::vector<std::uint8_t> jp2 = box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    for (const auto& part : {box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0}), box("xml ", std::vector<std::uint8_t>(300)),
                             box("jp2c", codestream(5000, 4000, 1000))}) {
        jp2.insert(jp2.end(), part.begin(), part.end());
    }
    const std::optional<ImageHeader> boxed = jpxHeader(jp2);
    ASSERT_TRUE(boxed);
    EXPECT_EQ(boxed->width, 4000);
    EXPECT_EQ(boxed->height, 3000);

    const std::vector<std::uint8_t> photo = fromFile(std::string(NUBRA_INSPECT_FIXTURES) + "/portrait.jpg");
    const std::optional<ImageHeader> jpeg = jpegHeader(photo);
    const ImageCodec::DecodedImage decoded = ImageCodec::decode(photo);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width * jpeg->height, std::int64_t{decoded.bitmap.width()} * decoded.bitmap.height());
    EXPECT_EQ(jpeg->components, 3);

    // Cut before the header, or not the format at all: nothing to go by.
    for (const std::vector<std::uint8_t>& junk : {std::vector<std::uint8_t>(photo.begin(), photo.begin() + 4),
                                                  std::vector<std::uint8_t>(jp2.begin(), jp2.end() - 30),
                                                  std::vector<std::uint8_t>(64, 0xFF), std::vector<std::uint8_t>{}}) {
        EXPECT_FALSE(jpegHeader(junk));
        EXPECT_FALSE(jpxHeader(junk));
    }

    EXPECT_TRUE(ImageBudget::allows(12000, 10000, 4));
    EXPECT_FALSE(ImageBudget::allows(12001, 10000, 1));
    EXPECT_FALSE(ImageBudget::allows(12000, 10000, 5)); // within the pixels, above the bytes
    EXPECT_FALSE(ImageBudget::allows(0, 10, 1));
}
