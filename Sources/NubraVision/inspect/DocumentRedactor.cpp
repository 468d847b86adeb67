/*
 * Tells a PDF from an image by its signature and inspects it accordingly: PDFs go to PDFRedactor,
 * other data is decoded and analyzed as a single page without annotations.
 */
#include "DocumentRedactor.hpp"

#include "ImageAnalyzer.hpp"
#include "ImageCodec.hpp"
#include "LocalVisionEngine.hpp"
#include "PDFRedactor.hpp"

#include <algorithm>

bool DocumentRedactor::isPdf() const noexcept
{
    // Bounded by the data's size, so short or empty input is not overrun. The last offset that
    // matches is 1019, where the five bytes end exactly at 1024.
    const auto end = data_.begin() + static_cast<std::ptrdiff_t>(std::min(data_.size(), pdfSignatureWindow));
    return std::search(data_.begin(), end, pdfSignature.begin(), pdfSignature.end()) != end;
}

DocumentInspection DocumentRedactor::inspect(bool avoidsNeuralEngine) const
{
    LocalVisionEngine engine;
    return inspect(avoidsNeuralEngine, engine);
}

DocumentInspection DocumentRedactor::inspect(bool avoidsNeuralEngine, VisionEngine& engine, unsigned threads) const
{
    if (isPdf()) {
        return PDFRedactor(data_).inspect(avoidsNeuralEngine, engine, threads);
    }
    const ImageCodec::DecodedImage image = ImageCodec::decode(data_);
    PageInspection page = ImageAnalyzer(avoidsNeuralEngine, engine, threads).analyze(image.bitmap);
    page.hasAnnotations = false;
    return DocumentInspection{{std::move(page)}};
}
