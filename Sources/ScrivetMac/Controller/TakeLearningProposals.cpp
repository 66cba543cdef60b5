// The arbiter's question about a ladder run's edit: the candidate terms, the proposer's answer, and
// its application to the dictionary unless the account changed or the user undid the observation.

#include "ScrivetMac/Controller/TakeLearning.hpp"
#include "ScrivetMac/Controller/LearnTrace.hpp"
#include "ScrivetMac/Controller/LearningSyncEngine.hpp"

#include "ScrivetCore/Learning/LearningEngine.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <charconv>
#include <stdexcept>

namespace scrivet {

namespace {

// The shortest decimal that reads back as the same value, with ".0" for a whole number.
std::string shortestDecimal(double value) {
    // The shortest form of a double takes at most 24 characters, so 64 are enough. Were the
    // conversion to fail, text would start empty instead of reading an unset part of the buffer.
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // 1 prints as "1" and becomes "1.0"; 0.85 has a point and 1e-07 an exponent, so both stay as
    // they are. The n in the set also leaves inf and nan without a suffix.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string verdictText(const std::optional<ProposerVerdict>& verdict) {
    return verdict ? std::string(toRaw(*verdict)) : "none";
}

} // namespace

// Takes the question by value because it travels from the main thread to the proposals queue and
// back. The candidates are computed before the move, while held and final are still readable here.
void TakeLearning::proposeTermsFromEdit(ArbiterQuestion question) {
    mainChecker_.assertOnSequence("TakeLearning::proposeTermsFromEdit");
    auto candidates = LearningEngine::arbiterCandidates(question.held, question.final);
    // Only passed along by the worker and resolved back on the main thread. The worker job never
    // touches the learning itself, which is why the queue pointer, the token and the question are
    // captured separately.
    WeakRef<TakeLearning> weak = weak_.weak();
    // Owned by the learning: its end stops the call and waits for it (see shutdown).
    proposals_->post([weak, token = proposalsCancel_.get_token(), mainQueue = deps_.mainQueue,
                      question = std::move(question), candidates = std::move(candidates)]() mutable {
        TermProposerAnswer answer;
        std::optional<std::string> failure;
        // No exception may leave the queue's job, so a failure travels on as text. The answer then
        // stays default-constructed and is still concluded like any other.
        try {
            // A question without a client takes the same route as a failed call: the throw is
            // caught just below and ends up in the trace.
            if (!question.proposer) throw std::logic_error("no arbiter client");
            answer = question.proposer->proposeTermsAnswer(question.inserted, question.final, candidates, token);
        } catch (...) {
            failure = Log::describe(std::current_exception());
        }
        mainQueue->post([weak, question = std::move(question), count = candidates.size(), answer = std::move(answer),
                         failure = std::move(failure)] {
            auto* self = weak.get();
            if (!self) return;
            if (failure) LearnTrace::log("proposer: failed \u2014 " + *failure);
            self->concludeArbiterQuestion(question, count, answer);
        });
    });
}

// Runs on the main thread once the call is over. The counts are traced first, so they appear even
// when the answer is then discarded. The lease check must precede applyProposals, which
// dereferences the lease without testing it.
void TakeLearning::concludeArbiterQuestion(const ArbiterQuestion& question, std::size_t candidateCount,
                                                  const TermProposerAnswer& answer) {
    std::size_t kept = 0;
    std::size_t dropped = 0;
    // The increment applies to whichever counter the conditional selects: verdicts of keep, drop,
    // keep end with kept at 2 and dropped at 1.
    for (const auto& [term, keep] : answer.candidateVerdicts) ++(keep ? kept : dropped);
    LearnTrace::log("proposer: " + std::to_string(answer.proposals.size()) +
                    " proposal(s) verdict=" + verdictText(answer.verdict) + " held=" +
                    std::to_string(question.held.size()) + " candidates=" + std::to_string(candidateCount) +
                    " kept=" + std::to_string(kept) + " dropped=" + std::to_string(dropped));
    // The call may have taken long enough for another account to sign in, whose dictionary must
    // not receive this edit's terms. A question without a lease is treated the same way.
    if (!question.sessionLease || !correctionLearningSessionMatches(*question.sessionLease)) {
        LearnTrace::log("proposer: skipped \u2014 account generation rotated");
        return;
    }
    const AppliedProposals result = applyProposals(question, answer);
    if (!result.applied) return;
    if (question.syncEngine) question.syncEngine->pushDictionarySoon();
    if (!result.terms.empty())
        announceLearned(result.terms, result.created, question.observationID, question.sessionLease,
                        question.syncEngine);
}

// Works on a copy of the dictionary and writes it back once at the end, so each early return
// leaves the store unchanged. The caller pushes to sync only when applied is true.
TakeLearning::AppliedProposals TakeLearning::applyProposals(const ArbiterQuestion& question,
                                                                          const TermProposerAnswer& answer) {
    if (!deps_.store) return {};
    AppStore& store = *deps_.store;
    // The settings are read now, not when the question was asked, so turning the arbiter off
    // during the call discards the answer. learnFromEdits matters only for questions that require
    // passive learning; others go through with it off.
    const Settings settings = store.settings.value();
    if (!settings.aiTermProposer || (question.requiresPassiveLearning && !settings.learnFromEdits) ||
        !LearningEngine::isLikelyCorrection(question.inserted, question.final))
        return {};
    if (isObservationUndone(question.observationID, *question.sessionLease)) {
        LearnTrace::log("proposer: skipped \u2014 this learning observation was undone");
        return {};
    }

    // One copy serves the whole loop, so each proposal is judged against a dictionary that already
    // holds the results of the ones before it.
    UserDictionary copy = store.dictionary.value();
    const Date now = clock_.now();
    const std::string observation = question.observationID.uppercaseString();
    std::vector<std::string> appliedTerms;
    // Kept as text, not entries, because a later proposal or the release of held entries can still
    // change the copy; the entries are looked up once it is final.
    std::vector<std::string> createdForms;
    bool anyApplied = false;
    // Entries this observation created that an applied proposal's phrase now covers as a whole word.
    std::vector<DictionaryEntry> fragments;
    for (const auto& proposal : answer.proposals) {
        const auto outcome = LearningEngine::applyProposal(proposal.misheard, proposal.correct, proposal.confidence,
                                                           copy, now, proposal.learningPolicy, observation,
                                                           question.takeEvidenceID);
        LearnTrace::log("proposer: \"" + proposal.misheard + "\" -> \"" + proposal.correct +
                        "\" conf=" + shortestDecimal(proposal.confidence) +
                        " learned=" + LearnTrace::quoted(outcome.learned));
        // A proposal that taught nothing neither marks the answer as applied nor turns any entry
        // into a fragment.
        if (outcome.learned.empty()) continue;
        appliedTerms.insert(appliedTerms.end(), outcome.learned.begin(), outcome.learned.end());
        createdForms.insert(createdForms.end(), outcome.created.begin(), outcome.created.end());
        anyApplied = true;
        // If this observation created "Anna" and the proposal teaches "Anna Lindqvist", "Anna"
        // becomes a fragment. An entry equal to the phrase apart from case is the phrase itself
        // and is kept. The id check stops an entry covered by two proposals from being listed
        // twice.
        const std::string phrase = Text::lowercased(proposal.correct);
        for (const auto& entry : question.sameObservationCreatedEntries)
            if (Text::lowercased(entry.canonical) != phrase &&
                LearningEngine::containsWholeWord(proposal.correct, entry.canonical) &&
                std::ranges::none_of(fragments, [&](const auto& f) { return f.id() == entry.id(); }))
                fragments.push_back(entry);
    }

    // Comes after the loop because the release rule takes the terms applied so far as well as the
    // verdicts. It edits the same copy, so released entries are saved together with the proposals.
    const auto released = LearningEngine::releaseHeld(question.held, answer.verdict, appliedTerms,
                                                      answer.candidateVerdicts, copy);
    if (!question.held.empty())
        LearnTrace::log("proposer: held=" + std::to_string(question.held.size()) +
                        " released=" + std::to_string(released.size()));
    // Released entries alone are enough to go on, even when no proposal was applied. With neither,
    // the copy is dropped and nothing is saved.
    if (released.empty() && !anyApplied) return {};
    // Released entries count as both learned and created, so the notice names them and carries
    // their entries for the undo.
    for (const auto& entry : released) {
        appliedTerms.push_back(entry.canonical);
        createdForms.push_back(entry.canonical);
    }
    // Must run before the copy is moved into the store below. A form without an entry in the copy
    // is skipped.
    std::vector<DictionaryEntry> created;
    for (const auto& form : createdForms)
        if (auto entry = copy[EntryID::forTerm(form)]) created.push_back(std::move(*entry));

    // The store is updated before the fragments are removed, because the removal compares them
    // with the store's current dictionary. The longer phrase is therefore in place before its
    // parts go.
    store.dictionary.set(std::move(copy));
    store.saveDictionary();
    removeSubsumedFragments(fragments, question.syncEngine);
    return {true, std::move(appliedTerms), std::move(created)};
}

// Removes the fragments through the sync engine instead of editing the dictionary here. Whatever
// happens, the phrase that covers them is already saved, so giving up only leaves the shorter
// entries beside it.
void TakeLearning::removeSubsumedFragments(const std::vector<DictionaryEntry>& fragments,
                                                  const std::shared_ptr<LearningSyncEngine>& engine) {
    if (fragments.empty()) return;
    if (!engine) {
        LearnTrace::log("proposer: fragment subsumption deferred \u2014 sync seam unavailable");
        return;
    }
    // Only entries the user has not touched since this observation created them.
    std::vector<EntryID> ids;
    // A reference into the store, not a copy. It is used only to collect ids, and the removal
    // starts after the last read.
    const UserDictionary& dictionary = deps_.store->dictionary.value();
    for (const auto& fragment : fragments) {
        // The fragment is the entry as it was at creation. Anything not learned, or with a pinned
        // replacement, is never removed here, whatever the store now holds.
        if (fragment.provenance != EntryProvenance::learned || fragment.pinnedReplacement) continue;
        // The stored entry must still equal its creation snapshot; one that has changed since, or
        // is already gone, is left out.
        const auto stored = dictionary[fragment.id()];
        if (stored && stored->matchesExactCreationSnapshot(fragment)) ids.push_back(fragment.id());
    }
    if (!ids.empty() && !engine->removeTerms(ids))
        LearnTrace::log("proposer: fragment subsumption deferred \u2014 tombstone admission failed");
}

} // namespace scrivet
