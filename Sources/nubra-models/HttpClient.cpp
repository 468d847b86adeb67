/*
 * Runs a blocking GET on a libcurl handle that lives as long as its client. get points the
 * handle's callbacks at a Transfer on its stack: onHeader notes what the headers say, onBody hands
 * a 2xx body to the caller's HttpBody, and onProgress reports counts. When curl_easy_perform
 * returns, get judges the outcome from the curl code and the flags the callbacks left behind. The
 * handle is shared state, so one client must not run two calls at once.
 */
#include "HttpClient.hpp"

#include "ModelsError.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

namespace models {

namespace {

// libcurl's process-wide state, set up once before the first handle.
struct GlobalCurl {
    GlobalCurl() : code(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
    ~GlobalCurl() {
        if (code == CURLE_OK) curl_global_cleanup();
    }
    GlobalCurl(const GlobalCurl&) = delete;
    GlobalCurl& operator=(const GlobalCurl&) = delete;
    CURLcode code;
};

// The static local is built on the first call, once even when threads race; later calls just read
// the stored result.
[[nodiscard]] bool curlReady() {
    static const GlobalCurl global;
    return global.code == CURLE_OK;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// HTTP header names ignore case. The casts matter because tolower is undefined for a negative
// char.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The first address of a Link header value whose parameters say rel="next".
std::string nextLink(std::string_view value) {
    // Each round takes one bracketed address and its parameters, which run to the next '<'. With A
    // marked rel="prev" and B marked rel="next", the first round passes over A and the second
    // returns B. Running out of brackets gives an empty string.
    while (true) {
        const auto open = value.find('<');
        const auto close = value.find('>', open);
        if (open == std::string_view::npos || close == std::string_view::npos) return {};
        const std::string_view address = value.substr(open + 1, close - open - 1);
        value.remove_prefix(close + 1);
        const std::string_view parameters = value.substr(0, value.find('<'));
        if (parameters.find("rel=\"next\"") != std::string_view::npos ||
            parameters.find("rel=next") != std::string_view::npos)
            return std::string(address);
    }
}

// "bytes FIRST-LAST/SIZE": FIRST.
std::uint64_t rangeStart(std::string_view value) {
    value = trim(value);
    if (!startsWithNoCase(value, "bytes ")) return 0;
    value.remove_prefix(6);
    std::uint64_t first = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        first = first * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return first;
}

// What the callbacks share during one transfer.
struct Transfer {
    CURL* easy = nullptr;
    HttpBody* body = nullptr;
    std::string next;
    std::uint64_t rangeStart = 0;
    bool begun = false;
    bool stopped = false;
    std::size_t dropped = 0;
};

// Past 1 MiB onBody ends the transfer with stopped left false, so get throws rather than returning
// the status.
constexpr std::size_t maxDroppedBody = 1 << 20;

long statusOf(CURL* easy) {
    long status = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
    return status;
}

// libcurl calls this for each header line and takes a return other than the full size as a
// failure.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (startsWithNoCase(line, "HTTP/")) { // a new answer (after a redirect): forget the last one's
        transfer.next.clear();
        transfer.rangeStart = 0;
    } else if (startsWithNoCase(line, "link:")) {
        // An answer may carry several Link headers; one without a next address must not erase one
        // found earlier.
        if (std::string next = nextLink(line.substr(5)); !next.empty()) transfer.next = std::move(next);
    } else if (startsWithNoCase(line, "content-range:")) {
        transfer.rangeStart = rangeStart(line.substr(14));
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const long status = statusOf(transfer.easy);
    if (status < 200 || status > 299) { // an error page: read a little of it, keep none
        transfer.dropped += bytes;
        return transfer.dropped > maxDroppedBody ? 0 : bytes;
    }
    if (!transfer.begun) {
        transfer.begun = true;
        // The headers have been read by now, so rangeStart is known. A server may ignore the range
        // and send 200 with the whole body, hence offset 0 for anything but 206.
        if (!transfer.body->begin(status, status == 206 ? transfer.rangeStart : 0)) {
            // Returning 0 makes libcurl end with CURLE_WRITE_ERROR; this flag lets get tell a
            // refusal from a real failure.
            transfer.stopped = true;
            return 0;
        }
    }
    if (!transfer.body->take(data, bytes)) {
        transfer.stopped = true;
        return 0;
    }
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Nothing is reported before begin has been called, which also keeps error pages silent.
    // Returning 0 lets the transfer go on.
    if (transfer.begun && received > 0) transfer.body->progress(static_cast<std::uint64_t>(received));
    return 0;
}

} // namespace

struct HttpClient::Handle {
    EasyHandle easy;
};

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)), handle_(std::make_unique<Handle>()) {
    if (!curlReady()) throw Failure(ModelsError::networkFailed, "libcurl cannot start");
    handle_->easy.reset(curl_easy_init());
    if (!handle_->easy) throw Failure(ModelsError::networkFailed, "libcurl cannot start");
}

HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::get(const std::string& url, std::uint64_t from, long stallSeconds, HttpBody& body) {
    CURL* easy = handle_->easy.get();
    // This also clears the last call's options, such as its range and the pointers to its
    // Transfer, so all are set again below.
    curl_easy_reset(easy); // keeps the open connection
    Transfer transfer;
    transfer.easy = easy;
    transfer.body = &body;
    const bool secure = url.starts_with("https://");
    const std::string range = std::to_string(from) + "-";
    // libcurl takes connection timeouts up to INT_MAX milliseconds.
    stallSeconds = std::clamp(stallSeconds, 1L, static_cast<long>(std::numeric_limits<int>::max() / 1000));

    bool ok = true;
    const auto set = [&](CURLoption option, auto value) {
        // After one refusal the remaining options are skipped, and ok is checked once at the end.
        // curl_easy_setopt is variadic, so numbers must be passed as long: 1L, not 1.
        ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, "nubra-models/0.1");
    set(CURLOPT_CONNECTTIMEOUT, stallSeconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, stallSeconds);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, onHeader);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, onBody);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_XFERINFOFUNCTION, onProgress);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    // Open-ended: a from of 500 asks for "500-", the bytes from offset 500 to the end.
    if (from > 0) set(CURLOPT_RANGE, range.c_str());
    if (!settings_.caBundle.empty()) set(CURLOPT_CAINFO, settings_.caBundle.c_str());
    if (!settings_.bearerToken.empty()) {
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
        set(CURLOPT_XOAUTH2_BEARER, settings_.bearerToken.c_str());
    }
    if (!ok) throw Failure(ModelsError::networkFailed, url + ": libcurl refuses an option");

    const CURLcode code = curl_easy_perform(easy);
    HttpAnswer answer;
    answer.status = statusOf(easy);
    answer.next = std::move(transfer.next);
    answer.stopped = transfer.stopped;
    // A body that refused bytes is a normal end: the answer goes back with stopped set.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped))
        throw Failure(ModelsError::networkFailed, url + ": " + curl_easy_strerror(code));
    // onBody may not have run when no bytes came, yet the body can count on begin for a successful
    // answer.
    if (!transfer.begun && !transfer.stopped && answer.status >= 200 && answer.status <= 299) {
        // an empty body: begun all the same
        if (!body.begin(answer.status, answer.status == 206 ? transfer.rangeStart : 0)) answer.stopped = true;
    }
    return answer;
}

} // namespace models
