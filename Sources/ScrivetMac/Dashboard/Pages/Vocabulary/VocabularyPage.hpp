#pragma once
// The vocabulary coaching page ("Elevate"): the store's insights, committed words, progress and due
// reviews drawn as the section's blocks (VocabularySection.hpp), its four flags kept in the user
// defaults, fresh insights asked for through the notification centre each time it shows, and its
// commits, dismissals, reviews and removals sent through its actions (VocabularyFlow.hpp).
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyFlow.hpp"

#include <memory>

namespace scrivet {

// The shown page's state: its flow (the section and its actions), made at each show.
struct VocabularyPageModel {
    std::shared_ptr<VocabularyFlow> flow;
};

std::unique_ptr<DashboardPage> makeVocabularyPage(DashboardPageInputs inputs, VocabularyActions& actions);

} // namespace scrivet
