/*
 * Applies a chain of guards in which the first failure names the skip reason, even when later ones
 * would fail too.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxRoutingGate.hpp"

namespace scrivet {

SonioxRouteDecision SonioxRoutingGate::decide(const std::optional<SonioxRoutingHint>& hint, std::string_view account,
                                              DurableTakePurpose purpose, Date now, bool providerDegraded) {
    if (purpose != DurableTakePurpose::normal && purpose != DurableTakePurpose::slate)
        return SonioxRouteDecision::groqOnly(SonioxSkipReason::ineligibleTakeClass);
    if (providerDegraded) return SonioxRouteDecision::groqOnly(SonioxSkipReason::providerDegraded);
    // The rules below dereference the hint, so this test has to stay ahead of them.
    if (!hint) return SonioxRouteDecision::groqOnly(SonioxSkipReason::noHint);
    // An empty account is refused even if the hint's account is empty too.
    if (account.empty() || hint->accountID != account) return SonioxRouteDecision::groqOnly(SonioxSkipReason::accountMismatch);
    // A hint is already expired at the exact instant of expiresAt.
    if (!(now < hint->expiresAt)) return SonioxRouteDecision::groqOnly(SonioxSkipReason::expired);
    if (!hint->shouldAttemptSoniox) return SonioxRouteDecision::groqOnly(SonioxSkipReason::disabled);
    return SonioxRouteDecision::attemptSoniox(hint->configVersion);
}

} // namespace scrivet
