#pragma once
// How a realtime take ended, as its checkpoint record keeps it; `streaming` while it has not.

#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace scrivet {

enum class SonioxTerminalDisposition {
    streaming,
    finalizedSoniox,
    fellBackToGroq,
    deferredToRecovery,
    lostRace,
    sonioxAlreadyComplete,
    routedToGroqBatch,
    admittedCompleted,
    userCancelled,
};
inline constexpr std::array<SonioxTerminalDisposition, 9> allSonioxTerminalDispositions = {
    SonioxTerminalDisposition::streaming,          SonioxTerminalDisposition::finalizedSoniox,
    SonioxTerminalDisposition::fellBackToGroq,     SonioxTerminalDisposition::deferredToRecovery,
    SonioxTerminalDisposition::lostRace,           SonioxTerminalDisposition::sonioxAlreadyComplete,
    SonioxTerminalDisposition::routedToGroqBatch,  SonioxTerminalDisposition::admittedCompleted,
    SonioxTerminalDisposition::userCancelled};
std::string_view toRaw(SonioxTerminalDisposition value);
template <> std::optional<SonioxTerminalDisposition> fromRaw<SonioxTerminalDisposition>(std::string_view raw);

namespace SonioxTerminalDispositions {
// The disposition of a transport state; every state that is not an end is `streaming`.
SonioxTerminalDisposition from(const SonioxTransportState& state);
inline bool isTerminal(SonioxTerminalDisposition value) { return value != SonioxTerminalDisposition::streaming; }
} // namespace SonioxTerminalDispositions

} // namespace scrivet
