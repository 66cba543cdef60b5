// Term matching: the window scan over the phonetic index, the relative gate and the match builder.

#include "ScrivetCore/Dictionary/DictionaryApplier.hpp"

#include "ScrivetCore/Dictionary/CommonWords.hpp"
#include "ScrivetCore/Dictionary/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Dictionary/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace scrivet {

using namespace DictionaryRanking;

namespace {

constexpr std::size_t gramSize = 3;
constexpr std::size_t maxWindowWords = 3;
constexpr double gateSlack = 1.2;

// Per canonical (by the position of its first entry), the closest window: the least distance and,
// among equal distances, the earliest window, whatever order the distances are offered in.
class CandidateTable {
public:
    struct Slot {
        Position owner = 0;
        double npd = 0;
        std::size_t window = 0;
    };

    explicit CandidateTable(std::size_t entryCount) : slotOf_(entryCount, none), seen_(entryCount, 0) {}

    const Slot* find(Position owner) const {
        const auto i = slotOf_[owner];
        return i == none ? nullptr : &slots_[i];
    }
    // Records the window when the canonical is new, or the window closer (or as close and earlier).
    // A canonical new here but scored in `floor` is recorded only when strictly closer than there.
    // Returns whether the distance was recorded.
    bool offer(Position owner, double npd, std::size_t window, const CandidateTable* floor) {
        auto& i = slotOf_[owner];
        if (i != none) {
            const auto& held = slots_[i];
            if (!(npd < held.npd || (npd == held.npd && window < held.window))) return false;
            slots_[i] = {owner, npd, window};
            return true;
        }
        if (floor)
            if (const auto* below = floor->find(owner); below && !(npd < below->npd)) return false;
        i = slots_.size();
        slots_.push_back({owner, npd, window});
        return true;
    }
    // A canonical retrieved by some window, whether or not a distance of it was recorded.
    void see(Position owner) { seen_[owner] = 1; }
    bool saw(Position owner) const { return seen_[owner] != 0; }

    const std::vector<Slot>& slots() const { return slots_; }
    std::vector<double> distances() const {
        std::vector<double> out;
        out.reserve(slots_.size());
        for (const auto& slot : slots_) out.push_back(slot.npd);
        return out;
    }
    // Whether a canonical was retrieved but none of its distances recorded, other than those `except`
    // saw: its true distance lies beyond every bound, so a reference exists even if none was recorded.
    bool sawUnrecorded(const CandidateTable* except) const {
        for (std::size_t owner = 0; owner < seen_.size(); ++owner) {
            const auto p = static_cast<Position>(owner);
            if (seen_[owner] != 0 && slotOf_[owner] == none && !(except && except->saw(p))) return true;
        }
        return false;
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> slotOf_;
    std::vector<Slot> slots_;
    std::vector<std::uint8_t> seen_;
};

// Marks positions once per window.
class Marks {
public:
    explicit Marks(std::size_t count) : stamps_(count, 0) {}
    void nextWindow() { ++stamp_; }
    bool first(Position p) {
        if (stamps_[p] == stamp_) return false;
        stamps_[p] = stamp_;
        return true;
    }

private:
    std::vector<std::uint32_t> stamps_;
    std::uint32_t stamp_ = 0;
};

// The closest surface of entry `p` to a window, when within `limit`; else infinity.
double closestSurface(const PhoneticIndex& index, const TermDistance::Pattern& pattern, Position p, double limit) {
    const auto& ref = index.entryRefs[p];
    if (!ref.hasSurface) return std::numeric_limits<double>::infinity();
    const auto* keys = index.surfaceKeys.data();
    const auto* sketches = index.surfaceSketches.data();
    const double first = pattern.closestWithin(keys, sketches, p, p + 1, limit);
    if (ref.moreBegin == ref.moreEnd) return first;
    return std::min(first, pattern.closestWithin(keys, sketches, ref.moreBegin, ref.moreEnd, limit));
}

// Scans the windows [begin, end) into `table`: every entry that shares a code or a gram with a
// window is scored by its closest surface. Distances beyond the bound can neither pass the gate nor
// be its reference and are left out, and so are those that cannot change the table.
void scan(const PhoneticIndex& index, const std::vector<Window>& windows, std::size_t begin, std::size_t end,
          CandidateTable& table, const CandidateTable* floor, DistanceBound& bound) {
    Marks marks(index.canonicals.size());
    double limit = bound.current();
    for (std::size_t w = begin; w < end; ++w) {
        const auto& window = windows[w];
        const TermDistance::Pattern pattern(window.key);
        marks.nextWindow();
        const auto score = [&](Position p) {
            if (!marks.first(p)) return;
            const auto owner = index.entryRefs[p].owner;
            table.see(owner);
            // A later window only counts when closer than what the table (or its floor) holds.
            double cap = limit;
            if (const auto* held = table.find(owner)) cap = std::min(cap, held->npd);
            else if (const auto* below = floor ? floor->find(owner) : nullptr) cap = std::min(cap, below->npd);
            const double d = closestSurface(index, pattern, p, cap);
            if (d > cap || !table.offer(owner, d, w, floor)) return;
            bound.note(d);
            limit = bound.current();
        };
        const auto scoreListed = [&](const PhoneticIndex::Buckets& buckets, const std::string& key) {
            if (key.empty()) return;
            if (const auto it = buckets.find(key); it != buckets.end())
                for (const auto p : it->second) score(p);
        };
        scoreListed(index.keyBuckets, window.keys.primary);
        scoreListed(index.keyBuckets, window.keys.alternate);
        for (const auto& gram : window.grams) scoreListed(index.gramBuckets, gram);
    }
}

// The gate survivors of a table, closest first, then by canonical; `excluded` canonicals are left out.
std::vector<CandidateTable::Slot> survivors(const CandidateTable& table, const PhoneticIndex& index, GateMode mode,
                                            double ceiling, std::optional<double> reference,
                                            const std::vector<bool>* excluded) {
    std::vector<CandidateTable::Slot> kept;
    for (const auto& slot : table.slots()) {
        if (excluded && (*excluded)[slot.owner]) continue;
        if (passesGate(mode, ceiling, reference, slot.npd)) kept.push_back(slot);
    }
    std::sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
        if (a.npd != b.npd) return a.npd < b.npd;
        return index.canonicals[a.owner] < index.canonicals[b.owner];
    });
    return kept;
}

DictionaryApplier::RankedMatch wholeMatch(const DictionaryEntry& entry, const std::string& canonical, double npd,
                                          const std::string& span) {
    CleanupHint hint;
    hint.canonical = canonical;
    hint.learningPolicy = entry.learningPolicy;
    if (entry.isEdgeTruncationQuarantinedEntry()) {
        hint.trust = HintTrust::provisional;
    } else {
        const bool enforced = entry.isEnforced();
        const bool directional = DictionaryApplier::hasDirectionalEvidence(span, entry);
        if (directional && (enforced || !onlyCommonWords(span))) hint.heardNear = span;
        hint.soundsLike = firstVariants(entry);
        hint.trust = enforced ? HintTrust::high : HintTrust::provisional;
        hint.knownConfusions = entry.topConfusions();
        if (enforced && !directional && npd <= DictionaryApplier::nearExactDistance) hint.nearExact = span;
    }
    return {std::move(hint), span, HintProvenance::whole, npd, 1.0};
}

// Appends the distinct windows of one to three tokens, by start and then length.
void addWindows(const std::vector<std::string>& tokens, std::vector<Window>& windows,
                std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual>& seen) {
    for (std::size_t start = 0; start < tokens.size(); ++start) {
        for (std::size_t length = 1; length <= maxWindowWords && start + length <= tokens.size(); ++length) {
            auto span = joinedWords(tokens, start, length);
            if (!seen.insert(span).second) continue;
            windows.emplace_back(std::move(span));
        }
    }
}

} // namespace

// --- Shared pieces ---------------------------------------------------------------------------------

DictionaryRanking::Window::Window(std::string text)
    : keys(Phonetics::doubleMetaphone(text)), key(text, keys.primary), grams(DictionaryApplier::grams(text, gramSize)) {}

double DictionaryRanking::DistanceBound::final(GateMode mode, double ceiling, std::optional<double> reference) {
    if (mode == GateMode::ceilingOnly) return ceiling;
    if (!reference) return DictionaryApplier::nearExactDistance;
    return std::max(DictionaryApplier::nearExactDistance, std::min(ceiling, gateSlack * *reference));
}

double DictionaryRanking::DistanceBound::current() const {
    if (mode_ == GateMode::ceilingOnly) return ceiling_;
    if (!closest_) return std::max(ceiling_, DictionaryApplier::nearExactDistance);
    return final(mode_, ceiling_, closest_);
}

void DictionaryRanking::DistanceBound::note(double npd) {
    // Only the best reference can follow the closest distance recorded: it is the least of all
    // distances, and a recorded distance is only ever replaced by a smaller one. The bestInexact
    // reference leaves out distances below near-exact, so a canonical found closer later could
    // leave it and raise it.
    if (mode_ != GateMode::best) return;
    if (!closest_ || npd < *closest_) closest_ = npd;
}

std::optional<double> DictionaryRanking::gateReference(GateMode mode, const std::vector<double>& distances) {
    std::optional<double> reference;
    if (mode == GateMode::ceilingOnly) return reference;
    for (const double d : distances) {
        if (mode == GateMode::bestInexact && d < DictionaryApplier::nearExactDistance) continue;
        if (!reference || d < *reference) reference = d;
    }
    return reference;
}

bool DictionaryRanking::passesGate(GateMode mode, double ceiling, std::optional<double> reference, double npd) {
    if (mode == GateMode::ceilingOnly) return npd <= ceiling;
    if (npd < DictionaryApplier::nearExactDistance) return true;
    return reference && npd <= gateSlack * *reference && npd <= ceiling;
}

std::vector<std::string> DictionaryRanking::firstVariants(const DictionaryEntry& entry) {
    constexpr std::size_t maxSoundsLike = 3;
    const auto count = std::min(entry.variants.size(), maxSoundsLike);
    return {entry.variants.begin(), entry.variants.begin() + static_cast<std::ptrdiff_t>(count)};
}

bool DictionaryRanking::onlyCommonWords(std::string_view span) {
    const auto words = Tokenizer::words(span);
    return !words.empty() &&
           std::all_of(words.begin(), words.end(), [](const auto& w) { return CommonWords::isCommonOrContraction(w); });
}

// --- The applier ---------------------------------------------------------------------------------

DictionaryApplier::DictionaryApplier(int maxPromptTerms_, int maxCleanupHints_, double cleanupCeiling_,
                                     bool enableAliasRetrieval_, int maxOrthographicCleanupHints_,
                                     AliasPrefilter aliasPrefilter_)
    : maxPromptTerms(maxPromptTerms_), maxCleanupHints(maxCleanupHints_), cleanupCeiling(cleanupCeiling_),
      enableAliasRetrieval(enableAliasRetrieval_), aliasPrefilter(aliasPrefilter_),
      maxOrthographicCleanupHints(maxOrthographicCleanupHints_), indexCache(std::make_shared<PhoneticIndexCache>()) {}

double DictionaryApplier::ceiling(RelativeGateMode mode) const {
    return mode == RelativeGateMode::bestInexact ? cleanupCeiling : absoluteCeiling;
}

double DictionaryApplier::normalizedPhoneticDistance(std::string_view a, std::string_view b) {
    return TermDistance::distance(TermDistance::Key(std::string(a)), TermDistance::Key(std::string(b)));
}

bool DictionaryApplier::hasDirectionalEvidence(std::string_view span, const DictionaryEntry& entry) {
    const auto surface = normalizedSurface(span);
    const auto same = [&](std::string_view form) { return Text::canonicalEquals(surface, normalizedSurface(form)); };
    if (same(entry.canonical)) return true;
    if (std::any_of(entry.variants.begin(), entry.variants.end(), same)) return true;
    if (!entry.confusions) return false;
    // A span made only of common words must have been heard twice.
    const auto words = Tokenizer::words(span);
    const bool common = std::all_of(words.begin(), words.end(),
                                    [](const auto& w) { return CommonWords::isCommonOrContraction(w); });
    const std::int64_t required = common ? 2 : 1;
    return std::any_of(entry.confusions->begin(), entry.confusions->end(),
                       [&](const auto& c) { return c.count >= required && same(c.heard); });
}

CanonicalMap<const DictionaryEntry*> DictionaryApplier::firstEntryByCanonical(const std::vector<DictionaryEntry>& entries) {
    CanonicalMap<const DictionaryEntry*> map;
    map.reserve(entries.size());
    for (const auto& entry : entries) map.try_emplace(entry.canonical, &entry);
    return map;
}

DictionaryApplier::RankedResult DictionaryApplier::rankedMatches(std::string_view draft, const UserDictionary& dict,
                                                                 RelativeGateMode mode, bool expandFusedTokens,
                                                                 bool includeAliases, Date) const {
    if (Tokenizer::words(draft).empty()) return {};
    return rankedMatches(draft, dict.all(), mode, expandFusedTokens, includeAliases);
}

DictionaryApplier::RankedResult DictionaryApplier::rankedMatches(std::string_view draft,
                                                                 const std::vector<DictionaryEntry>& entries,
                                                                 RelativeGateMode mode, bool expandFusedTokens,
                                                                 bool includeAliases) const {
    const auto words = Tokenizer::words(draft);
    if (words.empty() || entries.empty()) return {};
    const auto index = indexCache->index(entries);
    const double limit = ceiling(mode);

    std::vector<Window> windows;
    std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> seen;
    addWindows(words, windows, seen);
    const std::size_t wordWindows = windows.size();
    const auto subWords = expandFusedTokens ? subWordExpandedTokens(words) : std::nullopt;
    if (subWords) addWindows(*subWords, windows, seen);

    // A canonical retrieved but left out was beyond every bound: a reference exists, and is far.
    const auto farReference = [](bool far) {
        return far ? std::optional(std::numeric_limits<double>::infinity()) : std::nullopt;
    };
    const auto lesser = [](std::optional<double> a, std::optional<double> b) {
        if (!a || (b && *b < *a)) return b;
        return a;
    };
    DistanceBound bound(mode, limit);

    // Whole-token pass.
    CandidateTable whole(entries.size());
    scan(*index, windows, 0, wordWindows, whole, nullptr, bound);
    const auto wholeReference = gateReference(mode, whole.distances());
    auto reference = wholeReference ? wholeReference : farReference(whole.sawUnrecorded(nullptr));
    auto kept = survivors(whole, *index, mode, limit, reference, nullptr);

    // Sub-word pass: windows not scanned yet, each canonical held to the whole-token pass's score.
    if (subWords) {
        CandidateTable parts(entries.size());
        scan(*index, windows, wordWindows, windows.size(), parts, &whole, bound);
        const auto partReference = gateReference(mode, parts.distances());
        reference = lesser(reference, partReference ? partReference : farReference(parts.sawUnrecorded(&whole)));
        std::vector<bool> inWhole(entries.size(), false);
        for (const auto& slot : kept) inWhole[slot.owner] = true;
        const auto more = survivors(parts, *index, mode, limit, reference, &inWhole);
        kept.insert(kept.end(), more.begin(), more.end());
    }

    RankedResult result;
    result.matches.reserve(kept.size());
    std::vector<bool> taken(entries.size(), false);
    for (const auto& slot : kept) {
        taken[slot.owner] = true;
        result.matches.push_back(
            wholeMatch(entries[slot.owner], index->canonicals[slot.owner], slot.npd, windows[slot.window].span()));
    }
    if (includeAliases && !index->allAliasRefs.empty())
        result.aliasMatches = aliasMatches(entries, *index, windows, taken, mode, limit, reference, aliasPrefilter);
    return result;
}

std::vector<CleanupHint> DictionaryApplier::rankedHints(std::string_view text, const std::vector<DictionaryEntry>& entries,
                                                        RelativeGateMode mode) const {
    auto matches = rankedMatches(text, entries, mode, false, false).matches;
    std::vector<CleanupHint> hints;
    hints.reserve(matches.size());
    for (auto& match : matches) hints.push_back(std::move(match.hint));
    return hints;
}

} // namespace scrivet
