/*
 * Sorts a stretch of samples into one of three verdicts by a chain of early returns, and maps the
 * verdicts to and from raw strings. fromRaw searches by calling toRaw, so the spellings live in
 * one switch.
 */
#include "ScrivetCore/Audio/SilentHeadShadow.hpp"

#include "ScrivetCore/Audio/AudioGate.hpp"

#include <algorithm>
#include <cmath>

namespace scrivet {

SilentHeadShadow::Verdict SilentHeadShadow::classify(std::span<const float> head) {
    if (AudioGate::hasSpeech(head)) return Verdict::keepSpeech;
    // Whole milliseconds, rounded down: 1,599 samples give 99 and stay unjudged. An empty head
    // gives 0 and so does not reach all_of, which is true for an empty range.
    const auto millis = static_cast<std::int64_t>(head.size()) * 1000 / sampleRate;
    if (millis < minJudgeableMillis) return Verdict::keepUnknown;
    if (AudioGate::speechSeconds(head) != 0) return Verdict::keepUnknown;
    // Written as "below" so that not-a-number fails it.
    const bool quiet = std::all_of(head.begin(), head.end(), [](float s) { return std::fabs(s) < silentPeak; });
    return quiet ? Verdict::dropConfident : Verdict::keepUnknown;
}

std::string_view toRaw(SilentHeadShadow::Verdict verdict) {
    switch (verdict) {
    case SilentHeadShadow::Verdict::dropConfident: return "drop_confident";
    case SilentHeadShadow::Verdict::keepSpeech: return "keep_speech";
    case SilentHeadShadow::Verdict::keepUnknown: return "keep_unknown";
    }
    return "keep_unknown";
}

template <> std::optional<SilentHeadShadow::Verdict> fromRaw<SilentHeadShadow::Verdict>(std::string_view raw) {
    using Verdict = SilentHeadShadow::Verdict;
    for (const Verdict v : {Verdict::dropConfident, Verdict::keepSpeech, Verdict::keepUnknown})
        if (toRaw(v) == raw) return v;
    return std::nullopt;
}

} // namespace scrivet
