#include "ScrivetCore/Backend/SonioxWallCall.hpp"

namespace scrivet {

double SonioxWallClock::secondsUntil(Date deadline, Date now) {
    return std::chrono::duration<double>(deadline - now).count();
}

std::optional<double> SonioxWallClock::retryBudget(Date deadline, Date now) {
    const double left = secondsUntil(deadline, now);
    if (!(left >= minimumRequestSeconds)) return std::nullopt;
    return left;
}

std::optional<SonioxWallCall::Response> SonioxWallCall::run(
    Clock& clock, Date deadline, std::function<std::string()> accessToken, std::function<std::string()> refreshedToken,
    std::function<Response(const std::string& token, double secondsLeft)> send) {
    const auto sendWith = [&](std::string token) -> std::optional<Response> {
        const auto left = SonioxWallClock::retryBudget(deadline, clock.now());
        if (!left) return std::nullopt;
        return awaitWithin<Response>(clock, deadline, [send, token = std::move(token), seconds = *left] {
            return send(token, seconds);
        });
    };
    const auto token = awaitWithin<std::string>(clock, deadline, std::move(accessToken));
    if (!token) return std::nullopt;
    auto reply = sendWith(*token);
    if (!reply || reply->status != 401) return reply;
    const auto refreshed = awaitWithin<std::string>(clock, deadline, std::move(refreshedToken));
    if (!refreshed) return std::nullopt;
    return sendWith(*refreshed);
}

} // namespace scrivet
