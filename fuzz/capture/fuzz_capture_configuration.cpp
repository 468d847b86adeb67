// Any text in the capture daemon's configuration file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CaptureRules.hpp"
#include "ConfigurationJson.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto read = ConfigurationJson::read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) return 0;
    // What the adaptor writes reads back to the same configuration.
    if (!(ConfigurationJson::read(ConfigurationJson::write(*read)) == read)) std::abort();
    const CaptureRules rules(&*read);
    // What the writer gives back reads back to the same rules.
    const auto written = rules.configuration();
    if (!(CaptureRules(&written) == rules)) std::abort();
    return 0;
}
