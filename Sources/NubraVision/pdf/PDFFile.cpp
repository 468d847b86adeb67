/*
 * Opens PDF bytes held in memory and gives access to their pages. Construction throws unless the
 * document opens unlocked, so later calls can rely on an open document; the page count is checked
 * again on each call and bounds the loop that loads the pages.
 */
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
    // Input shorter than the window is searched whole. The last start that matches is offset 1019,
    // as 1019 + 5 = 1024.
    const auto end = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), signatureWindow));
    return std::search(data.begin(), end, signature.begin(), signature.end()) != end;
}

PDFFile::PDFFile(std::span<const std::uint8_t> data) : context_(data.size()), document_(openDocument(context_, data)) {}

int PDFFile::pageCount() const {
    const int count = document_.pageCount();
    if (count <= 0) {
        throw NubraVisionError::unreadable;
    }
    return count;
}

std::vector<MuPdfPage> PDFFile::pages() const {
    const int count = pageCount();
    std::vector<MuPdfPage> pages;
    for (int index = 0; index < count; ++index) {
        pages.push_back(page(index));
    }
    return pages;
}
