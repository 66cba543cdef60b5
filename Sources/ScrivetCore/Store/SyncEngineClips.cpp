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

std::set<std::string> idsOf(const Records& records) {
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record.id);
    return ids;
}

// The record-and-verify mutation: push the snapshot, read the whole table back, and yield the pushed
// fingerprints only when `record` is live there with exactly its storage path.
Fingerprints recordAndVerify(const SupabaseSync& client, const DictationClipRecord& record, const Records& snapshot,
                             const Fingerprints& lastPushed) {
    auto pushed = client.pushClipsDelta(snapshot, lastPushed);
    const auto table = client.pullClipsDelta(std::nullopt);
    const auto id = lowerID(record.id);
    for (const auto& deleted : table.deletedIDs)
        if (lowerID(deleted) == id) throw notCommittedLive();
    for (const auto& clip : table.clips)
        if (lowerID(clip.id) == id && clip.storagePath == record.storagePath) return pushed;
    throw notCommittedLive();
}

} // namespace

template <class T>
void SyncEngine::onClipQueue(std::function<T()> operation,
                             std::function<void(SyncEngine* self, ClipMetadataMutationQueue::Result<T>)> resume) {
    using Result = ClipMetadataMutationQueue::Result<T>;
    auto answer = std::make_shared<std::promise<Result>>();
    auto queue = clipMetadataMutations_;
    // Queued here, on the main queue, so that mutations run in the order of the calls. The operation
    // holds the queue: an engine released while operations wait does not wait for them.
    queue->run<T>([queue, operation = std::move(operation)]() mutable -> T { return operation(); },
                  [answer](Result result) { answer->set_value(std::move(result)); });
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
    onWorker<ClipDelta>([sync, since] { return sync->pullClipsDelta(since); },
                        [this, since, done](std::optional<ClipDelta> delta) {
                            // Stopped while the pull was on the wire: the delta is dropped.
                            if (stopped_ || !delta) return done(false);
                            auto shielded = clipsPendingDeletes_;
                            shielded.insert(recentlyDeletedClipIDs_.begin(), recentlyDeletedClipIDs_.end());
                            auto merged = ClipMerge::merge(clips_, delta->clips, delta->deletedIDs, shielded);
                            const bool idsChanged = idsOf(merged) != idsOf(clips_);
                            clips_ = std::move(merged);
                            if (delta->watermark) {
                                env_.defaults->setString(clipsWatermarkKeyFor(clipOwnerID_), *delta->watermark);
                            }
                            const auto seeded = SupabaseSync::seededClipFingerprints(delta->clips, clips_);
                            clipsPushFingerprints_ =
                                SupabaseSync::updatedFingerprints(clipsPushFingerprints_, seeded, !since.has_value());
                            storeClipsPushFingerprints();
                            if (idsChanged && onClipsChanged_) onClipsChanged_();
                            done(true);
                        });
}

void SyncEngine::clipsPushNow(Done done) {
    sequence_.assertOnSequence("SyncEngine::clipsPushNow");
    if (stopped_ || !clipSync_) return done();
    auto snapshot = std::make_shared<const Records>([&] {
        Records records;
        for (const auto& record : clips_)
            if (!clipsPendingDeletes_.contains(record.id)) records.push_back(record);
        return records;
    }());
    auto sync = clipSync_;
    onClipQueue<Fingerprints>(
        [sync, snapshot, lastPushed = clipsPushFingerprints_] { return sync->pushClipsDelta(*snapshot, lastPushed); },
        [snapshot, done](SyncEngine* self, ClipMetadataMutationQueue::Result<Fingerprints> result) {
            if (!self) return;
            if (result.succeeded() && !self->stopped_) self->applyPushedClipFingerprints(result.take(), *snapshot);
            done();
        });
}

void SyncEngine::applyPushedClipFingerprints(const Fingerprints& pushed, const Records& snapshot) {
    sequence_.assertOnSequence("SyncEngine::applyPushedClipFingerprints");
    std::unordered_map<std::string, const DictationClipRecord*> current;
    for (const auto& record : clips_) current.emplace(lowerID(record.id), &record);
    for (const auto& sent : snapshot) {
        const auto id = lowerID(sent.id);
        if (clipsPendingDeletes_.contains(id)) {
            clipsPushFingerprints_.erase(id);
            continue;
        }
        // Changed or gone while the push was in flight: pushed again, or not at all.
        auto now = current.find(id);
        if (now == current.end() || !(*now->second == sent)) {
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
    std::optional<std::string> fallback;
    if (clipOwnerID_) fallback = ClipStorage::legacyPath(*clipOwnerID_, id);
    auto sync = clipSync_;
    onClipQueue<void>([sync, id, fallback] { sync->deleteClip(id, fallback); },
                      [ids, index, id, done](SyncEngine* self, ClipMetadataMutationQueue::Result<void> result) {
                          if (!self) return;
                          // A failed tombstone stays pending; the others go on.
                          if (result.succeeded()) {
                              self->clipsPushFingerprints_.erase(id);
                              self->recentlyDeletedClipIDs_.insert(id);
                              self->clipsPendingDeletes_.erase(id);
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
        tokens ? std::make_shared<SupabaseSync>(config_, std::move(tokens), clipSession_, env_.clock) : clipSync_;
    if (!client) return completion(false);
    auto snapshot = std::make_shared<const Records>([&] {
        Records records;
        for (const auto& known : clips_)
            if (!clipsPendingDeletes_.contains(known.id)) records.push_back(known);
        return records;
    }());
    onClipQueue<Fingerprints>(
        [client, record = std::move(record), snapshot, lastPushed = clipsPushFingerprints_] {
            return recordAndVerify(*client, record, *snapshot, lastPushed);
        },
        [snapshot, completion = std::move(completion)](SyncEngine* self,
                                                        ClipMetadataMutationQueue::Result<Fingerprints> result) {
            // On failure the record stays in `clips` and goes out with a later push.
            if (!self || !result.succeeded() || self->stopped_) return completion(false);
            self->applyPushedClipFingerprints(result.take(), *snapshot);
            completion(true);
        });
}

void SyncEngine::deleteClipNow(std::string id, std::shared_ptr<TokenProvider> tokens,
                               std::function<void(ClipDeletion)> completion) {
    sequence_.assertOnSequence("SyncEngine::deleteClipNow");
    if (stopped_) return completion(cancelledDeletion());
    id = lowerID(id);
    const auto known = clipStoragePath(id);
    auto bound = std::dynamic_pointer_cast<OwnerBoundTokenProvider>(tokens);
    if (!bound) return completion(invalidOwnedPath());
    const std::string user = lowerID(bound->ownerID());
    // The known path only when it is the user's own path of this clip; else the legacy path.
    const std::string fallback =
        known && ClipStorage::isOwnedPath(*known, user, id) ? *known : ClipStorage::legacyPath(user, id);

    std::erase_if(clips_, [&](const DictationClipRecord& record) { return record.id == id; });
    clipsPushFingerprints_.erase(id);
    storeClipsPushFingerprints();
    clipsPendingDeletes_.insert(id);
    recentlyDeletedClipIDs_.insert(id);
    storeClipsPendingDeletes();

    auto client = std::make_shared<SupabaseSync>(config_, std::move(tokens), clipSession_, env_.clock);
    onClipQueue<std::string>(
        [client, id, fallback] { return client->tombstoneClipAndResolveStoragePath(id, fallback); },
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
    if (record == clips_.end()) return std::nullopt;
    const auto current = SupabaseSync::seededClipFingerprints({*record}, {*record});
    auto fingerprint = current.find(id);
    if (fingerprint == current.end()) return std::nullopt;
    auto stored = clipsPushFingerprints_.find(id);
    if (stored == clipsPushFingerprints_.end() || stored->second != fingerprint->second) return std::nullopt;
    return record->storagePath;
}

std::set<std::string> SyncEngine::liveClipIDs() const { return idsOf(clips_); }

} // namespace scrivet
