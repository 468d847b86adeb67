// Any command line a host may write to the voice bridge.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto decoded = voice::decode(line);
    if (!decoded) return 0;
    // A record that was read is written as one line that reads back the same.
    const std::string written = voice::encode(*decoded);
    if (written.empty() || written.back() != '\n') std::abort();
    if (written.find('\n') != written.size() - 1) std::abort();
    const auto again = voice::decode(std::string_view(written).substr(0, written.size() - 1));
    if (!again || !(*again == *decoded)) std::abort();
    return 0;
}
