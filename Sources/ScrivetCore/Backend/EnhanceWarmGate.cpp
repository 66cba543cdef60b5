/*
 * Two yes-or-no decisions about warming, computed from the arguments alone with no state and no
 * clock of their own. Both share the tests on purpose and hint; the second adds the state of the
 * recording and the resolved host.
 */
#include "ScrivetCore/Backend/EnhanceWarmGate.hpp"

namespace scrivet {

namespace {
bool warmablePurpose(DurableTakePurpose purpose) {
    return purpose == DurableTakePurpose::normal || purpose == DurableTakePurpose::slate;
}
bool holdsFor(const std::optional<SonioxRoutingHint>& hint, const std::string& account, Date now) {
    // The hint no longer holds at the very instant it expires. An empty account is refused even if
    // the hint's account is empty too.
    return hint && hint->accountID == account && !account.empty() && now < hint->expiresAt;
}
} // namespace

bool EnhanceWarmGate::shouldWarm(const std::optional<SonioxRoutingHint>& hint, const std::string& account,
                                 DurableTakePurpose purpose, bool enhanceEnabled, Date now) {
    if (!enhanceEnabled || !warmablePurpose(purpose) || !holdsFor(hint, account, now)) return false;
    return hint->cohortEligible;
}

bool EnhanceWarmGate::shouldKeepWarm(const std::optional<SonioxRoutingHint>& hint, const std::string& account,
                                     DurableTakePurpose purpose, bool enhanceEnabled, bool recording, bool sameTake,
                                     bool sessionCurrent, Date now) {
    if (!recording || !sameTake || !sessionCurrent || !enhanceEnabled || !warmablePurpose(purpose)) return false;
    // holdsFor has to come first: it establishes that the hint is present before it is
    // dereferenced.
    if (!holdsFor(hint, account, now) || !hint->cohortEligible) return false;
    return CleanupHosts::resolve(hint, now) == CleanupHost::edge;
}

} // namespace scrivet
