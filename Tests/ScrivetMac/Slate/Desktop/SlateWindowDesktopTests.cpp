// The Slate window on a real X server with a window manager (Scripts/desktop-session): brought forward
// without activation it leaves the focus where the user works; with activation it takes it, also when
// it is already shown. Skipped without DISPLAY.

#include "../SlateNotebookTesting.hpp"
#include "ScrivetMac/Slate/SlatePageWindow.hpp"

#include "Support/FakeAppearance.hpp"

#include "Support/DesktopApplication.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/QtLeaksAtExit.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include <memory>
#include <string>

// xdotool starts as a child process; the sanitizer must let Qt's threads stay behind in the fork.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

class SlateWindowDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::desktopApplication(); }

    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs the X11 platform";
        other_ = test::focusedOtherWindow();
        ASSERT_NE(other_, nullptr) << "the window manager never focused the other window";
    }
    // Whether the X server shows the window (mapped and viewable).
    static bool mapped(const QWidget& window) {
        return test::runDesktopCommand("xwininfo -id " + std::to_string(window.winId())).find("IsViewable") !=
               std::string::npos;
    }

    ManualClock clock_;
    slatetest::TestSlateNotebook notebook_{clock_};
    SlateStoreNotebook& store_ = notebook_.notebook;
    std::unique_ptr<QWidget> other_;
};

TEST_F(SlateWindowDesktopTest, WithoutActivationTheFocusStaysWithActivationTheSlateTakesIt) {
    testsupport::FakeAppearance appearance;
    SlatePageWindow window({store_.store(), clock_, notebook_.queue, nullptr, appearance, nullptr, nullptr}, SlateView{});
    window.present(false);
    ASSERT_TRUE(test::pumpUntil([&] { return mapped(*window.widget()); })) << "the Slate never appeared";
    QElapsedTimer settle; // a focus change the window manager would make arrives within this
    settle.start();
    test::pumpUntil([&] { return settle.elapsed() > 300; });
    EXPECT_EQ(test::focusedWindow(), std::to_string(other_->winId()) + "\n") << "the focus stayed in the editor";

    window.present(true);
    EXPECT_TRUE(test::focusReaches(*window.widget())) << "activation brings the shown Slate the focus";

    window.orderOut();
    ASSERT_TRUE(test::pumpUntil([&] { return !mapped(*window.widget()); }));
    window.present(true);
    EXPECT_TRUE(test::focusReaches(*window.widget())) << "a hidden Slate comes back with the focus";
}

// A user at the real desktop: a list started on the empty last line, a collection named in its field
// at once, and Ctrl+Return from the search field. With SCRIVET_DESKTOP_SHOTS set, the window is
// written there as PNGs to look at.
TEST_F(SlateWindowDesktopTest, AListACollectionAndControlReturnFromTheSearchField) {
    testsupport::FakeAppearance appearance;
    std::vector<std::string> inserted;
    SlateView view;
    view.hotkeyLabel = "Alt+Super+S";
    view.onInsert = [&](const std::string& text) { inserted.push_back(text); };
    const Uuid id = store_.store().newNote();
    SlatePageWindow window({store_.store(), clock_, notebook_.queue, nullptr, appearance, nullptr, nullptr}, std::move(view));
    window.present(true);
    if (!window.model().state().sidebarOpen) window.model().toggleSidebar();
    clock_.advance(std::chrono::seconds(1)); // the sidebar's slide runs on the manual clock
    notebook_.queue.runUntilIdle();
    ASSERT_TRUE(test::focusReaches(*window.widget()));
    const auto shot = [&](const char* name) {
        if (const char* folder = std::getenv("SCRIVET_DESKTOP_SHOTS"))
            window.widget()->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
    };
    const auto click = [](QWidget* widget) {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        test::runDesktopCommand("xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                                " click 1");
    };
    const auto text = [&] { return store_.store().note(id)->text; };

    auto* editor = window.widget()->findChild<QWidget*>(QStringLiteral("editor"));
    ASSERT_NE(editor, nullptr);
    click(editor);
    test::runDesktopCommand("xdotool type --delay 20 milk");
    test::runDesktopCommand("xdotool key Return");
    ASSERT_TRUE(test::pumpUntil([&] { return text() == "milk\n"; })) << text();
    click(window.widget()->findChild<QWidget*>(QStringLiteral("checklist")));
    test::runDesktopCommand("xdotool type --delay 20 eggs");
    EXPECT_TRUE(test::pumpUntil([&] { return text() == "milk\n- [ ] eggs"; })) << text();
    shot("slate-list");

    click(window.widget()->findChild<QWidget*>(QStringLiteral("newCollection")));
    test::runDesktopCommand("xdotool type --delay 20 Groceries");
    test::runDesktopCommand("xdotool key Return");
    EXPECT_TRUE(test::pumpUntil([&] { return store_.store().collections().size() == 1; }))
        << "the name typed at once went into the field";
    if (!store_.store().collections().empty()) {
        EXPECT_EQ(store_.store().collections()[0].name, "Groceries");
    }
    shot("slate-collection");

    click(window.widget()->findChild<QWidget*>(QStringLiteral("search")));
    test::runDesktopCommand("xdotool key ctrl+Return");
    EXPECT_TRUE(test::pumpUntil([&] { return !inserted.empty(); })) << "Ctrl+Return from the search field";
    if (!inserted.empty()) {
        EXPECT_EQ(inserted.front(), "milk\n- [ ] eggs");
    }
    shot("slate-after-insert");
}

} // namespace
} // namespace scrivet
