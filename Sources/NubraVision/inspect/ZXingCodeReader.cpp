/*
 * Decodes the barcodes in one bitmap: the image is flattened to a grey buffer, ZXing searches it,
 * and each valid result becomes a payload and a box in fractions of the image.
 */
#include "ZXingCodeReader.hpp"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <algorithm>

std::vector<DetectedCode> ZXingCodeReader::read(const Bitmap& image) {
    const int width = image.width();
    const int height = image.height();
    // The view below only points into this buffer, so it must stay alive until ReadBarcodes
    // returns.
    const std::vector<std::uint8_t> grey = image.greyOnWhite();
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::ImageView view(grey.data(), width, height, ZXing::ImageFormat::Lum);
    std::vector<DetectedCode> codes;
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) {
            continue;
        }
        const auto& position = result.position();
        int left = width, top = height, right = 0, bottom = 0;
        for (const auto& corner : position) {
            left = std::min(left, corner.x);
            top = std::min(top, corner.y);
            // Corners name pixels, so the far edge lies one past them: corners at x 10 and 19 give
            // left 10 and right 20, a width of 10.
            right = std::max(right, corner.x + 1);
            bottom = std::max(bottom, corner.y + 1);
        }
        left = std::clamp(left, 0, width);
        right = std::clamp(right, left, width);
        top = std::clamp(top, 0, height);
        bottom = std::clamp(bottom, top, height);
        const double w = width;
        const double h = height;
        DetectedCode code;
        const ZXing::ContentType type = result.contentType();
        if (type != ZXing::ContentType::Binary && type != ZXing::ContentType::UnknownECI) {
            code.payload = result.text();
        }
        code.box = Rect{left / w, (h - bottom) / h, (right - left) / w, (bottom - top) / h};
        codes.push_back(std::move(code));
    }
    return codes;
}
