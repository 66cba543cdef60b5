#pragma once
// The dictionary page: until its list arrives it shows its section's name and, under it, the term the
// router points out, following the router while it is shown. Its list will read and add to the store's
// dictionary, post term deletions through the notification centre, flash the router's term and then
// clear it, and load and answer the fix suggestions of the router's owner through its actions.
//
// The page to copy: a model without Qt, a page that reads its first values at each show, follows what
// it shows and redraws.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/PlaceholderLook.hpp"

#include <memory>
#include <optional>
#include <string>

namespace scrivet {

struct DictionaryPageModel {
    static constexpr DashboardSection section = DashboardSection::dictionary;
    std::optional<std::string> highlightTerm; // the router's term

    PlaceholderLook look() const { return {std::string(label(section)), highlightTerm}; }
};

std::unique_ptr<DashboardPage> makeDictionaryPage(DashboardPageInputs inputs, FixSuggestionActions& actions);

} // namespace scrivet
