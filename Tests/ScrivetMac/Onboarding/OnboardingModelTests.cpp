// One onboarding window's model over recorded hooks and a manual clock: the pages and their texts,
// Back and Continue, the permission poll on the permission pages only (and the trust's arrival
// calling axGranted once), the practice take's sink, and the poll stopped for good.

#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"

#include <gtest/gtest.h>

namespace scrivet::onboardingtest {
namespace {

class OnboardingModelTest : public ::testing::Test {
protected:
    OnboardingModelTest() {
        hooks.micStatus = [this] { return microphone; };
        hooks.axTrusted = [this] { return trusted; };
        hooks.axGranted = [this] { events.push_back("axGranted"); };
        hooks.pointAtStatusItem = [this] { events.push_back("pointAtStatusItem"); };
        hooks.finish = [this] { events.push_back("finish"); };
        hooks.skip = [this] { events.push_back("skip"); };
    }

    std::shared_ptr<OnboardingModel> make(OnboardingStep step) {
        return OnboardingModel::make(step, hooks, clock, mainQueue, &practice);
    }
    void tick() {
        clock.advance(OnboardingModel::pollInterval);
        mainQueue.runUntilIdle();
    }

    Events events;
    bool microphone = true;
    bool trusted = false;
    OnboardingModel::Hooks hooks;
    FakePracticeTake practice{events};
    ManualClock clock;
    RunLoop mainQueue;
};

TEST_F(OnboardingModelTest, PagesFollowTheStepsInOrderAndTheLastPageFinishes) {
    auto model = make(OnboardingStep::welcome);
    EXPECT_FALSE(model->canGoBack());
    model->goBack();
    EXPECT_EQ(model->step.value(), OnboardingStep::welcome);

    const std::vector<OnboardingStep> forward = {OnboardingStep::microphone, OnboardingStep::accessibility,
                                                 OnboardingStep::hotkey, OnboardingStep::done};
    for (const auto expected : forward) {
        model->goContinue();
        EXPECT_EQ(model->step.value(), expected);
    }
    EXPECT_EQ(events, (Events{"sink set", "pointAtStatusItem"}));
    events.clear();
    model->goContinue();
    EXPECT_EQ(model->step.value(), OnboardingStep::done);
    model->skip();
    EXPECT_EQ(events, (Events{"finish", "skip"}));
    model->goBack();
    EXPECT_EQ(model->step.value(), OnboardingStep::hotkey);
}

TEST_F(OnboardingModelTest, PermissionsArePolledEverySecondOnTheirPagesOnly) {
    microphone = false;
    auto model = make(OnboardingStep::welcome);
    EXPECT_FALSE(model->microphoneAuthorized.value());
    EXPECT_FALSE(model->isPolling());

    model->goContinue(); // microphone
    EXPECT_TRUE(model->isPolling());
    microphone = true;
    clock.advance(OnboardingModel::pollInterval / 2);
    mainQueue.runUntilIdle();
    EXPECT_FALSE(model->microphoneAuthorized.value()) << "not before a second has passed";
    clock.advance(OnboardingModel::pollInterval / 2);
    mainQueue.runUntilIdle();
    EXPECT_TRUE(model->microphoneAuthorized.value());

    model->goContinue(); // accessibility: the same poll goes on
    EXPECT_TRUE(model->isPolling());
    tick();
    EXPECT_TRUE(events.empty());
    trusted = true;
    tick();
    tick();
    EXPECT_EQ(events, (Events{"axGranted"})) << "once, when the trust arrives";
    EXPECT_TRUE(model->accessibilityTrusted.value());

    model->goContinue(); // hotkey
    EXPECT_FALSE(model->isPolling());
    trusted = false;
    tick();
    EXPECT_TRUE(model->accessibilityTrusted.value()) << "no poll off the permission pages";

    model->goBack();
    EXPECT_TRUE(model->isPolling());
    model->invalidatePollTimer();
    EXPECT_FALSE(model->isPolling());
    model->goBack(); // microphone: stopped for good
    EXPECT_FALSE(model->isPolling());
}

TEST_F(OnboardingModelTest, ThePracticeTakesTextLandsInTheModelWhileItLives) {
    auto model = make(OnboardingStep::hotkey);
    ASSERT_TRUE(practice.hasOnboardingSink());
    practice.sink("Meet Zoë at the Café Müller at noon.");
    EXPECT_EQ(model->practiceText.value(), "Meet Zoë at the Café Müller at noon.");

    const auto sink = practice.sink;
    model.reset();
    sink("After the window is gone."); // nothing to land in, nothing breaks
}

TEST_F(OnboardingModelTest, TheTrustPresentAtTheStartIsNoArrival) {
    trusted = true;
    auto model = make(OnboardingStep::accessibility);
    EXPECT_TRUE(model->accessibilityTrusted.value());
    tick();
    EXPECT_TRUE(events.empty());
}

TEST(OnboardingPageTest, EachStepsTextsAndButtons) {
    struct Case {
        const char* name;
        OnboardingPageInputs inputs;
        OnboardingPage page;
    };
    const std::string toggle = "Ctrl+Shift+D";
    const std::vector<Case> cases = {
        {"welcome", {.step = OnboardingStep::welcome, .toggleLabel = toggle},
         {"Welcome to Velmora", "Speak wherever you can type. Setting up takes a minute.", std::nullopt, "Continue", false}},
        {"microphone missing", {.step = OnboardingStep::microphone, .accessibilityTrusted = true, .toggleLabel = toggle},
         {"Microphone", "Velmora listens only while you dictate.", false, "Continue", true}},
        {"microphone granted", {.step = OnboardingStep::microphone, .microphoneAuthorized = true, .toggleLabel = toggle},
         {"Microphone", "Velmora listens only while you dictate.", true, "Continue", true}},
        {"trust missing", {.step = OnboardingStep::accessibility, .microphoneAuthorized = true, .toggleLabel = toggle},
         {"Shortcuts and typing",
          "Velmora watches its shortcut keys and types your words into the application you use.", false, "Continue",
          true}},
        {"practice, signed in, hold on",
         {.step = OnboardingStep::hotkey, .signedIn = true, .toggleLabel = toggle, .holdLabel = "Right Ctrl"},
         {"Try it", "Press Ctrl+Shift+D, say a sentence, and press it again. Or hold Right Ctrl while you speak.",
          std::nullopt, "Continue", true}},
        {"practice, signed in, hold off", {.step = OnboardingStep::hotkey, .signedIn = true, .toggleLabel = toggle},
         {"Try it", "Press Ctrl+Shift+D, say a sentence, and press it again.", std::nullopt, "Continue", true}},
        {"practice, signed out",
         {.step = OnboardingStep::hotkey, .toggleLabel = toggle, .holdLabel = "Right Ctrl"},
         {"Try it", "Sign in after setup to dictate with Ctrl+Shift+D.", std::nullopt, "Continue", true}},
        {"practice text arrived",
         {.step = OnboardingStep::hotkey, .signedIn = true, .toggleLabel = toggle, .practiceText = "Grüße aus Köln."},
         {"Try it", "Grüße aus Köln.", std::nullopt, "Continue", true}},
        {"done", {.step = OnboardingStep::done, .toggleLabel = toggle},
         {"You're all set", "Velmora lives in the tray. Press Ctrl+Shift+D in any application to dictate.",
          std::nullopt, "Finish", true}},
    };
    for (const auto& c : cases) EXPECT_EQ(onboardingPage(c.inputs), c.page) << c.name;
}

} // namespace
} // namespace scrivet::onboardingtest
