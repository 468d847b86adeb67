// Any bytes as an inspection JSON document: the reader accepts or throws
// DecodingError, and what it accepts the writer writes back unchanged.
#include "Inspection.hpp"
#include "JsonCoding.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {
DocumentInspection read(std::span<const std::uint8_t> bytes) {
    const JsonDocument document = JsonDocument::parse(bytes);
    return DocumentInspection::decode(document.root());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DocumentInspection inspection;
    try {
        inspection = read({data, size});
    } catch (const DecodingError&) {
        return 0;
    }
    std::string text;
    try {
        text = encodeJson(inspection);
    } catch (const EncodingError&) {
        return 0; // numbers beyond a double read back as infinities
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (!(read({bytes, text.size()}) == inspection) || encodeJson(read({bytes, text.size()})) != text) {
        std::abort();
    }
    return 0;
}
