/*
 * Value types that carry a take's settings, with validation kept apart from construction: fields
 * can hold anything until isValid() or isValidForDurableCapture() is asked. Live-chunking
 * parameters are copied into a versioned snapshot, which gives them back only when it is valid,
 * and a request holds that snapshot as an optional. The free to_json and from_json functions let
 * the JSON library convert the types, nested ones included.
 */
#pragma once
// The frozen request of a durable take: what a recovered take is processed again with, whatever
// the settings say later. Held in every capture manifest and in the outbox manifest.

#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetCore/Support/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

// The live-chunking parameters of a take.
struct ChunkedTranscriptionParameters {
    // parameters() fills this struct by position, so reordering or inserting fields means changing
    // that initializer too.
    std::int64_t sampleRate = 16000;
    double shortDictationGateSeconds = 60.0;
    double silenceGapSeconds = 1.0;
    double minChunkSeconds = 25.0;
    double maxChunkSeconds = 90.0;
    double overlapSeconds = 0.25;
    float silenceThreshold = 0.012f;
    // Compares floating-point fields exactly, so a NaN in one makes an object unequal even to
    // itself.
    bool operator==(const ChunkedTranscriptionParameters&) const = default;
    static ChunkedTranscriptionParameters defaults() { return {}; }
};

// The defaults are written out separately from those of ChunkedTranscriptionParameters, so a
// change to one set does not reach the other.
struct DurableChunkingPolicySnapshot {
    // isValid() lists the versions it accepts by number. Raising this alone would make every
    // default snapshot invalid.
    static constexpr std::int64_t currentVersion = 2;

    std::int64_t version = currentVersion;
    std::int64_t sampleRate = 16000;
    double shortDictationGateSeconds = 60.0;
    double silenceGapSeconds = 1.0;
    double minChunkSeconds = 25.0;
    double maxChunkSeconds = 90.0;
    double overlapSeconds = 0.25;
    float silenceThreshold = 0.012f; // 32 bits, kept exactly through JSON

    DurableChunkingPolicySnapshot() = default;
    DurableChunkingPolicySnapshot(const ChunkedTranscriptionParameters& parameters, std::int64_t version);
    static DurableChunkingPolicySnapshot current() { return {}; }
    bool isValid() const;
    // The seven parameters when valid.
    std::optional<ChunkedTranscriptionParameters> parameters() const;
    bool operator==(const DurableChunkingPolicySnapshot&) const = default;
};
void to_json(Json& j, const DurableChunkingPolicySnapshot& policy);
void from_json(const Json& j, DurableChunkingPolicySnapshot& policy);

// Equality covers all fields and decides whether an outbox belongs to a capture. A new field
// therefore also needs both JSON functions, or a value read back may no longer equal the one
// written.
struct DurableTakeRequestSnapshot {
    enum class DestinationPolicy { liveLeaseThenHistoryOnly, slateRecordOnly };
    enum class RecoveryTranscriptPolicy { rawASRWithoutLocalPartial, lastDurablePartialCheckpoint };
    struct BuiltinTransform {
        std::string wireID;
        bool operator==(const BuiltinTransform&) const = default;
    };
    struct CustomTransform {
        std::string instruction;
        bool operator==(const CustomTransform&) const = default;
    };
    using PostCleanupTransform = std::variant<BuiltinTransform, CustomTransform>;

    static constexpr std::size_t maximumDictionaryBytes = 8388608;
    // The limits count bytes, not characters.
    static constexpr std::size_t maximumASRPromptBytes = 1024;
    static constexpr std::size_t maximumManifestRequestJSONBytes = 2048;
    static constexpr std::size_t maximumBuiltinTransformWireIDBytes = 80;
    static constexpr std::size_t maximumCustomTransformInstructionBytes = 500;
    static constexpr std::size_t maximumHistoryDestinationLabelBytes = 256;
    // Relative to the take directory. The recovery code builds the same path from its own
    // literals, so both must change together.
    static constexpr std::string_view dictionaryRelativePath = "recovery/dictionary.json";

    FormattingMode mode = FormattingMode::clean;
    TranscriptionEngine engine = TranscriptionEngine::groq;
    // Empty by default, as is the checksum, so a default-constructed request does not pass
    // isValidForDurableCapture() until both are filled.
    std::vector<std::string> languages;
    bool romanize = false;
    // Three states: unset is kept apart from false, in JSON as well.
    std::optional<bool> enhanceEnabled;
    std::optional<std::string> asrPrompt;
    std::string dictionarySHA256;
    std::optional<DestinationContext> destinationContext;
    DurableTakePurpose purpose = DurableTakePurpose::normal;
    DestinationPolicy destinationPolicy = DestinationPolicy::liveLeaseThenHistoryOnly;
    std::optional<std::string> slateNoteID;
    std::optional<std::string> historyDestinationLabel;
    std::optional<PostCleanupTransform> postCleanupTransform;
    std::optional<DurableChunkingPolicySnapshot> chunkingPolicy;
    RecoveryTranscriptPolicy recoveryTranscriptPolicy = RecoveryTranscriptPolicy::lastDurablePartialCheckpoint;

    bool operator==(const DurableTakeRequestSnapshot&) const = default;

    bool isValidForDurableCapture() const;
    static bool valid(const std::optional<PostCleanupTransform>& transform);
    static bool validBoundedLabel(const std::optional<std::string>& label, std::size_t maximumBytes);
    static bool valid(const std::optional<DestinationContext>& context);
    bool encodedManifestRequestFits() const;
};

std::string_view toRaw(DurableTakeRequestSnapshot::DestinationPolicy policy);
std::string_view toRaw(DurableTakeRequestSnapshot::RecoveryTranscriptPolicy policy);
// The alias is a std::variant, so these overloads are found through its template arguments, which
// live in this namespace. They have to stay in it.
void to_json(Json& j, const DurableTakeRequestSnapshot::PostCleanupTransform& transform);
void from_json(const Json& j, DurableTakeRequestSnapshot::PostCleanupTransform& transform);
void to_json(Json& j, const DurableTakeRequestSnapshot& request);
void from_json(const Json& j, DurableTakeRequestSnapshot& request);

} // namespace scrivet
