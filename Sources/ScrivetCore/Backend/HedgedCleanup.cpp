#include "ScrivetCore/Backend/HedgedCleanup.hpp"

#include "ScrivetCore/Support/Deadline.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <variant>

namespace scrivet {

HedgePolicy::HedgePolicy(Clock& clock, std::function<double()> randomUnit)
    : clock_(clock),
      randomUnit_(std::move(randomUnit)), engine_(std::random_device{}()) {}

const std::shared_ptr<HedgePolicy>& HedgePolicy::shared() {
    static const auto* policy = new std::shared_ptr<HedgePolicy>(std::make_shared<HedgePolicy>(*SystemClock::shared()));
    return *policy;
}

bool HedgePolicy::admitHedge(Date now) {
    const auto window = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(breakerWindow));
    std::lock_guard lock(mutex_);
    std::erase_if(recentHedges_, [&](Date admitted) { return now - admitted > window; });
    if (static_cast<int>(recentHedges_.size()) >= breakerMaxHedges) return false;
    recentHedges_.push_back(now);
    return true;
}

Duration HedgePolicy::drawDeadline() {
    double unit = 0;
    if (randomUnit_) {
        unit = randomUnit_();
    } else {
        std::lock_guard lock(mutex_);
        unit = std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
    }
    if (!(unit >= 0)) unit = 0; // NaN too
    unit = std::min(unit, 1.0);
    const double seconds = firstEventDeadline + unit * jitterMax;
    return Duration(static_cast<Duration::rep>(std::trunc(seconds * 1e9)));
}

void LegFailureLog::append(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(error));
}

std::vector<std::exception_ptr> LegFailureLog::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

bool HedgedCleanup::shouldHedge(const EnhancementRequest& request) {
    if (request.chunk) return false;
    if (request.boundaryRepair) return false;
    return !request.preview;
}

namespace {

// The number of legs started so far.
class LockedCounter {
public:
    void set(int value) {
        std::lock_guard lock(mutex_);
        n_ = value;
    }
    void add(int value) {
        std::lock_guard lock(mutex_);
        n_ += value;
    }
    int get() const {
        std::lock_guard lock(mutex_);
        return n_;
    }

private:
    mutable std::mutex mutex_;
    int n_ = 0;
};

// The forwarder of leg `leg`: every event passes the arbiter's claim, so only the winner's events
// reach the caller, in their order.
void pump(int leg, const CleanupLeg& makeLeg, HedgeArbiter& arbiter, LockedCounter& counter,
          const StreamContinuation<EnhancementEvent>& continuation, const CancelToken& token) {
    // Outside the try block, so that a failed leg's stream is released after its failure is
    // recorded.
    std::optional<AsyncStream<EnhancementEvent>> events;
    std::exception_ptr failure;
    try {
        events.emplace(makeLeg());
        while (auto event = events->next(token)) {
            if (!arbiter.claim(leg)) return; // dropping the leg's stream stops its request
            continuation.yield(std::move(*event));
        }
        if (arbiter.claim(leg)) continuation.finish();
        return;
    } catch (const CancellationError&) {
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The error is handed on outside the handler and without a copy kept here, so that the reader
    // of the caller's stream holds the last reference to it.
    if (arbiter.winner() == leg) {
        events.reset();
        continuation.finish(std::move(failure));
        return;
    }
    auto ending = arbiter.recordFailure(leg, std::move(failure), counter.get());
    events.reset();
    if (ending) continuation.finish(std::move(ending));
}

} // namespace

void HedgedCleanup::runHedged(const CleanupLeg& makeLeg, HedgePolicy& policy,
                              const StreamContinuation<EnhancementEvent>& continuation, const CancelToken& driverToken) {
    HedgeArbiter arbiter;
    LockedCounter counter;
    counter.set(1);
    Task<> primary([&](CancelToken token) { pump(1, makeLeg, arbiter, counter, continuation, token); });

    // The deadline races the first outcome; the driver's cancellation ends the race.
    const auto firstOutcome = [&](CancelToken token) {
        arbiter.waitForFirstOutcome(token);
        return std::monostate{};
    };
    const bool deadlineFirst =
        runWithin<std::monostate>(policy.clock(), policy.drawDeadline(), firstOutcome, driverToken).deadlinePassed();

    Task<> hedge;
    if (deadlineFirst && !driverToken.stop_requested() && arbiter.winner() == 0 && arbiter.failures() == 0 &&
        policy.admitHedge(policy.clock().now())) {
        counter.add(1);
        hedge = Task<>([&](CancelToken token) { pump(2, makeLeg, arbiter, counter, continuation, token); });
    }

    Task<> watcher([&](CancelToken token) {
        const int winner = arbiter.awaitWinner(token);
        if (winner == 1 && hedge.valid()) hedge.cancel();
        if (winner == 2) primary.cancel();
    });

    {
        std::stop_callback driverStopped(driverToken, [&] {
            primary.cancel();
            if (hedge.valid()) hedge.cancel();
        });
        primary.wait();
        if (hedge.valid()) hedge.wait();
    }
    watcher.cancel();
    watcher.wait();
}

AsyncStream<EnhancementEvent> HedgedCleanup::logicalEnhance(CleanupLeg makeLeg, bool hedge,
                                                            std::shared_ptr<HedgePolicy> policy,
                                                            std::shared_ptr<LegFailureLog> legs) {
    CleanupLeg leg = legs ? CleanupLeg([makeLeg, legs] { return legs->observe(makeLeg()); }) : std::move(makeLeg);
    if (!hedge) return leg();
    return AsyncStream<EnhancementEvent>::produce(
        [leg = std::move(leg), policy = std::move(policy)](const StreamContinuation<EnhancementEvent>& continuation,
                                                            const CancelToken& token) {
            runHedged(leg, *policy, continuation, token);
            // Every leg ended without ending the caller's stream (each by a cancellation that did
            // not come from the caller): the request did not complete, so it must not read as a
            // complete clean-up. When a forwarder ended the stream this changes nothing.
            continuation.finish(std::make_exception_ptr(ScrivetError::cancelled()));
        });
}

} // namespace scrivet
