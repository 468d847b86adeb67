// Bitmaps, image files and PDF reading, on small committed fixtures.
#include "Bitmap.hpp"
#include "DocumentInspector.hpp"
#include "ImageCodec.hpp"
#include "NubraVisionError.hpp"
#include "OpenCvFaceDetector.hpp"
#include "PDFPageRenderer.hpp"
#include "PDFFile.hpp"
#include "PDFTextLayer.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <functional>
#include <iterator>
#include <string>

namespace {

// Reads a whole fixture file. A file that cannot be opened is recorded as a failure, but the
// caller still gets an empty vector and runs on.
std::vector<std::uint8_t> fixture(const std::string& name) {
    std::ifstream file(std::string(NUBRA_INSPECT_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

// Passes only if run throws a NubraVisionError equal to expected. An exception of another type is
// not caught here and ends the test as a failure. The label what tells apart the many calls within
// one test.
void expectError(const std::function<void()>& run, const NubraVisionError& expected, const std::string& what) {
    try {
        run();
        ADD_FAILURE() << what << ": no error";
    } catch (const NubraVisionError& error) {
        EXPECT_EQ(error, expected) << what << ": " << error.what();
    }
}

// Appends one PNG chunk: the length of the data, the four-letter type, the data and a checksum.
// Both numbers are written with the highest byte first, so a length of 13 becomes 0, 0, 0, 13.
void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        png.push_back(static_cast<std::uint8_t>(data.size() >> shift));
    }
    // Taken after the length is written, because the checksum covers the type and the data but not
    // the length.
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
    for (int shift = 24; shift >= 0; shift -= 8) {
        png.push_back(static_cast<std::uint8_t>(crc >> shift));
    }
}

// A PNG that announces the given size but holds the pixels of one row only.
std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    for (const std::uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    // With the two four-byte sizes these five bytes make up the 13 that an IHDR chunk must have.
    header.insert(header.end(), {8, 0, 0, 0, 0}); // 8-bit grey
    appendChunk(png, "IHDR", header);
    // In PNG each row starts with a filter byte, hence the one extra byte before the grey samples;
    // zero means no filter.
    const std::vector<std::uint8_t> row(width + 1, 0);
    std::vector<std::uint8_t> packed(compressBound(static_cast<uLong>(row.size())));
    // Goes in as the room available and comes back as the bytes used, to which packed is then cut.
    // compressBound makes the room large enough for any content.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packedSize, row.data(), static_cast<uLong>(row.size()));
    packed.resize(packedSize);
    appendChunk(png, "IDAT", packed);
    return png;
}

TEST(Bitmap, SizeLimitsAndLayout) {
    expectError([] { Bitmap(0, 10); }, NubraVisionError::unreadable, "width 0");
    expectError([] { Bitmap(10, -1); }, NubraVisionError::unreadable, "height -1");
    // 17'142'858 x 7 is 120'000'006 pixels, just above 120 million, as is the single row below.
    // The area is what counts, not the length of a side.
    expectError([] { Bitmap(17'142'858, 7); }, NubraVisionError::tooLarge, "17142858 x 7");
    expectError([] { Bitmap(120'000'001, 1); }, NubraVisionError::tooLarge, "120000001 x 1");

    Bitmap bitmap(4, 3);
    // Four pixels of four bytes, with no padding at the end of a row.
    EXPECT_EQ(bitmap.bytesPerRow(), 16u);
    for (const std::uint8_t byte : bitmap.bytes()) {
        ASSERT_EQ(byte, 0);
    }
    // Drawing origin bottom-left: the bottom row in drawing units is the last in memory.
    bitmap.fill(Rect{1, 0, 2, 1}, Rgba{10, 20, 30, 255});
    // The rectangle covers columns 1 and 2 of the bottom row, which is row 2 of 3 in memory.
    // Column 0 and the row above must stay clear.
    EXPECT_EQ(bitmap.pixel(1, 2)[0], 10);
    EXPECT_EQ(bitmap.pixel(2, 2)[3], 255);
    EXPECT_EQ(bitmap.pixel(0, 2)[3], 0);
    EXPECT_EQ(bitmap.pixel(1, 1)[3], 0);
    // Copies share pixels; snapshots do not.
    Bitmap shared = bitmap;
    // Taken before the next fill, so it must still show the clear pixel that bitmap, sharing its
    // pixels with shared, has lost.
    const Bitmap snapshot = bitmap.snapshot();
    shared.fill(Rect{-5, -5, 100, 100}, Rgba{1, 2, 3, 255});
    EXPECT_EQ(bitmap.pixel(0, 0)[0], 1);
    EXPECT_EQ(snapshot.pixel(0, 0)[0], 0);
    // Rectangles far outside, infinite or NaN are clipped, never written past the pixels.
    const double huge = 1.7e308;
    const double inf = std::numeric_limits<double>::infinity();
    // This has to be a snapshot: a plain copy would share its pixels and change along with bitmap,
    // and the comparison below could not fail.
    const Bitmap before = bitmap.snapshot();
    // The first rectangle ends at -huge + huge = 0 on the right and far below zero at the top, so
    // it touches no pixel. The others start beyond the edge or have no usable position or size.
    for (const Rect& outside : {Rect{-huge, -huge, huge, huge / 2}, Rect{-inf, 0, 1, 1}, Rect{0, -inf, 1, 1},
                                Rect{std::nan(""), 0, 1, 1}, Rect{0, 0, std::nan(""), 1}, Rect{10, 10, 5, 5}}) {
        bitmap.fill(outside, Rgba{9, 9, 9, 255});
    }
    EXPECT_TRUE(std::equal(before.bytes().begin(), before.bytes().end(), bitmap.bytes().begin()));
    // The far edges are -huge + inf = inf, so the rectangle reaches past the bitmap on all sides.
    bitmap.fill(Rect{-huge, -huge, inf, inf}, Rgba{4, 5, 6, 255}); // everything
    EXPECT_EQ(bitmap.pixel(0, 0)[2], 6);
    EXPECT_EQ(bitmap.pixel(3, 2)[2], 6);
    // Columns 3 and 4 are asked for, but the last one is 3. Unlike fill, crop refuses a rectangle
    // that sticks out instead of clipping it.
    expectError([&] { (void)bitmap.crop(Rect{3, 0, 2, 1}); }, NubraVisionError::renderingFailed, "crop outside");
    EXPECT_EQ(bitmap.crop(Rect{1, 2, 2, 1}).pixel(0, 0)[0], 4);
}

TEST(ImageCodec, DecodesUprightFirstFrameKeepingTransparency) {
    const ImageCodec::DecodedImage png = ImageCodec::decode(fixture("half-transparent.png"));
    EXPECT_EQ(png.type, "png");
    EXPECT_EQ(png.bitmap.width(), 16);
    EXPECT_EQ(png.bitmap.height(), 8);
    // The left half is transparent and comes back as four zeros, not blended onto a background;
    // the right half stays opaque red.
    const std::uint8_t* clear = png.bitmap.pixel(2, 3);
    EXPECT_EQ(std::vector<int>(clear, clear + 4), (std::vector<int>{0, 0, 0, 0}));
    const std::uint8_t* red = png.bitmap.pixel(12, 3);
    EXPECT_EQ(std::vector<int>(red, red + 4), (std::vector<int>{255, 0, 0, 255}));

    // Stored 40 x 30 with a quarter-turn orientation: 30 x 40, red on top.
    const ImageCodec::DecodedImage jpeg = ImageCodec::decode(fixture("oriented.jpg"));
    EXPECT_EQ(jpeg.type, "jpeg");
    EXPECT_EQ(jpeg.bitmap.width(), 30);
    EXPECT_EQ(jpeg.bitmap.height(), 40);
    // JPEG does not keep colours exactly, so the red and blue ends are checked against bounds, not
    // fixed values.
    EXPECT_GT(jpeg.bitmap.pixel(15, 0)[0], 200);
    EXPECT_LT(jpeg.bitmap.pixel(15, 0)[2], 60);
    EXPECT_GT(jpeg.bitmap.pixel(15, 39)[2], 200);

    const ImageCodec::DecodedImage gif = ImageCodec::decode(fixture("animated.gif"));
    EXPECT_EQ(gif.type, "gif");
    EXPECT_EQ(gif.bitmap.height(), 6);
    EXPECT_EQ(gif.bitmap.pixel(5, 3)[1], 255); // the green first frame
    EXPECT_EQ(gif.bitmap.pixel(5, 3)[2], 0);
}

// Input that is no supported image has to give unreadable, even if it is a valid document of
// another kind. The PNG at the end has to give tooLarge instead: its header announces 12001 x
// 10000 = 120'010'000 pixels, although nearly all of them are missing.
TEST(ImageCodec, RefusesBeforeDecoding) {
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> unreadable{
        {"empty", {}},
        {"arbitrary bytes", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
        {"a PDF", fixture("text.pdf")},
        {"an SVG", std::vector<std::uint8_t>{'<', 's', 'v', 'g', ' ', 'x', 'm', 'l', 'n', 's', '=', '"', 'h', 't',
                                             't', 'p', ':', '/', '/', 'w', 'w', 'w', '.', 'w', '3', '.', 'o', 'r',
                                             'g', '/', '2', '0', '0', '0', '/', 's', 'v', 'g', '"', '/', '>'}},
    };
    for (const auto& [name, bytes] : unreadable) {
        expectError([&] { (void)ImageCodec::decode(bytes); }, NubraVisionError::unreadable, name);
    }
    // Only the header is there: the size alone decides, before any pixel.
    expectError([] { (void)ImageCodec::decode(pngHeaderOnly(12001, 10000)); }, NubraVisionError::tooLarge,
                "12001 x 10000");
}

TEST(ImageCodec, EncodesItsOwnTypeOrPng) {
    Bitmap image(6, 4);
    image.fill(Rect{0, 0, 6, 4}, Rgba{200, 100, 50, 255});
    // A type that encode does not know falls back to PNG.
    const std::vector<std::uint8_t> png = ImageCodec::encode(image, "heif-or-anything-unknown");
    ASSERT_GT(png.size(), 8u);
    // The first byte of a PNG is 0x89; its letters start at the second.
    EXPECT_EQ(png[1], 'P');
    const ImageCodec::DecodedImage back = ImageCodec::decode(png);
    EXPECT_EQ(back.type, "png");
    EXPECT_EQ(back.bitmap.pixel(3, 2)[0], 200);

    const std::vector<std::uint8_t> jpeg = ImageCodec::encode(image, "jpeg");
    EXPECT_EQ(ImageCodec::decode(jpeg).type, "jpeg");
    // JPEG is lossy, so the green value of 100 may move a little.
    EXPECT_NEAR(ImageCodec::decode(jpeg).bitmap.pixel(3, 2)[1], 100, 8);
}

// All five bytes of the signature must lie within the first 1024. At offset 1019 they end exactly
// there (1019 + 5 = 1024); at 1020 the last one falls outside.
TEST(DocumentInspector, FindsTheSignatureInTheFirst1024Bytes) {
    const std::vector<std::uint8_t> signature{'%', 'P', 'D', 'F', '-'};
    for (const auto& [offset, isPdf] : std::vector<std::pair<std::size_t, bool>>{
             {0, true}, {200, true}, {1019, true}, {1020, false}, {5000, false}}) {
        std::vector<std::uint8_t> data(offset, 'x');
        data.insert(data.end(), signature.begin(), signature.end());
        // The filler behind the signature makes the data run on past it, so at offset 1020 the
        // limit decides and not the end of the data.
        data.resize(data.size() + 100, 'y');
        EXPECT_EQ(DocumentInspector(data).isPdf(), isPdf) << offset;
    }
    EXPECT_FALSE(DocumentInspector({}).isPdf());
    // One byte shorter than the signature, so a search must not read past the end.
    EXPECT_FALSE(DocumentInspector({'%', 'P', 'D', 'F'}).isPdf());
}

TEST(PDFFile, OpensOrSaysWhyNot) {
    expectError([] { PDFFile(fixture("locked.pdf")); }, NubraVisionError::encrypted, "locked");
    // The data begins with a proper signature, so the failure has to come from the lack of pages.
    std::vector<std::uint8_t> junk{'%', 'P', 'D', 'F', '-', '1', '.', '7', '\n', 'n', 'o', 'n', 'e'};
    expectError([&] { PDFFile(junk).pages(); }, NubraVisionError::unreadable, "no pages");
    // Encryption alone is no reason to refuse: this file is encrypted too, yet opens without a
    // password being given.
    EXPECT_EQ(PDFFile(fixture("open-encrypted.pdf")).pages().size(), 2u);
}

TEST(PDFTextLayer, EmbeddedLinesWordsAndAnnotations) {
    const PDFFile pdf(fixture("text.pdf"));
    const std::vector<MuPdfPage> pages = pdf.pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_FALSE(pages[0].hasAnnotations());
    EXPECT_TRUE(pages[1].hasAnnotations()); // a link and nothing else

    const std::vector<TextLine> lines = PDFTextLayer(pages[0], Rect{0, 0, 612, 792}).lines();
    ASSERT_EQ(lines.size(), 2u);
    // Both spaces are kept, so the second word starts at 5 + 2 = 7. A word's start and length
    // refer to the line's text.
    EXPECT_EQ(lines[0].text, "Hello  World");
    EXPECT_EQ(lines[0].source, TextSource::embedded);
    ASSERT_EQ(lines[0].words.size(), 2u);
    EXPECT_EQ(lines[0].words[0].start, 0);
    EXPECT_EQ(lines[0].words[0].length, 5);
    EXPECT_EQ(lines[0].words[1].start, 7);
    EXPECT_EQ(lines[0].words[1].length, 5);
    // Drawn at x 72 with its baseline at y 700 from the bottom, 14 points high.
    EXPECT_NEAR(lines[0].box.x, 72.0 / 612, 0.002);
    // Boxes are fractions of the page measured from the top, so y plus height is the bottom edge.
    // The baseline lies 792 - 700 = 92 points down, and 3 more allow for the part of the box below
    // it.
    EXPECT_NEAR(lines[0].box.y + lines[0].box.height, (792 - 700 + 3.0) / 792, 0.005);
    EXPECT_LT(lines[0].words[0].box.x + lines[0].words[0].box.width, lines[0].words[1].box.x);
    EXPECT_EQ(lines[1].words.size(), 4u);
    // The second page has a link but no text, and a link must not produce a line.
    EXPECT_TRUE(PDFTextLayer(pages[1], Rect{0, 0, 612, 792}).lines().empty());
}

// Embedded text as the writer meant it, on one-line pages that draw it the
// ways real documents do (fixtures/text/make-text-fixtures.py).
TEST(PDFTextLayer, ReadsTextAsItWasWritten) {
    struct Case {
        const char* file;
        const char* text;            // the page's one line
        double minHeight, maxHeight; // of every word box, in points
    };
    const std::vector<Case> cases{
        // Accents drawn as glyphs of their own, before and after their letter.
        {"text/accents.pdf", "Höhere für Imię Prǎgue naïve ^", 14, 34},
        // Ligature glyphs known by their names only: f_t, Q_u, uni00660069, T_h.alt.
        {"text/ligatures.pdf", "Luft Qual fit The", 14, 34},
        // Math glyphs known by TeX's names only; the one nothing names stays unmapped.
        {"text/math-names.pdf", "\u2211 (\u222A (\u222B \u21A6\uFFFD", 14, 34},
        // A font claiming eight ems of height, glyphs half an em high (10 pt).
        {"text/tall-font.pdf", "abba baab", 9.5, 10.5},
        // Hebrew drawn from left to right, in the order of reading.
        {"text/rtl.pdf", "Zitat: שלום עולם Ende", 14, 34},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PDFFile pdf(fixture(c.file));
        const std::vector<MuPdfPage> pages = pdf.pages();
        ASSERT_EQ(pages.size(), 1u);
        const std::vector<TextLine> lines = PDFTextLayer(pages[0], Rect{0, 0, 612, 792}).lines();
        std::string text;
        std::vector<WordBox> words;
        // Joining the lines with a space compares the text of the whole page, and gathering the
        // words lets every box be checked, whichever line it came from.
        for (const TextLine& line : lines) {
            text += (text.empty() ? "" : " ") + line.text;
            words.insert(words.end(), line.words.begin(), line.words.end());
        }
        EXPECT_EQ(text, c.text);
        ASSERT_FALSE(words.empty());
        // Multiplying by the page height of 792 turns fractions back into points. The bottom edge
        // is also flipped to count from below: a box ending at 0.25 from the top stands at 0.75 x
        // 792 = 594, within 8 of the baseline at 600.
        for (const WordBox& word : words) {
            EXPECT_GE(word.box.height * 792, c.minHeight) << word.start;
            EXPECT_LE(word.box.height * 792, c.maxHeight) << word.start;
            // Every line stands on the baseline at y 600 from the bottom.
            EXPECT_NEAR((1 - word.box.y - word.box.height) * 792, 600, 8) << word.start;
        }
    }
}

// Real pages of Debian's documentation (fixtures/real/README).
TEST(PDFTextLayer, ReadsRealPagesAsAViewerShowsThem) {
    struct Case {
        const char* file;
        std::vector<std::string> runs;   // in the page's lines joined by spaces
        std::vector<std::string> absent; // in no line
    };
    const std::vector<Case> cases{
        // Arabic-script words parted by gaps between glyphs only.
        {"real/quran-test.pdf", {"به نام خداوند رحمتگر مهربان )1(", "بِسْمِ ٱللَّهِ ٱلرَّحْمَٰنِ ٱلرَّحِيمِ ﴿١﴾"}, {"بهنام"}},
        // The last body line half on the page, the footer below it.
        {"real/briefrag2-page1.pdf",
         {"durch eine Blutvergiftung dahingerafft würdest, werde ich bei unserem"},
         {"BLZ:", "Konto:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const PDFFile pdf(fixture(c.file));
        const std::vector<MuPdfPage> pages = pdf.pages();
        ASSERT_EQ(pages.size(), 1u);
        // These pages come in sizes of their own, so the area to read is taken from the page and
        // not fixed as in the tests above.
        const Size size = pages[0].displaySize();
        const std::vector<TextLine> lines = PDFTextLayer(pages[0], Rect{0, 0, size.width, size.height}).lines();
        std::vector<std::string> texts;
        std::string page;
        for (const TextLine& line : lines) {
            texts.push_back(line.text);
            page += line.text + " ";
            // The box of the line goes through the same checks as those of its words.
            std::vector<NormalizedRect> boxes{line.box};
            for (const WordBox& word : line.words) {
                boxes.push_back(word.box);
            }
            for (const NormalizedRect& box : boxes) {
                // A box must have an area and lie within the page; 1e-9 allows for rounding when
                // position and size are added.
                EXPECT_TRUE(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1 + 1e-9 &&
                            box.y + box.height <= 1 + 1e-9 && box.width > 0 && box.height > 0)
                    << line.text;
            }
        }
        // The runs are sought in the joined text, so one may continue from one line into the next.
        for (const std::string& run : c.runs) {
            EXPECT_NE(page.find(run), std::string::npos) << run;
        }
        // The absent words are sought line by line, so that joining the lines cannot create a
        // match.
        for (const std::string& word : c.absent) {
            for (const std::string& text : texts) {
                EXPECT_EQ(text.find(word), std::string::npos) << text;
            }
        }
    }
}

TEST(PDFPageRenderer, RendersUprightOnWhiteAtTwoHundredPixelsPerInch) {
    const PDFFile plain(fixture("text.pdf"));
    const Bitmap page = PDFPageRenderer(plain.pages()[0]).render();
    // A point is 1/72 inch, so 612 points at 200 pixels per inch are 612 / 72 x 200 = 1700 pixels,
    // and 792 points are 2200.
    EXPECT_EQ(page.width(), 1700);
    EXPECT_EQ(page.height(), 2200);
    const std::uint8_t* corner = page.pixel(5, 5);
    // Nothing is drawn in this corner, so it shows the background: opaque white, not transparent.
    EXPECT_EQ(std::vector<int>(corner, corner + 4), (std::vector<int>{255, 255, 255, 255}));

    const PDFFile turned(fixture("rotated.pdf"));
    // The vector is kept in a variable because rotated refers to an element of it and is used
    // until the end of the test.
    const std::vector<MuPdfPage> turnedPages = turned.pages();
    const MuPdfPage& rotated = turnedPages[0];
    EXPECT_EQ(rotated.rotation(), 90);
    // The display size already has the turn applied, so width and height are swapped against the
    // upright page.
    EXPECT_EQ(rotated.displaySize(), (Size{792, 612}));
    const Bitmap sideways = PDFPageRenderer(rotated).render();
    EXPECT_EQ(sideways.width(), 2200);
    EXPECT_EQ(sideways.height(), 1700);
    // Turned clockwise, the text that stood top-left now stands top-right,
    // running downward; embedded boxes say the same.
    const std::vector<TextLine> lines = PDFTextLayer(rotated, Rect{0, 0, 792, 612}).lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_GT(lines[0].box.x, 0.8);
    EXPECT_GT(lines[0].box.height, lines[0].box.width);
    // Looks for one dark pixel in the top right corner, 300 pixels wide and 500 high, where the
    // turned text should be. The flag also ends both loops at the first hit.
    bool inked = false;
    for (int y = 0; y < 500 && !inked; ++y) {
        for (int x = 1900; x < 2200 && !inked; ++x) {
            inked = sideways.pixel(x, y)[0] < 128;
        }
    }
    EXPECT_TRUE(inked);
}

} // namespace

// BlazeFace confirms the face of a photograph and none of the windows a
// page of running text offers, at the sizes the cascade proposes.
TEST(OpenCvFaceDetector, ConfirmsFacesAndNotLinesOfType) {
    const ImageCodec::DecodedImage portrait = ImageCodec::decode(fixture("portrait.jpg"));
    const std::vector<Rect> faces = OpenCvFaceDetector::detect(portrait.bitmap);
    ASSERT_EQ(faces.size(), 1u);
    const double width = portrait.bitmap.width();
    const double height = portrait.bitmap.height();
    // detect gives fractions with y counted from the bottom, while confirmation takes pixels from
    // the top. On an image 400 pixels high, y 0.5 and height 0.25 become a top edge of (1 - 0.5 -
    // 0.25) x 400 = 100.
    const Rect face{faces[0].x * width, (1 - faces[0].y - faces[0].height) * height, faces[0].width * width,
                    faces[0].height * height};
    EXPECT_GT(OpenCvFaceDetector::confirmation(portrait.bitmap, face), 0.8);

    const PDFFile prose(fixture("prose.pdf"));
    const Bitmap page = PDFPageRenderer(prose.pages()[0]).render();
    // The text fills the upper half of the page.
    double best = 0;
    // Slides windows of two sizes over the text, each step one and a half sides long: windows of
    // 90 pixels start at 0, 135, 270 and so on. Windows that would cross the right edge or the
    // middle of the page are left out.
    for (const double side : {90.0, 150.0}) {
        for (double y = 0; y + side <= page.height() / 2.0; y += side * 1.5) {
            for (double x = 0; x + side <= page.width(); x += side * 1.5) {
                best = std::max(best, OpenCvFaceDetector::confirmation(page, Rect{x, y, side, side}));
            }
        }
    }
    // best is the highest value of all windows, so a single line of type taken for a face is
    // enough to fail.
    EXPECT_LT(best, 0.5);
}
