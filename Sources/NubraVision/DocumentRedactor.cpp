#include "DocumentRedactor.hpp"

#include "ImageAnalyzer.hpp"
#include "ImageCodec.hpp"
#include "LocalVisionEngine.hpp"
#include "PDFRedactor.hpp"

#include <algorithm>

bool DocumentRedactor::isPdf() const noexcept
{
    const auto end = data_.begin() + static_cast<std::ptrdiff_t>(std::min(data_.size(), pdfSignatureWindow));
    return std::search(data_.begin(), end, pdfSignature.begin(), pdfSignature.end()) != end;
}

DocumentInspection DocumentRedactor::inspect(bool avoidsNeuralEngine) const
{
    if (isPdf()) {
        return PDFRedactor(data_).inspect(avoidsNeuralEngine);
    }
    const ImageCodec::DecodedImage image = ImageCodec::decode(data_);
    LocalVisionEngine engine;
    PageInspection page = ImageAnalyzer(avoidsNeuralEngine, engine).analyze(image.bitmap);
    page.hasAnnotations = false;
    return DocumentInspection{{std::move(page)}};
}
