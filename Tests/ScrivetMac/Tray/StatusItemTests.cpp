// The Qt side of the status item, offscreen: the QMenu holds exactly the model's items, choosing an
// item reports its action and represented object, a rebuild replaces the menu whole (also from inside
// an item's own action), and the mark is drawn where its strokes lie, in the scheme's colour.

#include "StatusMenuOutline.hpp"

#include "ScrivetMac/Tray/StatusItem.hpp"
#include "ScrivetMac/Tray/TrayMark.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

#include <gtest/gtest.h>

#include <utility>

namespace scrivet::testsupport {
namespace {

// The QMenu written out as StatusMenuOutline writes the model, the action read from the item's
// position in the model (Qt keeps no action kind).
void outlineQt(std::vector<std::string>& lines, const QMenu& menu, const std::vector<StatusMenuItem>& model,
               const std::string& indent) {
    // The rows below are paired with the model by index, so the counts must match first, a
    // separator counting as one action on both sides. A failed ASSERT leaves only this call; the
    // caller goes on and compares the lines gathered so far.
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), qsizetype(model.size()));
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QAction& action = *actions[i];
        if (action.isSeparator()) {
            lines.push_back(indent + "---");
            continue;
        }
        std::string line = indent + action.text().toStdString();
        std::string marks;
        // Marks are joined by single spaces and added in the same order as in outlineInto, because
        // the finished strings are compared whole.
        const auto add = [&marks](const std::string& mark) { marks += (marks.empty() ? "" : " ") + mark; };
        const auto& item = model[std::size_t(i)];
        // The action and the represented object are taken from the model, so here they agree by
        // construction. Title, check mark, enabled state and shortcut are read from the QAction.
        // What an item reports when chosen is tested below by triggering it.
        if (item.action != StatusMenuAction::none) add(std::string(toRaw(item.action)));
        if (!item.representedObject.empty()) add(item.representedObject);
        if (action.isCheckable()) add(action.isChecked() ? "on" : "off");
        if (!action.isEnabled()) add("disabled");
        // The shortcut as Qt shows it beside the item.
        if (!action.shortcut().isEmpty()) add(action.shortcut().toString(QKeySequence::NativeText).toStdString());
        if (!marks.empty()) line += " [" + marks + "]";
        lines.push_back(line);
        // The submenu goes down together with its own part of the model, so its item count is
        // checked again at that level.
        if (action.menu()) outlineQt(lines, *action.menu(), item.submenu, indent + "  ");
    }
}

// Searches depth first and returns the first exact match, or null. The title must be given in
// full, with its chord where it has one, as in "Cycle style (Ctrl+Shift+M)".
QAction* findAction(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) return action;
        if (action->menu())
            if (QAction* found = findAction(*action->menu(), title)) return found;
    }
    return nullptr;
}

// One report from the menu's handler. The defaulted comparison lets a test compare the whole list
// at once, so order and number of reports count too.
struct Chosen {
    StatusMenuAction action;
    std::string object;
    bool operator==(const Chosen&) const = default;
};

class StatusItemTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget, and QMenu is a widget.
    void SetUp() override { offscreenApplication(); }
    // An empty layout is enough here: the default chords still get their letters, such as the M in
    // "Ctrl+Shift+M".
    static std::vector<StatusMenuItem> menuOf(StatusMenuState state) { return buildStatusMenu(state, nullptr); }

    // StatusItem reads the scheme from this object again after construction. As a fixture member
    // it outlives the items, which are locals of the test bodies.
    FakeAppearance appearance;
    std::vector<Chosen> chosen;
};

// The three states together cover the sign-in item, the disabled address line, the setup item for
// a missing permission, the updater's item and a check mark moved off the default style.
TEST_F(StatusItemTest, TheQtMenuHoldsExactlyTheModel) {
    StatusMenuState signedIn;
    signedIn.phase = AuthPhaseSignedIn{"zoë@example.com"};
    signedIn.accessibilityTrusted = false;
    StatusMenuState withUpdater;
    withUpdater.updaterExists = true;
    withUpdater.formattingMode = FormattingMode::clean;
    for (const auto& state : {StatusMenuState{}, signedIn, withUpdater}) {
        const auto model = menuOf(state);
        const auto menu = makeStatusMenu(model, nullptr);
        std::vector<std::string> lines;
        outlineQt(lines, *menu, model, "");
        EXPECT_EQ(lines, outline(model));
    }
    const auto menu = makeStatusMenu(menuOf(StatusMenuState{}), nullptr);
    // The outline has no place for tool tips, so they are checked apart. QMenu does not show its
    // actions' tips unless toolTipsVisible is set.
    EXPECT_EQ(findAction(*menu, "Clean")->toolTip().toStdString(), "Lightly tidied — your exact words");
    EXPECT_TRUE(menu->toolTipsVisible());
}

TEST_F(StatusItemTest, ChoosingAnItemReportsItsActionAndObject) {
    StatusMenuState state;
    state.phase = AuthPhaseSignedIn{"zoë@example.com"};
    const auto menu = makeStatusMenu(menuOf(state), [this](StatusMenuAction action, const std::string& object) {
        chosen.push_back({action, object});
    });
    for (const char* title : {"Structured", "Cycle style (Ctrl+Shift+M)", "Undo last dictation", "Sign out", "Quit Velmora"})
        findAction(*menu, QString::fromUtf8(title))->trigger();
    // The disabled address line does nothing.
    findAction(*menu, QString::fromUtf8("Signed in: zoë@example.com"))->trigger();
    // Six triggers, five reports: the disabled action emits nothing. Only the style carries an
    // object, its raw value; the others report an empty string.
    EXPECT_EQ(chosen, (std::vector<Chosen>{{StatusMenuAction::selectMode, "structured"},
                                           {StatusMenuAction::cycleMode, ""},
                                           {StatusMenuAction::undoLast, ""},
                                           {StatusMenuAction::signOut, ""},
                                           {StatusMenuAction::terminate, ""}}));
}

TEST_F(StatusItemTest, RebuildReplacesTheMenuWholeEvenFromItsOwnItem) {
    StatusMenuState state;
    std::unique_ptr<StatusItem> item;
    // The handler captures the pointer by reference because it must reach the item it belongs to.
    // It runs only once an entry is triggered, when the pointer is already set.
    item = std::make_unique<StatusItem>(appearance, [&](StatusMenuAction action, const std::string& object) {
        chosen.push_back({action, object});
        // As the settings notice does: the chosen style is checked in a new menu.
        if (auto mode = fromRaw<FormattingMode>(object)) state.formattingMode = *mode;
        // This runs while the old menu's action is still inside trigger(), so deleting that menu
        // here at once would destroy the action in the middle of its own signal.
        item->rebuildMenu(menuOf(state));
    });
    item->setupStatusItem(menuOf(state));
    EXPECT_FALSE(item->trayIcon().icon().isNull());
    EXPECT_EQ(item->trayIcon().contextMenu(), item->menu());

    // QPointer turns null when its menu is destroyed, so the deletion can be observed without
    // touching freed memory.
    QPointer<QMenu> first = item->menu();
    findAction(*first, "Clean")->trigger();
    QPointer<QMenu> second = item->menu();
    ASSERT_NE(second.data(), first.data());
    EXPECT_EQ(item->trayIcon().contextMenu(), second.data());
    EXPECT_TRUE(findAction(*second, "Clean")->isChecked());
    EXPECT_FALSE(findAction(*second, "Polished")->isChecked());
    // No event loop runs in this test, so the deferred deletes are delivered by hand; the null
    // receiver means those of all objects. Only the replaced menu may go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(second.isNull());
    EXPECT_EQ(chosen, (std::vector<Chosen>{{StatusMenuAction::selectMode, "clean"}}));
}

TEST_F(StatusItemTest, AnOpenMenuStaysUntilItClosesAfterARebuild) {
    StatusItem item(appearance, nullptr);
    StatusMenuState state;
    item.setupStatusItem(menuOf(state));
    QPointer<QMenu> open = item.menu();
    // popup returns at once, unlike exec, so the rebuild can happen while the menu is showing.
    open->popup(QPoint(100, 100));
    ASSERT_TRUE(open->isVisible());
    state.phase = AuthPhaseSignedIn{"zoë@example.com"};
    item.rebuildMenu(menuOf(state));
    // If the rebuild had already scheduled the open menu for deletion, this delivery would destroy
    // it under the user's pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(open.isNull());
    EXPECT_TRUE(open->isVisible());
    // The new menu is current at once, even though the old one is still on screen.
    EXPECT_NE(findAction(*item.menu(), "Sign out"), nullptr);
    // Closing is what releases the old menu. Its deletion is deferred again, hence the second
    // delivery.
    open->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(open.isNull());
}

TEST_F(StatusItemTest, TrayClicksReopenButTheMenuButtonDoesNot) {
    int reopened = 0;
    StatusItem item(appearance, nullptr, [&] { ++reopened; });
    // The signal is emitted by hand, since the offscreen platform has no tray to click. Two of the
    // four reasons count as a reopening.
    for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Context,
                              QSystemTrayIcon::MiddleClick})
        Q_EMIT item.trayIcon().activated(reason);
    EXPECT_EQ(reopened, 2);
}

// The pixel at a design-space point of an image of `side` points at `ratio`.
QRgb pixelAt(const QImage& image, int side, double ratio, double x, double y) {
    // The mark is 143 design units across and leaves one point free on each side; design point
    // (111, 126.5) falls on the image's centre. For side 18 the scale is 16 / 143, about 0.112. At
    // ratio 8, point (122, 91.5) gives x = (9 + 1.23) * 8 = 81.8 and y = (9 - 3.92) * 8 = 40.7, so
    // pixel (81, 40).
    const double scale = (side - 2) / 143.0;
    const double px = (side / 2.0 + scale * (x - 111)) * ratio, py = (side / 2.0 + scale * (y - 126.5)) * ratio;
    return image.pixel(int(px), int(py));
}

TEST_F(StatusItemTest, TheMarkLiesOnItsStrokesAtTheirOpacitiesInTheSchemesInk) {
    constexpr int side = 18;
    constexpr double ratio = 8; // large enough that the middle of each stroke is fully covered
    const QImage light = trayMarkImage(side, ratio, ColorScheme::light);
    ASSERT_EQ(light.size(), QSize(144, 144));
    // The opacity is compared as alpha out of 255 with a tolerance of 2 for rounding: 0.82 becomes
    // 209.1, so 208 to 211 pass.
    struct Case { double x, y; double opacity; };
    // The midpoints of the six strokes, a point between the bars and a corner.
    for (const Case c : {Case{122, 91.5, 1.0}, {108.5, 128.5, 0.82}, {93.5, 166, 0.64}, {55, 120, 0.24},
                         {53, 152, 0.18}, {57, 182, 0.14}, {150, 140, 0}, {0, 0, 0}})
        EXPECT_NEAR(qAlpha(pixelAt(light, side, ratio, c.x, c.y)), c.opacity * 255, 2) << c.x << "," << c.y;
    // This stroke is fully opaque, so its pixel shows the ink itself.
    const QRgb black = pixelAt(light, side, ratio, 122, 91.5);
    EXPECT_EQ(qRed(black) + qGreen(black) + qBlue(black), 0);
    const QRgb white = pixelAt(trayMarkImage(side, ratio, ColorScheme::dark), side, ratio, 122, 91.5);
    EXPECT_EQ(white, qRgba(255, 255, 255, 255));
}

TEST_F(StatusItemTest, TheIconFollowsTheColourScheme) {
    StatusItem item(appearance, nullptr);
    item.setupStatusItem(buildStatusMenu(StatusMenuState{}, nullptr));
    // Reads the icon anew on each call, at the same stroke point (122, 91.5), which lies 11 right
    // of and 35 above the design centre. At 64 points the scale is 62 / 143, so the pixel is (36,
    // 16).
    const auto inkOf = [&item] {
        const QImage image = item.trayIcon().icon().pixmap(QSize(64, 64)).toImage();
        return image.pixel(int(32 + 62 / 143.0 * 11), int(32 - 62 / 143.0 * 35));
    };
    EXPECT_EQ(inkOf(), qRgba(0, 0, 0, 255));
    appearance.scheme = ColorScheme::dark;
    // Redraws the mark in the scheme that the appearance holds by now.
    item.refreshMark();
    EXPECT_EQ(inkOf(), qRgba(255, 255, 255, 255));
}

} // namespace
} // namespace scrivet::testsupport
