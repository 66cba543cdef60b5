/*
 * Turns dates and JSON documents into text and back, refusing what can't be represented. Reading
 * goes through `parseJson`, which checks nesting before the parser runs, and then through the
 * `JsonField` getters, which build on `require` and throw a decoding error naming the key. Writing
 * checks that every number is finite before a document reaches the serializer, and reports a bad
 * one as `std::invalid_argument`. Nothing here keeps state between calls.
 */
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace scrivet {

namespace Iso8601 {

namespace {

std::string formatWith(Date date, bool fractional) {
    using namespace std::chrono;
    // Rounds down rather than towards zero, so that the rest is never negative: 0.25 s before 1970
    // becomes second -1 plus 750 ms and prints as 23:59:59.750.
    const auto seconds = floor<std::chrono::seconds>(date);
    const std::time_t t = system_clock::to_time_t(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96]; // room for any int in every field
    if (fractional) {
        // Cut, not rounded: 250.9 ms prints as 250, and the value stays within 0 to 999.
        const auto millis = duration_cast<milliseconds>(date - seconds).count();
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
    return buf;
}

// Reads exactly `count` decimal digits at `at`, with no sign or spaces. False when the text is too
// short or holds anything else; `value` may then be unset or half read.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& value) {
    if (at + count > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 and 2024 are leap years, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` must be 1 to 12, since it indexes the table.
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::string format(Date date) { return formatWith(date, false); }
std::string formatFractional(Date date) { return formatWith(date, true); }

std::optional<Date> parse(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The length test has to come before the single-character tests: the first `digits` call
    // proves only four characters, while these read up to index 16.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
        !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
        return std::nullopt;
    // The month is tested before `daysInMonth` uses it. Second 60 is let through for leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::size_t i = 19;
    std::int64_t nanos = 0;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        ++i;
        std::size_t count = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits after the ninth are read but dropped, as they are below a nanosecond.
            if (count < 9) nanos = nanos * 10 + (s[i] - '0');
            ++count;
            ++i;
        }
        if (count == 0) return std::nullopt;
        // Scales a short fraction up to nanoseconds: ".25" gives 25 after two digits, and seven
        // more factors of ten make 250,000,000.
        for (std::size_t k = count; k < 9; ++k) nanos *= 10;
    }
    int offsetSeconds = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        const int sign = s[i] == '-' ? -1 : 1;
        int oh, om;
        if (!digits(s, i + 1, 2, oh)) return std::nullopt;
        // Past the sign and the two hour digits; the colon is optional, so "+0230" and "+02:30"
        // both give 9000 s.
        std::size_t j = i + 3;
        if (j < s.size() && s[j] == ':') ++j;
        if (!digits(s, j, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
        i = j + 2;
    } else {
        // A time without a zone is refused, not taken as UTC or local time.
        return std::nullopt;
    }
    // Text left over after the zone makes the whole date invalid.
    if (i != s.size()) return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t t = timegm(&tm); // a leap second reads as the first second of the next minute
    // A date outside what `Date` holds (nanoseconds around 1970, about 1678 to 2261) is refused, not wrapped.
    using std::chrono::seconds;
    // The offset is how far local time runs ahead of UTC, so it is subtracted: 12:00+02:00 is
    // 10:00 UTC.
    const seconds whole{static_cast<std::int64_t>(t) - offsetSeconds};
    // Both limits round inwards to whole seconds, so a second between them converts without
    // overflow. The fraction only adds, so it can overflow only in the latest second, which gets
    // its own test; the earliest needs none.
    const auto latest = std::chrono::floor<seconds>(Date::max().time_since_epoch());
    const auto earliest = std::chrono::ceil<seconds>(Date::min().time_since_epoch());
    if (whole < earliest || whole > latest) return std::nullopt;
    if (whole == latest && std::chrono::nanoseconds(nanos) > Date::max().time_since_epoch() - latest) return std::nullopt;
    return Date{} + std::chrono::duration_cast<Date::duration>(whole) +
           std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(nanos));
}

} // namespace Iso8601

namespace ReferenceDate {

double seconds(Date date) {
    // The epochs are subtracted as whole microseconds, and only the difference becomes a double,
    // which keeps the fraction exact until the final division.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()) -
                        std::chrono::seconds(unixSeconds);
    return static_cast<double>(micros.count()) / 1e6;
}

std::optional<Date> fromSeconds(double seconds) {
    // Tested before `llround`, whose result is unspecified for values it can't hold. At the limit,
    // 8e9 s is 8e15 microseconds, and adding the reference offset gives about 8.98e9 s, still
    // below the roughly 9.22e9 s that 64-bit nanoseconds hold.
    if (!std::isfinite(seconds) || std::fabs(seconds) > maximumSeconds) return std::nullopt;
    const auto micros = std::chrono::microseconds(std::llround(seconds * 1e6)) + std::chrono::seconds(unixSeconds);
    return Date(std::chrono::duration_cast<Date::duration>(micros));
}

} // namespace ReferenceDate

namespace JsonField {

namespace {

[[noreturn]] void fail(std::string_view key, std::string_view what) {
    throw ScrivetError::decoding("key \"" + std::string(key) + "\" " + std::string(what));
}

const char* typeName(const Json& v) { return v.type_name(); }

// Treats an explicit null like a missing key, which `member` and `require` do not; the optional
// getters rest on this.
const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Decides only whether there is a value. The required getter `get` then looks the key up again and
// checks its type, so a wrong type throws the same error for optional and required keys.
template <class T, class Get>
std::optional<T> optionalOf(const Json& object, std::string_view key, Get&& get) {
    const Json* v = find(object, key);
    if (!v) return std::nullopt;
    return get(object, key);
}

} // namespace

void requireObject(const Json& value, std::string_view what) {
    if (!value.is_object())
        throw ScrivetError::decoding(std::string(what) + " is not an object but " + typeName(value));
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An explicit null counts as present here, and the typed getters then refuse it as a wrong type.
// The reference points into `object` and is good only while that stays alive and unchanged.
const Json& require(const Json& object, std::string_view key) {
    if (!object.is_object()) throw ScrivetError::decoding("expected an object holding key \"" + std::string(key) + "\"");
    auto it = object.find(key);
    if (it == object.end()) fail(key, "is missing");
    return *it;
}

std::vector<std::string> strings(const Json& object, std::string_view key) {
    const Json& value = require(object, key);
    if (!value.is_array()) fail(key, std::string("is not an array of strings but ") + typeName(value));
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) fail(key, std::string("holds ") + typeName(item) + " among its strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::string string(const Json& object, std::string_view key) {
    const Json& v = require(object, key);
    if (!v.is_string()) fail(key, std::string("is not a string but ") + typeName(v));
    return v.get<std::string>();
}

bool boolean(const Json& object, std::string_view key) {
    const Json& v = require(object, key);
    if (!v.is_boolean()) fail(key, std::string("is not a boolean but ") + typeName(v));
    return v.get<bool>();
}

std::int64_t integer(const Json& object, std::string_view key) {
    const Json& v = require(object, key);
    if (v.is_number_integer()) {
        // The library counts unsigned values as integers too, so 2^63 would pass the type test and
        // turn negative when read as signed.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            fail(key, "is out of range");
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A float with a whole value is accepted, so 3.0 reads as 3 and 3.5 is refused. The bound
        // lies just under 2^63 (about 9.223e18), which keeps the cast defined.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
    }
    fail(key, std::string("is not an integer but ") + typeName(v));
}

double number(const Json& object, std::string_view key) {
    const Json& v = require(object, key);
    if (!v.is_number()) fail(key, std::string("is not a number but ") + typeName(v));
    // Integers are accepted as well; beyond 2^53 they may round to the nearest double.
    const double d = v.get<double>();
    if (!std::isfinite(d)) fail(key, "is not a finite number");
    return d;
}

Date date(const Json& object, std::string_view key) {
    const Json& v = require(object, key);
    if (!v.is_string()) fail(key, std::string("is not a date string but ") + typeName(v));
    auto parsed = Iso8601::parse(v.get_ref<const std::string&>());
    if (!parsed) fail(key, "is not an ISO-8601 date: \"" + v.get<std::string>() + "\"");
    return *parsed;
}

std::optional<std::string> optionalString(const Json& o, std::string_view k) { return optionalOf<std::string>(o, k, string); }
std::optional<bool> optionalBoolean(const Json& o, std::string_view k) { return optionalOf<bool>(o, k, boolean); }
std::optional<std::int64_t> optionalInteger(const Json& o, std::string_view k) { return optionalOf<std::int64_t>(o, k, integer); }
std::optional<double> optionalNumber(const Json& o, std::string_view k) { return optionalOf<double>(o, k, number); }
std::optional<Date> optionalDate(const Json& o, std::string_view k) { return optionalOf<Date>(o, k, date); }

} // namespace JsonField

// Hands the value back so that the check can stand inside the expression that stores it.
double requireFinite(double value, std::string_view field) {
    if (!std::isfinite(value)) throw std::invalid_argument("non-finite number for \"" + std::string(field) + "\"");
    return value;
}

// Walks arrays and object values depth first, one call per level. Only floats are tested, since
// integers are always finite.
void requireFiniteNumbers(const Json& document) {
    if (document.is_number_float()) {
        if (!std::isfinite(document.get<double>())) throw std::invalid_argument("non-finite number in JSON document");
    } else if (document.is_structured()) {
        for (const auto& child : document) requireFiniteNumbers(child);
    }
}

namespace {

// Copying, writing or walking a document recurses once per level: deeper text is refused before it
// can exhaust the stack.
constexpr std::size_t maxNestingDepth = 512;

// Calls `visit` with each byte outside string literals until it returns false.
template <class Visit> void forEachByteOutsideStrings(std::string_view text, Visit visit) {
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (!visit(c)) {
            return;
        }
    }
}

// Counts open brackets without checking that they match: 512 levels pass, and the 513th stops the
// scan. A closing bracket with nothing open is ignored and left for the parser to report.
bool nestsTooDeep(std::string_view text) {
    std::size_t depth = 0;
    bool tooDeep = false;
    forEachByteOutsideStrings(text, [&](char c) {
        if (c == '[' || c == '{') tooDeep = ++depth > maxNestingDepth;
        else if ((c == ']' || c == '}') && depth > 0) --depth;
        return !tooDeep;
    });
    return tooDeep;
}

} // namespace

Json parseJson(std::string_view text) {
    // Must come before parsing, so that no document that deep is ever built.
    if (nestsTooDeep(text))
        throw ScrivetError::decoding("invalid JSON: nested deeper than " + std::to_string(maxNestingDepth) + " levels");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // Syntax errors and numbers beyond a double alike: the reader's own exceptions never escape.
        throw ScrivetError::decoding(std::string("invalid JSON: ") + e.what());
    }
}

// `[1,2]` gives 1 plus one bracket plus one comma, 3, which is exact: the array and two numbers.
// `[]` gives 2 for a single value, so empty containers make the bound too high, never too low for
// valid JSON.
std::size_t jsonValueCountBound(std::string_view text) {
    std::size_t count = 1;
    forEachByteOutsideStrings(text, [&](char c) {
        if (c == ',' || c == '[' || c == '{') ++count;
        return true;
    });
    return count;
}

std::string dumpJson(const Json& document, bool pretty) {
    std::string text;
    dumpJsonInto(text, document, pretty);
    return text;
}

void dumpJsonInto(std::string& out, const Json& document, bool pretty) {
    // Cleared before the check that may throw, and because the serializer appends to `out`.
    out.clear();
    // The serializer would write NaN or infinity as `null` without an error.
    requireFiniteNumbers(document);
    // The library's internal serializer is used directly because it can write into a caller's
    // string, while `Json::dump` returns a new one. With `replace`, invalid UTF-8 becomes the
    // replacement character instead of throwing.
    nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                  Json::error_handler_t::replace);
    serializer.dump(document, pretty, false, pretty ? 2 : 0);
}

std::string dumpJsonArray(std::size_t count, const std::function<Json(std::size_t)>& element, bool pretty) {
    // The serializer writes an empty array as `[]` even when pretty; the code below would put line
    // breaks inside it.
    if (count == 0) return "[]";
    std::string out = pretty ? "[\n" : "[";
    // Appends to the same `out` as the separators below, so the pieces land in the order they are
    // written.
    nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                  Json::error_handler_t::replace);
    // As the serializer writes an array's elements: each on its own line, indented one step.
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += pretty ? ",\n" : ",";
        if (pretty) out += "  ";
        // Lives for one turn of the loop, so each element is freed before the next is made.
        const Json document = element(i);
        requireFiniteNumbers(document);
        // The last argument is the indentation already in force: an object's closing brace lands 2
        // spaces in and its members 4, as they would inside a whole array.
        serializer.dump(document, pretty, false, pretty ? 2 : 0, pretty ? 2 : 0);
    }
    out += pretty ? "\n]" : "]";
    return out;
}

} // namespace scrivet
