#include "PDFFile.hpp"

#include "NubraVisionError.hpp"

#include <algorithm>

namespace {
MuPdfDocument openDocument(const MuPdfContext& context, std::span<const std::uint8_t> data) {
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

bool PDFFile::isPdf(std::span<const std::uint8_t> data) noexcept {
    const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), signatureWindow));
    return std::search(data.begin(), end, signature.begin(), signature.end()) != end;
}

PDFFile::PDFFile(std::span<const std::uint8_t> data) : context_(), document_(openDocument(context_, data)) {}

std::vector<MuPdfPage> PDFFile::pages() const {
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
