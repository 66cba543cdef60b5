// The dictionary table: coalesced sync, pull-merge, push, pruning, deletions and their flush.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"
#include "ScrivetCore/Store/SyncEngineWork.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

namespace scrivet {

namespace {

// The type's name without its namespaces, e.g. "ScrivetError".
std::string unqualifiedName(const std::type_info* type) {
    // The runtime gives no type when the exception is a foreign one, so null has to be handled.
    if (!type) return "unknown";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type->name();
    // __cxa_demangle allocates its result with malloc, hence free and not delete. The name was
    // copied above, and after a failed demangling this frees null, which does nothing.
    std::free(demangled);
    // Namespaces end before the template arguments, if any.
    const auto end = name.find('<');
    // The search runs backwards from the first "<", so that a namespace inside the arguments is
    // not taken for the type's own: "scrivet::Box<std::string>" gives "Box<std::string>", where an
    // unbounded search would give "string>".
    const auto colons = name.rfind("::", end == std::string::npos ? std::string::npos : end);
    return colons == std::string::npos ? name : name.substr(colons + 2);
}

// What a failed push says in the log: the shape error's own description, else the error's type.
std::string pushFailureText(const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to sort an exception_ptr by type. The current exception type read
        // below is available only while the handler is active.
        std::rethrow_exception(error);
    } catch (const SupabaseSync::DictionaryPushShapeError& shape) {
        return shape.description();
    } catch (...) {
        return "dictionary push failed: " + unqualifiedName(abi::__cxa_current_exception_type());
    }
}

std::unordered_set<EntryID> entryIDs(const UserDictionary& dictionary) {
    std::unordered_set<EntryID> ids;
    for (const auto& [id, entry] : dictionary.entries()) ids.insert(id);
    return ids;
}

// The worker's answer reaches the main side as an optional without its error, so the text of a
// push failure travels inside the value.
struct PushOutcome {
    std::optional<SupabaseSync::Fingerprints> fingerprints; // none: the push failed
    std::string failure;
};

} // namespace

void SyncEngine::loadDictionaryState() {
    UserDefaults& defaults = *env_.defaults;
    // ownerID_ must be set before this, as it selects both the ledger's entries and the keys. The
    // call may also write, since it moves a legacy list into the ledger.
    pendingDeletes_ = loadDictionaryPendingDeletes(ownerID_, defaults, store_.dictionaryDeleteLedgerURL());
    pushFingerprints_ = fingerprints(defaults, pushFingerprintsKeyFor(ownerID_));
}

void SyncEngine::cancelDictionaryTasks() {
    pushTask_.cancel();
    pendingDeleteFlushTask_.cancel();
}

// --- Requests ---------------------------------------------------------------------------------

void SyncEngine::pushDictionarySoon() {
    sequence_.assertOnSequence("SyncEngine::pushDictionarySoon");
    debounce(pushTask_, dictionaryPushDelay, [](const auto& self) { self->runDictionaryFlight({}); });
}

// The ids are not needed: a push picks its rows by comparing them with the stored fingerprints, so
// an edited entry is found without being named.
void SyncEngine::commitEdit(const EntryID&, const EntryID&) { pushDictionarySoon(); }

void SyncEngine::schedulePendingDeleteFlush() {
    sequence_.assertOnSequence("SyncEngine::schedulePendingDeleteFlush");
    // The slot keeps the latest flush only; an earlier one is not cancelled and runs on.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    pendingDeleteFlushTask_.timer.reset();
    // The slot and the posted block share this flag, so a cancel still reaches a flush that is
    // queued but has not begun.
    pendingDeleteFlushTask_.cancelled = cancelled;
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    // Posted and not run at once, so that the caller finishes first: removeTerms takes the entries
    // out of the dictionary only after admitDictionaryDeletes has returned.
    env_.mainQueue->post([weak, cancelled] {
        auto self = weak.lock();
        if (!self || cancelled->load()) return;
        self->runDictionaryFlight({});
    });
}

// --- Deletions --------------------------------------------------------------------------------

bool SyncEngine::persistPendingDeletesChecked() {
    // The whole set is written each time, so callers change pendingDeletes_ first and undo the
    // change themselves when this returns false.
    const std::vector<std::string> ids(pendingDeletes_.begin(), pendingDeletes_.end());
    try {
        DictionaryDeleteLedgerFile::persist(ids, ownerSuffix(ownerID_), store_.dictionaryDeleteLedgerURL());
        return true;
    } catch (...) {
        syncLog().error("event=dictionary_ledger_write_failed " +
                        Log::kv("error", Log::describe(std::current_exception())));
        return false;
    }
}

void SyncEngine::forgetOldDeletions(Date now) {
    const auto ttl = std::chrono::duration<double>(recentlyDeletedTTL);
    // An item whose age equals the TTL is already forgotten.
    std::erase_if(recentlyDeleted_, [&](const auto& item) { return now - item.second >= ttl; });
}

// Returns true only once the ledger on disk holds the ids. Callers take entries out of the
// dictionary only after that; otherwise an entry could vanish here with no tombstone to send, and
// a later pull could bring it back.
bool SyncEngine::admitDictionaryDeletes(const std::vector<EntryID>& ids) {
    sequence_.assertOnSequence("SyncEngine::admitDictionaryDeletes");
    if (stopped_ || ids.empty()) return false;
    // A full copy is kept because erasing the new ids would not undo the insertion: with "a"
    // pending and "a", "b" requested, a failed write must leave "a" pending.
    const auto before = pendingDeletes_;
    for (const auto& id : ids) pendingDeletes_.insert(id.raw);
    const Date now = env_.clock->now();
    forgetOldDeletions(now);
    if (!persistPendingDeletesChecked()) {
        // The disk does not hold the deletion, so neither does memory.
        pendingDeletes_ = before;
        return false;
    }
    // This stamp goes on shielding the id after its tombstone was sent and it left
    // pendingDeletes_. For an entry deleted at 12:00, a pulled copy last seen at 11:50 is skipped,
    // while one last seen at 12:00 or later is merged.
    for (const auto& id : ids) recentlyDeleted_[id.raw] = now;
    schedulePendingDeleteFlush();
    return true;
}

bool SyncEngine::removeTerms(const std::vector<EntryID>& ids) {
    sequence_.assertOnSequence("SyncEngine::removeTerms");
    if (!admitDictionaryDeletes(ids)) return false;
    auto next = store_.dictionary.value();
    for (const auto& id : ids) next.remove(id);
    storeDictionary(std::move(next));
    return true;
}

void SyncEngine::storeDictionary(UserDictionary dictionary) {
    // An unchanged dictionary is neither published nor written again (most pulls change nothing).
    if (!(dictionary == store_.dictionary.value())) {
        store_.dictionary.set(std::move(dictionary));
        store_.saveDictionary();
    }
    // Runs for an unchanged dictionary too, since the prune also depends on the current time.
    if (auto* suppression = store_.sonioxContextSuppression())
        suppression->prune(entryIDs(store_.dictionary.value()), env_.clock->now());
}

void SyncEngine::flushPendingDeletes(Done done) {
    sequence_.assertOnSequence("SyncEngine::flushPendingDeletes");
    if (stopped_) return done();
    // A copy, because pendingDeletes_ shrinks as tombstones succeed. Ids admitted while this flush
    // runs are not in it and wait for another one.
    auto ids = std::make_shared<std::vector<std::string>>(pendingDeletes_.begin(), pendingDeletes_.end());
    flushPendingDeletesFrom(std::move(ids), 0, std::move(done));
}

// Sends one tombstone and calls itself with the next index when the answer is back. A failed one
// does not end the chain: if "a" fails in "a", "b", then "b" is still sent and "a" stays pending.
void SyncEngine::flushPendingDeletesFrom(std::shared_ptr<std::vector<std::string>> ids, std::size_t index, Done done) {
    if (stopped_ || index == ids->size()) return done();
    const std::string id = (*ids)[index];
    auto sync = sync_;
    onWorker<bool>(
        [sync, id](const CancelToken& token) {
            sync->deleteEntry(EntryID(id), token);
            // deleteEntry yields nothing to pass on; true marks success, as against the empty
            // optional of a failure.
            return true;
        },
        [this, ids, index, id, done](std::optional<bool> written) {
            // Stopped while the tombstone was on the wire: the id stays pending.
            if (stopped_) return done();
            // The order of the conditions matters: the id is erased first so that the ledger is
            // written without it, and after a failed tombstone neither step runs.
            if (written && pendingDeletes_.erase(id) > 0 && !persistPendingDeletesChecked()) {
                // The ledger still lists the id: keep it pending so that memory never claims less
                // than the disk; the next flush writes the (idempotent) tombstone again.
                pendingDeletes_.insert(id);
            }
            flushPendingDeletesFrom(ids, index + 1, done);
        });
}

// --- Pull-merge and push ----------------------------------------------------------------------

std::optional<std::string> SyncEngine::pullSince() const {
    // With no entries the stored watermark is ignored and everything is pulled; a delta from that
    // mark would leave out the older rows.
    if (store_.dictionary.value().entries().empty()) return std::nullopt;
    return env_.defaults->string(watermarkKeyFor(ownerID_));
}

// Seeds pushFingerprints_ in memory only. Both callers save them afterwards, syncDictionaryNow not
// before its push has ended.
void SyncEngine::mergeDictionaryDelta(std::function<void(bool)> done) {
    if (stopped_) return done(false);
    const auto since = pullSince();
    auto sync = sync_;
    onWorker<SupabaseSync::DictionaryDelta>(
        [sync, since](const CancelToken& token) { return sync->pullDictionaryDelta(since, token); },
        [this, since, done](std::optional<SupabaseSync::DictionaryDelta> delta) {
            // A failed pull changes nothing; one that returns after stop() is dropped.
            if (!delta || stopped_) return done(false);
            const std::set<std::string> deleted(delta->deletedKeys.begin(), delta->deletedKeys.end());
            // All changes are made on a copy and published once by storeDictionary, so observers
            // see no half-merged state.
            auto working = store_.dictionary.value();
            // Has to come before the merge loop: it is given the dictionary as it was before the
            // delta.
            if (auto* suppression = store_.sonioxContextSuppression())
                suppression->clearAffirmed(delta->entries, working);
            forgetOldDeletions(env_.clock->now());
            for (const auto& entry : delta->entries) {
                const auto& key = entry.id().raw;
                // When the delta lists a key both as an entry and as deleted, the deletion wins.
                if (deleted.contains(key) || pendingDeletes_.contains(key)) continue;
                // A copy last seen before this device deleted the entry is a stale copy.
                if (auto it = recentlyDeleted_.find(key); it != recentlyDeleted_.end() && entry.lastSeenAt < it->second)
                    continue;
                working.mergeRemote(entry);
            }
            for (const auto& key : deleted) working.remove(EntryID(key));
            // Also takes out entries whose deletion reached the ledger while the dictionary was
            // not saved without them, as when the process ended between the two steps.
            for (const auto& key : pendingDeletes_) working.remove(EntryID(key));
            storeDictionary(std::move(working));

            // Moved forward only after the merge is stored, so an interruption before this repeats
            // the pull and does not skip rows. Without a new watermark the old one stays.
            if (delta->watermark) env_.defaults->setString(watermarkKeyFor(ownerID_), *delta->watermark);
            std::vector<DictionaryEntry> merged;
            if (!delta->entries.empty())
                for (const auto& [id, entry] : store_.dictionary.value().entries()) merged.push_back(entry);
            const auto seeded = SupabaseSync::seededFingerprints(delta->entries, merged);
            SupabaseSync::keepSeededFingerprints(pushFingerprints_, seeded, !since.has_value());
            done(true);
        });
}

void SyncEngine::dictionaryPullMerge(std::function<void(bool)> done) {
    sequence_.assertOnSequence("SyncEngine::dictionaryPullMerge");
    mergeDictionaryDelta([this, done](bool merged) {
        if (merged) env_.defaults->setStringMap(pushFingerprintsKeyFor(ownerID_), pushFingerprints_);
        done(merged);
    });
}

// Pulls first, so that the push starts from the merged dictionary. The answer tells of the merge:
// a failed push is logged and still ends in true.
void SyncEngine::syncDictionaryNow(std::function<void(bool)> done) {
    sequence_.assertOnSequence("SyncEngine::syncDictionaryNow");
    mergeDictionaryDelta([this, done](bool merged) {
        // Stopped after the merge: the seeded fingerprints stay unsaved.
        if (!merged || stopped_) return done(false);
        auto sync = sync_;
        // The worker gets copies, so edits on the main side cannot race with it. An entry edited
        // meanwhile no longer matches the fingerprint pushed for it and goes out with a later
        // sync.
        auto dictionary = store_.dictionary.value();
        auto lastPushed = pushFingerprints_;
        onWorker<PushOutcome>(
            [sync, dictionary = std::move(dictionary), lastPushed = std::move(lastPushed)](const CancelToken& token) {
                PushOutcome outcome;
                try {
                    outcome.fingerprints = sync->pushDictionaryDelta(dictionary, lastPushed, token);
                } catch (...) {
                    outcome.failure = pushFailureText(std::current_exception());
                }
                return outcome;
            },
            [this, done](std::optional<PushOutcome> outcome) {
                if (outcome && outcome->fingerprints) {
                    if (!stopped_) pushFingerprints_ = std::move(*outcome->fingerprints);
                } else {
                    // The unpushed rows keep fingerprints that differ from theirs: the next sync sends them.
                    syncLog().error(outcome ? outcome->failure : "dictionary push failed: unknown");
                }
                env_.defaults->setStringMap(pushFingerprintsKeyFor(ownerID_), pushFingerprints_);
                done(true);
            });
    });
}

// --- Pruning ----------------------------------------------------------------------------------

void SyncEngine::pruneStale(Done done) {
    sequence_.assertOnSequence("SyncEngine::pruneStale");
    if (stopped_) return done();
    // The three passes work on one copy, each on what the one before left. If the deletions are
    // not admitted, the copy is dropped and the stored dictionary stays whole.
    auto pruned = store_.dictionary.value();
    std::vector<EntryID> removed = pruned.forgetStale(env_.clock->now());
    for (auto& id : pruned.dropRetiredAutoLearnings()) removed.push_back(std::move(id));
    for (auto& id : pruned.dropUntrustedJunkEdgeFragments()) removed.push_back(std::move(id));
    // Entries whose deletion cannot be made durable stay.
    if (!removed.empty() && admitDictionaryDeletes(removed)) storeDictionary(std::move(pruned));
    done();
}

} // namespace scrivet
