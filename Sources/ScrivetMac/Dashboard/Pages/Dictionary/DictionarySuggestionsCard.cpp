/*
 * Turns the state's suggestions into rows afresh on each call; a note is looked up by item id, so
 * one whose id matches no item is not shown.
 */
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionarySuggestionsCard.hpp"

namespace scrivet {

std::vector<FixSuggestionRow> DictionarySuggestionsCard::rows() const {
    std::vector<FixSuggestionRow> out;
    out.reserve(state.items.size());
    for (const auto& item : state.items) {
        FixSuggestionRow row{item.id, item.canonical, fixed(item), caption(item), std::nullopt, {}};
        if (const auto note = state.notes.find(item.id); note != state.notes.end()) row.note = note->second;
        // A correction makes Fix the primary button; without one there is no Fix, and Delete
        // becomes primary.
        if (row.fixed)
            row.buttons = {{"Fix", DictionaryFixAnswer::fix, true},
                           {"Keep", DictionaryFixAnswer::keep, false},
                           {"Delete", DictionaryFixAnswer::delete_, false}};
        else
            row.buttons = {{"Delete", DictionaryFixAnswer::delete_, true}, {"Keep", DictionaryFixAnswer::keep, false}};
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace scrivet
