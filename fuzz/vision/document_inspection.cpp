// Any bytes as a document to inspect: the PDF and image paths of the program
// with the real PDF and image libraries, the recognisers replaced by stand-ins
// that answer at once, so that the time goes into the parsers and renderers.
// Failures the program turns into words are fine; a crash, a sanitizer
// report, a leak or any other exception is a finding.
#include "DocumentInspector.hpp"
#include "ImageCodec.hpp"
#include "InternalError.hpp"
#include "JsonCoding.hpp"
#include "VisionEngine.hpp"
#include "NubraVisionError.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Fixed answers in the engines' bottom-left normalised space: one two-word
// line with per-symbol boxes, one face, one code.
class StandInEngine final : public VisionEngine {
public:
    std::vector<RecognizedText> recognizeText(const Bitmap& image) override {
        if (image.width() < 1 || image.height() < 1) {
            return {};
        }
        return {RecognizedText{"ab cd",
                               Rect{0.1, 0.4, 0.5, 0.1},
                               {RecognizedSymbol{{0, 1}, Rect{0.1, 0.4, 0.1, 0.1}},
                                RecognizedSymbol{{1, 2}, Rect{0.2, 0.4, 0.1, 0.1}},
                                RecognizedSymbol{{3, 5}, Rect{0.4, 0.4, 0.2, 0.1}}}}};
    }
    std::vector<Rect> detectFaces(const Bitmap&) override { return {Rect{0.5, 0.5, 0.2, 0.2}}; }
    std::vector<DetectedCode> detectCodes(const Bitmap&) override {
        return {DetectedCode{std::string("code"), Rect{0.7, 0.1, 0.1, 0.1}}};
    }
};

// The same bytes decode to the same pixels: a difference means memory that
// the decoder never wrote.
void checkImageDecodesTheSame(const DocumentInspector& document) {
    if (document.isPdf()) {
        return;
    }
    try {
        const ImageCodec::DecodedImage first = ImageCodec::decode(document.data());
        const ImageCodec::DecodedImage second = ImageCodec::decode(document.data());
        if (!std::equal(first.bitmap.bytes().begin(), first.bitmap.bytes().end(), second.bitmap.bytes().begin(),
                        second.bitmap.bytes().end())) {
            __builtin_trap();
        }
    } catch (const NubraVisionError&) {}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const DocumentInspector document(std::vector<std::uint8_t>(data, data + size));
        checkImageDecodesTheSame(document);
        StandInEngine engine;
        (void)encodeJson(document.inspect(false, engine, 1));
    } catch (const NubraVisionError&) {
    } catch (const InternalError&) {}
    return 0;
}
