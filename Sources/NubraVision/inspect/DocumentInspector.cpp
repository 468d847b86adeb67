/*
 * Turns the bytes of one document into a list of inspected pages. A PDF gives one entry per page,
 * joining the lines of its text layer with the lines, faces and codes found on the rendered page;
 * other data is decoded as an image and gives a single entry. Both ways share one analyzer over
 * the chosen engine.
 */
#include "DocumentInspector.hpp"

#include "ImageAnalyzer.hpp"
#include "ImageCodec.hpp"
#include "LocalVisionEngine.hpp"
#include "NubraVisionError.hpp"
#include "PDFFile.hpp"
#include "PDFPageRenderer.hpp"
#include "PDFTextLayer.hpp"

#include <iterator>

namespace {
DocumentInspection inspectPdf(const PDFFile& pdf, const ImageAnalyzer& analyzer) {
    DocumentInspection inspection;
    const int count = pdf.pageCount();
    // Refused before any page is loaded or rendered.
    if (count > PDFFile::inspectablePageLimit) {
        throw NubraVisionError::tooLarge;
    }
    for (int index = 0; index < count; ++index) {
        const MuPdfPage page = pdf.page(index);
        // Each page's raster lives only for its own turn.
        PageInspection analysis = analyzer.analyze(PDFPageRenderer(page).render());
        const Size display = page.displaySize();
        std::vector<TextLine> lines = PDFTextLayer(page, Rect{0, 0, display.width, display.height}).lines();
        // Text layer lines come first, recognized ones after. The two are not compared, so text
        // found both ways is listed twice.
        lines.insert(lines.end(), std::make_move_iterator(analysis.lines.begin()),
                     std::make_move_iterator(analysis.lines.end()));
        inspection.pages.push_back(PageInspection{std::move(lines), std::move(analysis.faces),
                                                  std::move(analysis.codes), page.hasAnnotations()});
    }
    return inspection;
}
} // namespace

bool DocumentInspector::isPdf() const noexcept {
    return PDFFile::isPdf(data_);
}

DocumentInspection DocumentInspector::inspect(bool avoidsNeuralEngine) const {
    LocalVisionEngine engine;
    return inspect(avoidsNeuralEngine, engine);
}

DocumentInspection DocumentInspector::inspect(bool avoidsNeuralEngine, VisionEngine& engine, unsigned threads) const {
    // Switched before the analyzer first uses the engine. The setting is not undone here, so a
    // caller's engine keeps it afterwards.
    if (avoidsNeuralEngine) {
        engine.useProcessor();
    }
    const ImageAnalyzer analyzer(engine, threads);
    if (isPdf()) {
        return inspectPdf(PDFFile(data_), analyzer);
    }
    const ImageCodec::DecodedImage image = ImageCodec::decode(data_);
    PageInspection page = analyzer.analyze(image.bitmap);
    page.hasAnnotations = false;
    return DocumentInspection{{std::move(page)}};
}
