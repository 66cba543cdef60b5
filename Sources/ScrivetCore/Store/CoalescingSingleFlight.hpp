#pragma once
// One flight of a piece of asynchronous work at a time: a request while a flight runs marks one
// rerun instead of starting a second flight, so any number of such requests cause exactly one more
// pass of the work after the running one.

#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <functional>
#include <memory>

namespace scrivet {

// Thread safety: belongs to the sequence that made it (the main thread); run() and the `finished`
// callbacks of passes are called there only (asserted).
class CoalescingSingleFlight {
public:
    using Finished = std::function<void(bool result)>;
    // Starts one pass of the work; the pass calls `finished` once with its result on the owner's
    // sequence when it ends (it may do so before returning).
    using Pass = std::function<void(Finished finished)>;
    using Completion = std::function<void(bool result)>;

    CoalescingSingleFlight();

    // When a flight runs: marks a rerun and answers `completion(false)` at once. Otherwise starts a
    // flight of `pass`: after each pass, while a rerun was marked, the mark is cleared and `pass` runs
    // again; then the flight ends and `completion` hears the last pass's result. A flight may outlive
    // this object: its passes keep the state they need.
    void run(Pass pass, Completion completion);

    bool running() const;
    bool rerunRequested() const;

private:
    struct State;
    static void startPass(const std::shared_ptr<State>& state, const std::shared_ptr<Pass>& pass,
                          const std::shared_ptr<Completion>& completion);
    std::shared_ptr<State> state_;
};

} // namespace scrivet
