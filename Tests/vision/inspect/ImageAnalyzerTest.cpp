// Tiling, duplicate removal and the tile-edge rules, with a stand-in engine
// that returns boxes chosen by each test.
#include "DocumentInspector.hpp"
#include "ImageAnalyzer.hpp"
#include "ImageCodec.hpp"
#include "ImageTile.hpp"
#include "NubraVisionError.hpp"

#include <gtest/gtest.h>

#include "JsonCoding.hpp"
#include "Support/Utf8.hpp"

#include <cmath>
#include <functional>
#include <mutex>
#include <stdexcept>

namespace {

// Every pixel tells where it is: red/green hold its column, blue/alpha its
// row, so the engine knows which piece of the image it was given.
Bitmap positionedImage(int width, int height) {
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x & 255);
            p[1] = static_cast<std::uint8_t>(x >> 8);
            p[2] = static_cast<std::uint8_t>(y & 255);
            p[3] = static_cast<std::uint8_t>(y >> 8);
        }
    }
    return image;
}

Rect frameOf(const Bitmap& piece) {
    const std::uint8_t* p = piece.pixel(0, 0);
    return Rect{static_cast<double>(p[0] | (p[1] << 8)), static_cast<double>(p[2] | (p[3] << 8)),
                static_cast<double>(piece.width()), static_cast<double>(piece.height())};
}

// A box given top-left (as the tests think) in the engine's bottom-left form.
Rect engineBox(double x, double y, double width, double height) {
    return Rect{x, 1 - y - height, width, height};
}

// A line whose every character gets an equal slice of the line's box.
RecognizedText textLine(const std::string& text, double x, double y, double width, double height) {
    RecognizedText line{text, engineBox(x, y, width, height), {}};
    const double each = width / static_cast<double>(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') {
            line.symbols.push_back(
                RecognizedSymbol{TextRange{i, i + 1}, engineBox(x + each * static_cast<double>(i), y, each, height)});
        }
    }
    return line;
}

class StandInEngine final : public VisionEngine {
public:
    std::function<std::vector<RecognizedText>(const Rect& frame)> text = [](const Rect&) {
        return std::vector<RecognizedText>{};
    };
    std::function<std::vector<Rect>(const Rect& frame)> faces = [](const Rect&) { return std::vector<Rect>{}; };
    std::function<std::vector<DetectedCode>(const Rect& frame)> codes = [](const Rect&) {
        return std::vector<DetectedCode>{};
    };

    std::vector<RecognizedText> recognizeText(const Bitmap& image) override {
        count(textCalls);
        return text(frameOf(image));
    }
    std::vector<Rect> detectFaces(const Bitmap& image) override {
        count(objectCalls);
        return faces(frameOf(image));
    }
    std::vector<DetectedCode> detectCodes(const Bitmap& image) override { return codes(frameOf(image)); }
    void useProcessor() override { count(processorCalls); }

    int textCalls = 0;
    int objectCalls = 0;
    int processorCalls = 0;

private:
    void count(int& counter) {
        const std::lock_guard lock(mutex_);
        ++counter;
    }
    std::mutex mutex_;
};

bool isWhole(const Rect& frame, int width, int height) {
    return frame.x == 0 && frame.y == 0 && frame.width == width && frame.height == height;
}

TEST(ImageTile, CoversTheImageRowByRow) {
    struct Case {
        Size size;
        std::vector<double> columns;
        std::vector<double> rows;
    };
    const std::vector<Case> cases{
        {{3000, 1000}, {0, 1000, 1600}, {0}},
        {{2401, 10}, {0, 1000, 1001}, {0}},
        {{1400, 1400}, {0}, {0}},
        {{1401, 800}, {0, 1}, {0}},
        {{1700.9, 2200}, {0, 300}, {0, 800}},
        {{2400, 3400}, {0, 1000}, {0, 1000, 2000}},
    };
    for (const Case& c : cases) {
        const std::vector<ImageTile> tiles = ImageTile::tiles(c.size);
        ASSERT_EQ(tiles.size(), c.columns.size() * c.rows.size());
        std::size_t i = 0;
        const double width = std::trunc(c.size.width);
        for (const double y : c.rows) {
            for (const double x : c.columns) {
                const ImageTile& tile = tiles[i++];
                EXPECT_EQ(tile.frame, (Rect{x, y, std::min(width - x, 1400.0), std::min(c.size.height - y, 1400.0)}));
                EXPECT_EQ(tile.imageSize, (Size{width, c.size.height}));
            }
        }
    }
}

TEST(ImageAnalyzer, RequestsMadeForSmallOneTileAndTwoTileImages) {
    {
        StandInEngine engine;
        EXPECT_EQ(ImageAnalyzer(engine).analyze(Bitmap(7, 5000)), PageInspection{});
        EXPECT_EQ(engine.textCalls + engine.objectCalls, 0);
    }
    {
        StandInEngine engine;
        std::vector<Rect> seen;
        std::mutex seenMutex;
        engine.text = [&](const Rect& frame) {
            const std::lock_guard lock(seenMutex);
            seen.push_back(frame);
            return std::vector<RecognizedText>{};
        };
        ImageAnalyzer(engine).analyze(positionedImage(1400, 1400));
        EXPECT_EQ(engine.textCalls, 1);
        EXPECT_EQ(engine.objectCalls, 1);
        EXPECT_EQ(seen, (std::vector<Rect>{{0, 0, 1400, 1400}}));
    }
    {
        StandInEngine engine;
        ImageAnalyzer(engine).analyze(positionedImage(1401, 800));
        EXPECT_EQ(engine.textCalls, 3);   // two tiles and the whole image
        EXPECT_EQ(engine.objectCalls, 3); // the whole image and both tiles
    }
}

// "inspect-on-cpu" pins the engines to the processor before anything is
// read; "inspect" leaves their choice alone.
TEST(DocumentInspector, PinsTheEnginesToTheProcessorOnlyWhenAsked) {
    const std::vector<std::uint8_t> png = ImageCodec::encode(positionedImage(1401, 800), "png");
    for (const bool avoidsNeuralEngine : {false, true}) {
        StandInEngine engine;
        engine.text = [&](const Rect&) {
            EXPECT_EQ(engine.processorCalls, avoidsNeuralEngine ? 1 : 0);
            return std::vector<RecognizedText>{};
        };
        (void)DocumentInspector(png).inspect(avoidsNeuralEngine, engine, 1);
        EXPECT_EQ(engine.textCalls, 3);
        EXPECT_EQ(engine.processorCalls, avoidsNeuralEngine ? 1 : 0);
    }
}

TEST(ImageAnalyzer, MergesTilesInOrderWithoutDuplicates) {
    // Tiles at x 0 and 1000 of a 2400 x 1000 image; a line at image x
    // 1100..1300 lies in both.
    StandInEngine engine;
    engine.text = [](const Rect& frame) {
        std::vector<RecognizedText> lines;
        if (isWhole(frame, 2400, 1000)) {
            lines.push_back(textLine("shared", 1100.0 / 2400, 0.5, 200.0 / 2400, 0.02)); // seen before: dropped
            lines.push_back(textLine("whole only", 0.4, 0.9, 0.1, 0.02));
            lines.push_back(textLine("whole only", 0.4, 0.9, 0.1, 0.02)); // same pass: kept
        } else if (frame.x == 0) {
            lines.push_back(textLine("first", 0.1, 0.1, 0.2, 0.02));
            lines.push_back(textLine("shared", 1100.0 / 1400, 0.5, 200.0 / 1400, 0.02));
        } else {
            // The same line from the second tile, slightly larger: still 80 % inside.
            lines.push_back(textLine("shared", 95.0 / 1400, 0.5, 210.0 / 1400, 0.02));
            lines.push_back(textLine("second", 0.7, 0.3, 0.1, 0.02));
        }
        return lines;
    };
    engine.faces = [](const Rect& frame) {
        if (isWhole(frame, 2400, 1000)) {
            return std::vector<Rect>{engineBox(0.5, 0.5, 0.05, 0.1)};
        }
        if (frame.x == 1000) {
            // Inside the whole image's face (dropped), and a new one.
            return std::vector<Rect>{engineBox(205.0 / 1400, 0.51, 50.0 / 1400, 0.09), engineBox(0.9, 0.1, 0.05, 0.1)};
        }
        return std::vector<Rect>{};
    };
    engine.codes = [](const Rect& frame) {
        if (frame.x == 0 && !isWhole(frame, 2400, 1000)) {
            return std::vector<DetectedCode>{DetectedCode{std::nullopt, engineBox(0.1, 0.1, 0.1, 0.1)}};
        }
        return std::vector<DetectedCode>{};
    };

    const PageInspection page = ImageAnalyzer(engine).analyze(positionedImage(2400, 1000));
    std::vector<std::string> texts;
    for (const TextLine& line : page.lines) {
        texts.push_back(line.text);
        EXPECT_EQ(line.source, TextSource::recognized);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "shared", "second", "whole only", "whole only"}));
    // The shared line keeps the first tile's box, in whole-image units.
    EXPECT_DOUBLE_EQ(page.lines[1].box.x, 1100.0 / 2400);
    EXPECT_DOUBLE_EQ(page.lines[1].box.width, 200.0 / 2400);
    ASSERT_EQ(page.faces.size(), 2u);
    EXPECT_DOUBLE_EQ(page.faces[0].x, 0.5);
    EXPECT_DOUBLE_EQ(page.faces[1].x, (1000 + 0.9 * 1400) / 2400);
    EXPECT_DOUBLE_EQ(page.faces[1].y, 0.1);
    ASSERT_EQ(page.codes.size(), 1u);
    EXPECT_EQ(page.codes[0].payload, "");
    EXPECT_DOUBLE_EQ(page.codes[0].box.x, 0.1 * 1400 / 2400);
}

TEST(ImageAnalyzer, DropsLinesAndWordsCutByInnerTileEdges) {
    // Tiles: rows at y 0 and 1000 of a 2400 x 2400 image, columns at x 0 and 1000.
    StandInEngine engine;
    engine.text = [](const Rect& frame) {
        std::vector<RecognizedText> lines;
        if (isWhole(frame, 2400, 2400)) {
            return lines;
        }
        // Touching the tile's top: kept only in the topmost row of tiles.
        lines.push_back(textLine("top" + std::to_string(static_cast<int>(frame.x + frame.y)), 0.3, 0.002, 0.1, 0.02));
        // Reaching the tile's bottom: kept only in the bottom row.
        lines.push_back(textLine("low" + std::to_string(static_cast<int>(frame.x + frame.y)), 0.3, 0.98, 0.1, 0.019));
        if (frame.x == 0 && frame.y == 0) {
            // Its second word ends at x 0.999 of a tile that is not at the right edge.
            lines.push_back(textLine("keep cut", 0.799, 0.5, 0.2, 0.02));
            lines.push_back(textLine("left", 0.002, 0.6, 0.1, 0.02)); // left image edge: kept whole
        }
        return lines;
    };
    const PageInspection page = ImageAnalyzer(engine).analyze(positionedImage(2400, 2400));
    std::vector<std::string> texts;
    for (const TextLine& line : page.lines) {
        texts.push_back(line.text);
    }
    // Named by x + y of their tile: the top row keeps its "top" lines, the
    // bottom row (0 + 1000, 1000 + 1000) its "low" lines.
    EXPECT_EQ(texts, (std::vector<std::string>{"top0", "keep cut", "left", "top1000", "low1000", "low2000"}));
    const TextLine& cut = page.lines[1];
    ASSERT_EQ(cut.words.size(), 1u);
    EXPECT_EQ(cut.words[0].start, 0);
    EXPECT_EQ(cut.words[0].length, 4);
    EXPECT_EQ(page.lines[2].words.size(), 1u);
}

// A line of words at fixed places on the page, as a recogniser reads it in
// one piece: each word cut to the piece, with the share of its letters that
// the piece shows.
struct PlacedWord {
    std::string text;
    double minX, maxX; // page pixels
};

std::vector<RecognizedText> seenIn(const Rect& frame, const std::vector<PlacedWord>& words, double top, double height) {
    RecognizedText line;
    std::optional<Rect> box;
    for (const PlacedWord& word : words) {
        const double from = std::max(word.minX, frame.minX());
        const double to = std::min(word.maxX, frame.maxX());
        if (!(to > from)) {
            continue;
        }
        const auto letters = std::max<std::size_t>(
            1, static_cast<std::size_t>(static_cast<double>(word.text.size()) * (to - from) / (word.maxX - word.minX)));
        if (!line.text.empty()) {
            line.text.push_back(' ');
        }
        const std::size_t begin = line.text.size();
        line.text += word.text.substr(0, letters);
        const Rect wordBox = engineBox((from - frame.x) / frame.width, (top - frame.y) / frame.height,
                                       (to - from) / frame.width, height / frame.height);
        line.symbols.push_back(RecognizedSymbol{TextRange{begin, line.text.size()}, wordBox});
        box = box ? united(*box, wordBox) : wordBox;
    }
    if (!box) {
        return {};
    }
    line.box = *box;
    return {line};
}

// Words of all lines as (text, left edge in page pixels), in line order.
std::vector<std::pair<std::string, long>> reportedWords(const PageInspection& page, double width) {
    std::vector<std::pair<std::string, long>> out;
    for (const TextLine& line : page.lines) {
        const std::u32string text = support::decodeUtf8(line.text);
        for (const WordBox& word : line.words) {
            out.emplace_back(support::encodeUtf8(text.substr(static_cast<std::size_t>(word.start),
                                                             static_cast<std::size_t>(word.length))),
                             std::lround(word.box.x * width));
        }
    }
    return out;
}

TEST(ImageAnalyzer, LineAcrossTwoTilesKeepsEveryWordOnce) {
    // 1654 pixels wide: tiles at x 0 and 254, each 1400 wide, and the whole
    // page. "See" stands in the second tile only.
    struct Case {
        const char* name;
        std::vector<PlacedWord> words;
        bool wholePageReads; // the whole page's pass finds the line too
    };
    // "Meer" crosses the first tile's right edge at 1400, "Wasser" the
    // second tile's left edge at 254.
    const std::vector<PlacedWord> across{
        {"Wasser", 100, 400}, {"Land", 1100, 1300}, {"Meer", 1350, 1500}, {"See", 1530, 1620}};
    // The gap between "Land" and "Meer" lies on the first tile's edge.
    const std::vector<PlacedWord> gap{
        {"Wasser", 100, 400}, {"Land", 1100, 1390}, {"Meer", 1410, 1500}, {"See", 1530, 1620}};
    // A running head: read whole by the first tile, and with its page
    // number far to the right by the second tile and the whole page.
    const std::vector<PlacedWord> head{{"Chapter", 300, 500}, {"One", 520, 620}, {"3", 1600, 1625}};
    const std::vector<Case> cases{
        {"a word across the edge, tiles and the whole page", across, true},
        {"a word across the edge, tiles only", across, false},
        {"a gap on the edge, tiles and the whole page", gap, true},
        {"a gap on the edge, tiles only", gap, false},
        {"a head read longer by the second tile, and the whole page", head, true},
        {"a head read longer by the second tile", head, false},
    };
    for (const Case& c : cases) {
        StandInEngine engine;
        engine.text = [&](const Rect& frame) {
            if (!c.wholePageReads && isWhole(frame, 1654, 600)) {
                return std::vector<RecognizedText>{};
            }
            return seenIn(frame, c.words, 300, 30);
        };
        const PageInspection page = ImageAnalyzer(engine).analyze(positionedImage(1654, 600));
        ASSERT_EQ(page.lines.size(), 1u) << c.name;
        std::vector<std::pair<std::string, long>> everyWord;
        std::string text;
        for (const PlacedWord& word : c.words) {
            everyWord.emplace_back(word.text, std::lround(word.minX));
            text += (text.empty() ? "" : " ") + word.text;
        }
        EXPECT_EQ(page.lines[0].text, text) << c.name;
        EXPECT_EQ(reportedWords(page, 1654), everyWord) << c.name;
        EXPECT_NEAR(page.lines[0].box.x * 1654, c.words.front().minX, 1e-6) << c.name;
        EXPECT_NEAR((page.lines[0].box.x + page.lines[0].box.width) * 1654, c.words.back().maxX, 1e-6) << c.name;
    }
}

TEST(ImageAnalyzer, CompletedTakesOnlyTheMissingWords) {
    auto word = [](std::int64_t start, std::int64_t length, double x, double width) {
        return WordBox{start, length, NormalizedRect(x, 0.5, width, 0.02)};
    };
    // Cut at the right: "Me" was left out of the words.
    const TextLine earlier{"Lé Land Me",
                           TextSource::recognized,
                           NormalizedRect(0.1, 0.5, 0.75, 0.02),
                           {word(0, 2, 0.1, 0.05), word(3, 4, 0.6, 0.1)}};
    const TextLine later{"Land Meer Sée",
                         TextSource::recognized,
                         NormalizedRect(0.6, 0.5, 0.38, 0.02),
                         {word(0, 4, 0.6005, 0.1), word(5, 4, 0.8, 0.08), word(10, 3, 0.9, 0.08)}};
    const TextLine merged = ImageAnalyzer::completed(earlier, later);
    EXPECT_EQ(merged.text, "Lé Land Meer Sée");
    ASSERT_EQ(merged.words.size(), 4u);
    EXPECT_EQ(merged.words[1], earlier.words[1]); // the earlier reading of a word stays
    EXPECT_EQ(merged.words[2], word(8, 4, 0.8, 0.08));
    EXPECT_EQ(merged.words[3], word(13, 3, 0.9, 0.08));
    EXPECT_DOUBLE_EQ(merged.box.x, 0.1);
    EXPECT_DOUBLE_EQ(merged.box.x + merged.box.width, 0.98);
    // Nothing new: the earlier line as it was, spacing included.
    const TextLine spaced{"Lé  Land", TextSource::recognized, earlier.box, earlier.words};
    EXPECT_EQ(
        ImageAnalyzer::completed(spaced, TextLine{"Land", TextSource::recognized, later.box, {word(0, 4, 0.6, 0.1)}}),
        spaced);
}

TEST(ImageAnalyzer, DotLeadersComeOutAsDots) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Preface........naaunnnn 1", "Preface................ 1"},
        {"12 Graphical procedures..........siusssiussee 68", "12 Graphical procedures...................... 68"},
        {"C.3 Command-line editor SUMMATY. ......sssssrsrr", "C.3 Command-line editor SUMMATY. ..............."},
        {"etc...and more", "etc...and more"},   // three dots: an ellipsis
        {"Wait....really", "Wait....really"},   // a word that is not all round letters
        {"U.S.A. and ....", "U.S.A. and ...."}, // dots alone stay as they are
    };
    for (const auto& [read, expected] : cases) {
        EXPECT_EQ(ImageAnalyzer::leadersAsDots(read), expected);
    }
}

TEST(ImageAnalyzer, WordBoxesFallBackToTheLineAndCountScalars) {
    StandInEngine engine;
    engine.text = [](const Rect&) {
        RecognizedText line{"\xC3\xA9t\xC3\xA9 ok", engineBox(0.1, 0.2, 0.5, 0.1), {}};
        line.symbols.push_back(RecognizedSymbol{TextRange{6, 7}, engineBox(0.5, 0.2, 0.05, 0.1)}); // "o"
        return std::vector<RecognizedText>{line, RecognizedText{"", engineBox(0, 0, 1, 1), {}}};
    };
    const PageInspection page = ImageAnalyzer(engine).analyze(positionedImage(100, 100));
    ASSERT_EQ(page.lines.size(), 1u); // the line without text is skipped
    const TextLine& line = page.lines[0];
    ASSERT_EQ(line.words.size(), 2u);
    EXPECT_EQ(line.words[0].start, 0);
    EXPECT_EQ(line.words[0].length, 3);
    EXPECT_EQ(line.words[0].box, line.box); // no symbol of its own
    EXPECT_EQ(line.words[1].start, 4);
    EXPECT_EQ(line.words[1].length, 2);
    EXPECT_DOUBLE_EQ(line.words[1].box.x, 0.5);
    EXPECT_DOUBLE_EQ(line.words[1].box.y, 0.2);
}

TEST(ImageAnalyzer, ParallelRunsEqualOneThreadAndFailuresPropagate) {
    StandInEngine engine;
    engine.text = [](const Rect& frame) {
        std::vector<RecognizedText> lines;
        for (int i = 0; i < 5; ++i) {
            lines.push_back(textLine("line " + std::to_string(i) + " at " + std::to_string(int(frame.x + frame.y)),
                                     0.1 + 0.01 * i, 0.1 * (i + 1), 0.3, 0.03));
        }
        return lines;
    };
    const Bitmap image = positionedImage(3100, 2500);
    const PageInspection one = ImageAnalyzer(engine, 1).analyze(image);
    const PageInspection many = ImageAnalyzer(engine, 8).analyze(image);
    EXPECT_EQ(encodeJson(one), encodeJson(many));
    EXPECT_GT(one.lines.size(), 5u);

    engine.text = [](const Rect& frame) -> std::vector<RecognizedText> {
        if (frame.x == 1000) {
            throw std::runtime_error("engine failed");
        }
        return {};
    };
    EXPECT_THROW(ImageAnalyzer(engine, 4).analyze(image), std::runtime_error);
}

TEST(ImageAnalyzer, DuplicateTestLooksAtTheNewBoxOnly) {
    const NormalizedRect large{0, 0, 1, 1};
    const NormalizedRect small{0.4, 0.4, 0.1, 0.1};
    EXPECT_TRUE(ImageAnalyzer::isDuplicate(small, large));
    EXPECT_FALSE(ImageAnalyzer::isDuplicate(large, small));
    EXPECT_TRUE(ImageAnalyzer::isDuplicate({0, 0, 1, 1}, {0.1875, 0, 1, 1}));      // 81.25 %
    EXPECT_FALSE(ImageAnalyzer::isDuplicate({0, 0, 1, 1}, {0.25, 0, 1, 1}));       // 75 %
    EXPECT_TRUE(ImageAnalyzer::isDuplicate({0, 0, 0.5, 0.5}, {0.1, 0, 0.5, 0.5})); // 80 %
    EXPECT_FALSE(ImageAnalyzer::isDuplicate({0, 0, 1, 1}, {1, 0, 1, 1}));          // touching only
}

} // namespace
