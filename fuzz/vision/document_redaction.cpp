// Any bytes as the document of "redact", with a plan that fits its page
// count: every page painted, blurred and rewritten, every other page
// rasterised, through the real PDF writer and image coder.
#include "DocumentRedactor.hpp"
#include "InternalError.hpp"
#include "NubraVisionError.hpp"
#include "PDFFile.hpp"
#include "RedactionPlan.hpp"
#include "TextFont.hpp"

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

PageRedaction pageRedaction(bool rasterize) {
    const NormalizedRect box(0.1, 0.1, 0.5, 0.06);
    const PlacedText placed(box, "Jane Doe", "[NAME]", 0.5);
    return PageRedaction({placed}, {NormalizedRect(0.5, 0.5, 0.3, 0.2)}, {placed}, rasterize);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // fontconfig keeps blocks of its parsed configuration that nothing
    // points to any more (inside the library); the font is resolved once,
    // here, with leak checking off for it.
    __lsan_disable();
    (void)TextFont::interfaceFont();
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DocumentRedactor document(std::vector<std::uint8_t>(data, data + size));
    try {
        std::size_t pages = 1;
        if (document.isPdf()) {
            pages = static_cast<std::size_t>(PDFFile(document.data()).pageCount());
        }
        RedactionPlan plan;
        for (std::size_t i = 0; i < pages; ++i) {
            plan.pages.push_back(pageRedaction(i % 2 == 0));
        }
        const std::vector<std::uint8_t> output = document.apply(plan);
        if (output.empty()) {
            __builtin_trap(); // success always has a document to write
        }
        // The same input gives the same document: a difference means memory
        // that nothing wrote went into the output.
        if (document.apply(plan) != output) {
            __builtin_trap();
        }
    } catch (const NubraVisionError&) {
    } catch (const InternalError&) {}
    return 0;
}
