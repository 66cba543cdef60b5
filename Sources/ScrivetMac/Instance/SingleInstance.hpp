#pragma once
// The single-instance hand-off of a launch, and the window a duplicate launch or a reopen brings forward.

#include "Platform/Instance/InstanceBus.hpp"

#include <string_view>

namespace scrivet {

class Clock;

enum class HandOffOutcome {
    continueLaunch, // this process is the copy that serves: launch goes on
    handedOff,      // the request went to the running copy: this process terminates
};

// The hand-off, run on the main thread before any window is shown; it blocks while it waits:
// 1. While a terminating copy runs the same executable (`ownPath`) and 15 s have not passed since the
//    start, sleep 0.2 s and list the peers again (the peers are checked before the deadline).
// 2. List the other copies (all peers but those terminating copies of the same executable); when there
//    are any, sleep 0.8 s once and list them again.
// 3. If the second list is not empty, hand `request` to the serving copy: handedOff, unless no copy
//    serves any more by then.
// A copy of the same executable that still terminates after 15 s is waited for no longer, and this
// process goes on beside it. A serving copy of the same executable is handed to like any other: on this
// platform a second launch of the installed program starts a process of the same executable.
HandOffOutcome runSingleInstanceHandOff(InstanceBus& bus, Clock& clock, std::string_view ownPath,
                                        const InstanceRequest& request);

// The window a launch or reopen brings forward, after activating the application; none: nothing at all.
enum class ReopenWindow { none, dashboard, signIn };

// A duplicate launch handed its activation here: the dashboard's overview when signed in, else sign-in.
ReopenWindow windowForDuplicateLaunch(bool signedIn);
// The user reopened the running application (the tray icon): as a duplicate launch, except that a
// gallery launch does nothing.
ReopenWindow windowForReopen(bool galleryLaunch, bool signedIn);

} // namespace scrivet
