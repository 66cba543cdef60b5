#pragma once
// Hedged clean-up requests: when a request has no outcome a little over a second after it started,
// a second request (leg) with the same inputs races it; the first leg to deliver an event or to end
// normally wins, only its events reach the caller, and the other leg is cancelled. A process-wide
// budget allows at most 3 hedges in any 60 seconds. Also the leg-failure log that the edge host's
// fallback reads.

#include "ScrivetCore/Backend/HedgeArbiter.hpp"
#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace scrivet {

// The hedging parameters and the budget.
//
// Thread safety: admitHedge and drawJitter may be called from any thread; the budget and the
// random source each sit behind a lock.
class HedgePolicy {
public:
    const double firstEventDeadline = 1.2; // seconds
    const double jitterMax = 0.2;          // seconds
    const double breakerWindow = 60.0;     // seconds
    const int breakerMaxHedges = 3;

    // `clock` times the wait for the first outcome and dates the budget; `randomUnit` draws the
    // jitter's share, clamped to 0 to 1 (uniform when null).
    explicit HedgePolicy(Clock& clock, std::function<double()> randomUnit = nullptr);
    HedgePolicy(const HedgePolicy&) = delete;
    HedgePolicy& operator=(const HedgePolicy&) = delete;

    // The process's policy, on the system clock, created on first use and never released.
    static const std::shared_ptr<HedgePolicy>& shared();

    // Whether the budget allows one hedge at `now`; an admitted hedge is counted, a refusal costs
    // nothing. A hedge stops counting once it is more than the window old.
    bool admitHedge(Date now);
    // The wait before a hedge is considered: firstEventDeadline plus a jitter from 0 to jitterMax,
    // truncated to whole nanoseconds.
    Duration drawDeadline();
    Clock& clock() const { return clock_; }

private:
    Clock& clock_;
    std::function<double()> randomUnit_;
    std::mutex mutex_;
    std::deque<Date> recentHedges_;
    std::mt19937_64 engine_;
};

// The failures of the legs of one clean-up attempt, in the order they happened. Held by a
// shared_ptr (its forwarders keep it alive).
//
// Thread safety: every member may be called from any thread.
class LegFailureLog : public std::enable_shared_from_this<LegFailureLog> {
public:
    // A stream forwarding `upstream` that appends its error, whatever it is, before ending with it.
    template <class T>
    AsyncStream<T> observe(AsyncStream<T> upstream) {
        return AsyncStream<T>::produce(
            [log = shared_from_this(), upstream = std::move(upstream)](const StreamContinuation<T>& continuation,
                                                                       const CancelToken& token) mutable {
                std::exception_ptr failure;
                try {
                    while (auto element = upstream.next(token)) continuation.yield(std::move(*element));
                    return;
                } catch (...) {
                    failure = std::current_exception();
                }
                log->append(failure);
                continuation.finish(std::move(failure));
            });
    }
    void append(std::exception_ptr error);
    std::vector<std::exception_ptr> failures() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::exception_ptr> failures_;
};

// One leg: starts one fresh clean-up request and returns its events.
using CleanupLeg = std::function<AsyncStream<EnhancementEvent>()>;

namespace HedgedCleanup {

// Chunk and boundary-repair requests and previews are never hedged.
bool shouldHedge(const EnhancementRequest& request);

// Drives one hedged request into `continuation`, the caller's stream: the primary leg, the race of
// the deadline against the first outcome, at most one hedge within the budget, the cancellation of
// the loser. Returns once every leg has ended; stopping `driverToken` cancels the legs. The legs'
// forwarders end the caller's stream.
void runHedged(const CleanupLeg& makeLeg, HedgePolicy& policy, const StreamContinuation<EnhancementEvent>& continuation,
               const CancelToken& driverToken);

// One logical clean-up request: hedged when `hedge` is true, else the leg's own stream. Each leg
// goes through `legs`' observe when a log is given.
AsyncStream<EnhancementEvent> logicalEnhance(CleanupLeg makeLeg, bool hedge, std::shared_ptr<HedgePolicy> policy,
                                             std::shared_ptr<LegFailureLog> legs);

} // namespace HedgedCleanup

} // namespace scrivet
