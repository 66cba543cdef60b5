#pragma once
// A set of words whose membership follows canonical equivalence (NFC), as string equality does
// everywhere in the core. Built once and then only read (reads are safe from any thread). The
// words live in a few large blocks and the index is one open-addressing table, so building a set
// of a quarter of a million words costs a handful of allocations instead of one per word.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace scrivet {

class WordSet {
public:
    WordSet() = default;
    explicit WordSet(std::size_t expectedCount);

    // Adds `word` (stored in NFC); a word already present is not added twice.
    void insert(std::string_view word);
    // Whether a word canonically equivalent to `word` is in the set.
    bool contains(std::string_view word) const;

    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }
    // The words in the order they were first added, in NFC.
    auto begin() const { return words_.begin(); }
    auto end() const { return words_.end(); }

private:
    static constexpr std::uint32_t emptySlot = UINT32_MAX;

    bool containsNormalized(std::string_view word) const;
    void insertNormalized(std::string_view word);
    std::string_view store(std::string_view word);
    void rehash(std::size_t slotCount);

    std::vector<std::string_view> words_;
    std::vector<std::uint32_t> slots_; // indices into words_, or emptySlot; size a power of two
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t blockUsed_ = 0;
    std::size_t blockSize_ = 0;
};

} // namespace scrivet
