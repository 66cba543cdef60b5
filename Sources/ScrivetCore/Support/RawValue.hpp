#pragma once
// Enumerations stored and transmitted by their raw strings: each enumeration specialises fromRaw
// (exact, case-sensitive matches only) beside its toRaw.

#include "ScrivetCore/Support/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

template <class E> std::optional<E> fromRaw(std::string_view raw);

namespace detail {
// The string of a raw-value JSON node; throws ScrivetError decoding naming `what` when it is not one.
const std::string& rawValueString(const Json& j, std::string_view what);
[[noreturn]] void throwUnknownRawValue(std::string_view what, std::string_view raw);
} // namespace detail

// Decodes a raw-value JSON node; anything but a known raw string throws ScrivetError decoding.
template <class E>
void decodeRaw(const Json& j, E& value, std::string_view what) {
    const auto& raw = detail::rawValueString(j, what);
    const auto parsed = fromRaw<E>(raw);
    if (!parsed) detail::throwUnknownRawValue(what, raw);
    value = *parsed;
}

} // namespace scrivet
