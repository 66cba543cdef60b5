#pragma once
// A read-only set of words whose membership follows canonical equivalence (NFC), as string
// equality does everywhere in the core. ASCII queries take a fast path without normalization.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace scrivet {

class WordSet {
public:
    WordSet() = default;
    explicit WordSet(std::size_t expectedCount) { words_.reserve(expectedCount); }

    // Adds `word` (stored in NFC).
    void insert(std::string_view word);
    // Whether a word canonically equivalent to `word` is in the set.
    bool contains(std::string_view word) const;

    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }
    auto begin() const { return words_.begin(); }
    auto end() const { return words_.end(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_set<std::string, Hash, std::equal_to<>> words_;
};

} // namespace scrivet
