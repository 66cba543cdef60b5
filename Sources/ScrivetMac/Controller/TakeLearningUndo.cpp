// The account check of learning, and the chip's Undo of what an observation learned with the vetoes
// it leaves for a late arbiter answer.

#include "ScrivetMac/Controller/TakeLearning.hpp"
#include "ScrivetMac/Controller/LearnTrace.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"

#include <chrono>

namespace scrivet {

// Ties learning to one account session and takes back what an observation taught the dictionary.
// An undo must hold a lease matching the current owner and session generation; it then records a
// veto, checks the entries against the store, and hands the survivors to the sync engine in one
// call. The veto lookup reads the same map, so an answer arriving later can be recognised as
// undone.
bool TakeLearning::correctionLearningSessionMatches(const OwnerBoundTokenProvider& lease) const {
    return correctionLearningOwnerID_ && *correctionLearningOwnerID_ == lease.ownerID() &&
           correctionLearningGenerationID_ && *correctionLearningGenerationID_ == lease.sessionGenerationID();
}

bool TakeLearning::isObservationUndone(const Uuid& observationID, const OwnerBoundTokenProvider& lease) {
    mainChecker_.assertOnSequence("TakeLearning::isObservationUndone");
    const Date now = clock_.now();
    // Expired vetoes go before the lookup. The negated comparison drops a veto exactly undoVetoTTL
    // old.
    std::erase_if(recentlyUndoneObservations_, [&](const auto& veto) {
        return !(std::chrono::duration<double>(now - veto.second).count() < undoVetoTTL);
    });
    // The session generation is part of the key, so an undo in one session does not veto the same
    // observation in another.
    return recentlyUndoneObservations_.contains({lease.sessionGenerationID(), observationID});
}

TakeLearning::LearnedUndoResult TakeLearning::undoLearnedEntries(
    const std::vector<DictionaryEntry>& entries, const Uuid& observationID,
    const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
    const std::shared_ptr<LearningSyncEngine>& durableSyncEngine) {
    mainChecker_.assertOnSequence("TakeLearning::undoLearnedEntries");
    // A missing or stale lease leaves no veto and touches no entry.
    if (!sessionLease || !correctionLearningSessionMatches(*sessionLease)) {
        LearnTrace::log("undo: outcome=stale-generation");
        return LearnedUndoStaleGeneration{};
    }
    // The veto comes first: even an undo that fails stops a later arbiter answer for the observation.
    recentlyUndoneObservations_[{sessionLease->sessionGenerationID(), observationID}] = clock_.now();

    std::string reason = "removed";
    // Starting from failure means every branch that only sets a reason returns LearnedUndoFailed;
    // the reason reaches the log alone.
    LearnedUndoResult result = LearnedUndoFailed{};
    if (!durableSyncEngine) {
        reason = "no-engine";
    } else if (entries.empty()) {
        reason = "empty";
    } else {
        std::vector<EntryID> ids;
        std::vector<std::string> canonicals;
        bool refused = false;
        const UserDictionary& dictionary = deps_.store->dictionary.value();
        // This loop only collects. With three entries and a pinned second one, the first is not
        // removed either.
        for (const auto& entry : entries) {
            if (entry.provenance != EntryProvenance::learned || entry.pinnedReplacement) {
                reason = "ineligible";
                refused = true;
                break;
            }
            const auto stored = dictionary[entry.id()];
            // An entry already gone is skipped, not refused, so the canonicals returned name only
            // entries still stored.
            if (!stored) continue;
            if (!stored->matchesExactCreationSnapshot(entry)) {
                reason = "cas-conflict";
                refused = true;
                break;
            }
            ids.push_back(entry.id());
            canonicals.push_back(entry.canonical);
        }
        if (!refused) {
            // The entries were not empty, so no ids here means each one was missing from the
            // store.
            if (ids.empty()) {
                reason = "already-absent";
                result = LearnedUndoAlreadyAbsent{};
            } else if (!durableSyncEngine->removeTerms(ids)) {
                reason = "remove-failed";
            } else {
                result = LearnedUndoRemoved{std::move(canonicals)};
            }
        }
    }
    LearnTrace::log("undo: outcome=" + reason + " snapshots=" + std::to_string(entries.size()));
    return result;
}

} // namespace scrivet
