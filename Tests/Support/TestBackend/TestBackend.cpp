// The test backend's public side: scripts, gates, peers, routes and what was received. The server's
// coroutines are in the sources listed in TestBackendServer.hpp.

#include "Support/TestBackend/TestBackendServer.hpp"
#include "Support/TestBackend/TestCertificates.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace scrivet::test {

// --- Gate ------------------------------------------------------------------------------------------

struct Gate::State {
    // Atomic, so one thread can open the gate while another reads it without a lock.
    std::atomic<bool> open{false};
};

// The flag sits behind a shared pointer, so a copy of the gate held by a script sees it open when
// the test opens its own.
Gate::Gate() : state_(std::make_shared<State>()) {}
void Gate::open() { state_->open = true; }
bool Gate::isOpen() const { return state_->open; }

// --- Scripted replies ------------------------------------------------------------------------------

ScriptedResponse ScriptedResponse::text(int status, std::string body) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = std::move(body);
    return response;
}

ScriptedResponse ScriptedResponse::json(int status, std::string jsonText) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = std::move(jsonText);
    return response;
}

// The reply's content goes into pieces and body stays empty. The status is left at the struct's
// default.
ScriptedResponse ScriptedResponse::eventStream(std::vector<BodyPiece> pieces) {
    ScriptedResponse response;
    response.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
    response.pieces = std::move(pieces);
    return response;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
    ScriptedResponse response;
    response.status = status;
    response.headers = {{"Location", std::move(location)}};
    return response;
}

// Sends back the whole message object, so a text message returns as text and a binary one as
// binary.
WebSocketScript WebSocketScript::echo() {
    WebSocketScript script;
    script.onMessage = [](WebSocketPeer& peer, const WebSocketMessage& message) { peer.send(message); };
    return script;
}

// --- WebSocketPeer ---------------------------------------------------------------------------------

WebSocketPeer::WebSocketPeer(std::shared_ptr<State> state) : state_(std::move(state)) {}
const RecordedRequest& WebSocketPeer::handshake() const { return state_->handshake; }
// The peer's commands all take this path: each is wrapped as a PeerAction and handed to the shared
// state's act. To learn how much was written, ask writtenCount.
void WebSocketPeer::send(WebSocketMessage message) { state_->act({PeerAction::send, std::move(message)}); }
void WebSocketPeer::close(std::uint16_t code, std::string reason) {
    state_->act({PeerAction::close, {}, code, std::move(reason)});
}
void WebSocketPeer::drop() { state_->act({PeerAction::drop}); }
void WebSocketPeer::pauseReading() { state_->act({PeerAction::pause}); }
void WebSocketPeer::resumeReading() { state_->act({PeerAction::resume}); }
// The bytes ride in the action's message field as a binary message, and the action kind raw is
// what sets them apart from an ordinary send.
void WebSocketPeer::sendRaw(std::string bytes) {
    state_->act({PeerAction::raw, WebSocketMessage::binary(std::move(bytes))});
}

std::vector<WebSocketMessage> WebSocketPeer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::size_t WebSocketPeer::writtenCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->written;
}

// The count is a total over the received list, not a number of new messages: after reading two,
// pass 3 to wait for the next. Returns at once if the total is already reached, and false if the
// time runs out first.
bool WebSocketPeer::waitForMessages(std::size_t count, Millis timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

std::optional<WebSocketPeer::Close> WebSocketPeer::receivedClose() const {
    std::lock_guard lock(state_->mutex);
    return state_->close;
}

bool WebSocketPeer::waitForReceivedClose(Millis timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->close.has_value(); });
}

// Waits for the ended flag, not for a close frame from the client. The same flag lets addPeer
// forget the peer.
bool WebSocketPeer::waitUntilEnded(Millis timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->cv.wait_for(lock, timeout, [&] { return state_->ended; });
}

// --- The server's state -----------------------------------------------------------------------------

TestBackend::Impl::Impl(Options options)
    : faults(options.faults), recordRequests(options.recordRequests), faultRandom(options.faults.seed) {
    const auto& certificates = testCertificates();
    tls.use_certificate_chain(asio::buffer(certificates.serverCertificatePem));
    tls.use_private_key(asio::buffer(certificates.serverKeyPem), asio::ssl::context::pem);
    // Listens on the loopback address only. With port 0 the system picks a free port, which is
    // read back from the acceptor after the bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
    acceptor.open(endpoint.protocol());
    // Must be set before the bind to have effect. It lets a backend take a fixed port again while
    // old connections on it linger in TIME_WAIT.
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    // Spawned before the thread starts, because io.run returns as soon as it has no work.
    asio::co_spawn(io, acceptLoop(), asio::detached);
    // Started last, so the setup above needs no locking and a throw from it leaves no running
    // thread behind.
    thread = std::thread([this] { io.run(); });
}

TestBackend::Impl::~Impl() {
    {
        std::lock_guard lock(mutex);
        // From here addPeer refuses new peers, so the loop below covers the ones that could still
        // deliver. The lock order is server first, then peer, as in addPeer.
        stopped = true;
        for (auto& peer : peers) {
            std::lock_guard peerLock(peer->mutex);
            // A test may hold a peer longer than the backend. Without its deliver function, the
            // peer has no way left into the server being destroyed.
            peer->deliver = nullptr;
        }
    }
    io.stop();
    // Joined after the mutex is released, since the server's thread may be waiting for it in
    // record or addPeer. The members stay alive until that thread has ended.
    thread.join();
}

TestBackend::Impl::Fault TestBackend::Impl::drawFault() {
    // With no chances set, this returns without the lock and without using up a random number.
    if (faults.stallChance <= 0 && faults.dropChance <= 0 && faults.unauthorizedChance <= 0) return Fault::none;
    std::lock_guard lock(mutex);
    // A uniform draw in [0, 1) from the top 53 bits, the same with every standard library.
    double draw = static_cast<double>(faultRandom() >> 11) * 0x1.0p-53;
    // One draw is measured against the chances laid end to end. With stall 0.1, drop 0.2 and
    // unauthorized 0.1, a draw of 0.25 becomes 0.15 here, then -0.05 at the drop test, so the
    // connection is dropped. A draw of 0.5 stays positive throughout and gives no fault.
    if ((draw -= faults.stallChance) < 0) {
        ++injected.stalls;
        return Fault::stall;
    }
    if ((draw -= faults.dropChance) < 0) {
        // A drop uses a second random number to choose between its two forms, so later draws with
        // the same seed depend on how many drops came before.
        if (faultRandom() % 2 == 0) {
            ++injected.dropsUnanswered;
            return Fault::dropUnanswered;
        }
        ++injected.dropsInReply;
        return Fault::dropInReply;
    }
    if ((draw -= faults.unauthorizedChance) < 0) {
        ++injected.unauthorized;
        return Fault::unauthorized;
    }
    return Fault::none;
}

void TestBackend::Impl::record(const RecordedRequest& request) {
    {
        std::lock_guard lock(mutex);
        // With recording off the list stays empty, and waitForRequests for one or more requests
        // runs into its timeout.
        if (recordRequests) requests.push_back(request);
    }
    cv.notify_all();
}

// The more specific match wins whatever the order of registration: path and method, then path with
// any method, then prefixes. The handler is returned as a copy, so the caller runs it without the
// mutex and it may itself call the backend.
RouteHandler TestBackend::Impl::findRoute(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    for (const auto& route : routes) {
        if (route.path == path && route.method == method) return route.handler;
    }
    for (const auto& route : routes) {
        if (route.path == path && route.method == "*") return route.handler;
    }
    // A path ending in "*" serves every path under its prefix.
    for (const auto& route : routes) {
        if (route.path.ends_with('*') && (route.method == method || route.method == "*") &&
            path.starts_with(std::string_view(route.path).substr(0, route.path.size() - 1)))
            return route.handler;
    }
    return nullptr;
}

// Socket paths match exactly, without the star forms of routes. The script is copied, so replacing
// it later leaves a copy already handed out as it was.
std::optional<WebSocketScript> TestBackend::Impl::findSocket(const std::string& path) {
    std::lock_guard lock(mutex);
    for (const auto& [socketPath, script] : sockets) {
        if (socketPath == path) return script;
    }
    return std::nullopt;
}

bool TestBackend::Impl::addPeer(const std::string& path, const std::shared_ptr<WebSocketPeer::State>& state,
                                const std::shared_ptr<WebSocketPeer>& peer) {
    {
        std::lock_guard lock(mutex);
        // Checked under the same lock that adds the peer. goDown therefore either finds the peer
        // in its list or has set the outage in time for it to be refused here.
        if (stopped || outage) return false;
        // Ended peers are cleared out whenever a new one is added, which keeps the list from
        // growing with every past connection.
        std::erase_if(peers, [](const auto& old) {
            std::lock_guard peerLock(old->mutex);
            return old->ended;
        });
        peers.push_back(state);
        // Kept apart from the list above, so a test can still claim a peer whose connection has
        // already ended.
        unclaimedPeers.emplace_back(path, peer);
    }
    cv.notify_all();
    return true;
}

asio::awaitable<void> sleepFor(Millis delay) {
    // A zero or negative delay finishes without creating a timer.
    if (delay.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(delay);
    boost::system::error_code ec;
    // The error goes into ec and is dropped, so a cancelled wait ends early instead of throwing
    // into the calling coroutine.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// --- TestBackend -----------------------------------------------------------------------------------

TestBackend::TestBackend() : TestBackend(Options{}) {}
TestBackend::TestBackend(Options options) : impl_(std::make_unique<Impl>(options)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
TestBackend::~TestBackend() = default;

std::uint16_t TestBackend::port() const { return impl_->port; }

namespace {
std::string urlOf(std::string_view scheme, std::uint16_t port, std::string_view path) {
    std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    // An empty path becomes "/" and "v1" becomes "/v1", so the port is always followed by a slash.
    if (path.empty() || path.front() != '/') url += '/';
    url += path;
    return url;
}
} // namespace

std::string TestBackend::httpUrl(std::string_view path) const { return urlOf("http", port(), path); }
std::string TestBackend::httpsUrl(std::string_view path) const { return urlOf("https", port(), path); }
std::string TestBackend::wsUrl(std::string_view path) const { return urlOf("ws", port(), path); }
std::string TestBackend::wssUrl(std::string_view path) const { return urlOf("wss", port(), path); }
const std::string& TestBackend::certificateAuthorityPem() const { return testCertificates().authorityPem; }

void TestBackend::route(std::string method, std::string path, ScriptedResponse response) {
    route(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void TestBackend::route(std::string method, std::string path, RouteHandler handler) {
    std::lock_guard lock(impl_->mutex);
    // A route with the same method and path is replaced, and the new one goes to the end of the
    // list, which matters for overlapping prefixes. The comparison must come before the moves
    // below empty both strings.
    std::erase_if(impl_->routes, [&](const Route& r) { return r.method == method && r.path == path; });
    impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void TestBackend::routeSequence(std::string method, std::string path, std::vector<ScriptedResponse> responses) {
    // An empty list would make size() - 1 wrap around to a huge index below.
    if (responses.empty()) throw std::invalid_argument("routeSequence needs at least one reply");
    // Shared, because findRoute hands out a copy of the handler for a request. A counter stored by
    // value would start from 0 in each copy.
    auto next = std::make_shared<std::size_t>(0);
    route(std::move(method), std::move(path), [responses = std::move(responses), next](const RecordedRequest&) {
        // The last reply repeats once the list is used up: with three replies, five requests get
        // 0, 1, 2, 2, 2.
        const auto index = std::min(*next, responses.size() - 1);
        ++*next;
        return responses[index];
    });
}

void TestBackend::webSocket(std::string path, WebSocketScript script) {
    std::lock_guard lock(impl_->mutex);
    std::erase_if(impl_->sockets, [&](const auto& entry) { return entry.first == path; });
    impl_->sockets.emplace_back(std::move(path), std::move(script));
}

std::vector<RecordedRequest> TestBackend::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// Counts the requests recorded since the last clearRequests, including those that came before this
// call.
bool TestBackend::waitForRequests(std::size_t count, Millis timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

void TestBackend::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

std::size_t TestBackend::connectionCount() const { return impl_->connections; }

std::size_t TestBackend::closedConnectionCount() const {
    std::lock_guard lock(impl_->ends->mutex);
    return impl_->ends->count;
}

// The count is a running total that clearRequests doesn't reset, so add the closings already seen
// to the number expected.
bool TestBackend::waitForClosedConnections(std::size_t count, Millis timeout) const {
    auto& ends = *impl_->ends;
    std::unique_lock lock(ends.mutex);
    return ends.cv.wait_for(lock, timeout, [&] { return ends.count >= count; });
}

std::shared_ptr<WebSocketPeer> TestBackend::waitForWebSocket(std::string_view path, Millis timeout) {
    std::unique_lock lock(impl_->mutex);
    std::shared_ptr<WebSocketPeer> found;
    // The search runs once before any waiting, so a socket that opened earlier is found at once.
    // Taking it off the list means the next call for this path gets the next one in order of
    // opening. On timeout the result is null.
    impl_->cv.wait_for(lock, timeout, [&] {
        for (auto it = impl_->unclaimedPeers.begin(); it != impl_->unclaimedPeers.end(); ++it) {
            if (it->first == path) {
                found = it->second;
                impl_->unclaimedPeers.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

void TestBackend::goDown(Outage outage) {
    std::vector<std::shared_ptr<WebSocketPeer::State>> open;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->outage = outage;
        // Copied in the same locked step that sets the outage. The drops are then sent without the
        // server's mutex, so its thread isn't held up by them.
        open = impl_->peers;
    }
    // A peer that opens after this sees the outage in addPeer and ends itself.
    for (const auto& peer : open) peer->act({PeerAction::drop});
}

void TestBackend::restart() {
    std::lock_guard lock(impl_->mutex);
    // Only the outage is lifted. Routes, recorded requests and fault counts carry over, and
    // dropped sockets have to be opened again by the client.
    impl_->outage.reset();
}

std::optional<Outage> TestBackend::outage() const { return impl_->currentOutage(); }

InjectedFaults TestBackend::injectedFaults() const {
    std::lock_guard lock(impl_->mutex);
    // A copy made under the lock drawFault counts under, so the numbers belong to one moment.
    return impl_->injected;
}

} // namespace scrivet::test
