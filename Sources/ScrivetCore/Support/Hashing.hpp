/*
 * The hashers share one pattern: `update` takes bytes in order, and cutting the input into several
 * calls gives the same result as one call, while `of` covers input held in one piece. The two
 * checksums can be read at any point and then fed more, but the SHA-256 digest ends its hasher.
 */
#pragma once
// Checksums and digests: CRC-32 (zlib), SHA-256 (OpenSSL), FNV-1a 64.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace scrivet {

class Crc32 {
public:
    static std::uint32_t of(std::string_view bytes);
    void update(std::string_view bytes);
    std::uint32_t value() const { return value_; }

private:
    std::uint32_t value_ = 0;
};

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    Digest finalize(); // the hasher can't be updated afterwards
    std::string finalizeHex();

    static Digest of(std::string_view bytes);
    static std::string hex(std::string_view bytes); // lower-case hex of the digest
    static std::string toHex(const Digest& digest);

private:
    // Keeps the OpenSSL types out of this header.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Fnv1a64 {
public:
    static constexpr std::uint64_t offsetBasis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t prime = 0x100000001b3ULL;

    static constexpr std::uint64_t of(std::string_view bytes) {
        Fnv1a64 hasher;
        hasher.update(bytes);
        return hasher.value();
    }
    constexpr void update(std::string_view bytes) {
        // The loop variable is unsigned so that bytes from 0x80 up aren't sign-extended into the
        // high bits; the multiplication wraps modulo 2^64.
        for (unsigned char c : bytes) {
            value_ ^= c;
            value_ *= prime;
        }
    }
    constexpr std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = offsetBasis;
};

} // namespace scrivet
