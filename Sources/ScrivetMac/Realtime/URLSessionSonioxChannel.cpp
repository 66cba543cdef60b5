/*
 * Runs one stream over a websocket. open() makes the connection, the send calls go straight to it
 * on the caller's thread, and its events come back through Shared::handle, which turns them into
 * channel events for the receiver. The handler owns a reference to Shared and not to the channel,
 * so an event that arrives late still finds live memory. The closed flag in Shared silences events
 * from the moment close() or the destructor sets it. Sending before open() throws.
 */
#include "ScrivetMac/Realtime/URLSessionSonioxChannel.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <type_traits>

namespace scrivet {
namespace {

const Log& channelLog() {
    static const Log log("com.scrivet.mac", "soniox");
    return log;
}

bool isWebSocketAddress(std::string_view url) {
    return (url.starts_with("ws://") && url.size() > 5) || (url.starts_with("wss://") && url.size() > 6);
}

} // namespace

struct URLSessionSonioxChannel::Shared {
    std::mutex receiverMutex;
    SonioxChannelReceiver receiver;
    std::mutex closedMutex;
    bool closed = false;

    bool isClosed() {
        std::lock_guard guard(closedMutex);
        return closed;
    }

    // The receiver is copied under the lock and called after it is released, so a receiver may
    // call setReceiver() from inside its own call without deadlock. With no receiver set the event
    // is dropped.
    void emit(const SonioxChannelEvent& event) {
        SonioxChannelReceiver current;
        {
            std::lock_guard guard(receiverMutex);
            current = receiver;
        }
        if (current) current(event);
    }

    // One event of the connection. Once this side has closed, nothing more is reported.
    void handle(const WebSocketEvent& event) {
        if (isClosed()) return;
        std::visit(
            [this](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, WebSocketOpened>) {
                    emit(SonioxChannelEvent::opened());
                } else if constexpr (std::is_same_v<E, WebSocketMessage>) {
                    // The search only decides whether to log. Text and binary messages alike are
                    // passed on whole and unparsed.
                    if (e.kind == WebSocketMessageKind::text && e.data.find("\"finished\"") != std::string::npos)
                        channelLog().debug("soniox ws recv finished frame");
                    emit(SonioxChannelEvent::message(e.data));
                } else if constexpr (std::is_same_v<E, WebSocketClosed>) {
                    // Logs the size of the reason, not its text.
                    channelLog().error("soniox ws closed code=" + std::to_string(e.code) +
                                       " reasonBytes=" + std::to_string(e.reason.size()));
                    emit(SonioxChannelEvent::closed());
                } else if constexpr (std::is_same_v<E, WebSocketFailed>) {
                    channelLog().error("soniox ws receive failed domain=" + std::string(toRaw(e.error.kind())) +
                                       " code=" + std::to_string(static_cast<int>(e.error.kind())));
                    emit(SonioxChannelEvent::failed());
                }
                // Pongs are not ours: the channel never pings.
            },
            event);
    }
};

std::string URLSessionSonioxChannel::resolvedEndpoint(const std::map<std::string, std::string>& environment) {
    const auto found = environment.find(std::string(endpointVariable));
    // A value that is set but is not a websocket address is ignored without an error, and the
    // built-in endpoint is used.
    if (found != environment.end() && isWebSocketAddress(found->second)) return found->second;
    return std::string(endpoint);
}

URLSessionSonioxChannel::URLSessionSonioxChannel(std::string url, std::shared_ptr<WebSocketClient> client)
    : url_(std::move(url)), client_(std::move(client)), shared_(std::make_shared<Shared>()) {}

URLSessionSonioxChannel::~URLSessionSonioxChannel() {
    {
        std::lock_guard guard(shared_->closedMutex);
        shared_->closed = true; // nothing is reported while the connection is torn down
    }
    // Moved out under the lock but destroyed after it is released, so the connection's teardown
    // does not run while connectionMutex_ is held.
    std::unique_ptr<WebSocketConnection> connection;
    {
        std::lock_guard guard(connectionMutex_);
        connection = std::move(connection_);
    }
}

void URLSessionSonioxChannel::open() {
    std::lock_guard guard(connectionMutex_);
    if (opened_ || shared_->isClosed()) return; // a channel is opened once and never reopened
    // Set before connecting: if connect() throws, a later open() still returns early, and the send
    // calls go on throwing from connection().
    opened_ = true;
    WebSocketRequest request;
    request.url = url_;
    connection_ = client_->connect(std::move(request),
                                   [shared = shared_](const WebSocketEvent& event) { shared->handle(event); });
}

// The reference outlives the lock. That holds because connection_ is assigned once, in open(), and
// taken away only by the destructor; close() leaves it in place.
WebSocketConnection& URLSessionSonioxChannel::connection(std::string_view operation) {
    std::lock_guard guard(connectionMutex_);
    if (!connection_)
        throw TransportError::other("the realtime channel was never opened: " + std::string(operation) + " not sent");
    return *connection_;
}

void URLSessionSonioxChannel::sendConfig(std::string_view bytes, const CancelToken& token) {
    auto& socket = connection("configuration");
    if (Text::isValidUTF8(bytes)) {
        socket.sendText(bytes, token);
    } else {
        socket.sendText(Text::fromCodePoints(Text::codePoints(bytes)), token);
    }
    channelLog().debug("soniox ws config sent");
}

void URLSessionSonioxChannel::sendPCM(std::string_view bytes, const CancelToken& token) {
    // Counted after the send returns, so a send that throws adds nothing. Two sends of 3200 bytes
    // give frames=2 and bytes=6400.
    connection("audio").sendBinary(bytes, token);
    std::lock_guard guard(statsMutex_);
    stats_.frames += 1;
    stats_.bytes += static_cast<std::int64_t>(bytes.size());
}

void URLSessionSonioxChannel::sendEOS(const CancelToken& token) {
    connection("end of stream").sendText("", token);
    // One copy taken under the lock, so both logged figures belong to the same moment.
    const PCMStats stats = pcmStats();
    channelLog().debug("soniox ws eos sent after frames=" + std::to_string(stats.frames) +
                       " bytes=" + std::to_string(stats.bytes));
}

// The first call sets the flag and later ones return, so the connection is asked to close once.
// The flag's lock is released before connectionMutex_ is taken, because open() takes them in the
// opposite order and nesting them here could deadlock. Closing before open() makes that open() do
// nothing.
void URLSessionSonioxChannel::close() {
    {
        std::lock_guard guard(shared_->closedMutex);
        if (shared_->closed) return;
        shared_->closed = true;
    }
    std::lock_guard guard(connectionMutex_);
    if (connection_) connection_->close(1000);
}

// Takes effect from the next event; one whose receiver was already copied in emit() still goes to
// the previous receiver.
void URLSessionSonioxChannel::setReceiver(SonioxChannelReceiver receiver) {
    std::lock_guard guard(shared_->receiverMutex);
    shared_->receiver = std::move(receiver);
}

URLSessionSonioxChannel::PCMStats URLSessionSonioxChannel::pcmStats() const {
    std::lock_guard guard(statsMutex_);
    return stats_;
}

} // namespace scrivet
