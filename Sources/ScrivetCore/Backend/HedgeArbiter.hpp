#pragma once
// The race between the legs of one hedged clean-up request: which leg wins, when the first
// outcome happened, and which error ends the request when every leg in flight failed. Leg 1 is
// the primary request, leg 2 the hedge.

#include "ScrivetCore/Support/Concurrency.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace scrivet {

// Thread safety: every member may be called from any thread; the state sits behind one mutex that
// is never held while a caller waits. A waiter is resumed exactly once: by the event it waits for
// or by the cancellation of its token, whichever comes first, also when the cancellation arrives
// before the waiter registered.
class HedgeArbiter {
public:
    HedgeArbiter() = default;
    HedgeArbiter(const HedgeArbiter&) = delete;
    HedgeArbiter& operator=(const HedgeArbiter&) = delete;

    // Whether `leg` may deliver; the first caller becomes the winner.
    bool claim(int leg);
    // Blocks until a winner exists and returns its number; 0 when `token` stops first.
    int awaitWinner(const CancelToken& token = {});
    // The cancellation step of awaitWinner for the waiter `id`.
    void cancelWinnerWaiter(std::uint64_t id);
    // Blocks until the first outcome (a claim or a failure) happened, or `token` stops.
    void waitForFirstOutcome(const CancelToken& token = {});
    // The cancellation step of waitForFirstOutcome for the waiter `id`.
    void releaseWaiter(std::uint64_t id);
    void fireOutcome();
    // Records a leg's failure; returns the error that ends the request (the first one recorded)
    // once `legsInFlight` legs failed without a winner, else null. It is returned once.
    std::exception_ptr recordFailure(int leg, std::exception_ptr error, int legsInFlight);

    int winner() const;
    int failures() const;
    bool outcomeHappened() const;
    // Waiters registered and cancellations kept for waiters not registered yet (none once every
    // waiter has been resumed by its event or by a timely cancellation).
    std::size_t registeredWaiters() const;
    std::size_t pendingCancellations() const;

private:
    template <class T>
    struct Resumption {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<T> value;
        void resume(T delivered) {
            {
                std::lock_guard lock(mutex);
                if (value) return;
                value = delivered;
            }
            cv.notify_all();
        }
        T wait() {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return value.has_value(); });
            return *value;
        }
    };

    mutable std::mutex mutex_;
    int winner_ = 0;
    int failures_ = 0;
    std::exception_ptr firstError_;
    bool exhausted_ = false; // firstError_ was handed out
    std::map<std::uint64_t, std::shared_ptr<Resumption<bool>>> waiters_;
    bool outcomeHappened_ = false;
    std::map<std::uint64_t, std::shared_ptr<Resumption<int>>> winnerWaiters_;
    std::set<std::uint64_t> cancelledWinnerWaiters_;
    std::set<std::uint64_t> cancelledWaiters_;
    std::uint64_t nextID_ = 0;

    void fireOutcomeLocked();
};

} // namespace scrivet
