// The libcurl implementation of HttpClient. One engine thread drives a curl multi handle for all
// transfers of a client (so connections are kept and reused); callers wait on their transfer's
// own state for the head and the body.

#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <curl/curl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace scrivet {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Received bytes the reader has not taken yet: at the high mark the transfer pauses, and it goes
// on once the reader has brought them down to the low mark (few pauses, bounded memory).
constexpr std::size_t kHighWaterBytes = 1024 * 1024;
constexpr std::size_t kLowWaterBytes = 256 * 1024;
// libcurl's receive and upload buffers, its smallest and the receive buffer's default: each request
// has its own, and a bigger one was a fresh block of that size for every request of every take,
// the kind of allocation that scatters the heap.
constexpr long kReceiveBufferBytes = 16 * 1024;
constexpr long kUploadBufferBytes = 16 * 1024;
// Received bytes are kept in pieces, each filled without regrowing and handed to the reader whole (a
// waiting reader takes the piece being filled at once). A body's first piece holds kFirstPieceBytes
// and each later one twice the one before, up to kPieceBytes: a short reply (most are) holds a small
// piece, which becomes its body, and a long body still comes in few pieces.
constexpr std::size_t kFirstPieceBytes = 16 * 1024;
constexpr std::size_t kPieceBytes = 256 * 1024;
// The longest sleep of the engine between two looks at its transfers, while it has any.
constexpr int kMaxPollMillis = 1000;
// Its sleep without transfers and without a timer of libcurl's: every command wakes it, so nothing
// but a command need end it (an idle application does not wake once a second for nothing).
constexpr int kIdlePollMillis = std::numeric_limits<int>::max();
// The most bytes a response head may take (status line, header lines and interim replies).
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// A transfer quiet for this long has its socket asked whether bytes arrived that no callback saw.
constexpr auto kSocketCheckAge = std::chrono::milliseconds(10);

void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const Log& httpLog() {
    static const Log log("com.scrivet.core", "http");
    return log;
}

// Why the engine ended a transfer that nobody reads any more (cancelled or released): only a
// stale read could see it, and those throw CancellationError first.
TransportError stoppedError() { return TransportError::other("the transfer was stopped"); }

bool isValidMethod(std::string_view method) { return isValidHeaderName(method); }

TransportError headerTooLarge() {
    return TransportError::other("response header too large: the head is longer than " + std::to_string(kMaxHeadBytes) +
                                 " bytes");
}

bool isCertificateFailure(CURLcode code) {
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return true;
    default: return false;
    }
}

std::string_view trimmedOWS(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// One request on its way. Fields above the mutex belong to the engine thread once the transfer
// has started; fields below it are shared with the consumer.
struct Transfer {
    HttpRequest request;
    std::string url;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    bool active = false;
    bool paused = false;
    bool firstByteReported = false;
    std::size_t bodyOffset = 0;
    curl_off_t uploaded = 0;
    curl_off_t downloaded = 0;
    SteadyClock::time_point lastActivity;
    curl_socket_t socket = CURL_SOCKET_BAD; // the socket last seen, and the bytes it had received
    std::uint64_t socketBytes = 0;
    std::optional<SteadyClock::time_point> deadline;
    HttpResponseHead pendingHead;
    std::size_t headBytes = 0;
    std::optional<std::string> pendingContentLength; // digits without leading zeros
    bool headSeen = false;
    std::optional<TransportError> abortReason; // why a callback stopped the transfer

    std::mutex mutex;
    std::condition_variable_any cv;
    bool headReady = false;
    HttpResponseHead head;
    std::deque<std::string> pieces; // received, not taken yet; the last one may still grow
    std::size_t nextPieceBytes = kFirstPieceBytes; // the room of the next piece begun
    std::size_t queuedBytes = 0;
    std::size_t unannouncedBytes = 0; // received since the waiting reader was last woken
    bool readerWaiting = false;
    bool resumeWanted = false; // the engine paused while the reader was behind
    bool finished = false;
    std::optional<TransportError> error;
    bool released = false; // the engine holds the easy handle no more

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
};

class CurlEngine {
public:
    CurlEngine() : multi_(curl_multi_init()) {
        if (!multi_) throw TransportError::other("the HTTP transport could not start");
        thread_ = std::thread([this] { run(); });
    }

    ~CurlEngine() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        thread_.join();
        curl_multi_cleanup(multi_);
    }

    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    void start(std::shared_ptr<Transfer> transfer) { post({Command::start, std::move(transfer), std::nullopt}); }
    void cancel(std::shared_ptr<Transfer> transfer, TransportError reason) {
        post({Command::cancel, std::move(transfer), std::move(reason)});
    }
    void resume(std::shared_ptr<Transfer> transfer) { post({Command::resume, std::move(transfer), std::nullopt}); }

    // Takes the handle out of the engine and waits until it is out: no callback of the transfer
    // runs after this returns.
    void release(const std::shared_ptr<Transfer>& transfer) {
        post({Command::release, transfer, std::nullopt});
        std::unique_lock lock(transfer->mutex);
        transfer->cv.wait(lock, [&] { return transfer->released; });
    }

private:
    struct Command {
        enum Kind { start, cancel, resume, release } kind;
        std::shared_ptr<Transfer> transfer;
        std::optional<TransportError> reason;
    };

    void post(Command command) {
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(std::move(command));
        }
        curl_multi_wakeup(multi_);
    }

    void run() {
        for (;;) {
            std::deque<Command> commands;
            bool stopping;
            {
                std::lock_guard lock(mutex_);
                commands.swap(commands_);
                stopping = stopping_;
            }
            for (auto& command : commands) handle(command);
            if (stopping) {
                while (!active_.empty()) stop(active_.begin()->second, stoppedError());
                return;
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            announceData();
            noteSocketActivity();
            collectFinished();
            const int waitMillis = expireTimers();
            curl_multi_poll(multi_, nullptr, 0, waitMillis, nullptr);
        }
    }

    void handle(Command& command) {
        auto& transfer = command.transfer;
        switch (command.kind) {
        case Command::start: {
            const auto now = SteadyClock::now();
            transfer->lastActivity = now;
            if (transfer->request.totalTimeout) transfer->deadline = now + *transfer->request.totalTimeout;
            if (curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK) {
                finish(*transfer, TransportError::other("the HTTP transport could not start the request"));
                return;
            }
            transfer->active = true;
            active_[transfer.get()] = transfer;
            return;
        }
        case Command::cancel:
            if (transfer->active) stop(transfer, *command.reason);
            return;
        case Command::resume:
            if (transfer->active && transfer->paused) {
                transfer->paused = false;
                transfer->lastActivity = SteadyClock::now();
                curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
            }
            return;
        case Command::release:
            if (transfer->active) stop(transfer, stoppedError());
            {
                std::lock_guard lock(transfer->mutex);
                transfer->released = true;
            }
            transfer->cv.notify_all();
            return;
        }
    }

    // Takes an active transfer out of the multi handle and ends it.
    void stop(std::shared_ptr<Transfer> transfer, std::optional<TransportError> error) {
        curl_multi_remove_handle(multi_, transfer->easy);
        transfer->active = false;
        active_.erase(transfer.get());
        finish(*transfer, std::move(error));
    }

    static void finish(Transfer& transfer, std::optional<TransportError> error) {
        {
            std::lock_guard lock(transfer.mutex);
            if (!transfer.finished) {
                transfer.finished = true;
                transfer.error = std::move(error);
            }
        }
        transfer.cv.notify_all();
    }

    void collectFinished() {
        int remaining = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &remaining)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* raw = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &raw);
            const auto it = active_.find(raw);
            if (it == active_.end()) continue;
            auto transfer = it->second;
            const CURLcode code = message->data.result;
            std::optional<TransportError> error;
            if (transfer->abortReason) error = transfer->abortReason;
            else if (code != CURLE_OK) error = errorFor(*transfer, code);
            else if (!transfer->headSeen) error = TransportError::other("no response");
            stop(transfer, std::move(error));
        }
    }

    static TransportError errorFor(const Transfer& transfer, CURLcode code) {
        std::string text = transfer.errorBuffer[0] ? std::string(transfer.errorBuffer) : curl_easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT) return TransportError::timedOut();
        // libcurl refuses a header line beyond its own limit (larger than ours) as out of memory.
        if (code == CURLE_OUT_OF_MEMORY && !transfer.headSeen) return headerTooLarge();
        if (isCertificateFailure(code)) return {TransportErrorKind::certificate, std::move(text)};
        return TransportError::other(std::move(text));
    }

public:
    // The sockets the engine's connections use, so that a transfer's own can be asked how many
    // bytes it received. Called by libcurl on the engine thread (or in the destructor).
    static curl_socket_t openSocket(void* engine, curlsocktype, curl_sockaddr* address) {
        const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (socket != CURL_SOCKET_BAD) static_cast<CurlEngine*>(engine)->sockets_[socket] = {};
        return socket;
    }
    static int closeSocket(void* engine, curl_socket_t socket) {
        static_cast<CurlEngine*>(engine)->sockets_.erase(socket);
        return ::close(socket);
    }

private:
    struct SocketPorts {
        long local = 0; // 0 until connected
        long remote = 0;
    };

    // The socket of the connection a transfer uses: the one whose ports are the transfer's.
    curl_socket_t socketOf(Transfer& transfer) {
        long local = 0;
        long remote = 0;
        if (curl_easy_getinfo(transfer.easy, CURLINFO_LOCAL_PORT, &local) != CURLE_OK || local <= 0 ||
            curl_easy_getinfo(transfer.easy, CURLINFO_PRIMARY_PORT, &remote) != CURLE_OK) {
            return CURL_SOCKET_BAD;
        }
        for (auto& [socket, ports] : sockets_) {
            if (ports.local == 0) {
                sockaddr_storage address{};
                socklen_t size = sizeof address;
                auto* raw = reinterpret_cast<sockaddr*>(&address);
                if (getsockname(socket, raw, &size) == 0) ports.local = portOf(address);
                size = sizeof address;
                if (getpeername(socket, raw, &size) == 0) ports.remote = portOf(address);
                else ports.local = 0; // not connected yet
            }
            if (ports.local == local && ports.remote == remote) return socket;
        }
        return CURL_SOCKET_BAD;
    }

    static long portOf(const sockaddr_storage& address) {
        if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
        if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
        return 0;
    }

    // Wakes the readers waiting for bytes that the last round of reads brought.
    void announceData() {
        for (auto& [raw, transfer] : active_) {
            bool wake = false;
            {
                std::lock_guard lock(transfer->mutex);
                wake = transfer->readerWaiting && transfer->unannouncedBytes > 0;
                if (wake) transfer->unannouncedBytes = 0;
            }
            if (wake) transfer->cv.notify_all();
        }
    }

    // Counts bytes that reached a transfer's socket as activity even when no callback saw them
    // (a head arriving in pieces smaller than a line, chunk framing, TLS records).
    void noteSocketActivity() {
        const auto now = SteadyClock::now();
        for (auto& [raw, transfer] : active_) {
            if (transfer->paused || now - transfer->lastActivity < kSocketCheckAge) continue;
            const curl_socket_t socket = socketOf(*transfer);
            tcp_info info{};
            socklen_t size = sizeof info;
            if (socket == CURL_SOCKET_BAD || getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
                size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
                continue;
            }
            const std::uint64_t received = info.tcpi_bytes_received;
            if (socket != transfer->socket) {
                transfer->socket = socket; // a new connection, or a reused one: only later bytes count
            } else if (received != transfer->socketBytes) {
                transfer->lastActivity = now;
            }
            transfer->socketBytes = received;
        }
    }

    // Ends the transfers whose idle time or deadline has passed; returns how long the engine may
    // sleep before the next one can expire.
    int expireTimers() {
        const auto now = SteadyClock::now();
        auto wake = now + std::chrono::milliseconds(kMaxPollMillis);
        std::vector<std::shared_ptr<Transfer>> expired;
        for (auto& [raw, transfer] : active_) {
            std::optional<SteadyClock::time_point> limit = transfer->deadline;
            if (!transfer->paused) {
                const auto idleLimit = transfer->lastActivity + transfer->request.idleTimeout;
                limit = limit ? std::min(*limit, idleLimit) : idleLimit;
            }
            if (!limit) continue;
            if (*limit <= now) expired.push_back(transfer);
            else wake = std::min(wake, *limit);
        }
        for (auto& transfer : expired) stop(transfer, TransportError::timedOut());
        long curlMillis = -1;
        curl_multi_timeout(multi_, &curlMillis);
        if (active_.empty() && curlMillis < 0) return kIdlePollMillis;
        auto millis = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        if (curlMillis >= 0) millis = std::min<long long>(millis, curlMillis);
        return static_cast<int>(std::clamp<long long>(millis, 0, kMaxPollMillis));
    }

    CURLM* multi_;
    std::thread thread_;
    std::mutex mutex_;
    std::deque<Command> commands_;
    bool stopping_ = false;
    std::map<Transfer*, std::shared_ptr<Transfer>> active_; // engine thread only
    std::map<curl_socket_t, SocketPorts> sockets_;           // engine thread only
};

// --- Callbacks (engine thread) ------------------------------------------------------------------

// Checks one Content-Length field against those before it: every value (a field may list several,
// separated by commas) must be the same decimal number, or the body's framing is ambiguous.
std::optional<TransportError> checkContentLength(Transfer& transfer, std::string_view value) {
    std::size_t start = 0;
    for (;;) {
        const auto comma = value.find(',', start);
        auto digits = trimmedOWS(value.substr(start, comma == std::string_view::npos ? value.npos : comma - start));
        const bool numeric =
            !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!numeric) {
            return TransportError::other("the response has an invalid Content-Length \"" + std::string(value) + "\"");
        }
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (!transfer.pendingContentLength) {
            transfer.pendingContentLength = std::string(digits);
        } else if (*transfer.pendingContentLength != digits) {
            return TransportError::other("the response has conflicting Content-Length values");
        }
        if (comma == std::string_view::npos) return std::nullopt;
        start = comma + 1;
    }
}

std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
        transfer.lastActivity = SteadyClock::now();
        if (transfer.headSeen) return length; // trailers
        transfer.headBytes += length;
        if (transfer.headBytes > kMaxHeadBytes) {
            transfer.abortReason = headerTooLarge();
            return 0;
        }
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            transfer.pendingHead = {};
            transfer.pendingContentLength.reset();
            const auto space = line.find(' ');
            int status = 0;
            if (space != std::string_view::npos) {
                for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') break;
                    status = status * 10 + (line[i] - '0');
                }
            }
            transfer.pendingHead.status = status;
            return length;
        }
        const auto field = trimmedOWS(line);
        if (field.empty()) {
            if (transfer.pendingHead.status >= 100 && transfer.pendingHead.status < 200) return length; // interim
            transfer.headSeen = true;
            {
                std::lock_guard lock(transfer.mutex);
                transfer.head = transfer.pendingHead;
                transfer.headReady = true;
            }
            transfer.cv.notify_all();
            return length;
        }
        if (!Text::isValidUTF8(field)) {
            transfer.abortReason = TransportError::other("a response header is not valid UTF-8");
            return 0;
        }
        const auto colon = field.find(':');
        if (colon == std::string_view::npos) return length;
        HttpHeader header{std::string(trimmedOWS(field.substr(0, colon))),
                          std::string(trimmedOWS(field.substr(colon + 1)))};
        if (headerNameEquals(header.name, "Content-Length")) {
            if (auto refusal = checkContentLength(transfer, header.value)) {
                transfer.abortReason = std::move(refusal);
                return 0;
            }
        }
        transfer.pendingHead.headers.push_back(std::move(header));
        return length;
    } catch (...) {
        // Ends the transfer; its reader receives this error.
        transfer.abortReason =
            TransportError::other("the response head could not be read: " + Log::describe(std::current_exception()));
        return 0;
    }
}

std::size_t onBodyData(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.lastActivity = SteadyClock::now();
    try {
        bool wake = false;
        {
            std::lock_guard lock(transfer.mutex);
            if (transfer.queuedBytes >= kHighWaterBytes) {
                transfer.paused = true;
                transfer.resumeWanted = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            auto& pieces = transfer.pieces;
            if (pieces.empty() || pieces.back().size() + length > pieces.back().capacity()) {
                pieces.emplace_back().reserve(std::max(transfer.nextPieceBytes, length));
                transfer.nextPieceBytes = std::min(kPieceBytes, transfer.nextPieceBytes * 2);
            }
            pieces.back().append(data, length);
            transfer.queuedBytes += length;
            transfer.unannouncedBytes += length;
            // A waiting reader is woken once a piece's worth has come, or when the engine has
            // read what the socket held (announceData): not for every write.
            wake = transfer.readerWaiting && transfer.unannouncedBytes >= kPieceBytes;
            if (wake) transfer.unannouncedBytes = 0;
        }
        if (wake) transfer.cv.notify_all();
        return length;
    } catch (...) {
        // Ends the transfer; its reader receives this error.
        transfer.abortReason =
            TransportError::other("the response body could not be kept: " + Log::describe(std::current_exception()));
        return 0;
    }
}

// Hands curl the next part of the body. The first non-empty part goes straight to the socket
// after this returns, so the hook runs here, just before the first body byte leaves.
std::size_t onBodyRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string& body = *transfer.request.body;
    const std::size_t length = std::min(size * count, body.size() - std::min(transfer.bodyOffset, body.size()));
    if (length == 0) return 0;
    std::memcpy(buffer, body.data() + transfer.bodyOffset, length);
    transfer.bodyOffset += length;
    transfer.lastActivity = SteadyClock::now();
    if (!transfer.firstByteReported) {
        transfer.firstByteReported = true;
        if (transfer.request.onFirstBodyByteSent) {
            try {
                transfer.request.onFirstBodyByteSent();
            } catch (...) {
                // A hook has no say in the transfer, and nobody waits for its outcome.
                httpLog().fault("the first-body-byte hook threw " + Log::kv("url", transfer.url) + " " +
                                Log::kv("error", Log::describe(std::current_exception())));
            }
        }
    }
    return length;
}

// Rewinds the body when curl sends the request again (a reused connection that had closed).
int onBodySeek(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > transfer.request.body->size()) {
        return CURL_SEEKFUNC_FAIL;
    }
    transfer.bodyOffset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Counts upload progress as activity for the idle time-out.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (uploaded > transfer.uploaded || downloaded > transfer.downloaded) {
        transfer.uploaded = std::max(transfer.uploaded, uploaded);
        transfer.downloaded = std::max(transfer.downloaded, downloaded);
        transfer.lastActivity = SteadyClock::now();
    }
    return 0;
}

// --- The client ---------------------------------------------------------------------------------

class CurlResponseStream final : public HttpResponseStream {
public:
    CurlResponseStream(std::shared_ptr<CurlEngine> engine, std::shared_ptr<Transfer> transfer, CancelToken token)
        : HttpResponseStream(transfer->request.maxBodyBytes, transfer->request.maxLineBytes),
          engine_(std::move(engine)), transfer_(std::move(transfer)), token_(std::move(token)) {
        onCancel_.emplace(token_, std::function<void()>([engine = engine_, transfer = transfer_] {
                              engine->cancel(transfer, stoppedError());
                              transfer->cv.notify_all();
                          }));
    }

    void cancel() override {
        HttpResponseStream::cancel();
        engine_->cancel(transfer_, stoppedError());
        { std::lock_guard lock(transfer_->mutex); } // a reader between its check and its wait sees the wake
        transfer_->cv.notify_all();
    }

    ~CurlResponseStream() override {
        onCancel_.reset();
        engine_->release(transfer_);
    }

    // Waits for the head; throws what ended the transfer before it.
    void waitForHead() {
        std::unique_lock lock(transfer_->mutex);
        transfer_->cv.wait(lock, token_, [&] { return transfer_->headReady || transfer_->finished || isCancelled(); });
        if (token_.stop_requested() || isCancelled()) throw CancellationError{};
        if (!transfer_->headReady) throw transfer_->error.value_or(TransportError::other("no response"));
        head_ = transfer_->head;
    }

    const HttpResponseHead& head() const override { return head_; }

    std::optional<std::string> nextChunk() override {
        std::unique_lock lock(transfer_->mutex);
        transfer_->readerWaiting = true;
        transfer_->cv.wait(lock, token_,
                           [&] { return !transfer_->pieces.empty() || transfer_->finished || isCancelled(); });
        transfer_->readerWaiting = false;
        if (token_.stop_requested() || isCancelled()) throw CancellationError{};
        if (!transfer_->pieces.empty()) {
            std::string chunk = std::move(transfer_->pieces.front());
            transfer_->pieces.pop_front();
            transfer_->queuedBytes -= chunk.size();
            transfer_->unannouncedBytes = 0; // what is left, the reader sees before it waits again
            const bool resume = transfer_->resumeWanted && transfer_->queuedBytes <= kLowWaterBytes;
            if (resume) transfer_->resumeWanted = false;
            lock.unlock();
            if (resume) engine_->resume(transfer_);
            return chunk;
        }
        if (transfer_->error) throw *transfer_->error;
        return std::nullopt;
    }

private:
    std::shared_ptr<CurlEngine> engine_;
    std::shared_ptr<Transfer> transfer_;
    CancelToken token_;
    std::optional<std::stop_callback<std::function<void()>>> onCancel_;
    HttpResponseHead head_;
};

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {
        initializeCurlOnce();
        engine_ = std::make_shared<CurlEngine>();
    }

    std::unique_ptr<HttpResponseStream> open(HttpRequest request, CancelToken token) override {
        checkCancellation(token);
        auto transfer = prepare(std::move(request));
        engine_->start(transfer);
        auto stream = std::make_unique<CurlResponseStream>(engine_, std::move(transfer), std::move(token));
        stream->waitForHead();
        return stream;
    }

private:
    std::shared_ptr<Transfer> prepare(HttpRequest request) {
        if (!isValidMethod(request.method)) throw TransportError::other("invalid HTTP method");
        auto transfer = std::make_shared<Transfer>();
        transfer->url = request.fullUrl();
        transfer->request = std::move(request);
        const HttpRequest& r = transfer->request;

        bool hasExpect = false;
        bool hasContentType = false;
        for (const auto& header : r.headers) {
            if (!isValidHeaderName(header.name) || !isValidHeaderValue(header.value)) {
                throw TransportError::other("invalid request header \"" + header.name + "\"");
            }
            hasExpect = hasExpect || headerNameEquals(header.name, "Expect");
            hasContentType = hasContentType || headerNameEquals(header.name, "Content-Type");
            // curl sends a header with an empty value only in the "Name;" form.
            appendHeader(*transfer, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
        }
        // No "Expect: 100-continue" round trip, and no form content type the caller did not ask for.
        if (!hasExpect) appendHeader(*transfer, "Expect:");
        const bool sendsBody = r.method != "HEAD" && (r.body || r.method == "POST");
        if (sendsBody && !hasContentType) appendHeader(*transfer, "Content-Type:");

        transfer->easy = curl_easy_init();
        if (!transfer->easy) throw TransportError::other("the HTTP transport could not create a request");
        CURL* easy = transfer->easy;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        if (curl_easy_setopt(easy, CURLOPT_URL, transfer->url.c_str()) != CURLE_OK) {
            throw TransportError::other("invalid URL");
        }
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeaderLine);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBodyData);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlEngine::openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, engine_.get());
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlEngine::closeSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, engine_.get());
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.tls.trustedCertificatesPem.empty()) {
            curl_blob blob{options_.tls.trustedCertificatesPem.data(), options_.tls.trustedCertificatesPem.size(),
                           CURL_BLOB_COPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }

        if (r.method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (sendsBody) {
            if (!transfer->request.body) transfer->request.body.emplace();
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &onBodyRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, transfer.get());
            curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &onBodySeek);
            curl_easy_setopt(easy, CURLOPT_SEEKDATA, transfer.get());
            if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        } else if (r.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        return transfer;
    }

    static void appendHeader(Transfer& transfer, const std::string& line) {
        curl_slist* list = curl_slist_append(transfer.headerList, line.c_str());
        if (!list) throw TransportError::other("out of memory while building the request");
        transfer.headerList = list;
    }

    HttpClientOptions options_;
    std::shared_ptr<CurlEngine> engine_;
};

} // namespace

std::shared_ptr<HttpClient> makeCurlHttpClient(HttpClientOptions options) {
    return std::make_shared<CurlHttpClient>(std::move(options));
}

} // namespace scrivet
