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
        // Encoded from the WAV's bytes in place: a take's samples are not copied on the way to the upload.
        if (const auto wav = FlacEncoder::wavLayout(audioWAV); wav && FlacEncoder::canEncode(wav->sampleRate)) {
            std::string flac = FlacEncoder::encodeLittleEndian(wav->data, wav->sampleRate);
            if (flac.size() < audioWAV.size()) {
                const auto durationMs = static_cast<std::int64_t>(wav->data.size() / 2) * 1000 / wav->sampleRate;
                return {std::move(flac), "audio.flac", "audio/flac", durationMs};
            }
        }
    }
    return wavUpload(audioWAV);
}

} // namespace scrivet
