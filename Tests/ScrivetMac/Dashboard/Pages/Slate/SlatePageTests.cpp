// The Slate page in the real window offscreen: its shortcut following the settings only while shown,
// its sidebar open by default and remembered apart from the floating window's, and its untouched blank
// let go as it hides.

#include "ScrivetMac/Dashboard/Pages/PagesWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/Slate/SlatePage.hpp"

#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

class SlatePageTest : public ::testing::Test, protected PagesWorld {};

TEST_F(SlatePageTest, TheSlateShortcutFollowsTheSettingsOnlyWhileThePageIsShown) {
    auto window = makeWindow(router);
    router.setSection(DashboardSection::slate);
    window->present();
    EXPECT_EQ(hint(), "ALT+SUPER+S · HOLD TO DICTATE"); // the default Slate shortcut
    setSlateChord({45, KeyChord::shift | KeyChord::control});
    EXPECT_EQ(hint(), "SHIFT+SUPER+N · HOLD TO DICTATE");

    QPointer<QWidget> left = view(DashboardSection::slate);
    router.setSection(DashboardSection::history);
    setSlateChord({1, KeyChord::command | KeyChord::option}); // the page that left hears nothing
    ASSERT_FALSE(left.isNull());
    EXPECT_EQ(text(left, "hint"), "SHIFT+SUPER+N · HOLD TO DICTATE");
    deleteLeftViews();
    EXPECT_TRUE(left.isNull());
    setSlateChord({2, KeyChord::command}); // nothing of it remains to hear

    // Shown again, it reads the settings as they are now.
    router.setSection(DashboardSection::slate);
    EXPECT_EQ(hint(), "CTRL+D · HOLD TO DICTATE");
}

TEST_F(SlatePageTest, TheSlateSidebarStartsOpenAndIsRememberedApartFromTheWindows) {
    auto window = makeWindow(router);
    router.setSection(DashboardSection::slate);
    window->present();
    QWidget* sidebar = view(DashboardSection::slate)->findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    EXPECT_TRUE(sidebar->isVisible());
    view(DashboardSection::slate)->findChild<QAbstractButton*>(QStringLiteral("sidebarToggle"))->click();
    EXPECT_EQ(defaults.boolean("slateSidebarOpenEmbedded"), false);
    EXPECT_FALSE(defaults.contains("slateSidebarOpen"));
    router.setSection(DashboardSection::history);
    router.setSection(DashboardSection::slate);
    EXPECT_FALSE(view(DashboardSection::slate)->findChild<QWidget*>(QStringLiteral("sidebar"))->isVisible());
}

TEST_F(SlatePageTest, TheSlateLetsAnUntouchedBlankGoAsItHidesUnlessATakeRecordsIntoIt) {
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "a take records into the Slate" : "no take");
        DashboardRouter onRouter;
        auto window = makeWindow(onRouter);
        const Uuid written = slate->newNote();
        slate->update(written, "Einkaufsliste: Äpfel");
        const Uuid blank = slate->newNote();
        ASSERT_NE(blank, written);
        takeState.intoSlate = recording;
        onRouter.setSection(DashboardSection::slate);
        onRouter.setSection(DashboardSection::dictionary);
        EXPECT_EQ(slate->note(blank) != nullptr, recording);
        ASSERT_NE(slate->note(written), nullptr);

        // A note with text stays whatever happens.
        slate->setActiveNoteID(written);
        takeState.intoSlate = false;
        onRouter.setSection(DashboardSection::slate);
        onRouter.setSection(DashboardSection::overview);
        EXPECT_NE(slate->note(written), nullptr);
        slate->wipeAll();
    }
}

} // namespace
} // namespace scrivet
