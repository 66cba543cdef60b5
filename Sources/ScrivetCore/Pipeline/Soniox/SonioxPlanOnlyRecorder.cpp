/*
 * Runs a take's samples through the segmenter and keeps only where each returned chunk lies, not
 * its audio. Both append and seal hand finished chunks to record, which turns times into sample
 * positions. Resolutions are later written onto those entries by sequence, and chunkPlan copies
 * out the policy version, the entries and the sealed total.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxPlanOnlyRecorder.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

SonioxPlanOnlyRecorder::SonioxPlanOnlyRecorder(const ChunkedTranscriptionParameters& parameters,
                                               std::int64_t algorithmVersion)
    : segmenter_(parameters, algorithmVersion), sampleRate_(parameters.sampleRate),
      // Small finite products with any parameters the segmenter accepts.
      fixedOverlapSamples_(static_cast<std::int64_t>(parameters.overlapSeconds * double(parameters.sampleRate))),
      policy_(parameters, algorithmVersion) {}

void SonioxPlanOnlyRecorder::append(std::span<const float> samples) {
    if (sealed_) return;
    totalAppendedSamples_ += static_cast<std::int64_t>(samples.size());
    record(segmenter_.append(samples));
}

void SonioxPlanOnlyRecorder::seal() {
    if (sealed_) return;
    // Nothing for a take that never grew past the short-take gate: its plan stays empty.
    if (auto last = segmenter_.finish()) record(*last);
    // Set only here, so a plan taken before sealing carries no total.
    sealedTotalSamples_ = totalAppendedSamples_;
    sealed_ = true;
}

void SonioxPlanOnlyRecorder::record(const std::vector<AudioChunk>& chunks) {
    for (const auto& chunk : chunks) {
        DurableChunkPlanEntry entry;
        entry.sequence = chunk.sequence;
        // The segmenter gives seconds, so the product can land a hair below the true sample.
        // Rounding still gives 17600 where truncation would give 17599.
        entry.startSample = std::llround(chunk.startTime * double(sampleRate_)); // halves away from zero
        const auto count = static_cast<std::int64_t>(chunk.samples.size());
        entry.endSampleExclusive = entry.startSample + count;
        entry.sampleRate = sampleRate_;
        entry.forced = chunk.forced;
        // A chunk cannot carry more samples than it holds: 5000 samples with a fixed overlap of
        // 8000 give 5000.
        entry.overlapCarrySamples = std::min(count, fixedOverlapSamples_);
        entries_.push_back(std::move(entry));
    }
}

SonioxPlanOnlyRecorder::ResolutionOutcome SonioxPlanOnlyRecorder::recordResolution(std::int64_t sequence,
                                                                                   std::string_view resolution) {
    // Checked before the sequence, so a bad resolution for an unknown chunk reports
    // InvalidResolution.
    if (!DurableChunkPlan::resolutions().contains(resolution)) return InvalidResolution{};
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const DurableChunkPlanEntry& e) { return e.sequence == sequence; });
    if (it == entries_.end()) return UnknownSequence{};
    // The first resolution stays: repeating it is harmless, and a different one is refused with
    // the stored value returned.
    if (it->resolution) {
        if (*it->resolution == resolution) return Idempotent{};
        return Conflict{*it->resolution};
    }
    it->resolution = std::string(resolution);
    return Applied{};
}

DurableChunkPlan SonioxPlanOnlyRecorder::chunkPlan() const {
    return DurableChunkPlan{policy_.version, entries_, sealedTotalSamples_};
}

} // namespace scrivet
