#pragma once
// The batch chunk plan recorded while a take streamed: where the chunked route's segmenter cut the
// take's audio, so that a fallback cuts exactly the same chunks. Kept in every realtime checkpoint.

#include "ScrivetCore/Support/Json.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct DurableChunkPlanEntry {
    std::int64_t sequence = 0;
    std::int64_t startSample = 0;
    std::int64_t endSampleExclusive = 0;
    std::int64_t sampleRate = 0;
    bool forced = false;
    std::int64_t overlapCarrySamples = 0;
    std::optional<std::string> resolution;

    // Non-negative sequence and start, a non-empty range, a positive rate, an overlap within the
    // chunk, and a resolution that is absent or one of the plan's.
    bool isValid() const;
    bool operator==(const DurableChunkPlanEntry&) const = default;
};

struct DurableChunkPlan {
    static constexpr std::string_view resolutionCompleted = "completed";
    static constexpr std::string_view resolutionGateNoSpeech = "gateNoSpeech";
    static constexpr std::string_view resolutionFilteredNoSpeech = "filteredNoSpeech";
    static const std::set<std::string, std::less<>>& resolutions();

    std::int64_t recipeVersion = 0;
    std::vector<DurableChunkPlanEntry> entries;
    std::optional<std::int64_t> sealedTotalSamples;

    bool operator==(const DurableChunkPlan&) const = default;
};

// Keys are the field names; "sealedTotalSamples" and "resolution" are left out when absent and may
// be missing or null when read; every other key is required. Reading does not validate entries.
void to_json(Json& j, const DurableChunkPlanEntry& entry);
void from_json(const Json& j, DurableChunkPlanEntry& entry);
void to_json(Json& j, const DurableChunkPlan& plan);
void from_json(const Json& j, DurableChunkPlan& plan);

} // namespace scrivet
