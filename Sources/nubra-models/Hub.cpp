/*
 * Asks a model hub for licences, file listings and files over HTTP. Settings can come from
 * environment variables, and a Hub checks its endpoint when it is built. Each request first passes
 * refuseOffline, then goes through HttpClient::get, and checkStatus turns a bad status into a
 * Failure. Texts are gathered in memory under a size bound and then parsed, while a download
 * streams into the caller's HttpBody.
 */
#include "Hub.hpp"

#include "ModelsError.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <strings.h>

namespace models {

namespace {

// Bounds on what the hub's answers may hold.
constexpr std::size_t maxAnswerBytes = 16u << 20; // one listing page or model card
constexpr int maxListingPages = 256;

// Unset and empty variables look the same to the callers.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isTrue(const std::string& value) {
    for (const char* word : {"1", "true", "yes", "on"})
        if (strcasecmp(value.c_str(), word) == 0) return true;
    return false;
}

// Whole seconds, at least 1, from a number of seconds; `fallback` for anything else.
long seconds(const std::string& value, long fallback) {
    if (value.empty()) return fallback;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // The whole text must be a positive finite number: 10s, nan, 0 and -5 all give the fallback.
    if (end == value.c_str() || *end != '\0' || !std::isfinite(number) || number <= 0) return fallback;
    constexpr double most = 1e9;
    // 2.5 becomes 3 and 0.2 becomes 1. The cap keeps the cast within a 32-bit long.
    return static_cast<long>(std::ceil(std::min(number, most)));
}

class TextBody : public HttpBody {
public:
    bool begin(long, std::uint64_t) override { return true; }
    bool take(const char* data, std::size_t size) override {
        // Refusing bytes makes get return with stopped set, which fetchText turns into
        // invalidListing.
        if (text.size() + size > maxAnswerBytes) return false;
        text.append(data, size);
        return true;
    }
    std::string text;
};

// "https://host:port" of an address.
std::string origin(const std::string& address) {
    const auto host = address.find("://");
    // The search starts after "://", or the first slash found would be the scheme's own. Without a
    // path the whole address is returned.
    return address.substr(0, address.find('/', host == std::string::npos ? 0 : host + 3));
}

void checkStatus(const HttpAnswer& answer, const std::string& what) {
    // 206 is the answer to a download that asked for a range.
    if (answer.status == 200 || answer.status == 206) return;
    if (answer.status == 404) throw Failure(ModelsError::notFound, what);
    if (answer.status == 401 || answer.status == 403)
        throw Failure(ModelsError::accessDenied, what + " (HTTP " + std::to_string(answer.status) + ")");
    throw Failure(ModelsError::networkFailed, what + " (HTTP " + std::to_string(answer.status) + ")");
}

} // namespace

HubSettings HubSettings::fromEnvironment() {
    HubSettings settings;
    // Trailing slashes are removed because each path is appended with its own leading slash.
    if (std::string endpoint = environment("HF_ENDPOINT"); !endpoint.empty()) {
        while (endpoint.ends_with('/')) endpoint.pop_back();
        settings.endpoint = endpoint;
    }
    settings.token = environment("HF_TOKEN");
    if (settings.token.empty()) settings.token = environment("HF_HUB_TOKEN");
    settings.caBundle = environment("CURL_CA_BUNDLE");
    settings.offline = isTrue(environment("HF_HUB_OFFLINE"));
    settings.downloadSeconds = seconds(environment("HF_HUB_DOWNLOAD_TIMEOUT"), settings.downloadSeconds);
    settings.metadataSeconds = seconds(environment("HF_HUB_ETAG_TIMEOUT"), settings.metadataSeconds);
    return settings;
}

// http_ is built from settings_, not from the moved-from parameter, so the class must declare
// settings_ first.
Hub::Hub(HubSettings settings)
    : settings_(std::move(settings)), http_(HttpSettings{settings_.token, settings_.caBundle}) {
    if (!settings_.endpoint.starts_with("https://") && !settings_.endpoint.starts_with("http://"))
        throw Failure(ModelsError::usage, "HF_ENDPOINT is not an http or https address: " + settings_.endpoint);
}

void Hub::refuseOffline(const std::string& what) const {
    if (settings_.offline) throw Failure(ModelsError::offline, what);
}

std::string Hub::fetchText(const std::string& url, const std::string& what, std::string* next) {
    refuseOffline(what);
    TextBody body;
    const HttpAnswer answer = http_.get(url, 0, settings_.metadataSeconds, body);
    checkStatus(answer, what);
    if (answer.stopped) throw Failure(ModelsError::invalidListing, what + ": the answer is too long");
    if (next) *next = answer.next;
    return std::move(body.text);
}

std::string Hub::licence(std::string_view repository) {
    const std::string name(repository);
    return parseLicence(fetchText(settings_.endpoint + "/api/models/" + name, name, nullptr));
}

std::vector<HubEntry> Hub::tree(std::string_view repository, std::string_view folder, bool recursive) {
    const std::string name(repository), where(folder);
    const std::string what = where.empty() ? name : name + ": " + where + "/";
    // The pages of a long listing follow one another through Link headers,
    // all within the same repository's tree.
    const std::string base = settings_.endpoint + "/api/models/" + name + "/tree/main";
    std::string url = base + (where.empty() ? "" : "/" + where) + (recursive ? "?recursive=true" : "");
    std::vector<HubEntry> entries;
    std::set<std::string> seen;
    for (int page = 0; !url.empty(); ++page) {
        // Checked before the fetch: 256 pages may be read, and a link to one more fails, which
        // also ends a circle of links.
        if (page == maxListingPages) throw Failure(ModelsError::invalidListing, what + ": too many pages");
        std::string next;
        for (HubEntry& entry : parseTree(fetchText(url, what, &next), folder)) {
            // Duplicates are caught across pages too, since seen outlives the loop.
            if (!seen.insert(entry.path).second)
                throw Failure(ModelsError::invalidListing, what + ": " + entry.path + " listed twice");
            entries.push_back(std::move(entry));
        }
        if (next.starts_with('/')) next = origin(settings_.endpoint) + next; // a link relative to the host
        // The token, when set, goes with each request, so a next link must stay under base.
        // Requiring ? or / after it keeps out a longer name such as main2.
        if (!next.empty() && !next.starts_with(base + "?") && !next.starts_with(base + "/"))
            throw Failure(ModelsError::invalidListing, what + ": the next page is elsewhere");
        url = std::move(next);
    }
    return entries;
}

// Bytes reach body while the transfer runs; a status outside 2xx throws with none delivered. If
// the body itself stops the transfer, a 200 or 206 still returns normally here, so the caller must
// learn of the stop from its own body.
void Hub::download(std::string_view repository, std::string_view path, std::uint64_t from, HttpBody& body) {
    const std::string what = std::string(repository) + ": " + std::string(path);
    refuseOffline(what);
    const HttpAnswer answer =
        http_.get(settings_.endpoint + "/" + std::string(repository) + "/resolve/main/" + std::string(path), from,
                  settings_.downloadSeconds, body);
    checkStatus(answer, what);
}

} // namespace models
