// The name prompt's model (the trim, Continue's test, what submit and skip run) by tables; its widget
// offscreen (texts, typed names, Return and Ctrl+Return once each, Skip); its window (the close button
// reported, the owner's close not, a window dropped from inside its own action); reference renderings
// in both schemes (Scripts/update-snapshots writes them), and the prompt redrawn in the scheme the
// desktop switched to.

#include "ScrivetMac/Account/NamePromptView.hpp"
#include "ScrivetMac/Account/NamePromptViewModel.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <string>
#include <vector>

namespace scrivet {
namespace nameprompt_view_tests {

using Calls = std::vector<std::string>;

// Only the ends are trimmed: "  Ada   Lovelace\t " becomes "Ada   Lovelace" with its three inner
// spaces. A no-break space is neither a space nor a tab here, so alone it still counts as a name
// and is submitted.
TEST(NamePromptViewModelTest, SubmitHandsOverTheNameTrimmedOfSpacesAndTabsOnly) {
    const struct {
        const char* typed;
        bool canContinue;
        Calls calls;
    } cases[] = {
        {"", false, {}},
        {"   ", false, {}},
        {" \t \t", false, {}},
        {"Ada", true, {"submit(Ada)"}},
        {"  Ada   Lovelace\t ", true, {"submit(Ada   Lovelace)"}},
        {"\tZoë-Anne O'Brien ", true, {"submit(Zoë-Anne O'Brien)"}},
        // Line breaks are not trimmed here: the save's normalisation takes them.
        {"\nAda\n", true, {"submit(\nAda\n)"}},
        {"\u00a0", true, {"submit(\u00a0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Calls calls;
        NamePromptViewModel model([&](const std::string& name) { calls.push_back("submit(" + name + ")"); },
                                  [&] { calls.push_back("skip"); });
        EXPECT_EQ(model.name(), "");
        model.setName(c.typed);
        EXPECT_EQ(model.canContinue(), c.canContinue);
        // Called for the blank rows too: submit has to refuse by itself, since Return can reach it
        // without the button.
        model.submit();
        EXPECT_EQ(calls, c.calls);
        model.skip();
        EXPECT_EQ(calls.back(), "skip") << "skip works whatever is typed";
    }
}

// The application comes first because Qt needs one before a widget is made. The view comes last
// because its callbacks write to calls and it is built on appearance.
class NamePromptViewTest : public ::testing::Test {
protected:
    template <class T>
    T* child(const char* name) {
        return test::namedChild<T>(view, name);
    }

    QApplication& app = testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    Calls calls;
    NamePromptView view{[this](const std::string& name) { calls.push_back("submit(" + name + ")"); },
                        [this] { calls.push_back("skip"); }, appearance};
};

TEST_F(NamePromptViewTest, ShowsItsTextsWithAnEmptyFieldAndContinueDisabled) {
    // The whole list is compared, so an added label or another order fails as well. Plain text
    // keeps Qt from reading a label as markup.
    std::vector<QString> texts;
    for (auto* label : view.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        texts.push_back(label->text());
    }
    EXPECT_EQ(texts, (std::vector<QString>{"What's your name?", "So Velmora spells it right in your transcripts."}));
    EXPECT_EQ(child<QLineEdit>("name")->placeholderText(), "Your name");
    EXPECT_EQ(child<QLineEdit>("name")->text(), "");
    EXPECT_EQ(child<QAbstractButton>("skip")->text(), "Skip");
    EXPECT_EQ(child<QAbstractButton>("continue")->text(), "Continue");
    EXPECT_FALSE(child<QAbstractButton>("continue")->isEnabled());
    EXPECT_EQ(view.width(), NamePromptView::viewWidth);
}

TEST_F(NamePromptViewTest, ContinueFollowsTheTypedNameAndSubmitsItTrimmed) {
    auto* field = child<QLineEdit>("name");
    auto* next = child<QAbstractButton>("continue");
    test::typeText(field, "  \t ");
    EXPECT_FALSE(next->isEnabled());
    // A disabled button ignores click(), so this proves only the button's side. The two key
    // presses after it take another way in, where the blank name has to be refused again.
    next->click();
    test::pressKey(field, Qt::NoModifier);
    test::pressKey(field, Qt::ControlModifier);
    EXPECT_TRUE(calls.empty()) << "a blank name is never submitted";

    test::typeText(field, QString::fromUtf8("José  María "));
    EXPECT_TRUE(next->isEnabled());
    next->click();
    EXPECT_EQ(calls, Calls{"submit(José  María)"});
}

TEST_F(NamePromptViewTest, ReturnAndCtrlReturnSubmitOncePerPress) {
    // A hidden widget cannot take the keyboard focus, which the loop below gives to each target in
    // turn.
    view.show();
    auto* field = child<QLineEdit>("name");
    test::typeText(field, "Ada");
    // Each row is one press and the submits it may cause. Keypad Enter arrives as its own key with
    // the keypad modifier, so it has its own row. Ctrl+Return submits from Skip as well, while
    // plain Return there does nothing.
    const struct {
        const char* name;
        QWidget* target;
        Qt::KeyboardModifiers modifiers;
        int key;
        int submits;
    } presses[] = {
        {"Return in the field", field, Qt::NoModifier, Qt::Key_Return, 1},
        {"Enter in the field", field, Qt::KeypadModifier, Qt::Key_Enter, 1},
        {"Ctrl+Return in the field", field, Qt::ControlModifier, Qt::Key_Return, 1},
        {"Ctrl+Return on Skip", child<QWidget>("skip"), Qt::ControlModifier, Qt::Key_Return, 1},
        {"Return on Skip", child<QWidget>("skip"), Qt::NoModifier, Qt::Key_Return, 0},
    };
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        calls.clear();
        press.target->setFocus();
        test::pressKey(press.target, press.modifiers, press.key);
        // The exact size catches a press handled twice, say by the field and by a shortcut, which
        // would give 2. For Return on Skip it must be 0, so skip may not run either.
        EXPECT_EQ(calls.size(), std::size_t(press.submits));
        for (const auto& call : calls) EXPECT_EQ(call, "submit(Ada)");
    }
}

// The typed name could be submitted, so a Skip that also saved it would show up as a second call.
TEST_F(NamePromptViewTest, SkipRunsOnlySkip) {
    test::typeText(child<QLineEdit>("name"), "Ada");
    child<QAbstractButton>("skip")->click();
    EXPECT_EQ(calls, Calls{"skip"});
}

// Records the window's three actions in one list, so their order and number can be compared. The
// actions capture this object, so it must outlive the window they are given to.
struct WindowEvents {
    Calls calls;
    NamePromptActions actions() {
        return {[this](const std::string& name) { calls.push_back("submit(" + name + ")"); },
                [this] { calls.push_back("skip"); }, [this] { calls.push_back("closed"); }};
    }
};

TEST(QtNamePromptWindowTest, TheCloseButtonIsReportedTheOwnersCloseIsNot) {
    testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    WindowEvents events;
    {
        QtNamePromptWindow window(events.actions(), appearance);
        window.present();
        ASSERT_TRUE(window.view()->isVisible());
        EXPECT_EQ(window.view()->windowTitle(), "Velmora");
        EXPECT_FALSE(window.view()->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(window.view()->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        window.view()->close(); // as the title bar's button does
        // The second close finds the window already closed and must not be reported again: the
        // list still holds a single "closed".
        window.view()->close();
        EXPECT_EQ(events.calls, Calls{"closed"});
    }
    // Drops whatever the first window may have reported while being destroyed, so the second half
    // starts from an empty list.
    events.calls.clear();
    // A QPointer turns null when its widget is deleted, so it can still be asked once the window
    // that owned the widget is gone.
    QPointer<NamePromptView> released;
    {
        QtNamePromptWindow window(events.actions(), appearance);
        window.present();
        released = window.view();
        window.close();
        EXPECT_FALSE(released->isVisible());
    }
    EXPECT_TRUE(events.calls.empty());
    // Deferred deletions wait for an event loop, and none runs in this test, so they are delivered
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(released.isNull()) << "the widget is released once back in the event loop";
}

// The prompt drops its window from inside the window's own Skip click: the widget must outlive the click.
TEST(QtNamePromptWindowTest, AWindowDroppedFromItsOwnActionIsReleasedAfterwards) {
    testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    std::unique_ptr<NamePromptWindow> window;
    bool closed = false;
    // The skip action resets the very variable that holds the window, so window and closed are
    // declared first and captured by reference.
    window = qtNamePromptWindows(appearance)(
        {[](const std::string&) {}, [&] { window.reset(); }, [&] { closed = true; }});
    window->present();
    // The view is reached through the concrete class and kept in a QPointer, because window itself
    // is null after the click.
    QPointer<NamePromptView> view = static_cast<QtNamePromptWindow&>(*window).view();
    view->findChild<QAbstractButton*>("skip")->click();
    EXPECT_EQ(window, nullptr);
    EXPECT_FALSE(closed) << "the owner's close is not reported back";
    // Still being there shows that the deletion was put off, not done inside the click. It is an
    // assertion because the next line dereferences the view.
    ASSERT_FALSE(view.isNull());
    EXPECT_FALSE(view->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
}

// The title, the line under it and the field's text and placeholder take the new scheme at their next paint.
TEST(NamePromptSnapshotTest, FollowsTheDesktopIntoTheDarkScheme) {
    testsupport::offscreenApplication();
    // The empty field shows its placeholder and the filled one its text, so both colours are put
    // through the switch.
    for (const char* typed : {"", "Zoë-Anne O'Brien"}) {
        // The view must be built on the appearance passed in, as that is the one the helper
        // switches.
        EXPECT_TRUE(test::followsASwitchToDark([&](const Appearance& appearance) {
            auto view = std::make_unique<NamePromptView>([](const std::string&) {}, [] {}, appearance);
            view->findChild<QLineEdit*>("name")->setText(QString::fromUtf8(typed));
            return view;
        })) << typed;
    }
}

// Two schemes by two texts make four pictures. An empty field in the light scheme, for example, is
// compared with "nameprompt-empty-light".
TEST(NamePromptSnapshotTest, MatchesTheReferenceRenderings) {
    testsupport::offscreenApplication();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const char* typed : {"", "Zoë-Anne O'Brien"}) {
            testsupport::FakeAppearance appearance;
            // Set before the view is built, so the picture shows a prompt opened in that scheme,
            // not one that was switched to it.
            appearance.scheme = scheme;
            NamePromptView view([](const std::string&) {}, [] {}, appearance);
            view.findChild<QLineEdit*>("name")->setText(QString::fromUtf8(typed));
            // An empty text starts with its terminating zero, so *typed is false and the name gets
            // "empty".
            const std::string name = std::string("nameprompt-") + (*typed ? "typed" : "empty") +
                                     (scheme == ColorScheme::dark ? "-dark" : "-light");
            EXPECT_TRUE(testsupport::matchesSnapshot(view, SCRIVET_ACCOUNT_SNAPSHOTS, name, 1.0));
        }
    }
}

} // namespace nameprompt_view_tests
} // namespace scrivet
