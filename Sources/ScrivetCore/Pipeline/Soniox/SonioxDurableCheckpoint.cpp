/*
 * Turns the checkpoint of a realtime take and its evidence into JSON and back. Both readers fill a
 * local value and move it into the caller's object as their last step, so a throw halfway leaves
 * that object as it was. Tokens, aggregates, the first stream's context and the chunk plan go
 * through their own conversions, and an exception from one of those refuses the whole record. The
 * writers leave out unset optionals, which the readers take as unset again.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxDurableCheckpoint.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

using Checkpoint = SonioxDurableCheckpoint;

Checkpoint::Evidence::Evidence(std::vector<SonioxToken> tokens, std::optional<std::int64_t> procMs, double duration,
                               SonioxTokenAggregates aggregatesValue, std::vector<std::string> admitted,
                               std::optional<std::string> detected)
    : finalTokens(std::move(tokens)), finalAudioProcMs(procMs), audioDurationSeconds(duration),
      aggregates(std::move(aggregatesValue)), admittedLanguages(std::move(admitted)), detectedLanguage(std::move(detected)) {}

// The source is const, so its tokens, aggregates and languages are copied into the other
// constructor's by-value parameters and moved into the members from there.
Checkpoint::Evidence::Evidence(const SonioxFinalEvidence& evidence)
    : Evidence(evidence.finalTokens, evidence.finalAudioProcMs, evidence.audioDurationSeconds, evidence.aggregates,
               evidence.admittedLanguages, evidence.aggregates.dominantLanguage()) {}

namespace {

// Treats a missing key and an explicit null alike. The pointer refers into the given object and is
// valid only while that object lives unchanged.
const Json* present(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

} // namespace

void to_json(Json& j, const Checkpoint::Evidence& e) {
    // Starts as an explicit array because a default Json is null: with no tokens it would stay
    // null, and from_json accepts nothing but an array here.
    Json tokens = Json::array();
    for (const auto& token : e.finalTokens) tokens.push_back(token);
    j = Json{{"finalTokens", std::move(tokens)},
             {"audioDurationSeconds", requireFinite(e.audioDurationSeconds, "audioDurationSeconds")},
             {"aggregates", e.aggregates},
             {"admittedLanguages", e.admittedLanguages}};
    if (e.finalAudioProcMs) j["finalAudioProcMs"] = *e.finalAudioProcMs;
    if (e.detectedLanguage) j["detectedLanguage"] = *e.detectedLanguage;
}

void from_json(const Json& j, Checkpoint::Evidence& e) {
    JsonField::requireObject(j, "evidence");
    Checkpoint::Evidence read;
    const Json& tokens = JsonField::require(j, "finalTokens");
    // nlohmann also lets a loop run over an object's values or a single scalar, and over null as
    // if it were empty, so the type has to be checked before the loop.
    if (!tokens.is_array()) throw ScrivetError::decoding("finalTokens: expected an array");
    for (const auto& token : tokens) read.finalTokens.push_back(token.get<SonioxToken>());
    read.finalAudioProcMs = JsonField::optionalInteger(j, "finalAudioProcMs");
    read.audioDurationSeconds = JsonField::number(j, "audioDurationSeconds");
    const Json& aggregates = JsonField::require(j, "aggregates");
    JsonField::requireObject(aggregates, "aggregates");
    read.aggregates = aggregates.get<SonioxTokenAggregates>();
    read.admittedLanguages = JsonField::strings(j, "admittedLanguages");
    read.detectedLanguage = JsonField::optionalString(j, "detectedLanguage");
    e = std::move(read);
}

void to_json(Json& j, const Checkpoint& c) {
    // Replaces whatever j held, so no key from an earlier value can survive among the optional
    // ones below.
    j = Json::object();
    j["schemaVersion"] = c.schemaVersion;
    j["route"] = std::string(toRaw(c.route));
    j["routeConfigVersion"] = c.routeConfigVersion;
    j["sessionReferenceId"] = c.sessionReferenceId;
    if (c.keyExpiry) j["keyExpiry"] = Iso8601::format(*c.keyExpiry);
    // nlohmann writes a non-finite number as null, and from_json would quietly read that back as
    // 0; refusing it here keeps the loss from going unnoticed.
    j["maxSessionDuration"] = requireFinite(c.maxSessionDuration, "maxSessionDuration");
    j["contextClassification"] = c.contextClassification;
    if (c.contextFingerprint) j["contextFingerprint"] = *c.contextFingerprint;
    if (c.firstStreamContext) j["firstStreamContext"] = *c.firstStreamContext;
    j["terminal"] = std::string(toRaw(c.terminal));
    if (c.fallbackReason) j["fallbackReason"] = std::string(toRaw(*c.fallbackReason));
    if (c.providerErrorType) j["providerErrorType"] = std::string(SonioxProviderErrorTypes::rawValue(*c.providerErrorType));
    j["chunkPlan"] = c.chunkPlan;
    if (c.evidence) j["evidence"] = *c.evidence;
    if (c.finalTextSidecar) j["finalTextSidecar"] = *c.finalTextSidecar;
}

void from_json(const Json& j, Checkpoint& c) {
    JsonField::requireObject(j, "checkpoint");
    Checkpoint read;
    // Records without the key count as version 1. The literal is separate from
    // currentSchemaVersion, so raising that constant does not relabel them. The version is carried
    // along and selects no branch in this reader.
    read.schemaVersion = JsonField::optionalInteger(j, "schemaVersion").value_or(1);
    // Read as optional only to give a clear message: the route is the one top-level key without a
    // default, because a checkpoint cannot be assigned to a route by guessing.
    const auto route = JsonField::optionalString(j, "route");
    if (!route) throw ScrivetError::decoding("route: missing");
    const auto parsedRoute = fromRaw<ASRRoute>(*route);
    if (!parsedRoute) throw ScrivetError::decoding("route: unknown value \"" + *route + "\"");
    read.route = *parsedRoute;
    read.routeConfigVersion = JsonField::optionalInteger(j, "routeConfigVersion").value_or(0);
    read.sessionReferenceId = JsonField::optionalString(j, "sessionReferenceId").value_or("");
    read.keyExpiry = JsonField::optionalDate(j, "keyExpiry");
    read.maxSessionDuration = JsonField::optionalNumber(j, "maxSessionDuration").value_or(0);
    read.contextClassification = JsonField::optionalString(j, "contextClassification").value_or("context_free");
    read.contextFingerprint = JsonField::optionalString(j, "contextFingerprint");
    if (const Json* context = present(j, "firstStreamContext")) read.firstStreamContext = context->get<SonioxFirstStreamContext>();
    // An absent terminal keeps the member's default, which is the same streaming value that an
    // unknown name falls back to.
    if (const auto terminal = JsonField::optionalString(j, "terminal"))
        read.terminal = fromRaw<SonioxTerminalDisposition>(*terminal).value_or(SonioxTerminalDisposition::streaming);
    if (const auto reason = JsonField::optionalString(j, "fallbackReason")) {
        read.fallbackReason = fromRaw<SonioxFailure>(*reason);
        // Without this throw an unknown reason would leave the field empty, and the record would
        // look like a take that never fell back.
        if (!read.fallbackReason) throw ScrivetError::decoding("fallbackReason: unknown value \"" + *reason + "\"");
    }
    // The optional is passed on as it is, so classify decides both for an absent type and for a
    // name it does not know.
    read.providerErrorType = SonioxProviderErrorTypes::classify(JsonField::optionalString(j, "providerErrorType"));
    if (const Json* plan = present(j, "chunkPlan")) read.chunkPlan = plan->get<DurableChunkPlan>();
    // Absent or null evidence leaves the field unset, while evidence that is there but malformed
    // throws instead of being dropped.
    if (const Json* evidence = present(j, "evidence")) {
        Checkpoint::Evidence value;
        from_json(*evidence, value);
        read.evidence = std::move(value);
    }
    read.finalTextSidecar = JsonField::optionalString(j, "finalTextSidecar");
    c = std::move(read);
}

} // namespace scrivet
