/*
 * Reduces the many states of the transport machine to the few endings a checkpoint record keeps,
 * and converts those to and from their stored names. The mapping looks only at which state is held
 * and drops its contents, such as the failure reason. Names are found by position, so the table,
 * the enum and the list of all dispositions must share one order.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxTerminalDisposition.hpp"

namespace scrivet {

namespace {
constexpr std::array<std::string_view, 9> names = {"streaming",          "finalizedSoniox",   "fellBackToGroq",
                                                   "deferredToRecovery", "lostRace",          "sonioxAlreadyComplete",
                                                   "routedToGroqBatch",  "admittedCompleted", "userCancelled"};
} // namespace

std::string_view toRaw(SonioxTerminalDisposition value) { return names[std::size_t(value)]; }

template <> std::optional<SonioxTerminalDisposition> fromRaw<SonioxTerminalDisposition>(std::string_view raw) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == raw) return allSonioxTerminalDispositions[i];
    return std::nullopt;
}

// The endings here are not the same set as in the machine's isTerminal: FellBackToGroq has its own
// disposition although the machine still takes a stop there.
SonioxTerminalDisposition SonioxTerminalDispositions::from(const SonioxTransportState& state) {
    namespace S = SonioxTransportStates;
    using D = SonioxTerminalDisposition;
    if (std::holds_alternative<S::Finalized>(state)) return D::finalizedSoniox;
    if (std::holds_alternative<S::FellBackToGroq>(state)) return D::fellBackToGroq;
    if (std::holds_alternative<S::ClaimDeferredToRecovery>(state)) return D::deferredToRecovery;
    if (std::holds_alternative<S::RoutedToGroqBatch>(state)) return D::routedToGroqBatch;
    if (std::holds_alternative<S::LostRace>(state)) return D::lostRace;
    if (std::holds_alternative<S::SonioxAlreadyComplete>(state)) return D::sonioxAlreadyComplete;
    if (std::holds_alternative<S::AdmittedCompleted>(state)) return D::admittedCompleted;
    if (std::holds_alternative<S::UserCancelled>(state)) return D::userCancelled;
    // RetryAdmission also lands here, so a take that has to ask for admission again is recorded as
    // `streaming`.
    return D::streaming;
}

} // namespace scrivet
