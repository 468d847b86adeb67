#pragma once
// The text a PDF page carries itself, as lines and words with their boxes.
#include "Geometry.hpp"
#include "Inspection.hpp"
#include "MuPdf.hpp"

#include <optional>
#include <string>
#include <vector>

class PDFTextLayer {
public:
    // `bounds`: the page's display rectangle, origin (0, 0).
    PDFTextLayer(const MuPdfPage& page, Rect bounds) noexcept : page_(page), bounds_(bounds) {}

    // Lines with source embedded, in text order. Throws renderingFailed when
    // the page's text cannot be read.
    std::vector<TextLine> lines() const;

    // The text of one line of characters (UTF-8) and the byte offset at which
    // each character starts (plus the end).
    static std::string lineText(const MuPdfTextLine& characters, std::vector<std::size_t>* offsets);

private:
    std::optional<TextLine> line(const MuPdfTextLine& characters) const;
    // Box of characters [first, first + count) of a line; none when they
    // have no area on the page.
    std::optional<NormalizedRect> box(const MuPdfTextLine& characters, std::size_t first, std::size_t count) const;

    const MuPdfPage& page_;
    Rect bounds_;
};
