// The one-row tables "user_settings" (the settings document in "data") and
// "user_dictation_language" (the language list in "language_ids").

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

// Parses the text before anything is sent, so malformed text ends in a decoding error and the
// stored row stays as it was.
void SupabaseSync::pushSettings(std::string_view document, CancelToken token) const {
    nlohmann::json parsed;
    try {
        parsed = parseJson(document);
    } catch (const ScrivetError&) {
        throw ScrivetError::decoding("settings document is not JSON; not sent");
    }
    // Values such as 12, "x" or null are valid JSON but are refused here. pullSettings applies the
    // same test on the way back.
    if (!parsed.is_object() && !parsed.is_array())
        throw ScrivetError::decoding("settings document is neither an object nor an array; not sent");
    upsert("rest/v1/user_settings?on_conflict=user_id", nlohmann::json::array({{{"data", std::move(parsed)}}}), true,
           token);
}

// An absent row, a row without "data" and a scalar "data" all give nullopt, so the caller cannot
// tell them apart.
std::optional<std::string> SupabaseSync::pullSettings(CancelToken token) const {
    const auto reply = rows("rest/v1/user_settings?select=data&limit=1", token);
    if (reply.empty()) return std::nullopt;
    auto data = reply.front().find("data");
    if (data == reply.front().end() || !(data->is_object() || data->is_array())) return std::nullopt;
    // The document is serialised again, so its spacing and key order may differ from the pushed
    // text.
    return data->dump();
}

void SupabaseSync::pushDictationLanguages(const std::vector<std::string>& languageIDs, CancelToken token) const {
    upsert("rest/v1/user_dictation_language?on_conflict=user_id",
           nlohmann::json::array({{{"language_ids", languageIDs}}}), true, token);
}

// An empty stored array gives an empty list, which is distinct from nullopt.
std::optional<std::vector<std::string>> SupabaseSync::pullDictationLanguages(CancelToken token) const {
    const auto reply = rows("rest/v1/user_dictation_language?select=language_ids&limit=1", token);
    if (reply.empty()) return std::nullopt;
    auto ids = reply.front().find("language_ids");
    if (ids == reply.front().end() || !ids->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& id : *ids) {
        // One entry that is not a string discards the whole list instead of returning a shortened
        // one.
        if (!id.is_string()) return std::nullopt;
        out.push_back(id.get<std::string>());
    }
    return out;
}

} // namespace scrivet
