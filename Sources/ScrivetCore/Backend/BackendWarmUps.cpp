/*
 * Sends small requests ahead of real work and throws their answers away. prewarmConnection,
 * prewarmAuth and warmEnhance hand a body to startWarmUp, which runs it as a task in one shared
 * scope and counts it until it ends, while warmUp and warmEdgeCleanupOnce do their work on the
 * calling thread and block it. A failed request or token fetch ends in a debug log line and never
 * reaches the caller. Since only the tasks are counted, waitForWarmUps does not wait for the two
 * blocking calls.
 */
#include "ScrivetCore/Backend/BackendProvider.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Support/Deadline.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"

#include <condition_variable>
#include <vector>

namespace scrivet {

namespace {

constexpr std::string_view warmBody = R"({"action":"warm"})";
// With less than this left before the deadline, warmEnhance sends nothing more: at 499 ms it gives
// up, at 500 ms it still sends.
constexpr std::chrono::nanoseconds minimumRemaining = std::chrono::milliseconds(500);
// The longest the clean-up warm-up may run, from its start.
constexpr Duration cleanupWarmUpDeadline = std::chrono::seconds(10);

// What a warm-up drops: the failure is nobody's to handle, so it is noted at debug level only.
void dropped(std::string_view what, const std::exception_ptr& error = std::current_exception()) {
    // The default argument is evaluated at the call, so a call inside a handler picks up the
    // exception being handled. Outside a handler the error has to be passed in.
    Log("backend", "warm-up").debug(std::string(what) + " " + Log::kv("error", Log::describe(error)));
}

// Sends the request and reads the answer to its end; the status of the answer.
int sendAndDiscard(HttpClient& session, HttpRequest request, const CancelToken& token) {
    auto stream = session.open(std::move(request), token);
    const int status = stream->head().status;
    // The body is read although nobody wants it: an HTTP/1.1 connection can carry another request
    // only once the answer before it has been read in full.
    while (stream->nextChunk()) {
    }
    return status;
}

} // namespace

// The count of running warm-ups and the scope that owns their tasks. `active` changes only under
// `mutex`, and `idle` is notified after each decrement.
struct BackendProvider::WarmUps {
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
    // Last, so destroyed first: its end cancels the warm-ups and waits for them, while the count
    // they leave through is still there.
    TaskScope scope{"backend warm-ups"};
};

std::shared_ptr<BackendProvider::WarmUps> BackendProvider::makeWarmUps() { return std::make_shared<WarmUps>(); }

void BackendProvider::startWarmUp(std::function<void(CancelToken)> body) {
    WarmUps* warmUps = warmUps_.get(); // outlives its tasks: its scope waits for them
    {
        std::lock_guard lock(warmUps->mutex);
        // Counted before the task is spawned, so a waitForWarmUps that follows this call cannot
        // see zero while the task has yet to run.
        ++warmUps->active;
    }
    // The task takes a copy, which leaves this one usable in the handler below when spawn throws.
    // Either way the increment above is paired with one decrement.
    auto finished = [warmUps] {
        {
            std::lock_guard lock(warmUps->mutex);
            --warmUps->active;
        }
        warmUps->idle.notify_all();
    };
    try {
        warmUps->scope.spawn([body = std::move(body), finished](CancelToken token) {
            try {
                body(token);
            } catch (...) {
                // Swallowing the error here lets control reach finished(). Without that the count
                // would stay above zero and waitForWarmUps would block for ever.
                dropped("background warm-up");
            }
            finished();
        });
    } catch (...) {
        dropped("warm-up not started"); // the scope has shut down: nothing starts
        finished();
    }
}

// Has no time limit of its own, and warm-ups started meanwhile prolong the wait. It must not be
// called from a warm-up body: that body is itself counted, so the count could not reach zero.
void BackendProvider::waitForWarmUps() {
    std::unique_lock lock(warmUps_->mutex);
    warmUps_->idle.wait(lock, [&] { return warmUps_->active == 0; });
}

void BackendProvider::setEdgeCleanupEndpoint(std::string url) { edgeCleanupEndpoint_ = std::move(url); }

void BackendProvider::prewarmConnection() {
    HttpRequest request;
    request.method = "HEAD";
    request.url = functionURL("transcribe");
    request.idleTimeout = std::chrono::seconds(5);
    request.totalTimeout = std::chrono::seconds(5);
    request.headers.push_back({"apikey", config_.anonKey});
    request.headers.push_back({"User-Agent", std::string(userAgent)});
    // The task works on its own copies of the session handle and the request and does not touch
    // this provider. The status is ignored, as any answer means the connection was made.
    startWarmUp([session = session_, request = std::move(request)](CancelToken token) {
        try {
            sendAndDiscard(*session, request, token);
        } catch (...) {
            dropped("connection warm-up");
        }
    });
}

void BackendProvider::prewarmAuth() {
    // The token is discarded; the task is there for the fetch alone.
    startWarmUp([tokens = tokens_](CancelToken token) {
        try {
            (void)tokens->accessToken(token);
        } catch (...) {
            dropped("token warm-up");
        }
    });
}

void BackendProvider::warmUp(TranscriptionEngine engine, CancelToken token) {
    if (engine != TranscriptionEngine::parakeet) return;
    const std::vector<float> silence(4'000, 0.0f); // 0.25 s at 16 kHz
    const std::string wav = WAVEncoder::encode(silence, 16'000, 1.0f);
    TranscriptionOptions options;
    options.language = "en";
    options.temperature = 0;
    options.engine = TranscriptionEngine::parakeet;
    // Uses the ordinary transcribe call, so the warm-up takes the path of a real take and blocks
    // until it is answered or fails.
    try {
        (void)transcribe(wav, options, token);
    } catch (...) {
        dropped("engine warm-up");
    }
}

// One request with the caller's token provider. Unlike warmEnhance it does not refresh the token
// on a 401.
void BackendProvider::warmEdgeCleanupOnce(const std::shared_ptr<TokenProvider>& tokens, CancelToken token) {
    if (token.stop_requested()) return;
    std::string bearer;
    try {
        bearer = tokens->accessToken(token);
    } catch (...) {
        dropped("edge warm-up token");
        return;
    }
    // The token fetch can take a while, so the stop is checked again before a request is built.
    if (token.stop_requested()) return;
    HttpRequest request = functionRequest("POST", "enhance", bearer, std::chrono::seconds(10));
    // functionRequest is used for the common headers; the address it set is replaced by the edge
    // endpoint.
    request.url = edgeCleanupEndpoint_;
    request.setHeader("Content-Type", "application/json");
    request.body = std::string(warmBody);
    try {
        sendAndDiscard(*session_, std::move(request), token);
    } catch (...) {
        dropped("edge warm-up");
    }
}

void BackendProvider::warmEnhance(CleanupHost host) {
    const std::string url = host == CleanupHost::edge ? edgeCleanupEndpoint_ : functionURL("enhance");
    // A template request with the common headers; the task sets the token and the time-out.
    HttpRequest shape = functionRequest("POST", "enhance", "", std::chrono::seconds(10));
    shape.url = url;
    // Called once per request sent, so that each gets the time left at that moment as its
    // time-out. The template is captured by value because the task runs after warmEnhance has
    // returned.
    auto build = [shape](const std::string& bearer, std::chrono::nanoseconds remaining) {
        // The cast drops fractions of a millisecond, so 0.4 ms would become 0; the floor of 1 ms
        // keeps the time-out above zero.
        const auto timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(remaining),
                                      std::chrono::milliseconds(1));
        HttpRequest request = shape;
        request.setHeader("Authorization", "Bearer " + bearer);
        request.idleTimeout = timeout;
        request.totalTimeout = timeout;
        request.setHeader("Content-Type", "application/json");
        request.body = std::string(warmBody);
        return request;
    };
    // The clock is captured by reference and therefore has to outlive the task.
    startWarmUp([build, tokens = tokens_, session = session_, &clock = clock_](CancelToken token) {
        // Measured from the start of the task, not from the call to warmEnhance. If the token
        // fetch takes 3 s, the first request gets a time-out of about 7 s; if it takes 9.6 s, the
        // 400 ms left are too little and nothing is sent.
        const auto deadline = clock.uptimeNanos() + std::chrono::nanoseconds(cleanupWarmUpDeadline).count();
        auto remaining = [&clock, deadline] {
            // Compared before subtracting, so that the result stops at zero once the deadline has
            // passed.
            const auto now = clock.uptimeNanos();
            return std::chrono::nanoseconds(now >= deadline ? 0 : static_cast<std::int64_t>(deadline - now));
        };
        // The whole warm-up, token fetches included, races its deadline: at the deadline its token
        // stops and the warm-up ends with it, so it never outlives the deadline.
        auto outcome = runWithin<bool>(
            clock, cleanupWarmUpDeadline,
            [&](CancelToken cut) {
                const std::string bearer = tokens->accessToken(cut);
                if (remaining() < minimumRemaining) return false;
                // Any status but 401 ends the warm-up, a 500 included. A 401 leads to one token
                // refresh and one repeat, whose status is not looked at.
                if (sendAndDiscard(*session, build(bearer, remaining()), cut) != 401) return true;
                const std::string refreshed = tokens->refreshedToken(cut);
                if (remaining() < minimumRemaining) return false;
                sendAndDiscard(*session, build(refreshed, remaining()), cut);
                return true;
            },
            token);
        // A passed deadline and a real error are logged differently, and a cancellation is not
        // logged at all. The bool result is not used.
        if (outcome.deadlinePassed()) {
            Log("backend", "warm-up").debug("clean-up warm-up cut at its deadline");
        } else if (const auto* error = outcome.error(); error && !outcome.isCancellation()) {
            dropped("clean-up warm-up", *error);
        }
    });
}

} // namespace scrivet
