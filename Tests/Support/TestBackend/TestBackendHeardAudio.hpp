#pragma once
// An uploaded recording as the stand-in recognizer hears it: a WAV or FLAC file decoded and made 16 kHz
// mono. The bytes come from a client and are read hostile: bytes that are no readable WAV or FLAC file
// give nothing, and at most maxSeconds of a recording are decoded.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace scrivet::test {

namespace HeardAudio {

inline constexpr double maxSeconds = 600;

// The recording's first maxSeconds (at most maxSeconds × 48000 of its frames) as 16 kHz mono samples: channels averaged, other rates resampled
// linearly. WAV: integer PCM of 8, 16, 24 or 32 bits, or float of 32 or 64; FLAC: any stream libFLAC
// decodes. Nothing for anything else, and for a recording without a single sample.
std::optional<std::vector<std::int16_t>> samples(std::string_view audio);

} // namespace HeardAudio

} // namespace scrivet::test
