#pragma once
// Rules of learning from edits that the dictionary shares with the learner.

#include "ScrivetCore/Support/Date.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet {

class AddressWinLedger;
class DictionaryEntry;
struct EntryID;
class UserDictionary;

// Map of the sources:
//   LearningEngine.cpp                 worth learning, shared anchor
//   LearningEngineReinforcement.cpp    confirmed terms, reinforcement
//   LearningEngineWholeWords.cpp       whole words and spans, authority settlement, far-confusion variants
//   LearningEngineMining.cpp           confusions mined from clean-up fixes
//   LearningEngineEvidence.cpp         recovered confusions, address wins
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

    // The whole-word rules, authority settlement and far-confusion variants that edit learning
    // uses as well (LearningEngineWholeWords.cpp).

    // Whether `word` (2 characters or more) occurs in `text` between word boundaries, ignoring
    // case. Word characters are letters, marks, decimal digits and connector punctuation.
    static bool containsWholeWord(std::string_view text, std::string_view word);
    // Whether `span` occurs in `text`, ignoring case, with no letter or number right before or after.
    static bool occursAsWholeSpan(std::string_view span, std::string_view text);
    // Records `eventId` on an automatic entry and graduates it once it holds its authority quorum;
    // under quarantine an entry that was not enforced before stays below enforcement. Manual and
    // pinned entries are left as they are.
    static void settleAuthority(const EntryID& id, std::string_view eventId, bool quarantine, bool wasEnforced,
                                UserDictionary& dict);
    // Makes a learned entry's far, repeated, uncommon confusion `heard` one of its variants.
    static void promoteFarConfusionIfWarranted(DictionaryEntry& entry, std::string_view heard);
};

} // namespace scrivet
