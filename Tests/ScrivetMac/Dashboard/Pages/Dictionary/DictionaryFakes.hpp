#pragma once
// What the dictionary page's tests share: entries with a given date and provenance, suggestions, and
// fix-suggestion actions whose replies the test sends.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {

// A day in the past at midnight.
inline const Date termDay = Date{} + std::chrono::hours(24 * 365 * 55);

// An entry whose id is its spelling and date, so equal spellings still make two entries.
inline DictionaryEntry termEntry(std::string canonical, Date createdAt, EntryProvenance provenance = EntryProvenance::manual,
                                 std::vector<std::string> variants = {}) {
    DictionaryEntry::Fields fields;
    fields.id = EntryID::forTerm(canonical + "#" + std::to_string(createdAt.time_since_epoch().count()));
    fields.canonical = std::move(canonical);
    fields.variants = std::move(variants);
    fields.provenance = provenance;
    fields.createdAt = createdAt;
    return DictionaryEntry(std::move(fields));
}

// Fix-suggestion actions that keep each request's completion for the test to answer.
struct FakeFixActions final : FixSuggestionActions {
    std::optional<DictionaryFixOwner> owner;
    mutable std::vector<std::pair<DictionaryFixOwner, DashboardEngine::FixSuggestionsCompletion>> fetches;
    struct Sent {
        std::string id;
        DictionaryFixAnswer answer;
        DictionaryFixOwner owner;
        DashboardEngine::FixAnswerCompletion done;
    };
    std::vector<Sent> answers;

    std::optional<DictionaryFixOwner> fixSuggestionOwner() const override { return owner; }
    void fetchFixSuggestions(const DictionaryFixOwner& from, DashboardEngine::FixSuggestionsCompletion done) const override {
        fetches.emplace_back(from, std::move(done));
    }
    void answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer, const DictionaryFixOwner& from,
                             DashboardEngine::FixAnswerCompletion done) override {
        answers.push_back({id, answer, from, std::move(done)});
    }
};

inline DictionaryFixSuggestion fixSuggestion(std::string id, std::string canonical, DictionaryFixSuggestion::Kind kind) {
    DictionaryFixSuggestion out;
    out.id = std::move(id);
    out.canonical = std::move(canonical);
    out.kind = std::move(kind);
    return out;
}

} // namespace scrivet
