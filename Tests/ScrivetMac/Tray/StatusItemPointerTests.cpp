// The flash that points at the tray icon: where its panel stands for trays along each edge, its fade in,
// its hold and fade out on the manual clock, that it is shown only where the tray says where the icon
// is, and its panel against reference renderings in both schemes at ratios 1 and 2
// (Scripts/update-snapshots writes them).

#include "ScrivetMac/Tray/StatusItem.hpp"
#include "ScrivetMac/Tray/StatusItemPointer.hpp"
#include "ScrivetMac/Tray/StatusItemPointerWindow.hpp"
#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OverlayFakes.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <QtWidgets/QSystemTrayIcon>

#include <gtest/gtest.h>

namespace scrivet::testing {
namespace {

using namespace std::chrono_literals;

TEST(StatusItemPointer, StandsUnderTheIconOrAboveItOnABottomTrayInsideTheScreen) {
    const PanelRect screen{0, 0, 1280, 800};
    const PanelSize panel{160, 40};
    struct Case { const char* name; PanelRect icon; PanelPoint origin; };
    for (const Case& c : {Case{"topTray", {600, 0, 24, 24}, {532, 26}},
                          Case{"bottomTray", {600, 776, 24, 24}, {532, 734}},
                          Case{"rightEdge", {1256, 0, 24, 24}, {1120, 26}},
                          Case{"leftEdge", {0, 0, 24, 24}, {0, 26}},
                          Case{"secondScreen", {2000, 1056, 24, 24}, {1932, 1014}}}) {
        const PanelRect area = c.icon.x >= 1280 ? PanelRect{1280, 0, 1920, 1080} : screen;
        EXPECT_EQ(statusItemPointerOrigin(c.icon, panel, area), c.origin) << c.name;
    }
}

class StatusItemPointerFlashTest : public ::testing::Test {
protected:
    // Makes a flash over a fake window and keeps a view of the window.
    std::unique_ptr<StatusItemPointerFlash> flash() {
        auto owned = std::make_unique<FakeWindow<PanelWindow>>(PanelSize{160, 40});
        window = owned.get();
        return std::make_unique<StatusItemPointerFlash>(std::move(owned), PanelRect{600, 0, 24, 24},
                                                        PanelRect{0, 0, 1280, 800}, time.clock, time.mainQueue);
    }
    OverlayClock time;
    FakeWindow<PanelWindow>* window = nullptr;
};

TEST_F(StatusItemPointerFlashTest, FadesInHoldsAndFadesOutThenLeavesTheScreen) {
    auto running = flash();
    EXPECT_EQ(window->events, (std::vector<std::string>{"through 1", "front"}));
    EXPECT_EQ(window->origin(), (PanelPoint{532, 26}));
    EXPECT_EQ(window->opacity(), 0);
    struct Step { Duration until; double opacity; bool onScreen; };
    Duration at{};
    for (const Step s : {Step{100ms, 0.5, true}, {200ms, 1, true}, {2500ms, 1, true}, {2650ms, 0.5, true},
                         {2850ms, 0, false}}) {
        time.pass(s.until - at);
        at = s.until;
        EXPECT_NEAR(window->opacity(), s.opacity, 0.06) << s.until.count();
        EXPECT_EQ(window->isOnScreen(), s.onScreen) << s.until.count();
    }
    EXPECT_TRUE(running->finished());
}

// A fake window that leaves its recorded life behind when it is destroyed.
class OutlivedWindow final : public FakeWindow<PanelWindow> {
public:
    explicit OutlivedWindow(std::vector<std::string>& life) : life_(life) {}
    ~OutlivedWindow() override { life_ = events; }

private:
    std::vector<std::string>& life_;
};

TEST_F(StatusItemPointerFlashTest, EndingEarlyTakesThePanelDownAndStopsItsTimers) {
    std::vector<std::string> life;
    auto running = std::make_unique<StatusItemPointerFlash>(std::make_unique<OutlivedWindow>(life),
                                                            PanelRect{600, 0, 24, 24}, PanelRect{0, 0, 1280, 800},
                                                            time.clock, time.mainQueue);
    time.pass(1s);
    running.reset();
    EXPECT_EQ(life, (std::vector<std::string>{"through 1", "front", "out"}));
    time.pass(3s); // a timer left behind would touch the freed window here (the sanitizers see it)
}

TEST(StatusItemPointerOnTheTray, NothingIsShownWhereTheTrayGivesNoPlace) {
    testsupport::offscreenApplication();
    OverlayClock time;
    testsupport::FakeAppearance appearance;
    StatusItem item(appearance, nullptr);
    item.setupStatusItem(buildStatusMenu(StatusMenuState{}, nullptr));
    ASSERT_TRUE(item.trayIcon().geometry().isEmpty()); // the offscreen platform has no tray
    int made = 0;
    item.flashStatusItemPointer([&] { ++made; return std::make_unique<FakeWindow<PanelWindow>>(); }, time.clock,
                                time.mainQueue);
    EXPECT_EQ(made, 0);
}

TEST(StatusItemPointerOnTheTray, ThePanelReadsVelmoraIsHereOnGlassWithAnArrow) {
    testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    auto window = makeStatusItemPointerWindow(appearance, [] { return true; });
    const PanelSize size = window->size();
    // The plate (16 + the words + 16 wide; 12 + arrow + 4 + a line + 12 high) in its 20-point margin.
    EXPECT_GT(size.width, 40 + 32 + 80);
    EXPECT_LT(size.width, 40 + 32 + 200);
    EXPECT_GE(size.height, 40 + 24 + 13 + 4 + 10);
    QWidget& widget = panelWidget(*window);
    const auto* glassPanel = dynamic_cast<const PanelWidget*>(&widget);
    ASSERT_NE(glassPanel, nullptr);
    EXPECT_EQ(glassPanel->outline(), (PanelOutline{QRectF(20, 20, size.width - 40, size.height - 40), 16}));
    const QImage image = testsupport::renderWidget(widget, 1);
    // The arrow's shaft, centred above the words, is drawn in ink darker than the glass beside it.
    const int shaftY = 20 + 12 + 7;
    const QRgb shaft = image.pixel(int(size.width / 2), shaftY), glass = image.pixel(20 + 8, shaftY);
    EXPECT_LT(qGray(shaft) + 60, qGray(glass)) << qGray(shaft) << " " << qGray(glass);
}

TEST(StatusItemPointerOnTheTray, ThePanelFollowsTheDesktopIntoTheDarkScheme) {
    testsupport::offscreenApplication();
    EXPECT_TRUE(test::followsASwitchToDark([](const Appearance& appearance) {
        std::shared_ptr<PanelWindow> window = makeStatusItemPointerWindow(appearance, [] { return true; });
        return std::shared_ptr<QWidget>(window, &panelWidget(*window));
    }));
}

TEST(StatusItemPointerReferenceRenderings, BothSchemesAtBothRatios) {
    testsupport::offscreenApplication();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        testsupport::FakeAppearance appearance;
        appearance.scheme = scheme;
        auto window = makeStatusItemPointerWindow(appearance, [] { return true; });
        const std::string name = scheme == ColorScheme::dark ? "pointer-dark" : "pointer-light";
        for (const double ratio : {1.0, 2.0})
            EXPECT_TRUE(testsupport::matchesSnapshot(panelWidget(*window), SCRIVET_TRAY_SNAPSHOTS, name, ratio));
    }
}

} // namespace
} // namespace scrivet::testing
