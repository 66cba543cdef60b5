// The floating Slate window offscreen: title, size and flags, only hidden when ordered out, its place
// kept under "ScrivetSlate", its sidebar's own remembered state, the shortcut label replaced with the
// view, the untouched blank let go as it hides unless a take records into the Slate, and the note's
// live editor writing edits back and showing dictation.

#include "SlateViewModelTesting.hpp"
#include "ScrivetMac/Slate/SlatePageWindow.hpp"
#include "ScrivetMac/Slate/SlateLiveEditor.hpp"

#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

namespace scrivet::slatetest {
namespace {

// Builds a real page window over the shared page fixture's store, clock, queue and defaults, then
// checks what the widget, its view model and the store hold after each step. The constructor makes
// one window; a test that needs a second life of it resets or replaces `window` while the same
// defaults stay, which is how a saved frame passes from one window to the next. Edits go from the
// live editor to the store, and dictation comes from the store back to the editor.
class SlateWindowTest : public ::testing::Test, protected SlatePageFixture {
protected:
    SlateWindowTest() {
        // Qt needs its application object before the first widget is constructed, so this call
        // precedes make().
        testsupport::offscreenApplication();
        window = make();
    }
    std::unique_ptr<SlatePageWindow> make(std::string hotkey = "Ctrl+Alt+S") {
        SlateView view;
        view.hotkeyLabel = std::move(hotkey);
        view.onInsert = [this](const std::string& text) { inserted.push_back(text); };
        return std::make_unique<SlatePageWindow>(
            SlatePageWindow::Dependencies{*store, clock, mainQueue, &defaults, appearance,
                                          [this](const std::string& text) { copied.push_back(text); },
                                          {}},
            std::move(view));
    }
    // Looked up afresh on each call, so no pointer outlives a replaced view. It is null when the
    // view has no editor, which is why the test asserts it before use.
    SlateLiveEditor* body() const { return window->widget()->findChild<SlateLiveEditor*>(QStringLiteral("editor")); }

    // Declared before the window that is handed it, so it is destroyed after that window.
    testsupport::FakeAppearance appearance;
    std::unique_ptr<SlatePageWindow> window;
};

TEST_F(SlateWindowTest, AToolWindowAboveOthersOnlyHiddenWhenOrderedOut) {
    QWidget* widget = window->widget();
    EXPECT_EQ(widget->windowTitle().toStdString(), "Slate");
    EXPECT_EQ(widget->size(), QSize(620, 440));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(widget->geometry().center(), area.center()) << "centred the first time";
    EXPECT_TRUE(widget->windowFlags() & Qt::Tool);
    EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window->isVisible());
    window->present(false);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(widget->testAttribute(Qt::WA_ShowWithoutActivating));
    window->orderOut();
    EXPECT_FALSE(window->isVisible());
    window->present(true);
    // The widget is the same one shown before, so present(true) has to clear the attribute that
    // present(false) set.
    EXPECT_FALSE(widget->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_FALSE(window->model().state().sidebarOpen) << "the panel's sidebar starts closed";
}

TEST_F(SlateWindowTest, HidingLetsAnUntouchedBlankGoUnlessATakeRecordsIntoTheSlate) {
    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "a take records" : "no take");
        const Uuid blank = window->model().newNote();
        window->present(false);
        // The flag must stand before orderOut, because the blank is kept or let go as the window
        // hides.
        window->setDictating(recording);
        window->orderOut();
        EXPECT_EQ(store->note(blank) != nullptr, recording);
        window->setDictating(false);
    }
}

TEST_F(SlateWindowTest, TheBodyWritesEditsBackAndShowsDictation) {
    const Uuid id = window->model().newNote();
    QApplication::processEvents();
    ASSERT_NE(body(), nullptr);
    ASSERT_TRUE(body()->insertAtCaret("Café um 8 — Zoë"));
    EXPECT_EQ(store->note(id)->text, "Café um 8 — Zoë");
    // The space before "und" comes from joining the two texts, as neither piece carries one.
    store->applyDictation("und Kuchen", std::string("raw"), id);
    EXPECT_EQ(body()->text(), "Café um 8 — Zoë und Kuchen");

    window->replaceView([] {
        SlateView view;
        view.hotkeyLabel = "Ctrl+Shift+N";
        return view;
    }());
    EXPECT_EQ(window->model().headerHint(), "Ctrl+Shift+N · hold to dictate");
    // The label shows capitals while the model keeps the hint's own case, so the change of case
    // belongs to the view.
    EXPECT_EQ(window->widget()->findChild<QLabel*>(QStringLiteral("hint"))->text(), "CTRL+SHIFT+N · HOLD TO DICTATE");
}

TEST_F(SlateWindowTest, TheWindowOpensWhereItWasLeftAtItsOwnSize) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    window->present(false);
    window->widget()->setGeometry(area.x() + 30, area.y() + 40, 900, 700);
    window.reset(); // a pending save is written when the window goes
    const auto saved = defaults.string(WindowFrame::defaultsKey("ScrivetSlate"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(WindowFrame::decode(*saved), (WindowFrame{area.x() + 30, area.y() + 40, 900, 700}));

    window = make();
    // Just the position is taken from the saved frame: it holds 900 by 700, yet the new window is
    // 620 by 440.
    EXPECT_EQ(window->widget()->geometry(), QRect(area.x() + 30, area.y() + 40, 620, 440));

    // A damaged saved frame is ignored: centred again.
    defaults.setString(WindowFrame::defaultsKey("ScrivetSlate"), "30 40 -1 abc");
    // make() runs before the assignment destroys the old window, so the new one reads the damaged
    // string first.
    window = make();
    EXPECT_EQ(window->widget()->geometry().center(), area.center());
}

} // namespace
} // namespace scrivet::slatetest
