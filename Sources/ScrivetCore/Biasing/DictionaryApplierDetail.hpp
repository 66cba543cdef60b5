#pragma once
// Pieces of the term ranker shared by its source files; not part of the public interface.

#include "ScrivetCore/Biasing/DictionaryApplier.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

namespace DictionaryRanking {
struct DraftWindows;
}

struct DictionaryApplier::DeferredAliasPass {
    // Whether the ranking had an alias pass to run.
    bool pending = false;
    std::vector<std::string> words;
    std::optional<std::vector<std::string>> subWords;
    // By position of the first entry of each canonical: kept by the word-window matches.
    std::vector<bool> taken;
    RelativeGateMode mode = RelativeGateMode::bestInexact;
    double ceiling = 0;
    std::optional<double> reference;
};

namespace DictionaryRanking {

using Position = PhoneticIndex::Position;
using GateMode = DictionaryApplier::RelativeGateMode;

// One distinct draft window: its text and everything it is retrieved and compared by, computed
// once per ranking; the tables for exact distances and evidence tests are made on first use.
class Window {
public:
    // The packed grams of an ASCII text go to the end of `packedStore`, which the window reads them
    // from (the store outlives the window and is never moved).
    Window(std::string text, std::vector<std::uint32_t>& packedStore);
    // A moved window makes its general comparison again: the old one refers to the old key.
    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;

    const std::string& span() const { return key.text; }
    // Whether pairs with fast forms take the fast path (a countable sketch, a code in symbols, a
    // lower-cased text of at most 64 characters).
    bool fast() const { return fast_; }
    // The lower-cased text as a bit-parallel pattern (fast windows only).
    const TermDistance::TextPattern& textPattern() const;
    // The general comparison, for the pairs off the fast path.
    const TermDistance::Pattern& pattern() const;
    const std::string& normalizedSurface() const;
    // At least one word, and every word common or a contraction.
    bool onlyCommonWords() const;
    // Every word (if any) common or a contraction.
    bool everyWordCommon() const;

    // The grams of the window, as `DictionaryApplier::grams` gives them.
    const GramSet& grams() const;
    // For an ASCII window, its grams packed (`PackedGrams`, repeats included); nothing otherwise.
    std::optional<std::span<const std::uint32_t>> packedGrams() const {
        if (!packedStore_) return std::nullopt;
        return std::span<const std::uint32_t>(packedStore_->data() + packedBegin_, packedCount_);
    }

    Phonetics::Keys keys;
    TermDistance::Key key;
    TermDistance::Sketch sketch;
    std::optional<TermDistance::CodeSymbols> code;

private:
    bool fast_ = false;
    // Where the packed grams are (no store: the text is not ASCII).
    const std::vector<std::uint32_t>* packedStore_ = nullptr;
    std::size_t packedBegin_ = 0;
    std::size_t packedCount_ = 0;
    mutable std::optional<GramSet> grams_;
    mutable std::unique_ptr<TermDistance::TextPattern> textPattern_;
    mutable std::unique_ptr<TermDistance::Pattern> pattern_;
    mutable std::optional<std::string> normalizedSurface_;
    // Whether the span has words, and whether all of them are common or contractions.
    mutable std::optional<std::pair<bool, bool>> commonWords_;
};

// The distinct windows of one to three tokens of the draft's words, then of its sub-words (those
// not already listed), by start and then length.
struct DraftWindows {
    DraftWindows(const std::vector<std::string>& words, const std::optional<std::vector<std::string>>& subWords);
    // The windows read their grams from `packedGrams`, here.
    DraftWindows(const DraftWindows&) = delete;
    DraftWindows& operator=(const DraftWindows&) = delete;

    // The windows a ranking works on: those of whole words, or every window (`useSubWords`).
    std::size_t size() const { return inUse; }
    void useSubWords(bool use) { inUse = use ? windows.size() : wholeCount; }
    // Adds the windows of the sub-words, as the constructor would have (once).
    void addSubWords(const std::vector<std::string>& subWords);
    // The same, given the words the windows were made of: the sub-words' runs of whole words are
    // known listed and not looked up.
    void addSubWords(const std::vector<std::string>& words, const std::vector<std::string>& subWords);

    std::vector<Window> windows;
    // Windows [0, wholeCount) are of whole words.
    std::size_t wholeCount = 0;
    // Whether the sub-words' windows were added.
    bool withSubWords = false;
    std::size_t inUse = 0;
    // Per window, side by side for the scans: its sketch, its code, whether it is fast, and the
    // character counts of its text (`TermDistance::symbolCounts`) for the pairs off the fast path.
    std::vector<TermDistance::Sketch> sketches;
    std::vector<TermDistance::CodeSymbols> codes;
    std::vector<std::uint8_t> fast;
    std::vector<std::optional<TermDistance::CharacterCounts>> counts;
    // Per window, `spanHash` of its span (for telling the sub-words' new spans apart).
    std::vector<std::size_t> spanHashes;
    // The packed grams of the ASCII windows, one after another.
    std::vector<std::uint32_t> packedGrams;
};

// Per canonical (by the position of its first entry), the closest window: the least distance and,
// among equal distances, the earliest window, whatever order the distances are offered in; and
// which canonicals any window retrieved.
class CandidateTable {
public:
    struct Slot {
        Position owner = 0;
        double npd = 0;
        std::size_t window = 0;
    };

    explicit CandidateTable(std::size_t entryCount);

    const Slot* find(Position owner) const {
        const auto i = slotOf_[owner];
        return i == none ? nullptr : &slots_[i];
    }
    // Records the window when the canonical is new, or the window closer (or as close and earlier).
    // A canonical new here but scored in `floor` is recorded only when strictly closer than there.
    // Returns whether the distance was recorded.
    bool offer(Position owner, double npd, std::size_t window, const CandidateTable* floor);
    void see(Position owner) { seen_[owner] = 1; }
    bool saw(Position owner) const { return seen_[owner] != 0; }

    const std::vector<Slot>& slots() const { return slots_; }
    std::vector<double> distances() const;
    // Whether a canonical was retrieved but none of its distances recorded, other than those `except`
    // saw: its true distance lies beyond every bound, so a reference exists even if none was recorded.
    bool sawUnrecorded(const CandidateTable* except) const;

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> slotOf_;
    std::vector<Slot> slots_;
    std::vector<std::uint8_t> seen_;
};

// The bound of a gate mode and ceiling: the largest distance that can still pass the gate or be
// its reference once the reference is known (or, for mode ceilingOnly, the ceiling).
double finalBound(GateMode mode, double ceiling, std::optional<double> reference);

// The word-window scan: every window of [begin, end) compared with the entries that share a code or
// a gram with it, into `table` (with `floor`, the whole-word table, for the sub-word windows).
// Distances that can neither pass the gate nor be its reference are left out, and so are those that
// cannot change the table. `state` carries what the scan learnt about the reference from one
// pass to the next.
struct ScanState {
    // The least distance known to bound the final reference from above: in mode best every
    // recorded distance, in mode bestInexact the table distance (of at least 0.2) of a canonical
    // whose near-exact windows are all known.
    std::optional<double> closest;
};
void scan(const PhoneticIndex& index, const DraftWindows& windows, std::size_t begin, std::size_t end,
          GateMode mode, double ceiling, CandidateTable& table, const CandidateTable* floor, ScanState& state);
struct WholeScan;

// Whether a character (its first code point) is a letter or a number in the sense of the
// normalised surface: Alphabetic, or of a numeric general category.
bool isLetterOrNumber(std::string_view character);

// The words joined by single spaces.
std::string joinedWords(const std::vector<std::string>& words, std::size_t start, std::size_t count);

// The normalised surfaces of runs of a draft's words joined by single spaces, each word's worked
// out once: the surface of a run of ASCII words is theirs one after the other.
class RunSurfaces {
public:
    explicit RunSurfaces(const std::vector<std::string>& words);
    // Calls `visit(length, surface)` for the runs of 1 to `most` words from `start`, shortest first.
    template <class Visit>
    void forEachRun(std::size_t start, std::size_t most, Visit&& visit) const {
        // One buffer for every run: the surfaces of a few words fit in it without growing.
        auto& surface = scratch_;
        surface.clear();
        bool ascii = true;
        for (std::size_t length = 1; length <= most && start + length <= words_.size(); ++length) {
            const auto w = start + length - 1;
            ascii = ascii && ascii_[w];
            if (ascii) surface += surfaces_[w];
            else surface = DictionaryApplier::normalizedSurface(joinedWords(words_, start, length));
            visit(length, static_cast<const std::string&>(surface));
        }
    }

private:
    const std::vector<std::string>& words_;
    std::vector<std::string> surfaces_;
    std::vector<bool> ascii_;
    // The surface of the run being visited (a set of surfaces is used by one thread at a time).
    mutable std::string scratch_;
};

// The hash of `spanHash` over the bytes of a text in NFC, given at once or piece by piece (so that
// a run of words extended by one more is not hashed again from its start).
class SpanHasher {
public:
    void add(std::string_view bytes) {
        for (const char c : bytes) add(c);
    }
    void add(char c) { state_ = (state_ ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL; }
    // Finished so that the low bits, which pick a table slot, depend on every byte.
    std::size_t value() const {
        auto h = state_;
        h ^= h >> 32;
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 29;
        return static_cast<std::size_t>(h);
    }

private:
    std::uint64_t state_ = 0xCBF29CE484222325ULL;
};

// A hash of a text by canonical equivalence (of its NFC form, which is the text itself below the
// combining marks): canonically equal texts hash alike. Cheaper than `Text::canonicalHash` for the
// short texts of a draft's windows, for the tables made per draft.
std::size_t spanHash(std::string_view text);

// The evidence windows of a draft's words (`DictionaryApplier::biasEvidenceWindows`) in one flat
// table, with the first run of words (earliest, then shortest) of each window surface.
class EvidenceTable {
public:
    struct Entry {
        // The observations a confusion heard as the surface needs (`evidenceNever`: none does).
        std::int64_t threshold = 0;
        std::uint32_t start = 0;
        std::uint32_t length = 0;
    };

    EvidenceTable() = default;
    explicit EvidenceTable(const std::vector<std::string>& words);

    // The entry of the window surface canonically equal to `surface`, or null.
    const Entry* find(std::string_view surface) const { return find(surface, spanHash(surface)); }
    // The same, given `spanHash(surface)`.
    const Entry* find(std::string_view surface, std::size_t hash) const;
    std::size_t size() const { return rows_.size(); }

private:
    struct Row {
        std::size_t hash = 0;
        std::size_t offset = 0;
        std::size_t size = 0;
        Entry entry;
    };
    std::string_view surfaceOf(const Row& row) const { return std::string_view(bytes_).substr(row.offset, row.size); }

    // The surfaces one after another, and open addressing over row numbers plus one (0 is empty).
    std::string bytes_;
    std::vector<Row> rows_;
    std::vector<std::uint32_t> slots_;
};

// The gate reference of the distances: the smallest (best), the smallest of at least 0.2
// (bestInexact), none (ceilingOnly); none for an empty list.
std::optional<double> gateReference(GateMode mode, const std::vector<double>& distances);
bool passesGate(GateMode mode, double ceiling, std::optional<double> reference, double npd);

// The alias pass: the windows compared with the alias forms of the entries not `taken` (by
// position of the first entry of each canonical), gated with the ranking's mode, ceiling and reference.
std::vector<DictionaryApplier::RankedMatch> aliasMatches(const std::vector<DictionaryEntry>& entries,
                                                         const PhoneticIndex& index, const DraftWindows& windows,
                                                         const std::vector<bool>& taken, GateMode mode, double ceiling,
                                                         std::optional<double> reference, AliasPrefilter prefilter);

// Per entry of a list, the normalised surfaces of its recorded mishearings in order: entry p's
// from `starts[p]` to `starts[p + 1]` of `surfaces`.
struct HeardSurfaces {
    std::vector<std::size_t> starts;
    std::vector<std::string> surfaces;
    // `spanHash` of each surface.
    std::vector<std::size_t> hashes;
};

// The first entry of `entries` (the list `index` was built from) with this canonical, or nothing:
// a lookup in `DictionaryApplier::firstEntryByCanonical` without building the map.
inline const DictionaryEntry* firstEntry(const PhoneticIndex& index, const std::vector<DictionaryEntry>& entries,
                                         std::string_view canonical) {
    const auto it = index.firstIndexByCanonical.find(canonical);
    return it == index.firstIndexByCanonical.end() ? nullptr : &entries[it->second];
}

// The first three variants of the entry: the forms a hint says the term sounds like.

// At least one word, and every word common or a contraction.
bool onlyCommonWords(std::string_view span);

} // namespace DictionaryRanking

} // namespace scrivet
