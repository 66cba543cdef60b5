#include "ScrivetCore/Model/TranscriptionUpload.hpp"

#include "ScrivetCore/Audio/FlacEncoder.hpp"

namespace scrivet {
namespace {

constexpr std::size_t wavHeaderBytes = 44;

TranscriptionUpload wavUpload(std::string_view audioWAV) {
    const std::size_t pcmBytes = audioWAV.size() > wavHeaderBytes ? audioWAV.size() - wavHeaderBytes : 0;
    const auto durationMs = static_cast<std::int64_t>(pcmBytes / 2) * 1000 / 16000;
    return {std::string(audioWAV), "audio.wav", "audio/wav", durationMs};
}

} // namespace

TranscriptionUpload transcriptionUpload(std::string_view audioWAV, TranscriptionEngine engine) {
    // The batch engine takes FLAC when it is strictly smaller than the WAV.
    if (engine == TranscriptionEngine::groq) {
        if (auto parsed = FlacEncoder::parseCanonicalWAV(audioWAV); parsed && FlacEncoder::canEncode(parsed->sampleRate)) {
            std::string flac = FlacEncoder::encode(parsed->samples, parsed->sampleRate);
            if (flac.size() < audioWAV.size()) {
                const auto durationMs =
                    static_cast<std::int64_t>(parsed->samples.size()) * 1000 / parsed->sampleRate;
                return {std::move(flac), "audio.flac", "audio/flac", durationMs};
            }
        }
    }
    return wavUpload(audioWAV);
}

} // namespace scrivet
