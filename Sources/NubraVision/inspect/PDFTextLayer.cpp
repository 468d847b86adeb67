#include "PDFTextLayer.hpp"

#include "Support/Utf8.hpp"
#include "WordSplitter.hpp"

#include "UnicodeText.hpp"

#include <algorithm>
#include <iterator>

namespace {
// The combining mark of a spacing accent, as documents draw accents over
// letters (TeX does); 0 for any other character.
char32_t combiningMark(char32_t c) {
    switch (c) {
    case 0x0060:
        return 0x0300; // grave
    case 0x00B4:
        return 0x0301; // acute
    case 0x02C6:
        return 0x0302; // circumflex
    case 0x02DC:
        return 0x0303; // tilde
    case 0x00AF:
        return 0x0304; // macron
    case 0x02C9:
        return 0x0304; // modifier macron
    case 0x02D8:
        return 0x0306; // breve
    case 0x02D9:
        return 0x0307; // dot above
    case 0x00A8:
        return 0x0308; // diaeresis
    case 0x02DA:
        return 0x030A; // ring above
    case 0x02DD:
        return 0x030B; // double acute
    case 0x02C7:
        return 0x030C; // caron
    case 0x00B8:
        return 0x0327; // cedilla
    case 0x02DB:
        return 0x0328; // ogonek
    default:
        return 0;
    }
}

// True when the accent stands over (or under) the letter: at least half of
// its width lies within the letter's.
bool standsOver(const Rect& accent, const Rect& letter) {
    const double overlap = std::min(accent.maxX(), letter.maxX()) - std::max(accent.minX(), letter.minX());
    return accent.width > 0 && overlap >= 0.5 * accent.width;
}

// Each spacing accent drawn over a neighbouring letter becomes part of it:
// the composed character (NFC) in the box of both, where Unicode has one.
void composeAccents(MuPdfTextLine& characters) {
    MuPdfTextLine out;
    out.reserve(characters.size());
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const MuPdfChar& accent = characters[i];
        const char32_t mark = combiningMark(accent.codePoint);
        if (mark != 0) {
            // The letter before (accent drawn after it) or after (before it).
            const bool before =
                !out.empty() && UnicodeText::isLetter(out.back().codePoint) && standsOver(accent.box, out.back().box);
            MuPdfChar* letter = before ? &out.back() : nullptr;
            std::size_t next = i + 1;
            if (letter == nullptr && next < characters.size() && UnicodeText::isLetter(characters[next].codePoint) &&
                standsOver(accent.box, characters[next].box)) {
                letter = &characters[next];
            }
            if (letter != nullptr) {
                // TeX puts accents on a dotless i or j (\"{\i} is ï).
                char32_t base = letter->codePoint;
                if (base == 0x0131 || base == 0x0237) {
                    base = base == 0x0131 ? U'i' : U'j';
                }
                if (const std::optional<char32_t> composed = UnicodeText::composed(base, mark)) {
                    letter->codePoint = *composed;
                    letter->box = united(letter->box, accent.box);
                    // An accent drawn by stepping back before its letter
                    // can leave a space where the words have no gap.
                    const double slack = 0.1 * letter->box.height;
                    if (!before && out.size() >= 2 && out.back().codePoint == U' ' &&
                        out[out.size() - 2].box.maxX() >= letter->box.minX() - slack) {
                        out.pop_back();
                    }
                    // Likewise after an accent drawn over the letter before it.
                    if (before && next + 1 < characters.size() && characters[next].codePoint == U' ' &&
                        characters[next + 1].box.minX() <= letter->box.maxX() + slack) {
                        ++i;
                    }
                    continue; // the accent is now part of the letter
                }
            }
        }
        out.push_back(accent);
    }
    characters = std::move(out);
}

// The share of the font size past which the gap between two glyphs of a
// line is a word break, as poppler takes it.
constexpr double wordBreakGap = 0.1;

// Spaces where right-to-left text leaves a gap between words without
// drawing a space glyph (as Arabic-script documents do): in a line holding
// right-to-left characters, in drawing order, between a glyph and the word
// drawn before it when the gap between their boxes is wider than a tenth of
// the font size, as poppler breaks words. Marks drawn over their letter
// leave no gap, and those drawn before it stay with it.
void spacesFromGaps(MuPdfTextLine& characters) {
    if (std::none_of(characters.begin(), characters.end(),
                     [](const MuPdfChar& c) { return UnicodeText::isRightToLeft(c.codePoint); })) {
        return;
    }
    MuPdfTextLine out;
    out.reserve(characters.size());
    Rect word;           // the boxes of the word drawn so far
    bool inWord = false; // whether `word` holds any
    for (const MuPdfChar& character : characters) {
        if (UnicodeText::isWhitespace(character.codePoint)) {
            inWord = false;
            out.push_back(character);
            continue;
        }
        if (inWord && !character.box.isEmpty() && !UnicodeText::isMark(character.codePoint)) {
            const double size = std::max(character.size, out.back().size);
            const double after = character.box.minX() - word.maxX();  // drawn rightwards
            const double before = word.minX() - character.box.maxX(); // drawn leftwards
            const double gap = std::max(after, before);
            if (size > 0 && gap > wordBreakGap * size) {
                const double x = after > before ? word.maxX() : character.box.maxX();
                auto at = out.end();
                while (at != out.begin() &&
                       (std::prev(at)->box.isEmpty() || UnicodeText::isMark(std::prev(at)->codePoint))) {
                    --at;
                }
                out.insert(at, MuPdfChar{U' ', Rect{x, character.box.y, gap, character.box.height}, size});
                inWord = false;
            }
        }
        if (!character.box.isEmpty()) {
            word = inWord ? united(word, character.box) : character.box;
            inWord = true;
        }
        out.push_back(character);
    }
    characters = std::move(out);
}

// Right-to-left runs in the order of reading. A document draws glyphs where
// they stand; when the right-to-left letters of a line come in drawing order
// from left to right, the line is in visual order and is turned into its
// logical order by the inverse bidirectional algorithm.
void logicalOrder(MuPdfTextLine& characters) {
    int rightwards = 0;
    int leftwards = 0;
    const MuPdfChar* previous = nullptr;
    for (const MuPdfChar& character : characters) {
        if (!UnicodeText::isRightToLeft(character.codePoint)) {
            continue;
        }
        if (previous != nullptr) {
            (character.box.minX() > previous->box.minX() ? rightwards : leftwards) += 1;
        }
        previous = &character;
    }
    if (previous == nullptr || rightwards <= leftwards) {
        return; // nothing right-to-left, or already in logical order
    }
    std::u32string visual;
    for (const MuPdfChar& character : characters) {
        visual.push_back(character.codePoint);
    }
    const std::optional<std::vector<std::size_t>> order = UnicodeText::logicalOrder(visual);
    if (!order) {
        return;
    }
    MuPdfTextLine out;
    out.reserve(characters.size());
    for (const std::size_t index : *order) {
        out.push_back(characters[index]);
    }
    if (out.size() == characters.size()) {
        characters = std::move(out);
    }
}

bool isLineTerminator(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}
} // namespace

std::string PDFTextLayer::lineText(const MuPdfTextLine& characters, std::vector<std::size_t>* offsets) {
    std::string text;
    for (const MuPdfChar& character : characters) {
        if (offsets != nullptr) {
            offsets->push_back(text.size());
        }
        support::appendUtf8(text, character.codePoint);
    }
    if (offsets != nullptr) {
        offsets->push_back(text.size());
    }
    return text;
}

std::vector<TextLine> PDFTextLayer::lines() const {
    // A glyph with a box wholly beside the page; one without a box is kept.
    auto offThePage = [this](const Rect& box) {
        return !box.isEmpty() &&
               (box.maxX() <= 0 || box.minX() >= bounds_.width || box.maxY() <= 0 || box.minY() >= bounds_.height);
    };
    std::vector<TextLine> out;
    for (const MuPdfTextLine& structured : page_.textLines()) {
        // The page text is the structured lines joined by line feeds; a line
        // terminator inside a structured line starts another line there.
        MuPdfTextLine current;
        auto finish = [&] {
            composeAccents(current);
            spacesFromGaps(current);
            logicalOrder(current);
            if (auto made = line(current)) {
                out.push_back(std::move(*made));
            }
            current.clear();
        };
        for (const MuPdfChar& character : structured) {
            if (offThePage(character.box)) {
                continue; // drawn where no viewer shows it
            }
            if (isLineTerminator(character.codePoint)) {
                finish();
            } else {
                current.push_back(character);
            }
        }
        finish();
    }
    return out;
}

std::optional<TextLine> PDFTextLayer::line(const MuPdfTextLine& characters) const {
    if (characters.empty()) {
        return std::nullopt;
    }
    const std::optional<NormalizedRect> lineBox = box(characters, 0, characters.size());
    if (!lineBox) {
        return std::nullopt;
    }
    std::vector<std::size_t> offsets;
    std::string text = lineText(characters, &offsets);
    TextLine result{text, TextSource::embedded, *lineBox, {}};
    for (const TextRange& word : WordSplitter::wordRanges(text)) {
        const auto first = static_cast<std::size_t>(
            std::distance(offsets.begin(), std::lower_bound(offsets.begin(), offsets.end(), word.begin)));
        const auto last = static_cast<std::size_t>(
            std::distance(offsets.begin(), std::lower_bound(offsets.begin(), offsets.end(), word.end)));
        const std::optional<NormalizedRect> wordBox = box(characters, first, last - first);
        result.words.push_back(
            WordBox{WordSplitter::scalarCount(std::string_view(text).substr(0, word.begin)),
                    WordSplitter::scalarCount(std::string_view(text).substr(word.begin, word.end - word.begin)),
                    wordBox.value_or(*lineBox)});
    }
    return result;
}

std::optional<NormalizedRect> PDFTextLayer::box(const MuPdfTextLine& characters, std::size_t first,
                                                std::size_t count) const {
    // Union of the glyph boxes, in displayed-page space (origin top-left).
    std::optional<Rect> glyphs;
    for (std::size_t i = first; i < first + count && i < characters.size(); ++i) {
        const Rect& glyph = characters[i].box;
        if (!glyph.isEmpty()) {
            glyphs = glyphs ? united(*glyphs, glyph) : glyph;
        }
    }
    if (!glyphs) {
        return std::nullopt;
    }
    // What of it lies on the page, as a viewer shows it.
    const std::optional<Rect> shown = intersection(*glyphs, Rect{0, 0, bounds_.width, bounds_.height});
    if (!shown || shown->isEmpty()) {
        return std::nullopt;
    }
    // In the page's bottom-left display space, then normalised to it.
    const Rect bottomLeft{shown->minX(), bounds_.height - shown->maxY(), shown->width, shown->height};
    return NormalizedRect::fromBottomLeft(bottomLeft, bounds_);
}
