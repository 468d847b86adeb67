/*
 * Redacts a document by one of two routes, chosen from its bytes alone. A PDF goes whole to
 * PDFRedactor; anything else is decoded as an image, painted with the plan's single page and
 * encoded again.
 */
#include "DocumentRedactor.hpp"

#include "ImageCodec.hpp"
#include "NubraVisionError.hpp"
#include "PDFFile.hpp"
#include "PDFRedactor.hpp"
#include "PagePainter.hpp"
#include "RedactionPlan.hpp"

bool DocumentRedactor::isPdf() const noexcept {
    return PDFFile::isPdf(data_);
}

std::vector<std::uint8_t> DocumentRedactor::apply(const RedactionPlan& plan) const {
    if (isPdf()) {
        PDFRedactor pdf(data_);
        return pdf.apply(plan);
    }
    // The plan is checked before the image is decoded.
    if (plan.pages.size() != 1) {
        throw NubraVisionError::planMismatch;
    }
    ImageCodec::DecodedImage decoded = ImageCodec::decode(data_);
    PagePainter(decoded.bitmap).apply(plan.pages.front());
    return ImageCodec::encode(decoded.bitmap.snapshot(), decoded.type);
}
