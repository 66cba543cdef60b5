#pragma once
// The dictionary indexed by Double Metaphone codes and three-character grams, so that a draft
// span is compared only with the entries that share a code or a gram with it. The index also holds
// the alias forms of every canonical (its words written together, its single words, the parts of
// a mixed-case word). Built whole from one entry list and never changed afterwards; an entry is
// addressed by its position in that list.

#include "ScrivetCore/Dictionary/CleanupHint.hpp"
#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Dictionary/Phonetics.hpp"
#include "ScrivetCore/Dictionary/TermDistance.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace scrivet {

// The grams of a text (see `DictionaryApplier::grams`): ascending, without repeats, each in NFC so
// that canonically equivalent grams are one.
using GramSet = std::vector<std::string>;

// Maps and sets keyed by text follow canonical equivalence, as string equality does in the core.
template <class V>
using CanonicalMap = std::unordered_map<std::string, V, Text::CanonicalHash, Text::CanonicalEqual>;

struct PhoneticIndex {
    using Position = std::uint32_t;
    // Code or gram to the ascending positions listed under it. Codes are ASCII and grams in NFC, so
    // byte equality of keys is canonical equivalence.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Buckets = std::unordered_map<std::string, std::vector<Position>, KeyHash, std::equal_to<>>;

    struct AliasRef {
        Position entry = 0;
        // The alias form as written.
        std::string surface;
        std::string primary;
        std::string alternate;
        GramSet grams;
        HintProvenance provenance = HintProvenance::joinedWhole;

        bool operator==(const AliasRef&) const = default;
    };

    // The standard 64-bit FNV-1a offset basis: the fingerprint of an empty list.
    static constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
    static constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;
    // At most this many alias forms are retrieved for one span.
    static constexpr std::size_t maxAliasCandidates = 256;

    std::uint64_t fingerprint = fnvOffsetBasis;
    // Per entry position: its canonical.
    std::vector<std::string> canonicals;
    // Per entry: its canonical followed by its variants, empty strings left out.
    std::vector<std::vector<std::string>> surfaces;
    // Per entry and surface: the primary code (an empty code stays in the list).
    std::vector<std::vector<std::string>> surfacePrimaries;
    // Canonical to the position of the first entry bearing it.
    CanonicalMap<Position> firstIndexByCanonical;
    // Code to the entries one of whose surfaces has it as primary or alternate.
    Buckets keyBuckets;
    // Gram to the entries one of whose surfaces has it.
    Buckets gramBuckets;
    // Code to the alias forms (positions in `allAliasRefs`) with it as primary or alternate.
    Buckets aliasKeyBuckets;
    // Gram to the alias forms that have it.
    Buckets aliasGramBuckets;
    // Every alias form of every entry, entry by entry, in `aliasForms` order.
    std::vector<AliasRef> allAliasRefs;
    // Per entry: the number of its alias forms other than the joined whole.
    std::vector<std::size_t> aliasComponentCounts;

    // What the ranker reads per entry position: `firstIndexByCanonical` of its canonical (entries
    // sharing a canonical compete as one), whether it has a surface, and where its surfaces after
    // the first lie in `surfaceKeys`.
    struct EntryRef {
        Position owner = 0;
        bool hasSurface = false;
        std::uint32_t moreBegin = 0;
        std::uint32_t moreEnd = 0;
    };
    std::vector<EntryRef> entryRefs;
    // Every surface prepared for distances, with its sketch: at position p the first surface of
    // entry p (an empty placeholder when it has none), after all entries their further surfaces.
    std::vector<TermDistance::Key> surfaceKeys;
    std::vector<TermDistance::Sketch> surfaceSketches;
    // Per alias form: prepared for distances.
    std::vector<TermDistance::Key> aliasKeys;
    std::vector<TermDistance::Sketch> aliasSketches;
    // Whether some entry of the list had an empty variant (left out of `surfaces`, yet fingerprinted).
    bool hadEmptyVariant = false;

    // FNV-1a over every canonical and variant in order, with unit (0x1f) and entry (0x1e)
    // separators, xor the entry count. A separator byte or the escape byte (0x1b) inside a term is
    // mixed in after an escape byte, so that no term can imitate a separator.
    static std::uint64_t fingerprintOf(const std::vector<DictionaryEntry>& entries);

    static PhoneticIndex build(const std::vector<DictionaryEntry>& entries, std::uint64_t fingerprint);

    // Whether this index was built from a list spelled exactly like `entries`: the same canonicals
    // and variants in the same order (a fingerprint may collide; this comparison cannot).
    bool indexes(const std::vector<DictionaryEntry>& entries) const;

    // The union, ascending and without repeats, of the positions listed under the span's primary
    // and alternate codes (when not empty) in `keys` and under each of its grams in `grams`.
    static std::vector<Position> lookup(const Phonetics::Keys& spanKey, const GramSet& spanGrams, const Buckets& keys,
                                        const Buckets& grams);

    // Alias forms sharing a code with the span (ascending), then those sharing only a gram
    // (ascending), at most `maxAliasCandidates`.
    std::vector<const AliasRef*> aliasCandidates(const Phonetics::Keys& spanKey, const GramSet& spanGrams) const;
};

} // namespace scrivet
