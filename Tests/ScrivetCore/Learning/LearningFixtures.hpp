/*
 * Turns short term descriptions into dictionary entries and whole dictionaries, and reads single
 * entries back by their text, so that a learning test states just the fields it cares about.
 */
#pragma once
// Small dictionaries for the learning tests.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace scrivet::learningtest {

// A fixed instant, 55 years of 365 days after the zero Date, so entries do not depend on the
// clock.
inline const Date epoch = Date{} + std::chrono::hours(24 * 365 * 55);

struct Term {
    std::string canonical;
    double score = 0.5;
    EntryProvenance provenance = EntryProvenance::learned;
    std::size_t events = 0;
    std::int64_t reverts = 0;
    bool pinned = false;
};

inline DictionaryEntry entryOf(const Term& term) {
    std::vector<std::string> events;
    for (std::size_t i = 0; i < term.events; ++i) events.push_back("event-" + std::to_string(i));
    DictionaryEntry::Fields fields;
    fields.canonical = term.canonical;
    fields.provenance = term.provenance;
    fields.score = term.score;
    fields.reverts = term.reverts;
    fields.pinnedReplacement = term.pinned;
    fields.createdAt = epoch;
    fields.lastSeenAt = epoch;
    // Without events the field keeps its default instead of being set to an empty list.
    if (!events.empty()) fields.authorityEvents = events;
    return DictionaryEntry(std::move(fields));
}

inline UserDictionary dictionaryOf(const std::vector<Term>& terms) {
    std::vector<DictionaryEntry> entries;
    for (const auto& term : terms) entries.push_back(entryOf(term));
    return UserDictionary(std::move(entries));
}

inline DictionaryEntry entry(const UserDictionary& dictionary, const std::string& term) {
    const auto found = dictionary[EntryID::forTerm(term)];
    // A missing term gives a default entry, not a failure.
    return found ? *found : DictionaryEntry();
}

} // namespace scrivet::learningtest
