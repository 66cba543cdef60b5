/*
 * Builds the list of dictionary hints for cleaning up a draft. Ranked matches are collapsed where
 * sound-alikes compete for one span, then merged with hints drawn from recorded mishearings. A
 * short head of that list goes through address promotion, and what room is left in the budget is
 * filled from the remaining merged hints and the alias matches. The steps share one `EntryFacts`,
 * which takes facts about the entries from the phonetic index where it has one and otherwise works
 * them out on first use.
 */
#include "ScrivetCore/Biasing/CandidateHints.hpp"

#include "ScrivetCore/Addresses/AddressEvidence.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Biasing/PhoneticIndex.hpp"
#include "ScrivetCore/Words/Phonetics.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace scrivet {

namespace {

using CanonicalSet = std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual>;

// Bounds the head but not the whole list: with `maxCleanupHints` at 20 the head still stops at 12
// and the other places are left to the top-up; at 8 the head stops at 8.
constexpr int hintHeadLimit = 12;

std::string surface(std::string_view text) { return DictionaryApplier::normalizedSurface(text); }
bool sameSurface(std::string_view a, std::string_view b) { return Text::canonicalEquals(surface(a), surface(b)); }
bool isAddress(std::string_view canonical) { return canonical.find('@') != std::string_view::npos; }

// The entries as the hint steps read them: the first entry of each canonical, which entries come
// first with their lower-cased canonical, and the normalised surfaces of the canonicals. From the
// phonetic index of the list when there is one (made once per list), else worked out here.
class EntryFacts {
public:
    // Without an index the facts are worked out from the entries alone, and `heardSurfaces` gives
    // null, which callers must allow for.
    explicit EntryFacts(const std::vector<DictionaryEntry>& entries) : entries_(entries) {}
    using SharedHeard = std::shared_ptr<const DictionaryRanking::HeardSurfaces>;
    // The entries and the index are held by reference and must outlive this object. The index has
    // to be made from the same list, because one position `p` is used to read both.
    // `heardSurfaces` is not called until the surfaces are first asked for.
    EntryFacts(const std::vector<DictionaryEntry>& entries, const PhoneticIndex& index,
               std::function<SharedHeard()> heardSurfaces)
        : entries_(entries), index_(&index), heardSurfaces_(std::move(heardSurfaces)) {}

    const std::vector<DictionaryEntry>& entries() const { return entries_; }
    const DictionaryEntry* byCanonical(std::string_view canonical) const {
        if (index_) return DictionaryRanking::firstEntry(*index_, entries_, canonical);
        // The map points at the entries themselves, so the list must not change or move while this
        // object is in use.
        if (!byCanonical_) byCanonical_ = DictionaryApplier::firstEntryByCanonical(entries_);
        const auto it = byCanonical_->find(canonical);
        return it == byCanonical_->end() ? nullptr : it->second;
    }
    bool firstOfLowercased(std::size_t p) const { return facts().firstOfLowercased[p] != 0; }
    bool isCanonicalSurface(const std::string& s) const { return facts().surfaces.contains(s); }
    std::string canonicalSurface(std::size_t p) const {
        return index_ ? std::string(index_->normalizedCanonicals[p]) : surface(entries_[p].canonical);
    }
    // The normalised surfaces of the recorded mishearings of each entry, when made once for the list.
    const DictionaryRanking::HeardSurfaces* heardSurfaces() const {
        // The shared pointer is kept in a member so that the raw pointer handed out stays valid
        // for as long as this object lives.
        if (!heard_ && heardSurfaces_) heard_ = heardSurfaces_();
        return heard_.get();
    }

private:
    const CanonicalFacts& facts() const {
        // Kept after the first look: the shared value's guard is not free.
        if (made_) return *made_;
        if (index_) return *(made_ = &index_->canonicalFacts.get([&] { return factsOf(entries_); }));
        if (!facts_) facts_ = factsOf(entries_);
        return *(made_ = &*facts_);
    }
    static CanonicalFacts factsOf(const std::vector<DictionaryEntry>& entries) {
        CanonicalFacts facts;
        CanonicalSet seen;
        facts.firstOfLowercased.reserve(entries.size());
        for (const auto& entry : entries) {
            // One flag per entry, in list order: for the canonicals `Delta`, `DELTA`, `Echo` the
            // flags are 1, 0, 1. The surfaces below are collected from all entries, repeated ones
            // included.
            facts.firstOfLowercased.push_back(seen.insert(Text::lowercased(entry.canonical)).second ? 1 : 0);
            facts.surfaces.insert(surface(entry.canonical));
        }
        return facts;
    }

    const std::vector<DictionaryEntry>& entries_;
    const PhoneticIndex* index_ = nullptr;
    std::function<SharedHeard()> heardSurfaces_;
    // The mutable members are filled by const methods without a lock, so one object is meant for
    // one thread at a time.
    mutable SharedHeard heard_;
    mutable std::optional<CanonicalMap<const DictionaryEntry*>> byCanonical_;
    mutable std::optional<CanonicalFacts> facts_;
    // May point into `facts_` of this very object, which is why `EntryFacts` is handed on by
    // reference and not copied.
    mutable const CanonicalFacts* made_ = nullptr;
};

// --- Homophone conflicts ---------------------------------------------------------------------------

enum class Role { none, names, soundsLike };

// Tells how a pair relates to its span. Naming is tested before sounding alike, so an entry that
// does both counts as naming; a hint below high trust, or one whose canonical has no entry, plays
// no part in a conflict.
Role roleOf(const CandidateHints::RankedPair& pair, const std::string& spanSurface, const EntryFacts& facts) {
    if (pair.hint.trust != HintTrust::high) return Role::none;
    const auto* entry = facts.byCanonical(pair.hint.canonical);
    if (!entry) return Role::none;
    const auto names = [&](std::string_view form) { return Text::canonicalEquals(spanSurface, surface(form)); };
    if (names(entry->canonical) || std::ranges::any_of(entry->variants, names)) return Role::names;
    if (DictionaryApplier::hasDirectionalEvidence(pair.span, *entry)) return Role::soundsLike;
    const auto code = Phonetics::doubleMetaphone(pair.span).primary;
    // The empty test matters: two texts without a primary code would otherwise compare equal and
    // pass for sound-alikes.
    if (!code.empty() && code == Phonetics::doubleMetaphone(entry->canonical).primary) return Role::soundsLike;
    return Role::none;
}

// --- Observed mishearings --------------------------------------------------------------------------

struct Observed {
    const DictionaryEntry* entry = nullptr;
    std::string surface; // of the heard form
    std::string span;    // the draft text it stands for
    std::int64_t count = 0;
};

// `heardNear` gets the words as they stand in the draft, not the recorded heard form, which may
// differ from them before normalisation. An entry that is not enforced yields a provisional hint.
CleanupHint observedHint(const Observed& observed) {
    const auto& entry = *observed.entry;
    CleanupHint hint;
    hint.canonical = entry.canonical;
    hint.heardNear = observed.span;
    hint.soundsLike = entry.firstVariants();
    hint.trust = entry.isEnforced() ? HintTrust::high : HintTrust::provisional;
    hint.knownConfusions = entry.topConfusions();
    hint.learningPolicy = entry.learningPolicy;
    return hint;
}

// --- Top-up ----------------------------------------------------------------------------------------

struct PoolMatch {
    // Points into the merged hints or the alias matches, both of which must stay unchanged until
    // the pool has been read.
    const CleanupHint* hint = nullptr;
    HintProvenance provenance = HintProvenance::whole;
    double npd = 0;
    double coverage = 1;
    int deliveryClass = 0;
};

} // namespace

namespace CandidateHints {

// Ranks a hint for the top-up, lower classes first. The order of the tests decides overlaps: a
// high-trust constituent heard near a different surface is class 1, not 4, and a near-exact
// constituent without such a span is class 4, not 3.
int deliveryClass(const CleanupHint& hint, HintProvenance provenance) {
    if (hint.alternates && !hint.alternates->empty()) return 1;
    if (hint.heardNear && !hint.heardNear->empty() && hint.trust == HintTrust::high &&
        !sameSurface(*hint.heardNear, hint.canonical))
        return 1;
    if (provenance == HintProvenance::constituent || provenance == HintProvenance::camelComponent) return 4;
    if (hint.nearExact) return 3;
    return 2;
}

// Groups the pairs by normalised span and, where an entry named by the span competes with others
// that fit it, folds them into one hint with alternates. If pair 0 names the span, pair 1 sounds
// like it and pair 2 has no role, the result is the merged hint in place 0, then pair 2 without
// its near-exact mark; pair 1 survives as an alternate.
std::vector<CleanupHint> collapseHomophoneConflicts(const std::vector<RankedPair>& pairs, const EntryFacts& facts) {
    std::vector<CleanupHint> hints;
    hints.reserve(pairs.size());
    for (const auto& pair : pairs) hints.push_back(pair.hint);
    if (pairs.size() < 2) return hints;

    std::vector<std::string> spanSurfaces;
    CanonicalMap<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        spanSurfaces.push_back(surface(pairs[i].span));
        groups[spanSurfaces.back()].push_back(i);
    }

    // Outcomes are recorded by pair index, so the order in which the groups are visited does not
    // affect the result, and the last loop keeps the input order.
    std::vector<bool> removed(pairs.size(), false);
    std::map<std::size_t, CleanupHint> winners;
    CanonicalSet collapsed;
    for (const auto& [groupSurface, members] : groups) {
        if (members.size() < 2) continue;
        std::vector<std::size_t> naming;
        std::vector<std::size_t> rest;
        for (const auto i : members) {
            const auto role = roleOf(pairs[i], groupSurface, facts);
            if (role == Role::names) naming.push_back(i);
            // `rest` takes the naming pairs as well. Equal sizes below therefore mean that no pair
            // merely sounds like the span, and once the winner is taken out, further naming pairs
            // become alternates too.
            if (role != Role::none) rest.push_back(i);
        }
        if (naming.empty() || naming.size() == rest.size()) continue; // no sound-alike competes
        // Members were added in ascending order, so the winner is the naming pair that was ranked
        // first.
        const auto winner = naming.front();
        std::erase(rest, winner);
        const auto& winnerHint = pairs[winner].hint;
        // Starting with the winner keeps a case variant of it out of the alternates. A repeated
        // canonical is still removed from the list below, just not named again.
        CanonicalSet keptLower{Text::lowercased(winnerHint.canonical)};
        std::vector<std::string> alternates;
        for (const auto i : rest) {
            removed[i] = true;
            if (keptLower.insert(Text::lowercased(pairs[i].hint.canonical)).second)
                alternates.push_back(pairs[i].hint.canonical);
        }
        // Made afresh rather than copied, so the winner's near-exact mark, known confusions and
        // learning policy are not carried over. High trust is no promotion: `roleOf` gives no role
        // to a pair without it.
        CleanupHint merged;
        merged.canonical = winnerHint.canonical;
        merged.heardNear = pairs[winner].span;
        merged.soundsLike = winnerHint.soundsLike;
        merged.trust = HintTrust::high;
        merged.alternates = std::move(alternates);
        winners.emplace(winner, std::move(merged));
        collapsed.insert(groupSurface);
    }
    if (winners.empty()) return hints;

    std::vector<CleanupHint> result;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (removed[i]) continue;
        if (const auto it = winners.find(i); it != winners.end()) {
            result.push_back(std::move(it->second));
            continue;
        }
        auto hint = std::move(hints[i]);
        // A pair that took no part in the conflict but shares the collapsed span stays, though it
        // loses its near-exact mark and the learning policy with it.
        if (hint.nearExact && collapsed.contains(spanSurfaces[i])) {
            hint.nearExact.reset();
            hint.learningPolicy.reset();
        }
        result.push_back(std::move(hint));
    }
    return result;
}

// `evidence`, when given, is the evidence table of the draft's words; `draftWords`, when given,
// are the draft's words.
std::vector<CleanupHint> observedMishearingHints(std::string_view draft, const EntryFacts& facts,
                                                 const DictionaryRanking::EvidenceTable* evidence = nullptr,
                                                 const std::vector<std::string>* draftWords = nullptr) {
    const auto& entries = facts.entries();
    // Without a recorded mishearing there is nothing to observe: no windows are made.
    if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.confusions && !e.confusions->empty(); }))
        return {};
    std::optional<std::vector<std::string>> madeWords;
    const auto& words = draftWords ? *draftWords : madeWords.emplace(Tokenizer::words(draft));
    if (words.empty()) return {};
    // The evidence table lists every window surface of one to six words with its first run, the
    // span a hint names.
    std::optional<DictionaryRanking::EvidenceTable> made;
    // A table passed in must be made from these same words, since its start and length values are
    // used to cut spans out of `words`.
    if (!evidence) evidence = &made.emplace(words);
    const auto& windows = *evidence;
    const auto* heardOfList = facts.heardSurfaces();

    // The entries that speak (of entries with one lower-cased canonical, the first, with a recorded
    // mishearing) and the normalised surfaces of their heard forms.
    std::vector<std::size_t> speaking;
    std::vector<std::size_t> heardStarts;
    std::vector<std::string> madeHeard;
    for (std::size_t p = 0; p < entries.size(); ++p) {
        const auto& entry = entries[p];
        if (!facts.firstOfLowercased(p)) continue;
        if (!entry.confusions || entry.confusions->empty()) continue;
        speaking.push_back(p);
        if (!heardOfList) {
            // Offsets are stored instead of pointers because `madeHeard` may reallocate while it
            // grows; `heardOf` turns them into pointers once it is complete.
            heardStarts.push_back(madeHeard.size());
            for (const auto& confusion : *entry.confusions) madeHeard.push_back(surface(confusion.heard));
        }
    }
    // `k` counts speakers, whereas the list's own starts are indexed by entry, hence the step
    // through `speaking[k]` in one branch and not in the other.
    const auto heardOf = [&](std::size_t k) {
        return heardOfList ? heardOfList->surfaces.data() + heardOfList->starts[speaking[k]] : madeHeard.data() + heardStarts[k];
    };
    // Whether the c-th heard surface of speaker k is a window surface (by the hash made with the
    // list's surfaces, when there is one).
    const auto heardInDraft = [&](std::size_t k, std::size_t c) {
        if (!heardOfList) return windows.find(heardOf(k)[c]) != nullptr;
        const auto i = heardOfList->starts[speaking[k]] + c;
        return windows.find(heardOfList->surfaces[i], heardOfList->hashes[i]) != nullptr;
    };

    // For each heard surface, the lower-cased canonicals that lay claim to it; a surface with more
    // than one claimant is ambiguous and gives no hint.
    CanonicalMap<CanonicalSet> claims;
    std::vector<Observed> candidates;
    for (std::size_t k = 0; k < speaking.size(); ++k) {
        const std::size_t p = speaking[k];
        const auto& entry = entries[p];
        // An entry none of whose heard forms stands in the draft gives and claims nothing.
        const std::string* heard = heardOf(k);
        bool inDraft = false;
        for (std::size_t c = 0; c < entry.confusions->size() && !inDraft; ++c) inDraft = heardInDraft(k, c);
        if (!inDraft) continue;
        if (isAddress(entry.canonical)) continue;
        const auto cs = facts.canonicalSurface(p);
        if (windows.find(cs)) continue; // the draft already has the term
        if (entry.isEdgeTruncationQuarantinedEntry() || entry.isRiskyVersionedAutomaticEntry()) continue;
        const auto lowerCanonical = Text::lowercased(entry.canonical);

        std::optional<Observed> best;
        for (std::size_t c = 0; c < entry.confusions->size(); ++c) {
            const auto& confusion = (*entry.confusions)[c];
            const auto& hs = heard[c];
            if (Text::canonicalEquals(hs, cs)) continue;
            const auto* window = windows.find(hs);
            // A surface that is itself the canonical of some entry is taken as that term, not as a
            // mishearing of this one.
            if (!window || facts.isCanonicalSurface(hs)) continue;
            // The claim is made before the count is tested. A confusion seen once, in a window
            // that asks for two, yields no hint itself but still makes the surface ambiguous for
            // another entry.
            claims[hs].insert(lowerCanonical);
            if (window->threshold == DictionaryApplier::evidenceNever || confusion.count < window->threshold) continue;
            auto span = DictionaryRanking::joinedWords(words, window->start, window->length);
            // A span made up of common words is likely to be ordinary text, so an enforced entry
            // is required to replace it.
            if (!entry.isEnforced() && DictionaryRanking::onlyCommonWords(span)) continue;
            // The highest count wins and a tie goes to the smaller surface, so the choice does not
            // depend on the order of the recorded confusions.
            if (!best || confusion.count > best->count || (confusion.count == best->count && hs < best->surface))
                best = Observed{&entry, hs, std::move(span), confusion.count};
        }
        if (best) candidates.push_back(std::move(*best));
    }

    // This has to wait until all speakers have made their claims, as a later entry can contest an
    // earlier candidate. An entry whose best surface is contested drops out; its second best is
    // not tried.
    std::erase_if(candidates, [&](const Observed& c) { return claims[c.surface].size() != 1; });
    // Highest count first, then by canonical, so that the limits applied later cut the least
    // confirmed mishearings.
    std::ranges::stable_sort(candidates, [](const Observed& a, const Observed& b) {
        return a.count != b.count ? a.count > b.count : a.entry->canonical < b.entry->canonical;
    });
    std::vector<CleanupHint> hints;
    hints.reserve(candidates.size());
    for (const auto& candidate : candidates) hints.push_back(observedHint(candidate));
    return hints;
}

// Puts the observed hints first, in their order, followed by the ranked ones they did not
// displace. When both lists hold a canonical, one of the two hints is kept.
std::vector<CleanupHint> mergeObservedHints(const std::vector<CleanupHint>& observed,
                                            const std::vector<CleanupHint>& ranked, const EntryFacts& facts) {
    if (observed.empty()) return ranked;
    CanonicalSet alternated;
    for (const auto& hint : ranked)
        if (hint.alternates)
            for (const auto& alternate : *hint.alternates) alternated.insert(Text::lowercased(alternate));

    // A ranked hint heard near a form the user's edits confirmed is better founded than the observed one.
    const auto wellFounded = [&](const CleanupHint& r) {
        if (!r.heardNear) return false;
        // High trust is enough by itself. Otherwise the span must match a recorded heard form of
        // the entry; a hint without a span never qualifies.
        if (r.trust == HintTrust::high) return true;
        const auto* entry = facts.byCanonical(r.canonical);
        return entry && entry->confusions &&
               std::ranges::any_of(*entry->confusions, [&](const DictionaryEntry::Confusion& c) {
                   return sameSurface(c.heard, *r.heardNear);
               });
    };

    std::vector<CleanupHint> front;
    std::vector<CleanupHint> rest = ranked;
    for (const auto& o : observed) {
        const auto lower = Text::lowercased(o.canonical);
        // The term already reaches the reader as an alternate of a collapsed hint, so a hint of
        // its own would reopen the settled conflict.
        if (alternated.contains(lower)) continue;
        const auto r = std::ranges::find_if(
            rest, [&](const CleanupHint& h) { return Text::canonicalEquals(Text::lowercased(h.canonical), lower); });
        if (r == rest.end()) {
            front.push_back(o);
            continue;
        }
        // A collapsed hint keeps its ranked place and the observed one is dropped, since replacing
        // it would lose the alternates.
        if (r->alternates && !r->alternates->empty()) continue;
        // A well-founded ranked hint moves up to the observed hint's place. The move must come
        // before the erase, which ends the validity of `r`.
        front.push_back(wellFounded(*r) ? std::move(*r) : o);
        rest.erase(r);
    }
    front.insert(front.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    return front;
}

std::vector<CleanupHint> collapseHomophoneConflicts(const std::vector<RankedPair>& pairs,
                                                    const std::vector<DictionaryEntry>& entries) {
    return collapseHomophoneConflicts(pairs, EntryFacts(entries));
}

std::vector<CleanupHint> observedMishearingHints(std::string_view draft, const std::vector<DictionaryEntry>& entries) {
    return observedMishearingHints(draft, EntryFacts(entries));
}

std::vector<CleanupHint> mergeObservedHints(const std::vector<CleanupHint>& observed,
                                            const std::vector<CleanupHint>& ranked,
                                            const std::vector<DictionaryEntry>& entries) {
    return mergeObservedHints(observed, ranked, EntryFacts(entries));
}

} // namespace CandidateHints

std::vector<CleanupHint> DictionaryApplier::candidateHints(std::string_view draft, const UserDictionary& dict,
                                                           Date) const {
    // Holding the shared list keeps the entries alive for `facts` and for the steps below that
    // refer to them.
    const auto shared = dict.allShared();
    const auto& entries = *shared;
    const auto index = indexCache->indexOfShared(shared);
    const EntryFacts facts(entries, *index, [&] { return heardSurfacesOf(shared); });
    // The alias matches serve only the top-up, which a full head leaves out: their pass waits until then.
    DeferredAliasPass aliasPass;
    const auto result =
        ranked(draft, entries, index, RelativeGateMode::bestInexact, true, enableAliasRetrieval, std::nullopt, &aliasPass);

    std::vector<CandidateHints::RankedPair> pairs;
    pairs.reserve(result.matches.size());
    for (const auto& match : result.matches) pairs.push_back({match.hint, match.span});
    const auto collapsed = CandidateHints::collapseHomophoneConflicts(pairs, facts);
    // The draft's words and their evidence table are those the ranking and the bias terms used.
    const auto draftWords = draftWordsOf(draft);
    const auto observed =
        CandidateHints::observedMishearingHints(draft, facts, evidenceWindowsOf(*draftWords).get(), draftWords.get());
    const auto merged = CandidateHints::mergeObservedHints(observed, collapsed, facts);

    // The cap can be negative if `maxCleanupHints` is, so the head size is clamped to zero before
    // the conversion to an unsigned type.
    const int cap = std::min(maxCleanupHints, hintHeadLimit);
    const auto headSize = std::min(merged.size(), static_cast<std::size_t>(std::max(cap, 0)));
    std::vector<CleanupHint> head(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(headSize));
    std::shared_ptr<const std::vector<AddressEvidence::EnrolledAddress>> addresses;
    // The enrolled addresses are fetched when promotion first asks for them. Their pointer is
    // declared outside the callback because the callback returns a reference to what it holds.
    auto hints = AddressEvidence::promote(std::move(head), draft, entries, cap,
                                          [&]() -> const std::vector<AddressEvidence::EnrolledAddress>& {
                                              if (!addresses) addresses = enrolledAddressesOf(shared);
                                              return *addresses;
                                          });
    const auto budget = static_cast<std::size_t>(std::max(maxCleanupHints, 0));
    // Leaving here also spares the deferred alias pass, whose matches have no use once the budget
    // is full.
    if (hints.size() >= budget) return hints;

    // Top up from the rest of the merged hints and the alias matches, in delivery-class order.
    CanonicalMap<const RankedMatch*> firstMatch;
    // `try_emplace` keeps the first match of each canonical, so later matches of the same term do
    // not replace its provenance and distances.
    for (const auto& match : result.matches) firstMatch.try_emplace(Text::lowercased(match.hint.canonical), &match);
    CanonicalSet taken;
    // Taken from the hints after promotion, not from the head before it, as these are the ones
    // actually returned so far.
    for (const auto& hint : hints) taken.insert(Text::lowercased(hint.canonical));

    std::vector<PoolMatch> pool;
    // Stores the address of the hint, so a caller must pass one that lives until the pool is read.
    // `taken` is not extended here: the pool may hold a term twice, and the final loop settles
    // which one is used.
    const auto offer = [&](const CleanupHint& hint, HintProvenance provenance, double npd, double coverage) {
        if (taken.contains(Text::lowercased(hint.canonical)) || isAddress(hint.canonical)) return;
        pool.push_back({&hint, provenance, npd, coverage, CandidateHints::deliveryClass(hint, provenance)});
    };
    for (std::size_t i = headSize; i < merged.size(); ++i) {
        const auto& hint = merged[i];
        if (const auto it = firstMatch.find(Text::lowercased(hint.canonical)); it != firstMatch.end())
            offer(hint, it->second->provenance, it->second->npd, it->second->coverage);
        else
            offer(hint, HintProvenance::whole, 0, 1);
    }
    const auto aliasMatches = aliasMatchesOf(aliasPass, entries, *index);
    for (const auto& match : aliasMatches) offer(match.hint, match.provenance, match.npd, match.coverage);
    // The class outweighs the distance: a class 2 hint at 0.3 comes before a class 3 hint at 0.
    // Within a class, smaller distance, then larger coverage, then the canonical decide.
    std::ranges::stable_sort(pool, [](const PoolMatch& a, const PoolMatch& b) {
        if (a.deliveryClass != b.deliveryClass) return a.deliveryClass < b.deliveryClass;
        if (a.npd != b.npd) return a.npd < b.npd;
        if (a.coverage != b.coverage) return a.coverage > b.coverage;
        return a.hint->canonical < b.hint->canonical;
    });
    for (const auto& match : pool) {
        if (hints.size() >= budget) break;
        // The insertion both tests and records the term, so of two pool entries for one canonical
        // the better sorted one is delivered and the other uses up no budget.
        if (taken.insert(Text::lowercased(match.hint->canonical)).second) hints.push_back(*match.hint);
    }
    return hints;
}

} // namespace scrivet
