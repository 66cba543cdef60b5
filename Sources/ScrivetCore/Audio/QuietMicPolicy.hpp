#pragma once
// What the user is told when a take ends without speech: when the microphone delivered a real signal
// (a peak at the recognition gain's silence floor) for at least a second, a hint to speak closer
// instead of a silent return to idle. It does not look for speech itself: its caller asks only after
// the pipeline found none. A muted or dead microphone, or a take under a second, gets no hint.
//
// Thread safety: pure functions without state; callable from any thread.

#include <string_view>

namespace scrivet::QuietMicPolicy {

inline constexpr std::string_view message = "No speech detected. Try speaking closer to your microphone.";
inline constexpr double minimumSeconds = 1.0;

// duration ≥ 1 s and a finite peak ≥ 0.02.
bool shouldNotify(float peak, double durationSeconds);
// The same over canonical WAV data: the largest decoded sample and sample count ÷ 16,000; no samples
// give false.
bool shouldNotify(std::string_view wav);

} // namespace scrivet::QuietMicPolicy
