#pragma once
// Pieces of the term ranker shared by its source files; not part of the public interface.

#include "ScrivetCore/Dictionary/DictionaryApplier.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

namespace DictionaryRanking {

using Position = PhoneticIndex::Position;
using GateMode = DictionaryApplier::RelativeGateMode;

// One distinct draft window: its text and the keys it is compared and retrieved by.
struct Window {
    Phonetics::Keys keys;
    TermDistance::Key key;
    GramSet grams;

    explicit Window(std::string text);
    const std::string& span() const { return key.text; }
};

// The largest distance that can still matter to a ranking in progress: anything farther fails the
// gate and never is the reference. In mode best it follows the closest distance recorded so far
// (a candidate beyond 1.2 times the reference can never pass); otherwise it is the ceiling.
class DistanceBound {
public:
    DistanceBound(GateMode mode, double ceiling) : mode_(mode), ceiling_(ceiling) {}
    // The bound for a ranking whose reference is known.
    static double final(GateMode mode, double ceiling, std::optional<double> reference);

    double current() const;
    // Takes a distance now held in a candidate table.
    void note(double npd);

private:
    GateMode mode_;
    double ceiling_;
    std::optional<double> closest_;
};

// Whether a character (its first code point) is a letter or a number in the sense of the
// normalised surface: Alphabetic, or of a numeric general category.
bool isLetterOrNumber(std::string_view character);

// The words joined by single spaces.
std::string joinedWords(const std::vector<std::string>& words, std::size_t start, std::size_t count);

// The gate reference of the distances: the smallest (best), the smallest of at least 0.2
// (bestInexact), none (ceilingOnly); none for an empty list.
std::optional<double> gateReference(GateMode mode, const std::vector<double>& distances);
bool passesGate(GateMode mode, double ceiling, std::optional<double> reference, double npd);

// The alias pass: the windows compared with the alias forms of the entries not `taken` (by
// position of the first entry of each canonical), gated with the ranking's mode, ceiling and reference.
std::vector<DictionaryApplier::RankedMatch> aliasMatches(const std::vector<DictionaryEntry>& entries,
                                                         const PhoneticIndex& index, const std::vector<Window>& windows,
                                                         const std::vector<bool>& taken, GateMode mode, double ceiling,
                                                         std::optional<double> reference, AliasPrefilter prefilter);

// The first three variants of the entry: the forms a hint says the term sounds like.
std::vector<std::string> firstVariants(const DictionaryEntry& entry);

// At least one word, and every word common or a contraction.
bool onlyCommonWords(std::string_view span);

} // namespace DictionaryRanking

} // namespace scrivet
