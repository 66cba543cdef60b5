/*
 * Carries out the dashboard's commands by handing them to the application's controller, store and
 * sync engine, reached through a weak delegate that is locked again for each call. When the
 * delegate or the engine it needs is gone, a call that takes a completion still answers it, with
 * false, nothing or a cancellation error, so the caller is not left waiting. Reading recordings
 * and writing transforms run on the worker queue, and their results return through the main queue.
 * Adding, deleting and pinning a fact share one path that sends the change and then waits for a
 * follow-up.
 */
#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

namespace scrivet {

namespace {

const Log& dashboardLog() {
    static const Log log("com.scrivet.mac", "dashboard");
    return log;
}

// The recording as canonical WAV; nothing when it cannot be read or decoded. Runs off the main thread.
std::optional<std::string> loadRecording(const CachedRecording& recording) {
    std::optional<std::string> bytes;
    try {
        // Reading can fail in two ways: an exception is logged here, while an empty answer falls
        // through to the check below and ends quietly.
        bytes = AtomicFile::read(recording.file);
    } catch (const std::exception& error) {
        dashboardLog().error(std::string("event=reprocess_unreadable error=") + error.what());
        return std::nullopt;
    }
    if (!bytes) return std::nullopt;
    // A WAV file is returned as it was read; only the compressed clip needs decoding.
    if (!recording.isClip) return bytes;
    auto wav = ClipStorage::decodeAAC(*bytes, AppStore::wavSampleRate);
    // The failure is only logged; the empty result still goes back and tells the caller that there
    // is no audio.
    if (!wav) dashboardLog().error("event=reprocess_clip_undecodable bytes=" + std::to_string(bytes->size()));
    return wav;
}

// Stands in for an answer when the store or engine is gone, so that the caller can tell this from
// a success, which carries no error.
std::exception_ptr cancellation() { return std::make_exception_ptr(CancellationError{}); }

} // namespace

// Prefers the WAV over the compressed clip, and falls through to the clip when the WAV is missing
// or gives no file. The flag in the result tells loadRecording whether to decode. Dereferencing
// the paths relies on exists answering false for an unset one.
std::optional<CachedRecording> cachedRecording(const AudioArchive& audio, const HistoryItem& item) {
    if (audio.exists(item.wavRelPath)) {
        if (auto file = audio.url(*item.wavRelPath)) return CachedRecording{*file, false};
    }
    if (audio.exists(item.m4aRelPath)) {
        if (auto file = audio.url(*item.m4aRelPath)) return CachedRecording{*file, true};
    }
    return std::nullopt;
}

DashboardActions::DashboardActions(std::weak_ptr<DashboardDelegate> delegate, std::shared_ptr<WorkQueue> worker,
                                   MainQueue& mainQueue)
    : delegate_(std::move(delegate)), worker_(std::move(worker)), mainQueue_(mainQueue) {}

// Null means either that the delegate is gone or that it has no engine now; callers treat both
// alike. The returned pointer keeps the engine alive for the length of the call.
std::shared_ptr<DashboardEngine> DashboardActions::engine() const {
    auto delegate = delegate_.lock();
    return delegate ? delegate->syncEngine() : nullptr;
}

// --- History ---

std::vector<std::string> DashboardActions::teach(const std::string& inserted, const std::string& final) {
    auto delegate = delegate_.lock();
    if (!delegate) return {};
    return delegate->controller().teach(inserted, final);
}

// Works in three stages: the file is looked up here, read and decoded on the worker, then
// recognized again through the controller from the main queue. Any stage that fails ends in done
// with nothing.
void DashboardActions::reprocess(const HistoryItem& item, ReprocessCompletion done) {
    auto delegate = delegate_.lock();
    if (!delegate) return done(std::nullopt);
    auto recording = cachedRecording(delegate->store().audio(), item);
    if (!recording) return done(std::nullopt);

    // The jobs hold the main queue by plain pointer and do not hold this object, so the queue must
    // outlive them.
    MainQueue* mainQueue = &mainQueue_;
    // A weak handle lets the application go away while a job waits; each later stage locks it
    // again before use.
    std::weak_ptr<DashboardDelegate> weakDelegate = delegate_;
    worker_->post([recording = *recording, mainQueue, weakDelegate, item, done = std::move(done)]() mutable {
        auto wav = loadRecording(recording);
        mainQueue->post([wav = std::move(wav), weakDelegate, item = std::move(item), done = std::move(done)]() mutable {
            auto app = weakDelegate.lock();
            if (!app || !wav) return done(std::nullopt);
            // The controller is called from the main queue and not from the worker, which does
            // only the slow reading and decoding.
            app->controller().reprocess(
                std::move(*wav), item.language,
                [weakDelegate, id = item.id, done = std::move(done)](std::optional<ReprocessResult> result) {
                    auto stillThere = weakDelegate.lock();
                    if (!stillThere || !result) return done(std::nullopt);
                    // The store is updated before done runs, so a caller that reads the history
                    // item from its callback finds the new text.
                    stillThere->store().applyReprocess(id, result->raw, result->cleaned, result->usedLLM,
                                                       result->language);
                    done(std::make_pair(result->raw, result->cleaned));
                });
        });
    });
}

void DashboardActions::ensureClip(const HistoryItem& item, ClipCompletion done) {
    auto delegate = delegate_.lock();
    if (!delegate) return done(std::nullopt);
    delegate->controller().ensureClipCached(item, std::move(done));
}

void DashboardActions::refreshHistory(Done done) {
    auto engine = this->engine();
    if (!engine) return done();
    engine->refreshNow(std::move(done));
}

// --- Slate ---

void DashboardActions::onSlateInsert(const std::string& text) {
    if (auto delegate = delegate_.lock()) delegate->insertFromSlate(text);
}

void DashboardActions::onSlateCopy(const std::string& text) {
    if (auto delegate = delegate_.lock()) delegate->copySlateText(text);
}

// An empty answer at once means that the application is gone; otherwise the delegate takes over
// the completion.
void DashboardActions::onSlateRefine(const std::string& text, const std::string& instruction,
                                     std::function<void(std::optional<std::string>)> done) {
    auto delegate = delegate_.lock();
    if (!delegate) return done(std::nullopt);
    delegate->refineSlateNote(text, instruction, std::move(done));
}

void DashboardActions::onSlateDictate(const Uuid& noteID) {
    if (auto delegate = delegate_.lock()) delegate->toggleSlateDictation(noteID);
}

void DashboardActions::onResumeSetup() {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // Both permissions are read at the time of the call, so the step follows what is granted now
    // and not what was granted when setup was left.
    delegate->openOnboarding(resumeSetupStep(delegate->microphoneAuthorized(), delegate->accessibilityTrusted()));
}

// --- Account ---

std::optional<std::string> DashboardActions::accountEmail() const {
    auto delegate = delegate_.lock();
    if (!delegate) return std::nullopt;
    // No delegate and no session give the same empty answer.
    auto session = delegate->currentSession();
    if (!session) return std::nullopt;
    return session->email;
}

void DashboardActions::onSaveName(const std::string& name, Done done) {
    auto delegate = delegate_.lock();
    if (!delegate) return done();
    delegate->saveAccountName(name, std::move(done));
}

void DashboardActions::onSaveMemory(const std::string& text, Completion done) {
    auto delegate = delegate_.lock();
    if (!delegate) return done(false);
    // With an engine the update and its answer are left to the engine, and the local write below
    // is skipped.
    if (auto engine = delegate->syncEngine()) return engine->updateProfileText(text, std::move(done));
    auto& store = delegate->store();
    const auto& current = store.userProfile.value();
    // The whole profile is replaced, so the current display name is carried over; without a
    // profile it starts empty.
    store.applyUserProfile(UserProfile{current ? current->displayName : std::string(), text});
    // False although the local store now has the text, because no engine took the update.
    done(false);
}

// --- Facts ---

void DashboardActions::editFact(const std::string& id, const std::string& fact, Completion done) {
    // An edit does not go through changeFact, so the engine's own answer is passed on with no
    // follow-up started here.
    auto engine = this->engine();
    if (!engine) return done(false);
    engine->editUserFact(id, fact, std::move(done));
}

// Sends one change and reports how far it got. No engine, a stopped one or a failed send gives
// notStored; a change that was sent but whose follow-up failed or could not start gives
// storedNotRefreshed; stored needs both steps.
void DashboardActions::changeFact(std::function<void(DashboardEngine&, Completion)> send, AddCompletion done) const {
    auto engine = this->engine();
    if (!engine || engine->stopped()) return done(FactChangeOutcome::notStored);
    // The request holds the engine it went through until it answers: the application makes one per
    // call and keeps none, so a weak handle would lose the profile's rebuild every time. A session that
    // ended meanwhile says so through `stopped`.
    send(*engine, [session = engine, done = std::move(done)](bool sent) mutable {
        if (!sent) return done(FactChangeOutcome::notStored);
        // Checked again because the session may end while the request is under way; the change is
        // stored by then, so notStored would be wrong.
        if (session->stopped()) return done(FactChangeOutcome::storedNotRefreshed);
        session->afterFactMutation([done = std::move(done)](bool refreshed) {
            done(refreshed ? FactChangeOutcome::stored : FactChangeOutcome::storedNotRefreshed);
        });
    });
}

namespace {
// Delete and pin answer true only for a change stored and followed up.
FactActions::AddCompletion followedUp(FactActions::Completion done) {
    // False therefore also covers storedNotRefreshed, where the change itself did go through.
    return [done = std::move(done)](FactChangeOutcome outcome) { done(outcome == FactChangeOutcome::stored); };
}
} // namespace

// Deleting is a status change to rejectedStatus, sent through the same engine call as pinning.
void DashboardActions::deleteFact(const std::string& id, Completion done) {
    changeFact([id](DashboardEngine& engine, Completion sent) { engine.setUserFactStatus(id, rejectedStatus, std::move(sent)); },
               followedUp(std::move(done)));
}

void DashboardActions::pinFact(const std::string& id, Completion done) {
    changeFact([id](DashboardEngine& engine, Completion sent) { engine.setUserFactStatus(id, pinnedStatus, std::move(sent)); },
               followedUp(std::move(done)));
}

// Unlike delete and pin, adding passes the full outcome on, so the caller can tell a fact that was
// not stored from one whose follow-up failed.
void DashboardActions::addFact(const std::string& fact, AddCompletion done) {
    changeFact(
        [fact](DashboardEngine& engine, Completion sent) { engine.insertUserFact(fact, addedFactCategory, std::move(sent)); },
        std::move(done));
}

// --- Custom transforms ---

std::shared_ptr<TransformStore> DashboardActions::transformStore() const {
    auto delegate = delegate_.lock();
    return delegate ? delegate->transformStore() : nullptr;
}

// Without a store the list is empty, which looks the same to the caller as a store with no
// transforms.
std::vector<CustomTransform> DashboardActions::transforms() const {
    auto store = transformStore();
    return store ? store->transforms() : std::vector<CustomTransform>{};
}

void DashboardActions::refreshTransforms(std::function<void()> done) {
    if (auto delegate = delegate_.lock())
        delegate->refreshTransforms(std::move(done));
    else
        done();
}

// Registers for store changes and delivers them through the main queue. The callback gets no list,
// so it has to read transforms() again. Without a store nothing is registered and the answer is 0.
std::size_t DashboardActions::addTransformsObserver(std::function<void()> changed) {
    auto store = transformStore();
    if (!store) return 0;
    // Shared by the queued deliveries and the table entry, so that removal can also silence a
    // delivery already waiting in the main queue.
    auto wanted = std::make_shared<bool>(true);
    const auto id = store->addObserver([queue = &mainQueue_, wanted, changed = std::move(changed)](
                                           const std::vector<CustomTransform>&) {
        queue->post([wanted, changed] {
            // Tested at delivery and not when posting, since the observer may be removed in
            // between.
            if (*wanted) changed();
        });
    });
    transformsObservers_[id] = {store, wanted};
    return id;
}

void DashboardActions::removeTransformsObserver(std::size_t id) {
    const auto found = transformsObservers_.find(id);
    // An unknown or already removed id is ignored, so removing twice does no harm.
    if (found == transformsObservers_.end()) return;
    *found->second.wanted = false;
    // The store is held weakly here; if it has gone, only the table entry is left to drop.
    if (auto store = found->second.store.lock()) store->removeObserver(id);
    transformsObservers_.erase(found);
}

// Shared path of create, update and delete: the write runs on the worker, and done gets a null
// error on success or the exception that the write threw. Without a store, done runs at once with
// a cancellation.
void DashboardActions::writeTransforms(std::function<void(TransformStore&)> write, TransformActions::Completion done) {
    auto store = transformStore();
    if (!store) return done(cancellation());
    // The job owns a share of the store, so the write can finish even if the application lets go
    // of it meanwhile.
    worker_->post([store, queue = &mainQueue_, write = std::move(write), done = std::move(done)] {
        std::exception_ptr error;
        try {
            write(*store);
        } catch (...) {
            // The exception is caught here so that it does not leave the worker's job; it travels
            // to the main queue as a value.
            error = std::current_exception();
        }
        queue->post([done, error] { done(error); });
    });
}

void DashboardActions::createTransform(const std::string& name, const std::string& prompt,
                                       TransformActions::Completion done) {
    // Name and prompt are captured by value, because the caller's references may be gone when the
    // worker runs the write.
    writeTransforms([name, prompt](TransformStore& store) { store.create(name, prompt); }, std::move(done));
}

void DashboardActions::updateTransform(const CustomTransform& transform, const std::string& name,
                                       const std::string& prompt, TransformActions::Completion done) {
    writeTransforms([transform, name, prompt](TransformStore& store) { store.update(transform, name, prompt); },
                    std::move(done));
}

void DashboardActions::deleteTransform(const CustomTransform& transform, TransformActions::Completion done) {
    writeTransforms([transform](TransformStore& store) { store.deleteTransform(transform); }, std::move(done));
}

// --- Fix suggestions ---

std::optional<DictionaryFixOwner> DashboardActions::fixSuggestionOwner() const {
    auto engine = this->engine();
    return engine ? engine->fixSuggestionOwner() : std::nullopt;
}

void DashboardActions::fetchFixSuggestions(const DictionaryFixOwner& owner,
                                           DashboardEngine::FixSuggestionsCompletion done) const {
    auto engine = this->engine();
    // The error sets this apart from an engine that answered with no suggestions.
    if (!engine) return done({}, cancellation());
    engine->pendingFixSuggestions(owner, std::move(done));
}

void DashboardActions::answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer,
                                           const DictionaryFixOwner& owner,
                                           DashboardEngine::FixAnswerCompletion done) {
    auto engine = this->engine();
    if (!engine) return done({}, cancellation());
    engine->answerFixSuggestion(id, answer, owner, std::move(done));
}

// --- Vocabulary ---

void DashboardActions::onCommitVocab(const std::string& word, const std::optional<std::string>& replaces,
                                     const std::string& insightId, Completion done) {
    auto engine = this->engine();
    // Without an engine the word is dropped, not kept for later, and the false answer arrives
    // before this call returns.
    if (!engine) return done(false);
    engine->commitVocab(word, replaces, insightId, std::move(done));
}

void DashboardActions::onCommitPicks(const std::string& insightId, const std::vector<std::string>& words,
                                     RewardCompletion done) {
    auto engine = this->engine();
    // An empty reward is the only sign here that the picks were not sent.
    if (!engine) return done(std::nullopt);
    engine->commitVocabPicks(insightId, words, std::move(done));
}

void DashboardActions::onCommitCut(const std::string& insightId, const std::string& filler,
                                   RewardCompletion done) {
    auto engine = this->engine();
    if (!engine) return done(std::nullopt);
    engine->commitCut(insightId, filler, std::move(done));
}

void DashboardActions::onDismissInsight(const std::string& insightId, Completion done) {
    auto engine = this->engine();
    if (!engine) return done(false);
    engine->dismissInsight(insightId, std::move(done));
}

void DashboardActions::onDismissTighten(const std::string& id, Done done) {
    auto engine = this->engine();
    // This completion carries no result, so the caller cannot tell a dropped dismissal from one
    // that was sent.
    if (!engine) return done();
    engine->dismissTighten(id, std::move(done));
}

void DashboardActions::onRetireVocab(const std::string& word, const std::string& kind, Done done) {
    auto engine = this->engine();
    if (!engine) return done();
    engine->retireVocab(word, kind, std::move(done));
}

void DashboardActions::onMarkReviewed(const std::string& word, Completion done) {
    auto engine = this->engine();
    if (!engine) return done(false);
    engine->markReviewed(word, std::move(done));
}

void DashboardActions::onSignOut() {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // The locked delegate keeps the application alive across both calls, and sign-out is started
    // before the window is told to close.
    delegate->signOut();
    delegate->closeDashboardWindow();
}

} // namespace scrivet
