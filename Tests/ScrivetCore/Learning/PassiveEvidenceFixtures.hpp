#pragma once
// Entries and look-ups for the tests of passive learning (confirmed terms, mined and recovered
// confusions, address wins).

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "Support/EntryFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace scrivet::testing {

inline DictionaryEntry manualTerm(std::string canonical) {
    return DictionaryEntry({.canonical = std::move(canonical), .provenance = EntryProvenance::manual, .score = 1.0});
}

// The entry of a term, which must exist.
inline DictionaryEntry storedEntry(const UserDictionary& dict, std::string_view term) {
    const auto entry = dict[EntryID::forTerm(term)];
    EXPECT_TRUE(entry) << term;
    return entry.value_or(DictionaryEntry{});
}

inline std::vector<std::string> heardFormsOf(const UserDictionary& dict, std::string_view term) {
    std::vector<std::string> heard;
    if (const auto entry = dict[EntryID::forTerm(term)]; entry && entry->confusions)
        for (const auto& confusion : *entry->confusions) heard.push_back(confusion.heard);
    return heard;
}

} // namespace scrivet::testing
