/*
 * Shows a placeholder for the dictionary section together with the term the router highlights. The
 * term is copied from the router into the model before the view is made, and again at each router
 * change, followed by a redraw.
 */
#include "ScrivetMac/Dashboard/Pages/DictionaryPage.hpp"

#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

namespace scrivet {

namespace {

struct DictionaryPlaceholder {
    static constexpr DashboardSection section = DashboardSection::dictionary;
    std::optional<std::string> highlightTerm;
    PlaceholderLook look() const { return {std::string(label(DashboardSection::dictionary)), highlightTerm}; }
};

class DictionaryPage final : public PlaceholderPage<DictionaryPlaceholder, FixSuggestionActions&> {
public:
    using PlaceholderPage::PlaceholderPage;

private:
    PlaceholderView* makeView(QWidget* parent) override {
        // This has to come before the base class makes the view, so that the view starts from the
        // router's present term and not from the one left by an earlier show.
        model_.highlightTerm = inputs_.router.highlightTerm();
        return PlaceholderPage::makeView(parent);
    }

    void follow(Observations& observe) override {
        observe.observe(inputs_.router, [this] {
            model_.highlightTerm = inputs_.router.highlightTerm();
            redraw();
        });
    }
};

} // namespace

std::unique_ptr<DashboardPage> makeDictionaryPage(DashboardPageInputs inputs, FixSuggestionActions& actions) {
    return std::make_unique<DictionaryPage>(std::move(inputs), actions);
}

} // namespace scrivet
