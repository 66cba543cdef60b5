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
#include <vector>

namespace scrivet {

// Files: LearningEngine.cpp (shared word rules), LearningEngineEdits.cpp (learning from an edit),
// LearningEngineCorrections.cpp (dictionary mutations), LearningEngineArbiter.cpp (arbiter holds
// and proposals), LearningEngineWholeWords.cpp (whole words and spans, authority
// settlement, far-confusion variants).
class LearningEngine {
public:
    // Whether a term may become (or stay) a learned entry: at least 2 characters, and not a single
    // common word or a phrase made only of common words.
    static bool isWorthLearning(std::string_view term);

    // Whether the final text is still recognizably the inserted passage: the longest common
    // subsequence of their lower-cased words holds at least 0.6 of the inserted words, or the edit
    // replaced a spoken e-mail address by its written form. False when either text has no words.
    static bool sharesAnchor(std::string_view inserted, std::string_view finalText);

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
