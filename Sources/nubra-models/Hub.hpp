#pragma once

#include "HttpClient.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace models {

// One entry of a repository's file tree, as the hub lists it.
struct HubEntry {
    enum class Kind { file, folder };
    Kind kind = Kind::file;
    std::string path; // a plain relative path (support::ModelStore::isModelPath)
    std::uint64_t size = 0;
    std::string sha256;  // the LFS object's, lower-case hex; empty for a file kept in git
    std::string gitSha1; // the git blob's, lower-case hex; checked when there is no sha256
};

// How to reach the hub, from its usual environment variables.
struct HubSettings {
    std::string endpoint = "https://huggingface.co"; // HF_ENDPOINT, without a trailing '/'
    std::string token;                               // HF_TOKEN, else HF_HUB_TOKEN
    std::string caBundle;                            // CURL_CA_BUNDLE
    bool offline = false;                            // HF_HUB_OFFLINE: 1, true, yes or on
    long downloadSeconds = 10;                       // HF_HUB_DOWNLOAD_TIMEOUT
    long metadataSeconds = 10;                       // HF_HUB_ETAG_TIMEOUT

    [[nodiscard]] static HubSettings fromEnvironment();
};

// The parts of the hub's interface that a pull uses: a repository's licence,
// its file tree, and its files, always at the main revision.
class Hub {
public:
    explicit Hub(HubSettings settings);

    [[nodiscard]] const HubSettings& settings() const { return settings_; }

    // The licence the repository's card names ("mit", "apache-2.0"); empty
    // when it names none. Failure(notFound) for a repository the hub lacks.
    [[nodiscard]] std::string licence(std::string_view repository);

    // The entries under `folder` ("" for the whole repository), each once:
    // every file below it when `recursive`, else its files and folders.
    // Failure(notFound) when there is no such folder; Failure(invalidListing)
    // for an answer that is not a listing of safe paths under `folder`.
    [[nodiscard]] std::vector<HubEntry> tree(std::string_view repository, std::string_view folder, bool recursive);

    // GET the file, from byte `from` on when it is not 0, into `body`.
    void download(std::string_view repository, std::string_view path, std::uint64_t from, HttpBody& body);

private:
    // A small answer in full; Failure for a status other than 200 (named by `what`).
    [[nodiscard]] std::string fetchText(const std::string& url, const std::string& what, std::string* next);
    void refuseOffline(const std::string& what) const;

    HubSettings settings_;
    HttpClient http_;
};

// Readers of the hub's JSON answers (HubListing.cpp); Failure(invalidListing)
// for anything else.
[[nodiscard]] std::vector<HubEntry> parseTree(std::string_view json, std::string_view folder);
[[nodiscard]] std::string parseLicence(std::string_view json);

} // namespace models
