// The websocket connection's logic that does not depend on the stream: URLs, the send queue and
// its outcomes, the event thread and the one end of every connection.

#include "ScrivetCore/Net/BeastWebSocketConnection.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace scrivet::beastws {

namespace {

// Moves frames and events between callers, an I/O thread and an event thread. Callers check the
// state and post to io_; the I/O thread owns queue_ and settles frames through complete, which
// wakes the sender blocked in send. Events travel from emit through events_ to the event thread,
// which calls the handler. mutex_ guards the state and the frame outcomes, pumpMutex_ the waiting
// events. abort stops the network work; finish records the end once and queues the last event.
constexpr std::size_t kMaxCloseReasonBytes = 123;
// A control frame carries at most 125 bytes; a close frame spends two of them on its code, which
// leaves 123 for the reason.
constexpr std::size_t kMaxPingPayloadBytes = 125;

const Log& webSocketLog() {
    static const Log log("com.scrivet.core", "websocket");
    return log;
}

bool asciiIEquals(std::string_view a, std::string_view b) { return headerNameEquals(a, b); }

// Cuts a reason to the frame's limit without splitting a UTF-8 sequence.
std::string fittedReason(std::string_view reason) {
    if (reason.size() <= kMaxCloseReasonBytes) return std::string(reason);
    // end is the first byte dropped, so it must not be a continuation byte. With 122 ASCII bytes
    // and then a three-byte character, index 123 is a continuation byte; end steps back to 122,
    // the lead byte, and the whole character goes.
    std::size_t end = kMaxCloseReasonBytes;
    while (end > 0 && (static_cast<unsigned char>(reason[end]) & 0xC0) == 0x80) --end;
    return std::string(reason.substr(0, end));
}

} // namespace

std::optional<WebSocketUrl> parseUrl(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    WebSocketUrl out;
    const auto scheme = url.substr(0, schemeEnd);
    if (asciiIEquals(scheme, "wss")) out.secure = true;
    else if (!asciiIEquals(scheme, "ws")) return std::nullopt;
    auto rest = url.substr(schemeEnd + 3);
    // Cut before the authority is measured, so that a '#' right after the host ends it too.
    if (const auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const auto authorityEnd = rest.find_first_of("/?");
    const auto authority = rest.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host;
    std::string_view port;
    // Colons inside brackets belong to the address, so a port is looked for only after the ']'.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    // Refuses spaces, control characters and non-ASCII bytes. The target check below lets bytes
    // from 0x80 up pass, but still keeps line breaks out of the request line.
    for (char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f) return std::nullopt;
    }
    if (!port.empty()) {
        // Five digits keep value at 99999 or less, so the sum cannot overflow before the range
        // check.
        if (port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
    }
    for (char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) return std::nullopt;
    }
    const std::string_view defaultPort = out.secure ? "443" : "80";
    out.host = std::string(host);
    out.port = std::string(port.empty() ? defaultPort : port);
    out.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
    // Taken from the authority, so an IPv6 host keeps its brackets here. The port is cut off and
    // put back only when it is not the default: for wss, "host:443" gives "host" and "host:8443"
    // stays as it is.
    out.hostHeader = std::string(authority.substr(0, authority.size() - (port.empty() ? 0 : port.size() + 1)));
    if (!port.empty() && port != defaultPort) out.hostHeader += ":" + std::string(port);
    return out;
}

TransportError closedError() { return TransportError::other("the websocket is closed"); }

bool isSendableCloseCode(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

TransportError forbiddenCloseCodeError(std::optional<std::uint16_t> code) {
    return TransportError::other("the server's websocket close frame has " +
                                 (code ? "code " + std::to_string(*code) + ", which" : std::string("a code that")) +
                                 " the protocol does not allow");
}

void logCoroutineError(std::string_view coroutine, const std::exception_ptr& error) {
    if (!error) return;
    webSocketLog().fault("a websocket coroutine threw " + Log::kv("in", coroutine) + " " +
                         Log::kv("error", Log::describe(error)));
}

// Starts nothing: the threads need shared_from_this, which works only once a shared_ptr owns the
// object. work_ keeps io_.run() from returning while the connection is idle.
ConnectionCore::ConnectionCore(WebSocketRequest request, WebSocketEventHandler handler)
    : request_(std::move(request)), work_(asio::make_work_guard(io_)), resolver_(io_), connectTimer_(io_),
      sendTimer_(io_), readRoom_(io_), handler_(std::move(handler)) {}

// Call once. Each thread's lambda holds self, so the object lives until both have ended.
void ConnectionCore::start(const std::optional<WebSocketUrl>& url, std::optional<TransportError> invalid) {
    auto self = shared_from_this();
    pumpThread_ = std::thread([self] { self->pumpEvents(); });
    if (invalid || !url) {
        // Posted, not called, because finish belongs on the I/O thread. The handler runs once that
        // thread starts below.
        asio::post(io_, [self, error = invalid.value_or(TransportError::other("invalid websocket URL"))] {
            self->finish(WebSocketFailed{error});
        });
    } else {
        asio::post(io_, [self, url = *url] { self->spawnRun(url); });
    }
    ioThread_ = std::thread([self] { self->io_.run(); });
}

void ConnectionCore::shutdown() {
    {
        // Stopping the event thread first is what makes the drop silent: emit discards everything
        // from here on, including the failure that the abort below leads to.
        std::lock_guard lock(pumpMutex_);
        pumpStopped_ = true;
        events_.clear();
        queuedBytes_ = 0;
    }
    pumpCv_.notify_all();
    // Must be posted before work_ is reset; otherwise io_ could run dry and return without running
    // it. The abort ends the pending operations, which lets the join below finish.
    asio::post(io_, [self = shared_from_this()] {
        self->abort(TransportError::other("the websocket connection was dropped"));
    });
    work_.reset();
    if (ioThread_.joinable()) ioThread_.join();
    if (pumpThread_.joinable()) {
        // A handler may drop its own connection, and a thread cannot join itself. The detached
        // thread still holds the object until pumpEvents returns.
        if (pumpThread_.get_id() == std::this_thread::get_id()) pumpThread_.detach();
        else pumpThread_.join();
    }
}

void ConnectionCore::send(Outgoing::Kind kind, std::string_view data, const CancelToken& token) {
    if (kind == Outgoing::text && !Text::isValidUTF8(data)) {
        throw TransportError::other("a websocket text message must be valid UTF-8");
    }
    checkCancellation(token);
    auto op = std::make_shared<Outgoing>(Outgoing{kind, std::string(data)});
    enqueue(op);
    std::unique_lock lock(mutex_);
    // False means the token was cancelled first. Only the I/O thread knows whether the frame has
    // started, so it decides, and the second wait ignores the token. If the frame was finished
    // meanwhile, cancel does nothing and send returns normally.
    if (!opCv_.wait(lock, token, [&] { return op->done; })) {
        lock.unlock();
        asio::post(io_, [self = shared_from_this(), op] { self->cancel(op); });
        lock.lock();
        opCv_.wait(lock, [&] { return op->done; });
    }
    // Tested before the error, since a frame dropped half-way may carry both and its sender should
    // see the cancellation.
    if (op->cancelled) throw CancellationError{};
    if (op->error) throw *op->error;
}

// Does not wait for the frame, so a later write failure is not reported to this caller.
void ConnectionCore::ping(std::string_view payload) {
    if (payload.size() > kMaxPingPayloadBytes) throw TransportError::other("a websocket ping payload is too long");
    enqueue(std::make_shared<Outgoing>(Outgoing{Outgoing::ping, std::string(payload)}));
}

void ConnectionCore::close(std::uint16_t code, std::string_view reason) {
    if (!isSendableCloseCode(code)) throw TransportError::other("invalid websocket close code " + std::to_string(code));
    auto op = std::make_shared<Outgoing>(Outgoing{Outgoing::close, fittedReason(reason), code});
    bool abandon = false;
    {
        // Check and change happen under one lock, so of two concurrent calls only one goes on, and
        // frames offered afterwards are refused. Before the opening there is no stream for a close
        // frame, so the attempt is aborted instead.
        std::lock_guard lock(mutex_);
        if (state_ == WebSocketState::closing || state_ == WebSocketState::closed) return;
        abandon = state_ == WebSocketState::connecting;
        state_ = WebSocketState::closing;
    }
    auto self = shared_from_this();
    if (abandon) {
        asio::post(io_, [self] { self->abort(TransportError::other("the websocket was closed before it opened")); });
    } else {
        asio::post(io_, [self, op] { self->push(op); });
    }
}

WebSocketState ConnectionCore::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// --- Caller side -------------------------------------------------------------------------------------

void ConnectionCore::enqueue(const std::shared_ptr<Outgoing>& op) {
    {
        // The connection can still end between this check and the posted push, which then
        // completes the frame with the same error.
        std::lock_guard lock(mutex_);
        if (state_ == WebSocketState::closing || state_ == WebSocketState::closed) throw closedError();
    }
    asio::post(io_, [self = shared_from_this(), op] { self->push(op); });
}

// --- Events ------------------------------------------------------------------------------------------

namespace {

// The bytes an event holds while it waits: what a flood from the server would pile up (empty
// messages too).
std::size_t payloadBytes(const WebSocketEvent& event) {
    if (const auto* message = std::get_if<WebSocketMessage>(&event)) return sizeof(event) + message->data.size();
    if (const auto* pong = std::get_if<WebSocketPong>(&event)) return sizeof(event) + pong->payload.size();
    return sizeof(event);
}

} // namespace

// Ignores both limits, so the final event is queued however many are waiting.
void ConnectionCore::emit(WebSocketEvent event) { emit(std::move(event), false); }

void ConnectionCore::emitUnlessFull(WebSocketEvent event) { emit(std::move(event), true); }

bool ConnectionCore::emitMessage(WebSocketMessage message) {
    bool backlogged;
    {
        // Only this thread queues events: the count cannot grow before the emit below.
        std::lock_guard lock(pumpMutex_);
        // After shutdown this is false: emit then drops the message quietly and no backlog error
        // is raised.
        backlogged = !pumpStopped_ && eventsAtCountLocked();
    }
    if (!backlogged) {
        emit(std::move(message), false);
        return true;
    }
    // The consumer no longer keeps up: the rest of the stream is not kept for it.
    abort(TransportError::other("the websocket consumer fell behind: " + std::to_string(request_.maxQueuedEvents) +
                                " events were waiting"));
    return false;
}

void ConnectionCore::emit(WebSocketEvent event, bool unlessFull) {
    {
        std::lock_guard lock(pumpMutex_);
        if (pumpStopped_ || (unlessFull && (eventsFullLocked() || eventsAtCountLocked()))) return;
        // Measured before the move below empties the event; pumpEvents subtracts the same amount
        // after taking it out.
        queuedBytes_ += payloadBytes(event);
        events_.push_back(std::move(event));
    }
    pumpCv_.notify_all();
}

// A limit of zero counts as one. Otherwise an empty queue would be full, and a waiting reader
// would never be woken, as there is no event to take out.
bool ConnectionCore::eventsFullLocked() const { return queuedBytes_ >= std::max<std::size_t>(request_.maxMessageBytes, 1); }

bool ConnectionCore::eventsAtCountLocked() const { return events_.size() >= std::max<std::size_t>(request_.maxQueuedEvents, 1); }

bool ConnectionCore::eventsNeedRoom() {
    std::lock_guard lock(pumpMutex_);
    // Set under the lock that pumpEvents holds when it tests the flag, so a wake-up cannot fall
    // between the size check and the flag.
    readerWaiting_ = !pumpStopped_ && eventsFullLocked();
    if (readerWaiting_) readRoom_.expires_at(asio::steady_timer::time_point::max());
    return readerWaiting_;
}

// The handler runs without the lock, so it may send, close or drop the connection.
void ConnectionCore::pumpEvents() {
    for (;;) {
        WebSocketEvent event;
        {
            std::unique_lock lock(pumpMutex_);
            pumpCv_.wait(lock, [&] { return pumpStopped_ || !events_.empty(); });
            if (pumpStopped_) return;
            event = std::move(events_.front());
            events_.pop_front();
            queuedBytes_ -= payloadBytes(event);
            // Waking at half the limit avoids a stop and start for each message: with a limit of
            // 1000 bytes, the reader pauses at 1000 and resumes at 500 or less. The cancel is
            // posted because the timer belongs to the I/O thread.
            if (readerWaiting_ && queuedBytes_ <= request_.maxMessageBytes / 2) {
                readerWaiting_ = false;
                asio::post(io_, [self = shared_from_this()] { self->readRoom_.cancel(); });
            }
        }
        if (handler_) {
            try {
                handler_(event);
            } catch (...) {
                // A handler's failure is its own and the connection goes on; nobody else can
                // receive it, so it is logged.
                webSocketLog().fault("a websocket event handler threw " + Log::kv("url", request_.url) + " " +
                                     Log::kv("error", Log::describe(std::current_exception())));
            }
        }
        // The end is the last event, so the thread stops here without waiting for shutdown.
        if (std::holds_alternative<WebSocketClosed>(event) || std::holds_alternative<WebSocketFailed>(event)) {
            return;
        }
    }
}

// --- I/O thread --------------------------------------------------------------------------------------

void ConnectionCore::push(const std::shared_ptr<Outgoing>& op) {
    // finish has already emptied the queue, so a frame added now would leave its sender waiting
    // for good.
    if (terminal_) {
        complete(*op, closedError());
        return;
    }
    queue_.push_back(op);
    // Frames pushed before the opening stay queued until the writer is started.
    if (opened_) startWriter();
}

// Starts the writer unless it runs. The frame at the head counts as going out from here on:
// cancelling it drops the connection, while frames behind it can still be taken back.
void ConnectionCore::startWriter() {
    if (writing_ || queue_.empty()) return;
    writing_ = true;
    queue_.front()->started = true;
    spawnWriter();
}

void ConnectionCore::cancel(const std::shared_ptr<Outgoing>& op) {
    {
        // If the frame completed before this ran, its real outcome stands.
        std::lock_guard lock(mutex_);
        if (op->done) return;
        op->cancelled = true;
    }
    if (!op->started) {
        // send posts push before cancel, so a frame not yet done is in the queue by now. It
        // completes without an error; the cancelled flag makes send throw.
        std::erase(queue_, op);
        complete(*op, std::nullopt);
        return;
    }
    // A frame cut off half-way would corrupt the stream: the connection goes with it.
    abort(TransportError::other("the websocket connection was dropped: a send was cancelled while its frame went out"));
}

void ConnectionCore::complete(Outgoing& op, std::optional<TransportError> error) {
    {
        std::lock_guard lock(mutex_);
        op.done = true;
        op.error = std::move(error);
    }
    // Senders share one condition variable and each waits for its own frame, so waking just one
    // could pick the wrong one.
    opCv_.notify_all();
}

void ConnectionCore::stopNetworkWork() {
    resolver_.cancel();
    connectTimer_.cancel();
    sendTimer_.cancel();
    readRoom_.cancel();
    closeSocket();
}

void ConnectionCore::abort(TransportError error) {
    if (terminal_) return;
    // The first reason wins. Once the coroutines run, they end on the failed operations and report
    // this reason through failure.
    if (!abortReason_) abortReason_ = std::move(error);
    stopNetworkWork();
    if (!started_) finish(WebSocketFailed{*abortReason_}); // nothing is running to report it
}

// Later calls do nothing, so the handler gets at most one end. The state is closed before senders
// wake and before the event is queued, so both see it.
void ConnectionCore::finish(WebSocketEvent event) {
    if (terminal_) return;
    terminal_ = true;
    {
        std::lock_guard lock(mutex_);
        state_ = WebSocketState::closed;
    }
    // Copied out before the event is moved below.
    const TransportError queuedError =
        std::holds_alternative<WebSocketFailed>(event) ? std::get<WebSocketFailed>(event).error : closedError();
    for (auto& op : queue_) complete(*op, queuedError);
    queue_.clear();
    stopNetworkWork();
    emit(std::move(event));
}

TransportError ConnectionCore::failure(std::string what, const boost::system::error_code& ec) const {
    // After an abort, ec merely says the operation was cancelled; the stored reason tells why.
    if (abortReason_) return *abortReason_;
    return TransportError::other(std::move(what) + ": " + ec.message());
}

// Cancelling cannot recall a timer handler that is already due. Armed as generation 5 and disarmed
// to 6, such a handler finds 5 stale and leaves the connection alone. The pointer what is kept
// until then, so it must outlive the wait.
void ConnectionCore::armSendTimer(const char* what, std::chrono::milliseconds timeout) {
    const auto generation = ++sendGeneration_;
    sendTimer_.expires_after(timeout);
    sendTimer_.async_wait([self = shared_from_this(), generation, what](const boost::system::error_code& ec) {
        if (!ec && generation == self->sendGeneration_) self->abort(TransportError::timedOut(what));
    });
}

void ConnectionCore::disarmSendTimer() {
    ++sendGeneration_;
    sendTimer_.cancel();
}

void ConnectionCore::markOpened() {
    connectTimer_.cancel();
    opened_ = true;
    std::lock_guard lock(mutex_);
    // A close called during the handshake has already set closing, which must not turn back into
    // open.
    if (state_ == WebSocketState::connecting) state_ = WebSocketState::open;
}

} // namespace scrivet::beastws
