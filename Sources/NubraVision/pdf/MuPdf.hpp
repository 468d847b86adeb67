#pragma once
// Adaptor over MuPDF for opening and reading PDFs: one RAII owner per MuPDF
// handle. MuPDF's own warnings and errors are captured, never printed.
//
// Coordinates: cropBox() is in PDF page space (points, origin bottom-left);
// everything else (text quads, rendering) is in displayed-page space: the
// crop box with the page's rotation applied, origin top-left, y downward,
// spanning (0, 0) to displaySize().
#include "Bitmap.hpp"
#include "Geometry.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct fz_context fz_context;
typedef struct fz_document fz_document;
typedef struct fz_page fz_page;
typedef struct pdf_document pdf_document;
typedef struct pdf_page pdf_page;

// One MuPDF context. Copies share it; it lives until the last copy (and the
// last document or page made with it) is gone. Single-threaded.
class MuPdfContext {
public:
    // Throws NubraVisionError::renderingFailed when MuPDF cannot start.
    MuPdfContext();

    // For the PDF writer adaptor only: the underlying context.
    fz_context* raw() const noexcept { return state_->context; }
    // The last message MuPDF reported (warnings and errors), for diagnostics.
    const std::string& lastMessage() const noexcept { return state_->lastMessage; }

private:
    struct State {
        fz_context* context = nullptr;
        std::string lastMessage;
        State() = default;
        State(const State&) = delete;
        State& operator=(const State&) = delete;
        ~State();
    };
    std::shared_ptr<State> state_;
};

// One character of the page's structured text.
struct MuPdfChar {
    char32_t codePoint = 0;
    Rect box;        // bounding box of the glyph's quad, displayed-page space (top-left origin)
    double size = 0; // font size, points
};

// One line of the page's structured text, in reading order.
using MuPdfTextLine = std::vector<MuPdfChar>;

class MuPdfPage {
public:
    MuPdfPage(MuPdfPage&&) noexcept;
    MuPdfPage& operator=(MuPdfPage&&) noexcept;
    MuPdfPage(const MuPdfPage&) = delete;
    MuPdfPage& operator=(const MuPdfPage&) = delete;
    ~MuPdfPage();

    Rect cropBox() const;     // PDF page space, points
    int rotation() const;     // degrees: 0, 90, 180 or 270
    Size displaySize() const; // crop box size, sides swapped for a quarter turn

    // Draws the page, upright, into `target` (whose pixels are first set to
    // opaque white), scaled by (scaleX, scaleY) pixels per point of the
    // displayed page. Throws renderingFailed.
    void render(Bitmap& target, double scaleX, double scaleY) const;

    // The structured text lines; throws renderingFailed.
    std::vector<MuPdfTextLine> textLines() const;

    // True when the page lists at least one annotation of any kind (links,
    // widgets and popups included).
    bool hasAnnotations() const;

    // For the PDF writer adaptor only.
    fz_page* raw() const noexcept { return page_; }
    pdf_page* rawPdf() const noexcept;
    const MuPdfContext& context() const noexcept { return context_; }

private:
    friend class MuPdfDocument;
    MuPdfPage(MuPdfContext context, fz_document* document, fz_page* page);
    MuPdfContext context_;
    fz_document* document_ = nullptr; // one reference of our own, keeps the document alive
    fz_page* page_ = nullptr;
};

class MuPdfDocument {
public:
    // Opens the bytes (copied) as a PDF; none when they do not open.
    static std::optional<MuPdfDocument> open(const MuPdfContext& context, std::span<const std::uint8_t> bytes);

    MuPdfDocument(MuPdfDocument&&) noexcept;
    MuPdfDocument& operator=(MuPdfDocument&&) noexcept;
    MuPdfDocument(const MuPdfDocument&) = delete;
    MuPdfDocument& operator=(const MuPdfDocument&) = delete;
    ~MuPdfDocument();

    // True when the document needs a password and the empty one does not open it.
    bool isLocked() const;
    int pageCount() const; // -1 when it cannot be counted
    std::optional<MuPdfPage> page(int index) const;

    // For the PDF writer adaptor only.
    fz_document* raw() const noexcept { return document_; }
    pdf_document* rawPdf() const noexcept;
    const MuPdfContext& context() const noexcept { return context_; }

private:
    MuPdfDocument(MuPdfContext context, fz_document* document);
    MuPdfContext context_;
    fz_document* document_ = nullptr;
};
