/*
 * Runs the redactor end to end on documents held in memory, then checks the two steps that shrink
 * and compress a page picture, and last feeds the painter extreme geometry. Decoding is checked
 * independently: image output goes back through the codec, while compressed samples are inflated
 * with zlib and, where row predictors were used, unfiltered by a helper here. That helper rebuilds
 * rows from the top and bytes from the left, because a predictor reads values already restored.
 */
#include "BitmapFixtures.hpp"
#include "DocumentRedactor.hpp"
#include "ImageCodec.hpp"
#include "ImageCompression.hpp"
#include "NubraVisionError.hpp"
#include "PagePainter.hpp"
#include "RedactionPlan.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace {

// The stream state is not checked, so a file that cannot be opened yields an empty vector. The
// test then fails on its expected result: a missing locked.pdf, for example, would be reported as
// unreadable instead of encrypted.
std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream in(std::string(NUBRA_REDACT_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

RedactionPlan emptyPlan(std::size_t pages, bool rasterize = false) {
    return RedactionPlan(std::vector<PageRedaction>(pages, PageRedaction({}, {}, {}, rasterize)));
}

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Undoes the PNG row filters of a Flate stream with predictor 15.
std::vector<std::uint8_t> unfilter(const std::vector<std::uint8_t>& compressed, int width, int height, int components) {
    // Each stored row is one filter byte followed by stride sample bytes. At 301 x 67 with 3
    // components the stride is 903 and the inflated data is 904 * 67 = 60568 bytes.
    const std::size_t stride = static_cast<std::size_t>(width * components);
    std::vector<std::uint8_t> raw((stride + 1) * static_cast<std::size_t>(height));
    // In and out parameter: the buffer's capacity on entry, the inflated size on return. Comparing
    // it afterwards catches a stream that ends early.
    uLongf length = raw.size();
    EXPECT_EQ(uncompress(raw.data(), &length, compressed.data(), compressed.size()), Z_OK);
    EXPECT_EQ(length, raw.size());
    std::vector<std::uint8_t> out(stride * static_cast<std::size_t>(height));
    const auto bpp = static_cast<std::size_t>(components);
    for (std::size_t r = 0; r < static_cast<std::size_t>(height); ++r) {
        const std::uint8_t kind = raw[r * (stride + 1)];
        const std::uint8_t* in = &raw[r * (stride + 1) + 1];
        std::uint8_t* line = &out[r * stride];
        // Points into the restored output, not the filtered input. The first row has none above
        // it, so its upper neighbours count as 0.
        const std::uint8_t* above = r > 0 ? line - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            const int a = i >= bpp ? line[i - bpp] : 0;
            const int b = above ? above[i] : 0;
            const int c = above && i >= bpp ? above[i - bpp] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Indexed by filter kind: none, left, above, average, Paeth. Paeth takes the neighbour
            // nearest to a + b - c, with ties going to a, then b. For a = 50, b = 60, c = 40 the
            // estimate is 70, the distances are 20, 10 and 30, and b is chosen.
            const int predictors[] = {0, a, b, (a + b) / 2, (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c)};
            // This expectation does not stop the test, so the modulo below keeps a bad filter byte
            // from indexing past the table.
            EXPECT_LT(kind, 5);
            // The sum wraps modulo 256, as PNG filters require: 250 plus a predictor of 10 gives
            // 4.
            line[i] = static_cast<std::uint8_t>(in[i] + predictors[kind % 5]);
        }
    }
    return out;
}

} // namespace

// The same undecodable bytes give planMismatch with two plan pages or none but unreadable with
// one, which pins the order for images: the page count is checked before decoding.
TEST(DocumentRedaction, FailuresOfThePlanAndTheDocument) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> document;
        RedactionPlan plan;
        NubraVisionError error;
    } cases[] = {
        {"image with two plan pages, not decoded", bytesOf("no image"), emptyPlan(2), NubraVisionError::planMismatch},
        {"image with no plan page", bytesOf("no image"), emptyPlan(0), NubraVisionError::planMismatch},
        {"undecodable image", bytesOf("no image"), emptyPlan(1), NubraVisionError::unreadable},
        {"empty document", {}, emptyPlan(1), NubraVisionError::unreadable},
        {"PDF that does not open", bytesOf("%PDF-1.7 broken"), emptyPlan(1), NubraVisionError::unreadable},
        {"locked PDF", fixture("locked.pdf"), emptyPlan(1), NubraVisionError::encrypted},
        {"3 pages, plan of 4", fixture("three-pages.pdf"), emptyPlan(4), NubraVisionError::planMismatch},
        {"3 pages, plan of 2", fixture("three-pages.pdf"), emptyPlan(2, true), NubraVisionError::planMismatch},
    };
    for (const auto& c : cases) {
        try {
            (void)DocumentRedactor(c.document).apply(c.plan);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const NubraVisionError& error) {
            EXPECT_EQ(error, c.error) << c.name << ": " << error.what();
        }
    }
}

TEST(DocumentRedaction, ImageIsPaintedAndWrittenInItsOwnType) {
    Bitmap picture = filledBitmap(60, 30, {10, 200, 30});
    paintBlock(picture, 0, 29, 0, 29, white);
    paintBlock(picture, 5, 20, 10, 18, black);
    const std::vector<std::uint8_t> png = ImageCodec::encode(picture, "png");
    // One edit over the black block, nothing written: paper colour only.
    const PlacedText edit(NormalizedRect(4 / 60.0, 9 / 30.0, 18 / 60.0, 11 / 30.0), "x", "", 1);
    // The box spans columns 4 to 21, one pixel beyond the block on either side and well inside the
    // white half. The paper colour sampled around it is therefore white, not the green of the
    // right half.
    const std::vector<std::uint8_t> out =
        DocumentRedactor(png).apply(RedactionPlan({PageRedaction({edit}, {}, {}, false)}));
    const ImageCodec::DecodedImage decoded = ImageCodec::decode(out);
    EXPECT_EQ(decoded.type, "png");
    ASSERT_EQ(decoded.bitmap.width(), 60);
    ASSERT_EQ(decoded.bitmap.height(), 30);
    EXPECT_EQ(pixelAt(decoded.bitmap, 12, 14), white);
    EXPECT_EQ(pixelAt(decoded.bitmap, 45, 14), (PixelColor{10, 200, 30}));
}

TEST(DocumentRedaction, SmallestImageIsGreyOnlyWithoutColour) {
    Bitmap bitmap(3, 2);
    setPixel(bitmap, 0, 0, {7, 7, 7});
    setPixel(bitmap, 2, 1, {200, 200, 200});
    bitmap.pixel(1, 0)[3] = 0; // alpha is not looked at
    SmallestImage gray = bitmap.makeSmallestImage();
    EXPECT_EQ(gray.components, 1);
    EXPECT_EQ(gray.samples, (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 200}));

    // A difference of one in a single channel is enough to switch to three components. This pixel
    // has index 1 * 3 + 1 = 4, so its samples start at 12.
    setPixel(bitmap, 1, 1, {1, 2, 1});
    const SmallestImage colour = bitmap.makeSmallestImage();
    EXPECT_EQ(colour.components, 3);
    ASSERT_EQ(colour.samples.size(), 18u);
    EXPECT_EQ(std::vector<std::uint8_t>(colour.samples.begin() + 12, colour.samples.begin() + 15),
              (std::vector<std::uint8_t>{1, 2, 1}));
}

TEST(DocumentRedaction, EmbeddedImageStreamDecodesToTheSamePixels) {
    // A smooth gradient (predictors pay) and paper with strokes, grey and
    // colour; small, and large enough to be compressed in parts side by side.
    const std::vector<std::pair<int, int>> sizes{{301, 67}, {1703, 701}};
    for (const auto& [width, height] : sizes)
        for (const bool gradient : {true, false}) {
            for (const int components : {1, 3}) {
                SmallestImage image;
                image.width = width;
                image.height = height;
                image.components = components;
                for (int r = 0; r < image.height; ++r) {
                    for (int x = 0; x < image.width; ++x) {
                        for (int c = 0; c < components; ++c) {
                            // Including c makes some stroke pixels coloured: at x = 1, r = 5 the
                            // remainders are 22, 0 and 1, giving 255, 0, 0.
                            const int stroke = (x * 7 + r * 3 + c) % 23 < 3 ? 0 : 255;
                            image.samples.push_back(
                                static_cast<std::uint8_t>(gradient ? (x + 2 * r + 40 * c) % 256 : stroke));
                        }
                    }
                }
                const CompressedImage compressed = compressImage(image);
                // Only the gradient must use predictors. For strokes either choice is accepted,
                // and the flag decides how the stream is decoded.
                if (gradient) {
                    EXPECT_TRUE(compressed.pngPredictors);
                }
                if (compressed.pngPredictors) {
                    EXPECT_EQ(unfilter(compressed.bytes, image.width, image.height, components), image.samples);
                } else {
                    std::vector<std::uint8_t> raw(image.samples.size());
                    uLongf length = raw.size();
                    ASSERT_EQ(uncompress(raw.data(), &length, compressed.bytes.data(), compressed.bytes.size()), Z_OK);
                    EXPECT_EQ(length, raw.size());
                    EXPECT_EQ(raw, image.samples);
                }
            }
        }
}

TEST(PagePainter, ExtremeBoxesAreClippedWithoutFailing) {
    Bitmap bitmap = filledBitmap(40, 30, white);
    paintBlock(bitmap, 10, 20, 10, 20, black);
    const double big = 1e300;
    const double huge = std::numeric_limits<double>::max();
    const std::vector<NormalizedRect> boxes = {
        {-big, -big, 2 * big, 2 * big}, {big, big, big, big}, {0.2, 0.2, -0.5, -0.5}, {0.5, 0.5, 0, 0},
        {-huge, 0, huge, huge},         {0, 0, 1, 1},
    };
    std::vector<PlacedText> edits;
    for (const NormalizedRect& box : boxes) {
        // Reusing the box width as the maximum text width also passes negative, zero and enormous
        // limits. The second edit adds a negative limit with no original text to measure.
        edits.emplace_back(box, "original", "replacement", box.width);
        edits.emplace_back(box, "", "x", -1.0);
    }
    // The boxes serve as blur areas too, so both painting paths meet them. Only the absence of an
    // exception is checked, not the resulting pixels.
    EXPECT_NO_THROW(PagePainter(bitmap).apply(PageRedaction(edits, boxes, {}, false)));
}
