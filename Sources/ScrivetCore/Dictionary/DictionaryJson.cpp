/*
 * Converts dates to and from JSON numbers and reads arrays out of JSON objects, turning a value of
 * the wrong shape into a decoding error that names its key. Writing starts from whole nanoseconds,
 * while reading rounds to microseconds, which absorbs the error of the floating-point sum. Both
 * string readers go through the same array check, so a value that is present, not null and not an
 * array fails alike in either.
 */
#include "ScrivetCore/Dictionary/DictionaryJson.hpp"

#include <cmath>
#include <cstdint>

namespace scrivet::DictionaryJson {

namespace {

constexpr std::int64_t nanosPerSecond = 1'000'000'000;
// Dates are stored as 64-bit nanoseconds: about ±292 years around 1970.
constexpr double maxSeconds = 9.2e9;

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

} // namespace

Json fromDate(Date date) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    // Whole seconds and the fraction apart, so the fraction keeps its digits.
    const auto whole = nanos / nanosPerSecond;
    // Integer division truncates towards zero, so both parts carry the sign of the date: -1.25 s
    // gives -1 and -250,000,000, which still add up to -1.25.
    const auto fraction = nanos % nanosPerSecond;
    return static_cast<double>(whole) + static_cast<double>(fraction) / static_cast<double>(nanosPerSecond);
}

Date date(const Json& object, std::string_view key) {
    const double seconds = JsonField::number(object, key);
    // Written as a negated less-than so that NaN, which fails the comparison, is rejected too.
    if (!(std::fabs(seconds) < maxSeconds))
        throw ScrivetError::decoding("date " + quoted(key) + " is out of range: " + Json(seconds).dump());
    // Rounding down keeps the fraction non-negative before 1970: -1.25 gives -2 and 750,000 µs. A
    // fraction that rounds up to 1,000,000 µs carries into the next second in the sum below.
    const double whole = std::floor(seconds);
    const auto micros = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e6));
    const auto nanos = static_cast<std::int64_t>(whole) * nanosPerSecond + micros * 1000;
    return Date{std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanos))};
}

const Json& array(const Json& object, std::string_view key) {
    const Json& value = JsonField::require(object, key);
    if (!value.is_array()) throw ScrivetError::decoding("key " + quoted(key) + " is not an array");
    return value;
}

std::vector<std::string> stringArray(const Json& object, std::string_view key) {
    const Json& values = array(object, key);
    std::vector<std::string> result;
    result.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i].is_string())
            throw ScrivetError::decoding("element " + std::to_string(i) + " of " + quoted(key) + " is not a string");
        result.push_back(values[i].get<std::string>());
    }
    return result;
}

std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return stringArray(object, key);
}

} // namespace scrivet::DictionaryJson
