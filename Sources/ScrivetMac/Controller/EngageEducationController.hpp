#pragma once
// The take controller's part of engage education. After every stop of the capture the controller
// hands in the capture's engage outcome: evaluate() turns it into a record for the per-device state
// and a decision trace; when the device has earned the hint, schedule() waits for the recording
// overlay to be free (checked every 0.5 s, 24 times at most), claims the showing in the store, shows
// the slowEngage notice for 8 s and clears it if nothing replaced it. Every decision is one
// "edu_decision v=1" line in the capture log. retireIfDisplaced() removes a showing notice as soon as
// a recording starts or the take state leaves idle.
//
// The controller is reached through the narrow Host below; waits are timers of the injected clock
// delivered to the main queue, so a manual clock drives them in tests.
//
// Thread safety: main thread only (the host's values, the timers' target); the store has its own lock.

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetCore/Audio/EngageEducation.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class EngageEducationController {
public:
    // What the listening-notice slot holds.
    enum class NoticeSlot { empty, slowEngage, other };

    // The take controller as the education sees it.
    class Host {
    public:
        virtual ~Host() = default;
        virtual std::int64_t generation() const = 0; // advanced at every take start
        virtual bool isRecording() const = 0;
        virtual bool isIdle() const = 0; // the take state is idle
        virtual NoticeSlot notice() const = 0;
        virtual void showSlowEngageNotice() = 0;
        virtual void clearNotice() = 0;
    };

    static constexpr Duration pollInterval = std::chrono::milliseconds(500);
    static constexpr int maximumPolls = 24;
    static constexpr Duration showDuration = std::chrono::seconds(8);

    // `host` and `clock` must outlive the object; the queue is the main queue.
    static std::shared_ptr<EngageEducationController> make(Host& host, std::shared_ptr<EngageEducationStore> store,
                                                           Clock& clock, MainQueue& mainQueue);
    ~EngageEducationController();
    EngageEducationController(const EngageEducationController&) = delete;
    EngageEducationController& operator=(const EngageEducationController&) = delete;

    // evaluateEngageEducation: the engage outcome read from the capture after a stop. None, one
    // without a device key, or one of a take already evaluated (a failed start leaves the last take's
    // outcome in the capture) makes no decision and no line. The record is admitted on a later main
    // queue turn; an eligible one is scheduled unless a take started meanwhile ("superseded").
    void evaluate(const std::optional<CaptureEngageOutcome>& outcome);
    // scheduleEngageEducation: replaces any pending showing with one for `deviceKey`.
    void schedule(const std::string& deviceKey, EngageEducationTrace trace);
    // retireEngageEducationIfDisplaced: the slowEngage notice under a recording or a non-idle state is
    // cleared and its pending showing cancelled.
    void retireIfDisplaced();
    // logEngageEducation: the trace's line at the info level of the capture log.
    void log(const EngageEducationTrace& trace) const;

    // A showing is pending (waiting for the overlay or showing).
    bool hasPendingShowing() const { return showing_ != nullptr; }
    // Cancels the pending showing; nothing of this object runs afterwards.
    void shutdown();

private:
    struct Showing;
    EngageEducationController(Host& host, std::shared_ptr<EngageEducationStore> store, Clock& clock,
                              MainQueue& mainQueue);
    void admitEvaluated(const EngageTakeRecord& record, EngageEducationTrace trace, std::int64_t generation);
    void poll(const std::shared_ptr<Showing>& showing);
    void hide(const std::shared_ptr<Showing>& showing);
    void endShowing(const std::shared_ptr<Showing>& showing);
    void wait(const std::shared_ptr<Showing>& showing, Duration delay, void (EngageEducationController::*then)(const std::shared_ptr<Showing>&));

    Host& host_;
    std::shared_ptr<EngageEducationStore> store_;
    Clock& clock_;
    MainQueue& mainQueue_;
    Log captureLog_{"com.scrivet.mac", "capture"};
    std::shared_ptr<Showing> showing_; // engageEducationTask
    std::optional<std::string> lastEvaluatedTakeID_;
    bool closed_ = false;
    const SequenceChecker mainChecker_{mainQueue_};
    // Ended by shutdown(): admissions and timers still on their way find nothing.
    WeakFactory<EngageEducationController> weak_{this, mainQueue_};
};

} // namespace scrivet
