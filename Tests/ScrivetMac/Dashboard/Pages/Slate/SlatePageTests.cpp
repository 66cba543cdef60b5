// The Slate page in the real window offscreen: its shortcut following the settings only while shown,
// its sidebar open by default and remembered apart from the floating window's, and its untouched blank
// let go as it hides.

#include "ScrivetMac/Dashboard/Pages/PagesWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/Slate/SlatePage.hpp"

#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"

#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLineEdit>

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

// Closing the dashboard window runs the page's going as a section change does: the untouched blank
// goes, and the next opening starts the search afresh. The user's close and the window's own both.
TEST_F(SlatePageTest, ClosingTheWindowWhileTheSlateShowsLetsThePageGo) {
    for (const bool byTheUser : {false, true}) {
        SCOPED_TRACE(byTheUser ? "the user closes the window" : "the application closes it");
        DashboardRouter onRouter;
        auto window = makeWindow(onRouter);
        const Uuid written = slate->newNote();
        slate->update(written, "Einkaufsliste: Äpfel");
        const Uuid blank = slate->newNote();
        onRouter.setSection(DashboardSection::slate);
        window->present();
        auto* search = view(DashboardSection::slate)->findChild<QLineEdit*>(QStringLiteral("search"));
        ASSERT_NE(search, nullptr);
        search->setText(QStringLiteral("Äpfel"));
        Q_EMIT search->textEdited(search->text());
        if (byTheUser) {
            QCloseEvent close;
            QCoreApplication::sendEvent(window->widget(), &close);
        } else {
            window->close();
        }
        EXPECT_EQ(slate->note(blank), nullptr) << "the untouched blank went as the window closed";
        EXPECT_NE(slate->note(written), nullptr);
        deleteLeftViews();
        EXPECT_EQ(view(DashboardSection::slate), nullptr) << "no page is kept behind the closed window";
        onRouter.setSection(DashboardSection::history); // a route while closed shows nothing
        onRouter.setSection(DashboardSection::slate);
        EXPECT_EQ(view(DashboardSection::slate), nullptr);

        window->present();
        ASSERT_NE(view(DashboardSection::slate), nullptr);
        EXPECT_EQ(view(DashboardSection::slate)->findChild<QLineEdit*>(QStringLiteral("search"))->text(), "")
            << "the next opening starts afresh";
        slate->wipeAll();
    }
}

// The embedded page's dictation button follows the take: "Stop dictating" while a take records into
// the Slate, without any change of the notes to redraw it.
TEST_F(SlatePageTest, TheDictationButtonFollowsTheTake) {
    auto window = makeWindow(router);
    const Uuid id = slate->newNote();
    slate->update(id, "Notiz");
    router.setSection(DashboardSection::slate);
    window->present();
    const auto mic = [&] {
        return view(DashboardSection::slate)->findChild<QAbstractButton*>(QStringLiteral("mic"));
    };
    ASSERT_NE(mic(), nullptr);
    EXPECT_EQ(mic()->toolTip().toStdString(), "Dictate into this note");
    takeState.followsRecording = true; // the change is announced before it takes effect
    takeState.intoSlate = true;
    takeState.recording.set(true);
    mainQueue->runUntilIdle();
    EXPECT_EQ(mic()->toolTip().toStdString(), "Stop dictating");
    takeState.recording.set(false);
    mainQueue->runUntilIdle();
    EXPECT_EQ(mic()->toolTip().toStdString(), "Dictate into this note");
}

} // namespace
} // namespace scrivet
