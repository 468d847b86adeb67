#pragma once
// An opened PDF: its MuPDF context and document, and its pages, loaded one
// at a time.
#include "MuPdf.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

class PDFFile {
public:
    // "%PDF-"
    static constexpr std::array<std::uint8_t, 5> signature{0x25, 0x50, 0x44, 0x46, 0x2D};
    // The signature must start and end within this many leading bytes.
    static constexpr std::size_t signatureWindow = 1024;
    // The most pages a document may have to be inspected: every page is
    // rendered and recognised, a fraction of a second each.
    static constexpr int inspectablePageLimit = 10'000;

    // True when "%PDF-" lies within the first 1024 bytes.
    [[nodiscard]] static bool isPdf(std::span<const std::uint8_t> data) noexcept;

    // Opens the bytes; throws NubraVisionError::unreadable when they do not
    // open as a PDF and encrypted when the PDF is locked.
    explicit PDFFile(std::span<const std::uint8_t> data);

    // The number of pages, read without loading any page; throws unreadable
    // for a PDF without pages or whose page count cannot be read.
    [[nodiscard]] int pageCount() const;

    // The page at `index` (from 0), loaded on its own, in time independent
    // of the index; throws unreadable when it cannot be loaded.
    [[nodiscard]] MuPdfPage page(int index) const { return document_.page(index); }

    // All pages in order, held together (MuPDF looks through the pages it
    // holds open on every load: for a few pages only; a document is worked
    // on page by page with page()). Throws as pageCount() and page() do.
    std::vector<MuPdfPage> pages() const;

    const MuPdfContext& context() const noexcept { return context_; }
    const MuPdfDocument& document() const noexcept { return document_; }

private:
    MuPdfContext context_;
    MuPdfDocument document_;
};
