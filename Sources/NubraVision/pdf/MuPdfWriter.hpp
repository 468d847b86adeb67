#pragma once
// The PDF writer adaptor over MuPDF: builds a new PDF in memory, page by
// page, with the same MuPDF context the input was opened with. A page is
// either an input page copied unchanged or one image filling the page
// followed by invisible text (render mode 3) in an embedded font subset with
// a ToUnicode map.
//
// A copied page keeps the input's content stream, fonts, images and other
// resources as they are stored (each shared resource copied once per
// document); its content becomes a form placed upright with the visible box
// at the origin, and the appearances a viewer shows for its annotations and
// form fields are placed over it, each as a form of its own at its
// rectangle. The page keeps the input page's other boxes, and the document
// the input's optional content. Nothing else of the input is copied: no
// annotation or field objects, links, outline, document information, nor
// the metadata streams and private application data of the copied
// resources.
#include "Bitmap.hpp"
#include "Geometry.hpp"
#include "GlyphCodeRecorder.hpp"
#include "MuPdf.hpp"
#include "TextFont.hpp"

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

typedef struct pdf_obj pdf_obj;
typedef struct pdf_graft_map pdf_graft_map;

// A line of invisible text: its baseline origin in page points (origin
// bottom-left) and its font size.
struct InvisibleLine {
    std::string text;
    double size = 0;
    double x = 0;
    double y = 0;
};

class MuPdfWriter {
public:
    // Throws NubraVisionError::renderingFailed when the document cannot be made.
    MuPdfWriter(MuPdfContext context, const TextFont* font);
    ~MuPdfWriter();
    MuPdfWriter(const MuPdfWriter&) = delete;
    MuPdfWriter& operator=(const MuPdfWriter&) = delete;

    // A page with media box (0, 0, size) showing `page` (of the one input
    // document this writer copies from) upright, copied. Throws
    // renderingFailed.
    void addCopiedPage(const MuPdfPage& page, Size size);

    // A page with media box (0, 0, size): the image scaled to fill it, then
    // the invisible lines in order.
    void addImagePage(Size size, const SmallestImage& image, std::span<const InvisibleLine> lines);

    // The finished PDF. Throws renderingFailed.
    std::vector<std::uint8_t> finish();

private:
    std::string textOperators(std::span<const InvisibleLine> lines);

    MuPdfContext context_;
    const TextFont* font_;
    pdf_document* document_ = nullptr;
    pdf_graft_map* graft_ = nullptr; // input objects already copied, made at the first copied page
    pdf_document* source_ = nullptr; // the input document of the copied pages
    std::set<int> copiedContents_;   // input content streams already copied as they are stored
    pdf_obj* fontObject_ = nullptr;  // the Type0 font shared by all pages, filled in by finish()
    GlyphCodeRecorder codes_;        // the codes the invisible text shows
};
