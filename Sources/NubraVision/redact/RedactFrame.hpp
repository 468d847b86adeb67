#pragma once
// The input of "redact": an 8-byte big-endian plan length L, L bytes of plan
// JSON, then the document bytes to the end.
#include "RedactionPlan.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

inline constexpr std::int64_t planLengthByteCount = 8;

// The decoded plan and a copy of the document bytes. Throws
// NubraVisionError::planMismatch when fewer bytes follow the prefix than it
// announces (a prefix of fewer than 8 bytes is read from the bytes there
// are), and DecodingError when the plan is not a valid plan.
[[nodiscard]] std::pair<RedactionPlan, std::vector<std::uint8_t>> splitPlan(std::span<const std::uint8_t> input);
