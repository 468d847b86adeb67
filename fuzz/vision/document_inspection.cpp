// Any bytes as a document to inspect: the PDF and image paths of the program
// with the real PDF and image libraries, the recognisers replaced by stand-ins
// that answer at once, so that the time goes into the parsers and renderers.
// Failures the program turns into words are fine; a crash, a sanitizer
// report, a leak or any other exception is a finding.
#include "Bitmap.hpp"
#include "DocumentRedactor.hpp"
#include "ImageAnalyzer.hpp"
#include "ImageCodec.hpp"
#include "InternalError.hpp"
#include "JsonCoding.hpp"
#include "NubraVisionError.hpp"
#include "PDFPageRenderer.hpp"
#include "PDFRedactor.hpp"
#include "PDFTextLayer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

// Fixed answers in the engines' bottom-left normalised space: one two-word
// line with per-symbol boxes, one face, one code.
class StandInEngine final : public VisionEngine {
public:
    std::vector<RecognizedText> recognizeText(const Bitmap& image) override
    {
        if (image.width() < 1 || image.height() < 1) {
            return {};
        }
        return {RecognizedText{"ab cd",
                               Rect{0.1, 0.4, 0.5, 0.1},
                               {RecognizedSymbol{{0, 1}, Rect{0.1, 0.4, 0.1, 0.1}},
                                RecognizedSymbol{{1, 2}, Rect{0.2, 0.4, 0.1, 0.1}},
                                RecognizedSymbol{{3, 5}, Rect{0.4, 0.4, 0.2, 0.1}}}}};
    }
    std::vector<Rect> detectFaces(const Bitmap&) override { return {Rect{0.5, 0.5, 0.2, 0.2}}; }
    std::vector<DetectedCode> detectCodes(const Bitmap&) override
    {
        return {DetectedCode{std::string("code"), Rect{0.7, 0.1, 0.1, 0.1}}};
    }
};

// The document inspection of the program, page by page, over the stand-ins.
DocumentInspection inspect(const DocumentRedactor& document)
{
    StandInEngine engine;
    const ImageAnalyzer analyzer(false, engine, 1);
    if (!document.isPdf()) {
        const ImageCodec::DecodedImage image = ImageCodec::decode(document.data());
        // The same bytes decode to the same pixels: a difference means memory
        // that the decoder never wrote.
        const ImageCodec::DecodedImage again = ImageCodec::decode(document.data());
        if (!std::equal(image.bitmap.bytes().begin(), image.bitmap.bytes().end(), again.bitmap.bytes().begin(),
                        again.bitmap.bytes().end())) {
            __builtin_trap();
        }
        PageInspection page = analyzer.analyze(image.bitmap);
        page.hasAnnotations = false;
        return DocumentInspection{{std::move(page)}};
    }
    const PDFRedactor pdf(document.data());
    DocumentInspection inspection;
    for (const MuPdfPage& page : pdf.pages()) {
        PageInspection analysis = analyzer.analyze(PDFPageRenderer(page).render());
        const Size display = page.displaySize();
        std::vector<TextLine> lines = PDFTextLayer(page, Rect{0, 0, display.width, display.height}).lines();
        lines.insert(lines.end(), std::make_move_iterator(analysis.lines.begin()),
                     std::make_move_iterator(analysis.lines.end()));
        inspection.pages.push_back(PageInspection{std::move(lines), std::move(analysis.faces),
                                                  std::move(analysis.codes), page.hasAnnotations()});
    }
    return inspection;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const DocumentInspection inspection = inspect(DocumentRedactor(std::vector<std::uint8_t>(data, data + size)));
        (void)encodeJson(inspection);
    } catch (const NubraVisionError&) {
    } catch (const InternalError&) {
    }
    return 0;
}
