/*
 * Computes a hash step by step through an OpenSSL context kept out of the header. Errors while
 * starting throw, but a failed update is only remembered, and hex then returns an empty string, so
 * callers must treat empty as failure.
 */
#include "Digest.hpp"

#include <openssl/evp.h>

#include <new>

namespace models {

struct Digest::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> handle;
    bool failed = false;
};

Digest::Digest(Kind kind) : context_(std::make_unique<Context>()) {
    context_->handle.reset(EVP_MD_CTX_new());
    if (!context_->handle) throw std::bad_alloc();
    const EVP_MD* algorithm = kind == Kind::sha256 ? EVP_sha256() : EVP_sha1();
    if (EVP_DigestInit_ex(context_->handle.get(), algorithm, nullptr) != 1) throw std::bad_alloc();
}

// Defined here because unique_ptr needs the complete Context to delete it.
Digest::~Digest() = default;

void Digest::update(const void* data, std::size_t size) {
    if (size > 0 && EVP_DigestUpdate(context_->handle.get(), data, size) != 1) context_->failed = true;
}

std::string Digest::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest is no digest: it matches no recorded one.
    if (context_->failed || EVP_DigestFinal_ex(context_->handle.get(), digest, &length) != 1) return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0x3f becomes the characters 3 and f.
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0xf]);
    }
    return text;
}

} // namespace models
