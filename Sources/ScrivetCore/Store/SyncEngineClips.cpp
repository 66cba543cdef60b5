// The clip table: record pull-merge and push, clip deletions and the clip actions. Every change of
// clip rows on the server (push, tombstone, record, delete) runs through the engine's clip mutation
// queue, one at a time in call order; pulls run on the engine's worker.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Store/SyncEngineWork.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <future>
#include <unordered_map>

namespace scrivet {

namespace {

using Fingerprints = SupabaseSync::Fingerprints;
using Records = std::vector<DictationClipRecord>;

std::string lowerID(std::string_view id) { return Text::lowercased(id); }

ScrivetError notCommittedLive() { return ScrivetError::invalidAudio("clip metadata did not commit live"); }

SyncEngine::ClipDeletion deletionFailure(std::exception_ptr error) {
    return SyncEngine::ClipDeletion::failure(std::move(error));
}

SyncEngine::ClipDeletion cancelledDeletion() { return deletionFailure(std::make_exception_ptr(ScrivetError::cancelled())); }

SyncEngine::ClipDeletion invalidOwnedPath() {
    return deletionFailure(std::make_exception_ptr(ClipStorage::ClipError::invalidOwnedPath()));
}

// Whether the stored push fingerprint of the record's id is the fingerprint of the record as it is:
// its row was pushed in this form.
bool isCommitted(const DictationClipRecord& record, const Fingerprints& pushed) {
    auto stored = pushed.find(lowerID(record.id));
    return stored != pushed.end() && stored->second == SupabaseSync::clipRowFingerprint(record);
}

// What one clip push sends: the records not pending deletion whose row was not pushed in its current
// form, with the fingerprints stored for them. A committed row would stay off the wire and get back
// the fingerprint it has, so leaving it out changes nothing but the work: a take no longer copies and
// fingerprints every clip of the account twice over.
struct ClipPushSnapshot {
    Records records;
    Fingerprints lastPushed;
};

std::shared_ptr<const ClipPushSnapshot> clipPushSnapshot(const Records& clips, const std::set<std::string>& pendingDeletes,
                                                         const Fingerprints& pushed) {
    auto snapshot = std::make_shared<ClipPushSnapshot>();
    for (const auto& record : clips) {
        if (pendingDeletes.contains(record.id) || isCommitted(record, pushed)) continue;
        snapshot->records.push_back(record);
        if (auto stored = pushed.find(lowerID(record.id)); stored != pushed.end())
            snapshot->lastPushed.insert(*stored);
    }
    return snapshot;
}

std::set<std::string> idsOf(const Records& records) {
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record.id);
    return ids;
}

// The record-and-verify mutation: push the snapshot, read the whole table back (a page at a time),
// and yield the pushed fingerprints only when `record` is live there with exactly its storage path.
Fingerprints recordAndVerify(const SupabaseSync& client, const DictationClipRecord& record, const Records& snapshot,
                             const Fingerprints& lastPushed, const CancelToken& token) {
    auto pushed = client.pushClipsDelta(snapshot, lastPushed, token);
    if (!client.clipLiveWithStoragePath(record, token)) throw notCommittedLive();
    return pushed;
}

} // namespace

template <class T>
void SyncEngine::onClipQueue(std::function<T(const CancelToken&)> operation,
                             std::function<void(SyncEngine* self, ClipMetadataMutationQueue::Result<T>)> resume) {
    using Result = ClipMetadataMutationQueue::Result<T>;
    auto answer = std::make_shared<std::promise<Result>>();
    auto queue = clipMetadataMutations_;
    // Queued here, on the main queue, so that mutations run in the order of the calls. The operation
    // holds the queue: an engine released while operations wait does not wait for them. The queue's
    // bound and the engine's lifetime cut it, so the worker's wait below ends too.
    queue->run<T>(
        [queue, operation = std::move(operation)](const CancelToken& token) mutable -> T { return operation(token); },
        [answer](Result result) { answer->set_value(std::move(result)); }, lifetime_.get_token());
    // The engine's worker waits for the answer and brings it back to the main queue, as it does for
    // its own calls: whoever waits for the worker to be idle has seen the mutation end.
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    MainQueue* main = env_.mainQueue;
    env_.worker->post([weak, main, answer, resume = std::move(resume)] {
        auto result = std::make_shared<Result>(answer->get_future().get());
        main->post([weak, result, resume] {
            auto self = weak.lock();
            resume(self.get(), std::move(*result));
        });
    });
}

void SyncEngine::loadClipState() {
    UserDefaults& defaults = *env_.defaults;
    clipsPendingDeletes_ = pendingDeleteSet(defaults, clipsPendingDeletesKey);
    recentlyDeletedClipIDs_ = clipsPendingDeletes_;
    clipsPushFingerprints_ = fingerprints(defaults, clipsPushFingerprintsKeyFor(clipOwnerID_));
}

// There is no debounced clip push: new clips go out at once through recordClipAndPushNow().
void SyncEngine::cancelClipTasks() {}

void SyncEngine::storeClipsPushFingerprints() {
    env_.defaults->setStringMap(clipsPushFingerprintsKeyFor(clipOwnerID_), clipsPushFingerprints_);
}

void SyncEngine::storeClipsPendingDeletes() {
    env_.defaults->setStringArray(clipsPendingDeletesKey,
                                  std::vector<std::string>(clipsPendingDeletes_.begin(), clipsPendingDeletes_.end()));
}

// --- Table cycle ------------------------------------------------------------------------------

void SyncEngine::clipsPullMerge(std::function<void(bool merged)> done) {
    sequence_.assertOnSequence("SyncEngine::clipsPullMerge");
    if (stopped_ || !clipSync_) return done(false);
    // A new engine starts with no clips, so its first pull reads the whole table.
    std::optional<std::string> since;
    if (!clips_.empty()) since = env_.defaults->string(clipsWatermarkKeyFor(clipOwnerID_));
    auto sync = clipSync_;
    onWorker<ClipDelta>([sync, since](const CancelToken& token) { return sync->pullClipsDelta(since, token); },
                        [this, since, done](std::optional<ClipDelta> delta) {
                            // Stopped while the pull was on the wire: the delta is dropped.
                            if (stopped_ || !delta) return done(false);
                            auto shielded = clipsPendingDeletes_;
                            shielded.insert(recentlyDeletedClipIDs_.begin(), recentlyDeletedClipIDs_.end());
                            // Merged where the clips lie: the account's clips are not copied at each pull.
                            const bool idsChanged =
                                ClipMerge::mergeInto(clips_, delta->clips, delta->deletedIDs, shielded);
                            if (delta->watermark) {
                                env_.defaults->setString(clipsWatermarkKeyFor(clipOwnerID_), *delta->watermark);
                            }
                            SupabaseSync::keepSeededFingerprints(
                                clipsPushFingerprints_, SupabaseSync::seededClipFingerprints(delta->clips, clips_),
                                !since.has_value());
                            storeClipsPushFingerprints();
                            if (idsChanged && onClipsChanged_) onClipsChanged_();
                            done(true);
                        });
}

void SyncEngine::clipsPushNow(Done done) {
    sequence_.assertOnSequence("SyncEngine::clipsPushNow");
    if (stopped_ || !clipSync_) return done();
    auto snapshot = clipPushSnapshot(clips_, clipsPendingDeletes_, clipsPushFingerprints_);
    auto sync = clipSync_;
    onClipQueue<Fingerprints>(
        [sync, snapshot](const CancelToken& token) {
            return sync->pushClipsDelta(snapshot->records, snapshot->lastPushed, token);
        },
        [snapshot, done](SyncEngine* self, ClipMetadataMutationQueue::Result<Fingerprints> result) {
            if (!self) return;
            if (result.succeeded() && !self->stopped_)
                self->applyPushedClipFingerprints(result.take(), snapshot->records);
            done();
        });
}

void SyncEngine::applyPushedClipFingerprints(const Fingerprints& pushed, const Records& snapshot) {
    sequence_.assertOnSequence("SyncEngine::applyPushedClipFingerprints");
    // The current record of each id sent (the first one of an id), found in one pass.
    std::unordered_map<std::string, const DictationClipRecord*> current;
    for (const auto& sent : snapshot) current.emplace(lowerID(sent.id), nullptr);
    for (const auto& record : clips_) {
        auto known = current.find(lowerID(record.id));
        if (known != current.end() && !known->second) known->second = &record;
    }
    for (const auto& sent : snapshot) {
        const auto id = lowerID(sent.id);
        if (clipsPendingDeletes_.contains(id)) {
            clipsPushFingerprints_.erase(id);
            continue;
        }
        // Changed or gone while the push was in flight: pushed again, or not at all.
        const DictationClipRecord* now = current.at(id);
        if (!now || !(*now == sent)) {
            clipsPushFingerprints_.erase(id);
            continue;
        }
        if (auto fingerprint = pushed.find(id); fingerprint != pushed.end()) {
            clipsPushFingerprints_[id] = fingerprint->second;
        } else {
            clipsPushFingerprints_.erase(id);
        }
    }
    storeClipsPushFingerprints();
}

void SyncEngine::flushClipsPendingDeletes(Done done) {
    sequence_.assertOnSequence("SyncEngine::flushClipsPendingDeletes");
    if (stopped_ || !clipSync_ || clipsPendingDeletes_.empty()) return done();
    auto ids = std::make_shared<std::vector<std::string>>(clipsPendingDeletes_.begin(), clipsPendingDeletes_.end());
    flushClipDeletion(std::move(ids), 0, std::move(done));
}

// One tombstone at a time: each waits for the one before, so a record or delete entered meanwhile can
// run between two of them.
void SyncEngine::flushClipDeletion(std::shared_ptr<std::vector<std::string>> ids, std::size_t index, Done done) {
    // Stopped: nothing more is stored.
    if (stopped_) return done();
    if (index == ids->size()) {
        storeClipsPushFingerprints();
        storeClipsPendingDeletes();
        return done();
    }
    const std::string id = (*ids)[index];
    // The row's own storage path when this engine knows it: the tombstone carries it and the object
    // is deleted after it. Otherwise the tombstone carries no path, and the row keeps the one the
    // server has (a path of our own making would hide the real object from every later deletion).
    std::optional<std::string> path;
    if (auto known = clipsPendingDeletePaths_.find(id); known != clipsPendingDeletePaths_.end()) path = known->second;
    auto sync = clipSync_;
    onClipQueue<void>(
        [sync, id, path](const CancelToken& token) {
            sync->deleteClip(id, path, token);
            if (path) ClipStorage::deleteObject(*path, *sync, token);
        },
        [ids, index, id, done](SyncEngine* self, ClipMetadataMutationQueue::Result<void> result) {
            if (!self) return;
            // A failed tombstone or object deletion stays pending; the others go on.
            if (result.succeeded()) {
                self->clipsPushFingerprints_.erase(id);
                self->recentlyDeletedClipIDs_.insert(id);
                self->clipsPendingDeletes_.erase(id);
                self->clipsPendingDeletePaths_.erase(id);
            }
            self->flushClipDeletion(ids, index + 1, done);
        });
}

// --- Clip actions -----------------------------------------------------------------------------

void SyncEngine::recordClipAndPushNow(DictationClipRecord record, std::shared_ptr<TokenProvider> tokens,
                                      std::function<void(bool committed)> completion) {
    sequence_.assertOnSequence("SyncEngine::recordClipAndPushNow");
    if (stopped_) return completion(false);
    record.id = lowerID(record.id);
    std::erase_if(clips_, [&](const DictationClipRecord& known) { return known.id == record.id; });
    clips_.push_back(record);
    std::shared_ptr<SupabaseSync> client =
        tokens ? std::make_shared<SupabaseSync>(config_, std::move(tokens), clipSession_, *env_.clock) : clipSync_;
    if (!client) return completion(false);
    auto snapshot = clipPushSnapshot(clips_, clipsPendingDeletes_, clipsPushFingerprints_);
    onClipQueue<Fingerprints>(
        [client, record = std::move(record), snapshot](const CancelToken& token) {
            return recordAndVerify(*client, record, snapshot->records, snapshot->lastPushed, token);
        },
        [snapshot, completion = std::move(completion)](SyncEngine* self,
                                                        ClipMetadataMutationQueue::Result<Fingerprints> result) {
            // On failure the record stays in `clips` and goes out with a later push.
            if (!self || !result.succeeded() || self->stopped_) return completion(false);
            self->applyPushedClipFingerprints(result.take(), snapshot->records);
            completion(true);
        });
}

void SyncEngine::deleteClipNow(std::string id, std::shared_ptr<TokenProvider> tokens,
                               std::function<void(ClipDeletion)> completion) {
    sequence_.assertOnSequence("SyncEngine::deleteClipNow");
    if (stopped_) return completion(cancelledDeletion());
    id = lowerID(id);
    auto known = clipStoragePath(id);
    if (auto pending = clipsPendingDeletePaths_.find(id); !known && pending != clipsPendingDeletePaths_.end())
        known = pending->second;
    auto bound = std::dynamic_pointer_cast<OwnerBoundTokenProvider>(tokens);
    if (!bound) return completion(invalidOwnedPath());
    const std::string user = lowerID(bound->ownerID());
    // The known path only when it is the user's own path of this clip; else the legacy path.
    const bool owned = known && ClipStorage::isOwnedPath(*known, user, id);
    const std::string fallback = owned ? *known : ClipStorage::legacyPath(user, id);
    // Kept for a flush of this deletion should the call below fail.
    if (owned) clipsPendingDeletePaths_[id] = *known;

    std::erase_if(clips_, [&](const DictationClipRecord& record) { return record.id == id; });
    clipsPushFingerprints_.erase(id);
    storeClipsPushFingerprints();
    clipsPendingDeletes_.insert(id);
    recentlyDeletedClipIDs_.insert(id);
    storeClipsPendingDeletes();

    auto client = std::make_shared<SupabaseSync>(config_, std::move(tokens), clipSession_, *env_.clock);
    onClipQueue<std::string>(
        [client, id, fallback](const CancelToken& token) {
            return client->tombstoneClipAndResolveStoragePath(id, fallback, token);
        },
        [id, user, completion = std::move(completion)](SyncEngine* self,
                                                        ClipMetadataMutationQueue::Result<std::string> result) {
            if (!self) return completion(cancelledDeletion());
            // A failure leaves the id pending for the next flush.
            if (!result.succeeded()) return completion(std::move(result));
            // A tombstone the server accepted after the stop is not recorded: the id stays pending.
            if (self->stopped_) return completion(cancelledDeletion());
            const std::string path = lowerID(result.take());
            if (!ClipStorage::isOwnedPath(path, user, id)) return completion(invalidOwnedPath());
            self->clipsPushFingerprints_.erase(id);
            self->storeClipsPushFingerprints();
            self->clipsPendingDeletes_.erase(id);
            self->clipsPendingDeletePaths_.erase(id);
            self->storeClipsPendingDeletes();
            completion(ClipDeletion::success(path));
        });
}

std::optional<std::string> SyncEngine::clipStoragePath(std::string_view clipID) const {
    const auto id = lowerID(clipID);
    for (const auto& record : clips_)
        if (record.id == id) return record.storagePath;
    return std::nullopt;
}

std::optional<std::string> SyncEngine::committedClipStoragePath(std::string_view clipID) const {
    const auto id = lowerID(clipID);
    auto record = std::find_if(clips_.begin(), clips_.end(), [&](const auto& known) { return known.id == id; });
    if (record == clips_.end() || !isCommitted(*record, clipsPushFingerprints_)) return std::nullopt;
    return record->storagePath;
}

std::set<std::string> SyncEngine::liveClipIDs() const { return idsOf(clips_); }

} // namespace scrivet
