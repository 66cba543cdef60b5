/*
 * Builds the text of suggestion rows, maps answers to and from their raw strings, and runs the
 * state machine for answering them. An answer passes through `begin`, which claims the single busy
 * slot and hands out an owner, then `finish`, which frees the slot and removes the row or notes
 * it; a stale one ends in `removeStale`. These steps and `loaded` call `bind` first, so an owner
 * change has already emptied the state when the later checks run.
 */
#include "ScrivetCore/Dashboard/DictionaryFixSuggestions.hpp"

#include <algorithm>
#include <utility>

namespace scrivet {

std::optional<std::string> fixed(const DictionaryFixSuggestion& suggestion) {
    if (const auto* spelling = std::get_if<DictionaryFixSuggestion::Spelling>(&suggestion.kind)) return spelling->fixed;
    return std::nullopt;
}

std::optional<std::string> caption(const DictionaryFixSuggestion& suggestion) {
    if (const auto* duplicate = std::get_if<DictionaryFixSuggestion::Duplicate>(&suggestion.kind))
        return "Same as " + duplicate->of + ".";
    if (std::holds_alternative<DictionaryFixSuggestion::Everyday>(suggestion.kind))
        return "Common word; may not need a dictionary entry.";
    return std::nullopt;
}

std::string_view toRaw(DictionaryFixAnswer answer) {
    switch (answer) {
    case DictionaryFixAnswer::fix: return "fix";
    case DictionaryFixAnswer::keep: return "keep";
    case DictionaryFixAnswer::delete_: return "delete";
    }
    // Reached only by a value outside the three enumerators, such as a cast integer; it then reads
    // as "keep", which changes nothing.
    return "keep";
}

template <> std::optional<DictionaryFixAnswer> fromRaw<DictionaryFixAnswer>(std::string_view raw) {
    // Searching through `toRaw` keeps both directions on one set of spellings. A new enumerator
    // must also be added to this list, or its string parses to none.
    for (auto answer : {DictionaryFixAnswer::fix, DictionaryFixAnswer::keep, DictionaryFixAnswer::delete_})
        if (toRaw(answer) == raw) return answer;
    return std::nullopt;
}

bool changesDictionary(std::string_view status) {
    return status == "accepted" || status == "deleted" || status == "stale";
}

void DictionaryFixSuggestionsState::bind(const std::optional<DictionaryFixOwner>& live) {
    // The early return lets every operation re-bind freely: with an unchanged owner the items,
    // notes and busy id survive.
    if (owner == live) return;
    *this = DictionaryFixSuggestionsState{};
    owner = live;
}

std::vector<DictionaryFixSuggestion>
DictionaryFixSuggestionsState::visibleItems(const std::optional<DictionaryFixOwner>& live) const {
    // Being const, this cannot re-bind, so it compares owners itself; two absent owners also show
    // nothing.
    if (!owner || !live || *owner != *live) return {};
    return items;
}

bool DictionaryFixSuggestionsState::loaded(std::vector<DictionaryFixSuggestion> suggestions,
                                           const DictionaryFixOwner& from, const std::optional<DictionaryFixOwner>& live) {
    bind(live);
    if (!boundTo(from)) return false;
    items = std::move(suggestions);
    // Must follow the move, since it looks ids up in the new list. With notes on a and b and a new
    // list of b and c, only b's note stays.
    std::erase_if(notes, [this](const auto& note) {
        return std::none_of(items.begin(), items.end(), [&](const auto& item) { return item.id == note.first; });
    });
    return true;
}

std::optional<DictionaryFixOwner> DictionaryFixSuggestionsState::begin(const std::string& id,
                                                                      const std::optional<DictionaryFixOwner>& live) {
    bind(live);
    if (!owner || busyID) return std::nullopt;
    if (std::none_of(items.begin(), items.end(), [&](const auto& item) { return item.id == id; })) return std::nullopt;
    busyID = id;
    return owner;
}

DictionaryFixSuggestionsState::Finish DictionaryFixSuggestionsState::finish(const std::string& id,
                                                                            const std::optional<std::string>& status,
                                                                            const DictionaryFixOwner& from,
                                                                            const std::optional<DictionaryFixOwner>& live) {
    bind(live);
    if (!boundTo(from)) return Finish::dropped;
    // Compared by id because the slot may by now belong to another answer, for example after the
    // owner changed away and back; that one must stay busy.
    if (busyID == id) busyID.reset();
    if (!status) {
        notes[id] = std::string(errorNote);
        return Finish::kept;
    }
    if (*status == "stale") {
        notes[id] = std::string(staleNote);
        return Finish::removeLater;
    }
    // Any status other than "stale" removes the row, not just "accepted" and "deleted".
    remove(id);
    return Finish::removed;
}

void DictionaryFixSuggestionsState::removeStale(const std::string& id, const DictionaryFixOwner& from,
                                                const std::optional<DictionaryFixOwner>& live) {
    bind(live);
    if (boundTo(from)) remove(id);
}

// An unknown id is a harmless no-op, so a delayed `removeStale` may arrive after a reload has
// already dropped the row.
void DictionaryFixSuggestionsState::remove(const std::string& id) {
    std::erase_if(items, [&](const auto& item) { return item.id == id; });
    notes.erase(id);
}

} // namespace scrivet
