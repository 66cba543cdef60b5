#pragma once
// The vocabulary coaching page ("Elevate"): until its cards arrive it shows its section's name. Its
// cards will read the store's insights, vocabulary, progress and due reviews, keep their expansion and
// guide flags in the user defaults, ask for fresh insights through the notification centre when shown,
// and commit, dismiss, retire and review through its actions.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/PlaceholderLook.hpp"

#include <memory>

namespace scrivet {

struct VocabularyPageModel {
    static constexpr DashboardSection section = DashboardSection::vocabulary;
    PlaceholderLook look() const { return {std::string(label(section)), std::nullopt}; }
};

std::unique_ptr<DashboardPage> makeVocabularyPage(DashboardPageInputs inputs, VocabularyActions& actions);

} // namespace scrivet
