#pragma once
// Word-by-word repair of a timed transcript: a low-confidence word is replaced by what a separate
// recognition of a short frame window heard between the same two confident neighbours, when the
// replacement is clean, real, seen in the live partials and spelled close. Every refused decision
// is recorded as a reason.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace scrivet::ConfidenceReconciler {

inline constexpr double anchorConfidence = 0.8;
inline constexpr double maxNormalizedDistance = 0.5;
// heard>replacement pairs of the frame class.
const std::unordered_set<std::string>& framePairs();

struct Word {
    std::string text; // with any punctuation attached
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    double confidence = 0.0;
    bool operator==(const Word&) const = default;
};

struct Segment {
    double startS = 0.0; // seconds from the window's start
    double endS = 0.0;
    bool operator==(const Segment&) const = default;
};

struct Window {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    std::vector<Segment> segments;
    bool operator==(const Window&) const = default;
};

struct Swap {
    std::string heard;
    std::string replacement;
    double confidence = 0.0;
    std::string kind; // "dictionary", "word" or "frame"
    std::size_t index = 0;
    bool operator==(const Swap&) const = default;
};

struct Result {
    std::string text;
    std::vector<Swap> swaps;
    std::vector<std::string> refusals;
    bool operator==(const Result&) const = default;
};

using RealWordTest = std::function<bool(const std::string&)>;
// A word's start time in milliseconds → the normalised words the live partials showed there.
using PartialAlternates = std::unordered_map<std::int64_t, std::unordered_set<std::string>>;

Result reconcile(std::vector<Word> words, const std::vector<Window>& windows, double threshold,
                 const std::vector<std::string>& canonicals, const RealWordTest& isRealWord, bool oracleAvailable,
                 const PartialAlternates& partialAlternates, std::optional<std::int64_t> takeEndMs,
                 bool frameVoteWithoutCoverage);

// Lower-cased, U+2019 read as an apostrophe, only a–z, 0–9 and ' kept.
std::string normalizedWord(std::string_view text);
// Levenshtein distance of the normalised forms over the longer length; 1 when either is empty.
double normalizedDistance(std::string_view a, std::string_view b);
// The run of , . ; : ! ? at the end of the text.
std::string trailingPunctuation(std::string_view text);

} // namespace scrivet::ConfidenceReconciler
