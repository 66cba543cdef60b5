#pragma once
// The term ranker: finds the dictionary terms a draft transcript is likely to contain, spelled
// right or misheard, and turns them into recognition bias (terms and a one-sentence prompt) and
// clean-up hints. A value whose copies share one phonetic index cache and one memo of the last
// draft (its rankings, windows and evidence windows, which the next operation on the same draft
// takes up instead of making them again); every operation is a pure function of its arguments and
// the dictionary, callable from any thread.
//
// Its files:
//   DictionaryApplier.cpp      construction, the ranking entry points, the relative gate, the match builder
//   TermScan.cpp               the word-window scan over the phonetic index (DictionaryRanking::scan)
//   AliasMatching.cpp          the alias pass (DictionaryRanking::aliasMatches)
//   TermPairs.hpp              the scans' shared pieces: windows by term, queued pairs, batched code distances
//   DictionaryApplierDetail.hpp  the ranking's internal types (windows, candidate table), for those sources
//   DictionaryApplierKeys.cpp  text keys: normalised surfaces, grams, fused-token sub-words, alias forms
//   BiasTerms.cpp              recognition bias: bias terms, the prompt, speculative terms
//   CandidateHints.cpp         clean-up hints (declared with their helpers in CandidateHints.hpp)
//   OrthographicHints.cpp      clean-up hints for languages other than English
//   PhoneticIndex.{hpp,cpp}, PhoneticIndexCache.{hpp,cpp}  the index of the entries' forms and its cache

#include "ScrivetCore/Addresses/AddressCarrier.hpp"
#include "ScrivetCore/Biasing/AliasPrefilter.hpp"
#include "ScrivetCore/Model/CleanupHint.hpp"
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Biasing/PhoneticIndex.hpp"
#include "ScrivetCore/Biasing/PhoneticIndexCache.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet {

namespace AddressEvidence {
struct EnrolledAddress;
}
namespace DictionaryRanking {
struct HeardSurfaces;
class EvidenceTable;
}

class DictionaryApplier {
public:
    using AliasPrefilter = scrivet::AliasPrefilter;

    // How candidates are gated against the best of them.
    enum class RelativeGateMode {
        // Reference: the lowest distance; ceiling `absoluteCeiling`. Bias terms of a live partial.
        best,
        // Reference: the lowest distance of at least 0.2; ceiling `cleanupCeiling`. Clean-up hints.
        bestInexact,
        // No reference; ceiling `absoluteCeiling`. Bias and speculative terms of a finished draft.
        ceilingOnly,
    };

    struct RankedMatch {
        CleanupHint hint;
        // The draft window that matched: one to three tokens joined by single spaces.
        std::string span;
        HintProvenance provenance = HintProvenance::whole;
        // Normalised phonetic distance between the span and the closest form, 0 to 1.
        double npd = 0;
        // The share of the term the span accounts for.
        double coverage = 1.0;
    };

    struct RankedResult {
        std::vector<RankedMatch> matches;
        std::vector<RankedMatch> aliasMatches;
    };

    // A single-word canonical that a draft span sounds like without spelling it.
    struct SpeculativeTerm {
        std::string canonical;
        std::string span;
        // Both fields, by canonical equivalence.
        bool operator==(const SpeculativeTerm& other) const {
            return Text::canonicalEquals(canonical, other.canonical) && Text::canonicalEquals(span, other.span);
        }
    };

    // Normalised surface of a draft window to the number of observations a confusion heard as that
    // window needs to count as evidence (`evidenceNever`: none ever does).
    using EvidenceWindows = CanonicalMap<std::int64_t>;
    static constexpr std::int64_t evidenceNever = std::numeric_limits<std::int64_t>::max();

    static constexpr double absoluteCeiling = 0.55;
    static constexpr int defaultCleanupHintBudget = 12;
    static constexpr int legacyCleanupHintBudget = 12;
    static constexpr int defaultOrthographicHintBudget = 12;
    // Distances below this are near-exact and pass every gate.
    static constexpr double nearExactDistance = 0.2;
    // A candidate passes the gate within this factor of the closest candidate's distance.
    static constexpr double gateSlack = 1.2;
    // The length of the character grams that index and scan surfaces.
    static constexpr std::size_t gramSize = 3;
    // Bias term lists hold at most this many canonicals; speculative lists at most `maxSpeculativeTerms`.
    static constexpr std::size_t maxBiasTerms = 6;
    static constexpr std::size_t maxSpeculativeTerms = 3;
    static constexpr std::string_view asrPromptCarrierPrefix = "The transcript may mention ";

    // Every construction in the system uses the defaults. The cache is created here, empty, and
    // shared by every copy.
    DictionaryApplier(int maxPromptTerms = 12, int maxCleanupHints = defaultCleanupHintBudget,
                      double cleanupCeiling = absoluteCeiling, bool enableAliasRetrieval = true,
                      int maxOrthographicCleanupHints = defaultOrthographicHintBudget,
                      AliasPrefilter aliasPrefilter = AliasPrefilter::buckets);

    int maxPromptTerms;
    int maxCleanupHints;
    double cleanupCeiling;
    bool enableAliasRetrieval;
    AliasPrefilter aliasPrefilter;
    int maxOrthographicCleanupHints;
    std::shared_ptr<PhoneticIndexCache> indexCache;

    // --- Term matching ---------------------------------------------------------------------------

    // Slides windows of one to three words over the draft, keeps per canonical the closest window,
    // gates the candidates against the best of them and builds a match for each survivor. With
    // `expandFusedTokens` the sub-words of fused words are scanned too; with `includeAliases` the
    // alias pass adds `aliasMatches`. `now` is accepted for the callers' sake and not used.
    RankedResult rankedMatches(std::string_view draft, const UserDictionary& dict, RelativeGateMode mode,
                               bool expandFusedTokens, bool includeAliases, Date now) const;
    // The same over an entry list already in `UserDictionary::all` order.
    RankedResult rankedMatches(std::string_view draft, const std::vector<DictionaryEntry>& entries,
                               RelativeGateMode mode, bool expandFusedTokens, bool includeAliases) const;
    std::vector<CleanupHint> candidateHints(std::string_view draft, const UserDictionary& dict, Date now) const; // CandidateHints.hpp

    // --- Recognition bias ------------------------------------------------------------------------

    // Up to six canonicals that a live partial gives evidence for, weakest first, strongest last.
    std::vector<std::string> asrBiasTermsForPartial(std::string_view partial, const UserDictionary& dict,
                                                    Date now) const;
    // Up to six canonicals that a finished draft gives evidence for, weakest first, strongest last.
    std::vector<std::string> asrBiasTermsForDraft(std::string_view draft, const UserDictionary& dict, Date now) const;
    // Up to three single-word canonicals that a span of the draft sounds like but does not show, best first.
    std::vector<SpeculativeTerm> speculativeBiasTerms(std::string_view draft, const UserDictionary& dict,
                                                      Date now) const;
    // "The transcript may mention " + the last `maxPromptTerms` canonicals as a sentence list + ".";
    // nothing when there is no canonical to mention.
    std::optional<std::string> asrPrompt(const std::vector<std::string>& canonicals) const;
    std::optional<std::string> asrPromptForPartial(std::string_view partial, const UserDictionary& dict,
                                                   Date now) const;
    std::optional<std::string> asrPromptForDraft(std::string_view draft, const UserDictionary& dict, Date now) const;
    // Whether every term shows in the draft as a run of words with its normalised surface.
    static bool allBiasTermsVerbatim(const std::vector<std::string>& terms, std::string_view draft);
    static EvidenceWindows biasEvidenceWindows(const std::vector<std::string>& words);
    // Whether a window of the draft spells a multi-word canonical nearly exactly.
    static bool hasMultiWordNearExactBiasEvidence(const std::vector<std::string>& words, const DictionaryEntry& entry);
    // "a"; "a and b"; "a, b, and c".
    static std::string sentenceList(const std::vector<std::string>& items);

    // --- Orthographic hints (languages other than English) ----------------------------------------

    // Trusted terms whose written form occurs in the draft, or nearly; `cjk` reads the draft as a
    // run of characters rather than words.
    std::vector<CleanupHint> orthographicCandidateHints(std::string_view draft, const UserDictionary& dict,
                                                        bool cjk) const;
    // NFC, lower-cased, letters and numbers only.
    static std::string orthoNormalize(std::string_view text);
    // The distinct normalised spans of the draft, in no particular order.
    static std::vector<std::string> orthoSpans(std::string_view draft, bool cjk);

    // --- Text keys and distances -------------------------------------------------------------------

    // Lower-cased, letters and numbers only: 'Foo-Bar 2' gives 'foobar2'.
    static std::string normalizedSurface(std::string_view text);
    // The runs of `n` characters of the lower-cased text without white space; a shorter text is its
    // own only gram; no characters, no grams.
    static GramSet grams(std::string_view text, std::size_t n);
    // The pieces of a token cut at characters other than letters, numbers and apostrophes and
    // before an ASCII capital that follows an ASCII small letter; nothing unless there are two or more.
    static std::optional<std::vector<std::string>> fusedTokenSubWords(std::string_view token);
    // The alias forms of a canonical: its words written together, its words, and the parts of its
    // mixed-case words.
    static std::vector<std::pair<std::string, HintProvenance>> aliasForms(std::string_view canonical);
    // 0 when equal ignoring case, else the mean of the text distance and the primary-code distance.
    static double normalizedPhoneticDistance(std::string_view a, std::string_view b);
    // Whether the span is a form the entry is known to take: its canonical, a variant, or a
    // confusion observed often enough.
    static bool hasDirectionalEvidence(std::string_view span, const DictionaryEntry& entry);
    // The tokens with every fused token replaced by its sub-words; nothing when none was replaced.
    static std::optional<std::vector<std::string>> subWordExpandedTokens(const std::vector<std::string>& tokens);
    // Each canonical to the first entry bearing it. The map points into `entries`.
    static CanonicalMap<const DictionaryEntry*> firstEntryByCanonical(const std::vector<DictionaryEntry>& entries);

    // `AddressCarrier::trustedEnrolledEmails` of the dictionary's entries, taken apart once per entry list.
    std::shared_ptr<const std::vector<AddressCarrier::EnrolledEmail>> trustedEnrolledEmails(const UserDictionary& dict) const;

private:
    using SharedEntries = std::shared_ptr<const std::vector<DictionaryEntry>>;
    class DraftMemo;
    class LentWindows;
    // What a ranking's alias pass needs, kept for a caller that runs the pass only if it uses its
    // matches (DictionaryApplierDetail.hpp).
    struct DeferredAliasPass;

    // What the last draft gave, shared by every copy: its ceilingOnly rankings (bias terms and
    // speculative terms of one draft rank it once) and its windows (made once for every ranking);
    // and the enrolled addresses (both readings) and heard surfaces of the last entry list.
    std::shared_ptr<DraftMemo> draftMemo_;

    double ceiling(RelativeGateMode mode) const;
    // The ranking over `entries` with their index; `within`, in mode ceilingOnly, replaces the
    // ceiling (the matches are then those of the ceiling that lie within it, in the same order).
    // With `deferred`, the alias pass is not run: what it needs goes there, for `aliasMatchesOf`.
    RankedResult ranked(std::string_view draft, const std::vector<DictionaryEntry>& entries,
                        const std::shared_ptr<const PhoneticIndex>& index, RelativeGateMode mode,
                        bool expandFusedTokens, bool includeAliases, std::optional<double> within = std::nullopt,
                        DeferredAliasPass* deferred = nullptr) const;
    // The alias matches the ranking that filled `pass` would have given; none when it had no alias pass.
    std::vector<RankedMatch> aliasMatchesOf(const DeferredAliasPass& pass, const std::vector<DictionaryEntry>& entries,
                                            const PhoneticIndex& index) const;
    // The normalised surfaces of the recorded mishearings of the list's entries, made once per list.
    std::shared_ptr<const DictionaryRanking::HeardSurfaces> heardSurfacesOf(const SharedEntries& entries) const;
    // The entry list's enrolled addresses, taken apart once per list.
    std::shared_ptr<const std::vector<AddressEvidence::EnrolledAddress>> enrolledAddressesOf(const SharedEntries& entries) const;
    // The words of the text (`Tokenizer::words`), kept for the next caller with the same text.
    std::shared_ptr<const std::vector<std::string>> draftWordsOf(std::string_view text) const;
    // The evidence windows of the words (`biasEvidenceWindows`) as a flat table, kept for the next
    // caller with the same words.
    std::shared_ptr<const DictionaryRanking::EvidenceTable>
    evidenceWindowsOf(const std::vector<std::string>& words) const;
    // Mode ceilingOnly's matches of the text, without fused-token expansion or aliases, within the
    // near-exact distance or (`whole`) the ceiling; kept for the next caller with the same text.
    std::shared_ptr<const std::vector<RankedMatch>> ceilingMatches(std::string_view text, const SharedEntries& entries,
                                                                   bool whole) const;
    // The canonicals of mode ceilingOnly's matches in rank order as `collect` takes them, until it
    // says it has enough (returns true): first among the near-exact matches only, then among those
    // the draft's clean-up pass knows exactly (without a pass, those within a middle distance), and
    // among all when those were too few. Every match `collect` sees, it sees in rank order of the
    // whole ranking.
    void collectCeilingMatches(std::string_view text, const SharedEntries& entries,
                               const std::function<bool(const std::vector<RankedMatch>&)>& collect) const;
    // The hints of the word-window matches, in rank order (no fused-token expansion, no aliases).
    std::vector<CleanupHint> rankedHints(std::string_view text, const SharedEntries& entries,
                                         RelativeGateMode mode) const;
    std::vector<std::string> asrBiasTerms(std::string_view text, const UserDictionary& dict, bool fromPartial) const;
};

} // namespace scrivet
