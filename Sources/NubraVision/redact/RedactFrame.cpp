/*
 * Splits one input buffer into a decoded plan and the document bytes after it, using the length at
 * its front.
 */
#include "RedactFrame.hpp"

#include "NubraVisionError.hpp"

#include <algorithm>

std::pair<RedactionPlan, std::vector<std::uint8_t>> splitPlan(std::span<const std::uint8_t> input) {
    std::uint64_t length = 0;
    const std::size_t prefix = std::min<std::size_t>(input.size(), planLengthByteCount);
    for (std::size_t i = 0; i < prefix; ++i) {
        // Most significant byte first: a prefix ending in 0x01 0x02, with zeros before, gives 258.
        length = (length << 8) | input[i];
    }
    const std::span<const std::uint8_t> rest = input.subspan(prefix);
    // Must come before first and subspan, which require the length to fit.
    if (rest.size() < length) {
        throw NubraVisionError::planMismatch;
    }
    RedactionPlan plan = RedactionPlan::decode(rest.first(static_cast<std::size_t>(length)));
    const auto documentBytes = rest.subspan(static_cast<std::size_t>(length));
    return {std::move(plan), std::vector<std::uint8_t>(documentBytes.begin(), documentBytes.end())};
}
