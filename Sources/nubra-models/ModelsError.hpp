#pragma once

#include <stdexcept>
#include <string>

namespace models {

// The ways nubra-models fails; main gives each its word and exit status.
enum class ModelsError {
    usage,            // the command line is not one nubra-models knows
    offline,          // a download is needed and HF_HUB_OFFLINE forbids it
    notFound,         // no such repository, folder or file on the hub
    accessDenied,     // the hub refuses (401, 403): a gated or private repository
    networkFailed,    // no answer, a timeout, TLS, or another HTTP status
    invalidListing,   // the hub's answer is not what it should be, or names an unsafe path
    checksumMismatch, // a downloaded file is not the one the hub records
    writeFailed,      // the store's folder cannot be written
    busy,             // another pull is writing the same file
};

// A failure and what it concerns (a path, a repository, an address, a
// status): never a token.
class Failure : public std::runtime_error {
public:
    Failure(ModelsError error, const std::string& detail) : std::runtime_error(detail), error_(error) {}
    [[nodiscard]] ModelsError error() const { return error_; }

private:
    ModelsError error_;
};

} // namespace models
