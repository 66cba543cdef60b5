#pragma once
// JSON helpers over nlohmann::json: ISO-8601 dates, finite numbers and field access whose failures
// name the field. Only the forward declaration of the JSON type comes with this header: a source
// that builds or reads documents includes <nlohmann/json.hpp> itself.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

using Json = nlohmann::json;

namespace Iso8601 {
// `2026-12-12T05:37:11Z`: whole seconds, UTC.
std::string format(Date date);
// `2026-12-12T05:37:11.250Z`: milliseconds, UTC.
std::string formatFractional(Date date);
// Reads a date with or without fractional seconds and with `Z` or a `±hh:mm` / `±hhmm` offset.
std::optional<Date> parse(std::string_view text);
} // namespace Iso8601

// Dates as seconds since 2001-01-01 00:00:00 UTC, with fractions, kept to the microsecond. Dates
// further than 8e9 s from that day are refused (within it every date fits the clock's nanoseconds).
namespace ReferenceDate {
inline constexpr std::int64_t unixSeconds = 978'307'200; // the reference date on the Unix clock
inline constexpr double maximumSeconds = 8e9;
double seconds(Date date);
// Nothing for a non-finite number or one beyond the limit.
std::optional<Date> fromSeconds(double seconds);
} // namespace ReferenceDate

namespace JsonField {
// The value of `key` in `object`; null when absent or when `object` is no object.
const Json* member(const Json& object, std::string_view key);
// The value of a required key; throws ScrivetError decoding naming the key when it is missing or
// of another type.
const Json& require(const Json& object, std::string_view key);
std::string string(const Json& object, std::string_view key);
bool boolean(const Json& object, std::string_view key);
std::int64_t integer(const Json& object, std::string_view key);
double number(const Json& object, std::string_view key); // finite only
Date date(const Json& object, std::string_view key);    // ISO-8601 string
std::vector<std::string> strings(const Json& object, std::string_view key); // an array of strings
// Optional keys: absent or null gives nothing; a present value of another type throws.
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<bool> optionalBoolean(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view key);
std::optional<double> optionalNumber(const Json& object, std::string_view key);
std::optional<Date> optionalDate(const Json& object, std::string_view key);
// Throws ScrivetError decoding unless `value` is a JSON object.
void requireObject(const Json& value, std::string_view what);
} // namespace JsonField

// A number that may be written to a file: throws std::invalid_argument for NaN or infinity.
double requireFinite(double value, std::string_view field);
// Throws std::invalid_argument when a document holds a non-finite number anywhere.
void requireFiniteNumbers(const Json& document);

// Reads JSON text; a syntax error becomes ScrivetError decoding with the parser's message, and so
// does nesting deeper than 512 arrays or objects.
Json parseJson(std::string_view text);
// A bound on the number of values in JSON text: every value but the first follows a ',', '[' or
// '{' outside a string. A reader that checks it before parsing bounds the memory of the parsed form
// (each value costs a few dozen bytes beside the text).
std::size_t jsonValueCountBound(std::string_view text);
// Writes JSON text with sorted keys; `pretty` indents by two spaces. Refuses non-finite numbers.
std::string dumpJson(const Json& document, bool pretty = false);
// The same text written into `out` in place of what it held, keeping its capacity: a writer that
// serializes a big document again and again reuses one buffer instead of a fresh one each time.
// A refused document leaves `out` empty.
void dumpJsonInto(std::string& out, const Json& document, bool pretty = false);

// The text dumpJson gives for an array of `count` elements, each made by `element(i)` only when its turn
// comes: a long list is never in memory as one document (whose nodes take several times its text).
std::string dumpJsonArray(std::size_t count, const std::function<Json(std::size_t)>& element, bool pretty = false);

} // namespace scrivet
