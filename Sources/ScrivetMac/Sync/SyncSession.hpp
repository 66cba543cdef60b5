#pragma once
// The account's sync session. startSyncSession() is the one place where the per-account sync engine is
// built for the current session and wired to the local store, the Slate, the take controller and the
// durable takes; it then starts the engine's change channel and first pull, activates the account's
// durable takes and asks for a routing hint. The second half keeps the realtime route's routing hint
// fresh: a rate gate admits each refresh, the hint is fetched from the hosted backend on a worker and
// stored in the routing cache back on the main queue.
//
// Every neighbour is a narrow interface the application implements; the engine, the stores and the
// controller hold one another only weakly through the hooks wired here, and the session owns the engine.
//
// Thread safety: main thread only (asserted). A hint fetch runs in the session's task scope and hands
// its reply to the main queue, where it is dropped once the session is gone; the session's end cancels
// and joins a fetch still running.

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetMac/Account/AccountTransitions.hpp"
#include "ScrivetMac/Controller/TakeServices.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class AppStore;
class Clock;
class HttpClient;
class MainQueue;
class OwnerBoundTokenProvider;
class SessionManager;
class SlateStore;
class SonioxHintRefreshGate;
class SonioxRoutingCache;
class WebSocketClient;
class DashboardRouter;

// The take controller as the sync session wires it.
class SyncTakeController {
public:
    virtual ~SyncTakeController() = default;
    // The controller's weak engine reference, and the owner and session generation its correction
    // learning runs under.
    virtual void attachSyncEngine(std::weak_ptr<SyncEngine> engine, const std::string& ownerID,
                                  const Uuid& sessionGenerationID) = 0;
    // Forgets the engine reference (sign-out).
    virtual void detachSyncEngine() = 0;
    // The hook the controller calls when a take found the cached routing hint stale.
    virtual void setOnSonioxHintStale(std::function<void()> hook) = 0;
    // Drops the cached pipeline, so the next take builds its providers with the new account's tokens.
    virtual void resetPipeline() = 0;
    virtual void prewarmStorageAdmissionIfAging() = 0;
    // Sweeps orphaned realtime checkpoints when due (at most once a day).
    virtual void sweepSonioxCheckpointOrphansIfDue(Date now) = 0;
};

// The Slate's notes store and the rest of the application the session start reaches.
class SyncSessionHost {
public:
    virtual ~SyncSessionHost() = default;
    // The Slate store, built on first use.
    virtual std::shared_ptr<SlateStore> slateStore() = 0;
    // Drops the discardable blank notes left from earlier sessions.
    virtual void sweepStaleDiscardableBlanks() = 0;
    // Starts watching the account's profile for the name prompt.
    virtual void observeProfileForNamePrompt() = 0;
};

class SyncSession final : public AccountSyncSession {
public:
    // Builds the engine of the current session over its owner-bound token source; starts nothing.
    using EngineFactory = std::function<std::shared_ptr<SyncEngine>(std::shared_ptr<OwnerBoundTokenProvider> tokens)>;
    using HintReply = BackendProvider::SonioxHintReply;
    // One routing-hint request with the session's token source: the reply, or none on a transport
    // failure. Runs on a worker; bounded in time.
    using HintFetch = std::function<std::optional<HintReply>(std::shared_ptr<OwnerBoundTokenProvider> tokens,
                                                             const CancelToken& cancel)>;

    static constexpr std::string_view hintPlatform = "linux";

    // Everything but the factories outlives the session.
    struct Dependencies {
        std::shared_ptr<SessionManager> sessions;
        AppStore& store;
        DashboardRouter& router;
        SyncTakeController& controller;
        SyncSessionHost& host;
        SyncDurableTakes* durable = nullptr; // none: durability is off
        SonioxHintRefreshGate& gate;
        std::shared_ptr<SonioxRoutingCache> routingCache;
        EngineFactory makeEngine;
        HintFetch fetchHint;
        Clock& clock;
        MainQueue& mainQueue;
    };

    static std::shared_ptr<SyncSession> make(Dependencies dependencies);
    ~SyncSession() override;
    SyncSession(const SyncSession&) = delete;
    SyncSession& operator=(const SyncSession&) = delete;

    // The engine factory over the backend's configuration, the local store, the HTTP session and the
    // engine's environment; an environment without a change feed gets the account's realtime listener
    // over `sockets`.
    static EngineFactory engineFactory(SupabaseConfig config, AppStore& store, std::shared_ptr<HttpClient> http,
                                       SyncEngine::Environment environment, std::shared_ptr<WebSocketClient> sockets);
    // The hint request of the hosted backend's client over `http`, for this platform and build.
    static HintFetch backendHintFetch(SupabaseConfig config, std::shared_ptr<HttpClient> http,
                                      Clock& clock, std::int64_t appBuild);

    // Stops the previous engine, then (with a session and its owner-bound token source) builds, wires and
    // starts the new one. Without either, only the previous engine is stopped and the store's rename
    // hook cleared.
    void startSyncSession(bool rotateDurabilitySession) override;
    void stopSyncEngine() override;
    void dropSyncEngine() override;

    // Asks the gate; an admitted request is logged with its trigger and fetches one hint. Returns at once.
    void requestSonioxHintRefresh(const std::string& trigger, bool bypassFloor);

    const std::shared_ptr<SyncEngine>& syncEngine() const { return engine_; }

private:
    explicit SyncSession(Dependencies dependencies);

    // Every assignment of the engine also sets the dashboard's fix-suggestion owner.
    void setEngine(std::shared_ptr<SyncEngine> engine);
    // The store's rename admission, the controller's and the durable takes' engine, the engine's
    // auxiliary refresh and the controller's stale-hint hook.
    void wireEngine(const std::shared_ptr<OwnerBoundTokenProvider>& tokens);
    // The store's history and clip hooks and the engine's clip notice.
    void wireHistoryAndClips();
    // The engine's extra work after each catch-up round and manual refresh.
    void auxiliaryRefresh();
    // Fetches one hint; the gate's refresh ends when its reply has been handled.
    void refreshSonioxRoutingHint();
    void hintArrived(const std::shared_ptr<OwnerBoundTokenProvider>& tokens, const std::optional<HintReply>& reply);
    void finishRefresh();

    Dependencies deps_;
    SequenceChecker main_;
    std::shared_ptr<SyncEngine> engine_;
    // Its end cancels and joins the fetches before the members they reach go.
    TaskScope fetches_{"soniox-hint-refresh"};
    // Last: the engine's hooks and the fetches' replies reach the session through it.
    WeakFactory<SyncSession> weak_;
};

} // namespace scrivet
