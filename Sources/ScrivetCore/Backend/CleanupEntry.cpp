/*
 * Turns one clean-up request into a stream of events, choosing the host and repeating the request
 * on the other host if need be. BackendProvider::enhance wraps a copy of itself into an attempt;
 * CleanupEntry::enhance binds that attempt to the prepared request, the claimed report and a host,
 * and hands the resulting leg to HedgedCleanup. A request for the backend host returns that stream
 * directly. A request for the edge host goes through a producer that forwards events and can start
 * a second logical request after the first has ended.
 */
#include "ScrivetCore/Backend/CleanupEntry.hpp"

#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/CleanupHostFallback.hpp"

namespace scrivet {

EnhancementRequest CleanupEntry::prepared(const EnhancementRequest& request) {
    EnhancementRequest copy = request;
    // Only the copy is stripped, so the caller's request keeps its session and callbacks.
    if (copy.preview) {
        copy.sonioxSession = nullptr;
        copy.onSonioxComplete = nullptr;
        copy.onServerTiming = nullptr;
    }
    return copy;
}

namespace {

// Whether every failure the edge attempt's legs recorded allows the move to the backend host.
bool legsAllowFallback(const LegFailureLog& log) {
    // Cancelled legs are passed over, as a cancellation says nothing about the host. A network
    // failure with a cancelled leg gives true, a network failure with an http 400 gives false. An
    // empty log gives true, so the caller must also test the final error.
    for (const auto& failure : log.failures())
        if (!CleanupHostFallback::isCancellation(failure) && !CleanupHostFallback::crossesHost(failure)) return false;
    return true;
}

} // namespace

AsyncStream<EnhancementEvent> CleanupEntry::enhance(const EnhancementRequest& original,
                                                    std::shared_ptr<HedgePolicy> policy, CleanupAttempt attempt,
                                                    LatencyReportSlot& slot) {
    // Shared because the legs and the producer below use the request after this function has
    // returned.
    auto request = std::make_shared<const EnhancementRequest>(prepared(original));
    std::optional<std::string> prevLatency;
    // Claimed once, before any leg exists, so that every leg and the repeat on the other host
    // carry the same report. A preview leaves the slot untouched for the next real request.
    if (!request->preview) prevLatency = slot.claim();
    const CleanupHost host = request->cleanupRoute ? request->cleanupRoute->current() : CleanupHost::supabase;
    const bool hedge = HedgedCleanup::shouldHedge(*request);
    auto legOn = [request, prevLatency, attempt](CleanupHost legHost) {
        return CleanupLeg([request, prevLatency, attempt, legHost] { return attempt(*request, prevLatency, legHost); });
    };

    // No failure log is passed, since there is no further host to move to.
    if (host != CleanupHost::edge) return HedgedCleanup::logicalEnhance(legOn(CleanupHost::supabase), hedge, policy, nullptr);

    return AsyncStream<EnhancementEvent>::produce(
        [request, legOn, hedge, policy](const StreamContinuation<EnhancementEvent>& continuation,
                                        const CancelToken& token) {
            // Errors are handed on outside their handlers and without copies kept here, so that the
            // caller's reader holds the last reference to the error it reads.
            auto log = std::make_shared<LegFailureLog>();
            std::exception_ptr edgeError;
            bool delivered = false;
            {
                // The stream lives in this inner block so that its tasks are over before the log
                // is read and before a second request starts.
                auto edge = HedgedCleanup::logicalEnhance(legOn(CleanupHost::edge), hedge, policy, log);
                try {
                    while (auto event = edge.next(token)) {
                        // Set before the event is handed on: once the reader may have seen output,
                        // a repeat would deliver the beginning twice.
                        delivered = true;
                        continuation.yield(std::move(*event));
                    }
                    return;
                } catch (...) {
                    edgeError = std::current_exception();
                }
            } // the edge attempt's tasks have ended
            // An http 503 before the first event moves the request to the other host; the same 503
            // after one event goes to the reader as the error. A stopped token also rules out the
            // repeat.
            const bool fallBack = !delivered && !token.stop_requested() &&
                                  CleanupHostFallback::crossesHost(edgeError) && legsAllowFallback(*log);
            log.reset();
            if (!fallBack) {
                continuation.finish(std::move(edgeError));
                return;
            }
            edgeError = nullptr;
            // The route is not null here, because without one the host would have been the backend
            // and this producer would not run.
            request->cleanupRoute->fallBackToSupabase();
            std::exception_ptr backendError;
            {
                // The hedge decision is reused, but without a failure log: an error from this
                // request is final.
                auto backend = HedgedCleanup::logicalEnhance(legOn(CleanupHost::supabase), hedge, policy, nullptr);
                try {
                    while (auto event = backend.next(token)) continuation.yield(std::move(*event));
                    return;
                } catch (...) {
                    backendError = std::current_exception();
                }
            }
            continuation.finish(std::move(backendError));
        });
}

AsyncStream<EnhancementEvent> BackendProvider::enhance(const EnhancementRequest& request) {
    return enhance(request, HedgePolicy::shared());
}

AsyncStream<EnhancementEvent> BackendProvider::enhance(const EnhancementRequest& request,
                                                       std::shared_ptr<HedgePolicy> hedgePolicy) {
    // A copy of the provider's configuration serves the legs: a hedge leg starts later, and the
    // stream may outlive this provider.
    auto self = std::make_shared<const BackendProvider>(*this);
    CleanupAttempt attempt = [self](const EnhancementRequest& prepared, const std::optional<std::string>& prevLatency,
                                    CleanupHost host) {
        // Only the edge host passes an explicit address; for the backend host the endpoint stays
        // empty.
        const std::optional<std::string> endpoint =
            host == CleanupHost::edge ? std::optional<std::string>(self->edgeCleanupEndpoint_) : std::nullopt;
        return self->enhanceOnce(prepared, prevLatency, endpoint);
    };
    return CleanupEntry::enhance(request, std::move(hedgePolicy), std::move(attempt));
}

} // namespace scrivet
