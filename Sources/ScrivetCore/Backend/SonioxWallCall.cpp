/*
 * Carries one backend call, from token to reply, under a single deadline. run fetches a token,
 * sends with it and, only on a 401, fetches a refreshed token and sends once more. These steps go
 * through awaitWithin, which measures the time left anew, so time spent early shortens what
 * follows. A step without a value ends the call with no reply.
 */
#include "ScrivetCore/Backend/SonioxWallCall.hpp"

#include "ScrivetCore/Support/Log.hpp"

namespace scrivet {

double SonioxWallClock::secondsUntil(Date deadline, Date now) {
    return std::chrono::duration<double>(deadline - now).count();
}

std::optional<double> SonioxWallClock::retryBudget(Date deadline, Date now) {
    const double left = secondsUntil(deadline, now);
    // Exactly 0.5 s left still passes; 0.49 s gives nothing.
    if (!(left >= minimumRequestSeconds)) return std::nullopt;
    return left;
}

void SonioxWallCall::logFailedStep(const std::exception_ptr& error) {
    Log("com.scrivet.mac", "soniox").error("call step failed " + Log::kv("error", Log::describe(error)));
}

void SonioxWallCall::logNoReply(std::string_view why) {
    Log("com.scrivet.mac", "soniox").error("call ended without a reply " + Log::kv("reason", why));
}

std::optional<SonioxWallCall::Response> SonioxWallCall::run(Clock& clock, Date deadline, TokenStep accessToken,
                                                            TokenStep refreshedToken, Send send) {
    const auto sendWith = [&](std::string token) -> std::optional<Response> {
        // Read anew for each send: with 10 s at the start, 2 s for the token, a 401 after 3 s and
        // a 1 s refresh, the second send is told 4 s.
        const auto left = SonioxWallClock::retryBudget(deadline, clock.now());
        if (!left) {
            logNoReply("less than the minimum request time left");
            return std::nullopt;
        }
        return awaitWithin<Response>(clock, deadline,
                                     [&send, token = std::move(token), seconds = *left](CancelToken cancel) {
                                         return send(token, seconds, cancel);
                                     });
    };
    const auto fetch = [&](TokenStep step) {
        return awaitWithin<std::string>(clock, deadline, std::function<std::string(CancelToken)>(std::move(step)));
    };
    const auto token = fetch(std::move(accessToken));
    if (!token) return std::nullopt;
    auto reply = sendWith(*token);
    // A missing reply is not retried.
    if (!reply || reply->status != 401) return reply;
    const auto refreshed = fetch(std::move(refreshedToken));
    if (!refreshed) return std::nullopt;
    return sendWith(*refreshed);
}

std::optional<SonioxWallCall::Response> SonioxWallCall::run(
    Clock& clock, Date deadline, TokenStep accessToken, TokenStep refreshedToken,
    std::function<Response(const std::string& token, double secondsLeft)> send) {
    return run(clock, deadline, std::move(accessToken), std::move(refreshedToken),
               [send = std::move(send)](const std::string& token, double secondsLeft, const CancelToken&) {
                   // The cancel token is dropped here, so secondsLeft is the send's only hint of
                   // the deadline.
                   return send(token, secondsLeft);
               });
}

} // namespace scrivet
