/*
 * Checks the fixed set of onboarding windows that the gallery shows. A variant names a page and
 * the permissions it pretends to have; its hooks hand these to an onboarding model in place of the
 * system's answers. The tests first ask the hooks directly, then build models over them with a
 * manual clock and a run loop. Stopping a model's poll keeps its window on its page, yet the model
 * still reacts to a button or a practice take.
 */
#include "ScrivetMac/Gallery/GalleryOnboarding.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

TEST(GalleryOnboardingTest, EachVariantReportsItsFixedPermissionsAndRefusesTheMicrophoneAtOnce) {
    struct Expected {
        std::string name;
        OnboardingStep step;
        bool micAuthorized;
        bool axTrusted;
        bool signedIn;
        bool practices;
    };
    // Compared by index, so the order of the variants is part of what is checked. The rows for
    // "microphone" and "mic_denied" look alike here because the table only says whether access is
    // authorized; the check after the loop tells them apart.
    const std::vector<Expected> expected{
        {"welcome", OnboardingStep::welcome, false, false, true, false},
        {"microphone", OnboardingStep::microphone, false, false, true, false},
        {"mic_denied", OnboardingStep::microphone, false, false, true, false},
        {"accessibility", OnboardingStep::accessibility, true, false, true, false},
        {"hotkey", OnboardingStep::hotkey, true, true, true, true},
        {"hotkey_signedout", OnboardingStep::hotkey, true, true, false, false},
        {"done", OnboardingStep::done, true, true, true, false},
    };
    const auto& variants = GalleryOnboarding::variants();
    ASSERT_EQ(variants.size(), expected.size());
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const auto& variant = variants[i];
        const auto& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(variant.name, want.name);
        EXPECT_EQ(variant.step, want.step);
        EXPECT_EQ(variant.signedIn, want.signedIn);
        EXPECT_EQ(GalleryOnboarding::practices(variant), want.practices);
        const auto hooks = GalleryOnboarding::hooks(variant);
        EXPECT_EQ(hooks.micStatus() == MicrophoneStatus::authorized, want.micAuthorized);
        EXPECT_EQ(hooks.axTrusted(), want.axTrusted);
        // Starts empty so that a missing answer differs from a refusal: an answer given later
        // would leave it empty and fail the comparison with false.
        std::optional<bool> granted;
        hooks.requestMic([&](bool answer) { granted = answer; });
        EXPECT_EQ(granted, false) << "the request was not refused at once";
        bool spoken = false;
        hooks.requestSpeech([&] { spoken = true; });
        EXPECT_TRUE(spoken);
    }
    EXPECT_EQ(variants[2].micStatus, MicrophoneStatus::denied);
}

TEST(GalleryOnboardingTest, AModelOverTheHooksStaysOnItsPageOnceItsPollIsStopped) {
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    for (const auto& variant : GalleryOnboarding::variants()) {
        SCOPED_TRACE(variant.name);
        const auto model = OnboardingModel::make(variant.step, GalleryOnboarding::hooks(variant), clock, mainQueue, nullptr);
        // Stopped before the clock moves, so the 5 seconds below bring no poll that could change
        // the page.
        model->stopPolling();
        clock.advance(std::chrono::seconds(5));
        mainQueue.runUntilIdle();
        EXPECT_EQ(model->step.value(), variant.step);
        EXPECT_FALSE(model->isPolling());
        EXPECT_EQ(model->micGranted.value(), variant.micStatus == MicrophoneStatus::authorized);
        // Granted and denied are separate values: a permission not yet asked for leaves both
        // false.
        EXPECT_EQ(model->micDenied.value(), variant.micStatus == MicrophoneStatus::denied);
        EXPECT_EQ(model->axGranted.value(), variant.axTrusted);
    }
}

// Unpolled, not ended: a button still moves a window on (a permission page it reaches polls again), and
// the practice window follows its take to the success; leaving the page clears the real controller's
// sink.
TEST(GalleryOnboardingTest, AnUnpolledWindowStillAdvancesAndItsPracticeSucceeds) {
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    const auto& variants = GalleryOnboarding::variants();
    // Returns a copy of the variant. An unknown name fails the test but still yields the first
    // variant, so the code after it has something to work with.
    const auto find = [&](std::string_view name) {
        for (const auto& variant : variants)
            if (variant.name == name) return variant;
        ADD_FAILURE() << name;
        return variants.front();
    };
    const auto welcome = OnboardingModel::make(OnboardingStep::welcome, GalleryOnboarding::hooks(find("welcome")), clock,
                                               mainQueue, nullptr);
    welcome->stopPolling();
    welcome->advance();
    EXPECT_EQ(welcome->step.value(), OnboardingStep::microphone);
    // The poll stopped on the welcome page is running again, because the microphone page waits for
    // a permission.
    EXPECT_TRUE(welcome->isPolling());

    onboardingtest::Events events;
    // The model keeps a pointer to this fake, so it is declared first and destroyed after the
    // model.
    onboardingtest::FakePracticeTake practice(events);
    const auto hotkey = OnboardingModel::make(OnboardingStep::hotkey, GalleryOnboarding::hooks(find("hotkey")), clock,
                                              mainQueue, &practice);
    hotkey->stopPolling();
    ASSERT_TRUE(practice.hasOnboardingSink());
    // The text goes through the sink that the model installed when it was made; the loop is
    // drained before the success is read.
    practice.deliver("Testing one two three.");
    mainQueue.runUntilIdle();
    EXPECT_TRUE(hotkey->practiceSucceeded.value());
    // Success stays on the page for this pause, and only then does the model move on to the last
    // page.
    clock.advance(OnboardingModel::practicePause);
    mainQueue.runUntilIdle();
    EXPECT_EQ(hotkey->step.value(), OnboardingStep::done);
    EXPECT_FALSE(practice.hasOnboardingSink()) << "no sink stays on the controller";
}

} // namespace
} // namespace scrivet
