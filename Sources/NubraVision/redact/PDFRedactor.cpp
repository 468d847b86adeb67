#include "PDFRedactor.hpp"

#include "MuPdfWriter.hpp"
#include "NubraVisionError.hpp"
#include "PDFPageRenderer.hpp"
#include "PagePainter.hpp"
#include "RedactionPlan.hpp"
#include "TextLayout.hpp"

namespace {

constexpr PixelColor searchableTextColor{0, 0, 0};

// Collects the lines drawn on a PDF page's invisible text layer.
class InvisibleTextCanvas final : public TextCanvas {
public:
    void drawLine(const LaidOutLine& line, double x, double y) override {
        if (line.font != nullptr) {
            lines.push_back(InvisibleLine{line.text, line.size, x, y});
        }
    }
    std::vector<InvisibleLine> lines;
};

// One output page for one input page and its part of the plan.
void writePage(MuPdfWriter& writer, const MuPdfPage& page, const PageRedaction& redaction) {
    const Size size = page.displaySize();
    if (!redaction.rasterize) {
        writer.addCopiedPage(page, size);
        return;
    }
    SmallestImage image;
    {
        Bitmap bitmap = PDFPageRenderer(page).render();
        PagePainter(bitmap).apply(redaction);
        image = bitmap.makeSmallestImage();
    }
    InvisibleTextCanvas canvas;
    for (const PlacedText& placed : redaction.searchableText) {
        if (placed.text.empty()) {
            continue;
        }
        const Rect rect = placeOnCanvas(placed.box, size.width, size.height);
        const double fontSize = fittedFontSize(placed, size.width, size.height);
        TextLayout::drawText(placed.text + " ", rect, fontSize, searchableTextColor, canvas);
    }
    writer.addImagePage(size, image, canvas.lines);
}

} // namespace

std::vector<std::uint8_t> PDFRedactor::apply(const RedactionPlan& plan) {
    // The plan is checked against the page count before any page is loaded.
    const int count = file_.pageCount();
    if (static_cast<std::size_t>(count) != plan.pages.size()) {
        throw NubraVisionError::planMismatch;
    }
    MuPdfWriter writer(file_.context(), TextFont::interfaceFont());
    for (int i = 0; i < count; ++i) {
        writePage(writer, file_.page(i), plan.pages[static_cast<std::size_t>(i)]);
    }
    return writer.finish();
}
