#pragma once
// Records where the chunked route's segmenter cuts a streaming take's audio, without recognizing
// anything: the chunk plan a fallback to the batch route follows so that it cuts exactly the chunks
// it would have cut had it run live.
//
// Thread safety: a plain value; its owner serializes access (the take's feed lock).

#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Model/DurableChunkPlan.hpp"
#include "ScrivetCore/Pipeline/RealtimeAudioSegmenter.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

class SonioxPlanOnlyRecorder {
public:
    // How recording a resolution went; a conflict carries the resolution already stored.
    struct Applied { bool operator==(const Applied&) const = default; };
    struct Idempotent { bool operator==(const Idempotent&) const = default; };
    struct UnknownSequence { bool operator==(const UnknownSequence&) const = default; };
    struct InvalidResolution { bool operator==(const InvalidResolution&) const = default; };
    struct Conflict {
        std::string existing;
        bool operator==(const Conflict&) const = default;
    };
    using ResolutionOutcome = std::variant<Applied, Idempotent, UnknownSequence, InvalidResolution, Conflict>;

    // `algorithmVersion` is 1 or 2 (another stops the program, as the segmenter does). The take start
    // passes the default parameters and version 2.
    SonioxPlanOnlyRecorder(const ChunkedTranscriptionParameters& parameters, std::int64_t algorithmVersion);

    // Mono samples at the parameters' rate, in capture order. Ignored once sealed.
    void append(std::span<const float> samples);
    // Ends the recording: the segmenter's last chunk joins the plan. A second seal changes nothing.
    void seal();
    // Settles one chunk; allowed after sealing too.
    ResolutionOutcome recordResolution(std::int64_t sequence, std::string_view resolution);

    DurableChunkPlan chunkPlan() const;
    bool isSealed() const { return sealed_; }
    double totalDuration() const { return segmenter_.totalDuration(); }
    const DurableChunkingPolicySnapshot& policy() const { return policy_; }

private:
    void record(const std::vector<AudioChunk>& chunks);

    RealtimeAudioSegmenter segmenter_;
    std::int64_t sampleRate_;
    std::int64_t fixedOverlapSamples_;
    std::vector<DurableChunkPlanEntry> entries_;
    std::int64_t totalAppendedSamples_ = 0;
    std::optional<std::int64_t> sealedTotalSamples_;
    bool sealed_ = false;
    DurableChunkingPolicySnapshot policy_;
};

} // namespace scrivet
