#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The capture configuration as the host writes it (one JSON object; see
// ConfigurationJson.hpp for the text form). Each key is held as read: nothing
// when the key is absent or its value is unusable as a whole.
struct CaptureConfiguration {
    // "excludedProcesses": an array whose every member converts exactly to a
    // signed 32-bit integer.
    std::optional<std::vector<std::int32_t>> excludedProcesses;
    // "caughtPrograms": an array of non-empty strings.
    std::optional<std::vector<std::string>> caughtPrograms;
    // "gateUser": who must own the gate's listening socket, by user id or
    // by user name.
    using User = std::variant<std::uint32_t, std::string>;
    std::optional<User> gateUser;

    friend bool operator==(const CaptureConfiguration&, const CaptureConfiguration&) = default;
};
