// Any bytes on the standard input of "redact" up to the document: the 8-byte
// length prefix and the plan JSON.
#include "JsonCoding.hpp"
#include "NubraVisionError.hpp"
#include "RedactFrame.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto [plan, document] = splitPlan({data, size});
        // The document is exactly what follows the plan.
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < 8 && i < size; ++i) {
            length = (length << 8) | data[i];
        }
        if (size < 8 || document.size() != size - 8 - length) {
            std::abort();
        }
        // What the reader accepts, the writer writes back to the same plan.
        std::string text;
        try {
            text = encodeJson(plan);
        } catch (const EncodingError&) {
            return 0; // numbers beyond a double read back as infinities
        }
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (!(RedactionPlan::decode(bytes) == plan)) {
            std::abort();
        }
    } catch (const NubraVisionError&) {
    } catch (const DecodingError&) {}
    return 0;
}
