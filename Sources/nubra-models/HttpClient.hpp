#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace models {

// Where a response's body goes.
class HttpBody {
public:
    virtual ~HttpBody() = default;
    // Once, before the first byte of a 2xx answer: its status and, for 206,
    // the offset of its first byte. False stops the transfer.
    [[nodiscard]] virtual bool begin(long status, std::uint64_t rangeStart) = 0;
    // Bytes of the body; false stops the transfer.
    [[nodiscard]] virtual bool take(const char* data, std::size_t size) = 0;
    // Bytes of this answer received so far (the offset of a 206 not counted).
    virtual void progress(std::uint64_t received) { (void)received; }
};

struct HttpSettings {
    std::string bearerToken; // sent as "Authorization: Bearer", never to another host after a redirect
    std::string caBundle;    // a certificate file in place of the system's, when not empty
};

struct HttpAnswer {
    long status = 0;
    std::string next;     // the address the Link header names rel="next", if any
    bool stopped = false; // the body refused bytes
};

// GET over HTTP and HTTPS (libcurl), redirects followed (never from HTTPS to
// HTTP), the standard proxy variables honoured. One connection reused.
class HttpClient {
public:
    explicit HttpClient(HttpSettings settings); // Failure(networkFailed) when libcurl cannot start
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The answer to GET `url`, asking for the bytes from `from` on when it is
    // not 0. A 2xx body goes to `body`; another's is dropped. The transfer
    // fails when nothing arrives for `stallSeconds`. Failure(networkFailed)
    // when there is no answer.
    [[nodiscard]] HttpAnswer get(const std::string& url, std::uint64_t from, long stallSeconds, HttpBody& body);

private:
    struct Handle;
    HttpSettings settings_;
    std::unique_ptr<Handle> handle_;
};

} // namespace models
