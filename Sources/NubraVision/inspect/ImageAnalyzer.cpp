#include "ImageAnalyzer.hpp"

#include "NubraVisionError.hpp"
#include "Processors.hpp"
#include "Support/Utf8.hpp"
#include "WordSplitter.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace {

const Rect unitSquare{0, 0, 1, 1};

// Runs every job once on up to `threads` threads; returns when all are done.
void runAll(std::vector<std::function<void()>>& jobs, unsigned threads) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            jobs[i]();
        }
    };
    const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(jobs.size(), 1)) - 1;
    std::vector<std::jthread> pool;
    for (std::size_t i = 0; i < helpers; ++i) {
        pool.emplace_back(work);
    }
    work();
}

template <class T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;

    template <class F>
    void run(F&& f) {
        try {
            value.emplace(f());
        } catch (...) {
            error = std::current_exception();
        }
    }
    T take() {
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

template <class T, class Box>
void appendNew(std::vector<T>& into, std::size_t before, std::vector<T>& found, Box box) {
    for (T& item : found) {
        const bool duplicate =
            std::any_of(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(before),
                        [&](const T& earlier) { return ImageAnalyzer::isDuplicate(box(item), box(earlier)); });
        if (!duplicate) {
            into.push_back(std::move(item));
        }
    }
}

// True when two lines stand on one row (they overlap by at least half the
// lower one's height) and overlap along it: parts of one line, read twice.
bool sameRow(const NormalizedRect& a, const NormalizedRect& b) {
    const double overlapWidth = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double overlapHeight = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return overlapWidth > 0 && overlapHeight > 0 && overlapHeight >= 0.5 * std::min(a.height, b.height);
}

// Adds the lines of one piece to those found so far. A line that repeats an
// earlier one is left out, unless the earlier one was cut by an inner tile
// edge: then the earlier line takes the words it lacks from the repeat. A
// line that overlaps earlier ones on their row without repeating one (read
// longer or shorter in another piece) adds only the words that none of them
// has, to the first of them.
void appendNewLines(std::vector<TextLine>& into, std::vector<bool>& cut, std::vector<ImageAnalyzer::PieceLine>& found) {
    const std::size_t before = into.size();
    for (ImageAnalyzer::PieceLine& item : found) {
        bool duplicate = false;
        for (std::size_t i = 0; i < before; ++i) {
            if (!ImageAnalyzer::isDuplicate(item.line.box, into[i].box)) {
                continue;
            }
            duplicate = true;
            if (cut[i]) {
                into[i] = ImageAnalyzer::completed(into[i], item.line);
                break;
            }
        }
        if (duplicate) {
            continue;
        }
        std::vector<std::size_t> row;
        for (std::size_t i = 0; i < before; ++i) {
            if (sameRow(item.line.box, into[i].box)) {
                row.push_back(i);
            }
        }
        if (row.empty()) {
            into.push_back(std::move(item.line));
            cut.push_back(item.cut);
            continue;
        }
        TextLine rest = item.line;
        for (std::size_t k = 1; k < row.size(); ++k) {
            rest = ImageAnalyzer::without(rest, into[row[k]]);
        }
        into[row.front()] = ImageAnalyzer::completed(into[row.front()], rest);
    }
}

// The words of a line: their text and boxes.
struct LineWord {
    std::string text;
    NormalizedRect box;
};

std::vector<LineWord> wordsOf(const TextLine& line) {
    // Byte offset of every scalar of the text, and of its end.
    std::vector<std::size_t> offsets;
    for (std::size_t position = 0; position < line.text.size();) {
        offsets.push_back(position);
        support::nextScalar(line.text, position);
    }
    offsets.push_back(line.text.size());
    const auto scalars = static_cast<std::int64_t>(offsets.size() - 1);
    std::vector<LineWord> words;
    for (const WordBox& word : line.words) {
        if (word.start < 0 || word.length <= 0 || word.start + word.length > scalars) {
            continue;
        }
        const std::size_t begin = offsets[static_cast<std::size_t>(word.start)];
        const std::size_t end = offsets[static_cast<std::size_t>(word.start + word.length)];
        words.push_back(LineWord{line.text.substr(begin, end - begin), word.box});
    }
    return words;
}

NormalizedRect unitedBox(const NormalizedRect& a, const NormalizedRect& b) {
    const Rect both = united(Rect{a.x, a.y, a.width, a.height}, Rect{b.x, b.y, b.width, b.height});
    return NormalizedRect(both.x, both.y, both.width, both.height);
}
const NormalizedRect& faceBox(const NormalizedRect& face) {
    return face;
}
const NormalizedRect& codeBox(const MachineReadableCode& code) {
    return code.box;
}

} // namespace

bool ImageAnalyzer::isDuplicate(const NormalizedRect& box, const NormalizedRect& earlier) {
    const double overlapWidth = std::min(earlier.x + earlier.width, box.x + box.width) - std::max(earlier.x, box.x);
    const double overlapHeight = std::min(earlier.y + earlier.height, box.y + box.height) - std::max(earlier.y, box.y);
    return overlapWidth > 0 && overlapHeight > 0 &&
           overlapWidth * overlapHeight >= (box.width * duplicateShare) * box.height;
}

TextLine ImageAnalyzer::completed(const TextLine& earlier, const TextLine& later) {
    std::vector<LineWord> words = wordsOf(earlier);
    const std::size_t known = words.size();
    for (LineWord& word : wordsOf(later)) {
        const bool present =
            std::any_of(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(known), [&](const LineWord& had) {
                return isDuplicate(word.box, had.box) || isDuplicate(had.box, word.box);
            });
        if (!present) {
            words.push_back(std::move(word));
        }
    }
    if (words.size() == known) {
        return earlier;
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const LineWord& a, const LineWord& b) { return a.box.x < b.box.x; });
    TextLine out{std::string(), earlier.source, earlier.box, {}};
    for (const LineWord& word : words) {
        if (!out.text.empty()) {
            out.text.push_back(' ');
        }
        const std::int64_t start = WordSplitter::scalarCount(out.text);
        out.text += word.text;
        out.words.push_back(WordBox{start, WordSplitter::scalarCount(word.text), word.box});
        out.box = unitedBox(out.box, word.box);
    }
    return out;
}

TextLine ImageAnalyzer::without(const TextLine& line, const TextLine& other) {
    const std::vector<LineWord> theirs = wordsOf(other);
    TextLine out{std::string(), line.source, line.box, {}};
    for (const LineWord& word : wordsOf(line)) {
        const bool present = std::any_of(theirs.begin(), theirs.end(), [&](const LineWord& had) {
            return isDuplicate(word.box, had.box) || isDuplicate(had.box, word.box);
        });
        if (present) {
            continue;
        }
        if (!out.text.empty()) {
            out.text.push_back(' ');
        }
        const std::int64_t start = WordSplitter::scalarCount(out.text);
        out.text += word.text;
        out.words.push_back(WordBox{start, WordSplitter::scalarCount(word.text), word.box});
    }
    return out;
}

std::string ImageAnalyzer::leadersAsDots(std::string text) {
    // What a recogniser makes of the rest of a row of dots: small round
    // letters and marks.
    auto leaderLike = [](char c) {
        return std::string_view("aceimnorsuvwxz.,:;'`-_").find(c) != std::string_view::npos;
    };
    std::size_t dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            ++dots;
            continue;
        }
        if (dots >= 4 && leaderLike(text[i])) {
            std::size_t end = i;
            while (end < text.size() && leaderLike(text[end])) {
                ++end;
            }
            // Up to the end of the word only.
            if (end == text.size() || text[end] == ' ') {
                std::fill(text.begin() + static_cast<std::ptrdiff_t>(i),
                          text.begin() + static_cast<std::ptrdiff_t>(end), '.');
                i = end - 1;
                dots = 0;
                continue;
            }
        }
        dots = 0;
    }
    return text;
}

ImageAnalyzer::Objects ImageAnalyzer::analyzeObjects(const Bitmap& image) const {
    Objects objects;
    for (const Rect& face : engine_.detectFaces(image)) {
        objects.faces.push_back(NormalizedRect::fromBottomLeft(face, unitSquare));
    }
    for (const DetectedCode& code : engine_.detectCodes(image)) {
        objects.codes.push_back(MachineReadableCode{code.payload.value_or(std::string()),
                                                    NormalizedRect::fromBottomLeft(code.box, unitSquare)});
    }
    return objects;
}

std::vector<ImageAnalyzer::PieceLine> ImageAnalyzer::readLines(const Bitmap& pixels, const ImageTile& tile) const {
    const Rect& frame = tile.frame;
    const bool innerTop = frame.minY() > 0;
    const bool innerBottom = frame.maxY() < tile.imageSize.height;
    const bool innerLeft = frame.minX() > 0;
    const bool innerRight = frame.maxX() < tile.imageSize.width;

    std::vector<PieceLine> lines;
    for (const RecognizedText& observation : engine_.recognizeText(pixels)) {
        if (observation.text.empty()) {
            continue; // no candidate
        }
        const std::string read = leadersAsDots(observation.text);
        const std::string_view text = read;
        const NormalizedRect box = NormalizedRect::fromBottomLeft(observation.box, unitSquare);
        // A line cut by an inner horizontal edge is read whole by the neighbour.
        if ((box.y < edgeMargin && innerTop) || (innerBottom && box.y + box.height > 1 - edgeMargin)) {
            continue;
        }
        TextLine line{read, TextSource::recognized, tile.toImage(box), {}};
        // Cut when it reaches an inner vertical edge, or ends within a line's
        // height of one: the gap between two words may lie on the edge.
        const double reach = std::max(edgeMargin, box.height * frame.height / frame.width);
        bool cut = (box.x < reach && innerLeft) || (innerRight && box.x + box.width > 1 - reach);
        for (const TextRange& range : WordSplitter::wordRanges(text)) {
            const std::optional<Rect> found = observation.boxFor(range);
            const NormalizedRect wordBox = found ? NormalizedRect::fromBottomLeft(*found, unitSquare) : box;
            if ((wordBox.x < edgeMargin && innerLeft) || (innerRight && wordBox.x + wordBox.width > 1 - edgeMargin)) {
                cut = true;
                continue;
            }
            line.words.push_back(WordBox{WordSplitter::scalarCount(text.substr(0, range.begin)),
                                         WordSplitter::scalarCount(text.substr(range.begin, range.end - range.begin)),
                                         tile.toImage(wordBox)});
        }
        lines.push_back(PieceLine{std::move(line), cut});
    }
    return lines;
}

PageInspection ImageAnalyzer::analyze(const Bitmap& image) const {
    const Size size{static_cast<double>(image.width()), static_cast<double>(image.height())};
    if (std::min(size.width, size.height) < smallestSide) {
        return PageInspection{};
    }
    const std::vector<ImageTile> tiles = ImageTile::tiles(size);
    const bool several = tiles.size() > 1;
    // What an engine's tiles or its whole-image search would only repeat is left out.
    const bool wholeText = several && !engine_.tilesReadAllText();
    const bool tileObjects = several && !engine_.detectsAtAnySize();

    // Every piece is read on its own, in parallel; the results are merged
    // below in a fixed order, so the output equals a sequential run. Text
    // recognition dominates: the whole image first, then the tiles, and the
    // shorter face and code scans last, so they fill the processors that the
    // recognition leaves idle.
    Outcome<Objects> wholeObjects;
    Outcome<std::vector<PieceLine>> wholeLines;
    std::vector<Outcome<std::vector<PieceLine>>> tileLines(tiles.size());
    std::vector<Outcome<Objects>> tileFound(tiles.size());

    std::vector<std::function<void()>> jobs;
    if (wholeText) {
        jobs.emplace_back([&] {
            wholeLines.run([&] { return readLines(image, ImageTile{Rect{0, 0, size.width, size.height}, size}); });
        });
    }
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        jobs.emplace_back([&, i] {
            tileLines[i].run([&] {
                const ImageTile& tile = tiles[i];
                return several ? readLines(image.crop(tile.frame), tile) : readLines(image, tile);
            });
        });
    }
    if (tileObjects) {
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            jobs.emplace_back([&, i] {
                tileFound[i].run([&] {
                    const ImageTile& tile = tiles[i];
                    Objects found = analyzeObjects(image.crop(tile.frame));
                    for (NormalizedRect& face : found.faces) {
                        face = tile.toImage(face);
                    }
                    for (MachineReadableCode& code : found.codes) {
                        code.box = tile.toImage(code.box);
                    }
                    return found;
                });
            });
        }
    }
    jobs.emplace_back([&] { wholeObjects.run([&] { return analyzeObjects(image); }); });
    runAll(jobs, threads_ != 0 ? threads_ : availableProcessors());

    PageInspection page;
    std::vector<bool> cut; // for each of page.lines
    Objects objects = wholeObjects.take();
    page.faces = std::move(objects.faces);
    page.codes = std::move(objects.codes);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        std::vector<PieceLine> lines = tileLines[i].take();
        appendNewLines(page.lines, cut, lines);
        if (tileObjects) {
            Objects found = tileFound[i].take();
            appendNew(page.faces, page.faces.size(), found.faces, faceBox);
            appendNew(page.codes, page.codes.size(), found.codes, codeBox);
        }
    }
    if (wholeText) {
        std::vector<PieceLine> whole = wholeLines.take();
        appendNewLines(page.lines, cut, whole);
    }
    return page;
}
