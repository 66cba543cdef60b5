// The dashboard's window: the saved frame's strict reading and the placement rule; the sidebar rows'
// looks and the hover rule; and the window offscreen: title, first and smallest size and centring,
// the saved frame winning, the frame written after a move, closing that only hides, the account card
// and its sign-out, each row routing the card to its page, the Slate's shortcut label, and a reference
// rendering of each section.

#include "ScrivetMac/Dashboard/DashboardFakes.hpp"
#include "ScrivetMac/Dashboard/DashboardView.hpp"
#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"
#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WidgetSnapshots.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <thread>

namespace scrivet::dashboardtest {
namespace {

TEST(WindowFrameTest, SavedFramesAreReadStrictly) {
    struct Case {
        std::string text;
        std::optional<WindowFrame> frame;
    };
    const std::vector<Case> cases = {
        {"10 20 1040 680", WindowFrame{10, 20, 1040, 680}},
        {"-1920 -5 800 600", WindowFrame{-1920, -5, 800, 600}},
        {"100000 0 1 1", WindowFrame{100000, 0, 1, 1}},
        {"", std::nullopt},
        {"10 20 1040", std::nullopt},
        {"10 20 1040 680 7", std::nullopt},
        {"10  20 1040 680", std::nullopt},
        {" 10 20 1040 680", std::nullopt},
        {"10 20 1040 680 ", std::nullopt},
        {"+10 20 1040 680", std::nullopt},
        {"10 20 0 680", std::nullopt},
        {"10 20 1040 -680", std::nullopt},
        {"100001 0 10 10", std::nullopt},
        {"99999999999999999999 0 10 10", std::nullopt},
        {"1.5 0 10 10", std::nullopt},
        {"-0 0 10 10", std::nullopt},
        {"010 0 10 10", std::nullopt},
        {"a b c d", std::nullopt},
        {std::string("1 2 3 4\0", 8), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFrame::decode(c.text), c.frame) << '"' << c.text << '"';
    const WindowFrame frame{-3, 4, 5, 6};
    EXPECT_EQ(WindowFrame::decode(frame.encoded()), frame);
    EXPECT_EQ(WindowFrame::defaultsKey("ScrivetDashboard"), "windowFrame.ScrivetDashboard");
}

TEST(WindowFrameTest, ASavedFrameOnTheScreenWinsElseTheDefaultSizeIsCentred) {
    const WindowFrame screen{0, 0, 1280, 800};
    const WindowFrame centred{120, 60, 1040, 680};
    struct Case {
        const char* name;
        std::optional<WindowFrame> saved;
        WindowFrame expected;
    };
    const std::vector<Case> cases = {
        {"nothing saved", std::nullopt, centred},
        {"saved on the screen", WindowFrame{30, 40, 900, 500}, WindowFrame{30, 40, 900, 500}},
        {"saved partly off the screen", WindowFrame{1200, 700, 900, 500}, WindowFrame{1200, 700, 900, 500}},
        {"saved on a screen that is gone", WindowFrame{2000, 0, 900, 500}, centred},
        {"saved just past the left edge", WindowFrame{-900, 0, 900, 500}, centred},
    };
    for (const auto& c : cases) EXPECT_EQ(WindowFrame::initial(c.saved, screen, 1040, 680), c.expected) << c.name;
}

class DashboardWindowTest : public ::testing::Test, protected DashboardWorld {
protected:
    DashboardWindowTest() {
        testsupport::offscreenApplication();
        AuthSession session;
        session.email = "zoë@example.org";
        delegate->session = session;
    }

    std::unique_ptr<Dashboard> makeDashboard() {
        auto dashboard = std::make_unique<Dashboard>(
            *delegate, actions,
            [this](DashboardRouter& router, const DashboardActions& a) { return makeWindow(router, a); },
            false);
        delegate->dashboard = dashboard.get();
        return dashboard;
    }

    std::unique_ptr<DashboardViewWindow> makeWindow(DashboardRouter& router, const DashboardActions& a) {
        auto window = std::make_unique<DashboardViewWindow>(DashboardViewWindow::Inputs{
            .router = router,
            .actions = a,
            .appearance = appearance,
            .defaults = &defaults,
            .slateHotkeyLabel = [this] { return slateLabel; },
            .pages = nullptr,
        });
        widget = window->widget();
        return window;
    }

    QWidget* child(const QString& name) const { return widget->findChild<QWidget*>(name); }
    QWidget* row(DashboardSection section) const { return child(QStringLiteral("row.") + QString::fromUtf8(toRaw(section).data())); }
    void click(QWidget* target) const {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the page left behind goes
    }
    void enter(DashboardSection section) const {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(row(section), &event);
    }
    void leave(DashboardSection section) const {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(row(section), &event);
    }
    // Whether a fill lies behind the row's icon and label: its left inset at mid-height differs from
    // that of the settings row, which the tests never select or hover.
    QRgb insetPixel(DashboardSection section) const {
        const QImage image = row(section)->grab().toImage();
        return image.pixel(3, image.height() / 2);
    }
    bool rowFilled(DashboardSection section) const { return insetPixel(section) != insetPixel(DashboardSection::settings); }

    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    std::string label(const char* name) const {
        auto* found = widget->findChild<QLabel*>(QString::fromLatin1(name));
        return found && found->isVisible() ? found->text().toStdString() : "(hidden)";
    }

    UserDefaults defaults{folder.path() / "defaults.json"};
    testsupport::FakeAppearance appearance;
    std::string slateLabel = "Alt+Super+S";
    QWidget* widget = nullptr;
};

TEST_F(DashboardWindowTest, FirstWindowIsTheDefaultSizeCentredAndShowsTheRoutersPage) {
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::dictionary, "Zoë Müller");
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->windowTitle().toStdString(), "Dashboard");
    EXPECT_EQ(widget->size(), QSize(1040, 680));
    EXPECT_EQ(widget->geometry().center(), screenArea().center());
    EXPECT_EQ(widget->minimumSize(), QSize(880, 580));
    EXPECT_EQ(label("pageTitle"), "Dictionary");
    EXPECT_EQ(label("page"), "Dictionary");
    EXPECT_EQ(label("highlight"), "Zoë Müller");

    // Closing only hides; the next opening shows the same window on the kept page, highlight cleared.
    QWidget* first = widget;
    dashboard->closeWindow();
    EXPECT_FALSE(first->isVisible());
    dashboard->openDashboard(std::nullopt, std::nullopt);
    EXPECT_EQ(widget, first);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(label("page"), "Dictionary");
    EXPECT_EQ(label("highlight"), "(hidden)");
}

TEST_F(DashboardWindowTest, ASavedFrameWinsAndAMoveIsSaved) {
    const QRect area = screenArea();
    const WindowFrame saved{area.x() + 10, area.y() + 20, 900, 600};
    defaults.setString(WindowFrame::defaultsKey("ScrivetDashboard"), saved.encoded());
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    EXPECT_EQ(widget->geometry(), QRect(saved.x, saved.y, saved.width, saved.height));

    widget->setGeometry(area.x() + 40, area.y() + 30, 950, 620);
    dashboard->closeWindow(); // writes the pending frame at once
    EXPECT_EQ(defaults.string("windowFrame.ScrivetDashboard"),
              (WindowFrame{area.x() + 40, area.y() + 30, 950, 620}.encoded()));

    // The content never lays out smaller than 880 × 580.
    widget->resize(400, 300);
    EXPECT_EQ(widget->size(), QSize(880, 580));
}

TEST_F(DashboardWindowTest, ADamagedSavedFrameCentresTheWindow) {
    defaults.setString(WindowFrame::defaultsKey("ScrivetDashboard"), "0 0 99999999999 5");
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    EXPECT_EQ(widget->size(), QSize(1040, 680));
    EXPECT_EQ(widget->geometry().center(), screenArea().center());
}

TEST_F(DashboardWindowTest, SignOutButtonSignsOutAndHidesTheWindow) {
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::settings, std::nullopt);
    calls.clear();
    EXPECT_EQ(label("accountEmail"), "zoë@example.org");
    auto* button = widget->findChild<QAbstractButton*>(QStringLiteral("signOut"));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(calls, (CallList{"signOut", "closeDashboardWindow"}));
    EXPECT_FALSE(widget->isVisible());
}

TEST_F(DashboardWindowTest, TheAccountCardNeedsAnAddress) {
    DashboardRouter router;
    struct Case {
        const char* name;
        std::optional<std::string> email;
        bool card;
    };
    for (const auto& c : {Case{"signed in", "björn@example.org", true}, Case{"nobody signed in", std::nullopt, false},
                          Case{"an empty address", "", false}}) {
        if (c.email) {
            AuthSession session;
            session.email = *c.email;
            delegate->session = session;
        } else {
            delegate->session.reset();
        }
        auto window = makeWindow(router, *actions);
        window->present();
        EXPECT_EQ(child(QStringLiteral("accountCard"))->isVisible(), c.card) << c.name;
        EXPECT_EQ(widget->findChild<QAbstractButton*>(QStringLiteral("signOut"))->isVisible(), c.card) << c.name;
        if (c.card) { EXPECT_EQ(label("accountEmail"), *c.email) << c.name; }
    }
}

TEST(DashboardViewTest, RowLooksFollowSelectionThenHover) {
    DashboardView view;
    view.hoveredSection = DashboardSection::history;
    struct Case {
        DashboardSection row, selected;
        std::optional<InkTone> fill;
        InkTone icon, label;
        FontWeight weight;
    };
    const std::vector<Case> cases = {
        {DashboardSection::overview, DashboardSection::overview, DS::ink08, DS::ink100, DS::ink100, FontWeight::semibold},
        {DashboardSection::history, DashboardSection::overview, DS::ink05, DS::ink45, DS::ink70, FontWeight::medium},
        {DashboardSection::slate, DashboardSection::overview, std::nullopt, DS::ink45, DS::ink70, FontWeight::medium},
        // The pointer over the selected row: the selected fill wins.
        {DashboardSection::history, DashboardSection::history, DS::ink08, DS::ink100, DS::ink100, FontWeight::semibold},
    };
    for (const auto& c : cases) {
        const auto look = view.navRow(c.row, c.selected);
        EXPECT_EQ(look.fill, c.fill) << toRaw(c.row) << " with " << toRaw(c.selected);
        EXPECT_EQ(look.iconTone, c.icon) << toRaw(c.row);
        EXPECT_EQ(look.labelTone, c.label) << toRaw(c.row);
        EXPECT_EQ(look.labelWeight, c.weight) << toRaw(c.row);
    }
    EXPECT_EQ(DashboardView::pageTitle(DashboardSection::vocabulary), "Elevate");
    EXPECT_EQ(DashboardView::pageTitle(DashboardSection::slate), std::nullopt);
}

TEST(DashboardViewTest, LeavingARowClearsTheHoverOnlyWhileItNamesThatRow) {
    using S = DashboardSection;
    struct Step {
        bool enters;
        S section;
        std::optional<S> hovered;
    };
    const std::vector<Step> steps = {
        {true, S::slate, S::slate},
        {true, S::dictionary, S::dictionary}, // entered before the Slate's row reported its exit
        {false, S::slate, S::dictionary},
        {false, S::dictionary, std::nullopt},
        {false, S::history, std::nullopt},
    };
    DashboardView view;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].enters)
            view.pointerEntered(steps[i].section);
        else
            view.pointerExited(steps[i].section);
        EXPECT_EQ(view.hoveredSection, steps[i].hovered) << "step " << i;
    }
}

TEST(DashboardViewTest, AClickFadesTheFillsAlongTheSmoothCurveUnlessMotionIsReduced) {
    using S = DashboardSection;
    const auto scheme = ColorScheme::light;
    const RGBA none{0, 0, 0, 0};
    DashboardView view;
    view.pointerEntered(S::history);
    view.clicked(S::overview, S::history, 10.0, false);
    // At the click the rows look as before: the clicked one hovered, the old one selected.
    EXPECT_EQ(view.rowFill(S::history, S::history, 10.0, scheme), DS::ink05.light);
    EXPECT_EQ(view.rowFill(S::overview, S::history, 10.0, scheme), DS::ink08.light);
    // Half-way the old selection fades in its own colour; at the end both have their new fills.
    const RGBA fading = view.rowFill(S::overview, S::history, 10.11, scheme);
    EXPECT_EQ(fading.red, DS::ink08.light.red);
    EXPECT_GT(fading.alpha, 0);
    EXPECT_LT(fading.alpha, DS::ink08.light.alpha);
    EXPECT_TRUE(view.animating(10.11));
    EXPECT_FALSE(view.animating(10.22));
    EXPECT_EQ(view.rowFill(S::history, S::history, 10.22, scheme), DS::ink08.light);
    EXPECT_EQ(view.rowFill(S::overview, S::history, 10.22, scheme), none);
    // A row outside the change is never part of it.
    EXPECT_EQ(view.rowFill(S::slate, S::history, 10.0, scheme), none);

    view.clicked(S::history, S::slate, 20.0, true);
    EXPECT_FALSE(view.animating(20.0));
    EXPECT_EQ(view.rowFill(S::slate, S::slate, 20.0, scheme), DS::ink08.light);
    view.clicked(S::slate, S::slate, 30.0, false); // the selected row clicked again
    EXPECT_FALSE(view.animating(30.0));
}

TEST_F(DashboardWindowTest, AClickedRowFillsOnTheClocksFramesOrAtOnceUnderReducedMotion) {
    for (const bool reduce : {false, true}) {
        appearance.reduce = reduce;
        DashboardRouter router;
        DashboardViewWindow window({.router = router, .actions = *actions, .appearance = appearance,
                                    .clock = &clock, .mainQueue = mainQueue.get()});
        widget = window.widget();
        window.present();
        click(row(DashboardSection::dictionary));
        EXPECT_EQ(router.section, DashboardSection::dictionary);
        EXPECT_EQ(rowFilled(DashboardSection::dictionary), reduce) << reduce;
        clock.advance(std::chrono::milliseconds(250));
        mainQueue->runUntilIdle();
        EXPECT_TRUE(rowFilled(DashboardSection::dictionary)) << reduce;
        EXPECT_FALSE(rowFilled(DashboardSection::overview)) << reduce;
    }
}

TEST_F(DashboardWindowTest, TheRowsLightUnderThePointerByTheHoverRule) {
    DashboardRouter router;
    auto window = makeWindow(router, *actions);
    window->present();
    EXPECT_TRUE(rowFilled(DashboardSection::overview)); // selected
    EXPECT_FALSE(rowFilled(DashboardSection::slate));
    enter(DashboardSection::slate);
    EXPECT_TRUE(rowFilled(DashboardSection::slate));
    enter(DashboardSection::dictionary);
    leave(DashboardSection::slate);
    EXPECT_FALSE(rowFilled(DashboardSection::slate));
    EXPECT_TRUE(rowFilled(DashboardSection::dictionary));
    leave(DashboardSection::dictionary);
    EXPECT_FALSE(rowFilled(DashboardSection::dictionary));
    EXPECT_TRUE(rowFilled(DashboardSection::overview));
}

TEST_F(DashboardWindowTest, EachRowRoutesTheCardToItsOwnFreshPage) {
    DashboardRouter router;
    router.highlightTerm = "Zoë Müller"; // set while another section is shown
    auto window = makeWindow(router, *actions);
    window->present();
    for (const auto section : allDashboardSections) {
        QPointer<QWidget> before = widget->findChild<QWidget*>(QStringLiteral("pageFrame"));
        click(row(section));
        EXPECT_EQ(router.section, section);
        const auto pages = widget->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^page\\.")));
        ASSERT_EQ(pages.size(), 1) << toRaw(section);
        EXPECT_EQ(pages.front()->objectName().toStdString(), "page." + std::string(toRaw(section)));
        EXPECT_TRUE(pages.front()->isVisible());
        if (section == DashboardSection::slate) {
            EXPECT_EQ(label("pageTitle"), "(hidden)");
            EXPECT_EQ(label("slateHotkey"), "Alt+Super+S");
        } else {
            EXPECT_EQ(label("pageTitle"), std::string(scrivet::label(section)));
        }
        if (section == DashboardSection::dictionary) { EXPECT_EQ(label("highlight"), "Zoë Müller"); }
        if (before && section != DashboardSection::overview) { EXPECT_TRUE(before.isNull()) << "the old page goes"; }
    }
    // Clicking the selected row keeps its page.
    QPointer<QWidget> settingsPage = widget->findChild<QWidget*>(QStringLiteral("page.settings"));
    click(row(DashboardSection::settings));
    EXPECT_EQ(widget->findChild<QWidget*>(QStringLiteral("page.settings")), settingsPage.data());
}

TEST_F(DashboardWindowTest, AnOutsideAssignmentSwitchesTheCardAndTheSlateLabelIsReadAtEachDraw) {
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    dashboard->router().section = DashboardSection::slate;
    dashboard->router().onChange();
    EXPECT_NE(child(QStringLiteral("page.slate")), nullptr);
    EXPECT_EQ(label("slateHotkey"), "Alt+Super+S");
    slateLabel = "Shift+Super+N";
    dashboard->openDashboard(std::nullopt, std::nullopt);
    EXPECT_EQ(label("slateHotkey"), "Shift+Super+N");
    // Without a label source the default Slate shortcut is shown.
    DashboardRouter router;
    router.section = DashboardSection::slate;
    DashboardViewWindow plain({.router = router, .actions = *actions, .appearance = appearance});
    EXPECT_EQ(plain.widget()->findChild<QLabel*>(QStringLiteral("slateHotkey"))->text().toStdString(), "Alt+Super+S");
}

// Pages whose button routes the router elsewhere, as the overview's cards do.
struct RoutingPages final : DashboardPages {
    QWidget* build(DashboardSection section, const DashboardPageInputs& inputs, QWidget* parent) override {
        auto* button = new QPushButton(QStringLiteral("Open the dictionary"), parent);
        button->setObjectName(QStringLiteral("page.") + QString::fromUtf8(toRaw(section).data()));
        DashboardRouter* router = &inputs.router;
        QObject::connect(button, &QPushButton::clicked, [router, button] {
            router->section = DashboardSection::dictionary;
            router->onChange();
            button->setEnabled(false); // the page still finishes its own event
        });
        return button;
    }
    void refresh(QWidget*, DashboardSection, const DashboardPageInputs&) override {}
};

TEST_F(DashboardWindowTest, APageMayRouteAwayFromItselfInItsOwnEvent) {
    DashboardRouter router;
    DashboardViewWindow window({.router = router, .actions = *actions, .appearance = appearance,
                                .pages = std::make_unique<RoutingPages>()});
    widget = window.widget();
    window.present();
    auto* button = widget->findChild<QPushButton*>(QStringLiteral("page.overview"));
    ASSERT_NE(button, nullptr);
    button->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(widget->findChild<QWidget*>(QStringLiteral("page.overview")), nullptr);
    EXPECT_NE(widget->findChild<QWidget*>(QStringLiteral("page.dictionary")), nullptr);
    EXPECT_EQ(label("pageTitle"), "Dictionary");
}

TEST_F(DashboardWindowTest, EachSectionDrawsAsItsReference) {
    DashboardRouter router;
    auto window = makeWindow(router, *actions);
    widget->resize(1040, 680);
    window->present();
    for (const auto section : allDashboardSections) {
        click(row(section));
        EXPECT_TRUE(testsupport::matchesSnapshot(*widget, SCRIVET_DASHBOARD_SNAPSHOTS, "dashboard-" + std::string(toRaw(section)), 1));
    }
    appearance.scheme = ColorScheme::dark;
    enter(DashboardSection::history);
    click(row(DashboardSection::vocabulary));
    EXPECT_TRUE(testsupport::matchesSnapshot(*widget, SCRIVET_DASHBOARD_SNAPSHOTS, "dashboard-vocabulary-dark", 1));
}

} // namespace
} // namespace scrivet::dashboardtest
