/*
 * Runs asynchronous work one pass at a time and folds requests made meanwhile into one further
 * pass. run() claims the flight and startPass() drives it: the callback given to the pass either
 * starts the next pass or ends the flight. The flags are plain bools, so the sequence checks are
 * what guards them.
 */
#include "ScrivetCore/Store/CoalescingSingleFlight.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <atomic>

namespace scrivet {

struct CoalescingSingleFlight::State {
    SequenceChecker sequence;
    bool running = false;
    bool rerunRequested = false;
};

CoalescingSingleFlight::CoalescingSingleFlight() : state_(std::make_shared<State>()) {}

bool CoalescingSingleFlight::running() const {
    state_->sequence.assertOnSequence("CoalescingSingleFlight");
    return state_->running;
}

bool CoalescingSingleFlight::rerunRequested() const {
    state_->sequence.assertOnSequence("CoalescingSingleFlight");
    return state_->rerunRequested;
}

void CoalescingSingleFlight::run(Pass pass, Completion completion) {
    state_->sequence.assertOnSequence("CoalescingSingleFlight::run");
    if (state_->running) {
        // Three requests during one pass still give one rerun. Their own `pass` is dropped: the
        // rerun repeats the flight's first one.
        state_->rerunRequested = true;
        if (completion) completion(false);
        return;
    }
    // Set before the pass starts, because a pass may finish at once and clear it again.
    state_->running = true;
    startPass(state_, std::make_shared<Pass>(std::move(pass)), std::make_shared<Completion>(std::move(completion)));
}

void CoalescingSingleFlight::startPass(const std::shared_ptr<State>& state, const std::shared_ptr<Pass>& pass,
                                       const std::shared_ptr<Completion>& completion) {
    // Made anew for each pass, so a late second call from an earlier pass cannot end the current
    // one.
    auto called = std::make_shared<std::atomic<bool>>(false);
    Finished finished = [state, pass, completion, called](bool result) {
        if (called->exchange(true)) {
            Log("com.scrivet.mac", "sync").fault("event=flight_pass_finished_twice");
            return;
        }
        state->sequence.assertOnSequence("CoalescingSingleFlight pass end");
        if (state->rerunRequested) {
            // Cleared before the next pass starts, so a request during that pass marks another
            // rerun.
            state->rerunRequested = false;
            startPass(state, pass, completion);
            return;
        }
        // Cleared before the completion runs, so that the completion can start a new flight.
        state->running = false;
        if (*completion) (*completion)(result);
    };
    try {
        (*pass)(finished);
    } catch (...) {
        // A pass that could not start ends as a failed pass, so the flight never stays running.
        detail::logUnreceivedError("CoalescingSingleFlight pass", std::current_exception());
        // The pass may have called `finished` before it threw; then the flight has already moved
        // on.
        if (!called->load()) finished(false);
    }
}

} // namespace scrivet
