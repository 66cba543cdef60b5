// The sign-in widget offscreen over a fake sign-in state: what each step shows, keys and clicks
// reaching the model (the code filter's write-back, Return where a button is disabled), the fields
// emptied for a new code and after a sign-out, the error line gone on typing, the notice line, texts
// from the state shown as plain text, the window kept and re-fronted, and reference renderings of each
// step in both schemes (Scripts/update-snapshots writes them), and every step redrawn in the scheme the
// desktop switched to.

#include "ScrivetMac/Account/FakeSignInAuth.hpp"
#include "ScrivetMac/Account/SignInView.hpp"
#include "ScrivetMac/Account/SignInWindow.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

namespace scrivet {
namespace {

using Calls = std::vector<std::string>;

// Each test drives the view from both ends: `auth.set` or `setPhase` plays the state coming in,
// typed keys and clicks play the user, and `auth.calls` holds what the view asked for in return,
// in order. Children are found by object name, so renaming a widget in the view breaks these
// tests.
class SignInViewTest : public ::testing::Test {
protected:
    template <class T>
    T* child(const char* name) {
        return test::namedChild<T>(view, name);
    }
    // `isVisibleTo` tells whether the child would show if the view did, so a step can be checked
    // without showing the view on screen.
    bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(&view); }

    // Declared first because members are built in this order and destroyed in reverse: Qt needs a
    // QApplication before the first widget, and the view must go before the `auth` and
    // `appearance` it was built with.
    QApplication& app = testsupport::offscreenApplication();
    test::FakeSignInAuth auth;
    testsupport::FakeAppearance appearance;
    SignInView view{auth, appearance};
};

TEST_F(SignInViewTest, EachPhaseShowsItsStepAndTheErrorUnderIt) {
    // The rows run on one view, one after the other, so each also checks that the widgets of the
    // step before are gone. An error is not tied to a phase: the last row shows "late" beside the
    // signed-in text.
    const struct {
        SignInState state;
        std::vector<const char*> visible;
        std::vector<const char*> hidden;
    } cases[] = {
        {{AuthPhaseSignedOut{}}, {"email", "sendCode"}, {"code", "verify", "differentEmail", "signedIn", "error"}},
        {{AuthPhaseCodeSent{"ada@x"}, std::string("Invalid or expired code.")},
         {"codeSent", "code", "verify", "differentEmail", "error"}, {"email", "sendCode", "signedIn"}},
        {{AuthPhaseSignedIn{"ada@x"}, std::string("late")}, {"signedIn", "error"}, {"email", "code", "verify"}},
    };
    int lastHeight = 0;
    for (const auto& c : cases) {
        auth.set(c.state);
        for (const auto* name : c.visible) EXPECT_TRUE(shown(name)) << name;
        for (const auto* name : c.hidden) EXPECT_FALSE(shown(name)) << name;
        EXPECT_EQ(view.width(), SignInView::viewWidth);
        // A row is compared with the one before it, so neighbouring rows must differ in height;
        // the first is compared with 0, which any laid-out view passes.
        EXPECT_NE(view.height(), lastHeight) << "the height follows the step";
        lastHeight = view.height();
    }
}

TEST_F(SignInViewTest, TextsFromTheStateAreShownAsPlainText) {
    // Both strings carry markup. A QLabel left at its default format guesses from the text and
    // would render the bold address or a link, so the format is checked as well as the text.
    auth.set({AuthPhaseCodeSent{"<b>ada</b>@x"}, std::string("Couldn't send code: <a href=\"x\">retry</a>")});
    for (const auto* name : {"codeSent", "error"}) EXPECT_EQ(child<QLabel>(name)->textFormat(), Qt::PlainText) << name;
    EXPECT_EQ(child<QLabel>("codeSent")->text(), "We sent a code to <b>ada</b>@x");
    EXPECT_EQ(child<QLabel>("error")->text(), "Couldn't send code: <a href=\"x\">retry</a>");
    auth.setPhase(AuthPhaseSignedIn{"<i>ada</i>@x"});
    EXPECT_EQ(child<QLabel>("signedIn")->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>("signedIn")->text(), "Signed in as <i>ada</i>@x");
}

// A whole server reply in the error stays a few lines: the window never outgrows the screen.
TEST_F(SignInViewTest, LongErrorIsCutAndKeepsTheWindowSmall) {
    const std::string reply(200000, 'x');
    auth.set({AuthPhaseSignedOut{}, "Couldn't send code: " + reply});
    const auto shown = child<QLabel>("error")->text();
    // The cut text is `maxErrorCharacters` long plus one for the ellipsis, which is a single
    // UTF-16 unit in a QString.
    EXPECT_EQ(shown.size(), qsizetype(SignInView::maxErrorCharacters + 1));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    EXPECT_LT(view.height(), 600);
    // Text within the limit comes back unchanged: these 8 characters take 11 bytes in UTF-8, and
    // neither the ë nor the dash is split or replaced.
    EXPECT_EQ(shownSignInError("Zoë — ok"), "Zoë — ok");
}

TEST_F(SignInViewTest, EmailStepSendsOnReturnAndOnTheEnabledButton) {
    auto* email = child<QLineEdit>("email");
    auto* send = child<QAbstractButton>("sendCode");
    test::typeText(email, "ada");
    EXPECT_FALSE(send->isEnabled());
    // Clicking a disabled button does nothing in Qt, so the one call recorded below comes from the
    // Return key.
    send->click();
    test::pressKey(email);
    EXPECT_EQ(auth.calls, Calls{"sendCode(ada)"}) << "Return sends without an @";
    test::typeText(email, "@x");
    EXPECT_TRUE(send->isEnabled());
    send->click();
    EXPECT_EQ(auth.calls, (Calls{"sendCode(ada)", "sendCode(ada@x)"}));
    auth.set({AuthPhaseSignedOut{}, std::nullopt, true});
    EXPECT_FALSE(send->isEnabled()) << "disabled while a send is in flight";
    test::pressKey(email);
    EXPECT_EQ(auth.calls.back(), "sendCode(ada@x)");
    // The size is needed beside `back()`: the last call has the same text as the one before, and
    // the count of 3 proves that Return was passed on while the button was disabled.
    EXPECT_EQ(auth.calls.size(), 3u);
}

TEST_F(SignInViewTest, CodeFieldKeepsOnlyDigitsAndVerifyWaitsForSix) {
    view.show();
    auth.setPhase(AuthPhaseCodeSent{"ada@x"});
    auto* code = child<QLineEdit>("code");
    auto* verify = child<QAbstractButton>("verify");
    // The space and the hyphen are dropped, which leaves five digits, one short of what the button
    // wants.
    test::typeText(code, "12 34-5");
    EXPECT_EQ(code->text(), "12345");
    EXPECT_FALSE(verify->isEnabled());
    verify->click();
    test::pressKey(code);
    EXPECT_EQ(auth.calls, Calls{"verify(12345)"}) << "Return verifies whatever the length";
    test::typeText(code, "6");
    EXPECT_EQ(code->text(), "123456");
    EXPECT_TRUE(verify->isEnabled());
    // `insert` replaces the selection in one step, as a paste would, so the filter meets ten
    // digits at once and keeps the first eight. The button is still enabled at eight: six is the
    // least length, not the exact one.
    code->selectAll();
    code->insert("9876543210"); // a pasted 10-digit number
    EXPECT_EQ(code->text(), "98765432");
    verify->click();
    EXPECT_EQ(auth.calls.back(), "verify(98765432)");
}

TEST_F(SignInViewTest, DifferentEmailReturnsWithTheAddressKeptAndANewCodeStartsEmpty) {
    test::typeText(child<QLineEdit>("email"), "ada@x");
    auth.setPhase(AuthPhaseCodeSent{"ada@x"});
    test::typeText(child<QLineEdit>("code"), "42");
    // The click asks the model to sign out, and the email step is back without the test setting a
    // phase. A code step left this way keeps the address, unlike the end of a session.
    child<QAbstractButton>("differentEmail")->click();
    EXPECT_EQ(auth.calls, Calls{"signOut"});
    EXPECT_TRUE(shown("email"));
    EXPECT_EQ(child<QLineEdit>("email")->text(), "ada@x");
    auth.setPhase(AuthPhaseCodeSent{"ada@x"});
    EXPECT_EQ(child<QLineEdit>("code")->text(), "");
}

// After a session ends the fields are empty: the new code typed is the whole code.
TEST_F(SignInViewTest, FieldsAreEmptyForTheSignInAfterASignOut) {
    test::typeText(child<QLineEdit>("email"), "ada@x");
    auth.setPhase(AuthPhaseCodeSent{"ada@x"});
    test::typeText(child<QLineEdit>("code"), "654321");
    auth.setPhase(AuthPhaseSignedIn{"ada@x"});
    auth.setPhase(AuthPhaseSignedOut{});
    EXPECT_EQ(child<QLineEdit>("email")->text(), "");
    test::typeText(child<QLineEdit>("email"), "ada@x");
    auth.setPhase(AuthPhaseCodeSent{"ada@x"});
    // Typing adds to what the field holds. With the old code kept, the field would read
    // "654321123456" cut to eight digits, "65432112", and `verify` would send that.
    test::typeText(child<QLineEdit>("code"), "123456");
    EXPECT_EQ(child<QLineEdit>("code")->text(), "123456");
    child<QAbstractButton>("verify")->click();
    EXPECT_EQ(auth.calls.back(), "verify(123456)");
}

TEST_F(SignInViewTest, TypingTakesTheErrorLineAwayAndTheNoticeShowsAbove) {
    auth.set({AuthPhaseSignedOut{}, std::string("Couldn't send code: Unable to validate email address: invalid format.")});
    EXPECT_TRUE(shown("error"));
    EXPECT_FALSE(shown("notice"));
    test::typeText(child<QLineEdit>("email"), "a");
    EXPECT_FALSE(shown("error"));
    // Taken after the error line has gone, so the growth measured below comes from the notice
    // alone.
    const int height = view.height();
    auth.showNotice("Please sign in to <b>dictate</b>");
    EXPECT_TRUE(shown("notice"));
    EXPECT_EQ(child<QLabel>("notice")->textFormat(), Qt::PlainText);
    EXPECT_EQ(child<QLabel>("notice")->text(), "Please sign in to <b>dictate</b>");
    EXPECT_GT(view.height(), height) << "the window grows by the line";
    EXPECT_LT(child<QLabel>("notice")->mapTo(&view, QPoint()).y(), child<QLineEdit>("email")->mapTo(&view, QPoint()).y());
}

TEST(SignInWindowTest, OpenBuildsTheWindowOnceAndCentresItEveryTime) {
    testsupport::offscreenApplication();
    test::FakeSignInAuth auth;
    testsupport::FakeAppearance appearance;
    SignInWindow window(auth, appearance);
    EXPECT_EQ(window.window(), nullptr);
    window.open();
    auto* built = window.window();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->windowTitle(), "Velmora");
    const auto flags = built->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(built->minimumSize(), built->maximumSize()) << "not resizable";
    EXPECT_TRUE(built->isVisible());
    const auto centre = built->screen()->availableGeometry().center();
    // Moved to the corner so that the second `open` has to centre the window again; without this,
    // a window left where it was would pass the last check.
    built->move(0, 0);
    window.close();
    EXPECT_FALSE(built->isVisible());
    window.open();
    EXPECT_EQ(window.window(), built) << "kept for the process";
    EXPECT_TRUE(built->isVisible());
    // Whole-pixel centres round, so the two may lie up to 2 pixels apart, both axes added
    // together.
    EXPECT_LE((built->frameGeometry().center() - centre).manhattanLength(), 2);
}

// Labels, fields and the error line take the desktop's new scheme at their next paint.
TEST(SignInViewRendering, EachStepFollowsTheDesktopIntoTheDarkScheme) {
    testsupport::offscreenApplication();
    const SignInState states[] = {
        {AuthPhaseSignedOut{}},
        {AuthPhaseCodeSent{"ada@exämple.com"}, std::string("Invalid or expired code.")},
        {AuthPhaseSignedIn{"ada@exämple.com"}},
    };
    for (const auto& state : states) {
        test::FakeSignInAuth auth;
        auth.set(state);
        EXPECT_TRUE(test::followsASwitchToDark([&](const Appearance& appearance) {
            auto view = std::make_unique<SignInView>(auth, appearance);
            test::typeText(view->findChild<QLineEdit*>("code"), "12");
            // A focused field draws a caret, which could differ between two renderings of the same
            // state.
            view->findChild<QLineEdit*>("code")->clearFocus();
            return view;
        })) << int(state.phase.index());
    }
}

TEST(SignInViewRendering, StepsMatchTheirReferenceRenderings) {
    testsupport::offscreenApplication();
    const struct {
        const char* name;
        SignInState state;
        const char* email;
        const char* code;
    } steps[] = {
        {"email", {AuthPhaseSignedOut{}}, "ada@exämple.com", ""},
        {"code-error", {AuthPhaseCodeSent{"ada@exämple.com"}, std::string("Invalid or expired code.")}, "", "12345"},
        {"signed-in", {AuthPhaseSignedIn{"ada@exämple.com"}}, "", ""},
        {"dictation-notice", {AuthPhaseSignedOut{}, std::nullopt, false, std::string(SignInText::dictationNeedsSignIn)}, "",
         ""},
    };
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const auto& step : steps) {
            test::FakeSignInAuth auth;
            testsupport::FakeAppearance appearance;
            appearance.scheme = scheme;
            SignInView view(auth, appearance);
            // The order matters: the email goes in before the step is set, and the code after it,
            // since a new code-sent phase empties the code field.
            test::typeText(view.findChild<QLineEdit*>("email"), QString::fromUtf8(step.email));
            auth.set(step.state);
            test::typeText(view.findChild<QLineEdit*>("code"), QString::fromUtf8(step.code));
            auth.set(step.state); // the error the typing took away
            view.findChild<QLineEdit*>("email")->clearFocus();
            view.findChild<QLineEdit*>("code")->clearFocus();
            const std::string name = std::string("signin-") + step.name + (scheme == ColorScheme::dark ? "-dark" : "-light");
            EXPECT_TRUE(testsupport::matchesSnapshot(view, SCRIVET_ACCOUNT_SNAPSHOTS, name, 1.0));
        }
    }
}

} // namespace
} // namespace scrivet
