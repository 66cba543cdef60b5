#pragma once
// What a recognition request uploads for a take's WAV data. The durable outbox's recovery rebuilds
// the same upload from stored audio, so the choice lives here, below both.

#include "ScrivetCore/Model/Models.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace scrivet {

// FLAC when it is smaller (batch engine only), else the WAV.
struct TranscriptionUpload {
    std::string data;
    std::string filename;    // "audio.flac" or "audio.wav"
    std::string contentType; // "audio/flac" or "audio/wav"
    std::int64_t durationMs = 0;
    bool operator==(const TranscriptionUpload&) const = default;
};

// The upload of canonical WAV data: FLAC for the batch engine when strictly smaller, else the WAV
// itself with the duration of its 16 kHz 16-bit PCM.
TranscriptionUpload transcriptionUpload(std::string_view audioWAV, TranscriptionEngine engine);

} // namespace scrivet
