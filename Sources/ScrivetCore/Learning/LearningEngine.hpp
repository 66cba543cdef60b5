#pragma once
// Rules of learning from edits that the dictionary shares with the learner.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Learning/CanonicalCasing.hpp"
#include "ScrivetCore/Learning/EditClassifier.hpp"
#include "ScrivetCore/Model/TermProposer.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Words/EditDiffer.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace scrivet {

class AddressWinLedger;

// Files: LearningEngine.cpp (shared word rules), LearningEngineEdits.cpp (learning from an edit),
// LearningEngineCorrections.cpp (dictionary mutations), LearningEngineArbiter.cpp (arbiter holds
// and proposals), LearningEngineWholeWords.cpp (whole words and spans, authority
// settlement, far-confusion variants), LearningEngineReinforcement.cpp (confirmed terms,
// reinforcement), LearningEngineMining.cpp (confusions mined from clean-up fixes),
// LearningEngineEvidence.cpp (recovered confusions, address wins).
class LearningEngine {
public:
    // Whether a term may become (or stay) a learned entry: at least 2 characters, and not a single
    // common word or a phrase made only of common words.
    static bool isWorthLearning(std::string_view term);

    // Whether the final text is still recognizably the inserted passage: the longest common
    // subsequence of their lower-cased words holds at least 0.6 of the inserted words, or the edit
    // replaced a spoken e-mail address by its written form. False when either text has no words.
    static bool sharesAnchor(std::string_view inserted, std::string_view finalText);

    // --- Passive evidence: confirmed terms, mined and recovered confusions, address wins --------

    // The canonical forms (as stored, in `UserDictionary::all` order) found in `text` as whole
    // words, apart from `excluding` (compared lower-cased).
    static std::vector<std::string> confirmedTerms(std::string_view text, const UserDictionary& dict,
                                                   const std::vector<std::string>& excluding);
    // The confirmed terms of `inserted` that the raw transcript also holds as whole words.
    static std::vector<std::string> unobservedConfirmedTerms(std::string_view inserted, std::string_view raw,
                                                             const UserDictionary& dict,
                                                             const std::vector<std::string>& excluding);
    // The text to search for confirmed terms: the last (inserted length + 40) characters of a
    // non-empty final field value, else the inserted text.
    static std::string reinforcementSource(std::string_view inserted, const std::optional<std::string>& finalFieldValue);
    static bool reinforcementEligible(bool learnFromEdits, bool signedIn);
    static bool teachSupersedesPendingReinforcement(std::string_view pendingInsertedText,
                                                    std::string_view taughtInsertedText);
    // Each term's entry gains a confirmation, `now` as last seen and 0.05 of score; a score below
    // enforcement stays at most 0.59. Terms without an entry are skipped.
    static void reinforceConfirmed(const std::vector<std::string>& terms, UserDictionary& dict, Date now);

    // Records on at most 2 enforced entries the raw phrase that the clean-up turned into their
    // canonical form; returns their canonical forms.
    static std::vector<std::string> mineCleanupConfusions(std::string_view raw, std::string_view cleaned,
                                                          UserDictionary& dict,
                                                          const std::vector<std::string>& excluding,
                                                          const std::optional<std::string>& confirmedIn, Date now);
    // Start indices (ascending, at most `limit`) where `needle` occurs in `haystack` token by token.
    static std::vector<std::size_t> occurrences(const std::vector<std::string>& needle,
                                                const std::vector<std::string>& haystack, std::size_t limit);
    // The raw tokens between the raw matches of the cleaned context around the canonical occurrence
    // at `canonicalAt` (`length` tokens); nothing when the context does not anchor or the span is
    // empty or longer than 7 tokens.
    static std::optional<std::vector<std::string>> alignedHeardSpan(std::size_t canonicalAt, std::size_t length,
                                                                    const std::vector<std::string>& cleaned,
                                                                    const std::vector<std::string>& rawLower,
                                                                    const std::vector<std::string>& rawTokens);
    // The span trimmed at either end while that brings it phonetically closer to `canonical`, to
    // no fewer than `floor` tokens; nothing when both ends would help and leave different tokens.
    static std::optional<std::vector<std::string>> minedGrain(const std::vector<std::string>& span,
                                                              std::string_view canonical, std::size_t floor);

    // A replacement that reconciliation made during recognition: (heard, canonical).
    using RecoveredPair = std::pair<std::string, std::string>;
    // The pairs whose canonical form the accepted text holds at least as many times (whole words)
    // as pairs name it.
    static std::vector<RecoveredPair> confirmedRecoveredPairs(const std::vector<RecoveredPair>& pairs,
                                                              std::string_view acceptedText);
    // Records each distinct heard form on its enforced entry; returns the canonical forms, once per
    // recorded pair.
    static std::vector<std::string> recordRecoveredConfusions(const std::vector<RecoveredPair>& pairs,
                                                              UserDictionary& dict, Date now);

    struct AddressWinOutcome {
        std::vector<std::string> reinforced; // addresses that had an entry
        std::vector<std::string> created;    // addresses learned by this call
        std::vector<std::string> pending;    // addresses waiting in the ledger
        bool isEmpty() const { return reinforced.empty() && created.empty() && pending.empty(); }
        bool operator==(const AddressWinOutcome&) const = default;
    };
    // Counts the take `takeId` as a win for each written address of the accepted text that the raw
    // transcript spoke: a known entry gains authority, a new address waits in the ledger until a
    // second take wins it and then becomes a learned entry.
    static AddressWinOutcome recordAddressWins(std::string_view acceptedText, std::string_view raw,
                                               std::string_view takeId, UserDictionary& dict,
                                               AddressWinLedger& ledger, Date now);
    // --- Learning from edits, corrections and arbiter holds ---------------------------------------

    // What one learning call did.
    struct Outcome {
        // Every corrected form that created or strengthened an entry, in order of application.
        std::vector<std::string> learned;
        // The corrected forms that got a new entry.
        std::vector<std::string> created;
        // Canonical forms of learned entries reverted by this call.
        std::vector<std::string> demoted;
        // Word edits that were rewritten content or not learnable.
        std::int64_t ignored = 0;
        // Entries a revert removed from the dictionary: the caller records them as dictionary
        // deletions before saving, so that a pull does not bring them back.
        std::vector<EntryID> removed;

        bool operator==(const Outcome&) const = default;
    };

    static constexpr std::size_t arbiterCandidateLimit = 4;
    // In UTF-16 code units.
    static constexpr std::size_t arbiterCandidateMaxLength = 60;

    EditClassifier classifier;

    // Compares the inserted text with the final field text word by word and applies what the user
    // corrected to `dictionary`. `quarantine`: new entries stay below enforcement until they earn
    // authority (the caller then holds them for the arbiter).
    Outcome learn(std::string_view inserted, std::string_view finalText, UserDictionary& dictionary, Date now,
                  bool quarantine, const std::optional<std::string>& observationId,
                  const std::optional<std::string>& takeId) const;

    // A run of up to 4 words corrected towards a multi-word or single known term. Returns whether
    // it handled the run; an unhandled run changes nothing.
    static bool learnPhraseConfusion(const EditDiffer::Run& run, bool quarantine, const std::string& eventId,
                                     std::unordered_set<std::string>& appliedInThisCall, UserDictionary& dictionary,
                                     Date now, Outcome& outcome, const CanonicalCasing::MutationReason& casingReason);

    // Whether the final text looks like a correction of the inserted one rather than new writing.
    static bool isLikelyCorrection(std::string_view inserted, std::string_view finalText);

    // Whether `term` holds one of [ ] { } ; | \ ^ ~ ` between two ASCII letters that `heard` lacks.
    static bool hasStrayInWordSymbol(std::string_view heard, std::string_view term);

    // Applies the casing decision to the stored learned entry of `correct`, if any.
    static void applyCanonicalCasing(std::string_view misheard, std::string_view correct,
                                     const CanonicalCasing::MutationReason& reason, UserDictionary& dictionary);

    // Creates a learned entry for `correct` or strengthens the existing one by 0.2 × confidence.
    static void applyCorrection(std::string_view misheard, std::string_view correct, double confidence,
                                UserDictionary& dictionary, Date now, Outcome& outcome,
                                const CanonicalCasing::MutationReason& casingReason);
    // Lowers the score of the automatic entry of `canonical` after the user undid it; removes an
    // entry that falls below the forget threshold and returns its id.
    static std::optional<EntryID> registerRevert(std::string_view canonical, UserDictionary& dictionary, Date now);

    // Takes the entries of the outcome's created terms out of the dictionary, sorted by identity.
    static std::vector<DictionaryEntry> holdCreated(Outcome& outcome, UserDictionary& dictionary);
    // At most 4 held canonical forms that stand in the final text, to offer to the arbiter.
    static std::vector<std::string> arbiterCandidates(const std::vector<DictionaryEntry>& held,
                                                      std::string_view finalText);
    // Applies one arbiter proposal (confidence capped at 0.5 for the correction itself).
    static Outcome applyProposal(std::string_view misheard, std::string_view correct, double confidence,
                                 UserDictionary& dictionary, Date now, const std::optional<std::string>& learningPolicy,
                                 const std::optional<std::string>& observationId,
                                 const std::optional<std::string>& takeId);
    // Restores the held entries the verdict lets through; returns them as stored, in held order.
    static std::vector<DictionaryEntry> releaseHeld(const std::vector<DictionaryEntry>& held,
                                                    const std::optional<ProposerVerdict>& verdict,
                                                    const std::vector<std::string>& appliedTerms,
                                                    const std::map<std::string, bool>& candidateVerdicts,
                                                    UserDictionary& dictionary);

    // Records the event on an automatic entry and graduates it at its authority quorum; under
    // quarantine an entry that was not enforced before stays below enforcement.
    static void settleAuthority(const EntryID& id, std::string_view eventId, bool quarantine, bool wasEnforced,
                                UserDictionary& dictionary);
    // Adds a confusion heard often and far from the term as a variant of a learned entry.
    static void promoteFarConfusionIfWarranted(DictionaryEntry& entry, std::string_view heard);
    // `word` (2 characters or more) between word boundaries in `text`, ignoring case.
    static bool containsWholeWord(std::string_view text, std::string_view word);
    // `span` in `text` ignoring case, not bordered by a letter or number.
    static bool occursAsWholeSpan(std::string_view span, std::string_view text);
    // --- end of learning from edits, corrections and arbiter holds ---------------------------------
};

} // namespace scrivet
