/*
 * Decides after a take whether to show the slow-engage hint, and sees that showing through.
 * evaluate() builds a record and a trace and posts them to admitEvaluated(), which asks the store
 * and calls schedule() when the device is eligible. From there one Showing passes through timed
 * waits: poll() until the overlay is free, then hide(). The host's generation, noted at each
 * stage, lets a newly started take call the sequence off. Replacing or dropping showing_ cancels
 * whatever wait is under way.
 */
#include "ScrivetMac/Controller/EngageEducationController.hpp"

#include "ScrivetCore/Support/WorkQueue.hpp"

#include <utility>

namespace scrivet {

// One pending showing: waiting for a free overlay, then showing. Dropping it cancels its wait.
struct EngageEducationController::Showing {
    std::string deviceKey;
    EngageEducationTrace trace;
    // The host's generation at scheduling; a different value later means that another take has
    // started.
    std::int64_t generation = 0;
    // Busy polls so far, the last one before giving up not included.
    int attempts = 0;
    std::unique_ptr<Clock::Timer> timer;
};

std::shared_ptr<EngageEducationController> EngageEducationController::make(Host& host,
                                                                           std::shared_ptr<EngageEducationStore> store,
                                                                           Clock& clock, MainQueue& mainQueue) {
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<EngageEducationController>(
        new EngageEducationController(host, std::move(store), clock, mainQueue));
}

EngageEducationController::EngageEducationController(Host& host, std::shared_ptr<EngageEducationStore> store,
                                                     Clock& clock, MainQueue& mainQueue)
    : host_(host), store_(std::move(store)), clock_(clock), mainQueue_(mainQueue) {}

// shutdown() asserts the main sequence, so the last reference has to be released there.
EngageEducationController::~EngageEducationController() { shutdown(); }

void EngageEducationController::shutdown() {
    mainChecker_.assertOnSequence("EngageEducationController::shutdown");
    // Ending the weak references stops posted admissions and timers; closed_ turns away direct
    // calls to evaluate() and schedule().
    weak_.end();
    closed_ = true;
    showing_.reset();
}

void EngageEducationController::log(const EngageEducationTrace& trace) const { captureLog_.info(trace.line()); }

void EngageEducationController::evaluate(const std::optional<CaptureEngageOutcome>& outcome) {
    mainChecker_.assertOnSequence("EngageEducationController::evaluate");
    if (closed_ || !outcome || !outcome->deviceKey) return;
    // A start that failed before its capture began leaves the previous take's outcome in place: that
    // take has had its decision.
    if (lastEvaluatedTakeID_ == outcome->takeID) return;
    lastEvaluatedTakeID_ = outcome->takeID;

    // Without a validation time the record is neither slow nor a success, whatever the other
    // values say.
    const auto validated = outcome->headsetValidatedMillis;
    EngageTakeRecord record;
    record.deviceKey = *outcome->deviceKey;
    record.slow = validated && *validated > EngageEducation::macOSSlowMillis;
    record.terminalSuccess = validated && outcome->endedOnHeadset && outcome->outcome == CaptureTakeOutcome::completed;
    record.at = clock_.now();

    EngageEducationTrace trace;
    trace.takeID = outcome->takeID;
    trace.deviceKey = outcome->deviceKey;
    trace.success = record.terminalSuccess;
    trace.slow = record.slow;
    trace.validatedMillis = validated;
    trace.thresholdMillis = EngageEducation::macOSSlowMillis;
    trace.eligible = false;
    // A provisional result, logged as it stands if the store refuses the record; an eligible one
    // gets its result later.
    trace.result = trace.success ? EngageEducationTrace::Result::notEligible : EngageEducationTrace::Result::notSuccessful;

    // Noted now and compared on the later turn, so a take started in between is noticed.
    const std::int64_t generation = host_.generation();
    mainQueue_.post([weak = weak_.weak(), record = std::move(record), trace = std::move(trace), generation] {
        if (auto* self = weak.get()) self->admitEvaluated(record, trace, generation);
    });
}

void EngageEducationController::admitEvaluated(const EngageTakeRecord& record, EngageEducationTrace trace,
                                               std::int64_t generation) {
    if (closed_) return;
    // The record goes to the store even when a new take has begun; only the showing is then given
    // up, and the trace reads eligible but superseded.
    const bool eligible =
        store_->withState([&](EngageEducationState& state) { return EngageEducation::admit(record, state); });
    trace.eligible = eligible;
    if (eligible && host_.generation() == generation) {
        schedule(record.deviceKey, std::move(trace));
        return;
    }
    if (eligible) trace.result = EngageEducationTrace::Result::superseded;
    log(trace);
}

void EngageEducationController::schedule(const std::string& deviceKey, EngageEducationTrace trace) {
    mainChecker_.assertOnSequence("EngageEducationController::schedule");
    if (closed_) return;
    showing_.reset();
    auto showing = std::make_shared<Showing>();
    showing->deviceKey = deviceKey;
    showing->trace = std::move(trace);
    showing->generation = host_.generation();
    showing_ = showing;
    // Even with a free overlay the hint waits one interval, so it appears 0.5 s after scheduling
    // at the earliest.
    wait(showing, pollInterval, &EngageEducationController::poll);
}

void EngageEducationController::wait(const std::shared_ptr<Showing>& showing, Duration delay,
                                     void (EngageEducationController::*then)(const std::shared_ptr<Showing>&)) {
    // The timer lives in the showing, so its callback holds the showing weakly: dropping the showing
    // (a new schedule, a retire, shutdown) cancels the wait and nothing of it runs.
    std::weak_ptr<Showing> weakShowing = showing;
    showing->timer = clock_.schedule(delay, std::nullopt, mainQueue_, [weakSelf = weak_.weak(), weakShowing, then] {
        auto* self = weakSelf.get();
        // This local reference keeps the showing alive through the step below, even when that step
        // drops showing_.
        auto current = weakShowing.lock();
        if (!self || !current || self->closed_ || self->showing_ != current) return;
        ((*self).*then)(current);
    });
}

// The comparison keeps an old showing from removing a newer one that has taken its place.
void EngageEducationController::endShowing(const std::shared_ptr<Showing>& showing) {
    if (showing_ == showing) showing_.reset();
}

void EngageEducationController::poll(const std::shared_ptr<Showing>& showing) {
    if (host_.generation() != showing->generation) return endShowing(showing); // a new take: no line
    const bool busy = host_.isRecording() || host_.notice() != NoticeSlot::empty || !host_.isIdle();
    if (busy) {
        // attempts is 0 at the first poll, so the 24th finds 23 and gives up, about 12 s after
        // scheduling.
        if (showing->attempts == maximumPolls - 1) {
            showing->trace.result = EngageEducationTrace::Result::surfaceBusy;
            log(showing->trace);
            return endShowing(showing);
        }
        ++showing->attempts;
        return wait(showing, pollInterval, &EngageEducationController::poll);
    }
    const Date now = clock_.now();
    // The showing is claimed in the store before the notice goes up, so a refused claim leaves the
    // screen untouched. The earlier eligibility is not enough, since the state may have changed
    // during the wait.
    const bool claimed = store_->withState(
        [&](EngageEducationState& state) { return EngageEducation::commitShow(showing->deviceKey, now, state); });
    if (!claimed) {
        showing->trace.result = EngageEducationTrace::Result::lostClaim;
        log(showing->trace);
        return endShowing(showing);
    }
    host_.showSlowEngageNotice();
    showing->trace.result = EngageEducationTrace::Result::shown;
    log(showing->trace);
    // The same Showing carries on for the 8 s of display, so hasPendingShowing() stays true and
    // retireIfDisplaced() can cancel the hide.
    wait(showing, showDuration, &EngageEducationController::hide);
}

void EngageEducationController::hide(const std::shared_ptr<Showing>& showing) {
    // A notice that replaced the hint, or a take started since, is left alone.
    if (host_.generation() == showing->generation && host_.notice() == NoticeSlot::slowEngage) host_.clearNotice();
    endShowing(showing);
}

void EngageEducationController::retireIfDisplaced() {
    mainChecker_.assertOnSequence("EngageEducationController::retireIfDisplaced");
    // Acts only on a hint already up. One still waiting needs nothing here, because poll() checks
    // the host for itself.
    if (host_.notice() != NoticeSlot::slowEngage) return;
    if (!host_.isRecording() && host_.isIdle()) return;
    // Dropping the showing first cancels its hide timer, so no later turn has anything left to
    // clear.
    showing_.reset();
    host_.clearNotice();
}

} // namespace scrivet
