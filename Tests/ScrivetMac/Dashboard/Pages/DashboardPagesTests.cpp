// The dashboard's pages: the page frame's life (a fresh model and view at every show, nothing heard
// once hidden); and the real pages in the real window offscreen: each section's own page and the
// pages' reference renderings. Each page's own tests are in its folder.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageBase.hpp"
#include "ScrivetMac/Dashboard/Pages/PagesWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/SectionPages.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyPage.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "PageWorld.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WidgetSnapshots.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

// --- The page frame --------------------------------------------------------------------------------

// A page whose view counts presses (view state) and whose model counts the history changes it heard.
struct CounterModel {
    // Raised only by clicks on the shown button, so it stands for view state that no store change
    // touches; draw() prints it before the slash.
    int presses = 0;
    int historyChanges = 0;
};

class CounterPage final : public PageBase<CounterModel, QPushButton, int> {
public:
    using PageBase::PageBase;
    // Kept on the page and not in the model, so the count outlasts the fresh model of each show
    // and can still be read after several shows and hides.
    int heardWhileHidden = 0;

private:
    // The button belongs to the parent it is given, and the click handler captures the page
    // itself. No receiver object is named in the connection, so it lasts as long as the button
    // does and the page must still be there whenever a click arrives.
    QPushButton* makeView(QWidget* parent) override {
        auto* button = new QPushButton(parent);
        QObject::connect(button, &QPushButton::clicked, [this] {
            ++model_.presses;
            redraw();
        });
        return button;
    }
    // Subscribes through the Observations passed in and not on the store directly, which ties the
    // subscription to the show: the frame test expects no call from it after hide().
    void follow(Observations& observe) override {
        observe.observe(inputs_.store.history, [this](const std::vector<HistoryItem>&) {
            // A null view_ is the sign that the page is hidden, so a callback that outlived the
            // show is counted here instead of passing unnoticed.
            if (!view_) ++heardWhileHidden;
            ++model_.historyChanges;
            redraw();
        });
    }
    void draw() override {
        view_->setText(QString::number(model_.presses) + QLatin1Char('/') + QString::number(model_.historyChanges));
    }
};

class PageFrameTest : public ::testing::Test, protected PagesWorld {};

TEST_F(PageFrameTest, EachShowStartsAFreshModelAndViewAndAHiddenPageHearsNothing) {
    CounterPage page(inputs(router), 0);
    QWidget parent;
    // A QPointer turns null when its widget is destroyed, which lets the test tell a button that
    // is merely hidden from one that is deleted.
    QPointer<QPushButton> first = static_cast<QPushButton*>(page.show(&parent));
    first->click();
    first->click();
    store->applyDictationLanguageIds({"de"}); // no history change: nothing heard
    AppStore::TakeResult take;
    take.raw = take.cleaned = "Grüße aus Zürich";
    store->appendHistory(take);
    // Two clicks and one appended take give "2/1"; had the language change above been heard as a
    // history change, it would read "2/2".
    EXPECT_EQ(first->text().toStdString(), "2/1");

    page.hide();
    EXPECT_FALSE(first->isVisible());
    store->appendHistory(take); // heard by nothing of the hidden page
    EXPECT_EQ(page.heardWhileHidden, 0);
    // The button still exists at this point, since hide() leaves its deletion for later, so its
    // unchanged text shows that nothing redrew it.
    EXPECT_EQ(first->text().toStdString(), "2/1");
    PagesWorld::deleteLeftViews();
    EXPECT_TRUE(first.isNull()) << "the view went once the events were done";
    // Appended while the page has no view at all; a subscription left behind would raise
    // heardWhileHidden, which the last line of the test reads.
    store->appendHistory(take);

    auto* second = static_cast<QPushButton*>(page.show(&parent));
    // The store already holds three takes here, so the zero after the slash also shows that
    // subscribing does not report the existing list as a change.
    EXPECT_EQ(second->text().toStdString(), "0/0") << "view state starts afresh";
    store->appendHistory(take);
    EXPECT_EQ(second->text().toStdString(), "0/1");
    page.hide();
    page.hide(); // a second hide does nothing
    EXPECT_EQ(page.heardWhileHidden, 0);
}

// --- The pages in the window -----------------------------------------------------------------------

class DashboardPagesTest : public ::testing::Test, protected PagesWorld {};

TEST_F(DashboardPagesTest, EverySectionShowsItsOwnPage) {
    auto window = makeWindow(router);
    window->present();
    for (const auto section : allDashboardSections) {
        router.setSection(section);
        // The page left by the section change goes only with this call, and the check at the end
        // of the loop wants no view of another section.
        deleteLeftViews();
        QWidget* shown = view(section);
        ASSERT_NE(shown, nullptr) << toRaw(section);
        EXPECT_TRUE(shown->isVisible());
        if (section == DashboardSection::slate) {
            EXPECT_EQ(text(shown, "hint"), "ALT+SUPER+S · HOLD TO DICTATE");
        } else if (section == DashboardSection::dictionary) {
            EXPECT_NE(shown->findChild<QWidget*>(QStringLiteral("addForm")), nullptr);
        } else if (section == DashboardSection::history) {
            // isVisibleTo asks whether the label would show together with the page, so a label
            // hidden on purpose fails even though it can be found.
            EXPECT_TRUE(shown->findChild<QWidget*>("empty")->isVisibleTo(shown));
        } else if (section == DashboardSection::vocabulary) {
            EXPECT_TRUE(shown->findChild<QWidget*>("loading")->isVisibleTo(shown)) << "no insights yet";
        } else if (section == DashboardSection::settings) {
            EXPECT_NE(shown->findChild<QWidget*>(QStringLiteral("recorder0")), nullptr);
        } else {
            // Catches a section that has no branch of its own above: it stops the test here
            // instead of passing unchecked.
            ASSERT_EQ(section, DashboardSection::overview);
            EXPECT_EQ(text(shown, "heroTitle"), "Speak, don't type.");
        }
        for (const auto other : allDashboardSections) {
            if (other != section) {
                EXPECT_EQ(view(other), nullptr) << toRaw(other) << " with " << toRaw(section);
            }
        }
    }
}

// Each section's page in the window, light and dark.
TEST_F(DashboardPagesTest, ReferenceRenderings) {
    store->addManualTerm("Zoë Müller", {"zoe mueller"}, false);
    store->addManualTerm("Kubernetes", {}, false);
    // The highlight is matched by exact spelling, so this has to equal the term added above,
    // accents and case included.
    router.setHighlightTerm("Zoë Müller");
    auto window = makeWindow(router);
    widget->resize(1040, 680);
    window->present();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        // The second round starts by leaving the last section for the first, so every page is
        // built again after the scheme has changed.
        appearance.scheme = scheme;
        for (const auto section : allDashboardSections) {
            router.setSection(section);
            deleteLeftViews();
            const std::string name = "dashboard-" + std::string(toRaw(section)) + (scheme == ColorScheme::dark ? "-dark" : "-light");
            // EXPECT and not ASSERT, so one image that differs does not keep the remaining
            // sections and the other scheme from being compared.
            EXPECT_TRUE(testsupport::matchesSnapshot(*widget, SCRIVET_DASHBOARD_PAGES_TESTS "/Snapshots", name, 1));
        }
    }
}

} // namespace
} // namespace scrivet
