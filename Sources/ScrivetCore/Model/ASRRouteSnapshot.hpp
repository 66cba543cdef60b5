#pragma once
// A take's route and the frozen description of its realtime session (shared by the backend calls
// that admit a realtime take and by the realtime route core).

#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

enum class ASRRoute { groqBatch, sonioxRealtime };
inline constexpr std::array<ASRRoute, 2> allASRRoutes = {ASRRoute::groqBatch, ASRRoute::sonioxRealtime};
std::string_view toRaw(ASRRoute value);
template <> std::optional<ASRRoute> fromRaw<ASRRoute>(std::string_view raw);

enum class SonioxFirstStreamContextMode { none, dictionaryTermsV2 };
std::string_view toRaw(SonioxFirstStreamContextMode value);
// Exact raw values only ("none", "dictionary_terms_v2").
template <> std::optional<SonioxFirstStreamContextMode> fromRaw<SonioxFirstStreamContextMode>(std::string_view raw);
// The lenient JSON reading: a string; "dictionary_terms_v2" is dictionaryTermsV2, every other string none.
void to_json(Json& j, SonioxFirstStreamContextMode mode);
void from_json(const Json& j, SonioxFirstStreamContextMode& mode);

struct ASRRouteSnapshot {
    ASRRoute route = ASRRoute::groqBatch;
    std::int64_t routeConfigVersion = 0;
    std::string sessionReferenceId;
    std::optional<Date> keyExpiry;
    double maxSessionDuration = 0; // seconds
    SonioxFirstStreamContextMode contextMode = SonioxFirstStreamContextMode::none;
    // Always groq: not a constructor argument and never read back.
    TranscriptionEngine recoveryEngine = TranscriptionEngine::groq;

    ASRRouteSnapshot() = default;
    ASRRouteSnapshot(ASRRoute route, std::int64_t routeConfigVersion, std::string sessionReferenceId,
                     std::optional<Date> keyExpiry, double maxSessionDuration, SonioxFirstStreamContextMode contextMode)
        : route(route), routeConfigVersion(routeConfigVersion), sessionReferenceId(std::move(sessionReferenceId)),
          keyExpiry(keyExpiry), maxSessionDuration(maxSessionDuration), contextMode(contextMode) {}

    static ASRRouteSnapshot groqBatch(std::int64_t routeConfigVersion) {
        return {ASRRoute::groqBatch, routeConfigVersion, "", std::nullopt, 0, SonioxFirstStreamContextMode::none};
    }
    static ASRRouteSnapshot sonioxRealtime(std::int64_t routeConfigVersion, std::string sessionReferenceId,
                                           std::optional<Date> keyExpiry, double maxSessionDuration,
                                           SonioxFirstStreamContextMode contextMode) {
        return {ASRRoute::sonioxRealtime, routeConfigVersion, std::move(sessionReferenceId), keyExpiry,
                maxSessionDuration, contextMode};
    }

    bool operator==(const ASRRouteSnapshot&) const = default;
};

// Keys are the field names; keyExpiry is ISO-8601 with whole seconds and left out when absent.
void to_json(Json& j, const ASRRouteSnapshot& snapshot);
void from_json(const Json& j, ASRRouteSnapshot& snapshot);

} // namespace scrivet
