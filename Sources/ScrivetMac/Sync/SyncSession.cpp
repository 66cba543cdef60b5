/*
 * Runs the sync engine of the signed-in account and refreshes its Soniox routing hint.
 * startSyncSession() retires the old engine, builds one over the current session's tokens and
 * wires its hooks before starting it. The hooks that reach the engine or the session hold it
 * weakly, so a late call finds nothing rather than prolonging a lifetime. Hint requests from
 * sign-in, stale takes and the engine's auxiliary refresh share one path: the gate admits, a
 * worker fetches, the main queue checks and stores the reply, and finishRefresh() releases the
 * gate.
 */
#include "ScrivetMac/Sync/SyncSession.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Model/SonioxRouting.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SlateStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/PostAndReply.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetMac/Dashboard/DashboardRouter.hpp"
#include "ScrivetMac/Realtime/SonioxHintRefreshGate.hpp"
#include "ScrivetMac/Realtime/SonioxRoutingCache.hpp"

#include <exception>

namespace scrivet {

namespace {

Log sonioxLog() { return Log("com.scrivet.mac", "soniox"); }

// Every mode other than dictionaryTermsV2 is logged as "none", and so would be a mode added later.
std::string_view contextWord(SonioxFirstStreamContextMode mode) {
    return mode == SonioxFirstStreamContextMode::dictionaryTermsV2 ? "dictionary_terms_v2" : "none";
}

} // namespace

// The constructor is private, which std::make_shared cannot reach, hence the plain new.
std::shared_ptr<SyncSession> SyncSession::make(Dependencies dependencies) {
    return std::shared_ptr<SyncSession>(new SyncSession(std::move(dependencies)));
}

// The parameter is moved from first, so main_ and weak_ read the queue from deps_; deps_ must stay
// declared before them.
SyncSession::SyncSession(Dependencies dependencies)
    : deps_(std::move(dependencies)), main_(deps_.mainQueue), weak_(this, deps_.mainQueue) {}

SyncSession::~SyncSession() {
    fetches_.shutdown();
    // The engine goes with the session: nothing of it may run on.
    if (engine_) engine_->stop();
}

SyncSession::EngineFactory SyncSession::engineFactory(SupabaseConfig config, AppStore& store,
                                                      std::shared_ptr<HttpClient> http,
                                                      SyncEngine::Environment environment,
                                                      std::shared_ptr<WebSocketClient> sockets) {
    // The factory keeps only the store's address, so the store must outlive it; the rest is held
    // by value or shared pointer.
    return [config = std::move(config), store = &store, http = std::move(http), environment = std::move(environment),
            sockets = std::move(sockets)](std::shared_ptr<OwnerBoundTokenProvider> tokens) {
        // Each call works on its own copy of the environment. A feed made with one account's
        // tokens therefore never stays in the captured one, where the next account's engine would
        // pick it up.
        auto built = environment;
        if (!built.changeFeed) built.changeFeed = SyncEngine::listenerFeed(config, tokens, sockets, *built.clock);
        return SyncEngine::create(config, std::move(tokens), *store, http, std::move(built));
    };
}

SyncSession::HintFetch SyncSession::backendHintFetch(SupabaseConfig config, std::shared_ptr<HttpClient> http,
                                                     Clock& clock, std::int64_t appBuild) {
    // The cancel token is left unnamed, so cancelling does not cut a running call short; joining
    // it can take until the call's deadline.
    return [config = std::move(config), http = std::move(http), clock = &clock,
            appBuild](std::shared_ptr<OwnerBoundTokenProvider> tokens, const CancelToken&) {
        // The call is bounded by its own deadline (10 s) and never throws.
        const BackendProvider backend(config, std::move(tokens), http, *clock);
        return backend.sonioxRoutingHint(std::string(hintPlatform), appBuild);
    };
}

void SyncSession::setEngine(std::shared_ptr<SyncEngine> engine) {
    engine_ = std::move(engine);
    // A null engine clears the router's owner.
    deps_.router.setFixSuggestionOwner(engine_ ? engine_->fixSuggestionOwner() : std::nullopt);
}

void SyncSession::startSyncSession(bool rotateDurabilitySession) {
    main_.assertOnSequence("SyncSession::startSyncSession");
    // The old engine stays in engine_, stopped, until setEngine() replaces it, so an early return
    // below leaves it there. The owner is read again after stop() so that the router shows the
    // stopped engine's answer.
    if (engine_) {
        engine_->stop();
        deps_.router.setFixSuggestionOwner(engine_->fixSuggestionOwner());
    }
    // Cleared before the early returns, or a start without a session would leave renames asking
    // the previous engine.
    deps_.store.admitDictionaryRename = nullptr;

    const auto session = deps_.sessions->current();
    if (!session) return;
    auto tokens = deps_.sessions->ownerBoundTokenProvider(session->userId);
    if (!tokens) return;

    std::shared_ptr<SyncEngine> built;
    // A throwing factory ends like one that returns null: built stays empty and the start gives up
    // below, with nothing wired or activated.
    try {
        built = deps_.makeEngine(tokens);
    } catch (...) {
        Log("com.scrivet.mac", "sync").error("sync engine not built: " + Log::describe(std::current_exception()));
    }
    if (!built) return;
    // Must precede the wiring, which takes its weak references from engine_.
    setEngine(std::move(built));
    wireEngine(tokens);

    if (deps_.durable) deps_.durable->activate(session->userId, rotateDurabilitySession);
    if (auto slate = deps_.host.slateStore()) engine_->attachSlate(slate);
    deps_.host.sweepStaleDiscardableBlanks();

    wireHistoryAndClips();

    deps_.controller.resetPipeline();
    // Started only after the stores, controller and durable takes are attached, so what the
    // channel and the pull bring in meets hooks already in place.
    engine_->startRealtime();
    engine_->startInitialPull();
    // Sign-in passes true to bypass the gate's floor; the cadence and stale-take triggers pass
    // false.
    requestSonioxHintRefresh("sign-in", true);
    deps_.controller.sweepSonioxCheckpointOrphansIfDue(deps_.clock.now());
    deps_.host.observeProfileForNamePrompt();
}

void SyncSession::wireEngine(const std::shared_ptr<OwnerBoundTokenProvider>& tokens) {
    std::weak_ptr<SyncEngine> weakEngine = engine_;
    // With the engine gone the rename is refused. Otherwise the engine must admit a delete of the
    // entry's ID, the only one in the set.
    deps_.store.admitDictionaryRename = [weakEngine](const EntryID& id) {
        auto engine = weakEngine.lock();
        return engine != nullptr && engine->admitDictionaryDeletes({id});
    };
    deps_.controller.attachSyncEngine(weakEngine, tokens->ownerID(), tokens->sessionGenerationID());
    if (deps_.durable) deps_.durable->attachSyncEngine(weakEngine);

    const auto weakSelf = weak_.weak();
    // done is called even when the session is gone, so the engine still hears that the work ended.
    // It is tested first because calling an empty std::function throws.
    engine_->setAuxiliaryRefresh([weakSelf](SyncEngine::Done done) {
        if (auto* self = weakSelf.get()) self->auxiliaryRefresh();
        if (done) done();
    });
    deps_.controller.setOnSonioxHintStale([weakSelf] {
        if (auto* self = weakSelf.get()) self->requestSonioxHintRefresh("stale-take", false);
    });
}

void SyncSession::wireHistoryAndClips() {
    std::weak_ptr<SyncEngine> weakEngine = engine_;
    deps_.store.onHistoryMutate = [weakEngine] {
        if (auto engine = weakEngine.lock()) engine->pushHistorySoon();
    };
    deps_.store.onHistoryDelete = [weakEngine](const Uuid& id) {
        if (auto engine = weakEngine.lock()) engine->tombstoneHistory(id);
    };
    // Without an engine no clip counts as live.
    deps_.store.liveClipIDs = [weakEngine] {
        auto engine = weakEngine.lock();
        return engine ? engine->liveClipIDs() : std::set<std::string>{};
    };
    // The engine holds the store by reference, so the store outlives every call of this hook. Its
    // history's observers hear the rows again and re-read which of them still have a clip.
    engine_->setOnClipsChanged([store = &deps_.store] { store->history.set(store->history.value()); });
}

void SyncSession::auxiliaryRefresh() {
    requestSonioxHintRefresh("cadence", false);
    deps_.controller.prewarmStorageAdmissionIfAging();
    deps_.controller.sweepSonioxCheckpointOrphansIfDue(deps_.clock.now());
}

// Keeps engine_ and its hooks in place; only dropSyncEngine() lets go of the engine.
void SyncSession::stopSyncEngine() {
    main_.assertOnSequence("SyncSession::stopSyncEngine");
    if (!engine_) return;
    engine_->stop();
    deps_.router.setFixSuggestionOwner(engine_->fixSuggestionOwner());
}

// Gives up the session's reference without calling stop(), so a running engine needs
// stopSyncEngine() first.
void SyncSession::dropSyncEngine() {
    main_.assertOnSequence("SyncSession::dropSyncEngine");
    setEngine(nullptr);
    deps_.controller.detachSyncEngine();
    if (deps_.durable) deps_.durable->detachSyncEngine();
}

void SyncSession::requestSonioxHintRefresh(const std::string& trigger, bool bypassFloor) {
    main_.assertOnSequence("SyncSession::requestSonioxHintRefresh");
    // Once admitted, a refresh must reach finishRefresh() on each path, or the gate would not
    // learn that it ended.
    if (!deps_.gate.admit(deps_.clock.now(), bypassFloor)) return;
    sonioxLog().info("hint refresh trigger=" + trigger);
    refreshSonioxRoutingHint();
}

void SyncSession::refreshSonioxRoutingHint() {
    const auto session = deps_.sessions->current();
    // No session and no token provider both end as null tokens, and the gate is released at once
    // because no reply will come.
    auto tokens = session ? deps_.sessions->ownerBoundTokenProvider(session->userId) : nullptr;
    if (!tokens) {
        sonioxLog().info("hint refresh: no session/lease");
        return finishRefresh();
    }
    postAndReply(
        fetches_, deps_.mainQueue, weak_.weak(),
        [fetch = deps_.fetchHint, tokens](const CancelToken& cancel) {
            // A failed fetch still replies, as a transport failure, so that the gate's refresh ends.
            std::optional<HintReply> reply;
            try {
                reply = fetch(tokens, cancel);
            } catch (...) {
                sonioxLog().error("hint fetch failed: " + Log::describe(std::current_exception()));
            }
            return reply;
        },
        [tokens](SyncSession& self, std::optional<HintReply> reply) { self.hintArrived(tokens, reply); });
}

// The tokens are the ones the fetch was sent with, so the hint is parsed for the account that
// asked, even if another has signed in meanwhile. The checks run in order: a reply with status 503
// is logged by its status and its body is never parsed.
void SyncSession::hintArrived(const std::shared_ptr<OwnerBoundTokenProvider>& tokens,
                              const std::optional<HintReply>& reply) {
    main_.assertOnSequence("SyncSession::hintArrived");
    if (!reply) {
        sonioxLog().info("hint refresh: transport failure");
    } else if (reply->status != 200) {
        sonioxLog().info("hint refresh: status=" + std::to_string(reply->status));
    } else if (auto hint = SonioxRoutingHint::parse(reply->body, tokens->ownerID()); !hint) {
        sonioxLog().info("hint refresh: parse failure bytes=" + std::to_string(reply->body.size()));
    } else if (!tokens->isCurrent()) {
        sonioxLog().info("hint refresh: stale lease — hint discarded");
    } else {
        // hint is still in scope here from the condition above. The line is built before the hint
        // is moved into the cache, since its fields may not be read afterwards.
        const std::string line = "hint refresh: stored attempt=" + std::string(hint->shouldAttemptSoniox ? "true" : "false") +
                                 " config=" + std::to_string(hint->configVersion) + " context=" +
                                 std::string(contextWord(hint->contextMode));
        deps_.routingCache->store(std::move(*hint));
        sonioxLog().info(line);
    }
    finishRefresh();
}

// When finish() returns true, another refresh is requested at once, past the floor; it goes
// through the gate again like any other.
void SyncSession::finishRefresh() {
    if (deps_.gate.finish()) requestSonioxHintRefresh("queued-sign-in", true);
}

} // namespace scrivet
