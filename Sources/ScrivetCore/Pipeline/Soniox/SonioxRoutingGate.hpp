#pragma once
// Whether a take tries the realtime route, decided locally from the cached routing hint, the take's
// purpose and the degradation breaker, without waiting on the network.

#include "ScrivetCore/Model/DurableTakePurpose.hpp"
#include "ScrivetCore/Model/SonioxRouting.hpp"

#include <optional>
#include <string_view>

namespace scrivet::SonioxRoutingGate {

// The first rule that applies decides: purpose, open breaker, no hint, other or empty account,
// expired hint, realtime disabled; otherwise an attempt under the hint's configuration version.
SonioxRouteDecision decide(const std::optional<SonioxRoutingHint>& hint, std::string_view account,
                           DurableTakePurpose purpose, Date now, bool providerDegraded);

} // namespace scrivet::SonioxRoutingGate
