#pragma once
// The normalised phonetic distance between a draft span and a dictionary form, with cheap lower
// bounds and a fast path for plain ASCII text, so that the ranker computes exact distances only for
// the few pairs that can still matter, and those quickly. The bounds that the scans evaluate for
// every pair are inline, over SIMD where available, in TermDistanceBounds.hpp: sources that call the
// functions marked for it include that header.

#include "ScrivetCore/Words/Phonetics.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::TermDistance {

// A text lower-cased with everything but letters and digits dropped (the surface terms are compared by).
std::string normalizedSurface(std::string_view text);
// The same of a text already lower-cased (`Text::lowercased`): `normalizedSurface(text)` is
// `normalizedSurfaceOfLowered(Text::lowercased(text))`.
std::string normalizedSurfaceOfLowered(std::string_view lowered);
// Appends `normalizedSurfaceOfLowered(lowered)` to `out`.
void appendNormalizedSurfaceOfLowered(std::string_view lowered, std::string& out);
// Whether a user-perceived character starts with a letter or a digit.
bool isLetterOrNumber(std::string_view character);
// The normalised phonetic distance of two texts (0 the same, 1 nothing alike).
double normalizedPhoneticDistance(std::string_view a, std::string_view b);

// Character counts of a text lower-cased, by class (the letters a–z one by one, digits, blanks,
// other characters), and of its primary code by symbol. Two sketches bound the texts' and the
// codes' edit distances from below: each edit changes the surplus of either side by at most one.
// Only plain ASCII texts (no CR) are countable: there every byte is one character, and texts equal
// ignoring case have equal codes; and only texts of at most `maxCountable` characters, so that
// every count fits in seven bits. An uncountable sketch bounds nothing.
struct Sketch {
    static constexpr std::size_t textClasses = 32;
    static constexpr std::size_t codeClasses = 16;
    static constexpr std::size_t maxCountable = 127;
    alignas(16) std::array<std::uint8_t, textClasses> text{};
    alignas(16) std::array<std::uint8_t, codeClasses> code{};
    std::uint32_t textLength = 0;
    std::uint32_t codeLength = 0;
    bool countable = false;

    static Sketch of(std::string_view text, std::string_view primary);
};

namespace SketchBound {

// Rounding in the exact formula must never let a bound exceed the distance it bounds.
inline constexpr double slack = 1e-9;

// The test of `lowerBound` (TermDistanceBounds.hpp) against one bound for many pairs, without
// division: a pair is admitted when ts·max(1, mc) + cs·ml is at most a threshold of the longer
// lengths ml and mc, rounded up so that no pair whose `lowerBound` is at most the bound is refused.
class Threshold {
public:
    explicit Threshold(double bound);

    double bound() const { return bound_; }
    inline bool admits(const Sketch& a, const Sketch& b) const; // TermDistanceBounds.hpp

private:
    static constexpr std::size_t codeLengths = 9;
    double bound_;
    std::array<unsigned, (Sketch::maxCountable + 1) * codeLengths> limits_{};
};

} // namespace SketchBound

// Counts of the user-perceived characters of a text of any script by class (equal characters, in
// the sense of canonical equivalence, share a class), for a lower bound of plain edit distances.
struct CharacterCounts {
    alignas(16) std::array<std::uint8_t, 32> counts{};
    std::uint32_t length = 0;

    static CharacterCounts of(std::string_view text);
    // A lower bound of the edit distance of the two texts.
    inline unsigned editLowerBound(const CharacterCounts& other) const; // TermDistanceBounds.hpp
};

// A text prepared for distances: as written, lower-cased, its primary code and its sketch (kept
// apart by the index, which scans sketches far more often than it reads texts).
struct Key {
    std::string text;
    std::string lowered;
    std::string primary;
    // For a `lowered` other than plain ASCII without CR (whose bytes are its characters): its NFC
    // form and its shared symbols (`Phonetics::sharedSymbols`, absent when the table is full) with
    // their counts by symbol modulo 32, so that comparing it neither normalises nor segments it again.
    struct Unicode {
        std::string canonicalLowered;
        std::optional<std::vector<std::uint32_t>> symbols;
        CharacterCounts symbolCounts;
    };
    std::shared_ptr<const Unicode> unicode;
    bool plain() const { return !unicode; }

    Key() = default;
    explicit Key(std::string text);
    Key(std::string text, std::string primary);

    Sketch sketch() const { return Sketch::of(text, primary); }
};

// The character counts the distance bounds read of a key: of its bytes for plain text, of its
// shared symbols otherwise; nothing for a key without symbols.
std::optional<CharacterCounts> symbolCounts(const Key& key);
// False when the counts of symbols and the lengths of the codes alone put the distance of the two
// keys above `limit` (`countsOfA` = `symbolCounts(a)`); true otherwise, and for a `b` without symbols.
bool countsMayBeWithin(const Key& a, const CharacterCounts& countsOfA, const Key& b, double limit);
// True when the counts of symbols (`symbolCounts`) and the code symbols of the sketches put the
// distance of two keys with symbols whose texts differ above `limit`: a bound for pairs off the fast
// path that needs neither their texts nor their codes' edit distance. False otherwise.
bool countsExceed(const Key& a, const CharacterCounts& countsOfA, const Sketch& sketchOfA, const Key& b,
                  const CharacterCounts& countsOfB, const Sketch& sketchOfB, double limit);
// True when the codes of two keys, `codeEdits` edits apart, alone put their distance above `limit`:
// for keys with symbols whose texts differ (the distance is then at least half the codes' part).
// False otherwise, and for keys without symbols.
bool codesExceed(const Key& a, const Key& b, unsigned codeEdits, double limit);

// 0 when the texts are equal after lower-casing; else, with m the longer primary code, 1 − the
// similarity of the texts when m is 0, and otherwise the mean of 1 − similarity and the codes'
// edit distance over m.
double distance(const Key& a, const Key& b);

// One plain ASCII text of 1 to 64 characters compared with many others by edit distance, in the
// bit-parallel form of the classic dynamic programme (one machine word per column).
class TextPattern {
public:
    static constexpr std::size_t maxLength = 64;
    // Usable when `text` is ASCII and at most `maxLength` characters long.
    explicit TextPattern(std::string_view text);

    bool usable() const { return usable_; }
    // The edit distance to an ASCII text (case counts).
    int editDistance(std::string_view text) const;
    // The same when it is at most `maxEdits`; otherwise some number above `maxEdits`, found as soon
    // as the characters left can no longer bring the distance down to it.
    int editDistanceWithin(std::string_view text, int maxEdits) const;

private:
    std::array<std::uint64_t, 128> table_{};
    std::size_t length_ = 0;
    bool usable_ = false;
};

// A primary code (at most 8 symbols of "0AFHJKLMNPRSTX") as symbol numbers 0–13, one byte each
// (byte i of `symbols` is symbol i), for the batched edit distance of codes.
struct CodeSymbols {
    // Padding past the end: 0xFF in `symbols`, 0xFE in `asPattern`, so that padding never matches.
    std::uint64_t symbols = ~std::uint64_t{0};
    std::uint64_t asPattern = ~std::uint64_t{0} - 0x0101010101010101ULL;
    std::uint8_t length = 0;

    // Nothing for a code longer than 8 or with another symbol.
    static std::optional<CodeSymbols> of(std::string_view primary);
    std::uint8_t at(std::size_t i) const { return static_cast<std::uint8_t>(symbols >> (8 * i)); }
};

// Up to sixteen pairs of codes whose edit distances are computed together: sixteen bit-parallel
// programmes side by side, one byte each (a code has at most 8 symbols).
class CodePairs {
public:
    static constexpr std::size_t capacity = 16;

    std::size_t size() const { return count_; }
    bool full() const { return count_ == capacity; }
    // (The lengths of the lanes not refilled read as empty codes.)
    void clear() {
        count_ = 0;
        std::fill(std::begin(firstLength_), std::end(firstLength_), std::uint8_t{0});
        std::fill(std::begin(secondLength_), std::end(secondLength_), std::uint8_t{0});
    }
    void add(const CodeSymbols& a, const CodeSymbols& b) {
        first_[count_] = a.asPattern;
        second_[count_] = b.symbols;
        // Lanes are laid out even pairs first, then odd ones (see `distances`).
        const auto lane = (count_ & 1) * 8 + count_ / 2;
        firstLength_[lane] = a.length;
        secondLength_[lane] = b.length;
        ++count_;
    }
    // The edit distance of each pair, in the order added.
    void distances(std::uint8_t* out) const;
    // The same, one pair at a time (the reference for the parallel form).
    void distancesOneByOne(std::uint8_t* out) const;

private:
    alignas(16) std::uint64_t first_[capacity]{};
    alignas(16) std::uint64_t second_[capacity]{};
    alignas(16) std::uint8_t firstLength_[capacity]{};
    alignas(16) std::uint8_t secondLength_[capacity]{};
    std::size_t count_ = 0;
};

// Texts prepared for distances, side by side: what a scan reads for every pair (sketches, codes)
// apart from what it reads for the few pairs computed exactly (the texts).
struct Forms {
    std::vector<Key> keys;
    std::vector<Sketch> sketches;
    std::vector<CodeSymbols> codes;
    // Per form: whether its distances can be found by the fast path (a countable sketch, a code in
    // symbols); the other forms go through `distance`.
    std::vector<std::uint8_t> fast;

    std::size_t size() const { return keys.size(); }
    void reserve(std::size_t n);
    void add(std::string text, std::string primary);
};

// The distance of two fast texts (countable sketches; `pattern` the first text lower-cased) whose
// primary codes are `codeEdits` edits apart, when it is at most `cap`; nothing when it is above.
std::optional<double> distanceWithinGivenCodes(const TextPattern& pattern, const Sketch& a, const Key& b,
                                               const Sketch& bSketch, unsigned codeEdits, double cap);

// One side of many comparisons (a draft window), with its bit-parallel match tables.
class Pattern {
public:
    explicit Pattern(const Key& key);

    const Key& key() const { return key_; }
    // The exact distance to `form` (whose sketch is given), or nothing when it is certainly above `limit`.
    std::optional<double> distanceWithin(const Key& form, const Sketch& formSketch, double limit) const;
    // The same for a form whose primary code is `codeEdits` edits from the key's (found elsewhere, as
    // for a batch of pairs): the codes are not compared again, and they sharpen the bounds.
    std::optional<double> distanceWithinGivenCodes(const Key& form, const Sketch& formSketch, unsigned codeEdits,
                                                   double limit) const;
    // The least distance to the forms [begin, end) of `forms` (with their sketches) when it is at most
    // `limit`, else infinity. Most pairs are settled by their sketches, inline.
    inline double closestWithin(const Key* forms, const Sketch* sketches, std::size_t begin, std::size_t end,
                                double limit) const; // TermDistanceBounds.hpp

private:
    const Key& key_;
    Sketch sketch_;
    TextPattern text_;
    TextPattern code_;
    // The symbol counts of a plain key's text, made once rather than for every form it meets.
    CharacterCounts counts_;
    // Countable texts of at most 64 characters are compared through the bit-parallel patterns.
    bool fast_ = false;
};

} // namespace scrivet::TermDistance
