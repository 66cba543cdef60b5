/*
 * Turns a take's frozen request and its chunking policy into JSON and back, and decides whether
 * they are acceptable. Reading checks structure and known policy names, while ranges, lengths and
 * the pairing of purpose with destination are left to isValid() and isValidForDurableCapture(), so
 * a decoded value still has to be validated. Writing leaves unset optionals out, and reading
 * clears them when their key is absent. The size limit is measured on the output of the same
 * to_json, so a field added there counts towards it.
 */
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace scrivet {

// Copies without checking. A version of 3, for example, builds an object that isValid() refuses
// and whose parameters() is empty.
DurableChunkingPolicySnapshot::DurableChunkingPolicySnapshot(const ChunkedTranscriptionParameters& p, std::int64_t v)
    : version(v), sampleRate(p.sampleRate), shortDictationGateSeconds(p.shortDictationGateSeconds),
      silenceGapSeconds(p.silenceGapSeconds), minChunkSeconds(p.minChunkSeconds), maxChunkSeconds(p.maxChunkSeconds),
      overlapSeconds(p.overlapSeconds), silenceThreshold(p.silenceThreshold) {}

// Bounds each value and their order: overlap < shortest chunk <= longest chunk, as in the defaults
// 0.25 < 25 <= 90. Equal shortest and longest chunks pass, but an overlap as long as the shortest
// chunk does not, since such a chunk could then be nothing but overlap.
bool DurableChunkingPolicySnapshot::isValid() const {
    // Infinity would pass v >= 0, so finiteness is tested on its own.
    auto finiteNonNegative = [](double v) { return std::isfinite(v) && v >= 0; };
    // The accepted versions are listed here by number. Snapshots of version 1 stay usable beside
    // the current 2, and a new version is refused until it is added.
    return (version == 1 || version == 2) && sampleRate >= 1 && sampleRate <= 192000 &&
           finiteNonNegative(shortDictationGateSeconds) && finiteNonNegative(silenceGapSeconds) &&
           std::isfinite(minChunkSeconds) && minChunkSeconds > 0 && std::isfinite(maxChunkSeconds) &&
           maxChunkSeconds >= minChunkSeconds && finiteNonNegative(overlapSeconds) && overlapSeconds < minChunkSeconds &&
           silenceThreshold >= 0 && silenceThreshold <= 1; // NaN fails both comparisons
}

// The version is checked but not handed on, so snapshots of version 1 and 2 with the same numbers
// give equal parameters.
std::optional<ChunkedTranscriptionParameters> DurableChunkingPolicySnapshot::parameters() const {
    if (!isValid()) return std::nullopt;
    // Filled by position, so the order must follow the field declarations of
    // ChunkedTranscriptionParameters. Five neighbouring values are doubles, and swapping two of
    // them would still compile.
    return ChunkedTranscriptionParameters{sampleRate,      shortDictationGateSeconds, silenceGapSeconds, minChunkSeconds,
                                          maxChunkSeconds, overlapSeconds,            silenceThreshold};
}

void to_json(Json& j, const DurableChunkingPolicySnapshot& p) {
    j = Json::object();
    j["version"] = p.version;
    j["sampleRate"] = p.sampleRate;
    j["shortDictationGateSeconds"] = p.shortDictationGateSeconds;
    j["silenceGapSeconds"] = p.silenceGapSeconds;
    j["minChunkSeconds"] = p.minChunkSeconds;
    j["maxChunkSeconds"] = p.maxChunkSeconds;
    j["overlapSeconds"] = p.overlapSeconds;
    // The float widened exactly; narrowing it back when read gives the same 32 bits.
    j["silenceThreshold"] = static_cast<double>(p.silenceThreshold);
}

// A version or number out of range is not refused for its value here; a version of 7 is read as 7
// and fails later in isValid().
void from_json(const Json& j, DurableChunkingPolicySnapshot& p) {
    JsonField::requireObject(j, "chunkingPolicy");
    p.version = JsonField::integer(j, "version");
    p.sampleRate = JsonField::integer(j, "sampleRate");
    p.shortDictationGateSeconds = JsonField::number(j, "shortDictationGateSeconds");
    p.silenceGapSeconds = JsonField::number(j, "silenceGapSeconds");
    p.minChunkSeconds = JsonField::number(j, "minChunkSeconds");
    p.maxChunkSeconds = JsonField::number(j, "maxChunkSeconds");
    p.overlapSeconds = JsonField::number(j, "overlapSeconds");
    p.silenceThreshold = static_cast<float>(JsonField::number(j, "silenceThreshold"));
}

// Anything but slateRecordOnly gets the second spelling, so a further enumerator needs its own
// branch or it would be saved as the live policy. from_json compares against these same literals,
// and both places must change together.
std::string_view toRaw(DurableTakeRequestSnapshot::DestinationPolicy policy) {
    return policy == DurableTakeRequestSnapshot::DestinationPolicy::slateRecordOnly ? "slateRecordOnly"
                                                                                   : "liveLeaseThenHistoryOnly";
}

std::string_view toRaw(DurableTakeRequestSnapshot::RecoveryTranscriptPolicy policy) {
    return policy == DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::rawASRWithoutLocalPartial
               ? "rawASRWithoutLocalPartial"
               : "lastDurablePartialCheckpoint";
}

// The single outer key names the alternative, as in {"builtin":{"wireID":"x"}}. The else branch
// relies on the variant having just two alternatives; std::get would throw for a third.
void to_json(Json& j, const DurableTakeRequestSnapshot::PostCleanupTransform& transform) {
    if (const auto* builtin = std::get_if<DurableTakeRequestSnapshot::BuiltinTransform>(&transform))
        j = Json{{"builtin", Json{{"wireID", builtin->wireID}}}};
    else
        j = Json{{"custom", Json{{"instruction", std::get<DurableTakeRequestSnapshot::CustomTransform>(transform).instruction}}}};
}

void from_json(const Json& j, DurableTakeRequestSnapshot::PostCleanupTransform& transform) {
    JsonField::requireObject(j, "postCleanupTransform");
    const bool builtin = j.contains("builtin"), custom = j.contains("custom");
    // The two flags are equal when both keys are present or neither is, so {} and an object naming
    // both are refused by one test. Other keys are ignored.
    if (builtin == custom) throw ScrivetError::decoding("Invalid number of keys found, expected one.");
    if (builtin) {
        const auto& inner = j.at("builtin");
        JsonField::requireObject(inner, "builtin");
        transform = DurableTakeRequestSnapshot::BuiltinTransform{JsonField::string(inner, "wireID")};
    } else {
        const auto& inner = j.at("custom");
        JsonField::requireObject(inner, "custom");
        transform = DurableTakeRequestSnapshot::CustomTransform{JsonField::string(inner, "instruction")};
    }
}

void to_json(Json& j, const DurableTakeRequestSnapshot& r) {
    j = Json::object();
    j["mode"] = r.mode;
    j["engine"] = r.engine;
    j["languages"] = r.languages;
    j["romanize"] = r.romanize;
    // Tests whether a value is set, not what it is: enhanceEnabled set to false is written as
    // false, while an unset one leaves no key.
    if (r.enhanceEnabled) j["enhanceEnabled"] = *r.enhanceEnabled;
    if (r.asrPrompt) j["asrPrompt"] = *r.asrPrompt;
    j["dictionarySHA256"] = r.dictionarySHA256;
    if (r.destinationContext) j["destinationContext"] = *r.destinationContext;
    j["purpose"] = std::string(toRaw(r.purpose));
    j["destinationPolicy"] = std::string(toRaw(r.destinationPolicy));
    if (r.slateNoteID) j["slateNoteID"] = *r.slateNoteID;
    if (r.historyDestinationLabel) j["historyDestinationLabel"] = *r.historyDestinationLabel;
    if (r.postCleanupTransform) j["postCleanupTransform"] = *r.postCleanupTransform;
    if (r.chunkingPolicy) j["chunkingPolicy"] = *r.chunkingPolicy;
    j["recoveryTranscriptPolicy"] = std::string(toRaw(r.recoveryTranscriptPolicy));
}

// Fills the target field by field, so an exception part way leaves it half overwritten and the
// caller must discard it. Optionals are assigned or reset, which keeps a reused target from
// carrying over old values.
void from_json(const Json& j, DurableTakeRequestSnapshot& r) {
    JsonField::requireObject(j, "recoveryRequest");
    r.mode = JsonField::require(j, "mode").get<FormattingMode>();
    r.engine = JsonField::require(j, "engine").get<TranscriptionEngine>();
    const auto& languages = JsonField::require(j, "languages");
    if (!languages.is_array()) throw ScrivetError::decoding("languages: expected an array");
    // The loop appends, so the languages already in a reused target have to go first. An empty
    // array is accepted here and refused by isValidForDurableCapture().
    r.languages.clear();
    for (const auto& language : languages) {
        if (!language.is_string()) throw ScrivetError::decoding("languages: expected strings");
        r.languages.push_back(language.get<std::string>());
    }
    r.romanize = JsonField::boolean(j, "romanize");
    r.enhanceEnabled = JsonField::optionalBoolean(j, "enhanceEnabled");
    r.asrPrompt = JsonField::optionalString(j, "asrPrompt");
    r.dictionarySHA256 = JsonField::string(j, "dictionarySHA256");
    r.destinationContext.reset();
    // contains() is also true for a key holding null, so null goes to the nested decoder and is
    // not taken as absent. The transform and the chunking policy below are read the same way.
    if (j.contains("destinationContext")) r.destinationContext = j.at("destinationContext").get<DestinationContext>();
    const auto purpose = fromRaw<DurableTakePurpose>(JsonField::string(j, "purpose"));
    if (!purpose) throw ScrivetError::decoding("purpose: unknown durable take purpose");
    r.purpose = *purpose;
    // An unknown name throws and does not fall back to the default policy, so a request is never
    // read with a destination it did not state.
    const auto policy = JsonField::string(j, "destinationPolicy");
    if (policy == "liveLeaseThenHistoryOnly")
        r.destinationPolicy = DurableTakeRequestSnapshot::DestinationPolicy::liveLeaseThenHistoryOnly;
    else if (policy == "slateRecordOnly")
        r.destinationPolicy = DurableTakeRequestSnapshot::DestinationPolicy::slateRecordOnly;
    else
        throw ScrivetError::decoding("destinationPolicy: unknown destination policy");
    r.slateNoteID = JsonField::optionalString(j, "slateNoteID");
    r.historyDestinationLabel = JsonField::optionalString(j, "historyDestinationLabel");
    r.postCleanupTransform.reset();
    if (j.contains("postCleanupTransform"))
        r.postCleanupTransform = j.at("postCleanupTransform").get<DurableTakeRequestSnapshot::PostCleanupTransform>();
    r.chunkingPolicy.reset();
    if (j.contains("chunkingPolicy")) r.chunkingPolicy = j.at("chunkingPolicy").get<DurableChunkingPolicySnapshot>();
    const auto recovery = JsonField::string(j, "recoveryTranscriptPolicy");
    if (recovery == "rawASRWithoutLocalPartial")
        r.recoveryTranscriptPolicy = DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::rawASRWithoutLocalPartial;
    else if (recovery == "lastDurablePartialCheckpoint")
        r.recoveryTranscriptPolicy = DurableTakeRequestSnapshot::RecoveryTranscriptPolicy::lastDurablePartialCheckpoint;
    else
        throw ScrivetError::decoding("recoveryTranscriptPolicy: unknown recovery transcript policy");
}

// An unset transform is valid. Sizes are in bytes, so an instruction made of two-byte UTF-8
// characters reaches the limit of 500 at 250 characters.
bool DurableTakeRequestSnapshot::valid(const std::optional<PostCleanupTransform>& transform) {
    if (!transform) return true;
    if (const auto* builtin = std::get_if<BuiltinTransform>(&*transform)) {
        if (builtin->wireID.empty() || builtin->wireID.size() > maximumBuiltinTransformWireIDBytes) return false;
        for (char c : builtin->wireID) {
            // Spelled-out ASCII ranges keep the answer independent of the locale, which isalnum
            // would not.
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_';
            if (!ok) return false;
        }
        return true;
    }
    const auto& instruction = std::get<CustomTransform>(*transform).instruction;
    // Trimming decides only whether there is any text; the limit applies to the untrimmed string.
    // One letter after 499 spaces passes, after 500 spaces it fails.
    return !Text::trimmedView(instruction).empty() && instruction.size() <= maximumCustomTransformInstructionBytes;
}

// An absent label is valid but an empty or blank one is not, so "no label" must be expressed by
// leaving the optional unset.
bool DurableTakeRequestSnapshot::validBoundedLabel(const std::optional<std::string>& label, std::size_t maximumBytes) {
    if (!label) return true;
    return !Text::trimmedView(*label).empty() && label->size() <= maximumBytes;
}

// Only upper limits, in bytes; empty strings pass.
bool DurableTakeRequestSnapshot::valid(const std::optional<DestinationContext>& context) {
    if (!context) return true;
    return context->app.size() <= 256 && context->field.size() <= 256 && context->sample.size() <= 240;
}

// The total needs its own check because the separate limits add up to more than it allows: prompt
// 1024, instruction 500, label 256 and context 752 make 2532 bytes against 2048, before keys,
// quotes and escapes.
bool DurableTakeRequestSnapshot::encodedManifestRequestFits() const {
    try {
        return dumpJson(Json(*this)).size() <= maximumManifestRequestJSONBytes;
    } catch (const std::exception&) {
        return false; // a snapshot that cannot be written is not valid
    }
}

// The full gate for a request. The field checks come first and the one that has to encode the
// whole request comes after them; the purpose then decides which destination fields are allowed.
bool DurableTakeRequestSnapshot::isValidForDurableCapture() const {
    if (purpose != DurableTakePurpose::normal && purpose != DurableTakePurpose::slate) return false;
    if (languages.empty() || languages.size() > 16) return false;
    for (const auto& language : languages)
        if (language.empty() || language.size() > 32) return false;
    if (asrPrompt && asrPrompt->size() > maximumASRPromptBytes) return false;
    // Exactly 64 lowercase hex digits. dictionaryIsUsable() compares this string with the computed
    // one as plain text, so an uppercase spelling of the same digest could not be relied on to
    // match.
    if (dictionarySHA256.size() != 64) return false;
    for (char c : dictionarySHA256)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (!valid(postCleanupTransform)) return false;
    if (chunkingPolicy && !chunkingPolicy->isValid()) return false;
    if (!validBoundedLabel(historyDestinationLabel, maximumHistoryDestinationLabelBytes)) return false;
    if (!valid(destinationContext)) return false;
    if (!encodedManifestRequestFits()) return false;
    // Purpose and destination must agree. A normal take uses the live policy and carries no note
    // ID; a slate take uses slateRecordOnly with a note ID of 1 to 256 bytes. Any mix is refused.
    if (purpose == DurableTakePurpose::normal)
        return destinationPolicy == DestinationPolicy::liveLeaseThenHistoryOnly && !slateNoteID;
    return destinationPolicy == DestinationPolicy::slateRecordOnly && slateNoteID && !slateNoteID->empty() &&
           slateNoteID->size() <= 256;
}

} // namespace scrivet
