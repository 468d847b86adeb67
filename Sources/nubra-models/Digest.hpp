#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace models {

// A running SHA-256 or SHA-1 over bytes given in pieces (OpenSSL's EVP
// interface); the digest in lower-case hex.
class Digest {
public:
    enum class Kind { sha256, sha1 };

    explicit Digest(Kind kind); // throws std::bad_alloc when OpenSSL cannot start one
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything given; the object is spent afterwards.
    [[nodiscard]] std::string hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace models
