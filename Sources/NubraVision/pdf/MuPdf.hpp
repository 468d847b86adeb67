#pragma once
// Adaptor over MuPDF for opening and reading PDFs: one RAII owner per MuPDF
// handle. MuPDF's own warnings and errors are captured, never printed; a
// page on which MuPDF reports anything it could not read fails.
//
// Memory: everything MuPDF allocates comes out of one budget per context
// (MuPdfContext::memoryLimit); an image on a page is held to ImageBudget
// from its dictionary and its header before MuPDF decodes it. Either limit
// reached is NubraVisionError::tooLarge.
//
// Coordinates: cropBox() is in PDF page space (points, origin bottom-left);
// everything else (text quads, rendering) is in displayed-page space: the
// crop box with the page's rotation applied, origin top-left, y downward,
// spanning (0, 0) to displaySize().
#include "Bitmap.hpp"
#include "Geometry.hpp"

#include <cstddef>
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
    // The most MuPDF may hold allocated at once, its cache included, beside
    // twice the bytes of the document it works on (its own copy of the
    // input and the output made from it).
    static constexpr std::size_t memoryLimit = std::size_t{1} << 30;

    // Throws NubraVisionError::renderingFailed when MuPDF cannot start.
    explicit MuPdfContext(std::size_t documentBytes = 0);

    // For the PDF writer adaptor only: the underlying context.
    fz_context* raw() const noexcept { return state_->context; }
    // The last message MuPDF reported (warnings and errors), for diagnostics.
    const std::string& lastMessage() const noexcept { return state_->messages.last; }

    // What MuPDF reported from one watch() to the next report().
    struct Report {
        int messages = 0;          // warnings and errors
        bool memoryDenied = false; // an allocation the memory budget refused
    };
    // Starts a watch: earlier messages are flushed and forgotten.
    void watch() const noexcept;
    [[nodiscard]] Report report() const noexcept;
    // True the first time it is asked about `document`, false after.
    [[nodiscard]] bool firstLookAt(const fz_document* document) const noexcept;

    // The allocator's books; plain data, filled inside MuPDF's callbacks.
    struct Memory {
        std::size_t limit = memoryLimit;
        std::size_t used = 0;
        bool denied = false;
    };
    // Messages MuPDF reported; plain data, filled inside its callbacks.
    struct Messages {
        std::string last;
        int count = 0;
    };

private:
    struct State {
        Memory memory;
        fz_context* context = nullptr;
        Messages messages;
        const fz_document* looked = nullptr;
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

    [[nodiscard]] Rect cropBox() const;     // PDF page space, points
    [[nodiscard]] int rotation() const;     // degrees: 0, 90, 180 or 270
    [[nodiscard]] Size displaySize() const; // crop box size, sides swapped for a quarter turn

    // Draws the page, upright, into `target` (whose pixels are first set to
    // opaque white), scaled by (scaleX, scaleY) pixels per point of the
    // displayed page. Throws tooLarge (an image of the document above the
    // image budget, or MuPDF's memory budget reached), unreadable (MuPDF
    // reported something on the page it could not read), renderingFailed.
    void render(Bitmap& target, double scaleX, double scaleY) const;

    // The structured text lines; throws as render() does.
    [[nodiscard]] std::vector<MuPdfTextLine> textLines() const;

    // True when the page lists at least one annotation of any kind (links,
    // widgets and popups included).
    [[nodiscard]] bool hasAnnotations() const;

    // For the PDF writer adaptor only.
    fz_page* raw() const noexcept { return page_; }
    pdf_page* rawPdf() const noexcept;
    const MuPdfContext& context() const noexcept { return context_; }

private:
    friend class MuPdfDocument;
    MuPdfPage(MuPdfContext context, fz_document* document, fz_page* page);
    // Throws tooLarge when an image of the document is above the budget.
    void checkImages() const;
    MuPdfContext context_;
    fz_document* document_ = nullptr; // one reference of our own, keeps the document alive
    fz_page* page_ = nullptr;
};

class MuPdfDocument {
public:
    // Opens the bytes (copied) as a PDF; none when they do not open.
    [[nodiscard]] static std::optional<MuPdfDocument> open(const MuPdfContext& context,
                                                           std::span<const std::uint8_t> bytes);

    MuPdfDocument(MuPdfDocument&&) noexcept;
    MuPdfDocument& operator=(MuPdfDocument&&) noexcept;
    MuPdfDocument(const MuPdfDocument&) = delete;
    MuPdfDocument& operator=(const MuPdfDocument&) = delete;
    ~MuPdfDocument();

    // True when the document needs a password and the empty one does not open it.
    [[nodiscard]] bool isLocked() const;
    // -1 when the pages cannot be counted or MuPDF reports a fault of the
    // page tree while counting them.
    [[nodiscard]] int pageCount() const;
    // The page at `index`, in time independent of the index. Throws
    // unreadable when it cannot be loaded or MuPDF reports a fault while
    // loading it, tooLarge when the memory budget is reached.
    [[nodiscard]] MuPdfPage page(int index) const;

    // For the PDF writer adaptor only.
    fz_document* raw() const noexcept { return document_; }
    pdf_document* rawPdf() const noexcept;
    const MuPdfContext& context() const noexcept { return context_; }

private:
    MuPdfDocument(MuPdfContext context, fz_document* document, bool pageTree);
    MuPdfContext context_;
    fz_document* document_ = nullptr;
    bool pageTree_ = false; // MuPDF's page map loaded, to be dropped
};
