#pragma once
// The decisions of recovering an interrupted realtime take: from its local checkpoint whether to
// replay it, ask the backend first or park it; from the backend's answer whether to replay, deliver
// a stored text or park; which stored text to deliver and which language to report. No state, no I/O.

#include "ScrivetCore/Pipeline/Soniox/SonioxTerminalDisposition.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

namespace SonioxSidecarName {
inline constexpr std::string_view floor = "final_text.txt";
inline constexpr std::string_view contextual = "contextual_text.txt";
} // namespace SonioxSidecarName

namespace SonioxRecoveryGate {

enum class Decision { replay, claimFirst, park };
enum class Resolution { replay, deliverSidecar, reResolveThenDeliver, park };
enum class AttemptedPath { completeFirst, claimFirst };

Decision preClaim(bool attempted, std::optional<SonioxTerminalDisposition> terminal, bool corrupt);
// `hasFloorSidecar` means a floor text that is not blank: a blank one is a write cut short.
AttemptedPath attemptedPath(bool hasFloorSidecar);
Resolution claimResolution(const std::optional<std::string>& answer, bool hasSidecar);
Resolution completeFirstResolution(const std::optional<std::string>& answer);
// Blank sidecar texts count as absent: nothing accepts an empty take as a success.
std::optional<std::string> deliveryText(const std::optional<std::string>& floor, const std::optional<std::string>& contextual,
                                        const std::optional<std::string>& serverFingerprint,
                                        const std::optional<std::string>& checkpointSidecar);
std::string effectiveLanguage(const std::optional<std::string>& detected, const std::vector<std::string>& selected);

// Whether a stored sidecar text counts as present.
bool isUsableSidecarText(const std::optional<std::string>& text);

} // namespace SonioxRecoveryGate

std::string_view toRaw(SonioxRecoveryGate::Decision value);
std::string_view toRaw(SonioxRecoveryGate::Resolution value);
std::string_view toRaw(SonioxRecoveryGate::AttemptedPath value);
template <> std::optional<SonioxRecoveryGate::Decision> fromRaw<SonioxRecoveryGate::Decision>(std::string_view raw);
template <> std::optional<SonioxRecoveryGate::Resolution> fromRaw<SonioxRecoveryGate::Resolution>(std::string_view raw);
template <> std::optional<SonioxRecoveryGate::AttemptedPath> fromRaw<SonioxRecoveryGate::AttemptedPath>(std::string_view raw);

} // namespace scrivet
