#pragma once
// The rate gate of routing-hint refreshes: at most one refresh at a time, and none closer than 30 s
// to the previous admitted one unless the request bypasses that floor (a sign-in). A bypassing request
// refused while a refresh runs is remembered once, so that one refresh can run right after.
//
// Thread safety: main thread only, like the sync session that asks it.

#include "ScrivetCore/Support/Date.hpp"

#include <optional>

namespace scrivet {

class SonioxHintRefreshGate {
public:
    virtual ~SonioxHintRefreshGate() = default;
    // Whether a refresh may start at `now`; an admitted refresh is in flight until finish().
    virtual bool admit(Date now, bool bypassFloor);
    // Ends the refresh in flight; true when a bypassing request was refused meanwhile (the mark is
    // cleared here).
    virtual bool finish();

    std::optional<Date> lastFiredAt;
    bool inFlight = false;
    bool pendingBypass = false;
};

} // namespace scrivet
