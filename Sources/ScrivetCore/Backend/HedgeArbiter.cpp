/*
 * Settles which leg may deliver and wakes the threads waiting for that decision or for the first
 * outcome. A waiter takes an id under the lock, ties its token to that id, then registers under
 * the lock again and blocks outside it. An event or a cancellation can slip in between the two
 * locked steps: the second look at the state catches the event, and the sets of cancelled ids
 * catch the cancellation.
 */
#include "ScrivetCore/Backend/HedgeArbiter.hpp"

namespace scrivet {

bool HedgeArbiter::claim(int leg) {
    std::lock_guard lock(mutex_);
    // The winner may claim again and still gets true: after claim(2), claim(1) is false and
    // claim(2) stays true. Zero stands for no winner, so leg numbers must not be zero.
    if (winner_ != 0) return winner_ == leg;
    winner_ = leg;
    // A claim is an outcome too, so threads in waitForFirstOutcome are released along with those
    // waiting for a winner.
    fireOutcomeLocked();
    for (auto& [id, handle] : winnerWaiters_) handle->resume(leg);
    winnerWaiters_.clear();
    return true;
}

int HedgeArbiter::awaitWinner(const CancelToken& token) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (winner_ != 0) return winner_;
        id = ++nextID_;
    }
    auto handle = std::make_shared<Resumption<int>>();
    // Runs at once when the token has already stopped: the cancellation then precedes the
    // registration below, which finds it in the cancelled set.
    std::stop_callback onCancel(token, [this, id] { cancelWinnerWaiter(id); });
    {
        std::lock_guard lock(mutex_);
        if (winner_ == 0 && cancelledWinnerWaiters_.erase(id) == 0)
            winnerWaiters_[id] = handle;
        else
            handle->resume(winner_);
    }
    return handle->wait();
}

void HedgeArbiter::cancelWinnerWaiter(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = winnerWaiters_.find(id);
    if (found != winnerWaiters_.end()) {
        found->second->resume(winner_);
        winnerWaiters_.erase(found);
    } else {
        // The waiter has not registered yet; the id is kept so that its registration step does not
        // block.
        cancelledWinnerWaiters_.insert(id);
    }
}

void HedgeArbiter::waitForFirstOutcome(const CancelToken& token) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (outcomeHappened_) return;
        id = ++nextID_;
    }
    auto handle = std::make_shared<Resumption<bool>>();
    std::stop_callback onCancel(token, [this, id] { releaseWaiter(id); });
    {
        std::lock_guard lock(mutex_);
        if (!outcomeHappened_ && cancelledWaiters_.erase(id) == 0)
            waiters_[id] = handle;
        else
            handle->resume(true);
    }
    // The value is dropped, so a caller that must tell an outcome from a stopped token has to
    // check for itself.
    handle->wait();
}

void HedgeArbiter::releaseWaiter(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = waiters_.find(id);
    if (found != waiters_.end()) {
        found->second->resume(true);
        waiters_.erase(found);
    } else {
        cancelledWaiters_.insert(id);
    }
}

void HedgeArbiter::fireOutcome() {
    std::lock_guard lock(mutex_);
    fireOutcomeLocked();
}

void HedgeArbiter::fireOutcomeLocked() {
    // Expects mutex_ to be held; std::mutex is not recursive, so claim and recordFailure call this
    // and not fireOutcome. The flag stays set, and later waiters return at once.
    outcomeHappened_ = true;
    for (auto& [id, handle] : waiters_) handle->resume(true);
    waiters_.clear();
}

std::exception_ptr HedgeArbiter::recordFailure(int /*leg*/, std::exception_ptr error, int legsInFlight) {
    std::lock_guard lock(mutex_);
    ++failures_;
    if (!firstError_) firstError_ = std::move(error);
    fireOutcomeLocked();
    // With one leg in flight the first failure is returned at once. With two, the first call gives
    // null and the second returns the first leg's error. Once a leg has won, failures give null.
    if (winner_ != 0 || failures_ < legsInFlight || exhausted_) return nullptr;
    // The request ends with it: handed over rather than kept, as nothing asks for it again.
    exhausted_ = true;
    return std::move(firstError_);
}

int HedgeArbiter::winner() const {
    std::lock_guard lock(mutex_);
    return winner_;
}

int HedgeArbiter::failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

bool HedgeArbiter::outcomeHappened() const {
    std::lock_guard lock(mutex_);
    return outcomeHappened_;
}

std::size_t HedgeArbiter::registeredWaiters() const {
    std::lock_guard lock(mutex_);
    return waiters_.size() + winnerWaiters_.size();
}

std::size_t HedgeArbiter::pendingCancellations() const {
    std::lock_guard lock(mutex_);
    return cancelledWaiters_.size() + cancelledWinnerWaiters_.size();
}

} // namespace scrivet
