#pragma once
// What every fuzz target shares: a broken invariant aborts with a message (libFuzzer keeps the input
// as a crash), and a decoder may fail on bad bytes only with a ScrivetError decoding.

#include "ScrivetCore/Support/ScrivetError.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace scrivet::Fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) fail(what, detail);
}

// Runs `decode`: its value, or nothing when it refused the bytes with a ScrivetError decoding. Any
// other error is a crash: bad bytes must never surface as another exception.
template <class F>
auto decodeOrNothing(F&& decode) -> std::optional<std::invoke_result_t<F&>> {
    try {
        return decode();
    } catch (const ScrivetError& error) {
        if (!error.is<ScrivetError::Decoding>()) fail("a refusal that is no decoding error", error.text());
        return std::nullopt;
    } catch (const std::exception& error) {
        fail("an exception other than a decoding error escaped", error.what());
    }
}

// Runs `f`, which must not throw at all.
template <class F>
auto mustSucceed(std::string_view what, F&& f) -> std::invoke_result_t<F&> {
    try {
        return f();
    } catch (const std::exception& error) {
        fail(what, error.what());
    }
}

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A small deterministic generator, for cutting an input into pieces the same way on every run.
class Pieces {
public:
    explicit Pieces(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
    // A length in [0, limit].
    std::size_t next(std::size_t limit) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return limit == 0 ? 0 : state_ % (limit + 1);
    }

private:
    std::uint32_t state_;
};

} // namespace scrivet::Fuzz
