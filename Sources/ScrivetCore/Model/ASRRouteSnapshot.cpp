/*
 * Converts a take's route and context mode to and from their raw strings, and the session snapshot
 * to and from JSON. Reading is strict about the route and lenient about the context mode, where an
 * unfamiliar string means none.
 */
#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

std::string_view toRaw(ASRRoute value) {
    return value == ASRRoute::sonioxRealtime ? "sonioxRealtime" : "groqBatch";
}

template <> std::optional<ASRRoute> fromRaw<ASRRoute>(std::string_view raw) {
    // Searching through toRaw keeps the spelling in one place; a new route needs an entry in
    // allASRRoutes and its own case in toRaw, or it reads as groqBatch.
    for (const auto route : allASRRoutes) {
        if (toRaw(route) == raw) return route;
    }
    return std::nullopt;
}

std::string_view toRaw(SonioxFirstStreamContextMode value) {
    return value == SonioxFirstStreamContextMode::dictionaryTermsV2 ? "dictionary_terms_v2" : "none";
}

template <>
std::optional<SonioxFirstStreamContextMode> fromRaw<SonioxFirstStreamContextMode>(std::string_view raw) {
    if (raw == "none") return SonioxFirstStreamContextMode::none;
    if (raw == "dictionary_terms_v2") return SonioxFirstStreamContextMode::dictionaryTermsV2;
    return std::nullopt;
}

void to_json(Json& j, SonioxFirstStreamContextMode mode) { j = std::string(toRaw(mode)); }

void from_json(const Json& j, SonioxFirstStreamContextMode& mode) {
    if (!j.is_string()) throw ScrivetError::decoding("contextMode: expected a string");
    mode = j.get_ref<const std::string&>() == "dictionary_terms_v2" ? SonioxFirstStreamContextMode::dictionaryTermsV2
                                                                   : SonioxFirstStreamContextMode::none;
}

void to_json(Json& j, const ASRRouteSnapshot& s) {
    j = Json::object();
    j["route"] = std::string(toRaw(s.route));
    j["routeConfigVersion"] = s.routeConfigVersion;
    j["sessionReferenceId"] = s.sessionReferenceId;
    if (s.keyExpiry) j["keyExpiry"] = Iso8601::format(*s.keyExpiry);
    // JSON has no form for NaN or infinity.
    j["maxSessionDuration"] = requireFinite(s.maxSessionDuration, "maxSessionDuration");
    j["contextMode"] = s.contextMode;
    j["recoveryEngine"] = std::string(toRaw(s.recoveryEngine));
}

void from_json(const Json& j, ASRRouteSnapshot& s) {
    JsonField::requireObject(j, "ASRRouteSnapshot");
    ASRRoute route{};
    decodeRaw(JsonField::require(j, "route"), route, "route");
    // Assigning a newly built snapshot drops whatever s held before, so recoveryEngine returns to
    // its default whatever the JSON says.
    s = ASRRouteSnapshot(route, JsonField::integer(j, "routeConfigVersion"), JsonField::string(j, "sessionReferenceId"),
                         JsonField::optionalDate(j, "keyExpiry"), JsonField::number(j, "maxSessionDuration"),
                         SonioxFirstStreamContextMode::none);
    // A missing or null mode stays none, while a value that is not a string throws.
    if (const auto it = j.find("contextMode"); it != j.end() && !it->is_null()) s.contextMode = it->get<SonioxFirstStreamContextMode>();
}

} // namespace scrivet
