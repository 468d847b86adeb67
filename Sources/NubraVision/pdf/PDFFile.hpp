#pragma once
// An opened PDF: its MuPDF context and document, and its pages.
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

    // True when "%PDF-" lies within the first 1024 bytes.
    static bool isPdf(std::span<const std::uint8_t> data) noexcept;

    // Opens the bytes; throws NubraVisionError::unreadable when they do not
    // open as a PDF and encrypted when the PDF is locked.
    explicit PDFFile(std::span<const std::uint8_t> data);

    // All pages in order; throws unreadable for a PDF without pages or with a
    // page that cannot be fetched.
    std::vector<MuPdfPage> pages() const;

    const MuPdfContext& context() const noexcept { return context_; }
    const MuPdfDocument& document() const noexcept { return document_; }

private:
    MuPdfContext context_;
    MuPdfDocument document_;
};
