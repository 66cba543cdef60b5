#pragma once
// Word-level diff of two texts or word lists: runs of differing words between identical words,
// or single-word edits. Words alike apart from letter case align at no cost.

#include "ScrivetCore/Support/RawValue.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// One word-level edit. `from` is empty for an insertion, `to` for a deletion.
struct AtomicEdit {
    enum class Kind { substitution, insertion, deletion };

    Kind kind = Kind::substitution;
    std::string from;
    std::string to;

    bool operator==(const AtomicEdit& other) const;
};

// "substitution", "insertion", "deletion".
std::string_view toRaw(AtomicEdit::Kind kind);
template <> std::optional<AtomicEdit::Kind> fromRaw<AtomicEdit::Kind>(std::string_view raw);

namespace EditDiffer {

// A stretch of differing words: the first text's words and the second text's, in text order.
struct Run {
    std::vector<std::string> from;
    std::vector<std::string> to;

    bool operator==(const Run& other) const;
};

// A run with the index of its first word in each list (the count of words before it).
struct IndexedRun {
    Run run;
    int fromStart = 0;
    int toStart = 0;

    bool operator==(const IndexedRun& other) const;
};

// The texts are cut with Tokenizer::words first.
std::vector<Run> runs(std::string_view inserted, std::string_view finalText);
std::vector<AtomicEdit> diff(std::string_view inserted, std::string_view finalText);

std::vector<IndexedRun> indexedRuns(const std::vector<std::string>& first, const std::vector<std::string>& second);
std::vector<Run> runs(const std::vector<std::string>& first, const std::vector<std::string>& second);
std::vector<AtomicEdit> diff(const std::vector<std::string>& first, const std::vector<std::string>& second);

} // namespace EditDiffer

} // namespace scrivet
