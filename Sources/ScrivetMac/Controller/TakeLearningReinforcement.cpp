// The pending reinforcement of the last take and its passive learning: when the user's verdict on the
// inserted text is known (the observation's final value, or the fallback with none), its dictionary
// terms are confirmed, the clean-up's repairs and the recognizer's recovered confusions are recorded,
// accepted e-mail addresses count as wins and a realtime context term that did not land counts
// against it.

#include "ScrivetMac/Controller/TakeLearning.hpp"
#include "ScrivetMac/Controller/LearnTrace.hpp"
#include "ScrivetMac/Controller/LearningSyncEngine.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Addresses/AddressWinLedgerStore.hpp"
#include "ScrivetCore/Learning/LearningEngine.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextLanding.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppressionStore.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionStoreUpkeep.hpp"

#include <algorithm>
#include <chrono>

namespace scrivet {

// Replaces a pending reinforcement without firing it and leaves the fallback timer alone. The
// evidence id is read before the move and outlives the reinforcement: passing none, cancelling or
// firing keeps the last take's id.
void TakeLearning::setPendingReinforcement(std::optional<PendingReinforcement> reinforcement) {
    mainChecker_.assertOnSequence("TakeLearning::setPendingReinforcement");
    if (reinforcement) currentTakeEvidenceID_ = reinforcement->evidenceID;
    pendingReinforcement_ = std::move(reinforcement);
}

// Drops the reinforcement and its timer together, so the timer cannot later fire a reinforcement
// set for another take. currentTakeEvidenceID_ stays.
void TakeLearning::cancelPendingReinforcement() {
    mainChecker_.assertOnSequence("TakeLearning::cancelPendingReinforcement");
    pendingReinforcement_.reset();
    reinforceFallbackTask_.reset();
}

// Holds one timer at a time, a new call replacing the earlier one. A negative delay is raised to
// zero.
void TakeLearning::scheduleReinforceFallback(double seconds) {
    mainChecker_.assertOnSequence("TakeLearning::scheduleReinforceFallback");
    reinforceFallbackTask_.reset();
    WeakRef<TakeLearning> weak = weak_.weak();
    const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    // The timer carries no reinforcement of its own: it fires the one pending when it runs,
    // without a final value, and does nothing if the window's end was first.
    reinforceFallbackTask_ = clock_.schedule(delay, std::nullopt, *deps_.mainQueue, [weak] {
        if (auto* self = weak.get()) self->firePendingReinforcement(std::nullopt);
    });
}

// The value's presence chooses the path: an empty string is still an observed field, while no
// value means nobody saw what became of the text. Each step saves before the next one reads the
// dictionary, so none overwrites another's changes.
void TakeLearning::firePendingReinforcement(const std::optional<std::string>& finalFieldValue) {
    mainChecker_.assertOnSequence("TakeLearning::firePendingReinforcement");
    if (!pendingReinforcement_) return;
    // Cleared before any step runs, so that a late timer or a second window end finds nothing.
    const PendingReinforcement pending = std::move(*pendingReinforcement_);
    // Moving from the optional's content leaves it engaged, so this reset is what really empties
    // it. It also drops the fallback timer when the observation ended first.
    cancelPendingReinforcement();
    if (finalFieldValue) {
        // Reduces the field to the text that counts as accepted. The context landing below gets
        // the whole field value instead, since it makes its own comparison with the inserted text.
        const std::string accepted = LearningEngine::reinforcementSource(pending.insertedText, finalFieldValue);
        recordAdverseContextLanding(pending, *finalFieldValue);
        mineCleanupConfusions(pending, accepted);
        recordAddressWins(pending, accepted);
        recordRecoveredConfusions(pending.recoveredPairs, accepted);
        reinforceDictionary(accepted, pending.excludedTerms);
        return;
    }
    // Without a final value nothing shows what the user kept, so context terms are not judged and
    // addresses earn no wins. Only the steps that can work from the take's own texts run.
    mineCleanupConfusions(pending, std::nullopt);
    recordRecoveredConfusions(pending.recoveredPairs, std::nullopt);
    reinforceDictionaryUnobserved(pending.insertedText, pending.rawTranscript, pending.excludedTerms);
}

// Also guards the store pointer: the steps below dereference it without a test of their own once
// this returned true. Without a session manager the user counts as signed out.
bool TakeLearning::reinforcementEligible() const {
    return deps_.store && LearningEngine::reinforcementEligible(deps_.store->settings.value().learnFromEdits,
                                                                deps_.sessions && deps_.sessions->isSignedIn());
}

// The caller must have checked that a store exists. The dictionary is saved locally first and then
// pushed; with no live engine the local save is all that happens.
void TakeLearning::saveLearnedDictionary(UserDictionary dictionary) {
    deps_.store->dictionary.set(std::move(dictionary));
    deps_.store->saveDictionary();
    if (const auto engine = syncEngine_.lock()) engine->pushDictionarySoon();
}

void TakeLearning::recordAdverseContextLanding(const PendingReinforcement& pending,
                                                      const std::string& finalText) {
    // Needs only a store and context terms; the learning setting and the sign-in are not
    // consulted, since this step writes to the suppression store and not to the dictionary.
    if (pending.contextTerms.empty() || !deps_.store) return;
    // The realtime route's own suppression store, when the application shares it with the store.
    auto* upkeep = dynamic_cast<SonioxContextSuppressionStoreUpkeep*>(deps_.store->sonioxContextSuppression());
    // The cast gives null both when the store has no suppression object and when it has one of
    // another kind, so either case ends here.
    if (!upkeep) return;
    const auto summary = SonioxContextLanding::evaluate(pending.contextTerms, pending.rawTranscript,
                                                        pending.insertedText, finalText);
    if (summary.adverseCanonicals.empty()) return;
    SonioxContextSuppressionStore& suppression = upkeep->store();
    // Only the first adverse term is recorded, so a take counts against one term at most, even if
    // the evaluation found three. The emptiness check above makes front() valid.
    if (suppression.recordAdverseLanding(EntryID::forTerm(summary.adverseCanonicals.front()), pending.evidenceID,
                                         clock_.now()))
        LearnTrace::log("soniox-context: adverse accepted; suppressed-count=" +
                        std::to_string(suppression.suppressedCount()));
}

void TakeLearning::mineCleanupConfusions(const PendingReinforcement& pending,
                                                const std::optional<std::string>& confirmedIn) {
    // Without the cleaned text there is nothing to compare the raw transcript with. The mining
    // writes into the copy, which is discarded when it reports nothing.
    if (!pending.cleanedPreTransform || !reinforcementEligible()) return;
    UserDictionary copy = deps_.store->dictionary.value();
    const auto mined = LearningEngine::mineCleanupConfusions(pending.rawTranscript, *pending.cleanedPreTransform, copy,
                                                             pending.miningExcludedTerms, confirmedIn,
                                                             clock_.now());
    if (mined.empty()) return;
    LearnTrace::log("mined cleanup-fix confusions: " + LearnTrace::quoted(mined));
    saveLearnedDictionary(std::move(copy));
}

// Changes copies of both the dictionary and the ledger, and neither is written back when the
// outcome is empty.
void TakeLearning::recordAddressWins(const PendingReinforcement& pending, const std::string& acceptedText) {
    if (!reinforcementEligible()) return;
    UserDictionary copy = deps_.store->dictionary.value();
    AddressWinLedgerStore& ledgerStore = deps_.store->addressWinLedger();
    AddressWinLedger ledger = ledgerStore.snapshot();
    const auto outcome = LearningEngine::recordAddressWins(acceptedText, pending.rawTranscript, pending.evidenceID,
                                                           copy, ledger, clock_.now());
    if (outcome.isEmpty()) return;
    LearnTrace::log("address wins: reinforced=" + std::to_string(outcome.reinforced.size()) +
                    " created=" + std::to_string(outcome.created.size()) +
                    " pending=" + std::to_string(outcome.pending.size()));
    // An address can be pending without touching the dictionary: with reinforced=0, created=0 and
    // pending=1 only the ledger is committed, which avoids a needless save and sync push.
    if (!outcome.reinforced.empty() || !outcome.created.empty()) saveLearnedDictionary(std::move(copy));
    ledgerStore.commit(ledger);
}

void TakeLearning::recordRecoveredConfusions(const std::vector<ASRReconciler::Replacement>& replacements,
                                                    const std::optional<std::string>& confirmedIn) {
    if (replacements.empty() || !reinforcementEligible()) return;
    std::vector<LearningEngine::RecoveredPair> pairs;
    for (const auto& replacement : replacements) pairs.emplace_back(replacement.heard, replacement.canonical);
    // With an accepted text only the pairs it confirms remain; without one they all go on. The
    // filter can leave none, hence the second emptiness check.
    if (confirmedIn) pairs = LearningEngine::confirmedRecoveredPairs(pairs, *confirmedIn);
    if (pairs.empty()) return;
    UserDictionary copy = deps_.store->dictionary.value();
    const auto recorded = LearningEngine::recordRecoveredConfusions(pairs, copy, clock_.now());
    if (recorded.empty()) return;
    LearnTrace::log("recorded ASR-recovered confusions: " + LearnTrace::quoted(recorded));
    saveLearnedDictionary(std::move(copy));
}

namespace {

// The confirmation of terms, shared by the observed and unobserved reinforcement.
std::string reinforceLine(std::string_view prefix, const std::vector<std::string>& terms,
                          const std::vector<std::string>& excluding) {
    std::string line = std::string(prefix) + LearnTrace::quoted(terms);
    // The number is the size of the list passed in, not how many of its terms would otherwise have
    // been confirmed. With two exclusions the line ends in "excluded 2".
    if (!excluding.empty()) line += " \u2014 excluded " + std::to_string(excluding.size());
    return line;
}

} // namespace

// The observed case: the accepted text alone decides which terms are confirmed. The dictionary is
// copied only once there is something to reinforce.
void TakeLearning::reinforceDictionary(const std::string& acceptedText,
                                              const std::vector<std::string>& excluding) {
    if (!reinforcementEligible()) return;
    const auto terms = LearningEngine::confirmedTerms(acceptedText, deps_.store->dictionary.value(), excluding);
    if (terms.empty()) return;
    LearnTrace::log(reinforceLine("reinforce (deferred): ", terms, excluding));
    UserDictionary copy = deps_.store->dictionary.value();
    LearningEngine::reinforceConfirmed(terms, copy, clock_.now());
    saveLearnedDictionary(std::move(copy));
}

// The unobserved case: with no verdict from the user, the raw transcript is consulted beside the
// inserted text. Reinforcing and saving then work as in reinforceDictionary.
void TakeLearning::reinforceDictionaryUnobserved(const std::string& inserted, const std::string& raw,
                                                        const std::vector<std::string>& excluding) {
    if (!reinforcementEligible()) return;
    const auto terms =
        LearningEngine::unobservedConfirmedTerms(inserted, raw, deps_.store->dictionary.value(), excluding);
    if (terms.empty()) return;
    LearnTrace::log(reinforceLine("reinforce (deferred, raw-confirmed): ", terms, excluding));
    UserDictionary copy = deps_.store->dictionary.value();
    LearningEngine::reinforceConfirmed(terms, copy, clock_.now());
    saveLearnedDictionary(std::move(copy));
}

} // namespace scrivet
