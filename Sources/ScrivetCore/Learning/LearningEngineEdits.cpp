// Learning from one edit of inserted text: address corrections, phrase confusions, word
// corrections with their casing, and the revert of learned terms the user removed.

#include "ScrivetCore/Learning/LearningEngine.hpp"

#include "ScrivetCore/Addresses/AddressLearning.hpp"
#include "ScrivetCore/Learning/LearnedEntries.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <algorithm>

namespace scrivet {

namespace {

constexpr std::size_t maxPhraseWords = 4;
// Serves as both the cutoff and the scale for phrase confidence, so a phrase just inside the limit
// starts near 0.5.
constexpr double maxPhraseDistance = 0.55;
constexpr std::size_t maxCorrectionCharacters = 600;
constexpr std::size_t maxCorrectionLengthChange = 60;

// The corrected form, an arrow, the heard form, both lower-cased: a pair is applied once per call.
std::string pairKey(std::string_view correct, std::string_view heard) {
    // Lower-casing both sides makes pairs that differ only in case the same key, so a repeat can
    // still adjust the casing but not the score.
    return Text::lowercased(correct) + "\u2192" + Text::lowercased(heard);
}

// Has to be asked before a correction is applied, since the correction itself may lift the score.
// settleAuthority needs the earlier state to decide whether quarantine applies.
bool isEnforcedEntry(const UserDictionary& dictionary, const EntryID& id) {
    const auto entry = dictionary[id];
    return entry && entry->isEnforced();
}

} // namespace

// Each changed run is tried first as an address, then as a phrase, then word by word, and the
// first that handles it ends the run. Only after all corrections are applied are the terms the
// user removed looked for and reverted.
LearningEngine::Outcome LearningEngine::learn(std::string_view inserted, std::string_view finalText,
                                              UserDictionary& dictionary, Date now, bool quarantine,
                                              const std::optional<std::string>& observationId,
                                              const std::optional<std::string>& takeId,
                                              std::optional<std::string_view> keptText) const {
    const auto insertedWords = Tokenizer::words(inserted);
    const auto finalWords = Tokenizer::words(finalText);
    const auto runs = EditDiffer::indexedRuns(insertedWords, finalWords);

    // Without an observation id the call gets a random one, so its corrections share one event
    // that no other call repeats.
    const std::string eventId = observationId ? *observationId : Uuid::random().uppercaseString();
    Outcome outcome;
    std::unordered_set<std::string> appliedInThisCall;

    // Gathered once before the runs are handled, so terms learned during this call do not
    // influence how later edits are classified.
    std::unordered_set<std::string> known;
    for (const auto& [id, entry] : dictionary.entries()) known.insert(Text::lowercased(entry.canonical));

    const CanonicalCasing::FinalPositions positions(finalText);

    std::vector<EditDiffer::Run> plainRuns;
    plainRuns.reserve(runs.size());
    for (const auto& indexed : runs) plainRuns.push_back(indexed.run);
    // Looks at all runs together and names at most one of them by index, so the plain runs must
    // stay in the same order as the indexed ones.
    const auto address = AddressLearning::correction(plainRuns);

    for (std::size_t k = 0; k < runs.size(); ++k) {
        const auto& indexed = runs[k];
        const bool runMid = positions.isMidSentence(std::size_t(indexed.toStart));

        if (address && address->runIndex == int(k)) {
            // Address wins are counted per take when the take is known, so correcting the same
            // take again brings the same event id rather than a new one.
            const std::string authority =
                takeId && !takeId->empty() ? AddressLearning::eventID(*takeId) : eventId;
            const EntryID id = EntryID::forTerm(address->canonical);
            const bool wasEnforced = isEnforcedEntry(dictionary, id);
            if (appliedInThisCall.insert(pairKey(address->canonical, address->heard)).second) {
                // Falls from 0.9 to 0.5 as the domain distance grows from 0 to 0.4: a distance of
                // 0.2 gives 0.5 + 0.5 × 0.5 = 0.75, and up to 0.08 the cap of 0.9 applies.
                const double confidence = std::min(0.5 + 0.5 * (1 - address->domainDistance / 0.4), 0.9);
                applyCorrection(address->heard, address->canonical, confidence, dictionary, now, outcome,
                                CanonicalCasing::observedCorrection(runMid));
                settleAuthority(id, authority, quarantine, wasEnforced, dictionary);
            }
            // Skips the phrase and word steps even when the pair was already applied, so the
            // pieces of an address are not learned as separate words.
            continue;
        }

        if (learnPhraseConfusion(indexed.run, quarantine, eventId, appliedInThisCall, dictionary, now, outcome,
                                 CanonicalCasing::observedCorrection(runMid)))
            continue;

        // Follows the word position in the final text, which the casing decision needs. A deletion
        // has no final word and does not advance it: from position 5, a substitution, a deletion
        // and a substitution get 5, 6 and 6. The step comes before the verdict, so ignored edits
        // still count.
        std::size_t p = std::size_t(indexed.toStart);
        for (const auto& edit : EditDiffer::diff(indexed.run.from, indexed.run.to)) {
            const std::size_t q = p;
            if (edit.kind != AtomicEdit::Kind::deletion) ++p;
            const auto classification = classifier.classify(edit, known);
            using Verdict = EditClassifier::Classification::Verdict;
            if (classification.verdict == Verdict::contentEdit || classification.verdict == Verdict::ignore) {
                outcome.ignored += 1;
                continue;
            }
            const EntryID id = EntryID::forTerm(edit.to);
            const bool wasEnforced = isEnforcedEntry(dictionary, id);
            const auto reason = CanonicalCasing::observedCorrection(positions.isMidSentence(q));
            // The same correction made several times in one edit strengthens the entry once. The
            // repeats only offer their casing, which may come from a more telling place in the
            // sentence.
            if (!appliedInThisCall.insert(pairKey(edit.to, edit.from)).second) {
                applyCanonicalCasing(edit.from, edit.to, reason, dictionary);
                continue;
            }
            applyCorrection(edit.from, edit.to, classification.confidence, dictionary, now, outcome, reason);
            settleAuthority(id, eventId, quarantine, wasEnforced, dictionary);
        }
    }

    // A whole-word match ignoring case implies that the case-folded text holds the case-folded
    // form, so the folded texts rule out most entries before a pattern is built for them.
    const std::string foldedInserted = Text::caseFolded(inserted);
    // Reverts are judged against the kept text when the caller passes one, while the corrections
    // above always come from the final text.
    const std::string_view kept = keptText.value_or(finalText);
    const std::string foldedFinal = Text::caseFolded(kept);
    for (const auto& entry : dictionary.all()) {
        // Only learned entries without a pinned replacement can be reverted this way.
        if (entry.provenance != EntryProvenance::learned || entry.pinnedReplacement) continue;
        const std::string& canonical = entry.canonical;
        if (Text::graphemeCount(canonical) < 2) continue;
        const std::string folded = Text::caseFolded(canonical);
        // A term counts as undone if it stood in the inserted text as a whole word and no longer
        // does in the kept text. Case is ignored, so changing only the capitals is no revert, and
        // one surviving occurrence is enough to spare the term.
        if (foldedInserted.find(folded) == std::string::npos || !containsWholeWord(inserted, canonical)) continue;
        if (foldedFinal.find(folded) != std::string::npos && containsWholeWord(kept, canonical)) continue;
        // The id is passed on only if the revert removed the entry, whereas the term is listed as
        // demoted in either case.
        if (auto removed = registerRevert(canonical, dictionary, now)) outcome.removed.push_back(std::move(*removed));
        outcome.demoted.push_back(canonical);
    }
    return outcome;
}

// Returning false hands the run to the word-by-word step in learn, so each such return comes
// before any change to the dictionary or the set of applied pairs.
bool LearningEngine::learnPhraseConfusion(const EditDiffer::Run& run, bool quarantine, const std::string& eventId,
                                          std::unordered_set<std::string>& appliedInThisCall,
                                          UserDictionary& dictionary, Date now, Outcome& outcome,
                                          const CanonicalCasing::MutationReason& casingReason) {
    // A one-to-one replacement is left to the word classifier. Two words corrected to one, or one
    // to two, are handled here.
    if (run.from.empty() || run.to.empty() || run.from.size() > maxPhraseWords || run.to.size() > maxPhraseWords ||
        (run.from.size() == 1 && run.to.size() == 1))
        return false;
    const std::string heard = Text::join(run.from, " ");
    const std::string correct = Text::join(run.to, " ");
    if (Text::lowercased(heard) == Text::lowercased(correct)) return false;
    const EntryID id = EntryID::forTerm(correct);
    const auto entry = dictionary[id];
    // A phrase can only strengthen a term the dictionary already has; it never creates one.
    if (!entry) return false;
    const double distance = TermDistance::normalizedPhoneticDistance(heard, correct);
    if (distance >= maxPhraseDistance) return false;
    const bool wasEnforced = entry->isEnforced();
    // A repeat of the pair still counts as handled. Returning false here would let its words be
    // learned one by one.
    if (!appliedInThisCall.insert(pairKey(correct, heard)).second) {
        applyCanonicalCasing(heard, correct, casingReason, dictionary);
        return true;
    }
    // Closer sounding phrases gain more: a distance of 0.275 is half the limit and gives 0.75, and
    // at 0.11 or less the cap of 0.9 is reached.
    const double confidence = std::min(0.5 + 0.5 * (1 - distance / maxPhraseDistance), 0.9);
    dictionary.update(id, [&](DictionaryEntry& stored) {
        strengthenEntry(stored, heard, correct, confidence, now, casingReason);
    });
    settleAuthority(id, eventId, quarantine, wasEnforced, dictionary);
    outcome.learned.push_back(correct);
    return true;
}

// A text that is empty after trimming, or that differs only in case, is no correction. Lengths are
// counted in graphemes, so an accented letter or emoji counts as one character.
bool LearningEngine::isLikelyCorrection(std::string_view inserted, std::string_view finalText) {
    const std::string a = Text::trimmed(inserted);
    const std::string b = Text::trimmed(finalText);
    if (a.empty() || b.empty() || Text::lowercased(a) == Text::lowercased(b)) return false;
    const std::size_t aLength = Text::graphemeCount(a);
    const std::size_t bLength = Text::graphemeCount(b);
    if (bLength > maxCorrectionCharacters) return false;
    // Subtracts the smaller length from the larger because the unsigned difference would otherwise
    // wrap. For 100 inserted characters, a final text of 40 to 160 passes and one of 161 does not.
    return (aLength > bLength ? aLength - bLength : bLength - aLength) <= maxCorrectionLengthChange;
}

} // namespace scrivet
