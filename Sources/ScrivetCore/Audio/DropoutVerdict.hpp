#pragma once
// Rates a bridged take's dropout repair once, at its end, from the content-positive samples that were
// patched and that were lost.
//
// Thread safety: pure functions; callable from any thread.

#include "ScrivetCore/Audio/DropoutEscalation.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace scrivet::DropoutVerdict {

inline constexpr std::int64_t repairedFloorSamples = 4800;      // 300 ms
inline constexpr std::int64_t degradedFloorSamples = 3840;      // 240 ms
inline constexpr std::int64_t lostCumulativeSamples = 16000;    // 1 s
inline constexpr std::int64_t lostSingleOutageSamples = 32000;  // 2 s

enum class Verdict { clean, repaired, degraded, speechLost };

// The first that holds: 16,000 unrepaired, a 32,000 outage or a single-hole switch → speechLost;
// 3,840 unrepaired → degraded; 4,800 patched → repaired; else clean.
Verdict classify(std::int64_t patchedPositiveSamples, std::int64_t unrepairedPositiveSamples,
                 std::int64_t largestPositiveOutageSamples, DropoutEscalation::Cause regionSwitchCause);

} // namespace scrivet::DropoutVerdict

namespace scrivet {
// "CLEAN", "REPAIRED", "DEGRADED", "SPEECH_LOST".
std::string_view toRaw(DropoutVerdict::Verdict verdict);
template <> std::optional<DropoutVerdict::Verdict> fromRaw<DropoutVerdict::Verdict>(std::string_view raw);
} // namespace scrivet
