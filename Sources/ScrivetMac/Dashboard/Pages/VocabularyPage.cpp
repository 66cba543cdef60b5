/*
 * Builds the page as a PlaceholderPage over VocabularyPageModel, moving the inputs in and handing
 * on the actions by reference.
 */
#include "ScrivetMac/Dashboard/Pages/VocabularyPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

namespace scrivet {

std::unique_ptr<DashboardPage> makeVocabularyPage(DashboardPageInputs inputs, VocabularyActions& actions) {
    return std::make_unique<PlaceholderPage<VocabularyPageModel, VocabularyActions&>>(std::move(inputs), actions);
}

} // namespace scrivet
