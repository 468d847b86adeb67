#include "PDFRedactor.hpp"

#include "ImageAnalyzer.hpp"
#include "LocalVisionEngine.hpp"
#include "NubraVisionError.hpp"
#include "PDFPageRenderer.hpp"
#include "PDFTextLayer.hpp"

#include <iterator>

namespace {
MuPdfDocument openDocument(const MuPdfContext& context, std::span<const std::uint8_t> data)
{
    std::optional<MuPdfDocument> document = MuPdfDocument::open(context, data);
    if (!document) {
        throw NubraVisionError::unreadable;
    }
    if (document->isLocked()) {
        throw NubraVisionError::encrypted;
    }
    return std::move(*document);
}
} // namespace

PDFRedactor::PDFRedactor(std::span<const std::uint8_t> data) : context_(), document_(openDocument(context_, data)) {}

std::vector<MuPdfPage> PDFRedactor::pages() const
{
    const int count = document_.pageCount();
    if (count <= 0) {
        throw NubraVisionError::unreadable;
    }
    // The count is the file's own claim: the list grows with the pages that
    // are really there, so a claim of far more pages fails at the first
    // missing one instead of sizing the list up front.
    std::vector<MuPdfPage> pages;
    for (int index = 0; index < count; ++index) {
        std::optional<MuPdfPage> page = document_.page(index);
        if (!page) {
            throw NubraVisionError::unreadable;
        }
        pages.push_back(std::move(*page));
    }
    return pages;
}

DocumentInspection PDFRedactor::inspect(bool avoidsNeuralEngine) const
{
    LocalVisionEngine engine;
    return inspect(avoidsNeuralEngine, engine);
}

DocumentInspection PDFRedactor::inspect(bool avoidsNeuralEngine, VisionEngine& engine, unsigned threads) const
{
    const ImageAnalyzer analyzer(avoidsNeuralEngine, engine, threads);
    DocumentInspection inspection;
    for (const MuPdfPage& page : pages()) {
        // Each page's raster lives only for its own turn.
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
