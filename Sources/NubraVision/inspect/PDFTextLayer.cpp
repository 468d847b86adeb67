#include "PDFTextLayer.hpp"

#include "Support/Utf8.hpp"
#include "WordSplitter.hpp"

#include <algorithm>
#include <iterator>

namespace {
bool isLineTerminator(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}
} // namespace

std::string PDFTextLayer::lineText(const MuPdfTextLine& characters, std::vector<std::size_t>* offsets)
{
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

std::vector<TextLine> PDFTextLayer::lines() const
{
    std::vector<TextLine> out;
    for (const MuPdfTextLine& structured : page_.textLines()) {
        // The page text is the structured lines joined by line feeds; a line
        // terminator inside a structured line starts another line there.
        MuPdfTextLine current;
        for (const MuPdfChar& character : structured) {
            if (isLineTerminator(character.codePoint)) {
                if (auto made = line(current)) {
                    out.push_back(std::move(*made));
                }
                current.clear();
            } else {
                current.push_back(character);
            }
        }
        if (auto made = line(current)) {
            out.push_back(std::move(*made));
        }
    }
    return out;
}

std::optional<TextLine> PDFTextLayer::line(const MuPdfTextLine& characters) const
{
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
        result.words.push_back(WordBox{WordSplitter::scalarCount(std::string_view(text).substr(0, word.begin)),
                                       WordSplitter::scalarCount(std::string_view(text).substr(
                                           word.begin, word.end - word.begin)),
                                       wordBox.value_or(*lineBox)});
    }
    return result;
}

std::optional<NormalizedRect> PDFTextLayer::box(const MuPdfTextLine& characters, std::size_t first,
                                                std::size_t count) const
{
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
    // In the page's bottom-left display space, then normalised to it.
    const Rect bottomLeft{glyphs->minX(), bounds_.height - glyphs->maxY(), glyphs->width, glyphs->height};
    return NormalizedRect::fromBottomLeft(bottomLeft, bounds_);
}
