#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CaptureConfiguration.hpp"

// The capture configuration's text form: one JSON object. Read with the
// rules' care (an unusable value of "excludedProcesses" or "caughtPrograms"
// counts as absent; other keys are ignored).
namespace ConfigurationJson {

// Nothing when the text is not JSON, not an object, or holds a "gateUser"
// that is neither a user id (a non-negative 32-bit integer) nor a non-empty
// user name: a gate owner the host asked for but that cannot be read must
// not quietly become another one.
[[nodiscard]] std::optional<CaptureConfiguration> read(std::string_view text);

// Keys in ascending order; absent keys are not written.
[[nodiscard]] std::string write(const CaptureConfiguration& configuration);

} // namespace ConfigurationJson
