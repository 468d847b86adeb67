#pragma once
// Rasterises one PDF page, upright on white, at up to 200 pixels per inch
// with the longer side at most 6000 pixels.
#include "Bitmap.hpp"
#include "MuPdf.hpp"

class PDFPageRenderer {
public:
    static constexpr double maximumScale = 200.0 / 72.0; // pixels per point
    static constexpr double maximumSide = 6000;          // pixels

    explicit PDFPageRenderer(const MuPdfPage& page) noexcept : page_(page) {}

    // Throws NubraVisionError: unreadable for an empty crop box, those of
    // making a Bitmap, renderingFailed.
    [[nodiscard]] Bitmap render() const;

private:
    const MuPdfPage& page_;
};
