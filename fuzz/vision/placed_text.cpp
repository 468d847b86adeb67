// Any text as the replacement and the original of a plan's edit and
// searchable text: shaping, fitting, drawing into a page raster and the font
// subset of the invisible text layer, on a small PDF page and a small PNG.
// The first bytes choose the box and the widest width allowed.
#include "DocumentRedactor.hpp"
#include "ImageCodec.hpp"
#include "InternalError.hpp"
#include "JsonCoding.hpp"
#include "NubraVisionError.hpp"
#include "RedactionPlan.hpp"
#include "TextFont.hpp"

#include <sanitizer/lsan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// One page of 200 x 100 points with a line of text.
std::vector<std::uint8_t> smallPdf() {
    const std::string content = "BT /F1 18 Tf 20 40 Td (Jane Doe) Tj ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << /Font << /F1 4 0 R >> >>"
        " /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return bytesOf(pdf);
}

std::vector<std::uint8_t> smallPng() {
    Bitmap bitmap(60, 30);
    for (std::size_t i = 0; i < bitmap.bytes().size(); ++i) {
        bitmap.bytes()[i] = i % 4 == 3 ? 255 : 230;
    }
    return ImageCodec::encode(bitmap, "png");
}

double fraction(std::uint8_t byte, double scale) {
    return (static_cast<int>(byte) - 32) / 128.0 * scale;
}

const std::vector<std::uint8_t>& pdf() {
    static const std::vector<std::uint8_t> bytes = smallPdf();
    return bytes;
}

const std::vector<std::uint8_t>& png() {
    static const std::vector<std::uint8_t> bytes = smallPng();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // fontconfig keeps blocks of its parsed configuration that nothing
    // points to any more (inside the library); the font is resolved once,
    // here, with leak checking off for it.
    __lsan_disable();
    (void)TextFont::interfaceFont();
    (void)pdf();
    (void)png();
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const NormalizedRect box(fraction(data[0], 1), fraction(data[1], 1), fraction(data[2], 2), fraction(data[3], 1));
    const double maxWidth = fraction(data[4], 2);
    // The rest: replacement, then after the first NUL (if any) the original.
    const std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::size_t cut = rest.find('\0');
    const std::string text(rest.substr(0, cut));
    const std::string original(cut == std::string_view::npos ? std::string_view("Jane Doe") : rest.substr(cut + 1));
    // Plans arrive as JSON, so their texts are valid UTF-8.
    try {
        JsonWriter check;
        check.beginArray().string(text).string(original).endArray();
        (void)check.finish();
    } catch (const EncodingError&) {
        return 0;
    }
    const PlacedText placed(box, original, text, maxWidth);
    for (const auto* document : {&pdf(), &png()}) {
        const bool isPdf = document == &pdf();
        const RedactionPlan plan({PageRedaction(
            {placed}, {box}, isPdf ? std::vector<PlacedText>{placed} : std::vector<PlacedText>{}, isPdf)});
        try {
            if (DocumentRedactor(*document).apply(plan).empty()) {
                __builtin_trap(); // success always has a document to write
            }
        } catch (const NubraVisionError&) {
        } catch (const InternalError&) {}
    }
    return 0;
}
