// The onboarding window and its screens offscreen over the windows' fakes: the frame, the ticks, each
// screen's buttons reaching the model and its hooks, a grant shown in place, the practice take landing
// in the sandbox and its success, the sign-in note without an account, the launch-at-login switch and
// Finish, the close button reporting once while a replaced window never does, reference renderings of
// every screen in both schemes, and a switch of the desktop's scheme followed at the next paint.

#include "ScrivetMac/Account/FakeSignInAuth.hpp"
#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"
#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"
#include "ScrivetMac/Onboarding/OnboardingScreens.hpp"
#include "ScrivetMac/Onboarding/OnboardingView.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>

#include <gtest/gtest.h>

namespace scrivet::onboardingtest {
namespace {

// The sign-in state and the appearance outlive the windows that hold them.
struct ViewPieces {
    test::FakeSignInAuth auth;
    testsupport::FakeAppearance appearance;
};

// ViewPieces has to stay the first base: bases are built in order and destroyed in reverse, so
// auth and appearance exist before the factories that refer to them and are still there while
// OnboardingWorld lets its windows go.
class ViewWorld : public ViewPieces, public OnboardingWorld {
public:
    ViewWorld() {
        // Qt needs its application object before the first widget is made, so this comes ahead of
        // build.
        testsupport::offscreenApplication();
        build(nullptr, [this] { return makeSignInWindowHandle(auth, appearance); },
              [this](OnboardingViewInputs inputs) { return makeOnboardingWindow(std::move(inputs), appearance); });
    }

    // The open onboarding window: the visible top-level widget of that name.
    static QWidget* view() {
        // The window is looked up on each call instead of being kept, so after a replacement this
        // finds the new one: the old window is hidden but may still exist until the main queue
        // runs, and the visibility test rules it out.
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "onboarding" && widget->isVisible()) return widget;
        return nullptr;
    }
    static std::string screen() {
        // The cast checks nothing at run time; it relies on the object name "onboarding" belonging
        // to an OnboardingView. With no window open, "(none)" makes a comparison fail with
        // readable text instead of following a null pointer.
        auto* window = static_cast<OnboardingView*>(view());
        return window && window->screen() ? window->screen()->objectName().toStdString() : "(none)";
    }
    // Searches only the current screen, since names such as "primary" and "skip" recur from screen
    // to screen. Null means either that the screen has no such widget or that it is hidden, so a
    // test expecting null accepts both.
    static QWidget* shown(const char* name) {
        auto* window = static_cast<OnboardingView*>(view());
        if (!window || !window->screen()) return nullptr;
        auto* found = window->screen()->findChild<QWidget*>(QString::fromLatin1(name));
        // isVisibleTo asks whether the widget would show if the window did, so it follows explicit
        // hiding between the widget and the window and not the state of the window itself.
        return found && found->isVisibleTo(window) ? found : nullptr;
    }
    static void click(const char* name) {
        auto* button = qobject_cast<QAbstractButton*>(shown(name));
        // A failed ASSERT returns from click alone; the calling test goes on with its next line.
        // The cast gives null for a missing or hidden widget as well as for one that is not a
        // button.
        ASSERT_NE(button, nullptr) << name;
        button->click();
        settle();
    }
    // The view follows published changes on the next turn of Qt's loop.
    static void settle() { QCoreApplication::processEvents(); }
    // The order matters: moving the clock makes timed work due, the main queue then runs it and
    // changes the model, and Qt's loop finally brings the view up to date. With Duration::zero()
    // it only delivers work already due, such as an answer to a permission request.
    void pass(Duration time) {
        clock.advance(time);
        mainQueue.runUntilIdle();
        settle();
    }
};

class OnboardingViewTest : public ::testing::Test, protected ViewWorld {
protected:
    // Runs before the bases are destroyed, so onboarding ends while the model, fakes and
    // appearance still exist. Draining the main queue afterwards lets closed windows be destroyed
    // here, not left waiting in a queue that is about to go.
    ~OnboardingViewTest() override {
        if (windows) windows->completeOnboarding();
        mainQueue.runUntilIdle();
        settle();
    }
};

TEST_F(OnboardingViewTest, TheWindowIsVelmoraCentredWithTheTicksOverTheStepsScreen) {
    // Both permissions are withheld so that the walk stops at each step; a permission already
    // granted would let its screen be passed over.
    permissions.microphone = false;
    permissions.trusted = false;
    windows->openOnboarding(OnboardingStep::welcome);
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->windowTitle().toStdString(), "Velmora");
    EXPECT_EQ(view()->size(), QSize(520, 640));
    const QPoint offCentre = view()->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
    // The horizontal and vertical offsets are added: 1 and 3 make 4 and pass, 3 and 2 make 5 and
    // fail. The slack is for the frame a platform may add once the window is shown.
    EXPECT_LE(offCentre.manhattanLength(), 4);
    EXPECT_EQ(screen(), "welcome");
    EXPECT_NE(view()->findChild<ProgressTicks*>("ticks"), nullptr);

    click("primary");
    EXPECT_EQ(screen(), "microphone");
    click("skip");
    EXPECT_EQ(screen(), "accessibility");
    click("skip");
    EXPECT_EQ(screen(), "hotkey");
    click("continueWithoutTrying");
    EXPECT_EQ(screen(), "done");
    // Events are not cleared during the walk, so this counts from the opening onwards: reaching
    // the last screen flashes the pointer once, and no earlier step does.
    EXPECT_EQ(std::count(events.begin(), events.end(), "flashPointer"), 1);
}

TEST_F(OnboardingViewTest, WelcomesSkipEndsOnboardingWithoutAnotherStep) {
    windows->openOnboarding(OnboardingStep::welcome);
    events.clear();
    click("skip");
    EXPECT_FALSE(windows->isOnboardingOpen());
    // The exact list matters: settings are saved once and no permission request or take event
    // appears between the click and the dashboard.
    EXPECT_EQ(events, (Events{"saveSettings", "rebuildMenu", "openDashboard"})) << "nothing asked, no other step";
}

TEST_F(OnboardingViewTest, TheMicrophoneScreenAsksThenOffersSettingsAndShowsTheGrantInPlace) {
    permissions.microphone = false;
    permissions.trusted = false;
    windows->openOnboarding(OnboardingStep::microphone);
    EXPECT_NE(shown("primary"), nullptr);
    EXPECT_EQ(shown("openSettings"), nullptr);
    EXPECT_EQ(shown("granted"), nullptr);
    click("primary");
    // The request stays open in the fake until the test calls the stored callback, so the refusal
    // arrives as a separate, later event, as a real answer would.
    ASSERT_TRUE(permissions.pendingMic);
    permissions.pendingMic(false); // refused
    // No time passes here, so the change comes from the answer itself and not from the next poll.
    pass(Duration::zero());
    EXPECT_TRUE(model()->micDenied.value());
    EXPECT_EQ(shown("primary"), nullptr);
    ASSERT_NE(shown("openSettings"), nullptr);
    auto* message = qobject_cast<QLabel*>(shown("message"));
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().startsWith("Velmora can't reach your microphone."));
    events.clear();
    click("openSettings");
    EXPECT_EQ(events, Events{"openSettings sound"}) << "the sound settings open; nothing is asked again";

    permissions.microphone = true; // granted in the desktop's settings
    // Nothing tells the model about a grant made outside the window; it notices at its next poll,
    // one interval later. The screen stays put at first so that the badge can be seen, and moves
    // on only after grantPause.
    pass(OnboardingModel::pollInterval);
    EXPECT_EQ(screen(), "microphone");
    ASSERT_NE(shown("granted"), nullptr);
    // The opacity effect is set on the badge's parent, so the fade covers the whole row and must
    // be looked for there.
    EXPECT_NE(qobject_cast<QGraphicsOpacityEffect*>(shown("granted")->parentWidget()->graphicsEffect()), nullptr)
        << "the badge comes in fading";
    EXPECT_NE(shown("continue"), nullptr);
    EXPECT_EQ(shown("skip"), nullptr);
    EXPECT_EQ(shown("openSettings"), nullptr);
    pass(OnboardingModel::grantPause);
    EXPECT_EQ(screen(), "accessibility");
}

// Refused, with no sound settings tool installed: no button to press, the message says what to check,
// and "Skip for now" stays.
TEST_F(OnboardingViewTest, ARefusedMicrophoneWithoutASoundSettingsToolSaysWhatToCheck) {
    permissions.microphone = false;
    // This takes the settings button away after a refusal; the first button goes because the
    // question has already been answered.
    permissions.soundSettings = false;
    windows->openOnboarding(OnboardingStep::microphone);
    click("primary");
    ASSERT_TRUE(permissions.pendingMic);
    permissions.pendingMic(false);
    pass(Duration::zero());
    for (const char* hidden : {"primary", "openSettings"}) EXPECT_EQ(shown(hidden), nullptr) << hidden;
    EXPECT_NE(shown("skip"), nullptr);
    auto* message = qobject_cast<QLabel*>(shown("message"));
    ASSERT_NE(message, nullptr);
    // The expected text comes from microphoneOffNote with the same answer about the tool, false,
    // so the test follows a change of wording.
    EXPECT_EQ(message->text().toStdString(), microphoneOffNote(false, OnboardingText::notes));
}

// "Allow accessibility" turns the desktop's switch on; each outcome shows under the diagram.
TEST_F(OnboardingViewTest, AllowAccessibilityShowsWhatTurningTheSwitchOnAchieved) {
    permissions.trusted = false;
    windows->openOnboarding(OnboardingStep::accessibility);
    EXPECT_EQ(shown("note"), nullptr);
    // The three outcomes run through one window, so each note also has to replace the one before
    // it.
    for (const auto outcome :
         {AccessibilitySwitchOutcome::noService, AccessibilitySwitchOutcome::refused, AccessibilitySwitchOutcome::on}) {
        events.clear();
        click("primary");
        EXPECT_EQ(events, Events{"turnOnAccessibility"});
        ASSERT_TRUE(permissions.pendingSwitch);
        // The callback is taken out and its slot emptied before it is called. Otherwise the
        // ASSERT_TRUE of the next round could pass on the old callback without the click having
        // asked again.
        std::exchange(permissions.pendingSwitch, nullptr)(outcome); // answered on the switch's queue
        pass(Duration::zero());
        auto* note = qobject_cast<QLabel*>(shown("note"));
        ASSERT_NE(note, nullptr) << toRaw(outcome);
        EXPECT_EQ(note->text().toStdString(), accessibilityNote(outcome, OnboardingText::notes));
    }
    // Even the outcome "on" does not leave the screen: trusted is still false in the fake, and it
    // is the permission that moves onboarding on, not the answer from the switch.
    EXPECT_EQ(screen(), "accessibility");
}

// Without a tool for the desktop's accessibility settings, no button offers them.
TEST_F(OnboardingViewTest, TheAccessibilityScreenOffersSettingsOnlyWhereAToolShowsThem) {
    permissions.trusted = false;
    permissions.accessibilitySettings = false;
    windows->openOnboarding(OnboardingStep::accessibility);
    EXPECT_EQ(shown("openSettings"), nullptr);
    EXPECT_NE(shown("primary"), nullptr);
    EXPECT_NE(shown("skip"), nullptr);
}

TEST_F(OnboardingViewTest, TheAccessibilityScreenPromptsAndItsGrantHidesEveryOtherButton) {
    permissions.trusted = false;
    windows->openOnboarding(OnboardingStep::accessibility);
    events.clear();
    click("primary");
    EXPECT_EQ(events, (Events{"turnOnAccessibility"}));
    // The switch request has not been answered yet, and the settings button is usable meanwhile.
    EXPECT_NE(shown("openSettings"), nullptr);
    EXPECT_NE(shown("diagram"), nullptr);
    click("openSettings");
    EXPECT_EQ(events, (Events{"turnOnAccessibility", "openSettings accessibility"}));
    events.clear();
    permissions.trusted = true;
    pass(OnboardingModel::pollInterval);
    // The poll that finds the permission also installs the key tap and rebuilds the menu, both
    // before the user presses Continue.
    EXPECT_EQ(events, (Events{"installFnTap", "rebuildMenu"}));
    for (const char* hidden : {"primary", "openSettings", "skip"}) EXPECT_EQ(shown(hidden), nullptr) << hidden;
    EXPECT_NE(shown("diagram"), nullptr);
    EXPECT_NE(shown("continue"), nullptr);
    // Continue is pressed inside grantPause, while the automatic advance is still waiting. When
    // that falls due it must notice that the step has changed; otherwise it would carry the user
    // past the practice screen.
    click("continue");
    EXPECT_EQ(screen(), "hotkey");
    pass(OnboardingModel::grantPause);
    EXPECT_EQ(screen(), "hotkey") << "the pause's advance finds the step changed";
}

TEST_F(OnboardingViewTest, ThePracticeTakeLandsInTheSandboxAndItsSuccessMovesOn) {
    host.signedIn = true;
    windows->openOnboarding(OnboardingStep::hotkey);
    settle();
    EXPECT_NE(shown("sandbox"), nullptr);
    EXPECT_EQ(shown("signInNote"), nullptr);
    auto* field = qobject_cast<QPlainTextEdit*>(shown("field"));
    ASSERT_NE(field, nullptr);
    EXPECT_NE(shown("continueWithoutTrying"), nullptr);

    // The first argument is the text that lands in the field; the PracticeResult carries the take
    // before and after clean-up, which the success state shows as "beforeAfter".
    practice.deliver("Testing, one, two, three.", PracticeResult{"testing one two three", "Testing, one, two, three."});
    pass(Duration::zero());
    EXPECT_EQ(field->toPlainText().toStdString(), "Testing, one, two, three.");
    EXPECT_EQ(qobject_cast<QLabel*>(shown("statusDone"))->text().toStdString(), "Heard you perfectly");
    EXPECT_NE(shown("beforeAfter"), nullptr);
    EXPECT_NE(shown("continue"), nullptr);
    EXPECT_EQ(shown("continueWithoutTrying"), nullptr);

    events.clear();
    pass(OnboardingModel::practicePause);
    EXPECT_EQ(screen(), "done");
    // The order is the point: the take is abandoned while its sink is still set, and only then is
    // the sink cleared, so a late text cannot go to another application. The pointer flash belongs
    // to the last screen.
    EXPECT_EQ(events, (Events{"abandon onboarding-sandbox (sink set)", "sink cleared", "flashPointer"}));
}

// The practice's success on the window's clock: the one-point sweep runs along the field's bottom
// edge while it fades (ease-out, 0.3 s) and leaves nothing behind; the sandbox caught in mid-run is a
// reference in both schemes. A step change then fades the next screen in.
TEST_F(OnboardingViewTest, TheSweepRunsAlongTheFieldOnSuccessAndTheNextScreenFadesIn) {
    host.signedIn = true;
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        // Set before the window opens, so that it is built in this scheme from the start.
        appearance.scheme = scheme;
        windows->openOnboarding(OnboardingStep::hotkey);
        settle();
        QWidget* field = shown("field");
        ASSERT_NE(field, nullptr);
        QWidget* plate = field->parentWidget();
        // Grabs a strip one pixel high along the bottom of the field's parent, where the sweep is
        // drawn: for a height of 120 that is row 119.
        const auto bottomEdge = [&] { return plate->grab(QRect(0, plate->height() - 1, plate->width(), 1)).toImage(); };
        practice.deliver("Testing, one, two, three.", PracticeResult{"testing one two three", "Testing, one, two, three."});
        pass(Duration::zero());
        // The sweep lasts 300 ms. The first picture is taken at 100 ms, while it runs, the second
        // at 350 ms, after its end, and the third at 450 ms, which must equal the second.
        pass(std::chrono::milliseconds(100));
        const QImage running = bottomEdge();
        const std::string name = std::string("sandbox-sweeping") + (scheme == ColorScheme::dark ? "-dark" : "-light");
        EXPECT_TRUE(testsupport::matchesSnapshot(*view(), SCRIVET_ONBOARDING_SNAPSHOTS, name, 1.0)) << name;
        pass(std::chrono::milliseconds(250));
        const QImage after = bottomEdge();
        EXPECT_NE(running, after) << "the line is drawn while it runs";
        pass(std::chrono::milliseconds(100));
        EXPECT_EQ(bottomEdge(), after) << "and nothing is left once it has run";

        pass(OnboardingModel::practicePause);
        ASSERT_EQ(screen(), "done");
        auto* window = static_cast<OnboardingView*>(view());
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(window->screen()->graphicsEffect());
        ASSERT_NE(effect, nullptr) << "the new screen fades in";
        // Only the start of the fade has been drawn by now, so the opacity must still be below
        // full.
        EXPECT_LT(effect->opacity(), 1.0);
        pass(std::chrono::seconds(1));
        // The effect is removed once the fade is over, not left in place at full opacity.
        EXPECT_EQ(window->screen()->graphicsEffect(), nullptr);
        // Closes this round's window so that the next scheme opens a new one and view() has a
        // single candidate.
        windows->completeOnboarding();
        settle();
    }
}

TEST_F(OnboardingViewTest, WithoutAnAccountThePracticeShowsTheSignInNote) {
    host.signedIn = false;
    windows->openOnboarding(OnboardingStep::hotkey);
    EXPECT_NE(shown("signInNote"), nullptr);
    EXPECT_EQ(shown("sandbox"), nullptr);
    // Being signed out must not trap the user on this step: the way past the practice remains.
    EXPECT_NE(shown("continueWithoutTrying"), nullptr);
}

TEST_F(OnboardingViewTest, TheLoginSwitchChangesTheModelAndFinishStoresIt) {
    host.stored.onboardingCompleted = true;
    host.stored.launchAtLogin = true;
    windows->openOnboarding(OnboardingStep::done);
    auto* toggle = qobject_cast<QCheckBox*>(shown("launchAtLogin"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_FALSE(model()->launchAtLogin.value());
    // Three values are in play: the switch, the model and the stored setting. The click turns the
    // first two off while the stored one stays true, so closing without Finish would leave the
    // setting as it was.
    EXPECT_TRUE(host.stored.launchAtLogin) << "only Finish stores it";
    click("finish");
    EXPECT_FALSE(host.stored.launchAtLogin);
    EXPECT_FALSE(windows->isOnboardingOpen());
}

TEST_F(OnboardingViewTest, TheCloseButtonReportsOnceAndAReplacedWindowNever) {
    windows->openOnboarding(OnboardingStep::welcome);
    QWidget* first = view();
    windows->openOnboarding(OnboardingStep::microphone);
    // first is a plain pointer, usable only until the main queue runs and destroys the replaced
    // window, so this check has to come before that.
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(screen(), "microphone");
    mainQueue.runUntilIdle(); // the first window is destroyed here
    events.clear();

    view()->close(); // the user's close button
    EXPECT_EQ(events, (Events{"windowWillClose"}));
    EXPECT_FALSE(windows->isOnboardingOpen());
    mainQueue.runUntilIdle();
}

TEST_F(OnboardingViewTest, TheSignInWindowIsTheSameWindowShownAgain) {
    windows->openSignIn();
    EXPECT_TRUE(windows->isSignInWindowVisible());
    windows->closeSignIn();
    EXPECT_FALSE(windows->isSignInWindowVisible());
    windows->openSignIn();
    EXPECT_TRUE(windows->isSignInWindowVisible());
}

// --- Renderings ----------------------------------------------------------------------------------------

// One screen's state, built over its own model and fakes.
struct Look {
    // Becomes part of the reference's file name: "done" gives "onboarding-done-light" and
    // "onboarding-done-dark". Renaming a look therefore needs its references renamed too.
    const char* name;
    OnboardingStep step;
    MicrophoneStatus microphone = MicrophoneStatus::notDetermined;
    bool trusted = false;
    bool signedIn = true;
    // Runs after the view is built, so a look can reach its state through live changes to the
    // model or the practice take.
    std::function<void(OnboardingModel&, FakePracticeTake&)> then = {};
    // The desktop's settings tools are installed: the settings buttons show.
    bool settingsTools = false;
};

std::vector<Look> looks() {
    // The values are given by position, so a new field belongs at the end of Look. In
    // "microphone-denied-settings" they read: microphone denied, trusted false, signed in true, no
    // follow-up, settings tools true.
    return {
        {"welcome", OnboardingStep::welcome},
        {"microphone", OnboardingStep::microphone},
        {"microphone-denied", OnboardingStep::microphone, MicrophoneStatus::denied},
        {"microphone-denied-settings", OnboardingStep::microphone, MicrophoneStatus::denied, false, true, {}, true},
        {"microphone-granted", OnboardingStep::microphone, MicrophoneStatus::authorized},
        {"accessibility", OnboardingStep::accessibility},
        {"accessibility-settings-note", OnboardingStep::accessibility, MicrophoneStatus::authorized, false, true,
         [](OnboardingModel& model, FakePracticeTake&) {
             model.accessibilityNote.set(accessibilityNote(AccessibilitySwitchOutcome::refused, OnboardingText::notes));
         },
         true},
        {"accessibility-granted", OnboardingStep::accessibility, MicrophoneStatus::authorized, true},
        {"hotkey", OnboardingStep::hotkey},
        {"hotkey-success", OnboardingStep::hotkey, MicrophoneStatus::authorized, true, true,
         [](OnboardingModel&, FakePracticeTake& take) {
             take.deliver("Testing, one, two, three. Grüße an Zoë!",
                          PracticeResult{"testing one two three gruesse an zoe", "Testing, one, two, three. Grüße an Zoë!"});
         }},
        {"hotkey-signed-out", OnboardingStep::hotkey, MicrophoneStatus::authorized, true, false},
        {"done", OnboardingStep::done},
    };
}

// A look's window, ready to draw: its model, fakes and view.
struct LookWindow {
    LookWindow(const Look& look, const Appearance& appearance) : practice(events) {
        OnboardingModel::Hooks hooks;
        // The hooks capture copies of the look's values and do not refer to the look, so they stay
        // valid however long the model keeps them.
        hooks.micStatus = [status = look.microphone] { return status; };
        hooks.axTrusted = [trusted = look.trusted] { return trusted; };
        hooks.canOpenMicSettings = [tools = look.settingsTools] { return tools; };
        hooks.canOpenAXSettings = [tools = look.settingsTools] { return tools; };
        model = OnboardingModel::make(look.step, hooks, clock, mainQueue, &practice);
        OnboardingViewInputs inputs;
        inputs.model = model;
        inputs.signedIn = [signedIn = look.signedIn] { return signedIn; };
        inputs.shortcuts.holdKey = HoldToTalkKey::rightControl;
        view = std::make_shared<OnboardingView>(std::move(inputs), appearance);
        if (look.then) look.then(*model, practice);
        // Work queued by the model runs first, then Qt's loop carries the result into the widgets;
        // drawing earlier could catch the state before the change.
        mainQueue.runUntilIdle();
        QCoreApplication::processEvents();
        // No focus frame or caret in the references.
        if (auto* focused = QApplication::focusWidget()) focused->clearFocus();
    }
    // The order of these members matters: practice is built on events, and the model is given the
    // clock, the queue and the practice take. Declared ahead of the model and the view, they are
    // ready first and destroyed last.
    Events events;
    ManualClock clock;
    RunLoop mainQueue;
    FakePracticeTake practice;
    std::shared_ptr<OnboardingModel> model;
    std::shared_ptr<OnboardingView> view;
};

TEST(OnboardingViewRendering, EveryScreenMatchesItsReferenceRenderings) {
    testsupport::offscreenApplication();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        testsupport::FakeAppearance appearance;
        appearance.scheme = scheme;
        for (const auto& look : looks()) {
            LookWindow window(look, appearance);
            const std::string name =
                std::string("onboarding-") + look.name + (scheme == ColorScheme::dark ? "-dark" : "-light");
            // EXPECT and not ASSERT, so one differing picture does not hide the rest: twelve looks
            // in two schemes make 24 comparisons in a run.
            EXPECT_TRUE(testsupport::matchesSnapshot(*window.view, SCRIVET_ONBOARDING_SNAPSHOTS, name, 1.0)) << name;
        }
    }
}

TEST(OnboardingViewRendering, EveryScreenFollowsASwitchToDark) {
    testsupport::offscreenApplication();
    for (const auto& look : looks()) {
        // The builder hands back only the view, whose shared pointer does not keep the LookWindow
        // around it alive. Holding the windows here keeps the clock, queue and fakes in place
        // while the check runs, and storing pointers means a growing vector never moves them.
        std::vector<std::shared_ptr<LookWindow>> kept;
        EXPECT_TRUE(test::followsASwitchToDark([&](const Appearance& appearance) {
            auto window = std::make_shared<LookWindow>(look, appearance);
            kept.push_back(window);
            return std::static_pointer_cast<QWidget>(window->view);
        })) << look.name;
    }
}

} // namespace
} // namespace scrivet::onboardingtest
