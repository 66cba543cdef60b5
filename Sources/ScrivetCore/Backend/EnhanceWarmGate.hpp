#pragma once
// Whether the edge clean-up endpoint is worth warming, and worth keeping warm while a take records.

#include "ScrivetCore/Model/DurableTakePurpose.hpp"
#include "ScrivetCore/Model/SonioxRouting.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace scrivet::EnhanceWarmGate {

inline constexpr std::uint64_t keepWarmIntervalSeconds = 10;

// Clean-up on, a normal or Slate take, an unexpired hint of this (non-empty) account: the hint's
// cohort eligibility.
bool shouldWarm(const std::optional<SonioxRoutingHint>& hint, const std::string& account, DurableTakePurpose purpose,
                bool enhanceEnabled, Date now);
// While the same take records under a current session, with clean-up on, for a normal or Slate
// take and an unexpired, eligible hint of this (non-empty) account: whether the hint's host is edge.
bool shouldKeepWarm(const std::optional<SonioxRoutingHint>& hint, const std::string& account,
                    DurableTakePurpose purpose, bool enhanceEnabled, bool recording, bool sameTake,
                    bool sessionCurrent, Date now);

} // namespace scrivet::EnhanceWarmGate
