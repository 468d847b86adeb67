// Any text in the capture daemon's configuration file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CaptureRules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = nlohmann::json::parse(data, data + size, nullptr, false);
    if (parsed.is_discarded()) return 0;
    const CaptureRules rules(&parsed);
    // What the writer gives back reads back to the same rules.
    const auto written = rules.configuration();
    if (!(CaptureRules(&written) == rules)) std::abort();
    return 0;
}
