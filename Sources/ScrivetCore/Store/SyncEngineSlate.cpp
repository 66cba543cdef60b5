// The Slate tables: notes, collections and note metadata.

#include "ScrivetCore/Store/SyncEngine.hpp"

#include "ScrivetCore/AccountData/RecordMerge.hpp"
#include "ScrivetCore/Store/SlateStore.hpp"
#include "ScrivetCore/Store/SyncEngineWork.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

namespace {

// Copies the metadata out of the store's map into the plain list that the merge and the push take.
// The map key is dropped, as each row carries its own noteID. Being a copy, the list can go to the
// worker while the store changes.
std::vector<SlateNoteMeta> metaRows(const SlateStore& slate) {
    std::vector<SlateNoteMeta> rows;
    rows.reserve(slate.meta().size());
    for (const auto& [id, meta] : slate.meta()) rows.push_back(meta);
    return rows;
}

} // namespace

// Restores the state of all three Slate tables. Notes and collections have a set of pending
// deletes each, note metadata has only fingerprints. The fingerprint keys depend on ownerID_, so
// it must hold the right account before this call.
void SyncEngine::loadSlateState() {
    UserDefaults& defaults = *env_.defaults;
    slatePendingDeletes_ = pendingDeleteSet(defaults, slatePendingDeletesKey);
    slateCollectionsPendingDeletes_ = pendingDeleteSet(defaults, slateCollectionsPendingDeletesKey);
    slatePushFingerprints_ = fingerprints(defaults, slatePushFingerprintsKeyFor(ownerID_));
    slateCollectionsPushFingerprints_ = fingerprints(defaults, slateCollectionsPushFingerprintsKeyFor(ownerID_));
    slateMetaPushFingerprints_ = fingerprints(defaults, slateMetaPushFingerprintsKeyFor(ownerID_));
}

void SyncEngine::cancelSlateTasks() {
    // Notes and organisation are debounced separately, so both tasks have to be cancelled.
    slatePushTask_.cancel();
    slateOrgPushTask_.cancel();
}

// --- Store and hooks --------------------------------------------------------------------------

void SyncEngine::attachSlate(const std::shared_ptr<SlateStore>& slate) {
    sequence_.assertOnSequence("SyncEngine::attachSlate");
    // The engine holds the store weakly and locks it for each operation. Passing null detaches it:
    // later pulls and pushes then find no store and complete at once.
    slate_ = slate;
    if (!slate) return;
    // The hooks live in the store, so a strong pointer in them would keep the engine alive as long
    // as the store. weak_from_this yields an empty pointer until a shared_ptr owns the engine;
    // attaching from the constructor would install hooks that do nothing.
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    slate->onMutate = [weak] {
        if (auto engine = weak.lock()) engine->pushSlateSoon();
    };
    // A deletion needs its own hook because the id must be remembered: once the row has left the
    // store, a push of the remaining rows cannot tell that it ever existed.
    slate->onDelete = [weak](const Uuid& noteID) {
        if (auto engine = weak.lock()) engine->tombstoneSlate(noteID);
    };
    // Covers changes to collections and note metadata, which travel together on the organisation
    // push and not with the notes.
    slate->onOrgMutate = [weak] {
        if (auto engine = weak.lock()) engine->pushSlateOrgSoon();
    };
    slate->onCollectionDelete = [weak](const std::string& collectionID) {
        if (auto engine = weak.lock()) engine->tombstoneSlateCollection(collectionID);
    };
}

// --- Fingerprints -----------------------------------------------------------------------------

std::string SyncEngine::collectionFingerprint(const SlateCollectionRecord& collection) {
    // Delegates to the client so that fingerprints seeded after a pull are computed by the same
    // function as the client's own. Two different formulas would make unchanged rows look edited.
    return SupabaseSync::slateCollectionFingerprint(collection);
}

std::string SyncEngine::metaFingerprint(const SlateNoteMeta& meta) { return SupabaseSync::slateMetaFingerprint(meta); }

std::map<std::string, std::string> SyncEngine::seededCollectionFingerprints(
    const std::vector<SlateCollectionRecord>& pulled, const std::vector<SlateCollectionRecord>& merged) {
    // Uses the shared helper without a key function, unlike the metadata variant below, which has
    // to name its key.
    return detail::seededFingerprints(pulled, merged, collectionFingerprint);
}

std::map<std::string, std::string> SyncEngine::seededMetaFingerprints(const std::vector<SlateNoteMeta>& pulled,
                                                                      const std::vector<SlateNoteMeta>& merged) {
    // Metadata rows are identified by the note they describe, so noteID is passed as the key. The
    // explicit reference return type avoids copying the string for each lookup.
    return detail::seededFingerprints(
        pulled, merged, [](const SlateNoteMeta& m) -> const std::string& { return m.noteID; }, metaFingerprint);
}

// --- Watermarks -------------------------------------------------------------------------------

std::optional<std::string> SyncEngine::slatePullSince() const {
    auto slate = slate_.lock();
    // No store or no notes means no watermark, and so a full pull. This lets an emptied store be
    // filled again although an old watermark is still in the defaults.
    if (!slate || slate->notesEmpty()) return std::nullopt;
    return env_.defaults->string(slateWatermarkKeyFor(ownerID_));
}

std::optional<std::string> SyncEngine::slateCollectionsPullSince(const SlateStore& slate) const {
    // Judged by the collections alone: a store with notes but no collections still pulls all
    // collections. The caller passes the store it has already locked.
    if (slate.collections().empty()) return std::nullopt;
    return env_.defaults->string(slateCollectionsWatermarkKeyFor(ownerID_));
}

std::optional<std::string> SyncEngine::slateMetaPullSince() const {
    auto slate = slate_.lock();
    // Metadata has its own watermark and its own emptiness test, so it can need a full pull while
    // collections need only a delta.
    if (!slate || slate->meta().empty()) return std::nullopt;
    return env_.defaults->string(slateMetaWatermarkKeyFor(ownerID_));
}

// --- Pull-merges ------------------------------------------------------------------------------

void SyncEngine::keepPulled(const std::optional<std::string>& watermark, const std::string& watermarkKey,
                            std::map<std::string, std::string>& known,
                            const std::map<std::string, std::string>& seeded, bool fullPull,
                            const std::string& fingerprintsKey) {
    // No watermark: the pull brought nothing new, the stored one stays.
    if (watermark) env_.defaults->setString(watermarkKey, *watermark);
    // known refers to one of the engine's fingerprint members and is updated in place, then
    // written out whole, so memory and defaults hold the same map. Callers apply the merge to the
    // store before coming here, which keeps the watermark from running ahead of the data.
    SupabaseSync::keepSeededFingerprints(known, seeded, fullPull);
    env_.defaults->setStringMap(fingerprintsKey, known);
}

void SyncEngine::slatePullMerge(Done done) {
    sequence_.assertOnSequence("SyncEngine::slatePullMerge");
    auto slate = slate_.lock();
    if (stopped_ || !slate) return done();
    // Taken before the pull and carried into the callback, where its absence marks a full pull. By
    // then the merge has changed the store, and asking again could turn a full pull into an
    // apparent delta.
    const auto since = slatePullSince();
    auto sync = sync_;
    // The callback captures the locked store, so it outlives the round trip even if its owner lets
    // go meanwhile.
    onWorker<SlateDelta>([sync, since](const CancelToken& token) { return sync->pullSlateDelta(since, token); },
                         [this, slate, since, done](std::optional<SlateDelta> delta) {
                             // Stopped while the pull was on the wire: the delta is dropped.
                             if (stopped_) return;
                             if (!delta) return done();
                             // The local records are read now, not when the pull began, so notes
                             // edited while it was on the wire take part in the merge. The pending
                             // deletes are passed along for the same reason: they may have grown
                             // since.
                             const auto merged = SlateMerge::merge(slate->syncRecords(), delta->notes,
                                                                   delta->deletedIDs, slatePendingDeletes_);
                             slate->applySyncMerge(merged);
                             keepPulled(delta->watermark, slateWatermarkKeyFor(ownerID_), slatePushFingerprints_,
                                        SupabaseSync::seededSlateFingerprints(delta->notes, merged),
                                        !since.has_value(), slatePushFingerprintsKeyFor(ownerID_));
                             done();
                         });
}

// Runs two pulls in a row, collections and then note metadata. done is handed on to the second
// step and is called from there, so the caller hears back once, after both.
void SyncEngine::slateOrgPullMerge(Done done) {
    sequence_.assertOnSequence("SyncEngine::slateOrgPullMerge");
    auto slate = slate_.lock();
    if (stopped_ || !slate) return done();
    const auto since = slateCollectionsPullSince(*slate);
    auto sync = sync_;
    onWorker<SlateCollectionDelta>(
        [sync, since](const CancelToken& token) { return sync->pullSlateCollectionsDelta(since, token); },
        [this, slate, since, done](std::optional<SlateCollectionDelta> delta) {
            if (stopped_) return;
            // On failure this block is skipped as a whole: the collections watermark and
            // fingerprints keep their old values, and the next run asks for the same range.
            if (delta) {
                const auto merged = SlateCollectionMerge::merge(slate->collections(), delta->collections,
                                                                delta->deletedIDs, slateCollectionsPendingDeletes_);
                slate->applyCollectionMerge(merged);
                keepPulled(delta->watermark, slateCollectionsWatermarkKeyFor(ownerID_), slateCollectionsPushFingerprints_,
                           seededCollectionFingerprints(delta->collections, merged), !since.has_value(),
                           slateCollectionsPushFingerprintsKeyFor(ownerID_));
            }
            // A failed collections pull does not keep the organisation from being pulled.
            slateMetaPullMerge(slate, done);
        });
}

// The second half of slateOrgPullMerge, entered from its callback on the main queue. It receives
// the store already locked, so it has no missing-store case to handle.
void SyncEngine::slateMetaPullMerge(const std::shared_ptr<SlateStore>& slate, Done done) {
    if (stopped_) return;
    const auto since = slateMetaPullSince();
    auto sync = sync_;
    onWorker<SlateMetaDelta>(
        [sync, since](const CancelToken& token) { return sync->pullSlateMetaDelta(since, token); },
        [this, slate, since, done](std::optional<SlateMetaDelta> delta) {
            if (stopped_) return;
            if (!delta) return done();
            // Unlike notes and collections, the metadata merge gets neither deleted ids nor a
            // pending-delete set, just the local and the pulled rows.
            const auto merged = SlateMetaMerge::merge(metaRows(*slate), delta->metas);
            slate->applyMetaMerge(merged);
            keepPulled(delta->watermark, slateMetaWatermarkKeyFor(ownerID_), slateMetaPushFingerprints_,
                       seededMetaFingerprints(delta->metas, merged), !since.has_value(),
                       slateMetaPushFingerprintsKeyFor(ownerID_));
            done();
        });
}

// --- Pushes -----------------------------------------------------------------------------------

void SyncEngine::slatePushNow(Done done) {
    sequence_.assertOnSequence("SyncEngine::slatePushNow");
    auto slate = slate_.lock();
    if (stopped_ || !slate) return done();
    auto sync = sync_;
    // The worker gets copies of the notes and of the last fingerprints. A note edited during the
    // push is missing from that copy and has to wait for the next one.
    onWorker<SupabaseSync::Fingerprints>(
        [sync, notes = slate->syncRecords(), lastPushed = slatePushFingerprints_](const CancelToken& token) {
            return sync->pushSlateNotes(notes, lastPushed, token);
        },
        [this, slate, done](std::optional<SupabaseSync::Fingerprints> pushed) {
            if (stopped_) return;
            // The returned map replaces the old one only on success. After a failure the old
            // fingerprints stay, so the unsent changes still differ from them next time. done is
            // called in both cases and carries no result.
            if (pushed) {
                slatePushFingerprints_ = std::move(*pushed);
                env_.defaults->setStringMap(slatePushFingerprintsKeyFor(ownerID_), slatePushFingerprints_);
            }
            done();
        });
}

void SyncEngine::slateOrgPushNow(Done done) {
    sequence_.assertOnSequence("SyncEngine::slateOrgPushNow");
    auto slate = slate_.lock();
    // An owner id is required here and must not be empty, a condition slatePushNow does not have.
    // Without it the push completes at once and sends nothing.
    if (stopped_ || !slate || !ownerID_ || ownerID_->empty()) return done();
    auto sync = sync_;
    onWorker<SupabaseSync::Fingerprints>(
        [sync, collections = slate->collections(),
         lastPushed = slateCollectionsPushFingerprints_](const CancelToken& token) {
            return sync->pushSlateCollections(collections, lastPushed, token);
        },
        [this, slate, sync, done](std::optional<SupabaseSync::Fingerprints> pushed) {
            if (stopped_) return;
            if (pushed) {
                // Stored before the metadata push starts, so a later failure there does not lose
                // what is known about the collections.
                slateCollectionsPushFingerprints_ = std::move(*pushed);
                env_.defaults->setStringMap(slateCollectionsPushFingerprintsKeyFor(ownerID_),
                                            slateCollectionsPushFingerprints_);
            }
            // A failed collections push does not keep the organisation from being pushed.
            onWorker<SupabaseSync::Fingerprints>(
                [sync, metas = metaRows(*slate), lastPushed = slateMetaPushFingerprints_](const CancelToken& token) {
                    // metas was copied after the collections push came back, so it includes
                    // metadata changed in the meantime. Sending collections first means the
                    // metadata follows the collections it may refer to.
                    return sync->pushSlateNoteMeta(metas, lastPushed, token);
                },
                [this, slate, done](std::optional<SupabaseSync::Fingerprints> pushedMeta) {
                    if (stopped_) return;
                    if (pushedMeta) {
                        slateMetaPushFingerprints_ = std::move(*pushedMeta);
                        env_.defaults->setStringMap(slateMetaPushFingerprintsKeyFor(ownerID_),
                                                    slateMetaPushFingerprints_);
                    }
                    done();
                });
        });
}

// --- Deletions --------------------------------------------------------------------------------

void SyncEngine::tombstoneSlate(const Uuid& noteID) {
    sequence_.assertOnSequence("SyncEngine::tombstoneSlate");
    // The note id is recorded in lowercase text form, and the flush given here is the one that
    // sends this table's deletions.
    tombstoneRow(&SyncEngine::slatePendingDeletes_, slatePendingDeletesKey, noteID.lowercaseString(),
                 &SyncEngine::flushSlatePendingDeletes);
}

void SyncEngine::tombstoneSlateCollection(std::string_view collectionID) {
    sequence_.assertOnSequence("SyncEngine::tombstoneSlateCollection");
    // Collection ids arrive as text, not as a Uuid, so they are lowercased here to get the same
    // form that note ids have.
    tombstoneRow(&SyncEngine::slateCollectionsPendingDeletes_, slateCollectionsPendingDeletesKey,
                 Text::lowercased(collectionID), &SyncEngine::flushSlateCollectionsPendingDeletes);
}

void SyncEngine::flushSlatePendingDeletes(Done done) {
    sequence_.assertOnSequence("SyncEngine::flushSlatePendingDeletes");
    // flushTable holds the logic common to all tables. The lambda supplies only the client call
    // for one id and captures nothing, so it depends on no engine state while it runs.
    flushTable(&SyncEngine::slatePendingDeletes_, slatePendingDeletesKey,
               [](const SupabaseSync& sync, const std::string& id, const CancelToken& token) {
                   sync.deleteSlateNote(id, token);
               },
               std::move(done));
}

void SyncEngine::flushSlateCollectionsPendingDeletes(Done done) {
    sequence_.assertOnSequence("SyncEngine::flushSlateCollectionsPendingDeletes");
    // Works on its own set and key, so a collection deletion that cannot be sent does not hold up
    // the deletions of notes.
    flushTable(&SyncEngine::slateCollectionsPendingDeletes_, slateCollectionsPendingDeletesKey,
               [](const SupabaseSync& sync, const std::string& id, const CancelToken& token) {
                   sync.deleteSlateCollection(id, token);
               },
               std::move(done));
}

// --- Debounced pushes -------------------------------------------------------------------------

void SyncEngine::pushSlateSoon() {
    sequence_.assertOnSequence("SyncEngine::pushSlateSoon");
    // The callback receives the engine as an argument and captures nothing, so the waiting task
    // does not keep the engine alive through this lambda.
    debounce(slatePushTask_, slatePushDelay, [](const auto& self) {
        self->flushPullPush(&SyncEngine::flushSlatePendingDeletes, &SyncEngine::slatePullMerge,
                            &SyncEngine::slatePushNow);
    });
}

void SyncEngine::pushSlateOrgSoon() {
    sequence_.assertOnSequence("SyncEngine::pushSlateOrgSoon");
    // Uses the same delay as the notes but a separate task, so steady typing in a note does not
    // keep postponing a collection change.
    debounce(slateOrgPushTask_, slatePushDelay, [](const auto& self) {
        // Only collections have deletions to flush here. The pull and push steps each cover
        // collections and metadata.
        self->flushPullPush(&SyncEngine::flushSlateCollectionsPendingDeletes, &SyncEngine::slateOrgPullMerge,
                            &SyncEngine::slateOrgPushNow);
    });
}

} // namespace scrivet
