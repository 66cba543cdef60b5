#pragma once
// Judges the head of a bridged Bluetooth take: the built-in microphone's audio that stays ahead of the
// headset's after the cut-over. The verdict says whether that head could have been dropped; it is
// only recorded in the take's telemetry and changes neither the audio nor the route.
//
// Thread safety: pure functions without state; callable from any thread.

#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace scrivet::SilentHeadShadow {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t minJudgeableMillis = 100;
// The loudest sample a droppable head may have, exclusive.
inline constexpr float silentPeak = 0.02f;

enum class Verdict { dropConfident, keepSpeech, keepUnknown };

// The first rule that applies: the speech gate finds speech → keepSpeech; shorter than 100 ms
// (1,600 samples) → keepUnknown; any whole 20 ms frame voiced → keepUnknown; every sample below
// 0.02 in size → dropConfident; else keepUnknown. A sample that is not a finite number is not
// silent, so a head holding one is never called droppable.
Verdict classify(std::span<const float> head);

} // namespace scrivet::SilentHeadShadow

namespace scrivet {
// "drop_confident", "keep_speech" and "keep_unknown", exactly.
std::string_view toRaw(SilentHeadShadow::Verdict verdict);
template <> std::optional<SilentHeadShadow::Verdict> fromRaw<SilentHeadShadow::Verdict>(std::string_view raw);
} // namespace scrivet
