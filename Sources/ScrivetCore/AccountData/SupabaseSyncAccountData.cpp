// Usage days, the profile pair and the remembered facts: reads of "usage_daily", "user_profile"
// and "user_facts", and the writes and procedures that change them.

#include "ScrivetCore/AccountData/SupabaseSync.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace scrivet {

namespace {

// A missing key, a JSON null and a value of another type all give nullopt, so each caller picks
// its own default or drops the row.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A JSON number without a fraction (3 or 3.0), saturated at the 64-bit limits.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& value) {
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    // This test must come first: is_number_integer() is also true for unsigned values, so
    // 9223372036854775808 would otherwise go on to the signed conversion instead of being capped
    // at the highest value.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(highest)) return highest;
    if (value.is_number_integer()) return SupabaseSync::integerValue(&value);
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
        // The two limits are compared differently because 2^63 - 1 has no exact double and would
        // round up to 2^63, while -2^63 is exact. So 2^63 itself is already too high, but -2^63
        // still converts normally.
        if (number >= 9223372036854775808.0) return highest;
        if (number < -9223372036854775808.0) return lowest;
        return SupabaseSync::integerValue(&value);
    }
    return std::nullopt;
}

// The id is percent-encoded so that a character such as & in it cannot end the filter and widen
// which rows a PATCH touches.
std::string factPath(std::string_view id) { return "rest/v1/user_facts?id=eq." + percentEncoded(id); }

} // namespace

// Only "day" is required; a row without it is refused as a whole. The numeric columns never cause
// a refusal.
std::optional<UsageDay> SupabaseSync::usageDay(const nlohmann::json& row) {
    if (!row.is_object()) return std::nullopt;
    auto day = text(row, "day");
    if (!day) return std::nullopt;
    UsageDay usage;
    usage.day = std::move(*day);
    // Pairs each column with the field it fills. A column that is present but not a whole number,
    // such as null, "12" or 2.5, is stored as 0, while an absent one leaves the field as UsageDay
    // initialises it.
    for (auto [key, field] : {std::pair{"words", &usage.words}, std::pair{"requests", &usage.requests}}) {
        auto it = row.find(key);
        if (it != row.end()) *field = wholeNumber(*it).value_or(0);
    }
    if (auto it = row.find("seconds"); it != row.end() && it->is_number()) usage.seconds = it->get<double>();
    return usage;
}

// Descending order together with the limit selects the latest days, and they are returned newest
// first. A reply that is not a JSON array throws a decoding error, but a single unusable row is
// skipped and the others are kept.
std::vector<UsageDay> SupabaseSync::fetchUsageStats(int limit, CancelToken token) const {
    const auto body =
        send(get("rest/v1/usage_daily?select=day,words,requests,seconds&order=day.desc&limit=" + std::to_string(limit),
                 token),
             token);
    nlohmann::json reply;
    try {
        reply = parseJson(body);
    } catch (const ScrivetError&) {
        // Replaces the parser's own error, so a reply that cannot be parsed and one of the wrong
        // shape both reach the caller as decoding errors.
        throw ScrivetError::decoding("usage reply is not JSON");
    }
    if (!reply.is_array()) throw ScrivetError::decoding("usage reply is not a JSON array");
    std::vector<UsageDay> days;
    for (const auto& row : reply)
        if (auto day = usageDay(row)) days.push_back(std::move(*day));
    return days;
}

std::optional<UserProfile> SupabaseSync::fetchUserProfile(CancelToken token) const {
    const auto reply = rows("rest/v1/user_profile?select=display_name,profile&limit=1", token);
    // No row at all is reported as nullopt, which callers can tell apart from a row whose columns
    // are null or missing; that one gives a profile with empty strings.
    if (reply.empty()) return std::nullopt;
    return UserProfile{text(reply.front(), "display_name").value_or(""), text(reply.front(), "profile").value_or("")};
}

// Sends one row holding just display_name, with user_id as the conflict key, and leaves the
// profile text out of the body. updateProfileText does the same for the other column, so neither
// has to know the other's current value.
void SupabaseSync::updateDisplayName(std::string_view name, CancelToken token) const {
    upsert("rest/v1/user_profile?on_conflict=user_id", nlohmann::json::array({{{"display_name", name}}}), true, token);
}

void SupabaseSync::updateProfileText(std::string_view value, CancelToken token) const {
    upsert("rest/v1/user_profile?on_conflict=user_id", nlohmann::json::array({{{"profile", value}}}), true, token);
}

// A fact needs both an id and its text, since later changes address it by id. The other columns
// fall back: category to "other", status to "proposed", and a confidence that is present but not
// whole, such as 0.5, to 1.
std::optional<SupabaseSync::UserFact> SupabaseSync::userFact(const nlohmann::json& row) {
    if (!row.is_object()) return std::nullopt;
    auto id = text(row, "id");
    auto fact = text(row, "fact");
    if (!id || !fact) return std::nullopt;
    UserFact result;
    result.id = std::move(*id);
    result.fact = std::move(*fact);
    result.category = text(row, "category").value_or("other");
    result.status = text(row, "status").value_or("proposed");
    if (auto it = row.find("confidence"); it != row.end()) result.confidence = wholeNumber(*it).value_or(1);
    if (auto it = row.find("evidence"); it != row.end() && it->is_array()) {
        for (const auto& object : *it) {
            if (!object.is_object()) continue;
            auto src = text(object, "src");
            // An evidence entry is identified by its source, so one without "src" is dropped alone
            // and the fact survives. The quote and time stay optional, so updateUserFact can leave
            // them out again instead of writing empty strings.
            if (!src) continue;
            result.evidence.push_back({std::move(*src), text(object, "q"), text(object, "at")});
        }
    }
    return result;
}

// Rejected facts are filtered out by the server, so a fact set to "rejected" through
// setUserFactStatus no longer appears here. The most recently updated facts come first.
std::vector<SupabaseSync::UserFact> SupabaseSync::fetchUserFacts(CancelToken token) const {
    std::vector<UserFact> facts;
    for (const auto& row :
         rows("rest/v1/user_facts?status=neq.rejected&select=id,category,fact,status,confidence,evidence&order=updated_at.desc",
              token))
        if (auto fact = userFact(row)) facts.push_back(std::move(*fact));
    return facts;
}

// The PATCH replaces the whole evidence column, so the caller must pass the evidence the fact has
// now; whatever is left out is lost. The edit also pins the fact and resets its category.
void SupabaseSync::updateUserFact(std::string_view id, std::string_view fact,
                                  const std::vector<UserFact::Evidence>& existingEvidence, CancelToken token) const {
    nlohmann::json evidence = nlohmann::json::array();
    bool edited = false;
    for (const auto& item : existingEvidence) {
        // Legacy entries are not carried over, and a "user-edit" entry is added only if none
        // exists. For example, sources legacy and clip become clip and user-edit, and a second
        // edit leaves that list unchanged instead of growing it.
        if (item.src == "legacy") continue;
        edited = edited || item.src == "user-edit";
        nlohmann::json object = {{"src", item.src}};
        if (item.quote) object["q"] = *item.quote;
        if (item.at) object["at"] = *item.at;
        evidence.push_back(std::move(object));
    }
    if (!edited) evidence.push_back({{"src", "user-edit"}});
    mutate("PATCH", factPath(id),
           {{"fact", fact}, {"status", "pinned"}, {"evidence", std::move(evidence)}, {"category", "uncategorized"}},
           token);
}

// Sends the status alone, so text, evidence and category are not part of the change. The word is
// passed on as given, without a check against known statuses.
void SupabaseSync::setUserFactStatus(std::string_view id, std::string_view status, CancelToken token) const {
    mutate("PATCH", factPath(id), {{"status", status}}, token);
}

// A fact entered by the user starts out pinned, with "user-edit" as its single evidence entry, so
// a later updateUserFact finds that mark and adds no second one.
void SupabaseSync::insertUserFact(std::string_view fact, std::string_view category, CancelToken token) const {
    mutate("POST", "rest/v1/user_facts",
           {{"fact", fact},
            {"category", category},
            {"status", "pinned"},
            {"confidence", 1},
            {"evidence", nlohmann::json::array({{{"src", "user-edit"}}})}},
           token);
}

// The procedure gets an empty JSON object because it takes no arguments from here. Nothing from
// its answer is returned, so a caller that wants the resulting profile has to call
// fetchUserProfile afterwards.
void SupabaseSync::rebuildOwnProfile(CancelToken token) const {
    mutate("POST", "rest/v1/rpc/rebuild_own_profile", nlohmann::json::object(), token);
}

void SupabaseSync::requestProfileAudit(CancelToken token) const {
    mutate("POST", "rest/v1/rpc/request_profile_audit", nlohmann::json::object(), token);
}

} // namespace scrivet
