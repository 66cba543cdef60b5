/*
 * Runs bytes through zlib's CRC-32 and OpenSSL's SHA-256. Each one-shot call builds a hasher,
 * feeds it once and reads the result, so it follows the same path as piecewise use. A SHA-256
 * hasher gives out one digest: once `finalize` succeeds, both `update` and a second `finalize`
 * throw.
 */
#include "ScrivetCore/Support/Hashing.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace scrivet {

std::uint32_t Crc32::of(std::string_view bytes) {
    Crc32 crc;
    crc.update(bytes);
    return crc.value();
}

void Crc32::update(std::string_view bytes) {
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    std::size_t left = bytes.size();
    uLong value = value_;
    while (left > 0) {
        // zlib takes the length as a `uInt`, which can be narrower than `size_t`, so 3 GiB goes in
        // as three calls of 1 GiB. Empty input makes no call and leaves the value as it was.
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        value = ::crc32(value, data, chunk);
        data += chunk;
        left -= chunk;
    }
    value_ = static_cast<std::uint32_t>(value);
}

struct Sha256::Impl {
    EVP_MD_CTX* ctx = nullptr;
    bool finalized = false;
    // Also runs when the constructor throws, because `impl_` is built by then; freeing a null
    // context does nothing.
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    impl_->ctx = EVP_MD_CTX_new();
    if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
}

// Defined here because `unique_ptr` needs the complete `Impl` to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (impl_->finalized) throw std::logic_error("SHA-256 digest already finalized");
    if (EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 update failed");
}

Sha256::Digest Sha256::finalize() {
    if (impl_->finalized) throw std::logic_error("SHA-256 digest already finalized");
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("SHA-256 final failed");
    impl_->finalized = true;
    return digest;
}

std::string Sha256::finalizeHex() { return toHex(finalize()); }

Sha256::Digest Sha256::of(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finalize();
}

std::string Sha256::hex(std::string_view bytes) { return toHex(of(bytes)); }

std::string Sha256::toHex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : digest) {
        // High half first, so the byte 0x0a becomes "0a" and the text is always 64 characters.
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

} // namespace scrivet
