#include "ScrivetCore/AccountData/RealtimeDictionaryListener.hpp"
#include "ScrivetCore/AccountData/AccountDataLog.hpp"

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/Jwt.hpp"
#include "ScrivetCore/Net/Url.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <thread>

namespace scrivet {

namespace {

enum class FrameKind { change, error, other };

// What a frame says, read once; a frame that is not JSON is logged and says nothing.
FrameKind frameKind(std::string_view frame) {
    nlohmann::json object;
    try {
        object = parseJson(frame);
    } catch (const ScrivetError&) {
        accountDataLog().debug("realtime: frame ignored (" + Log::describe(std::current_exception()) + ")");
        return FrameKind::other;
    }
    if (!object.is_object()) return FrameKind::other;
    auto event = object.find("event");
    if (event == object.end() || !event->is_string()) return FrameKind::other;
    const auto name = event->get<std::string>();
    if (name == "postgres_changes") return FrameKind::change;
    if (name == "phx_error" || name == "phx_close") return FrameKind::error;
    if (name != "phx_reply" && name != "system") return FrameKind::other;
    auto payload = object.find("payload");
    if (payload == object.end() || !payload->is_object()) return FrameKind::other;
    auto status = payload->find("status");
    const bool failed = status != payload->end() && status->is_string() && status->get<std::string>() == "error";
    return failed ? FrameKind::error : FrameKind::other;
}

} // namespace

std::shared_ptr<RealtimeDictionaryListener> RealtimeDictionaryListener::create(
    SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::function<void()> onChange,
    std::shared_ptr<WebSocketClient> session, Clock& clock) {
    return std::shared_ptr<RealtimeDictionaryListener>(new RealtimeDictionaryListener(
        std::move(config), std::move(tokens), std::move(onChange), std::move(session), clock));
}

RealtimeDictionaryListener::RealtimeDictionaryListener(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                                       std::function<void()> onChange,
                                                       std::shared_ptr<WebSocketClient> session,
                                                       Clock& clock)
    : config_(std::move(config)), tokens_(std::move(tokens)), onChange_(std::move(onChange)),
      session_(std::move(session)), clock_(clock) {}

RealtimeDictionaryListener::~RealtimeDictionaryListener() { stop(); }

void RealtimeDictionaryListener::start() {
    Task<void> stopping;
    {
        std::lock_guard guard(mutex_);
        if (runTask_.valid() && !runTask_.isDone() && !stopped_) return;
        // The stopping loop would wait for itself.
        if (runTask_.valid() && !runTask_.isDone() && loopThread_.load() == std::this_thread::get_id())
            throw std::logic_error("RealtimeDictionaryListener::start() from onChange after stop()");
        stopping = std::move(runTask_);
    }
    // A loop stopped from its own callback may still be closing: it ends before the next one starts.
    if (stopping.valid()) stopping.wait();
    std::lock_guard guard(mutex_);
    if (runTask_.valid() && !runTask_.isDone()) return; // another start() came first
    stopped_ = false;
    loopThread_ = std::thread::id{}; // the ended loop's thread may run anything now
    std::weak_ptr<RealtimeDictionaryListener> weak = weak_from_this();
    runTask_ = Task<void>([weak](CancelToken token) {
        auto self = weak.lock();
        if (!self) return;
        // Kept after the loop: the task's thread is the loop's until the body (and `self`) has gone.
        self->loopThread_ = std::this_thread::get_id();
        self->runLoop(token);
    });
}

void RealtimeDictionaryListener::stop() {
    stopped_ = true;
    cancelHeartbeat();
    // Called by the loop itself (from onChange, or by the last owner's release on its thread): the
    // loop cannot wait for itself; it finds `stopped_` set once the call returns, closes and ends.
    const bool fromLoop = loopThread_.load() == std::this_thread::get_id();
    std::shared_ptr<WebSocketConnection> socket;
    Task<void> run;
    {
        std::lock_guard guard(mutex_);
        socket = std::move(socket_);
        if (!fromLoop) run = std::move(runTask_);
    }
    // A listening loop ends on the close it sees (so the close frame goes out before the connection
    // is released); a loop that waits or connects is cancelled. Either way it finds `stopped_` set
    // before it would sleep again. Destroying the task waits for the loop to end.
    if (socket) {
        socket->close(1001);
    } else {
        run.cancel();
    }
    if (run.valid()) run.wait(); // a destroyed task would be cancelled first
}

void RealtimeDictionaryListener::cancelHeartbeat() {
    Task<void> heartbeat;
    {
        std::lock_guard guard(mutex_);
        heartbeat = std::move(heartbeatTask_);
    }
    heartbeat.cancel();
}

void RealtimeDictionaryListener::runLoop(const CancelToken& token) {
    std::int64_t delay = 1;
    if (stopped_) return;
    while (true) {
        try {
            connectAndListen(token);
            delay = 1;
            if (stopped_) return;
        } catch (...) {
            accountDataLog().info("realtime: connection lost (" + Log::describe(std::current_exception()) + ") — retry in " +
                         std::to_string(delay) + "s");
            if (stopped_) return;
        }
        try {
            clock_.sleep(std::chrono::seconds(delay), token);
        } catch (const CancellationError&) {
            // The check below ends the loop when stop() asked.
            accountDataLog().debug("realtime: retry wait cancelled");
        }
        delay = delay * 2 < maximumDelaySeconds ? delay * 2 : maximumDelaySeconds;
        if (stopped_ || token.stop_requested()) return;
    }
}

void RealtimeDictionaryListener::connectAndListen(const CancelToken& token) {
    std::string accessToken;
    try {
        accessToken = tokens_->accessToken(token);
    } catch (...) {
        throw ScrivetError::network("realtime: no session");
    }
    const auto userId = Jwt::sub(accessToken);
    const auto address = socketURL(config_.url, config_.anonKey);
    if (!userId || !address) throw ScrivetError::network("realtime: no session");

    WebSocketRequest request;
    request.url = *address;
    auto stream = session_->connectStream(std::move(request));
    std::shared_ptr<WebSocketConnection> socket = std::move(stream.connection);
    {
        std::lock_guard guard(mutex_);
        socket_ = socket;
    }
    // The socket is stop()'s to close only while this attempt runs.
    struct Release {
        RealtimeDictionaryListener& self;
        const std::shared_ptr<WebSocketConnection>& socket;
        ~Release() {
            std::lock_guard guard(self.mutex_);
            if (self.socket_ == socket) self.socket_.reset();
        }
    } release{*this, socket};
    if (stopped_) socket->close(1001); // stop() ran before the socket was stored
    socket->sendText(joinMessage(*userId, accessToken).dump(), token);
    startHeartbeat(socket);
    accountDataLog().info("realtime: joined — catch-up pull");
    if (onChange_) onChange_();
    // Sends our close and lets the handshake finish (bounded by the connection's close time-out)
    // before the connection is released, which would drop it with the close frame unsent.
    const auto closeAndDrain = [&] {
        socket->close(1001);
        cancelHeartbeat();
        try {
            while (auto next = stream.events.next(token))
                if (std::holds_alternative<WebSocketClosed>(*next) || std::holds_alternative<WebSocketFailed>(*next))
                    break;
        } catch (...) {
            accountDataLog().info("realtime: close not completed (" + Log::describe(std::current_exception()) + ")");
        }
    };
    while (true) {
        if (stopped_) {
            // stop() may not have closed the socket yet; the close is sent once either way.
            closeAndDrain();
            return;
        }
        std::optional<WebSocketEvent> event;
        try {
            event = stream.events.next(token);
            if (!event) throw TransportError(TransportErrorKind::other, "connection ended");
            // The close stop() asked for is not a lost connection.
            if (stopped_ && std::holds_alternative<WebSocketClosed>(*event)) {
                cancelHeartbeat();
                return;
            }
            if (const auto* closed = std::get_if<WebSocketClosed>(&*event))
                throw TransportError(TransportErrorKind::other, "closed with code " + std::to_string(closed->code));
            if (const auto* failed = std::get_if<WebSocketFailed>(&*event)) throw failed->error;
        } catch (...) {
            cancelHeartbeat();
            throw;
        }
        const auto* message = std::get_if<WebSocketMessage>(&*event);
        if (!message || message->kind != WebSocketMessageKind::text) continue;
        const FrameKind kind = frameKind(message->data);
        if (kind == FrameKind::change) {
            accountDataLog().info("realtime: change event — pull");
            if (onChange_) onChange_();
        } else if (kind == FrameKind::error) {
            accountDataLog().info("realtime: error frame " + Text::graphemePrefix(message->data, 160));
            closeAndDrain();
            throw ScrivetError::network("realtime: channel error");
        }
    }
}

void RealtimeDictionaryListener::startHeartbeat(std::shared_ptr<WebSocketConnection> socket) {
    cancelHeartbeat();
    std::weak_ptr<RealtimeDictionaryListener> weak = weak_from_this();
    // The task is cancelled and waited for before the listener goes (cancelHeartbeat).
    Task<void> heartbeat([weak, socket, &clock = clock_](CancelToken token) {
        while (true) {
            {
                auto self = weak.lock();
                if (!self || self->stopped_) return;
            }
            try {
                clock.sleep(heartbeatInterval, token);
            } catch (const CancellationError&) {
                accountDataLog().debug("realtime: heartbeat wait cancelled");
            }
            if (token.stop_requested()) return;
            auto self = weak.lock();
            if (!self) return;
            try {
                socket->sendText(heartbeatMessage(++self->refCounter_).dump(), token);
            } catch (...) {
                // A broken connection shows in the receive loop.
                accountDataLog().info("realtime: heartbeat not sent (" + Log::describe(std::current_exception()) + ")");
            }
            std::string accessToken;
            try {
                accessToken = self->tokens_->accessToken(token);
            } catch (...) {
                accountDataLog().info("realtime: heartbeat token failed (" + Log::describe(std::current_exception()) + ")");
                continue;
            }
            try {
                socket->sendText(accessTokenMessage(++self->refCounter_, accessToken).dump(), token);
            } catch (...) {
                accountDataLog().info("realtime: access token not sent (" + Log::describe(std::current_exception()) + ")");
            }
        }
    });
    std::lock_guard guard(mutex_);
    heartbeatTask_ = std::move(heartbeat);
}

std::optional<std::string> RealtimeDictionaryListener::socketURL(std::string_view base, std::string_view anonKey) {
    if (!Url::appendingPathSegments(base, {})) return std::nullopt;
    const auto scheme = base.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    auto rest = base.substr(scheme + 3);
    const auto end = rest.find_first_of("/?#");
    const auto authority = rest.substr(0, end);
    if (authority.empty()) return std::nullopt;
    return "wss://" + std::string(authority) + "/realtime/v1/websocket?apikey=" + percentEncoded(anonKey) +
           "&vsn=1.0.0";
}

nlohmann::json RealtimeDictionaryListener::joinMessage(const std::string& userId, const std::string& accessToken) {
    nlohmann::json changes = nlohmann::json::array();
    for (const char* table : {"dictionary_entries", "slate_notes", "dictation_history", "dictation_clips",
                              "slate_collections", "slate_note_meta"})
        changes.push_back({{"event", "*"}, {"schema", "public"}, {"table", table}, {"filter", "user_id=eq." + userId}});
    return {{"topic", topic},
            {"event", "phx_join"},
            {"ref", "1"},
            {"join_ref", "1"},
            {"payload",
             {{"access_token", accessToken},
              {"config",
               {{"broadcast", {{"self", false}}}, {"presence", {{"key", ""}}}, {"postgres_changes", changes}}}}}};
}

nlohmann::json RealtimeDictionaryListener::heartbeatMessage(std::int64_t ref) {
    return {{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", nlohmann::json::object()}, {"ref", std::to_string(ref)}};
}

nlohmann::json RealtimeDictionaryListener::accessTokenMessage(std::int64_t ref, const std::string& accessToken) {
    return {{"topic", topic},
            {"event", "access_token"},
            {"payload", {{"access_token", accessToken}}},
            {"ref", std::to_string(ref)}};
}

bool RealtimeDictionaryListener::isPostgresChange(std::string_view frame) {
    return frameKind(frame) == FrameKind::change;
}

bool RealtimeDictionaryListener::isErrorFrame(std::string_view frame) { return frameKind(frame) == FrameKind::error; }

} // namespace scrivet
