// The word-window scan of term matching: draft windows compared with the dictionary entries that
// share a code or a gram with them. The scan walks the entries, each with every window that
// retrieves it, so that an entry's forms are read once per ranking; it computes exact distances
// only for the pairs whose lower bounds do not already rule them out.

#include "ScrivetCore/Words/CommonWords.hpp"
#include "ScrivetCore/Biasing/TermPairs.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace scrivet {

using namespace DictionaryRanking;

namespace {

constexpr std::size_t maxWindowWords = 3;
constexpr double nearExact = DictionaryApplier::nearExactDistance;
// Pairs whose lower bound is below this are computed as the scan meets them. Farther ones wait
// for the end of the pass, by when the bound has usually fallen below them (they cannot be
// near-exact, so waiting changes nothing the bound depends on).
constexpr double eagerBound = 0.3;
// Waiting pairs are taken in steps of this much lower bound.
constexpr double waitingStep = 0.01;

} // namespace

// --- Windows -------------------------------------------------------------------------------------

std::size_t DictionaryRanking::spanHash(std::string_view text) {
    SpanHasher hasher;
    hasher.add(Text::isBelowCombiningMarks(text) ? text : std::string_view(Text::nfc(text)));
    return hasher.value();
}

DictionaryRanking::Window::Window(std::string text, std::vector<std::uint32_t>& packedStore)
    : keys(Phonetics::doubleMetaphone(text)), key(std::move(text), keys.primary), sketch(key.sketch()) {
    code = TermDistance::CodeSymbols::of(keys.primary);
    fast_ = sketch.countable && code && key.lowered.size() <= TermDistance::TextPattern::maxLength;
    const auto begin = packedStore.size();
    if (PackedGrams::forEach(key.text, [&](std::uint32_t gram) { packedStore.push_back(gram); })) {
        packedStore_ = &packedStore;
        packedBegin_ = begin;
        packedCount_ = packedStore.size() - begin;
    }
}

const GramSet& DictionaryRanking::Window::grams() const {
    if (!grams_) grams_ = DictionaryApplier::grams(key.text, DictionaryApplier::gramSize);
    return *grams_;
}

const TermDistance::TextPattern& DictionaryRanking::Window::textPattern() const {
    if (!textPattern_) textPattern_ = std::make_unique<TermDistance::TextPattern>(key.lowered);
    return *textPattern_;
}

const TermDistance::Pattern& DictionaryRanking::Window::pattern() const {
    // Made once the window stays where it is: the pattern refers to `key`.
    if (!pattern_) pattern_ = std::make_unique<TermDistance::Pattern>(key);
    return *pattern_;
}

const std::string& DictionaryRanking::Window::normalizedSurface() const {
    if (!normalizedSurface_) normalizedSurface_ = DictionaryApplier::normalizedSurface(span());
    return *normalizedSurface_;
}

bool DictionaryRanking::Window::onlyCommonWords() const { return everyWordCommon() && commonWords_->first; }

bool DictionaryRanking::Window::everyWordCommon() const {
    if (!commonWords_) {
        const auto words = Tokenizer::words(span());
        commonWords_.emplace(!words.empty(), std::all_of(words.begin(), words.end(), [](const auto& w) {
                                 return CommonWords::isCommonOrContraction(w);
                             }));
    }
    return commonWords_->second;
}

DictionaryRanking::Window::Window(Window&& other) noexcept
    : keys(std::move(other.keys)), key(std::move(other.key)), sketch(other.sketch), code(other.code), fast_(other.fast_),
      packedStore_(other.packedStore_), packedBegin_(other.packedBegin_), packedCount_(other.packedCount_),
      grams_(std::move(other.grams_)),
      textPattern_(std::move(other.textPattern_)), normalizedSurface_(std::move(other.normalizedSurface_)),
      commonWords_(other.commonWords_) {}

DictionaryRanking::Window& DictionaryRanking::Window::operator=(Window&& other) noexcept {
    keys = std::move(other.keys);
    key = std::move(other.key);
    sketch = other.sketch;
    code = other.code;
    fast_ = other.fast_;
    packedStore_ = other.packedStore_;
    packedBegin_ = other.packedBegin_;
    packedCount_ = other.packedCount_;
    grams_ = std::move(other.grams_);
    textPattern_ = std::move(other.textPattern_);
    pattern_.reset();
    normalizedSurface_ = std::move(other.normalizedSurface_);
    commonWords_ = other.commonWords_;
    return *this;
}

namespace {

// The distinct spans listed so far: open addressing over window numbers (plus one; 0 is empty),
// by canonical hash, so that a span is looked up without being copied.
class SpanTable {
public:
    SpanTable(const DictionaryRanking::DraftWindows& draft, std::size_t most) : draft_(draft) {
        std::size_t size = 16;
        while (size < 2 * most) size *= 2;
        slots_.assign(size, 0);
        for (std::size_t w = 0; w < draft.windows.size(); ++w) place(draft.spanHashes[w], w);
    }

    // Whether a window with a span canonically equal to `span` (of hash `hash`) is listed.
    bool contains(std::string_view span, std::size_t hash) const {
        for (std::size_t i = hash & mask(); slots_[i] != 0; i = (i + 1) & mask()) {
            const auto w = slots_[i] - 1;
            if (draft_.spanHashes[w] == hash && Text::canonicalEquals(draft_.windows[w].span(), span)) return true;
        }
        return false;
    }
    void place(std::size_t hash, std::size_t window) {
        std::size_t i = hash & mask();
        while (slots_[i] != 0) i = (i + 1) & mask();
        slots_[i] = static_cast<std::uint32_t>(window + 1);
    }

private:
    std::size_t mask() const { return slots_.size() - 1; }

    const DictionaryRanking::DraftWindows& draft_;
    std::vector<std::uint32_t> slots_;
};

constexpr std::size_t notAWord = std::numeric_limits<std::size_t>::max();

// Per sub-word token, the draft word it is (equal bytes, matched in order), or `notAWord` for the
// pieces of a fused word: a run of sub-word tokens that are consecutive words is a run of those
// words, whose window is listed already.
std::vector<std::size_t> wordsKeptWhole(const std::vector<std::string>& words, const std::vector<std::string>& subWords) {
    std::vector<std::size_t> wordOf(subWords.size(), notAWord);
    std::size_t j = 0;
    for (std::size_t i = 0; i < words.size() && j < subWords.size(); ++i) {
        if (subWords[j] == words[i]) {
            wordOf[j++] = i;
            continue;
        }
        // A word cut into pieces: its pieces come next (the first differs from the word).
        const auto pieces = DictionaryApplier::fusedTokenSubWords(words[i]);
        if (!pieces) break;
        j += pieces->size();
    }
    return wordOf;
}

// Adds the distinct windows of one to three tokens, by start and then length, with their sketches,
// codes and fast marks. A span is the one before it with one more token, built in place. With
// `wordOf` (`wordsKeptWhole` of the draft's words and `tokens`), windows of consecutive words are
// passed over without a look-up: the words' own windows list them.
void addWindows(DictionaryRanking::DraftWindows& draft, const std::vector<std::string>& tokens,
                const std::vector<std::size_t>* wordOf = nullptr) {
    SpanTable seen(draft, draft.windows.size() + maxWindowWords * tokens.size());
    // A span of tokens below the combining marks is in NFC: its hash grows with it, token by token.
    std::vector<std::uint8_t> inNfc(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) inNfc[i] = Text::isBelowCombiningMarks(tokens[i]) ? 1 : 0;
    std::string span;
    for (std::size_t start = 0; start < tokens.size(); ++start) {
        span.clear();
        SpanHasher hasher;
        bool grown = true;
        bool words = wordOf != nullptr;
        for (std::size_t length = 1; length <= maxWindowWords && start + length <= tokens.size(); ++length) {
            const auto t = start + length - 1;
            const auto& token = tokens[t];
            if (length > 1) span += ' ';
            span += token;
            grown = grown && inNfc[t] != 0;
            if (grown) {
                if (length > 1) hasher.add(' ');
                hasher.add(token);
            }
            words = words && (*wordOf)[t] != notAWord && (length == 1 || (*wordOf)[t] == (*wordOf)[t - 1] + 1);
            if (words) continue;
            const auto hash = grown ? hasher.value() : spanHash(span);
            if (seen.contains(span, hash)) continue;
            seen.place(hash, draft.windows.size());
            draft.spanHashes.push_back(hash);
            auto& window = draft.windows.emplace_back(span, draft.packedGrams);
            draft.sketches.push_back(window.sketch);
            draft.codes.push_back(window.code.value_or(TermDistance::CodeSymbols{}));
            draft.fast.push_back(window.fast() ? 1 : 0);
            draft.counts.push_back(TermDistance::symbolCounts(window.key));
        }
    }
}

} // namespace

DictionaryRanking::DraftWindows::DraftWindows(const std::vector<std::string>& words,
                                              const std::optional<std::vector<std::string>>& subWords) {
    const auto count = maxWindowWords * (words.size() + (subWords ? subWords->size() : 0));
    windows.reserve(count);
    spanHashes.reserve(count);
    sketches.reserve(count);
    codes.reserve(count);
    fast.reserve(count);
    counts.reserve(count);
    // A token is in at most six windows (one of one token, two of two, three of three), and a text
    // has at most as many grams as bytes.
    std::size_t bytes = 0;
    for (const auto& word : words) bytes += word.size();
    packedGrams.reserve(6 * bytes);
    addWindows(*this, words);
    wholeCount = windows.size();
    if (subWords) addSubWords(words, *subWords);
    inUse = windows.size();
}

void DictionaryRanking::DraftWindows::addSubWords(const std::vector<std::string>& subWords) {
    if (withSubWords) return;
    addWindows(*this, subWords);
    withSubWords = true;
    inUse = windows.size();
}

void DictionaryRanking::DraftWindows::addSubWords(const std::vector<std::string>& words,
                                                  const std::vector<std::string>& subWords) {
    if (withSubWords) return;
    const auto wordOf = wordsKeptWhole(words, subWords);
    addWindows(*this, subWords, &wordOf);
    withSubWords = true;
    inUse = windows.size();
}

// --- Candidate tables ------------------------------------------------------------------------------

DictionaryRanking::CandidateTable::CandidateTable(std::size_t entryCount)
    : slotOf_(entryCount, none), seen_(entryCount, 0) {}

bool DictionaryRanking::CandidateTable::offer(Position owner, double npd, std::size_t window,
                                              const CandidateTable* floor) {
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

std::vector<double> DictionaryRanking::CandidateTable::distances() const {
    std::vector<double> out;
    out.reserve(slots_.size());
    for (const auto& slot : slots_) out.push_back(slot.npd);
    return out;
}

bool DictionaryRanking::CandidateTable::sawUnrecorded(const CandidateTable* except) const {
    for (std::size_t owner = 0; owner < seen_.size(); ++owner) {
        const auto p = static_cast<Position>(owner);
        if (seen_[owner] != 0 && slotOf_[owner] == none && !(except && except->saw(p))) return true;
    }
    return false;
}

double DictionaryRanking::finalBound(GateMode mode, double ceiling, std::optional<double> reference) {
    if (mode == GateMode::ceilingOnly) return ceiling;
    if (!reference) return nearExact;
    return std::max(nearExact, std::min(ceiling, DictionaryApplier::gateSlack * *reference));
}

// --- The scan --------------------------------------------------------------------------------------

// Only the reference of mode best follows every distance recorded: it is the least of all, and a
// recorded distance is only ever replaced by a smaller one. The bestInexact reference leaves out
// the canonicals found near-exact; those are all known once every window that could find one
// near-exact is done (their lower bounds are below `eagerBound`), and from then on the canonical's
// table distance bounds the reference from above. The ceilingOnly bound is the ceiling.
void DictionaryRanking::scan(const PhoneticIndex& index, const DraftWindows& draft, std::size_t begin,
                             std::size_t end, GateMode mode, double ceiling, CandidateTable& table,
                             const CandidateTable* floor, ScanState& state) {
    if (begin >= end) return;
    const auto& windows = draft.windows;
    const TermWindows byTerm(index.terms, windows, begin, end);
    if (byTerm.terms().empty()) return;
    const auto& forms = index.surfaceForms;
    const auto entryCount = index.entryRefs.size();

    // Anything farther than this fails the gate and is never its reference.
    const auto limit = [&] {
        if (mode == GateMode::ceilingOnly) return ceiling;
        if (!state.closest) return std::max(ceiling, nearExact);
        return finalBound(mode, ceiling, state.closest);
    };
    // Anything farther than this cannot change what the table holds for `owner`.
    const auto capOf = [&](Position owner) {
        double cap = limit();
        if (const auto* held = table.find(owner)) cap = std::min(cap, held->npd);
        else if (const auto* below = floor ? floor->find(owner) : nullptr) cap = std::min(cap, below->npd);
        return cap;
    };
    const auto bounds = [&](double npd) {
        if (!state.closest || npd < *state.closest) state.closest = npd;
    };
    // A cap kept in single precision, rounded up so that it never refuses what the cap admits.
    const auto wider = [](double cap) {
        const auto narrow = static_cast<float>(cap);
        return static_cast<double>(narrow) >= cap ? narrow : std::nextafter(narrow, std::numeric_limits<float>::infinity());
    };
    // Mode bestInexact: a canonical whose near-exact windows are all known.
    const auto final = [&](Position owner) {
        if (const auto* held = table.find(owner); held && held->npd >= nearExact) bounds(held->npd);
    };
    bool swept = false;

    // A pair with the cap of its canonical when it was queued (a cap only falls; the table keeps
    // what is closer).
    struct Pair {
        std::uint32_t window = 0;
        std::uint32_t form = 0;
        Position owner = 0;
        float cap = 0;
    };
    const auto finish = [&](const Pair& pair, unsigned codeEdits) {
        const double cap = std::min(static_cast<double>(pair.cap), limit());
        const auto d = distanceWithin(draft, pair.window, forms, pair.form, codeEdits, cap);
        if (!d || !table.offer(pair.owner, *d, pair.window, floor)) return;
        if (mode == GateMode::best) bounds(*d);
        else if (mode == GateMode::bestInexact && swept) final(pair.owner);
    };
    PairQueue<Pair, decltype(finish)> queue(draft, forms, finish);

    struct Waiting {
        double bound = 0;
        Pair pair;
    };
    std::vector<Waiting> waiting;
    const auto* sketches = draft.sketches.data() + begin;
    const WindowLengths lengths(windows, begin, end);
    std::optional<TermDistance::SketchBound::Threshold> threshold;
    std::vector<std::uint64_t> admissible(byTerm.words());
    std::vector<std::uint32_t> admitted(end - begin + 1);

    // The pairs of one form with the windows retrieving its entry, under `cap` (which can only have
    // fallen by the time a pair is finished, and is checked again then); `slowRetrieving`, those of
    // the windows off the fast path, or null when there are none.
    const auto considerForm = [&](std::uint32_t f, Position owner, const std::uint64_t* retrieving,
                                  const std::uint64_t* slowRetrieving, double cap) {
        // The cap in single precision, made for the first pair queued (most forms queue none).
        float narrow = -1;
        const auto narrowCap = [&] { return narrow >= 0 ? narrow : (narrow = wider(cap)); };
        // Pairs off the fast path, but for those whose counts and code symbols already put them
        // beyond the cap.
        const auto queueAll = [&](const std::uint64_t* bits) {
            const auto& form = forms.keys[f];
            // The form's counts, made for its first pair.
            std::optional<std::optional<TermDistance::CharacterCounts>> counts;
            forEachBit(bits, byTerm.words(), [&](std::size_t bit) {
                const auto w = static_cast<std::uint32_t>(begin + bit);
                if (!counts) counts = TermDistance::symbolCounts(form);
                if (const auto& windowCounts = draft.counts[w];
                    *counts && windowCounts &&
                    TermDistance::countsExceed(windows[w].key, *windowCounts, draft.sketches[w], form, **counts,
                                               forms.sketches[f], cap))
                    return;
                queue.push({w, f, owner, narrowCap()}, w, f);
            });
        };
        if (forms.fast[f] == 0) {
            queueAll(retrieving);
            return;
        }
        // Windows off the fast path, then those of a length that can come within the cap.
        if (slowRetrieving) queueAll(slowRetrieving);
        lengths.within(forms.sketches[f], cap, retrieving, admissible.data());
        const auto& sketch = forms.sketches[f];
        const auto keep = [&](std::size_t bit, double bound) {
            const auto w = static_cast<std::uint32_t>(begin + bit);
            if (mode != GateMode::ceilingOnly && bound >= eagerBound) waiting.push_back({bound, {w, f, owner, narrowCap()}});
            else queue.push({w, f, owner, narrowCap()}, w, f);
        };
        if (cap == limit()) {
            if (!threshold || threshold->bound() != cap) threshold.emplace(cap);
            // Without a branch per pair: which pairs pass is data the processor cannot predict.
            std::size_t count = 0;
            forEachBit(admissible.data(), admissible.size(), [&](std::size_t bit) {
                admitted[count] = static_cast<std::uint32_t>(bit);
                count += threshold->admits(sketches[bit], sketch) ? 1 : 0;
            });
            for (std::size_t i = 0; i < count; ++i) {
                const auto bit = admitted[i];
                // Only pairs that may wait need their bound.
                keep(bit, mode == GateMode::ceilingOnly ? 0.0
                                                        : TermDistance::SketchBound::lowerBound(sketches[bit], sketch));
            }
        } else {
            forEachBit(admissible.data(), admissible.size(), [&](std::size_t bit) {
                const double bound = TermDistance::SketchBound::lowerBound(sketches[bit], sketch);
                if (bound <= cap) keep(bit, bound);
            });
        }
    };

    // Mode best: a window spelled as a surface (ignoring case) is at 0 from its entry, and the scan
    // will record that; so the bound is the tightest from the start.
    if (mode == GateMode::best && !state.closest) {
        for (std::size_t w = begin; w < end && !state.closest; ++w)
            if (index.entryByLoweredSurface.contains(windows[w].key.lowered) && !windows[w].grams().empty())
                bounds(0.0);
    }

    // The entries any window of the pass retrieves, ascending, each with the terms it shares with
    // the windows (by slot in `byTerm`).
    const auto shared = inverted(entryCount, byTerm.terms().size(),
                                 [&](std::size_t slot) { return index.terms.postings(byTerm.terms()[slot]); });
    const auto& termsOf = shared.start;
    const auto& sharedTerms = shared.items;
    // Mode bestInexact: per canonical, its entries not yet scanned.
    std::vector<std::uint32_t> unscanned;
    if (mode == GateMode::bestInexact) {
        unscanned.assign(entryCount, 0);
        for (std::size_t p = 0; p < entryCount; ++p)
            if (termsOf[p + 1] > termsOf[p]) ++unscanned[index.entryRefs[p].owner];
    }

    std::vector<std::uint64_t> merged(byTerm.words());
    std::vector<std::uint64_t> slowMerged(byTerm.words());
    for (std::size_t p = 0; p < entryCount; ++p) {
        const auto first = termsOf[p];
        const auto last = termsOf[p + 1];
        if (first == last) continue;
        const auto& ref = index.entryRefs[p];
        // The windows that share a term with the entry.
        const std::uint64_t* retrieving = byTerm.windowsAt(sharedTerms[first]);
        if (last - first > 1) {
            std::copy(retrieving, retrieving + merged.size(), merged.begin());
            for (auto t = first + 1; t < last; ++t) unite(merged.data(), byTerm.windowsAt(sharedTerms[t]), merged.size());
            retrieving = merged.data();
        }
        // The windows off the fast path among them, for every form of the entry.
        const std::uint64_t* slowRetrieving = nullptr;
        if (lengths.anySlow()) {
            std::uint64_t any = 0;
            for (std::size_t i = 0; i < slowMerged.size(); ++i) {
                slowMerged[i] = retrieving[i] & lengths.slow()[i];
                any |= slowMerged[i];
            }
            if (any != 0) slowRetrieving = slowMerged.data();
        }
        table.see(ref.owner);
        const double cap = capOf(ref.owner);
        for (auto f = ref.formBegin; f < ref.formEnd; ++f) considerForm(f, ref.owner, retrieving, slowRetrieving, cap);
        if (mode == GateMode::bestInexact && --unscanned[ref.owner] == 0) {
            // Its pairs are all queued: once they are done, the canonical is final.
            queue.flush();
            final(ref.owner);
        }
    }
    queue.flush();
    swept = true;

    // The waiting pairs, by rising lower bound, while the bound lets them matter.
    if (waiting.empty()) return;
    const auto step = [](double bound) { return static_cast<std::size_t>((bound - eagerBound) / waitingStep); };
    std::size_t steps = 0;
    for (const auto& item : waiting) steps = std::max(steps, step(item.bound) + 1);
    std::vector<std::size_t> start(steps + 1, 0);
    for (const auto& item : waiting) ++start[step(item.bound) + 1];
    for (std::size_t i = 1; i <= steps; ++i) start[i] += start[i - 1];
    std::vector<Pair> ordered(waiting.size());
    {
        auto next = start;
        for (const auto& item : waiting) ordered[next[step(item.bound)]++] = item.pair;
    }
    for (std::size_t s = 0; s < steps; ++s) {
        // (A step's pairs lie at or above its lower edge; one step of margin covers rounding.)
        if (eagerBound + static_cast<double>(s) * waitingStep - waitingStep > limit()) break;
        for (auto i = start[s]; i < start[s + 1]; ++i) {
            const auto& pair = ordered[i];
            const double cap = capOf(pair.owner);
            if (lowerBound(draft, pair.window, forms, pair.form) > cap) continue;
            queue.push({pair.window, pair.form, pair.owner, wider(cap)}, pair.window, pair.form);
        }
        queue.flush();
    }
}

} // namespace scrivet
