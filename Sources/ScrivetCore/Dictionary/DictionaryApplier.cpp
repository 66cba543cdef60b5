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

// Per canonical (by the position of its first entry), the closest window so far.
class CandidateTable {
public:
    struct Slot {
        Position owner = 0;
        double npd = 0;
        std::size_t window = 0;
    };

    explicit CandidateTable(std::size_t entryCount) : slotOf_(entryCount, none) {}

    const Slot* find(Position owner) const {
        const auto i = slotOf_[owner];
        return i == none ? nullptr : &slots_[i];
    }
    // Records the window when the canonical is new or the window strictly closer. A canonical new
    // here but scored in `floor` is recorded only when strictly closer than there.
    void offer(Position owner, double npd, std::size_t window, const CandidateTable* floor) {
        auto& i = slotOf_[owner];
        if (i != none) {
            if (npd < slots_[i].npd) slots_[i] = {owner, npd, window};
            return;
        }
        if (floor)
            if (const auto* below = floor->find(owner); below && !(npd < below->npd)) return;
        i = slots_.size();
        slots_.push_back({owner, npd, window});
    }
    const std::vector<Slot>& slots() const { return slots_; }
    std::vector<double> distances() const {
        std::vector<double> out;
        out.reserve(slots_.size());
        for (const auto& slot : slots_) out.push_back(slot.npd);
        return out;
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> slotOf_;
    std::vector<Slot> slots_;
};

// Scans the windows [begin, end) into `table`.
void scan(const PhoneticIndex& index, const std::vector<Window>& windows, std::size_t begin, std::size_t end,
          CandidateTable& table, const CandidateTable* floor) {
    for (std::size_t w = begin; w < end; ++w) {
        const auto& window = windows[w];
        for (const auto p : PhoneticIndex::lookup(window.keys, window.grams, index.keyBuckets, index.gramBuckets)) {
            const auto& surfaces = index.surfaces[p];
            const auto& primaries = index.surfacePrimaries[p];
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t s = 0; s < surfaces.size(); ++s)
                best = std::min(best, distance(window, surfaces[s], primaries[s]));
            table.offer(index.firstIndexOfEntry[p], best, w, floor);
        }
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
    : span(std::move(text)), lowered(Text::lowercased(span)), keys(Phonetics::doubleMetaphone(span)),
      grams(DictionaryApplier::grams(span, gramSize)) {}

double DictionaryRanking::distance(const Window& window, std::string_view form, std::string_view formPrimary) {
    if (Text::canonicalEquals(window.lowered, Text::lowercased(form))) return 0;
    const auto longest = std::max(window.keys.primary.size(), formPrimary.size());
    const double textDistance = 1.0 - Phonetics::similarity(window.span, form);
    if (longest == 0) return textDistance;
    const double codeDistance =
        static_cast<double>(Phonetics::levenshtein(window.keys.primary, formPrimary)) / static_cast<double>(longest);
    return 0.5 * textDistance + 0.5 * codeDistance;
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
    return distance(Window(std::string(a)), b, Phonetics::doubleMetaphone(b).primary);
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

    // Whole-token pass.
    CandidateTable whole(entries.size());
    scan(*index, windows, 0, wordWindows, whole, nullptr);
    auto reference = gateReference(mode, whole.distances());
    auto kept = survivors(whole, *index, mode, limit, reference, nullptr);

    // Sub-word pass: windows not scanned yet, each canonical held to the whole-token pass's score.
    if (subWords) {
        CandidateTable parts(entries.size());
        scan(*index, windows, wordWindows, windows.size(), parts, &whole);
        if (!parts.slots().empty()) {
            const auto partReference = gateReference(mode, parts.distances());
            if (!reference || (partReference && *partReference < *reference)) reference = partReference;
        }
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
            wholeMatch(entries[slot.owner], index->canonicals[slot.owner], slot.npd, windows[slot.window].span));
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
