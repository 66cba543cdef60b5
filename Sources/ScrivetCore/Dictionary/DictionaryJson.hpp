#pragma once
// Decoding helpers of the dictionary's files: the date form (seconds since 1970), string arrays, and
// errors that carry the path of the value that failed. Included only by the sources that decode
// those files, so it brings the complete JSON type with it.

#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::DictionaryJson {

// Seconds since 1970 with fraction.
Json fromDate(Date date);
// Reads seconds since 1970, rounded to the microsecond (the precision a double keeps for
// present-day dates), so that a saved date reads back equal. Throws ScrivetError decoding naming
// `key` for a missing key, a value that is not a number, or a date outside the representable range.
Date date(const Json& object, std::string_view key);

std::vector<std::string> stringArray(const Json& object, std::string_view key);
// Missing or null gives nothing.
std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key);
// The array under `key`; throws ScrivetError decoding naming the key otherwise.
const Json& array(const Json& object, std::string_view key);

// Runs `decode`; a decoding failure (ScrivetError decoding or a JSON type error) is rethrown as
// ScrivetError decoding whose message starts with `context` (for example `entries[3]`).
template <class F>
auto withContext(std::string_view context, F&& decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const ScrivetError& error) {
        const auto* decoding = error.as<ScrivetError::Decoding>();
        if (!decoding) throw;
        throw ScrivetError::decoding(std::string(context) + ": " + decoding->message);
    } catch (const Json::exception& error) {
        throw ScrivetError::decoding(std::string(context) + ": " + error.what());
    }
}

} // namespace scrivet::DictionaryJson
