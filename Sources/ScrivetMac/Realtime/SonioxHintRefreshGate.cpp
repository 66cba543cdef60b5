/*
 * Decides refreshes from two flags and the last admission time; every admission must be paired
 * with finish(), or all later requests are refused.
 */
#include "ScrivetMac/Realtime/SonioxHintRefreshGate.hpp"

#include "ScrivetCore/Pipeline/Soniox/SonioxProviderDegradation.hpp"

namespace scrivet {

bool SonioxHintRefreshGate::admit(Date now, bool bypassFloor) {
    if (inFlight) {
        if (bypassFloor) pendingBypass = true;
        return false;
    }
    // After an admission at 100 s, a plain request at 120 s is refused and one at 130 s passes.
    if (!bypassFloor && lastFiredAt && now - *lastFiredAt < sonioxRearmMinInterval) return false;
    inFlight = true;
    lastFiredAt = now;
    return true;
}

bool SonioxHintRefreshGate::finish() {
    inFlight = false;
    const bool queued = pendingBypass;
    pendingBypass = false;
    return queued;
}

} // namespace scrivet
