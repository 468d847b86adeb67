#include "ConfigurationJson.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace ConfigurationJson {

namespace {

using Json = nlohmann::json;

constexpr const char* excludedProcessesKey = "excludedProcesses";
constexpr const char* caughtProgramsKey = "caughtPrograms";
constexpr const char* gateUserKey = "gateUser";

// A JSON number that converts exactly to an integer in [low, high]. Booleans
// are not numbers here, and 7.5 or 2^31 do not convert.
template <class T>
std::optional<T> exactInteger(const Json& value) {
    constexpr auto low = std::numeric_limits<T>::min();
    constexpr auto high = std::numeric_limits<T>::max();
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(high)) return std::nullopt;
            return static_cast<T>(n);
        }
        const auto n = value.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(low) || n > static_cast<std::int64_t>(high)) return std::nullopt;
        return static_cast<T>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < static_cast<double>(low) || d > static_cast<double>(high)) {
            return std::nullopt;
        }
        return static_cast<T>(d);
    }
    return std::nullopt;
}

// A non-empty string.
std::optional<std::string> name(const Json& value) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return std::nullopt;
    return value.get<std::string>();
}

// The members of an array when every one is usable; nothing otherwise (no
// partial acceptance of an array).
template <class T, class Convert>
std::optional<std::vector<T>> readArray(const Json& object, const char* key, Convert convert) {
    const auto entry = object.find(key);
    if (entry == object.end() || !entry->is_array()) return std::nullopt;
    std::vector<T> read;
    for (const auto& element : *entry) {
        auto member = convert(element);
        if (!member) return std::nullopt;
        read.push_back(std::move(*member));
    }
    return read;
}

} // namespace

std::optional<CaptureConfiguration> read(std::string_view text) {
    const Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    CaptureConfiguration configuration;
    configuration.excludedProcesses = readArray<std::int32_t>(parsed, excludedProcessesKey, exactInteger<std::int32_t>);
    configuration.caughtPrograms = readArray<std::string>(parsed, caughtProgramsKey, name);
    if (const auto user = parsed.find(gateUserKey); user != parsed.end()) {
        if (const auto id = exactInteger<std::uint32_t>(*user)) {
            configuration.gateUser = *id;
        } else if (auto userName = name(*user)) {
            configuration.gateUser = std::move(*userName);
        } else {
            return std::nullopt;
        }
    }
    return configuration;
}

std::string write(const CaptureConfiguration& configuration) {
    Json out = Json::object(); // an object keeps its keys sorted
    if (configuration.excludedProcesses) out[excludedProcessesKey] = *configuration.excludedProcesses;
    if (configuration.caughtPrograms) out[caughtProgramsKey] = *configuration.caughtPrograms;
    if (configuration.gateUser) {
        std::visit([&out](const auto& user) { out[gateUserKey] = user; }, *configuration.gateUser);
    }
    return out.dump();
}

} // namespace ConfigurationJson
