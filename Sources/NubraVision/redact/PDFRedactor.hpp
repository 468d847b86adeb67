#pragma once
// Redaction of an opened PDF into a new PDF, page by page: each page either
// copied unchanged (its own content, fonts and images) or rasterised, painted and laid over with
// invisible searchable text.
#include "PDFFile.hpp"

#include <cstdint>
#include <span>
#include <vector>

struct RedactionPlan;

class PDFRedactor {
public:
    // Opens the bytes as PDFFile does, with its errors.
    explicit PDFRedactor(std::span<const std::uint8_t> data) : file_(data) {}

    // The bytes of the new, redacted PDF; throws planMismatch when the plan
    // has not one page for every page of the document.
    std::vector<std::uint8_t> apply(const RedactionPlan& plan);

private:
    PDFFile file_;
};
