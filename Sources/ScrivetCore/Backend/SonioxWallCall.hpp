#pragma once
// One wall-clock deadline over a whole backend call (token, request, one refresh after a 401, the
// repeated request). A race between an operation and its deadline resolves once: whichever side
// takes the race's lock first resumes the caller. The operation runs on the shared executor and owns
// what it uses; when the deadline wins, it runs on and its late result is dropped.
//
// Thread safety: every function may be called from any thread; each call has its own race.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Executor.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace scrivet {

namespace SonioxWallClock {
inline constexpr double minimumRequestSeconds = 0.5;
// The seconds left before the deadline when at least minimumRequestSeconds remain, else nothing.
std::optional<double> retryBudget(Date deadline, Date now);
// The seconds from `now` to `deadline` (negative when past).
double secondsUntil(Date deadline, Date now);
} // namespace SonioxWallClock

namespace SonioxWallCall {

struct Response {
    std::int64_t status = 0;
    std::optional<std::string> retryAfter;
    std::string data;
    bool operator==(const Response&) const = default;
};

// The shared state of one race; the lock guards `resumed` and `result`.
template <class T> struct WaitRace {
    std::mutex lock;
    bool resumed = false;
    std::optional<T> result;
    std::stop_source wake; // stops the caller's deadline sleep once the operation has finished
};

// The operation's value, or nothing when it failed or the deadline came first. A deadline already
// past returns nothing at once without starting the operation.
template <class T>
std::optional<T> awaitWithin(Clock& clock, Date deadline, std::function<T()> operation) {
    const double left = SonioxWallClock::secondsUntil(deadline, clock.now());
    if (!(left > 0)) return std::nullopt;
    auto race = std::make_shared<WaitRace<T>>();
    Executor::shared().submit([race, operation = std::move(operation)] {
        std::optional<T> value;
        try {
            value = operation();
        } catch (...) {
            value.reset(); // a failed operation is no value
        }
        std::lock_guard guard(race->lock);
        if (race->resumed) return; // the deadline won: the late result is dropped
        race->resumed = true;
        race->result = std::move(value);
        race->wake.request_stop();
    });
    const auto sleep = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(left, 0.001)));
    try {
        clock.sleep(sleep, race->wake.get_token());
    } catch (const CancellationError&) {
        // The operation finished first.
    }
    std::lock_guard guard(race->lock);
    if (!race->resumed) {
        race->resumed = true;
        return std::nullopt;
    }
    return std::move(race->result);
}

// At most two sends and one refresh, all by the one deadline; a second 401 is returned as it is.
// The functions are copied into the race's tasks and must own what they use.
std::optional<Response> run(Clock& clock, Date deadline, std::function<std::string()> accessToken,
                            std::function<std::string()> refreshedToken,
                            std::function<Response(const std::string& token, double secondsLeft)> send);

} // namespace SonioxWallCall
} // namespace scrivet
