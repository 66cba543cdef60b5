#pragma once
// One wall-clock deadline over a whole backend call (token, request, one refresh after a 401, the
// repeated request). Each step races the deadline with runWithin: when the deadline wins, the
// step's cancel token stops (a send is cut short) and the call returns once the step has ended;
// nothing of the call runs on after it. A failed step is logged and is no reply.
//
// Thread safety: every function may be called from any thread; each call has its own race.

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Deadline.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Logs the error of a step, with its kind, which the call absorbs as no reply.
void logFailedStep(const std::exception_ptr& error);
// Logs why a call ends without a reply when no step failed.
void logNoReply(std::string_view why);

// The operation's value, or nothing when it failed or the deadline came first (either is logged). The operation's token stops when the deadline passes, and the call returns once the
// operation has ended. A deadline already past returns nothing at once without starting the
// operation.
template <class T>
std::optional<T> awaitWithin(Clock& clock, Date deadline, std::function<T(CancelToken)> operation) {
    const double left = SonioxWallClock::secondsUntil(deadline, clock.now());
    if (!(left > 0)) return std::nullopt;
    const auto wait = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(left, 0.001)));
    auto outcome = runWithin<T>(clock, wait, std::move(operation));
    if (T* value = outcome.value()) return std::move(*value);
    if (const auto* error = outcome.error()) logFailedStep(*error);
    else logNoReply("the step was cut at the deadline");
    return std::nullopt;
}

// The same for an operation that takes no token: it cannot be cut short, and is waited for all
// the same.
template <class T>
std::optional<T> awaitWithin(Clock& clock, Date deadline, std::function<T()> operation) {
    std::function<T(CancelToken)> ignoringToken = [operation = std::move(operation)](CancelToken) { return operation(); };
    return awaitWithin<T>(clock, deadline, std::move(ignoringToken));
}

// At most two sends and one refresh, all by the one deadline; a second 401 is returned as it is.
// Each step is given a cancel token that stops when the deadline passes (a token fetch waiting for
// a refresh is cut as a send is); `send` is also given the seconds left.
using TokenStep = std::function<std::string(const CancelToken& cancel)>;
using Send = std::function<Response(const std::string& token, double secondsLeft, const CancelToken& cancel)>;
std::optional<Response> run(Clock& clock, Date deadline, TokenStep accessToken, TokenStep refreshedToken, Send send);
// The same for a send that takes no cancel token.
std::optional<Response> run(Clock& clock, Date deadline, TokenStep accessToken, TokenStep refreshedToken,
                            std::function<Response(const std::string& token, double secondsLeft)> send);

} // namespace SonioxWallCall
} // namespace scrivet
