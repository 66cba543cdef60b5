// The dashboard's window: the saved frame's strict reading and the placement rule, and the placeholder
// window offscreen: title, first size and centring, the saved frame winning, the frame written after
// a move, closing that only hides, and the sign-out button.

#include "ScrivetMac/Shell/DashboardFakes.hpp"
#include "ScrivetMac/Shell/DashboardPlaceholderWindow.hpp"
#include "ScrivetMac/Shell/WindowFrame.hpp"

#include "Support/OffscreenRendering.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtCore/QCoreApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <thread>

namespace scrivet::dashboardtest {
namespace {

// A frame is accepted only as four whole numbers with exactly one space between them, in the order
// x, y, width, height. The origin may be negative, the sizes must be above zero, and 100000 is the
// largest x taken: 100001 is refused. Signs and leading zeros that the encoder would not need,
// such as "+10", "-0" and "010", are refused as well.
TEST(WindowFrameTest, SavedFramesAreReadStrictly) {
    struct Case {
        std::string text;
        std::optional<WindowFrame> frame;
    };
    // The last case passes its length of 8 explicitly: seven visible characters plus the NUL.
    // Without the length the string would end at the NUL and read as a valid frame.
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
    // The text is quoted in the failure message because several cases differ only by a leading or
    // trailing space.
    for (const auto& c : cases) EXPECT_EQ(WindowFrame::decode(c.text), c.frame) << '"' << c.text << '"';
    const WindowFrame frame{-3, 4, 5, 6};
    // Whatever encoded() writes must pass the strict reading, negative origin included, or a saved
    // frame would be lost at the next launch.
    EXPECT_EQ(WindowFrame::decode(frame.encoded()), frame);
    EXPECT_EQ(WindowFrame::defaultsKey("ScrivetDashboard"), "windowFrame.ScrivetDashboard");
}

// A saved frame is used unchanged as long as some part of it overlaps the screen; it is neither
// moved nor shrunk to fit. With no overlap it is ignored completely, size included.
TEST(WindowFrameTest, ASavedFrameOnTheScreenWinsElseTheDefaultSizeIsCentred) {
    const WindowFrame screen{0, 0, 1280, 800};
    // Half of the space left over on each axis: (1280 - 1040) / 2 = 120 and (800 - 680) / 2 = 60.
    const WindowFrame centred{120, 60, 1040, 680};
    struct Case {
        const char* name;
        std::optional<WindowFrame> saved;
        WindowFrame expected;
    };
    // The frame at 1200, 700 still shows an 80 by 100 corner on the 1280 by 800 screen, so it is
    // kept. The one at -900 with width 900 ends exactly at x = 0, which touches the screen but
    // does not overlap it, so it counts as off screen.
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
    // Qt needs its application object before the first widget is built, so it is set up here,
    // ahead of the test bodies.
    DashboardWindowTest() {
        testsupport::offscreenApplication();
        AuthSession session;
        session.email = "zoë@example.org";
        delegate->session = session;
    }

    // Builds a real placeholder window behind the dashboard and hands the dashboard to the caller,
    // who owns it. The window belongs to the dashboard, so widget is only a borrowed pointer and
    // must not be used once the dashboard is gone.
    std::unique_ptr<Dashboard> makeDashboard() {
        auto dashboard = std::make_unique<Dashboard>(
            *delegate, actions,
            [this](DashboardRouter& router, const DashboardActions& a) {
                auto window = std::make_unique<DashboardPlaceholderWindow>(router, a, &defaults);
                // Noted each time the factory runs, so an unchanged pointer after a second opening
                // shows that no new window was made.
                widget = window->widget();
                return window;
            },
            false);
        delegate->dashboard = dashboard.get();
        return dashboard;
    }

    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    // A missing label and an invisible one both read as "(hidden)". Qt also reports a label as
    // invisible while its window is hidden, so this is only useful with the window open.
    std::string label(const char* name) const {
        auto* found = widget->findChild<QLabel*>(QString::fromLatin1(name));
        return found && found->isVisible() ? found->text().toStdString() : "(hidden)";
    }

    UserDefaults defaults{folder.path() / "defaults.json"};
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
    EXPECT_EQ(label("page"), "Dictionary");
    EXPECT_EQ(label("highlight"), "Zoë Müller");

    // Closing only hides; the next opening shows the same window on the kept page, highlight cleared.
    QWidget* first = widget;
    // Hiding must not destroy the window: first is used again right below and is compared with
    // widget after the second opening.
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
    const WindowFrame saved{area.x() + 10, area.y() + 20, 700, 500};
    // Stored before the window is opened, because the saved frame decides the first placement.
    defaults.setString(WindowFrame::defaultsKey("ScrivetDashboard"), saved.encoded());
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    EXPECT_EQ(widget->geometry(), QRect(saved.x, saved.y, saved.width, saved.height));

    widget->setGeometry(area.x() + 40, area.y() + 30, 800, 600);
    dashboard->closeWindow(); // writes the pending frame at once
    // The key is spelled out here rather than built with defaultsKey(), so a change to the key
    // format, which would orphan frames already saved, fails the test.
    EXPECT_EQ(defaults.string("windowFrame.ScrivetDashboard"),
              (WindowFrame{area.x() + 40, area.y() + 30, 800, 600}.encoded()));
}

TEST_F(DashboardWindowTest, ADamagedSavedFrameCentresTheWindow) {
    // The shape is right, four numbers with single spaces, but the width is far too large.
    // Decoding gives nothing, and the placement falls back to the centred default as if no frame
    // had been saved.
    defaults.setString(WindowFrame::defaultsKey("ScrivetDashboard"), "0 0 99999999999 5");
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    EXPECT_EQ(widget->size(), QSize(1040, 680));
    EXPECT_EQ(widget->geometry().center(), screenArea().center());
}

TEST_F(DashboardWindowTest, SignOutButtonSignsOutAndHidesTheWindow) {
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::settings, std::nullopt);
    // Drops what opening the window may have recorded, so the list below holds only what the click
    // caused.
    calls.clear();
    auto* button = widget->findChild<QPushButton*>(QStringLiteral("signOut"));
    ASSERT_NE(button, nullptr);
    button->click();
    // The order matters too: the sign-out comes before the window is closed.
    EXPECT_EQ(calls, (CallList{"signOut", "closeDashboardWindow"}));
    EXPECT_FALSE(widget->isVisible());
}

} // namespace
} // namespace scrivet::dashboardtest
