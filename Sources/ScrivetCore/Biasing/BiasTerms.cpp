// Recognition bias: the terms a draft or live partial gives evidence for, the one-sentence prompt
// that carries them to the recognizer, and speculative terms for a recovery pass.

#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Biasing/DictionaryApplierDetail.hpp"
#include "ScrivetCore/Words/TermDistance.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace scrivet {

using namespace DictionaryRanking;

namespace {

// Evidence windows span up to this many words.
constexpr std::size_t maxEvidenceWords = 6;
// Multi-word near-exact evidence looks at windows of at most this many words.
constexpr std::size_t maxNearExactWords = 3;

// Calls `visit(start, length, surface, threshold, hash)` for each run of one to six words whose
// normalised surface is not empty, by start and then length; the threshold is `evidenceNever` for
// a run of stopwords, 2 for a run of common words and 1 otherwise; the hash is the surface's
// `spanHash` when `hashed`, else 0.
template <bool hashed, class Visit>
void forEachEvidenceRun(const std::vector<std::string>& words, Visit&& visit) {
    const RunSurfaces surfaces(words);
    // Each distinct word is looked up once: a draft repeats most of its words.
    std::vector<std::uint8_t> stopword(words.size());
    std::vector<std::uint8_t> common(words.size());
    // The surface of a run of ASCII words is theirs one after the other, and in NFC: its hash grows
    // with it, word by word.
    std::vector<std::uint8_t> ascii(words.size());
    std::unordered_map<std::string_view, std::size_t> firstOf;
    firstOf.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto [it, inserted] = firstOf.try_emplace(words[i], i);
        stopword[i] = inserted ? (CommonWords::isStopword(words[i]) ? 1 : 0) : stopword[it->second];
        common[i] = inserted ? (CommonWords::isCommon(words[i]) ? 1 : 0) : common[it->second];
        ascii[i] = inserted ? (Text::isASCII(words[i]) ? 1 : 0) : ascii[it->second];
    }
    for (std::size_t start = 0; start < words.size(); ++start) {
        bool allStopwords = true;
        bool allCommon = true;
        bool allAscii = true;
        SpanHasher hasher;
        std::size_t hashedBytes = 0;
        surfaces.forEachRun(start, maxEvidenceWords, [&](std::size_t length, const std::string& surface) {
            const auto last = start + length - 1;
            allStopwords = allStopwords && stopword[last] != 0;
            allCommon = allCommon && common[last] != 0;
            allAscii = allAscii && ascii[last] != 0;
            std::size_t hash = 0;
            if constexpr (hashed) {
                if (allAscii) {
                    hasher.add(std::string_view(surface).substr(hashedBytes));
                    hashedBytes = surface.size();
                }
                if (!surface.empty()) hash = allAscii ? hasher.value() : spanHash(surface);
            }
            if (surface.empty()) return;
            const std::int64_t threshold = allStopwords ? DictionaryApplier::evidenceNever : allCommon ? 2 : 1;
            visit(start, length, surface, threshold, hash);
        });
    }
}

// A window surface seen again: a run of stopwords makes it never evidence; otherwise the lower
// threshold holds, unless it is never evidence already.
void mergeThreshold(std::int64_t& held, std::int64_t threshold) {
    if (threshold == DictionaryApplier::evidenceNever) held = threshold;
    else if (held != DictionaryApplier::evidenceNever) held = std::min(held, threshold);
}

bool contains(const EvidenceTable& windows, std::string_view text) {
    return windows.find(DictionaryApplier::normalizedSurface(text)) != nullptr;
}

// What a draft shows: its words, their evidence windows, and its windows of two and three words
// prepared for distances (once per draft, as many entries are tested against them).
class DraftEvidence {
public:
    // With empty `windows`, only the near-exact window test is asked.
    DraftEvidence(std::shared_ptr<const std::vector<std::string>> draftWords, std::shared_ptr<const EvidenceTable> held)
        : wordsHeld_(std::move(draftWords)), words(*wordsHeld_), windowsHeld_(std::move(held)), windows(*windowsHeld_) {}

    // Whether a window of `shortest` to three words is at most 0.2 from the canonical (equal
    // ignoring case included: it is at 0).
    bool hasNearExactWindow(const std::string& canonical, std::size_t shortest) {
        prepare();
        const TermDistance::Key key(canonical);
        const TermDistance::Pattern pattern(key);
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            if (spans_[i].length < shortest) continue;
            const auto d = pattern.distanceWithin(spans_[i].key, spans_[i].sketch, DictionaryApplier::nearExactDistance);
            if (d && *d <= DictionaryApplier::nearExactDistance) return true;
        }
        return false;
    }

private:
    const std::shared_ptr<const std::vector<std::string>> wordsHeld_;

public:
    const std::vector<std::string>& words;

private:
    const std::shared_ptr<const EvidenceTable> windowsHeld_;

public:
    const EvidenceTable& windows;

private:
    struct Span {
        std::size_t length = 0;
        TermDistance::Key key;
        TermDistance::Sketch sketch;
    };

    void prepare() {
        if (prepared_) return;
        prepared_ = true;
        for (std::size_t start = 0; start < words.size(); ++start) {
            for (std::size_t length = 2; length <= maxNearExactWords && start + length <= words.size(); ++length) {
                TermDistance::Key key(joinedWords(words, start, length));
                auto sketch = key.sketch();
                spans_.push_back({length, std::move(key), sketch});
            }
        }
    }

    bool prepared_ = false;
    std::vector<Span> spans_;
};

// The shortest window that can spell a canonical of `termWords` words nearly exactly, if any.
std::optional<std::size_t> nearExactWindowWords(std::size_t termWords) {
    if (termWords < 2) return std::nullopt;
    const std::size_t shortest = termWords == 2 ? 2 : termWords - 1;
    if (shortest > maxNearExactWords) return std::nullopt;
    return shortest;
}

bool hasMultiWordNearExact(const DictionaryEntry& entry, DraftEvidence& draft) {
    const auto shortest = nearExactWindowWords(Tokenizer::words(entry.canonical).size());
    if (!shortest || draft.words.empty()) return false;
    return draft.hasNearExactWindow(entry.canonical, *shortest);
}

// Whether the draft already shows the entry: its canonical or a variant, a confusion heard often
// enough for its window, or a near-exact multi-word spelling.
bool hasDraftEvidence(const DictionaryEntry& entry, DraftEvidence& draft) {
    const auto& windows = draft.windows;
    if (contains(windows, entry.canonical)) return true;
    if (std::any_of(entry.variants.begin(), entry.variants.end(), [&](const auto& v) { return contains(windows, v); }))
        return true;
    if (entry.confusions) {
        for (const auto& confusion : *entry.confusions) {
            const auto* window = windows.find(DictionaryApplier::normalizedSurface(confusion.heard));
            if (window && confusion.count >= window->threshold) return true;
        }
    }
    return hasMultiWordNearExact(entry, draft);
}

} // namespace

std::vector<std::string> DictionaryApplier::asrBiasTermsForPartial(std::string_view partial, const UserDictionary& dict,
                                                                   Date) const {
    return asrBiasTerms(partial, dict, true);
}

std::vector<std::string> DictionaryApplier::asrBiasTermsForDraft(std::string_view draft, const UserDictionary& dict,
                                                                 Date) const {
    return asrBiasTerms(draft, dict, false);
}

std::vector<std::string> DictionaryApplier::asrBiasTerms(std::string_view text, const UserDictionary& dict,
                                                         bool fromPartial) const {
    const auto trimmed = Text::trimmedView(text);
    if (trimmed.empty()) return {};
    auto words = draftWordsOf(trimmed);
    auto evidence = evidenceWindowsOf(*words);
    DraftEvidence shown(std::move(words), std::move(evidence));
    const auto entries = dict.allShared();
    const auto index = indexCache->indexOfShared(entries);
    const auto entryOf = [&](const CleanupHint& hint) { return firstEntry(*index, *entries, hint.canonical); };

    std::vector<std::string> kept;
    if (fromPartial) {
        const auto hints = rankedHints(trimmed, entries, RelativeGateMode::best);
        // Only the first `maxPromptTerms` safe hints are considered before the trust and evidence tests.
        const auto limit = static_cast<std::size_t>(std::max(0, maxPromptTerms));
        std::vector<const CleanupHint*> considered;
        for (const auto& hint : hints) {
            if (considered.size() >= limit) break;
            const auto* entry = entryOf(hint);
            if (entry && entry->isRiskyVersionedAutomaticEntry()) continue;
            considered.push_back(&hint);
        }
        for (const auto* hint : considered) {
            if (kept.size() >= maxBiasTerms) break;
            const auto* entry = entryOf(*hint);
            if (hint->trust == HintTrust::high && entry && hasDraftEvidence(*entry, shown)) kept.push_back(hint->canonical);
        }
    } else {
        collectCeilingMatches(trimmed, entries, [&](const std::vector<RankedMatch>& matches) {
            kept.clear();
            for (const auto& match : matches) {
                if (kept.size() >= maxBiasTerms) break;
                const auto& hint = match.hint;
                if (hint.trust != HintTrust::high) continue;
                const auto* entry = entryOf(hint);
                if (!entry || entry->isRiskyVersionedAutomaticEntry()) continue;
                if (hasDraftEvidence(*entry, shown)) kept.push_back(hint.canonical);
            }
            return kept.size() >= maxBiasTerms;
        });
    }
    // The strongest (first) last.
    std::reverse(kept.begin(), kept.end());
    return kept;
}

std::vector<DictionaryApplier::SpeculativeTerm> DictionaryApplier::speculativeBiasTerms(std::string_view draft,
                                                                                        const UserDictionary& dict,
                                                                                        Date) const {
    const auto trimmed = Text::trimmedView(draft);
    if (trimmed.empty()) return {};
    auto words = draftWordsOf(trimmed);
    auto evidence = evidenceWindowsOf(*words);
    DraftEvidence shown(std::move(words), std::move(evidence));
    const auto entries = dict.allShared();
    const auto index = indexCache->indexOfShared(entries);

    std::vector<SpeculativeTerm> terms;
    collectCeilingMatches(trimmed, entries, [&](const std::vector<RankedMatch>& matches) {
        terms.clear();
        std::unordered_set<std::string, Text::CanonicalHash, Text::CanonicalEqual> used;
        for (const auto& match : matches) {
            if (terms.size() >= maxSpeculativeTerms) break;
            if (match.hint.trust != HintTrust::high) continue;
            const auto* entry = firstEntry(*index, *entries, match.hint.canonical);
            if (!entry) continue;
            if (Tokenizer::words(entry->canonical).size() != 1) continue;
            if (hasDraftEvidence(*entry, shown)) continue;
            if (!used.insert(normalizedSurface(entry->canonical)).second) continue;
            terms.push_back({entry->canonical, match.span});
        }
        return terms.size() >= maxSpeculativeTerms;
    });
    return terms;
}

std::optional<std::string> DictionaryApplier::asrPrompt(const std::vector<std::string>& canonicals) const {
    const auto count = std::min(canonicals.size(), static_cast<std::size_t>(std::max(0, maxPromptTerms)));
    if (count == 0) return std::nullopt;
    const std::vector<std::string> selection(canonicals.end() - static_cast<std::ptrdiff_t>(count), canonicals.end());
    return std::string(asrPromptCarrierPrefix) + sentenceList(selection) + ".";
}

std::optional<std::string> DictionaryApplier::asrPromptForPartial(std::string_view partial, const UserDictionary& dict,
                                                                  Date now) const {
    return asrPrompt(asrBiasTermsForPartial(partial, dict, now));
}

std::optional<std::string> DictionaryApplier::asrPromptForDraft(std::string_view draft, const UserDictionary& dict,
                                                                Date now) const {
    return asrPrompt(asrBiasTermsForDraft(draft, dict, now));
}

std::string DictionaryApplier::sentenceList(const std::vector<std::string>& items) {
    switch (items.size()) {
    case 0: return {};
    case 1: return items[0];
    case 2: return items[0] + " and " + items[1];
    default: break;
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        out += items[i];
        out += ", ";
    }
    return out + "and " + items.back();
}

bool DictionaryApplier::allBiasTermsVerbatim(const std::vector<std::string>& terms, std::string_view draft) {
    if (terms.empty()) return false;
    const auto words = Tokenizer::words(draft);
    for (const auto& term : terms) {
        const auto surface = normalizedSurface(term);
        const auto length = Tokenizer::words(term).size();
        if (surface.empty() || length == 0 || words.size() < length) return false;
        bool present = false;
        for (std::size_t start = 0; !present && start + length <= words.size(); ++start)
            present = Text::canonicalEquals(normalizedSurface(joinedWords(words, start, length)), surface);
        if (!present) return false;
    }
    return true;
}

DictionaryApplier::EvidenceWindows DictionaryApplier::biasEvidenceWindows(const std::vector<std::string>& words) {
    EvidenceWindows windows;
    windows.reserve(words.size() * maxEvidenceWords);
    forEachEvidenceRun<false>(words, [&](std::size_t, std::size_t, const std::string& surface, std::int64_t threshold,
                                         std::size_t) {
        const auto [it, inserted] = windows.try_emplace(surface, threshold);
        if (!inserted) mergeThreshold(it->second, threshold);
    });
    return windows;
}

DictionaryRanking::EvidenceTable::EvidenceTable(const std::vector<std::string>& words) {
    const auto most = words.size() * maxEvidenceWords;
    std::size_t size = 16;
    while (size < 2 * most) size *= 2;
    slots_.assign(size, 0);
    rows_.reserve(most);
    // A word's surface is in at most 21 runs (one of one word, two of two, ... six of six).
    std::size_t bytes = 0;
    for (const auto& word : words) bytes += word.size();
    bytes_.reserve(21 * bytes);
    const auto mask = size - 1;
    forEachEvidenceRun<true>(words, [&](std::size_t start, std::size_t length, const std::string& surface,
                                        std::int64_t threshold, std::size_t hash) {
        auto i = hash & mask;
        for (; slots_[i] != 0; i = (i + 1) & mask) {
            auto& row = rows_[slots_[i] - 1];
            if (row.hash == hash && Text::canonicalEquals(surfaceOf(row), surface)) {
                mergeThreshold(row.entry.threshold, threshold);
                return;
            }
        }
        slots_[i] = static_cast<std::uint32_t>(rows_.size() + 1);
        rows_.push_back({hash, bytes_.size(), surface.size(),
                         {threshold, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length)}});
        bytes_ += surface;
    });
}

const DictionaryRanking::EvidenceTable::Entry* DictionaryRanking::EvidenceTable::find(std::string_view surface,
                                                                                      std::size_t hash) const {
    if (rows_.empty()) return nullptr;
    const auto mask = slots_.size() - 1;
    for (auto i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
        const auto& row = rows_[slots_[i] - 1];
        if (row.hash == hash && Text::canonicalEquals(surfaceOf(row), surface)) return &row.entry;
    }
    return nullptr;
}

bool DictionaryApplier::hasMultiWordNearExactBiasEvidence(const std::vector<std::string>& words,
                                                          const DictionaryEntry& entry) {
    // The words are only lent: the draft evidence lives within this call.
    DraftEvidence draft(std::shared_ptr<const std::vector<std::string>>(std::shared_ptr<void>(), &words),
                        std::make_shared<const EvidenceTable>());
    return hasMultiWordNearExact(entry, draft);
}

} // namespace scrivet
