#pragma once
// What survives of a realtime take on disk ("checkpoint.json"): the session it ran on, the context of
// its first stream, how it ended, why it fell back, the chunk plan recorded while it streamed, the
// final transcript's evidence and the name of the sidecar file holding the final text.

#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"
#include "ScrivetCore/Model/DurableChunkPlan.hpp"
#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSelector.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTerminalDisposition.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {

struct SonioxDurableCheckpoint {
    static constexpr std::int64_t currentSchemaVersion = 1;

    struct Evidence {
        std::vector<SonioxToken> finalTokens;
        std::optional<std::int64_t> finalAudioProcMs;
        double audioDurationSeconds = 0;
        SonioxTokenAggregates aggregates;
        std::vector<std::string> admittedLanguages;
        std::optional<std::string> detectedLanguage;

        Evidence() = default;
        Evidence(std::vector<SonioxToken> finalTokens, std::optional<std::int64_t> finalAudioProcMs,
                 double audioDurationSeconds, SonioxTokenAggregates aggregates, std::vector<std::string> admittedLanguages,
                 std::optional<std::string> detectedLanguage);
        // The stream's evidence without its text; the detected language is the dominant one.
        explicit Evidence(const SonioxFinalEvidence& evidence);
        bool operator==(const Evidence&) const = default;
    };

    std::int64_t schemaVersion = currentSchemaVersion;
    ASRRoute route = ASRRoute::sonioxRealtime;
    std::int64_t routeConfigVersion = 0;
    std::string sessionReferenceId;
    std::optional<Date> keyExpiry;
    double maxSessionDuration = 0;
    std::string contextClassification = "context_free";
    std::optional<std::string> contextFingerprint;
    std::optional<SonioxFirstStreamContext> firstStreamContext;
    SonioxTerminalDisposition terminal = SonioxTerminalDisposition::streaming;
    std::optional<SonioxFailure> fallbackReason;
    std::optional<SonioxProviderErrorType> providerErrorType;
    DurableChunkPlan chunkPlan;
    std::optional<Evidence> evidence;
    std::optional<std::string> finalTextSidecar;

    bool operator==(const SonioxDurableCheckpoint&) const = default;
};

// Absent optionals are left out; dates ISO-8601 in UTC with whole seconds; non-finite numbers are
// refused (std::invalid_argument). Reading is lenient for the record (missing or null keys take their
// defaults, an unknown terminal reads as streaming, an unknown error type as unknown) and strict for
// its parts: a missing or unknown route, an unknown failure reason, a value of the wrong type or a
// malformed nested object throws ScrivetError decoding.
void to_json(Json& j, const SonioxDurableCheckpoint::Evidence& evidence);
void from_json(const Json& j, SonioxDurableCheckpoint::Evidence& evidence);
void to_json(Json& j, const SonioxDurableCheckpoint& checkpoint);
void from_json(const Json& j, SonioxDurableCheckpoint& checkpoint);

} // namespace scrivet
