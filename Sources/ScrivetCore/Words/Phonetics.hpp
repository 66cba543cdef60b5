#pragma once
// Phonetic codes and string distances used to decide whether a heard word and a known term
// sound or look alike. Pure functions; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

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

// Edit distance over user-perceived characters (canonically equivalent characters are equal;
// case counts), unit costs, no transposition.
int levenshtein(std::string_view a, std::string_view b);

// 1 − distance / longer length, over the lower-cased strings; 1 when both are empty.
double similarity(std::string_view a, std::string_view b);

// Whether the primary keys are both non-empty and equal, one a prefix of the other, or at most
// one edit apart.
bool phoneticallyNear(std::string_view a, std::string_view b);

} // namespace scrivet::Phonetics
