#pragma once
// The "Language" section's rules: which languages its list shows for a search, and what a click on a
// row stores. The ticked languages are kept in the order they were ticked; the list is never left
// empty (English then stays ticked). No Qt.
//
// Thread safety: none needed; pure functions.

#include "ScrivetCore/Model/DictationLanguages.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// One row of the language list.
struct LanguageRow {
    std::string id;
    std::string displayName;
    bool ticked = false;
    bool operator==(const LanguageRow&) const = default;
};

namespace LanguageMultiSelectSection {

// The table's languages, in table order, whose display name holds the search text (trimmed of spaces
// and tabs, in any letter case), and every ticked language whatever the search; all of them for a
// blank search. The language code is not searched.
std::vector<LanguageRow> filtered(std::string_view query, const std::vector<std::string>& ticked);

// The selection after a click on `id`: without it when it was ticked (English alone when nothing would
// be left), else with it appended. None when the selection stays as it was: nothing is written then.
std::optional<std::vector<std::string>> toggle(const std::vector<std::string>& ticked, const std::string& id);

} // namespace LanguageMultiSelectSection
} // namespace scrivet
