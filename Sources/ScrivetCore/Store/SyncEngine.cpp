/*
 * Keeps the local store and the account's tables in step through chains of asynchronous steps
 * driven from the main queue. A pass is a list of steps that runSteps walks: each step receives a
 * callback, and the next one starts only when that callback is called. Passes are started by the
 * initial pull, the change feed, the periodic catch-up and refreshNow. Requests run on the worker,
 * and their results are applied to the store afterwards. Timers and posted callbacks hold the
 * engine weakly, and stop() sets stopped_, which ends a chain at its next step.
 */
#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/AccountData/HistoryRecord.hpp"
#include "ScrivetCore/AccountData/RealtimeDictionaryListener.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SyncEngineWork.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <functional>
#include <stdexcept>

namespace scrivet {

namespace {

// Puts the listener behind the engine's feed interface, so that the engine starts and stops a feed
// without knowing its kind.
class ListenerFeed final : public SyncEngine::ChangeFeed {
public:
    explicit ListenerFeed(std::shared_ptr<RealtimeDictionaryListener> listener) : listener_(std::move(listener)) {}
    void start() override { listener_->start(); }
    void stop() override { listener_->stop(); }

private:
    std::shared_ptr<RealtimeDictionaryListener> listener_;
};

// A pass step that runs `body` (a callable or a member taking `Done`) on the engine while it
// lives, and nothing once it is gone.
template <class Body>
std::function<void(SyncEngine::Done)> whileAlive(std::weak_ptr<SyncEngine> weak, Body body) {
    // When the engine is gone, `next` is not called either: the chain ends here and its final
    // callback does not run.
    return [weak = std::move(weak), body = std::move(body)](SyncEngine::Done next) {
        if (auto self = weak.lock()) std::invoke(body, *self, std::move(next));
    };
}

} // namespace

void SyncEngine::Task::cancel() {
    // A callback already queued when its timer is cancelled still runs. It holds its own reference
    // to this flag, sees it set and returns. The slot then drops its reference, which marks it as
    // free.
    if (cancelled) cancelled->store(true);
    cancelled.reset();
    if (timer) timer->cancel();
    timer.reset();
}

SyncEngine::ChangeFeedFactory SyncEngine::listenerFeed(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                                       std::shared_ptr<WebSocketClient> session,
                                                       Clock& clock) {
    // The clock is captured by address, so it must outlive the factory and the feeds made from it.
    return [config = std::move(config), tokens = std::move(tokens), session = std::move(session),
            clock = &clock](std::function<void()> onChange) -> std::shared_ptr<ChangeFeed> {
        return std::make_shared<ListenerFeed>(
            RealtimeDictionaryListener::create(config, tokens, std::move(onChange), session, *clock));
    };
}

std::shared_ptr<SyncEngine> SyncEngine::create(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                               AppStore& store, std::shared_ptr<HttpClient> session,
                                               Environment environment) {
    // Checked before construction, because the constructor dereferences the main queue and the
    // clock.
    if (!environment.clock || !environment.mainQueue || !environment.worker || !environment.defaults) {
        throw std::invalid_argument("SyncEngine needs a clock, a main queue, a worker and user defaults");
    }
    // The owner is read once, in the constructor, and holds for the engine's whole life, so the
    // token source must be bound to one owner as well.
    if (std::dynamic_pointer_cast<SessionManager>(tokens)) {
        throw std::invalid_argument("SyncEngine takes an owner-bound token source, not the session manager");
    }
    std::shared_ptr<SyncEngine> engine(
        new SyncEngine(std::move(config), std::move(tokens), store, std::move(session), std::move(environment)));
    // Loaded only once a shared_ptr owns the engine: inside the constructor weak_from_this() would
    // still be empty.
    engine->loadState();
    return engine;
}

SyncEngine::SyncEngine(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, AppStore& store,
                       std::shared_ptr<HttpClient> session, Environment environment)
    : config_(std::move(config)), tokens_(std::move(tokens)), store_(store), env_(std::move(environment)),
      sequence_(*env_.mainQueue) {
    sequence_.assertOnSequence("SyncEngine");
    // A token source that names no owner is accepted; the owner and session fields then keep their
    // initial values.
    if (auto bound = std::dynamic_pointer_cast<OwnerBoundTokenProvider>(tokens_)) {
        ownerID_ = bound->ownerID();
        sessionGenerationID_ = bound->sessionGenerationID();
        clipOwnerID_ = ownerID_;
    }
    sync_ = std::make_shared<SupabaseSync>(config_, tokens_, session, *env_.clock);
    clipSession_ = session;
    clipMetadataMutations_ =
        std::make_shared<ClipMetadataMutationQueue>(ClipMetadataMutationQueue::Bound{*env_.clock, clipMutationBound});
    clipSync_ = std::make_shared<SupabaseSync>(config_, tokens_, session, *env_.clock);
}

SyncEngine::~SyncEngine() {
    // Released without stop(): the feed and the tasks end, `stopped` stays as it was.
    lifetime_.request_stop();
    if (realtime_) realtime_->stop();
    realtimePullTask_.cancel();
    catchUpTask_.cancel();
    initialPullTask_.cancel();
    cancelTableTasks();
}

void SyncEngine::loadState() {
    loadDictionaryState();
    loadAccountState();
    loadSlateState();
    loadHistoryState();
    loadClipState();
}

// --- Life cycle -------------------------------------------------------------------------------

void SyncEngine::startRealtime() {
    sequence_.assertOnSequence("SyncEngine::startRealtime");
    // A second call while a feed exists does nothing, so refreshNow can call this each time.
    if (stopped_ || realtime_) return;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    MainQueue* main = env_.mainQueue;
    // The callback only posts, so a feed may report from another thread. It does not lock the
    // engine there: that lock could become the last owner and destroy the engine off the main
    // queue.
    realtime_ = env_.changeFeed([weak, main] {
        main->post([weak] {
            if (auto self = weak.lock()) self->scheduleRealtimePull();
        });
    });
    realtime_->start();
    startPeriodicCatchUp();
}

void SyncEngine::startInitialPull() {
    sequence_.assertOnSequence("SyncEngine::startInitialPull");
    if (stopped_) return;
    // A new call withdraws an earlier one that has not begun.
    initialPullTask_.cancel();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    initialPullTask_.cancelled = cancelled;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    // Posted, not run at once, so the caller finishes first and a stop() or a second call can
    // still withdraw the pull.
    env_.mainQueue->post([weak, cancelled] {
        auto self = weak.lock();
        if (!self || cancelled->load()) return;
        auto steps = std::make_shared<std::vector<Step>>();
        steps->push_back([weak](Done next) {
            if (auto engine = weak.lock()) engine->pullAndMerge(std::move(next));
        });
        // The flag is tested before the step and after it. pullAndMerge walks its own list with no
        // such flag, so a pass that has begun is ended by stop(), not by this flag.
        self->runSteps(steps, 0, [cancelled] { return !cancelled->load(); }, [] {});
    });
}

void SyncEngine::stop() {
    sequence_.assertOnSequence("SyncEngine::stop");
    if (stopped_) return;
    // Set before anything is cancelled, so that whatever still returns during the shutdown finds
    // the engine stopped.
    stopped_ = true;
    lifetime_.request_stop(); // requests under way are cut; their answers are dropped on return
    if (realtime_) realtime_->stop();
    realtime_.reset();
    catchUpTask_.cancel();
    initialPullTask_.cancel();
    realtimePullTask_.cancel();
    cancelTableTasks();
}

void SyncEngine::cancelTableTasks() {
    cancelDictionaryTasks();
    cancelAccountTasks();
    cancelSlateTasks();
    cancelHistoryTasks();
    cancelClipTasks();
}

// --- Schedule ---------------------------------------------------------------------------------

void SyncEngine::debounce(Task& slot, Duration delay, std::function<void(const std::shared_ptr<SyncEngine>&)> body) {
    if (stopped_) return;
    // Each call restarts the wait: with a delay of 2 s, calls at 0 s and 1.5 s run the body once,
    // at 3.5 s.
    slot.cancel();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    slot.cancelled = cancelled;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    slot.timer = env_.clock->schedule(delay, std::nullopt, *env_.mainQueue, [weak, cancelled, body = std::move(body)] {
        auto self = weak.lock();
        if (!self || cancelled->load() || self->stopped_) return;
        // The body receives a strong reference, which it can capture to keep the engine alive
        // until its work ends.
        body(self);
    });
}

void SyncEngine::flushPullPush(void (SyncEngine::*flush)(Done), void (SyncEngine::*pull)(Done),
                               void (SyncEngine::*push)(Done)) {
    // The steps hold the engine until they end: a later request does not abandon work under way. The
    // pull comes before the push so that a row tombstoned on the server meanwhile is dropped here
    // instead of being written back as a live row.
    auto self = shared_from_this();
    auto steps = std::make_shared<std::vector<Step>>();
    // The flush is first, so that the pull reads the server after the local deletions were sent.
    for (auto step : {flush, pull, push}) steps->push_back([self, step](Done next) { ((*self).*step)(std::move(next)); });
    runSteps(steps, 0, [] { return true; }, [self] {});
}

void SyncEngine::tombstoneRow(std::set<std::string> SyncEngine::*pending, std::string_view key, std::string id,
                              void (SyncEngine::*flush)(Done)) {
    if (stopped_) return;
    auto& set = this->*pending;
    set.insert(std::move(id));
    // Stored before anything is sent: if the app ends now, the next engine still finds the
    // deletion pending.
    env_.defaults->setStringArray(key, {set.begin(), set.end()});
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    env_.mainQueue->post([weak, flush] {
        if (auto self = weak.lock()) ((*self).*flush)([] {});
    });
}

void SyncEngine::flushTable(std::set<std::string> SyncEngine::*pending, std::string_view key, Tombstone tombstone,
                            Done done) {
    const auto& set = this->*pending;
    // An empty set still calls `done`, since the steps that follow in a pass wait for it.
    if (stopped_ || set.empty()) return done();
    // Ids added while this flush runs are not in its snapshot; they stay pending for the next one.
    auto snapshot = std::make_shared<const std::vector<std::string>>(set.begin(), set.end());
    flushTableDeletes(pending, key, std::move(tombstone), std::move(snapshot), 0, std::move(done));
}

void SyncEngine::flushTableDeletes(std::set<std::string> SyncEngine::*pending, std::string_view key,
                                   Tombstone tombstone, std::shared_ptr<const std::vector<std::string>> snapshot,
                                   std::size_t index, Done done) {
    // Stopped: the set is not stored again, so the next engine sends what is left.
    if (stopped_) return;
    auto& set = this->*pending;
    if (index == snapshot->size()) {
        // Stored once, at the end of the flush. With {a, b} in the snapshot, b refused and c added
        // meanwhile, {b, c} is written.
        env_.defaults->setStringArray(key, {set.begin(), set.end()});
        return done();
    }
    // Sends one id at a time: the answer for this index starts the call for the next, so a refusal
    // does not hold back the ids after it.
    const std::string id = (*snapshot)[index];
    // The job takes its own reference to the sync client, so the worker touches no member of the
    // engine.
    auto sync = sync_;
    onWorker<bool>(
        [sync, tombstone, id](const CancelToken& token) {
            tombstone(*sync, id, token);
            // The value only says that the tombstone call returned without throwing; a failed job
            // gives an empty `sent`.
            return true;
        },
        [this, pending, key, tombstone, snapshot, index, id, done](std::optional<bool> sent) {
            if (stopped_) return;
            // A refused tombstone keeps its id for the next flush.
            if (sent) (this->*pending).erase(id);
            flushTableDeletes(pending, key, tombstone, snapshot, index + 1, done);
        });
}

// Change events that follow each other closely restart one wait, so a burst of them ends in a
// single pull.
void SyncEngine::scheduleRealtimePull() {
    sequence_.assertOnSequence("SyncEngine::scheduleRealtimePull");
    // The body holds the engine until the pull ends.
    debounce(realtimePullTask_, realtimePullDelay, [](const auto& self) { self->pullMergeOnly([self] {}); });
}

void SyncEngine::startPeriodicCatchUp() {
    sequence_.assertOnSequence("SyncEngine::startPeriodicCatchUp");
    // The flag doubles as the sign that the loop is running. It stays set during a pass, when no
    // timer is waiting, so a second loop cannot start.
    if (catchUpTask_.cancelled || stopped_) return;
    catchUpTask_.cancelled = std::make_shared<std::atomic<bool>>(false);
    catchUpWait();
}

void SyncEngine::catchUpWait() {
    auto cancelled = catchUpTask_.cancelled;
    if (!cancelled || cancelled->load()) return;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    // The timer fires once and is set again only after the pass has ended, so passes never
    // overlap. If a pass takes 20 s, the next begins catchUpInterval after its end, not after its
    // start.
    catchUpTask_.timer = env_.clock->schedule(catchUpInterval, std::nullopt, *env_.mainQueue, [weak, cancelled] {
        auto self = weak.lock();
        if (!self || cancelled->load() || self->stopped_) return;
        self->catchUpPass(cancelled);
    });
}

void SyncEngine::catchUpPass(const std::shared_ptr<std::atomic<bool>>& cancelled) {
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    auto steps = std::make_shared<std::vector<Step>>();
    // The flight's result is ignored here: the other tables are pulled even when the dictionary
    // failed, unlike in pullMergeOnly.
    steps->push_back(whileAlive(weak, [](SyncEngine& e, Done next) { e.runDictionaryFlight([next](bool) { next(); }); }));
    steps->push_back(whileAlive(weak, &SyncEngine::slatePullMerge));
    steps->push_back(whileAlive(weak, &SyncEngine::slateOrgPullMerge));
    steps->push_back(whileAlive(weak, &SyncEngine::historyPullMerge));
    steps->push_back(whileAlive(weak, [](SyncEngine& e, Done next) { e.clipsPullMerge([next](bool) { next(); }); }));
    steps->push_back(whileAlive(weak, &SyncEngine::fetchUsage));
    steps->push_back(whileAlive(weak, &SyncEngine::refreshUserProfile));
    steps->push_back(whileAlive(weak, &SyncEngine::refreshInsights));
    steps->push_back(whileAlive(weak, &SyncEngine::runAuxiliaryRefresh));
    // The next wait begins only if this loop was neither cancelled nor stopped while the pass ran.
    runSteps(steps, 0, [cancelled] { return !cancelled->load(); }, [weak, cancelled] {
        if (auto self = weak.lock(); self && !cancelled->load() && !self->stopped_) self->catchUpWait();
    });
}

// Walks the list by calling itself from each step's callback. A step must call its callback
// exactly once: without the call the chain stops silently, and a second call would run the
// remaining steps twice.
void SyncEngine::runSteps(std::shared_ptr<std::vector<Step>> steps, std::size_t index, std::function<bool()> live,
                          Done done) {
    // Tested before each step and once more before `done`, so a chain that was ended does not call
    // `done`.
    if (stopped_ || !live()) return;
    if (index == steps->size()) {
        done();
        return;
    }
    // The callback keeps the list alive but not the engine; a step that needs the engine until it
    // ends must hold it itself.
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    (*steps)[index]([weak, steps, index, live, done] {
        if (auto self = weak.lock()) self->runSteps(steps, index + 1, live, done);
    });
}

// --- Passes -----------------------------------------------------------------------------------

void SyncEngine::runDictionaryFlight(std::function<void(bool)> completion) {
    sequence_.assertOnSequence("SyncEngine::runDictionaryFlight");
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    // The flight learns of its end through `finished`, so the paths on which the engine is gone
    // report false instead of returning silently.
    dictionarySyncFlight_.run(
        [weak](CoalescingSingleFlight::Finished finished) {
            auto self = weak.lock();
            if (!self) {
                finished(false);
                return;
            }
            // Pending deletions are sent before the dictionary is synced.
            self->flushPendingDeletes([weak, finished] {
                auto engine = weak.lock();
                if (!engine) {
                    finished(false);
                    return;
                }
                engine->syncDictionaryNow(finished);
            });
        },
        std::move(completion));
}

// The full pass. Notes, their organisation, history and clips each go through the same order: send
// pending deletions, pull and merge, then push.
void SyncEngine::pullAndMerge(Done done) {
    sequence_.assertOnSequence("SyncEngine::pullAndMerge");
    if (stopped_) return;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    // On the heap, because the steps run after this function has returned; the first step writes
    // it and the second reads it.
    auto flightSucceeded = std::make_shared<bool>(false);
    auto steps = std::make_shared<std::vector<Step>>();
    steps->push_back(whileAlive(weak, [flightSucceeded](SyncEngine& e, Done next) {
        e.runDictionaryFlight([flightSucceeded, next](bool result) {
            *flightSucceeded = result;
            next();
        });
    }));
    steps->push_back(whileAlive(weak, [flightSucceeded](SyncEngine& e, Done next) {
        if (*flightSucceeded) e.pruneStale(std::move(next));
        else next();
    }));
    steps->push_back(whileAlive(weak, &SyncEngine::settingsPullApply));
    steps->push_back(whileAlive(weak, &SyncEngine::pullDictationLanguages));
    steps->push_back(whileAlive(weak, &SyncEngine::flushSlatePendingDeletes));
    steps->push_back(whileAlive(weak, &SyncEngine::slatePullMerge));
    steps->push_back(whileAlive(weak, &SyncEngine::slatePushNow));
    steps->push_back(whileAlive(weak, &SyncEngine::flushSlateCollectionsPendingDeletes));
    steps->push_back(whileAlive(weak, &SyncEngine::slateOrgPullMerge));
    steps->push_back(whileAlive(weak, &SyncEngine::slateOrgPushNow));
    steps->push_back(whileAlive(weak, &SyncEngine::flushHistoryPendingDeletes));
    steps->push_back(whileAlive(weak, &SyncEngine::historyPullMerge));
    steps->push_back(whileAlive(weak, &SyncEngine::historyPushNow));
    steps->push_back(whileAlive(weak, &SyncEngine::flushClipsPendingDeletes));
    steps->push_back(whileAlive(weak, [](SyncEngine& e, Done next) { e.clipsPullMerge([next](bool) { next(); }); }));
    steps->push_back(whileAlive(weak, &SyncEngine::clipsPushNow));
    steps->push_back(whileAlive(weak, &SyncEngine::fetchUsage));
    steps->push_back(whileAlive(weak, &SyncEngine::refreshInsights));
    steps->push_back(whileAlive(weak, &SyncEngine::refreshUserProfile));
    // No flag of its own: only stop() or the end of the engine cuts this pass short, and then
    // `done` is not called.
    runSteps(steps, 0, [] { return true; }, std::move(done));
}

// Pulls and merges without the push steps of pullAndMerge, for change events and for refreshNow.
void SyncEngine::pullMergeOnly(Done done) {
    sequence_.assertOnSequence("SyncEngine::pullMergeOnly");
    if (stopped_) return;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    auto dictionaryPulled = std::make_shared<bool>(false);
    auto steps = std::make_shared<std::vector<Step>>();
    steps->push_back(whileAlive(weak, [dictionaryPulled](SyncEngine& e, Done next) {
        e.dictionaryPullMerge([dictionaryPulled, next](bool pulled) {
            *dictionaryPulled = pulled;
            next();
        });
    }));
    // A failed dictionary pull ends the whole pull: the other tables wait for the next one.
    auto table = [weak, dictionaryPulled](void (SyncEngine::*pull)(Done)) {
        return whileAlive(weak, [dictionaryPulled, pull](SyncEngine& e, Done next) {
            // After a failed dictionary pull each remaining step only calls `next`, so the chain
            // still reaches `done`. refreshNow depends on that to go on with its own later steps.
            if (*dictionaryPulled) (e.*pull)(std::move(next));
            else next();
        });
    };
    steps->push_back(table(&SyncEngine::slatePullMerge));
    steps->push_back(table(&SyncEngine::slateOrgPullMerge));
    steps->push_back(table(&SyncEngine::historyPullMerge));
    // Written out because the clip pull reports a bool and so does not fit the signature `table`
    // takes.
    steps->push_back(whileAlive(weak, [dictionaryPulled](SyncEngine& e, Done next) {
        if (*dictionaryPulled) e.clipsPullMerge([next](bool) { next(); });
        else next();
    }));
    runSteps(steps, 0, [] { return true; }, std::move(done));
}

void SyncEngine::refreshNow(Done done) {
    sequence_.assertOnSequence("SyncEngine::refreshNow");
    // A call during a refresh gets `done` at once; it does not wait for the refresh under way.
    if (stopped_ || isRefreshing_) return done();
    isRefreshing_ = true;
    startRealtime();
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    auto steps = std::make_shared<std::vector<Step>>();
    steps->push_back(whileAlive(weak, &SyncEngine::pullMergeOnly));
    steps->push_back(whileAlive(weak, &SyncEngine::fetchUsage));
    steps->push_back(whileAlive(weak, &SyncEngine::refreshInsights));
    steps->push_back(whileAlive(weak, &SyncEngine::refreshUserProfile));
    steps->push_back(whileAlive(weak, &SyncEngine::runAuxiliaryRefresh));
    auto finish = std::make_shared<Done>(std::move(done));
    runSteps(steps, 0, [] { return true; }, [weak, finish] {
        // Cleared before `done` runs, so that the callback may itself ask for another refresh.
        if (auto self = weak.lock()) self->isRefreshing_ = false;
        (*finish)();
    });
}

void SyncEngine::runAuxiliaryRefresh(Done done) {
    // With no refresh installed, `done` is called directly, so passes can always list this step.
    if (!auxiliaryRefresh_ || stopped_) return done();
    auxiliaryRefresh_(std::move(done));
}

void SyncEngine::fetchUsage(Done done) {
    if (stopped_) return done();
    auto sync = sync_;
    onWorker<std::vector<UsageDay>>(
        [sync](const CancelToken& token) { return sync->fetchUsageStats(usageStatsLimit, token); },
        [this, done](std::optional<std::vector<UsageDay>> days) {
            if (stopped_) return;
            // A failed fetch gives no days: the store keeps the statistics it has, and the pass
            // goes on.
            if (days) store_.applyUsageStats(*days);
            done();
        });
}

} // namespace scrivet
