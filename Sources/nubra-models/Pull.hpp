#pragma once

#include "Hub.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace models {

// What to fetch: a repository and paths inside it. A path ending in '/', or
// naming a folder on the hub, stands for every file below it; no path stands
// for the whole repository.
struct PullRequest {
    std::string repository;
    std::vector<std::string> paths;
};

// What a pull tells as it goes.
class PullReport {
public:
    virtual ~PullReport() = default;
    virtual void licence(const std::string& repository, const std::string& licence) = 0;
    // Already in the store and matching the hub's checksum: not fetched again.
    virtual void present(const HubEntry& file) = 0;
    // Offline: in the store, but unchecked (there is no listing to check against).
    virtual void unchecked(const std::string& path) = 0;
    virtual void fetching(const HubEntry& file, std::uint64_t from) = 0;
    virtual void progress(const HubEntry& file, std::uint64_t have) = 0;
    virtual void fetched(const HubEntry& file) = 0;
};

// Fetches the request's files into `userFolder`/owner/name/PATH. Each comes
// down as PATH.part (resumed from where an earlier pull stopped), is checked
// against the hub's sha256 (or git blob sha1), and only then renamed to PATH;
// a file that is already there and matches is left alone. Throws Failure.
void pull(Hub& hub, const std::filesystem::path& userFolder, const PullRequest& request, PullReport& report);

// Whether `file` holds what the hub records for `entry` (its size, then its
// sha256 or git blob sha1).
[[nodiscard]] bool matches(const std::filesystem::path& file, const HubEntry& entry);

} // namespace models
