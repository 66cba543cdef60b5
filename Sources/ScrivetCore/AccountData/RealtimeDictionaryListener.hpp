#pragma once
// The realtime change channel: one websocket to the backend's realtime service (Phoenix channel
// frames), subscribed to the signed-in user's changes in six synced tables. Every join and every
// change event only calls onChange; the listener reconnects by itself after 1, 2, 4 … 60 seconds,
// and sends a heartbeat and the current access token every 25 seconds.

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace scrivet {

class Clock;
class WebSocketClient;
class WebSocketConnection;

// Thread safety: start() and stop() may be called from any thread; stop() also from onChange (it
// returns at once there, and the loop ends when onChange returns), start() not from onChange (after
// a stop() there it throws std::logic_error, as the loop would wait for itself). The
// run loop and the heartbeat run as tasks of the shared executor; onChange is called on the run
// loop's task and hands its work on itself.
class RealtimeDictionaryListener : public std::enable_shared_from_this<RealtimeDictionaryListener> {
public:
    static constexpr std::string_view topic = "realtime:dictionary";
    static constexpr std::chrono::seconds heartbeatInterval{25};
    static constexpr std::int64_t maximumDelaySeconds = 60;

    static std::shared_ptr<RealtimeDictionaryListener> create(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                                              std::function<void()> onChange,
                                                              std::shared_ptr<WebSocketClient> session,
                                                              Clock& clock);
    ~RealtimeDictionaryListener();
    RealtimeDictionaryListener(const RealtimeDictionaryListener&) = delete;
    RealtimeDictionaryListener& operator=(const RealtimeDictionaryListener&) = delete;

    // Starts the connect-and-reconnect loop unless it runs; a loop still ending after a stop() is
    // waited for first.
    void start();
    // Stops the loops, closing the connection with 1001; waits for both tasks to end, except for the
    // run loop when called on its own thread.
    void stop();

    // "wss://<host[:port]>/realtime/v1/websocket?apikey=<key>&vsn=1.0.0"; nothing for a base that
    // cannot be read.
    static std::optional<std::string> socketURL(std::string_view base, std::string_view anonKey);
    static nlohmann::json joinMessage(const std::string& userId, const std::string& accessToken);
    static nlohmann::json heartbeatMessage(std::int64_t ref);
    static nlohmann::json accessTokenMessage(std::int64_t ref, const std::string& accessToken);
    static bool isPostgresChange(std::string_view frame);
    static bool isErrorFrame(std::string_view frame);

private:
    RealtimeDictionaryListener(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::function<void()> onChange,
                               std::shared_ptr<WebSocketClient> session, Clock& clock);
    void runLoop(const CancelToken& token);
    void connectAndListen(const CancelToken& token);
    void startHeartbeat(std::shared_ptr<WebSocketConnection> socket);
    void cancelHeartbeat();

    SupabaseConfig config_;
    std::shared_ptr<TokenProvider> tokens_;
    std::function<void()> onChange_;
    std::shared_ptr<WebSocketClient> session_;
    Clock& clock_;
    std::mutex mutex_; // guards socket_, runTask_, heartbeatTask_
    std::shared_ptr<WebSocketConnection> socket_;
    Task<void> runTask_;
    Task<void> heartbeatTask_;
    std::atomic<std::int64_t> refCounter_{1};
    std::atomic<bool> stopped_{false};
    std::atomic<std::thread::id> loopThread_{}; // the thread of the latest run loop's task
};

} // namespace scrivet
