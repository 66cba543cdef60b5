#pragma once
// The fix-suggestion card as its view draws it, without Qt: one row per suggestion of the state, in
// the backend's order, with the old and the corrected spelling, the caption, the note the state keeps
// for the row, and the buttons of its kind. While an answer is in flight every row's buttons are
// disabled and the secondary ones drawn at 40 %.
//
// Thread safety: a value.

#include "ScrivetCore/Dashboard/DictionaryFixSuggestions.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct FixSuggestionButton {
    std::string_view title;
    DictionaryFixAnswer answer;
    bool primary = false;
    bool operator==(const FixSuggestionButton&) const = default;
};

struct FixSuggestionRow {
    std::string id;
    std::string canonical;              // the entry as stored
    std::optional<std::string> fixed;   // a spelling suggestion's correction, drawn after an arrow
    std::optional<std::string> caption; // "Same as …." or the common-word line
    std::optional<std::string> note;    // the state's note for this row
    std::vector<FixSuggestionButton> buttons;
    bool operator==(const FixSuggestionRow&) const = default;
};

struct DictionarySuggestionsCard {
    static constexpr std::string_view title = "Suggestions for your dictionary.";
    static constexpr std::string_view explanation =
        "These entries look misspelled or unnecessary. Fix corrects the spelling on all your devices. Keep leaves it "
        "exactly as it is. Delete removes it from your dictionary.";
    static constexpr double listMaxHeight = 170;

    DictionaryFixSuggestionsState state;

    std::vector<FixSuggestionRow> rows() const;
    bool controlsEnabled() const { return !state.busyID; }
    double secondaryOpacity() const { return state.busyID ? 0.4 : 1.0; }
};

} // namespace scrivet
