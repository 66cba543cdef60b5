#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPage.hpp"

#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPageView.hpp"
#include "ScrivetMac/Dashboard/Pages/PageBase.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <QtCore/QLocale>

namespace scrivet {

namespace {

// The page keeps the store's statistics, first takes and settings as last announced (a field announces
// its new value before it takes it), and follows the permissions: sampled at each show and each
// refresh, a fresh reading asked for as it shows, and every changed reading drawn as it arrives.
class OverviewPage final : public PageBase<OverviewSection, OverviewPageView, OverviewActions&> {
public:
    using PageBase::PageBase;
    ~OverviewPage() override { hide(); }

    void refresh() override {
        model_.resamplePermissions(inputs_.permissions);
        redraw();
    }

protected:
    OverviewPageView* makeView(QWidget* parent) override {
        model_.stats = inputs_.store.stats.value();
        model_.setHistory(inputs_.store.history.value());
        model_.settings = inputs_.store.settings.value();
        model_.resamplePermissions(inputs_.permissions);
        groupSeparator_ = QLocale().groupSeparator().toStdString();
        OverviewPageView::Acts acts;
        acts.seeAll = [this] { inputs_.router.setSection(DashboardSection::history, true); };
        acts.finishSetup = [this] { actions_.onResumeSetup(); };
        return new OverviewPageView(inputs_.appearance, std::move(acts), parent);
    }

    void follow(Observations& observe) override {
        observe.observe(inputs_.store.stats, [this](const DictationStats& next) {
            model_.stats = next;
            redraw();
        });
        observe.observe(inputs_.store.history, [this](const std::vector<HistoryItem>& next) {
            model_.setHistory(next);
            redraw();
        });
        observe.observe(inputs_.store.settings, [this](const Settings& next) {
            model_.settings = next;
            redraw();
        });
        observe.observeChanges(inputs_.permissions, [this] {
            model_.resamplePermissions(inputs_.permissions);
            redraw();
        });
        inputs_.permissions.resample();
    }

    void draw() override {
        view_->display(model_.look(inputs_.clock.now(), inputs_.store.calendar(), inputs_.keyLayout, groupSeparator_));
    }

private:
    std::string groupSeparator_;
};

} // namespace

std::unique_ptr<DashboardPage> makeOverviewPage(DashboardPageInputs inputs, OverviewActions& actions) {
    return std::make_unique<OverviewPage>(std::move(inputs), actions);
}

} // namespace scrivet
