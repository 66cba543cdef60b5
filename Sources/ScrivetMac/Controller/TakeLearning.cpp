// Learning from edits: construction and the account, the field observation after a paste, the edit
// learning of the field's end when the window closes, teaching from a history edit, and the learning
// ladder that changes, saves and announces the dictionary.

#include "ScrivetMac/Controller/TakeLearning.hpp"
#include "ScrivetMac/Controller/LearnTrace.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Learning/EditReading.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"
#include "ScrivetCore/Store/TermNotices.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <chrono>

namespace scrivet {

namespace {

// The lease of the signed-in account; none when signed out.
std::shared_ptr<OwnerBoundTokenProvider> currentLease(SessionManager* sessions) {
    if (!sessions) return nullptr;
    const auto session = sessions->current();
    if (!session) return nullptr;
    // Bound to the user signed in at this moment, so that work finishing later can be checked
    // against the account it began under.
    return sessions->ownerBoundTokenProvider(session->userId);
}

} // namespace

TakeLearning::TakeLearning(Dependencies dependencies)
    : deps_(std::move(dependencies)), clock_(requiredClock(deps_.clock, "TakeLearning")),
      mainChecker_(requiredMainQueue(deps_.mainQueue, "TakeLearning")) {
    // Without field access there is no observer: startLearningObservation() then returns false,
    // while teach() still works.
    if (deps_.fieldAccess)
        editObserver_ = std::make_unique<EditObserver>(*deps_.fieldAccess, clock_, *deps_.mainQueue);
}

// shutdown() asserts the main sequence, so the object has to be destroyed there too.
TakeLearning::~TakeLearning() { shutdown(); }

void TakeLearning::shutdown() {
    mainChecker_.assertOnSequence("TakeLearning::shutdown");
    // First, so that an arbiter's answer or an observation's end still to come finds no learning.
    weak_.end();
    stopEditObservation();
    reinforceFallbackTask_.reset();
    // The arbiter's calls in flight or queued: stopped, and waited for, so that none posts its answer
    // once the main queue has gone. A stopped call ends without its network wait.
    proposalsCancel_.request_stop();
    proposals_->sync([] {});
}

// Owner and generation describe one account together: they are set as a pair here and cleared as a
// pair in forgetAccount().
void TakeLearning::setCorrectionLearningAccount(std::optional<std::string> ownerID, std::optional<Uuid> generationID) {
    mainChecker_.assertOnSequence("TakeLearning::setCorrectionLearningAccount");
    correctionLearningOwnerID_ = std::move(ownerID);
    correctionLearningGenerationID_ = generationID;
}

void TakeLearning::setMakeProposer(ProposerFactory make) {
    mainChecker_.assertOnSequence("TakeLearning::setMakeProposer");
    makeProposer_ = std::move(make);
}

void TakeLearning::setSyncEngine(std::weak_ptr<LearningSyncEngine> engine) {
    mainChecker_.assertOnSequence("TakeLearning::setSyncEngine");
    syncEngine_ = std::move(engine);
}

// An ending already posted to the main queue is not recalled here; observationWindowEnded() checks
// its lease again before anything is learned from it.
void TakeLearning::forgetAccount() {
    mainChecker_.assertOnSequence("TakeLearning::forgetAccount");
    correctionLearningOwnerID_.reset();
    correctionLearningGenerationID_.reset();
    stopEditObservation();
}

void TakeLearning::stopEditObservation() {
    if (!editObserver_) return;
    // Cleared before stop(), so that an ending reported while stopping finds no handler and
    // nothing is learned from a broken-off observation.
    editObserver_->onFinalValue = nullptr;
    editObserver_->stop();
}

// Gives the end of the field that answers to the inserted text, widened to the left to a whole
// word. It relies on the tail being a suffix of the final value, as the start is the difference of
// their lengths. With "send to Katherine now" and the tail "rine now", the start is 21 - 8 = 13;
// the loop walks back to 8, after the space, and "Katherine now" is returned.
std::string TakeLearning::learningRegion(std::string_view finalValue, std::string_view inserted) {
    const std::string tail = EditReading::tail(finalValue, inserted);
    std::size_t start = finalValue.size() - tail.size();
    const auto first = Text::firstCodePoint(tail);
    // Nothing to widen: the tail is the whole value, is empty or already begins with white space.
    if (start == 0 || !first || Text::isWhiteSpace(*first)) return tail;
    // The cut splits a word: the region starts where that word starts, so that no fragment of it is
    // taken for a word the user typed.
    while (start > 0) {
        // Steps back over one whole code point. Bytes of the form 10xxxxxx continue a UTF-8
        // sequence, so the inner loop moves on to the lead byte: for "é" (C3 A9) it goes from A9
        // to C3. Stopping at A9 would split the character.
        std::size_t previous = start - 1;
        while (previous > 0 && (static_cast<unsigned char>(finalValue[previous]) & 0xC0) == 0x80) --previous;
        const auto cp = Text::firstCodePoint(finalValue.substr(previous, start - previous));
        // If the tail already began at the start of a word, this breaks on the first pass and the
        // tail is returned unchanged. Without any white space before it, the start reaches 0 and
        // the whole value is returned.
        if (cp && Text::isWhiteSpace(*cp)) break;
        start = previous;
    }
    return std::string(finalValue.substr(start));
}

// Returns true only once the observer has been started. Each refusal returns before the observer
// is touched, so an observation already running goes on.
bool TakeLearning::startLearningObservation(const TextInserter::InsertionContext& context,
                                                   std::shared_ptr<LandingEvidence> landing,
                                                   std::function<bool()> pasteTaken) {
    mainChecker_.assertOnSequence("TakeLearning::startLearningObservation");
    if (!deps_.store || !deps_.store->settings.value().learnFromEdits) {
        LearnTrace::log("observe: skipped \u2014 learn-from-edits off");
        return false;
    }
    if (!context.element || !editObserver_) {
        LearnTrace::log("observe: skipped \u2014 no focused AX element at insert");
        return false;
    }
    // Taken at the time of the paste and carried to the end of the window, so that an edit is not
    // credited to an account that signed in meanwhile.
    auto lease = currentLease(deps_.sessions.get());
    if (!lease) {
        LearnTrace::log("observe: skipped \u2014 no current account lease");
        return false;
    }
    LearnTrace::log("observe: start, inserted=" + std::to_string(Text::graphemeCount(context.insertedText)) +
                    " chars");
    WeakRef<TakeLearning> weak = weak_.weak();
    // Set before observe(), so that no ending can come without a handler. The text and the lease
    // are captured by value because the callback outlives this call and its context, and the
    // service weakly because it may be gone by then.
    editObserver_->onFinalValue = [weak, inserted = context.insertedText, lease,
                                   mainQueue = deps_.mainQueue](const EditObserver::Ending& ending) {
        // Learning runs after the observer has finished its own clean-up.
        mainQueue->post([weak, inserted, lease, ending] {
            auto* self = weak.get();
            if (!self) return;
            if (!ending.textNeverLanded) {
                self->observationWindowEnded(inserted, ending.finalValue, lease);
                return;
            }
            // The field never showed the text: what it holds is not the user's verdict on it.
            LearnTrace::log("observe: discarded \u2014 text never landed");
            // Matched by text, so that a reinforcement waiting for a different paste is left
            // alone.
            if (self->pendingReinforcement_ && self->pendingReinforcement_->insertedText == inserted)
                self->cancelPendingReinforcement();
        });
    };
    editObserver_->observe(context.element, context.insertedText, std::move(landing), learningObservationWindow,
                           std::move(pasteTaken));
    return true;
}

// Learns from the field's final value, then settles the reinforcement that waits for the same
// inserted text. With a final value it fires at once; without one it is left to the fallback
// timer. When the lease no longer matches, neither happens here.
void TakeLearning::observationWindowEnded(const std::string& inserted,
                                                  const std::optional<std::string>& finalFieldValue,
                                                  const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease) {
    mainChecker_.assertOnSequence("TakeLearning::observationWindowEnded");
    if (!sessionLease || !correctionLearningSessionMatches(*sessionLease)) {
        LearnTrace::log("observe: discarded \u2014 account generation rotated");
        return;
    }
    if (finalFieldValue) learnFromEdit(inserted, *finalFieldValue, sessionLease);
    if (!pendingReinforcement_ || pendingReinforcement_->insertedText != inserted) return;
    if (finalFieldValue) {
        firePendingReinforcement(finalFieldValue);
        return;
    }
    // The fallback is due 30 seconds after the insertion, not after the window's end. If 12
    // seconds have passed, 18 remain; after 45 seconds the difference is negative and the delay
    // becomes 0.
    const double since = std::chrono::duration<double>(clock_.now() - pendingReinforcement_->insertedAt).count();
    scheduleReinforceFallback(std::max(30.0 - since, 0.0));
}

// Screens an observed edit before it reaches the learning ladder: an empty region, unchanged text
// or a lost anchor ends it with nothing learned.
void TakeLearning::learnFromEdit(const std::string& inserted, const std::string& finalFieldValue,
                                        const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease) {
    mainChecker_.assertOnSequence("TakeLearning::learnFromEdit");
    // Read again although the observation checked it at its start, since the setting may have been
    // switched off while the window was open.
    if (!deps_.store || !deps_.store->settings.value().learnFromEdits) return;
    const std::string_view trimmedInserted = Text::trimmedView(inserted);
    if (trimmedInserted.empty()) return;
    const std::string tail = learningRegion(finalFieldValue, inserted);
    const std::string_view trimmedTail = Text::trimmedView(tail);
    if (trimmedTail.empty()) {
        LearnTrace::log("learn: skipped \u2014 final region empty");
        return;
    }
    // Compares the ending rather than the whole, because the region can begin before the inserted
    // text. With "call Ann" inserted, a region of "please call Ann" counts as unchanged.
    if (Text::endsWith(trimmedTail, trimmedInserted)) {
        LearnTrace::log("learn: skipped \u2014 inserted region unchanged");
        return;
    }
    if (!LearningEngine::sharesAnchor(trimmedInserted, tail)) {
        LearnTrace::log("learn: skipped \u2014 anchor lost (field cleared/replaced)");
        return;
    }
    // Only the last 80 graphemes are logged, with an ellipsis marking the cut: a tail of 80 is
    // logged whole, one of 81 loses its first.
    const std::string logged = Text::graphemeCount(tail) >= 81 ? "\u2026" + Text::graphemeSuffix(tail, 80) : tail;
    LearnTrace::log("learn: edit detected, final tail=\"" + logged + "\"");
    // The ladder gets the region as the final text and the full field value as the kept text. The
    // true marks a passive observation, where teach() passes false and no kept text.
    runLearningLadder(inserted, tail, true, sessionLease, finalFieldValue);
}

// Learns from a correction made in the history, so it neither asks for the learn-from-edits
// setting nor cuts out a region: both texts are compared whole. The pending reinforcement is
// cancelled before the lease is looked up, and so also when signed out, where the result is empty.
std::vector<std::string> TakeLearning::teach(const std::string& inserted, const std::string& final) {
    mainChecker_.assertOnSequence("TakeLearning::teach");
    if (pendingReinforcement_ && pendingReinforcement_->insertedText == inserted) {
        LearnTrace::log("teach: cancelled pending reinforcement for taught text");
        cancelPendingReinforcement();
    }
    LearnTrace::log("teach: history edit, inserted=" + std::to_string(Text::graphemeCount(inserted)) +
                    " chars final=" + std::to_string(Text::graphemeCount(final)) + " chars");
    auto lease = currentLease(deps_.sessions.get());
    if (!lease) return {};
    return runLearningLadder(inserted, final, false, lease);
}

// Learns from one edit on a copy of the dictionary and commits the copy in a single step. The
// order is: decide whether to ask the arbiter, learn, hold back new entries if it is asked, store,
// push, announce, and ask last. Returns the held entries' canonical forms followed by the learned
// terms.
std::vector<std::string> TakeLearning::runLearningLadder(
    const std::string& inserted, const std::string& final, bool requiresPassiveLearning,
    const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease, const std::optional<std::string>& keptText) {
    mainChecker_.assertOnSequence("TakeLearning::runLearningLadder");
    const std::shared_ptr<LearningSyncEngine> engine = syncEngine_.lock();
    const bool askArbiter = deps_.store && deps_.store->settings.value().aiTermProposer && makeProposer_ &&
                            sessionLease && LearningEngine::isLikelyCorrection(inserted, final);
    // The factory may still return null. Arbitration is then off, no entry is held back and the
    // learner's own outcome stands.
    const std::shared_ptr<TermProposer> questionProposer = askArbiter ? makeProposer_(sessionLease) : nullptr;
    const bool arbitrate = questionProposer != nullptr;
    // One identifier ties the learner's evidence, the announcement and the arbiter's proposal to
    // the same edit.
    const Uuid observation = Uuid::random();
    const std::optional<std::string> takeEvidence = currentTakeEvidenceID_;
    // Checked after the factory call, so that an account change during that call is noticed too.
    // Nothing has been written up to here.
    if (!sessionLease || !correctionLearningSessionMatches(*sessionLease) || !deps_.store) {
        LearnTrace::log("learn: skipped \u2014 account generation rotated");
        return {};
    }

    AppStore& store = *deps_.store;
    UserDictionary copy = store.dictionary.value();
    const Date now = clock_.now();
    // A view into keptText, which the caller keeps alive throughout this call.
    std::optional<std::string_view> kept;
    if (keptText) kept = *keptText;
    LearningEngine::Outcome outcome =
        learner_.learn(inserted, final, copy, now, arbitrate, observation.uppercaseString(), takeEvidence, kept);
    std::vector<DictionaryEntry> held;
    // Has to come before `created` is gathered, because that list is read from the same outcome
    // and copy that are handed over here.
    if (arbitrate) held = LearningEngine::holdCreated(outcome, copy);
    std::vector<DictionaryEntry> created;
    for (const auto& form : outcome.created)
        if (auto entry = copy[EntryID::forTerm(form)]) created.push_back(std::move(*entry));
    if (auto* suppression = store.sonioxContextSuppression())
        for (const auto& term : outcome.learned) suppression->clear(EntryID::forTerm(term), now);
    LearnTrace::log("learn: phonetic learned=" + LearnTrace::quoted(outcome.learned) + " demoted=" +
                    LearnTrace::quoted(outcome.demoted) + " arbitrated=" + (arbitrate ? "true" : "false") +
                    " held=" + std::to_string(held.size()));

    bool changed = false;
    // With both lists empty the copy is dropped, and nothing is saved or pushed.
    if (!outcome.learned.empty() || !outcome.demoted.empty()) {
        // A revert that removed an entry must reach the server as a deletion, or the next pull brings
        // it back; when the deletion cannot be recorded the entry stays.
        if (!outcome.removed.empty() && !(engine && engine->admitDictionaryDeletes(outcome.removed))) {
            // The store still has the entries as they were, since set() has not run yet; restoring
            // them after it would find them gone. Without an engine no deletion can be admitted,
            // so removed entries are put back in that case too.
            const UserDictionary& before = store.dictionary.value();
            for (const auto& id : outcome.removed)
                if (auto entry = before[id]) copy.upsert(*entry);
        }
        store.dictionary.set(std::move(copy));
        store.saveDictionary();
        changed = true;
    }
    // Comes after the store has taken the copy, so that the push finds the new dictionary.
    if (changed && engine) engine->pushDictionarySoon();
    if (!outcome.learned.empty()) announceLearned(outcome.learned, created, observation, sessionLease, engine);
    if (arbitrate)
        proposeTermsFromEdit({inserted, final, observation, takeEvidence, created, held, requiresPassiveLearning,
                              questionProposer, sessionLease, engine});

    std::vector<std::string> result;
    for (const auto& entry : held) result.push_back(entry.canonical);
    result.insert(result.end(), outcome.learned.begin(), outcome.learned.end());
    return result;
}

// Posts one notice for the edit's learned terms. Without a notification centre the learning stands
// and is merely not announced.
void TakeLearning::announceLearned(const std::vector<std::string>& terms,
                                           const std::vector<DictionaryEntry>& created, const Uuid& observationID,
                                           const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                           const std::shared_ptr<LearningSyncEngine>& engine) {
    if (!deps_.notifications) return;
    TermsLearned learned;
    learned.terms = terms;
    learned.sessionLease = sessionLease;
    // Without an engine nothing can be undone, so the chip offers no Undo.
    if (engine) learned.createdEntries = created;
    learned.observationID = observationID;
    // The box is made even without an engine and then holds null, so a receiver has to test its
    // content, not just the box.
    learned.syncEngineBox = std::make_shared<WeakSyncEngineBox>(engine ? engine->engine() : nullptr);
    deps_.notifications->post(AppNotification::scrivetTermsLearned, {}, learned);
}

} // namespace scrivet
