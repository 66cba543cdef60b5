/*
 * Decides from the status, and for a 400 from the body as well, whether a deleted object is gone.
 * The body is checked as raw text first and parsed afterwards, and whatever does not match exactly
 * counts as a failed delete.
 */
#include "ScrivetCore/Net/SupabaseStorageDeleteResponse.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

namespace {

// A key that the body names twice could be read either way; only a single mention counts.
bool mentionedOnce(std::string_view body, const char* key) {
    // Compiled once and shared by later calls. The patterns search the raw text, so a mention
    // inside a nested object counts as well. A key other than the first two falls to the message
    // pattern.
    static const Text::Regex statusCode("\"statusCode\"\\s*:"), error("\"error\"\\s*:"),
        message("\"message\"\\s*:");
    const Text::Regex& pattern = std::string_view(key) == "statusCode" ? statusCode : std::string_view(key) == "error" ? error : message;
    return pattern.allMatches(body).size() == 1;
}

bool textIs(const nlohmann::json& body, const char* key, std::string_view lowered) {
    auto it = body.find(key);
    // Only the body's text is lowercased, so the expected words must be passed in lower case.
    return it != body.end() && it->is_string() && Text::lowercased(it->get<std::string>()) == lowered;
}

} // namespace

bool SupabaseStorageDeleteResponse::isSuccessOrMissing(int httpStatus, std::string_view body) {
    if ((httpStatus >= 200 && httpStatus <= 299) || httpStatus == 404) return true;
    if (httpStatus != 400 || !Text::isValidUTF8(body)) return false;
    for (const char* key : {"statusCode", "error", "message"})
        if (!mentionedOnce(body, key)) return false;
    nlohmann::json parsed;
    try {
        parsed = parseJson(body);
    } catch (const ScrivetError&) {
        return false;
    }
    if (!parsed.is_object()) return false;
    auto status = parsed.find("statusCode");
    if (status == parsed.end()) return false;
    // The code may be the number 404 or a string such as "404".
    const bool notFound = (status->is_number_integer() && status->get<std::int64_t>() == 404) ||
                          (status->is_string() && Text::decimalInteger(status->get<std::string>()) == 404);
    return notFound && textIs(parsed, "error", "not_found") && textIs(parsed, "message", "object not found");
}

} // namespace scrivet
