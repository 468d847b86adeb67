#include "BitmapFixtures.hpp"
#include "ColorSampler.hpp"

#include <gtest/gtest.h>

TEST(ColorSampler, PixelFrameCoversWholePixelsClippedToTheBitmap) {
    const Bitmap bitmap = filledBitmap(50, 30, white);
    const ColorSampler sampler(bitmap);
    using Frame = ColorSampler::PixelFrame;
    const struct {
        Rect rect;
        Frame frame;
    } cases[] = {
        {{10, 10, 20, 10}, {10, 29, 10, 19}},   {{10.5, 10.2, 5.3, 2.1}, {10, 15, 17, 19}},
        {{-5, -5, 10, 10}, {0, 4, 25, 29}},     // clipped at the bottom-left corner
        {{100, 100, 5, 5}, {0, 0, 0, 0}},       // no common point: the top-left pixel
        {{10, 10, 0, 5}, {10, 9, 15, 19}},      // zero width on a pixel boundary: no columns
        {{50, 0, 5, 5}, {50, 49, 25, 29}},      // touches the right edge only
        {{30, 20, -20, -10}, {10, 29, 10, 19}}, // negative sizes are standardised
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sampler.pixelFrame(c.rect), c.frame) << c.rect.x << "," << c.rect.y;
    }
}

TEST(ColorSampler, BlackTextOnWhitePaper) {
    Bitmap bitmap = filledBitmap(50, 30, white);
    // Box (10, 10, 20, 10) covers columns 10..29 and rows 10..19 from the top.
    paintBlock(bitmap, 14, 21, 12, 17, black);
    const ColorSampler sampler(bitmap);
    const Rect box{10, 10, 20, 10};
    const PixelColor background = sampler.backgroundColor(box);
    EXPECT_EQ(background, white);
    EXPECT_EQ(sampler.inkColor(box, background), black); // 48 of 200 samples black, k = 10
    EXPECT_EQ(sampler.inkExtent(box, background), (Rect{14, 10, 8, 10}));
}

TEST(ColorSampler, BackgroundIsTheRingMedianWithTheUpperMiddleForEvenCounts) {
    // Box (10, 10, 20, 20) in 40 x 40: the ring is columns 8..31, rows 8..31,
    // 48 samples along the rows and 48 down the sides.
    const PixelColor gray{128, 128, 128};
    for (const auto& [lastGrayRow, expected] : {std::pair{19, white}, std::pair{20, gray}}) {
        Bitmap bitmap = filledBitmap(40, 40, white);
        paintBlock(bitmap, 0, 39, 0, lastGrayRow, gray);
        // 48 grey and 48 white samples: index 48 of the sorted values is white;
        // one more grey row makes 50 grey samples and a grey median.
        EXPECT_EQ(ColorSampler(bitmap).backgroundColor(Rect{10, 10, 20, 20}), expected) << lastGrayRow;
    }
}

TEST(ColorSampler, LongRingSidesAreSampledInSteps) {
    // A box 1000 wide and 30 high: the ring spans columns 48..1051 (span
    // 1003), so its rows are read every 5 columns from 48 on; its sides
    // (span 33) at every row.
    for (const auto& [offset, expected] : {std::pair{0, black}, std::pair{1, white}}) {
        Bitmap bitmap = filledBitmap(1100, 100, white);
        const int top = 100 - 62; // ring rows 38 and 71 from the top
        const int bottom = 100 - 29;
        for (int x = 48 + offset; x <= 1051; x += 5) {
            setPixel(bitmap, x, top, black);
            setPixel(bitmap, x, bottom, black);
        }
        // On the sampled columns: 402 black of 470 samples; one column off, none.
        EXPECT_EQ(ColorSampler(bitmap).backgroundColor(Rect{50, 30, 1000, 30}), expected) << offset;
    }
}

TEST(ColorSampler, InkIsTheMedianOfTheMostDifferentFivePercent) {
    {
        // 10 samples: k = 1, the most different sample; of two at the same
        // distance the first in reading order wins (stable sort).
        Bitmap bitmap = filledBitmap(10, 1, white);
        setPixel(bitmap, 3, 0, {255, 255, 0});
        setPixel(bitmap, 7, 0, {0, 255, 255});
        setPixel(bitmap, 5, 0, {200, 200, 200});
        EXPECT_EQ(ColorSampler(bitmap).inkColor(Rect{0, 0, 10, 1}, white), (PixelColor{255, 255, 0}));
    }
    {
        // 100 samples: k = 5; greys 0, 10, 20, 30, 40 are the five darkest, 50 is not.
        Bitmap bitmap = filledBitmap(10, 10, white);
        const int values[] = {40, 0, 50, 30, 10, 20};
        for (int i = 0; i < 6; ++i) {
            setPixel(bitmap, 2 + i, 4, {values[i], values[i], values[i]});
        }
        EXPECT_EQ(ColorSampler(bitmap).inkColor(Rect{0, 0, 10, 10}, white), (PixelColor{20, 20, 20}));
    }
    {
        // Light text on a dark band.
        Bitmap bitmap = filledBitmap(20, 20, {20, 20, 60});
        paintBlock(bitmap, 5, 14, 5, 14, {240, 240, 200});
        const ColorSampler sampler(bitmap);
        const PixelColor background = sampler.backgroundColor(Rect{2, 2, 16, 16});
        EXPECT_EQ(background, (PixelColor{20, 20, 60}));
        EXPECT_EQ(sampler.inkColor(Rect{2, 2, 16, 16}, background), (PixelColor{240, 240, 200}));
    }
}

TEST(ColorSampler, InkExtentNarrowsToInkColumnsOnly) {
    Bitmap bitmap = filledBitmap(400, 50, white);
    // Box columns 100..300, rows 20..39 from the top.
    const Rect box{100, 10, 201, 20};
    for (int x = 120; x <= 180; ++x) {
        setPixel(bitmap, x, 20 + x % 20, black);
    }
    setPixel(bitmap, 110, 25, {225, 225, 225}); // a distance of about 52: not ink
    setPixel(bitmap, 350, 25, black);           // outside the box
    const ColorSampler sampler(bitmap);
    EXPECT_EQ(sampler.inkExtent(box, white), (Rect{120, 10, 61, 20}));

    // No pixel more than 60 away from the background: the box unchanged.
    const Rect empty{10, 5, 50, 30};
    EXPECT_EQ(sampler.inkExtent(empty, white), empty);
}

TEST(ColorSampler, NothingToSampleGivesTheDefaults) {
    const Bitmap bitmap = filledBitmap(20, 20, {90, 90, 90});
    const ColorSampler sampler(bitmap);
    // Zero width on a whole pixel: no samples inside.
    const Rect line{10, 5, 0, 5};
    EXPECT_EQ(sampler.inkColor(line, white), black);
    EXPECT_EQ(sampler.inkExtent(line, white), line);
    // Far outside (even grown by 2): the single top-left pixel.
    EXPECT_EQ(sampler.backgroundColor(Rect{500, 500, 10, 10}), (PixelColor{90, 90, 90}));
    EXPECT_EQ(ColorSampler::median({}), std::nullopt);
    EXPECT_EQ(ColorSampler::median({{1, 9, 5}, {3, 7, 4}, {2, 8, 6}, {4, 1, 1}}), (PixelColor{3, 8, 5}));
}
