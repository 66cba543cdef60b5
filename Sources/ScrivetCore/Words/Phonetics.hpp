#pragma once
// Phonetic codes and string distances used to decide whether a heard word and a known term
// sound or look alike. Pure functions; safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrivet::Phonetics {

// Keys are at most this many characters long.
inline constexpr std::size_t maxKeyLength = 8;

// The two Double Metaphone keys of a word, drawn from "0AFHJKLMNPRSTX". The alternate equals the
// primary when no rule gave a different one; a word without codable letters gives two empty keys.
struct Keys {
    std::string primary;
    std::string alternate;
    bool operator==(const Keys&) const = default;
};

// Double Metaphone with keys of up to 8 characters. The word is upper-cased and every code point
// outside A–Z is deleted first (naïve codes as NAVE, O'Brien as OBRIEN).
Keys doubleMetaphone(std::string_view word);
// The letters the coder reads of a word: upper-cased, every code point outside A–Z deleted.
std::string codableLetters(std::string_view word);

// Edit distance over user-perceived characters (canonically equivalent characters are equal;
// case counts), unit costs, no transposition.
int levenshtein(std::string_view a, std::string_view b);

// A text as the symbols `levenshtein` compares, for texts compared many times: one symbol per
// user-perceived character; an ASCII character is its byte, CR LF is 256, and any other character
// gets the number of its NFC form in one table shared by the process, so that equal symbols mean
// canonically equivalent characters in every text. Nothing once that table is full (it holds at
// most `maxSharedSymbols` characters): such texts are compared by `levenshtein` itself.
inline constexpr std::size_t maxSharedSymbols = 1u << 16;
std::optional<std::vector<std::uint32_t>> sharedSymbols(std::string_view text);
// The edit distance of two symbol sequences, unit costs, no transposition.
int symbolEditDistance(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b);
// The same when it is at most `maxEdits`; otherwise some number above `maxEdits`.
int symbolEditDistanceWithin(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, int maxEdits);

// One symbol sequence of at most 64 symbols compared with many others by edit distance, in the
// bit-parallel form of the dynamic programme (as `TermDistance::TextPattern` does for ASCII).
class SymbolPattern {
public:
    static constexpr std::size_t maxLength = 64;
    // Usable when the pattern has at most `maxLength` symbols.
    explicit SymbolPattern(std::span<const std::uint32_t> pattern);

    bool usable() const { return usable_; }
    // The edit distance to `text` when it is at most `maxEdits`; otherwise some number above `maxEdits`.
    int editDistanceWithin(std::span<const std::uint32_t> text, int maxEdits) const;

private:
    std::uint64_t mask(std::uint32_t symbol) const;

    std::array<std::uint64_t, 128> ascii_{};
    std::vector<std::pair<std::uint32_t, std::uint64_t>> others_;
    std::size_t length_ = 0;
    bool usable_ = false;
};

// 1 − distance / longer length, over the lower-cased strings; 1 when both are empty.
double similarity(std::string_view a, std::string_view b);

// Whether the primary keys are both non-empty and equal, one a prefix of the other, or at most
// one edit apart.
bool phoneticallyNear(std::string_view a, std::string_view b);

} // namespace scrivet::Phonetics
