#include "BitmapFixtures.hpp"
#include "PagePainter.hpp"
#include "TextLayout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// The normalised box of a drawing-space rectangle on a W x H bitmap.
NormalizedRect boxOf(const Rect& r, double width, double height) {
    return NormalizedRect::fromBottomLeft(r, Rect{0, 0, width, height});
}

struct Extent {
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
    bool empty() const { return right < 0; }
};

// Bounding box (columns, rows from the top) of the pixels that satisfy `test`.
template <class Test>
Extent extentOf(const Bitmap& bitmap, Test test) {
    Extent e;
    for (int r = 0; r < bitmap.height(); ++r) {
        for (int x = 0; x < bitmap.width(); ++x) {
            if (test(x, r)) {
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, r);
                e.bottom = std::max(e.bottom, r);
            }
        }
    }
    return e;
}

Bitmap checkerboard(int width, int height) {
    Bitmap bitmap = filledBitmap(width, height, white);
    for (int r = 0; r < height; ++r) {
        for (int x = (r % 2); x < width; x += 2) {
            setPixel(bitmap, x, r, black);
        }
    }
    return bitmap;
}

bool isDark(const PixelColor& c) {
    return c.red + c.green + c.blue < 3 * 128;
}

} // namespace

TEST(PagePainter, EmptyPageLeavesTheBitmapUntouched) {
    Bitmap bitmap = checkerboard(64, 32);
    const Bitmap before = bitmap.snapshot();
    PagePainter(bitmap).apply(PageRedaction({}, {}, {PlacedText(NormalizedRect(0, 0, 1, 1), "a", "b", 1)}, true));
    EXPECT_EQ(std::memcmp(before.data(), bitmap.data(), before.bytes().size()), 0);
}

TEST(PagePainter, BlurGrowsTheAreaAndBlendsItSmoothly) {
    // A 100 x 40 area grown by 0.15 x 40 = 6 on every side: 112 x 52 pixels,
    // columns 94..205 and rows 146..197 from the top.
    Bitmap bitmap = checkerboard(400, 256);
    const Bitmap before = bitmap.snapshot();
    PagePainter(bitmap).apply(PageRedaction({}, {boxOf(Rect{100, 64, 100, 40}, 400, 256)}, {}, false));
    const Extent changed =
        extentOf(bitmap, [&](int x, int r) { return pixelAt(bitmap, x, r) != pixelAt(before, x, r); });
    EXPECT_EQ(changed.left, 94);
    EXPECT_EQ(changed.right, 205);
    EXPECT_EQ(changed.top, 146);
    EXPECT_EQ(changed.bottom, 197);
    // Every pixel of the area changed and is a blend, never a copied 0 or 255.
    for (int r = 146; r <= 197; ++r) {
        for (int x = 94; x <= 205; ++x) {
            const PixelColor c = pixelAt(bitmap, x, r);
            ASSERT_GT(c.red, 100) << x << "," << r;
            ASSERT_LT(c.red, 155) << x << "," << r;
            ASSERT_EQ(bitmap.pixel(x, r)[3], 255);
        }
    }
}

TEST(PagePainter, BlurOfAnAreaOutsideOrDegenerateDoesNothing) {
    Bitmap bitmap = checkerboard(50, 50);
    const Bitmap before = bitmap.snapshot();
    PagePainter(bitmap).apply(PageRedaction(
        {}, {NormalizedRect(2, 2, 0.5, 0.5), NormalizedRect(-3, 0.1, 0.5, 0.5), NormalizedRect(0.5, 0.5, 0, 0)}, {},
        false));
    EXPECT_EQ(std::memcmp(before.data(), bitmap.data(), before.bytes().size()), 0);
}

TEST(PagePainter, BlurAtTheEdgeIsClipped) {
    Bitmap bitmap = checkerboard(60, 40);
    // Reaches past the left and top edges: clipped to columns 0..31, rows 0..21.
    PagePainter(bitmap).apply(PageRedaction({}, {boxOf(Rect{-10, 20, 40, 30}, 60, 40)}, {}, false));
    const Extent changed = extentOf(bitmap, [&](int x, int r) {
        const PixelColor c = pixelAt(bitmap, x, r);
        return c != white && c != black;
    });
    // d = 0.15 x 30 = 4.5: x from -14.5 to 34.5, y from 15.5 to 54.5, rounded outwards.
    EXPECT_EQ(changed.left, 0);
    EXPECT_EQ(changed.right, 34);
    EXPECT_EQ(changed.top, 0);
    EXPECT_EQ(changed.bottom, 24);
}

TEST(PagePainter, FillGrowsByEightHundredthsOfTheHeightAndEmptyTextWritesNothing) {
    // A 200 x 20 box at (100, 100) on a 400 x 200 page: the fill covers
    // (98.4, 98.4) to (301.6, 121.6): columns 98..301, rows 78..101.
    const PixelColor paper{250, 240, 200};
    const PixelColor red{220, 0, 0};
    Bitmap bitmap = filledBitmap(400, 200, paper);
    paintBlock(bitmap, 120, 260, 84, 95, black); // the text being replaced
    for (const int x : {97, 98, 301, 302}) {
        setPixel(bitmap, x, 90, red);
    }
    for (const int r : {77, 78, 101, 102}) {
        setPixel(bitmap, 200, r, red);
    }
    PagePainter(bitmap).apply(
        PageRedaction({PlacedText(boxOf(Rect{100, 100, 200, 20}, 400, 200), "Jane Doe", "", 0.5)}, {}, {}, false));
    EXPECT_EQ(pixelAt(bitmap, 97, 90), red);
    EXPECT_EQ(pixelAt(bitmap, 98, 90), paper);
    EXPECT_EQ(pixelAt(bitmap, 301, 90), paper);
    EXPECT_EQ(pixelAt(bitmap, 302, 90), red);
    EXPECT_EQ(pixelAt(bitmap, 200, 77), red);
    EXPECT_EQ(pixelAt(bitmap, 200, 78), paper);
    EXPECT_EQ(pixelAt(bitmap, 200, 101), paper);
    EXPECT_EQ(pixelAt(bitmap, 200, 102), red);
    const Extent notPaper = extentOf(bitmap, [&](int x, int r) { return pixelAt(bitmap, x, r) != paper; });
    EXPECT_EQ(notPaper.left, 97); // only the markers outside the fill are left
    EXPECT_EQ(notPaper.right, 302);
}

TEST(PagePainter, ReplacementStartsAtTheInkAndEndsAtTheReducedMaximumWidth) {
    // Ink in columns 130..229 of a box spanning columns 100..299: the text
    // starts at column 130, and maxWidth (the box's width) loses 30 / W, so a
    // long replacement ends at column 300 at the latest.
    const int width = 400;
    const int height = 100;
    const PixelColor ink{200, 0, 0};
    Bitmap bitmap = filledBitmap(width, height, white);
    paintBlock(bitmap, 130, 229, 45, 55, ink);
    const Rect box{100, 40, 200, 20};
    const PlacedText edit(boxOf(box, width, height), "Jane", "A much longer replacement text", 200.0 / width);
    PagePainter(bitmap).apply(PageRedaction({edit}, {}, {}, false));

    const Extent text = extentOf(bitmap, [&](int x, int r) { return pixelAt(bitmap, x, r) != white; });
    ASSERT_FALSE(text.empty());
    EXPECT_GE(text.left, 130);
    EXPECT_LE(text.left, 134);
    EXPECT_LE(text.right, 300);
    EXPECT_GE(text.right, 290);
    // Drawn in the ink's colour: every pixel is a blend of ink and paper.
    std::int64_t strongest = 255;
    for (int r = text.top; r <= text.bottom; ++r) {
        for (int x = text.left; x <= text.right; ++x) {
            const PixelColor c = pixelAt(bitmap, x, r);
            ASSERT_EQ(c.green, c.blue);
            // coverage a: red = 200a + 255(1 - a), green = 255(1 - a)
            ASSERT_NEAR(double(c.red), 200 + 55.0 * c.green / 255, 1.01) << x << "," << r;
            strongest = std::min(strongest, c.green);
        }
    }
    EXPECT_LT(strongest, 100);
}

TEST(PagePainter, ReplacementSitsOnTheBaselineAtTheFittedSize) {
    // "Jane Doe" fills the box; "Ann" (no descenders) is drawn at the size at
    // which the original fills the box and stands on y = 20 + 0.21 x size.
    const int width = 600;
    const int height = 100;
    Bitmap bitmap = filledBitmap(width, height, white);
    paintBlock(bitmap, 50, 449, 62, 79, black);
    const Rect box{50, 20, 400, 20};
    const PlacedText edit(boxOf(box, width, height), "Jane Doe", "Ann", 1.0);
    PagePainter(bitmap).apply(PageRedaction({edit}, {}, {}, false));

    const double originalWidth = TextLayout::makeLine("Jane Doe", 100, black).width();
    ASSERT_GT(originalWidth, 0);
    const double size = std::min(400 * 100 / originalWidth, 20 * 1.25);
    const double baseline = 20 + 0.21 * size;
    const Extent text = extentOf(bitmap, [&](int x, int r) { return isDark(pixelAt(bitmap, x, r)); });
    ASSERT_FALSE(text.empty());
    EXPECT_NEAR(height - (text.bottom + 1), baseline, 1.0);
    const double textWidth = TextLayout::makeLine("Ann", size, black).width();
    EXPECT_NEAR(text.right + 1 - text.left, textWidth, 0.15 * textWidth);
}

TEST(PagePainter, OverlappingEditsAreSampledBeforeAnyFillAndWrittenAfterAllFills) {
    // B lies inside A. Sampled after A's fill, B would find no ink and write
    // white on white; filled after A's text, B would erase A's text.
    const int width = 400;
    const int height = 100;
    Bitmap bitmap = filledBitmap(width, height, white);
    paintBlock(bitmap, 60, 340, 30, 69, black);
    const Rect a{50, 25, 300, 50};
    const Rect b{200, 35, 140, 30};
    PagePainter(bitmap).apply(PageRedaction({PlacedText(boxOf(a, width, height), "WWWWWW", "WWWWWW", 1.0),
                                             PlacedText(boxOf(b, width, height), "MM", "MM", 1.0)},
                                            {}, {}, false));
    // Dark pixels of A's text left of B's fill, and dark pixels inside B.
    const Extent left = extentOf(bitmap, [&](int x, int r) { return x < 195 && isDark(pixelAt(bitmap, x, r)); });
    const Extent inside = extentOf(
        bitmap, [&](int x, int r) { return x > 205 && x < 335 && r > 38 && r < 62 && isDark(pixelAt(bitmap, x, r)); });
    EXPECT_FALSE(left.empty());
    EXPECT_FALSE(inside.empty());
}

TEST(TextLayout, FittedFontSizeTakesTheSmallestLimit) {
    const double W = 1000;
    const double H = 500;
    auto width = [](const char* text) { return TextLayout::makeLine(text, 100, {0, 0, 0}).width(); };
    ASSERT_GT(width("abcd"), 0);
    ASSERT_NEAR(width("abcdabcd"), 2 * width("abcd"), 1e-6 * width("abcd"));
    const NormalizedRect box(0.1, 0.1, 0.4, 0.2); // 400 x 100 on the canvas
    const struct {
        const char* name;
        PlacedText placed;
        double size;
    } cases[] = {
        // Half as long: the size at which the original fills the box.
        {"shorter", PlacedText(box, "abcdabcd", "abcd", 1.0), 400 * 100 / width("abcdabcd")},
        // Much longer: exactly as wide as maxWidth.
        {"longer", PlacedText(box, "ab", "abcdabcdabcdabcdabcdabcdabcdabcd", 0.3),
         0.3 * W * 100 / width("abcdabcdabcdabcdabcdabcdabcdabcd")},
        // Limited by 1.25 x the height.
        {"tall", PlacedText(box, "a", "a", 1.0), 125},
        // No original: height and maxWidth only.
        {"no original", PlacedText(box, "", "abcd", 1.0), 125},
        {"no original, narrow", PlacedText(box, "", "abcd", 0.01), 0.01 * W * 100 / width("abcd")},
        // Nothing to draw: height and original only.
        {"no text", PlacedText(box, "abcdabcd", "", 0.0), std::min(125.0, 400 * 100 / width("abcdabcd"))},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(fittedFontSize(c.placed, W, H), c.size, 1e-9 * c.size) << c.name;
    }
}
