#pragma once
// The sync engine of one account session: its life cycle and pull schedule (the initial full pull,
// realtime-triggered merge-only pulls, the periodic catch-up) and its state in the user defaults.
//
// Files of the class:
//   SyncEngine.cpp                construction, start and stop, debounces, table tombstones, the passes
//   SyncEngineDictionary.cpp      the dictionary table: sync, pull-merge, deletions and their ledger
//   SyncEngineAccount.cpp         settings and dictation languages, insights, profile, the fact follow-up
//   SyncEngineAccountActions.cpp  the account-data actions and the fix-suggestion owner checks
//   SyncEngineSlate.cpp           the Slate notes, collections and note organisation
//   SyncEngineHistory.cpp         the history table
//   SyncEngineClips.cpp           clip records, clip pushes and deletions through the clip mutation queue
//   SyncEngineDefaults.cpp        the user-defaults keys and stored state, legacy lists, sign-out clears
//   SyncEngineWork.hpp            what the sources share: the worker hop, the sync log, optional completions

#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Dictionary/DictionaryDeleteLedgerFile.hpp"
#include "ScrivetCore/Store/ClipMetadataMutationQueue.hpp"
#include "ScrivetCore/Store/CoalescingSingleFlight.hpp"
#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class AppStore;
class HttpClient;
class MainQueue;
class NotificationCenter;
class SlateStore;
class TokenProvider;
class UserDefaults;
class WebSocketClient;
class WorkQueue;

// Thread safety: the static operations keep no state of their own; UserDefaults locks itself. An
// engine instance belongs to the main queue: it is made, called and released there (asserted), its
// network calls run on the worker queue and each resumption comes back to the main queue and tests
// `stopped` before it touches the store.
class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
public:
    using Owner = std::optional<std::string>;
    using Done = std::function<void()>;

    // The source of change signals: calls its `onChange` on any thread for every change of the
    // account's tables and every (re)join of its channel.
    class ChangeFeed {
    public:
        virtual ~ChangeFeed() = default;
        virtual void start() = 0;
        virtual void stop() = 0;
    };
    using ChangeFeedFactory = std::function<std::shared_ptr<ChangeFeed>(std::function<void()> onChange)>;

    // Where the engine runs: `clock` times its waits, `mainQueue` runs its tasks, `worker` its network
    // calls, `defaults` holds its sync state, `changeFeed` makes the realtime listener, `notifications`
    // hears the settings notice of a pulled settings change (none: the change is applied unannounced).
    struct Environment {
        Clock* clock = nullptr; // required; outlives the engine
        MainQueue* mainQueue = nullptr;
        std::shared_ptr<WorkQueue> worker;
        UserDefaults* defaults = nullptr;
        ChangeFeedFactory changeFeed;
        NotificationCenter* notifications = nullptr;
    };

    static constexpr Duration realtimePullDelay = std::chrono::milliseconds(400);
    static constexpr Duration catchUpInterval = std::chrono::seconds(300);
    static constexpr int usageStatsLimit = 140;
    static constexpr double recentlyDeletedTTL = 120.0;

    // Builds the engine on the main queue; opens no connection and starts no task. Refuses the
    // session manager itself as the token source (a programming error).
    static std::shared_ptr<SyncEngine> create(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                              AppStore& store, std::shared_ptr<HttpClient> session,
                                              Environment environment);
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    // The change feed over the realtime listener of the account.
    static ChangeFeedFactory listenerFeed(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens,
                                          std::shared_ptr<WebSocketClient> session, Clock& clock);

    // Starts the change feed and the periodic catch-up, once; nothing when stopped.
    void startRealtime();
    // Starts (or restarts) one full pull-and-merge; nothing when stopped.
    void startInitialPull();
    // Stops the engine for good: the feed stops, every task is cancelled; idempotent.
    void stop();

    // One complete refresh: the feed started when it is not running, a merge-only pull, the usage
    // rows, insights, profile and the auxiliary refresh; `done` hears its end (not when the engine
    // stops meanwhile). A call while one runs (or when stopped) answers `done` at once.
    void refreshNow(Done done);
    bool isRefreshing() const { return isRefreshing_; }
    // Extra work run at the end of each catch-up pass and of refreshNow(); it calls its argument when
    // it ends.
    void setAuxiliaryRefresh(std::function<void(Done)> work) { auxiliaryRefresh_ = std::move(work); }

    // Debounced request for one merge-only pull 0.4 s after the last request.
    void scheduleRealtimePull();
    // Starts the catch-up loop (a pass every 300 s, the first 300 s from now) unless it runs.
    void startPeriodicCatchUp();

    // The full pull-and-merge of every table, in order; `done` hears its end (not when stopped
    // while waiting, or when the engine is released).
    void pullAndMerge(Done done);
    // Pulls and merges every table without pushing or flushing; a failed dictionary pull leaves the
    // other tables for the next pull.
    void pullMergeOnly(Done done);
    // One coalesced dictionary sync: a request during a running flight marks one more pass and
    // hears false at once.
    void runDictionaryFlight(std::function<void(bool)> completion);

    // --- Dictionary (SyncEngineDictionary.cpp) ---
    static constexpr Duration dictionaryPushDelay = std::chrono::milliseconds(800);

    // Debounced request for one coalesced dictionary sync 0.8 s after the last request (learning
    // changed the dictionary); nothing when stopped.
    void pushDictionarySoon();
    // After the user edited a term: the same as pushDictionarySoon() (the ids are not used).
    void commitEdit(const EntryID& oldId, const EntryID& newId);
    // Records `ids` as pending deletions (treated as a set): the delete ledger is written first, then
    // each id is remembered for 120 s and one flush of the tombstones is scheduled. False when stopped,
    // given no ids, or when the ledger cannot be written; then the pending set is as it was before.
    bool admitDictionaryDeletes(const std::vector<EntryID>& ids);
    // Admits the deletions, then removes the entries from the store's dictionary, saves
    // "dictionary.json" and prunes the context suppressions. False when the deletions were not
    // admitted: nothing is removed.
    bool removeTerms(const std::vector<EntryID>& ids);
    // Writes the pending set to the owner's delete ledger; true when the ledger now holds it.
    bool persistPendingDeletesChecked();
    // Starts one coalesced dictionary flush and sync on the main queue, holding the engine weakly. An
    // earlier scheduled flush runs on.
    void schedulePendingDeleteFlush();
    // The dictionary watermark to pull from: none while the store's dictionary is empty.
    std::optional<std::string> pullSince() const;
    // When each recently deleted entry (raw id) was admitted for deletion.
    const std::map<std::string, Date>& recentlyDeleted() const { return recentlyDeleted_; }
    const std::map<std::string, std::string>& pushFingerprints() const { return pushFingerprints_; }

    // --- Settings and account data (SyncEngineAccount.cpp, SyncEngineAccountActions.cpp) ---
    // Every method here runs on the main queue and calls its completion exactly once: at once when
    // the engine is stopped (no network call then), else on the main queue when its work ends (the
    // engine is held until then). A network failure is absorbed (false, no reward, nothing) except by
    // the two fix-suggestion methods, which hand their error to the completion.
    using Completion = std::function<void(bool)>;
    using RewardCompletion = std::function<void(std::optional<VocabProgress::Reward>)>;
    // The suggestions, or the error (a CancellationError for a caller that is not the current owner).
    using FixSuggestionsCompletion =
        std::function<void(std::vector<DictionaryFixSuggestion> suggestions, std::exception_ptr error)>;
    // The server's status word, or the error.
    using FixAnswerCompletion = std::function<void(std::string status, std::exception_ptr error)>;

    // Pushes the store's settings and then its dictation languages in a task of its own, started on
    // the main queue (no delay); a newer call or stop() cancels a push not yet done. Until both have
    // reached the account the owner's "settings unsent" mark stays in the user defaults (set when the
    // call is made, unless the settings equal the account's copy as last seen), and a settings pull
    // pushes the local settings instead of applying the account's copy.
    void pushSettings();
    // Pulls the account's dictation languages into the store's settings (not while the settings are
    // marked unsent).
    void pullDictationLanguages(Done done);
    // Fetches the insights (with their tighten items), vocabulary, progress and due reviews into the
    // store; asks the server to compute insights when it has none. No call without an owner.
    void refreshInsights(Done done);
    // Fetches the profile, then the facts, into the store.
    void refreshUserProfile(Done done);
    // After a fact changed: the server rebuilds the profile, then the profile and facts are fetched
    // again (also when the rebuild failed); true exactly when the rebuild succeeded.
    void afterFactMutation(Completion done);

    // The owner fix suggestions belong to: none when stopped, without an owner-bound token source that
    // is still current, or without owner or session generation.
    std::optional<DictionaryFixOwner> fixSuggestionOwner() const;
    // Both first require `owner` to equal fixSuggestionOwner() (else a CancellationError, nothing sent).
    void pendingFixSuggestions(const DictionaryFixOwner& owner, FixSuggestionsCompletion done);
    // Schedules the realtime pull when the owner is still current and the status is "accepted",
    // "deleted" or "stale".
    void answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer, const DictionaryFixOwner& owner,
                             FixAnswerCompletion done);

    // The account-data actions: one backend call, then (when it succeeded and the engine still runs)
    // the refresh or local update of the store.
    void editUserFact(const std::string& id, const std::string& fact, Completion done);
    void commitVocab(const std::string& word, const std::optional<std::string>& replaces, const std::string& insightId,
                     Completion done);
    void commitVocabPicks(const std::string& insightId, const std::vector<std::string>& words, RewardCompletion done);
    void commitCut(const std::string& insightId, const std::string& filler, RewardCompletion done);
    void dismissInsight(const std::string& insightId, Completion done);
    // Removes the item from the store at once; the server's answer is ignored.
    void dismissTighten(const std::string& id, Done done);
    void retireVocab(const std::string& word, const std::string& kind, Done done);
    void markReviewed(const std::string& word, Completion done);
    void updateDisplayName(const std::string& name, Completion done);
    void updateProfileText(const std::string& text, Completion done);

    // --- Slate (SyncEngineSlate.cpp) ---
    static constexpr Duration slatePushDelay = std::chrono::milliseconds(800);

    // Attaches the Slate store, held weakly, and points its hooks at this engine (held weakly too):
    // onMutate → pushSlateSoon(), onDelete → tombstoneSlate(), onOrgMutate → pushSlateOrgSoon(),
    // onCollectionDelete → tombstoneSlateCollection(). Until a store is attached every Slate pull-merge
    // and push ends at once; the flushes do not need it.
    void attachSlate(const std::shared_ptr<SlateStore>& slate);
    std::shared_ptr<SlateStore> slate() const { return slate_.lock(); }

    // Debounced: 0.8 s after the last request, the notes flush and then the notes push. Nothing when
    // stopped; stop() cancels a pending one.
    void pushSlateSoon();
    // Debounced: 0.8 s after the last request, the collections flush and then the push of the
    // collections and the note organisation.
    void pushSlateOrgSoon();
    // A note deleted here: its lower-cased id joins the pending note deletions (stored at once) and one
    // flush of them starts. Nothing when stopped.
    void tombstoneSlate(const Uuid& noteID);
    // A collection deleted here: the same for its lower-cased id and the pending collection deletions.
    void tombstoneSlateCollection(std::string_view collectionID);

    // Sends the tombstone of each pending note; an accepted one leaves the set, a refused one stays
    // for the next flush. The set is stored after the last id.
    void flushSlatePendingDeletes(Done done);
    // The same for the pending collections.
    void flushSlateCollectionsPendingDeletes(Done done);
    // One pull-merge of the notes: delta from the watermark, merge (pending deletions kept out), the
    // watermark and seeded fingerprints stored; a failure changes nothing.
    void slatePullMerge(Done done);
    // One pull-merge of the collections and then of the note organisation; a failed collections pull
    // does not stop the organisation pull.
    void slateOrgPullMerge(Done done);
    // Sends the notes whose fingerprint changed; the returned map replaces the stored one.
    void slatePushNow(Done done);
    // Sends the changed collections and then the changed note organisation; nothing without an owner.
    void slateOrgPushNow(Done done);

    // The watermark to pull notes from: none while no store is attached or it holds no note.
    std::optional<std::string> slatePullSince() const;
    // The same for the note organisation, by the emptiness of the organisation map.
    std::optional<std::string> slateMetaPullSince() const;

    const std::set<std::string>& slatePendingDeletes() const { return slatePendingDeletes_; }
    const std::set<std::string>& slateCollectionsPendingDeletes() const { return slateCollectionsPendingDeletes_; }
    const std::map<std::string, std::string>& slatePushFingerprints() const { return slatePushFingerprints_; }
    const std::map<std::string, std::string>& slateCollectionsPushFingerprints() const {
        return slateCollectionsPushFingerprints_;
    }
    const std::map<std::string, std::string>& slateMetaPushFingerprints() const { return slateMetaPushFingerprints_; }

    // The fingerprints of a collection and of a note's organisation, equal to those the backend
    // client's pushes compute for the same records.
    static std::string collectionFingerprint(const SlateCollectionRecord& collection);
    static std::string metaFingerprint(const SlateNoteMeta& meta);
    // Lower-cased id → fingerprint of each pulled record whose merged record (same id, any case; the
    // later one of two) has the same fingerprint.
    static std::map<std::string, std::string> seededCollectionFingerprints(
        const std::vector<SlateCollectionRecord>& pulled, const std::vector<SlateCollectionRecord>& merged);
    static std::map<std::string, std::string> seededMetaFingerprints(const std::vector<SlateNoteMeta>& pulled,
                                                                     const std::vector<SlateNoteMeta>& merged);

    // --- History (SyncEngineHistory.cpp) ---
    // One pull-merge of the history table: delta from the watermark, merge, watermark and
    // fingerprints saved; a failure changes nothing.
    void historyPullMerge(Done done);
    // The history watermark to pull from: none while the store's history is empty.
    std::optional<std::string> historyPullSince() const;
    // One push of the rows whose fingerprint changed since they were last exchanged; a failure keeps
    // the fingerprints, so the same rows go out with the next push.
    void historyPushNow(Done done);
    // Writes the tombstones of the pending history deletions, one request each; a refused one stays
    // pending for the next flush.
    void flushHistoryPendingDeletes(Done done);
    // Debounced flush, pull-merge and push 0.8 s after the last request; stop() cancels it.
    void pushHistorySoon();
    // A history row deleted on this device: its lower-case id joins the stored pending deletions and
    // one flush starts (not kept: later calls neither cancel nor wait for it). Nothing when stopped.
    void tombstoneHistory(const Uuid& id);
    static constexpr Duration historyPushDelay = std::chrono::milliseconds(800);

    // --- Clips (SyncEngineClips.cpp) ---
    // What deleteClipNow() gives: the lower-cased storage path of the object to delete, or its error.
    using ClipDeletion = ClipMetadataMutationQueue::Result<std::string>;
    // The longest one change of clip rows may take before it fails (ScrivetError timeout) and the
    // next one runs.
    static constexpr Duration clipMutationBound = std::chrono::seconds(120);

    // One pull-merge of the clip table: a full pull while `clips` is empty, else a delta from the clip
    // watermark; ids pending or deleted during this engine's life stay out. `done` hears true when a
    // delta was pulled and merged, false when stopped, without a clip client or when the pull failed.
    void clipsPullMerge(std::function<void(bool merged)> done);
    // Pushes the clip rows whose fingerprint changed (pending deletions left out), through the clip
    // mutation queue; a failure changes nothing.
    void clipsPushNow(Done done);
    // Writes the tombstones of the pending clip deletions one by one through the clip mutation queue;
    // a failed one stays pending and the others go on. A deletion whose record this engine knew (one
    // deleteClipNow() could not finish) carries the record's storage path and deletes its object
    // too; any other carries no path, so the row keeps its own.
    void flushClipsPendingDeletes(Done done);
    // After a clip push of `snapshot` answered `pushed`: each snapshot record keeps the returned
    // fingerprint only while `clips` holds an identical record and its id is not pending deletion,
    // else its entry goes; other entries stay. The map is stored.
    void applyPushedClipFingerprints(const SupabaseSync::Fingerprints& pushed,
                                     const std::vector<DictationClipRecord>& snapshot);
    // Records `record` (its id lower-cased; a record with that id is replaced and the new one goes to
    // the end of `clips`) and runs, through the clip mutation queue, its push and a full read-back;
    // `completion` hears true when the row is live on the server with exactly the record's storage
    // path. The client is one over `tokens` when given, else the engine's clip client. False when
    // stopped before or meanwhile, or on any failure (the record then stays for a later push).
    void recordClipAndPushNow(DictationClipRecord record, std::shared_ptr<TokenProvider> tokens,
                              std::function<void(bool committed)> completion);
    // Tombstones the clip at once through the clip mutation queue, over `tokens` (which must be an
    // OwnerBoundTokenProvider, else ClipStorage::ClipError invalidOwnedPath before any change), and
    // hears the lower-cased storage path of its object, which the caller deletes. The clip leaves
    // `clips` and becomes pending before the call; it stops pending once the server resolved a path
    // owned by the user. Stopped before or meanwhile: ScrivetError cancelled. A path the server gives
    // that is not the user's own path of the clip: invalidOwnedPath (the id stays pending). Other
    // failures pass unchanged, the id left pending for the next flush. `completion` runs on the main
    // queue, also when the engine was released meanwhile (then: cancelled).
    void deleteClipNow(std::string id, std::shared_ptr<TokenProvider> tokens,
                       std::function<void(ClipDeletion)> completion);
    // The storage path of the first record of `clips` whose id equals the lower-cased `clipID`.
    std::optional<std::string> clipStoragePath(std::string_view clipID) const;
    std::optional<std::string> knownClipStoragePath(std::string_view id) const { return clipStoragePath(id); }
    // That storage path only while the stored push fingerprint of the clip equals the fingerprint of
    // its current record: the row was pushed in its current form.
    std::optional<std::string> committedClipStoragePath(std::string_view id) const;
    // The ids of the records in `clips`.
    std::set<std::string> liveClipIDs() const;
    // Called after a clip pull that changed the set of clip ids.
    void setOnClipsChanged(std::function<void()> callback) { onClipsChanged_ = std::move(callback); }
    const std::vector<DictationClipRecord>& clips() const { return clips_; }
    const std::set<std::string>& clipsPendingDeletes() const { return clipsPendingDeletes_; }
    const std::set<std::string>& recentlyDeletedClipIDs() const { return recentlyDeletedClipIDs_; }
    const std::map<std::string, std::string>& clipsPushFingerprints() const { return clipsPushFingerprints_; }

    // --- State ---
    bool stopped() const { return stopped_; }
    const Owner& ownerID() const { return ownerID_; }
    const std::optional<Uuid>& sessionGenerationID() const { return sessionGenerationID_; }
    bool realtimeRunning() const { return realtime_ != nullptr; }
    bool catchUpRunning() const { return catchUpTask_.cancelled != nullptr; }
    const std::set<std::string>& pendingDeletes() const { return pendingDeletes_; }
    const std::set<std::string>& historyPendingDeletes() const { return historyPendingDeletes_; }
    const std::map<std::string, std::string>& historyPushFingerprints() const { return historyPushFingerprints_; }

    // Pending-delete lists shared by whichever account is signed in.
    static constexpr std::string_view legacyPendingDeletesKey = "scrivet.pendingDeletes";
    static constexpr std::string_view slatePendingDeletesKey = "scrivet.slatePendingDeletes";
    static constexpr std::string_view slateCollectionsPendingDeletesKey = "scrivet.slateCollectionsPendingDeletes";
    static constexpr std::string_view historyPendingDeletesKey = "scrivet.historyPendingDeletes";
    static constexpr std::string_view clipsPendingDeletesKey = "scrivet.clipsPendingDeletes";

    // The owner suffix: the user id when present and not empty, else "anon"; case kept.
    static std::string ownerSuffix(const Owner& owner);

    // Per-owner keys: a fixed prefix and the owner suffix.
    static std::string watermarkKeyFor(const Owner& owner);
    static std::string pushFingerprintsKeyFor(const Owner& owner);
    static std::string pendingDeletesKeyFor(const Owner& owner);
    static std::string slateWatermarkKeyFor(const Owner& owner);
    static std::string slatePushFingerprintsKeyFor(const Owner& owner);
    static std::string slateCollectionsWatermarkKeyFor(const Owner& owner);
    static std::string slateCollectionsPushFingerprintsKeyFor(const Owner& owner);
    static std::string slateMetaWatermarkKeyFor(const Owner& owner);
    static std::string slateMetaPushFingerprintsKeyFor(const Owner& owner);
    static std::string historyWatermarkKeyFor(const Owner& owner);
    static std::string historyPushFingerprintsKeyFor(const Owner& owner);
    static std::string clipsWatermarkKeyFor(const Owner& owner);
    static std::string clipsPushFingerprintsKeyFor(const Owner& owner);
    // The Boolean mark of local settings not yet on the account (true while set).
    static std::string settingsUnsentKeyFor(const Owner& owner);

    // Removes "scrivet.pendingDeletes" unread and returns the distinct ids of the owner's legacy list,
    // ascending (a missing list or one that is not a list of texts: none). The owner's key stays.
    static std::vector<std::string> loadDictionaryPendingDeletesDiscardingLegacy(const Owner& ownerID,
                                                                               UserDefaults& defaults);
    // The dictionary deletions pending when an engine is made: the owner's delete ledger and the legacy
    // list. When the legacy list held ids, the ledger is rewritten with the union and, only when that
    // write succeeds, the owner's legacy key is removed; otherwise the key stays for the next engine.
    static std::set<std::string> loadDictionaryPendingDeletes(
        const Owner& ownerID, UserDefaults& defaults, const std::filesystem::path& ledgerURL,
        const DictionaryDeleteLedgerFile::Commit& commit = DictionaryDeleteLedgerFile::forceAtomicCommit);

    // A stored fingerprint map; anything but a map of texts reads as empty.
    static std::map<std::string, std::string> fingerprints(const UserDefaults& defaults, std::string_view key);
    // A stored pending-delete list as a set; a missing list reads as empty.
    static std::set<std::string> pendingDeleteSet(const UserDefaults& defaults, std::string_view key);

    // Sign-out clears: each removes exactly its keys of the signed-out user (and the shared lists of
    // its tables); missing keys are ignored.
    static void clearSlateSignOutState(UserDefaults& defaults, const Owner& userId);
    static void clearSlateOrgSignOutState(UserDefaults& defaults, const Owner& userId);
    static void clearHistorySignOutState(UserDefaults& defaults, const Owner& userId);
    static void clearDictionarySignOutState(UserDefaults& defaults, const Owner& userId);

private:
    // A task slot: a pending timer and the cancel flag of the work it started.
    struct Task {
        std::unique_ptr<Clock::Timer> timer;
        std::shared_ptr<std::atomic<bool>> cancelled;
        void cancel();
    };
    using Step = std::function<void(Done next)>;

    SyncEngine(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, AppStore& store,
               std::shared_ptr<HttpClient> session, Environment environment);
    void loadState();
    // Cancels the push and flush tasks of every table.
    void cancelTableTasks();

    // Runs `steps` in order while `live` holds, then `done`.
    void runSteps(std::shared_ptr<std::vector<Step>> steps, std::size_t index, std::function<bool()> live, Done done);
    // Runs `call` on the worker with the engine's lifetime token, which stop() and the release of the
    // engine stop (a request under way is cut); its result (none when it threw) comes back on the
    // main queue to `resume` while the engine lives.
    template <class T>
    void onWorker(std::function<T(const CancelToken&)> call, std::function<void(std::optional<T>)> resume);
    // Restarts `slot`'s timer: `body` runs `delay` after the last request unless the engine stopped
    // or was released meanwhile.
    void debounce(Task& slot, Duration delay, std::function<void(const std::shared_ptr<SyncEngine>&)> body);
    // A debounced push: the table's pending deletions, its pull-merge, then its push.
    void flushPullPush(void (SyncEngine::*flush)(Done), void (SyncEngine::*pull)(Done), void (SyncEngine::*push)(Done));
    // The pending deletions of the history and Slate tables. `tombstoneRow` adds `id` to `pending`,
    // stores the set under `key` and starts one `flush`; `flushTable` sends the tombstones of a
    // snapshot of `pending` one at a time (a refused one stays pending), then stores the set.
    using Tombstone = std::function<void(const SupabaseSync&, const std::string& id, const CancelToken&)>;
    void tombstoneRow(std::set<std::string> SyncEngine::*pending, std::string_view key, std::string id,
                      void (SyncEngine::*flush)(Done));
    void flushTable(std::set<std::string> SyncEngine::*pending, std::string_view key, Tombstone tombstone, Done done);
    void flushTableDeletes(std::set<std::string> SyncEngine::*pending, std::string_view key,
                           Tombstone tombstone, std::shared_ptr<const std::vector<std::string>> snapshot,
                           std::size_t index, Done done);
    void catchUpWait();
    void catchUpPass(const std::shared_ptr<std::atomic<bool>>& cancelled);
    void fetchUsage(Done done);
    void runAuxiliaryRefresh(Done done);

    // Table steps, one section per source.
    // --- Dictionary (SyncEngineDictionary.cpp) ---
    void loadDictionaryState();
    void cancelDictionaryTasks();
    void flushPendingDeletes(Done done);
    void syncDictionaryNow(std::function<void(bool)> done);
    void dictionaryPullMerge(std::function<void(bool pulled)> done);
    void pruneStale(Done done);
    // The pull-merge of the dictionary up to its seeded fingerprints (kept in memory): `done` hears
    // whether the delta was pulled and merged.
    void mergeDictionaryDelta(std::function<void(bool merged)> done);
    // Sends the tombstones of `ids` from `index` on, one at a time.
    void flushPendingDeletesFrom(std::shared_ptr<std::vector<std::string>> ids, std::size_t index, Done done);
    // Drops the recently deleted memory of entries admitted `recentlyDeletedTTL` or longer before `now`.
    void forgetOldDeletions(Date now);
    // Replaces the store's dictionary, writes "dictionary.json" atomically (a failure is logged) and
    // prunes the context suppressions to the entries left.
    void storeDictionary(UserDictionary dictionary);

    // --- Settings and account data (SyncEngineAccount.cpp) ---
    void loadAccountState();
    void cancelAccountTasks();
    // Applies the account's settings, or pushes the local ones while they are marked unsent.
    void settingsPullApply(Done done);
    // Starts a settings push in the settings task slot (cancelling the one there); `done` hears its
    // end, also when it is cancelled.
    void startSettingsPush(Done done);
    void runSettingsPush(const std::shared_ptr<std::atomic<bool>>& cancelled, const Owner& owner, Done done);
    bool settingsUnsent() const;
    // Sets the unsent mark unless `settings` equal the account's copy as last seen.
    void markSettingsUnsent(const Settings& settings);
    void applyInsightSet(const InsightSet& set);
    void refreshInsightsDetails(bool generated, Done done);
    // The shapes of the account-data actions (SyncEngineAccountActions.cpp), `call` run on the worker:
    // accepted (true) then the insights refreshed; a reward stored as the progress then the insights
    // refreshed; one text field of the profile sent, then written into the stored profile.
    void acceptedThenRefreshInsights(std::function<bool(const CancelToken&)> call, Completion done);
    void rewardedThenRefreshInsights(std::function<std::optional<VocabProgress::Reward>(const CancelToken&)> call,
                                     RewardCompletion done);
    void updateProfileField(std::string value, void (SupabaseSync::*send)(std::string_view, CancelToken) const,
                            std::string UserProfile::*field, Completion done);

    // --- Slate (SyncEngineSlate.cpp) ---
    void loadSlateState();
    void cancelSlateTasks();
    std::optional<std::string> slateCollectionsPullSince(const SlateStore& slate) const;
    void slateMetaPullMerge(const std::shared_ptr<SlateStore>& slate, Done done);
    // After a pull: the watermark stored when one came, the map updated by the seeded fingerprints
    // (replaced by them after a full pull) and stored.
    void keepPulled(const std::optional<std::string>& watermark, const std::string& watermarkKey,
                    std::map<std::string, std::string>& known, const std::map<std::string, std::string>& seeded,
                    bool fullPull, const std::string& fingerprintsKey);

    // --- History (SyncEngineHistory.cpp) ---
    void loadHistoryState();
    void cancelHistoryTasks();

    // --- Clips (SyncEngineClips.cpp) ---
    void loadClipState();
    void cancelClipTasks();
    void flushClipDeletion(std::shared_ptr<std::vector<std::string>> ids, std::size_t index, Done done);
    void storeClipsPushFingerprints();
    void storeClipsPendingDeletes();
    // Queues `operation` on the clip mutation queue, bounded by clipMutationBound and cut by the
    // engine's lifetime token; the worker waits for its result and brings it back on the main queue
    // to `resume`, with the engine when it still lives (else `self` is null).
    template <class T>
    void onClipQueue(std::function<T(const CancelToken&)> operation,
                     std::function<void(SyncEngine* self, ClipMetadataMutationQueue::Result<T>)> resume);

    // --- End of the table steps ---

    SupabaseConfig config_;
    std::shared_ptr<TokenProvider> tokens_;
    AppStore& store_;
    Environment env_;
    std::shared_ptr<SupabaseSync> sync_;
    std::shared_ptr<SupabaseSync> clipSync_;
    Owner ownerID_;
    std::optional<Uuid> sessionGenerationID_;
    Owner clipOwnerID_;
    bool stopped_ = false;
    // Stopped by stop() and by the release of the engine: every request of the engine takes it.
    CancelSource lifetime_;
    bool isRefreshing_ = false;
    std::function<void(Done)> auxiliaryRefresh_;
    SequenceChecker sequence_;
    CoalescingSingleFlight dictionarySyncFlight_;

    std::shared_ptr<ChangeFeed> realtime_;
    Task realtimePullTask_;
    Task catchUpTask_;
    Task initialPullTask_;

    // Dictionary state.
    std::set<std::string> pendingDeletes_;
    std::map<std::string, std::string> pushFingerprints_;
    std::map<std::string, Date> recentlyDeleted_;
    Task pushTask_;
    Task pendingDeleteFlushTask_;

    // Settings and account-data state.
    Task settingsPushTask_;
    // The settings as last seen on the account (pulled, or pushed with their languages); none yet.
    std::optional<Settings> accountSettings_;

    // Slate state.
    std::weak_ptr<SlateStore> slate_;
    Task slatePushTask_;
    Task slateOrgPushTask_;
    std::set<std::string> slatePendingDeletes_;
    std::map<std::string, std::string> slatePushFingerprints_;
    std::set<std::string> slateCollectionsPendingDeletes_;
    std::map<std::string, std::string> slateCollectionsPushFingerprints_;
    std::map<std::string, std::string> slateMetaPushFingerprints_;

    // History state.
    std::set<std::string> historyPendingDeletes_;
    std::map<std::string, std::string> historyPushFingerprints_;
    Task historyPushTask_;

    // Clip state.
    std::set<std::string> clipsPendingDeletes_;
    std::set<std::string> recentlyDeletedClipIDs_;
    // The owned storage path of each pending clip deletion whose record this engine knew.
    std::map<std::string, std::string> clipsPendingDeletePaths_;
    std::map<std::string, std::string> clipsPushFingerprints_;
    std::vector<DictationClipRecord> clips_;
    std::function<void()> onClipsChanged_;
    std::shared_ptr<HttpClient> clipSession_;
    // Shared with the operations queued on it, so that releasing the engine never waits for them.
    std::shared_ptr<ClipMetadataMutationQueue> clipMetadataMutations_;
};

} // namespace scrivet
