/*
 * Validates chunk plan entries and converts plans to and from JSON. A plan is written and read
 * entry by entry through the entry converters, and isValid is a separate step that the converters
 * do not call. Both readers fill a local value and move it into the target last, so a throw on a
 * bad field leaves the target as it was.
 */
#include "ScrivetCore/Model/DurableChunkPlan.hpp"

#include <nlohmann/json.hpp>

namespace scrivet {

// The transparent comparator std::less<> allows lookups by string_view without building a string.
const std::set<std::string, std::less<>>& DurableChunkPlan::resolutions() {
    static const std::set<std::string, std::less<>> set = {std::string(resolutionCompleted),
                                                           std::string(resolutionGateNoSpeech),
                                                           std::string(resolutionFilteredNoSpeech)};
    return set;
}

// The order of the tests matters: once 0 <= start < end holds, the subtraction can neither
// overflow nor be negative. For samples 100 to 200 the overlap may be 0 to 100, so a chunk may
// consist wholly of carried audio.
bool DurableChunkPlanEntry::isValid() const {
    return sequence >= 0 && startSample >= 0 && startSample < endSampleExclusive && sampleRate > 0 &&
           overlapCarrySamples >= 0 && overlapCarrySamples <= endSampleExclusive - startSample &&
           (!resolution || DurableChunkPlan::resolutions().contains(*resolution));
}

void to_json(Json& j, const DurableChunkPlanEntry& e) {
    j = Json{{"sequence", e.sequence},
             {"startSample", e.startSample},
             {"endSampleExclusive", e.endSampleExclusive},
             {"sampleRate", e.sampleRate},
             {"forced", e.forced},
             {"overlapCarrySamples", e.overlapCarrySamples}};
    if (e.resolution) j["resolution"] = *e.resolution;
}

void from_json(const Json& j, DurableChunkPlanEntry& e) {
    JsonField::requireObject(j, "chunk plan entry");
    DurableChunkPlanEntry read;
    read.sequence = JsonField::integer(j, "sequence");
    read.startSample = JsonField::integer(j, "startSample");
    read.endSampleExclusive = JsonField::integer(j, "endSampleExclusive");
    read.sampleRate = JsonField::integer(j, "sampleRate");
    read.forced = JsonField::boolean(j, "forced");
    read.overlapCarrySamples = JsonField::integer(j, "overlapCarrySamples");
    read.resolution = JsonField::optionalString(j, "resolution");
    e = std::move(read);
}

void to_json(Json& j, const DurableChunkPlan& plan) {
    // Starts as an array so that a plan without entries is written as [] and not null, which
    // from_json would refuse.
    Json entries = Json::array();
    for (const auto& entry : plan.entries) entries.push_back(entry);
    j = Json{{"recipeVersion", plan.recipeVersion}, {"entries", std::move(entries)}};
    if (plan.sealedTotalSamples) j["sealedTotalSamples"] = *plan.sealedTotalSamples;
}

void from_json(const Json& j, DurableChunkPlan& plan) {
    JsonField::requireObject(j, "chunk plan");
    DurableChunkPlan read;
    read.recipeVersion = JsonField::integer(j, "recipeVersion");
    const Json& entries = JsonField::require(j, "entries");
    if (!entries.is_array()) throw ScrivetError::decoding("entries: expected an array");
    // One malformed entry throws out of the loop and rejects the whole plan.
    for (const auto& entry : entries) read.entries.push_back(entry.get<DurableChunkPlanEntry>());
    read.sealedTotalSamples = JsonField::optionalInteger(j, "sealedTotalSamples");
    plan = std::move(read);
}

} // namespace scrivet
