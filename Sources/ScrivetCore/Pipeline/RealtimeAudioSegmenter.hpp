#pragma once
// Cuts a take's audio into chunks at silence gaps while it is recorded. Fed the captured samples in
// arrival order, it measures 20 ms frames against an energy threshold; once the take is longer
// than the short-take gate it cuts when a chunk is long enough and speech was followed by enough
// silence, or forcibly at the maximum length. Consecutive chunks share an overlap.
//
// Version 2 (the current policy) measures elapsed time and chunk length by the audio measured so
// far, so its cuts depend only on the samples; version 1 counts a whole block from its first frame
// on, so its cuts also depend on the block sizes. Both are kept exact to the sample: the realtime
// route and the recovery path must arrive at the same boundaries for the same samples.
//
// Thread safety: a plain value without locks; its owner serializes access.

#include "ScrivetCore/Audio/EnergySpeechDetector.hpp"
#include "ScrivetCore/Durability/DurableTakeRequestSnapshot.hpp"
#include "ScrivetCore/Pipeline/AudioChunk.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scrivet {

// Refuses, with ScrivetError invalidAudio naming the fault, parameters that would make no sense as
// a live chunking policy: a value that is not finite, a sample rate below 50 Hz or above 192 kHz, an
// overlap outside [0, minimum chunk), a minimum above the maximum, a silence gap not above 0.
// Parameters read back from a stored policy skip this: a recovered take is cut as it was recorded.
void validateChunkingParameters(const ChunkedTranscriptionParameters& parameters);

struct RealtimeAudioSegmenter {
    ChunkedTranscriptionParameters parameters;
    std::int64_t algorithmVersion = 2;
    EnergySpeechDetector detector;
    std::vector<float> currentSamples;   // audio not yet handed out, overlap first
    std::int64_t nextFrameStart = 0;     // index in currentSamples of the next unmeasured frame
    std::int64_t silentRunSamples = 0;   // silence after speech in the current chunk
    bool sawSpeechInChunk = false;
    std::int64_t emittedChunks = 0;
    std::int64_t totalSamples = 0;       // appended since construction
    std::int64_t chunkStartSample = 0;   // take position of currentSamples[0]
    std::int64_t processedSamples = 0;   // measured since construction

    // Up to this many samples (30 s at 16 kHz) the buffer of an ended segmenter is kept, emptied, for
    // the next one (at most two are kept), so that a take appends without growing a fresh buffer.
    static constexpr std::size_t keptBufferSamples = 480'000;

    // A version other than 1 or 2, or a frame size that is not a finite integer, stops the program.
    RealtimeAudioSegmenter(const ChunkedTranscriptionParameters& parameters, std::int64_t algorithmVersion);
    ~RealtimeAudioSegmenter();
    RealtimeAudioSegmenter(const RealtimeAudioSegmenter&) = default;
    RealtimeAudioSegmenter(RealtimeAudioSegmenter&&) = default;
    RealtimeAudioSegmenter& operator=(const RealtimeAudioSegmenter&) = default;
    RealtimeAudioSegmenter& operator=(RealtimeAudioSegmenter&&) = default;
    // The kept buffers waiting for the next segmenter (for tests).
    static std::size_t spareBufferCount();

    // The chunks cut while measuring this block, in order. An empty block changes nothing.
    std::vector<AudioChunk> append(std::span<const float> samples);
    // End of the take: nothing for a take within the gate that was never cut; else the rest as one
    // chunk (an empty list when nothing is left).
    std::optional<std::vector<AudioChunk>> finish();

    double totalDuration() const { return double(totalSamples) / double(parameters.sampleRate); }
    bool hasEmittedChunks() const { return emittedChunks > 0; }

private:
    AudioChunk emitChunk(std::int64_t cutIndex, bool forced);
    double seconds(std::int64_t samples) const { return double(samples) / double(parameters.sampleRate); }
};

} // namespace scrivet
