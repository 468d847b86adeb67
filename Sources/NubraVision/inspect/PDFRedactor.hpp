#pragma once
// An opened PDF: its pages, their inspection and their redaction.
#include "Inspection.hpp"
#include "MuPdf.hpp"

#include <cstdint>
#include <span>
#include <vector>

struct RedactionPlan;
class VisionEngine;

class PDFRedactor {
public:
    // Opens the bytes; throws NubraVisionError::unreadable when they do not
    // open as a PDF and encrypted when the PDF is locked.
    explicit PDFRedactor(std::span<const std::uint8_t> data);

    // All pages in order; throws unreadable for a PDF without pages or with a
    // page that cannot be fetched.
    std::vector<MuPdfPage> pages() const;

    DocumentInspection inspect(bool avoidsNeuralEngine) const;
    // The same over other recognition engines; `threads` as for ImageAnalyzer.
    DocumentInspection inspect(bool avoidsNeuralEngine, VisionEngine& engine, unsigned threads = 0) const;

    // The bytes of the new, redacted PDF.
    std::vector<std::uint8_t> apply(const RedactionPlan& plan);

    const MuPdfContext& context() const noexcept { return context_; }
    const MuPdfDocument& document() const noexcept { return document_; }

private:
    MuPdfContext context_;
    MuPdfDocument document_;
};
