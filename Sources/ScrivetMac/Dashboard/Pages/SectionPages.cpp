/*
 * Turns a dashboard section into a newly built page. The factory made here keeps the page inputs
 * and the action references, and each create() call hands the inputs on together with the actions
 * of the one section asked for. It keeps no page itself: the caller owns what it gets.
 */
#include "ScrivetMac/Dashboard/Pages/SectionPages.hpp"

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Slate/SlatePage.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPage.hpp"

#include <utility>

namespace scrivet {

namespace {

class SectionPages final : public DashboardPages {
public:
    SectionPages(DashboardPageInputs inputs, DashboardPageActions actions)
        : inputs_(std::move(inputs)), actions_(actions) {}

    std::unique_ptr<DashboardPage> create(DashboardSection section) override {
        switch (section) {
        // The inputs are passed without a move, since a later create() call needs them again.
        case DashboardSection::overview: return makeOverviewPage(inputs_, actions_.overview);
        case DashboardSection::slate: return makeSlatePage(inputs_, actions_.slate);
        case DashboardSection::dictionary: return makeDictionaryPage(inputs_, actions_.dictionary);
        case DashboardSection::vocabulary: return makeVocabularyPage(inputs_, actions_.vocabulary);
        case DashboardSection::history: return makeHistoryPage(inputs_, actions_.history);
        case DashboardSection::settings: return makeSettingsPage(inputs_, actions_.settings);
        }
        // Reached just for a value that is none of the cases above, which then gets the overview
        // page.
        return makeOverviewPage(inputs_, actions_.overview);
    }

private:
    // Largely references, so the objects they name must outlive this factory as well as its pages.
    DashboardPageInputs inputs_;
    DashboardPageActions actions_;
};

} // namespace

std::unique_ptr<DashboardPages> makeDashboardPages(DashboardPageInputs inputs, DashboardPageActions actions) {
    return std::make_unique<SectionPages>(std::move(inputs), actions);
}

} // namespace scrivet
