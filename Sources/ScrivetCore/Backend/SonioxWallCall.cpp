#include "ScrivetCore/Backend/SonioxWallCall.hpp"

#include "ScrivetCore/Support/Log.hpp"

namespace scrivet {

double SonioxWallClock::secondsUntil(Date deadline, Date now) {
    return std::chrono::duration<double>(deadline - now).count();
}

std::optional<double> SonioxWallClock::retryBudget(Date deadline, Date now) {
    const double left = secondsUntil(deadline, now);
    if (!(left >= minimumRequestSeconds)) return std::nullopt;
    return left;
}

void SonioxWallCall::logFailedStep(const std::exception_ptr& error) {
    Log("com.scrivet.mac", "soniox").error("call step failed " + Log::kv("error", Log::describe(error)));
}

std::optional<SonioxWallCall::Response> SonioxWallCall::run(Clock& clock, Date deadline,
                                                            std::function<std::string()> accessToken,
                                                            std::function<std::string()> refreshedToken, Send send) {
    const auto sendWith = [&](std::string token) -> std::optional<Response> {
        const auto left = SonioxWallClock::retryBudget(deadline, clock.now());
        if (!left) return std::nullopt;
        return awaitWithin<Response>(clock, deadline,
                                     [&send, token = std::move(token), seconds = *left](CancelToken cancel) {
                                         return send(token, seconds, cancel);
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

std::optional<SonioxWallCall::Response> SonioxWallCall::run(
    Clock& clock, Date deadline, std::function<std::string()> accessToken, std::function<std::string()> refreshedToken,
    std::function<Response(const std::string& token, double secondsLeft)> send) {
    return run(clock, deadline, std::move(accessToken), std::move(refreshedToken),
               [send = std::move(send)](const std::string& token, double secondsLeft, const CancelToken&) {
                   return send(token, secondsLeft);
               });
}

} // namespace scrivet
