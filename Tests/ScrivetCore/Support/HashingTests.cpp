/*
 * Checks the CRC-32, SHA-256 and FNV-1a hashers in two ways. One-shot results must equal fixed
 * known answers, and the same bytes fed through update() in pieces must end in the one-shot
 * result. A Sha256 can be finalized once, after which it throws.
 */
#include "ScrivetCore/Support/Hashing.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// Being static_asserts, these also require Fnv1a64::of to stay usable in constant expressions.
static_assert(Fnv1a64::of("") == 0xcbf29ce484222325ULL);
static_assert(Fnv1a64::of("a") == 0xaf63dc4c8601ec8cULL);

// Feeds `bytes` to `hasher` in pieces of `piece` bytes.
template <class Hasher>
void feed(Hasher& hasher, const std::string& bytes, std::size_t piece) {
    // substr clamps its count, so the last piece may be shorter than `piece`.
    for (std::size_t i = 0; i < bytes.size(); i += piece) hasher.update(std::string_view(bytes).substr(i, piece));
}

// 52 bytes, including multi-byte UTF-8, a NUL and an invalid 0xFF. The explicit length 2 keeps the
// NUL, and a piece of 64 feeds everything in one update.
const std::string sample = "The quick brown fox jumps over the lazy dog \u00E9\U0001F44D" + std::string("\0\xFF", 2);

TEST(Crc32, KnownAnswersAndIncrementalAgreement) {
    EXPECT_EQ(Crc32::of("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32::of(""), 0u);
    EXPECT_EQ(Crc32::of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    for (std::size_t piece : {1u, 3u, 7u, 64u}) {
        Crc32 crc;
        feed(crc, sample, piece);
        EXPECT_EQ(crc.value(), Crc32::of(sample)) << piece;
    }
    EXPECT_EQ(Crc32().value(), 0u);
}

TEST(Sha256, KnownAnswersAndIncrementalAgreement) {
    EXPECT_EQ(Sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Pieces of 997 don't line up with SHA-256's 64-byte blocks: 1003 full pieces, then 9 bytes.
    const std::string million(1000000, 'a');
    Sha256 incremental;
    feed(incremental, million, 997);
    EXPECT_EQ(incremental.finalizeHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    for (std::size_t piece : {1u, 5u, 64u}) {
        Sha256 hasher;
        feed(hasher, sample, piece);
        EXPECT_EQ(hasher.finalize(), Sha256::of(sample)) << piece;
    }
    EXPECT_EQ(Sha256::toHex(Sha256::of("abc")), Sha256::hex("abc"));
}

TEST(Sha256, FinalizedHasherRefusesMore) {
    Sha256 hasher;
    hasher.update("abc");
    hasher.finalize();
    EXPECT_THROW(hasher.update("more"), std::logic_error);
    EXPECT_THROW(hasher.finalize(), std::logic_error);
}

TEST(Fnv1a64, KnownAnswersAndIncrementalAgreement) {
    EXPECT_EQ(Fnv1a64::of("foobar"), 0x85944171f73967e8ULL);
    for (std::size_t piece : {1u, 2u, 9u}) {
        Fnv1a64 hasher;
        feed(hasher, sample, piece);
        EXPECT_EQ(hasher.value(), Fnv1a64::of(sample)) << piece;
    }
}

} // namespace
} // namespace scrivet
