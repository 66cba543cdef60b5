/*
 * Appended samples collect in one buffer and are measured frame by frame; when a frame completes a
 * silence gap or the maximum length, the buffer up to that point is copied out as a chunk and all
 * but the overlap is dropped. Indexes count from the start of the buffer, whose place in the take
 * is tracked separately, so a cut has to move both together. Blocks must be appended in recording
 * order, and finish comes last to hand out what no cut has taken. Buffers of ended segmenters pass
 * through a shared pool to later ones.
 */
#include "ScrivetCore/Pipeline/RealtimeAudioSegmenter.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/SparePool.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace scrivet {

namespace {

[[noreturn]] void preconditionFailed(const char* what) {
    std::fprintf(stderr, "RealtimeAudioSegmenter: %s\n", what);
    std::abort();
}

SparePool<std::vector<float>>& spareBuffers() {
    static SparePool<std::vector<float>> pool(2);
    return pool;
}

void refuse(const std::string& what) { throw ScrivetError::invalidAudio("invalid chunking parameters: " + what); }

} // namespace

void validateChunkingParameters(const ChunkedTranscriptionParameters& p) {
    // At 50 Hz a 20 ms frame is exactly one sample; a lower rate could not fill one.
    if (p.sampleRate < 50 || p.sampleRate > 192000) refuse("sample rate must be 50 to 192000 Hz");
    const std::pair<const char*, double> values[] = {
        {"short dictation gate", p.shortDictationGateSeconds}, {"silence gap", p.silenceGapSeconds},
        {"minimum chunk", p.minChunkSeconds},                  {"maximum chunk", p.maxChunkSeconds},
        {"overlap", p.overlapSeconds},                         {"silence threshold", double(p.silenceThreshold)}};
    // Comes before the range checks because comparisons with NaN are false, so a NaN gate would
    // slip past the test for a negative value.
    for (const auto& [name, value] : values)
        if (!std::isfinite(value)) refuse(std::string(name) + " must be finite");
    if (p.shortDictationGateSeconds < 0) refuse("short dictation gate must not be negative");
    if (!(p.silenceGapSeconds > 0)) refuse("silence gap must be above 0");
    if (p.overlapSeconds < 0) refuse("overlap must not be negative");
    if (!(p.overlapSeconds < p.minChunkSeconds)) refuse("overlap must be shorter than the minimum chunk");
    if (p.minChunkSeconds > p.maxChunkSeconds) refuse("minimum chunk must not exceed the maximum chunk");
    // Keeps every sample count the segmenter derives well inside 64 bits.
    if (p.maxChunkSeconds * double(p.sampleRate) > 4.0e15) refuse("maximum chunk is too long");
}

RealtimeAudioSegmenter::RealtimeAudioSegmenter(const ChunkedTranscriptionParameters& parameters,
                                               std::int64_t algorithmVersion)
    : parameters(parameters),
      algorithmVersion(algorithmVersion),
      detector(parameters.sampleRate, parameters.silenceThreshold, 20.0) {
    if (algorithmVersion != 1 && algorithmVersion != 2) preconditionFailed("only versions 1 and 2 exist");
    if (auto spare = spareBuffers().take([](const std::vector<float>&) { return true; })) currentSamples = std::move(*spare);
}

RealtimeAudioSegmenter::~RealtimeAudioSegmenter() {
    const std::size_t capacity = currentSamples.capacity();
    // Without capacity, as after a move, there is nothing worth keeping; a buffer above the limit
    // is simply freed.
    if (capacity == 0 || capacity > keptBufferSamples) return;
    currentSamples.clear();
    spareBuffers().give(std::move(currentSamples));
}

std::size_t RealtimeAudioSegmenter::spareBufferCount() { return spareBuffers().spareCount(); }

std::vector<AudioChunk> RealtimeAudioSegmenter::append(std::span<const float> samples) {
    std::vector<AudioChunk> chunks;
    if (samples.empty()) return chunks;
    currentSamples.insert(currentSamples.end(), samples.begin(), samples.end());
    totalSamples += std::int64_t(samples.size());

    const std::int64_t frame = detector.frameSize;
    const bool v1 = algorithmVersion == 1;
    // A remainder shorter than a frame stays unmeasured until a later block fills it up.
    while (std::int64_t(currentSamples.size()) - nextFrameStart >= frame) {
        const std::span<const float> measured(currentSamples.data() + nextFrameStart, std::size_t(frame));
        if (detector.isSpeech(measured)) {
            sawSpeechInChunk = true;
            silentRunSamples = 0;
        } else if (sawSpeechInChunk) {
            // Silence before the first speech of a chunk is not counted, so a quiet lead-in causes
            // no gap cut.
            silentRunSamples += frame;
        }
        nextFrameStart += frame;
        processedSamples += frame;

        // With a one-second block, version 1 already counts the whole second at its first frame,
        // version 2 just 20 ms.
        const double elapsed = seconds(v1 ? totalSamples : processedSamples);
        const double chunkLength = seconds(v1 ? std::int64_t(currentSamples.size()) : nextFrameStart);
        if (!(elapsed > parameters.shortDictationGateSeconds)) continue;
        if (chunkLength >= parameters.minChunkSeconds && seconds(silentRunSamples) >= parameters.silenceGapSeconds) {
            chunks.push_back(emitChunk(nextFrameStart, false));
        } else if (chunkLength >= parameters.maxChunkSeconds) {
            chunks.push_back(emitChunk(nextFrameStart, true));
        }
    }
    return chunks;
}

std::optional<std::vector<AudioChunk>> RealtimeAudioSegmenter::finish() {
    if (!(seconds(totalSamples) > parameters.shortDictationGateSeconds) && emittedChunks == 0) return std::nullopt;
    std::vector<AudioChunk> chunks;
    if (currentSamples.empty()) return chunks;
    // Includes trailing samples that never filled a frame and so were not measured.
    chunks.push_back(emitChunk(std::int64_t(currentSamples.size()), false));
    return chunks;
}

AudioChunk RealtimeAudioSegmenter::emitChunk(std::int64_t cutIndex, bool forced) {
    const std::int64_t cut = std::clamp<std::int64_t>(cutIndex, 0, std::int64_t(currentSamples.size()));
    const double overlapExact = std::trunc(parameters.overlapSeconds * double(parameters.sampleRate));
    // Converting a double outside the 64-bit range is undefined behaviour, and parameters from a
    // stored policy arrive here without validation.
    if (!std::isfinite(overlapExact) || overlapExact >= 9223372036854775808.0 || overlapExact < -9223372036854775808.0)
        preconditionFailed("overlap size is not a finite integer");
    const std::int64_t overlap = static_cast<std::int64_t>(overlapExact);

    AudioChunk chunk;
    chunk.sequence = emittedChunks++;
    chunk.samples.assign(currentSamples.begin(), currentSamples.begin() + cut);
    chunk.startTime = seconds(chunkStartSample);
    chunk.duration = seconds(cut);
    chunk.forced = forced;

    // At 16 kHz with a 0.25 s overlap, a cut at 80000 keeps 4000 samples and erases 76000, so the
    // next chunk starts 4.75 s after this one.
    const std::int64_t keep = std::max<std::int64_t>(0, std::min(cut, overlap));
    currentSamples.erase(currentSamples.begin(), currentSamples.begin() + (cut - keep));
    chunkStartSample += cut - keep;
    // The overlap was measured in the previous chunk, so measuring resumes behind it; speech
    // inside it does not count as speech of the new chunk.
    nextFrameStart = keep;
    silentRunSamples = 0;
    sawSpeechInChunk = false;
    return chunk;
}

} // namespace scrivet
