/*
 * Keeps distinct words as views into character blocks and finds them through a hash table of
 * indices with linear probing. Insertion and lookup both bring non-ASCII text to NFC first, so
 * equivalent spellings meet as equal bytes. The table is never more than half full after an
 * insertion, which is what lets each probe loop end at an empty slot. Blocks are neither resized
 * nor freed while the set lives, so the views stay valid as it grows.
 */
#include "ScrivetCore/Words/WordSet.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

namespace scrivet {

namespace {

constexpr std::size_t blockCapacity = 64 * 1024;

std::size_t hashOf(std::string_view word) {
    return std::hash<std::string_view>{}(word);
}

// The smallest power of two that keeps `count` words at most half the table.
std::size_t slotCountFor(std::size_t count) {
    // For 250,000 words the doubling stops at 524,288, the first power of two that is at least
    // 500,000.
    std::size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    return slots;
}

} // namespace

WordSet::WordSet(std::size_t expectedCount) {
    words_.reserve(expectedCount);
    rehash(slotCountFor(expectedCount));
}

void WordSet::insert(std::string_view word) {
    if (Text::isASCII(word)) {
        insertNormalized(word);
    } else {
        insertNormalized(Text::nfc(word));
    }
}

bool WordSet::contains(std::string_view word) const {
    if (Text::isASCII(word)) return containsNormalized(word);
    return containsNormalized(Text::nfc(word));
}

bool WordSet::containsNormalized(std::string_view word) const {
    // A default-constructed set has no table yet; the mask below would wrap around and index out
    // of bounds.
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hashOf(word) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t index = slots_[slot];
        if (index == emptySlot) return false;
        if (words_[index] == word) return true;
    }
}

void WordSet::insertNormalized(std::string_view word) {
    if (containsNormalized(word)) return;
    // Growing comes before the push, so rehash() places only the old words and the new one is
    // placed once, below. With 16 slots the eighth word still fits (16 is not above 16); the ninth
    // makes 18 and moves the table to 32.
    if ((words_.size() + 1) * 2 > slots_.size()) rehash(slotCountFor(words_.size() + 1));
    words_.push_back(store(word));
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = hashOf(word) & mask;
    while (slots_[slot] != emptySlot) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(words_.size() - 1);
}

std::string_view WordSet::store(std::string_view word) {
    if (word.empty()) return {};
    // A word never spans two blocks: if the remainder is too short it is left unused and a new
    // block begins. A word longer than blockCapacity gets a block of exactly its own size.
    if (blocks_.empty() || blockSize_ - blockUsed_ < word.size()) {
        blockSize_ = std::max(blockCapacity, word.size());
        blocks_.push_back(std::make_unique<char[]>(blockSize_));
        blockUsed_ = 0;
    }
    char* destination = blocks_.back().get() + blockUsed_;
    std::memcpy(destination, word.data(), word.size());
    blockUsed_ += word.size();
    return {destination, word.size()};
}

void WordSet::rehash(std::size_t slotCount) {
    slots_.assign(slotCount, emptySlot);
    const std::size_t mask = slotCount - 1;
    for (std::size_t index = 0; index < words_.size(); ++index) {
        // Hashes are not stored, so each is computed again. The words are already distinct, so
        // finding a free slot is enough and no comparison is needed.
        std::size_t slot = hashOf(words_[index]) & mask;
        while (slots_[slot] != emptySlot) slot = (slot + 1) & mask;
        slots_[slot] = static_cast<std::uint32_t>(index);
    }
}

} // namespace scrivet
