#pragma once
// The clean-up entry point: prepares a request (a preview drops its realtime and timing riders),
// claims the previous take's latency report for it, reads the take's clean-up host once and runs
// the logical request, hedged where allowed. On the edge host, a failure before the first event
// that implicates the host moves the take to the backend function for good and repeats the
// request there.

#include "ScrivetCore/Backend/HedgedCleanup.hpp"
#include "ScrivetCore/Model/CleanupRoute.hpp"
#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Model/LatencyReportSlot.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

// One clean-up attempt (one leg): the request, the claimed latency report and the host in, the
// attempt's events out. It starts its request at once and stops it when its stream is dropped.
using CleanupAttempt = std::function<AsyncStream<EnhancementEvent>(
    const EnhancementRequest& request, const std::optional<std::string>& prevLatency, CleanupHost host)>;

namespace CleanupEntry {

// The request as it is sent: a preview loses sonioxSession, onSonioxComplete and onServerTiming.
EnhancementRequest prepared(const EnhancementRequest& request);

// The entry point over `attempt`; `slot` gives the previous take's report to a non-preview request.
AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request, std::shared_ptr<HedgePolicy> policy,
                                      CleanupAttempt attempt, LatencyReportSlot& slot = LatencyReportSlot::shared());

} // namespace CleanupEntry

} // namespace scrivet
