// The practice take on the real take controller: every way onboarding lets go of the practice take's
// sink (replaced, completed, closed by the user) first ends a take still recording or being worked
// on, under "onboarding-close", so its text never reaches the focused application.

#include "ScrivetMac/Controller/ControllerFixture.hpp"
#include "ScrivetMac/Onboarding/OnboardingFakes.hpp"

namespace scrivet::onboardingtest {
namespace {

using State = DictationController::State;

enum class Ending { replace, complete, userClose };
enum class Phase { recording, processing };

class OnboardingPracticeTakeTest : public test::ControllerFixture {
protected:
    void makeWindows() {
        makeController();
        practice = makeOnboardingPracticeTake(controller);
        world = std::make_unique<OnboardingWorld>();
        world->build(practice.get());
    }

    void end(Ending ending) {
        switch (ending) {
        case Ending::replace: world->windows->openOnboarding(OnboardingStep::welcome); break;
        case Ending::complete: world->windows->completeOnboarding(); break;
        case Ending::userClose: world->window->inputs.onClose(); break;
        }
    }

    std::unique_ptr<OnboardingPracticeTake> practice;
    // The windows' own clock and main queue are the world's; the controller runs on the harness's.
    std::unique_ptr<OnboardingWorld> world;
};

TEST_F(OnboardingPracticeTakeTest, EndingOnboardingEndsThePracticeTakeBeforeItsSinkGoes) {
    struct Case {
        const char* name;
        Ending ending;
        Phase phase;
    };
    const std::vector<Case> cases = {
        {"replaced while recording", Ending::replace, Phase::recording},
        {"completed while recording", Ending::complete, Phase::recording},
        {"closed while recording", Ending::userClose, Phase::recording},
        {"replaced while worked on", Ending::replace, Phase::processing},
        {"completed while worked on", Ending::complete, Phase::processing},
        {"closed while worked on", Ending::userClose, Phase::processing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeWindows();
        world->windows->openOnboarding(OnboardingStep::hotkey);
        ASSERT_TRUE(controller->hasOnboardingSink());
        if (c.phase == Phase::recording) {
            startTake();
            ASSERT_TRUE(controller->isRecording.value());
        } else {
            record(25);
            ASSERT_TRUE(runUntil([&] { return pipeline->runCount() > finishedRuns; }));
        }
        const std::size_t insertionsBefore = finishing->insertions.size();

        end(c.ending);
        EXPECT_FALSE(controller->hasOnboardingSink());
        EXPECT_FALSE(controller->isRecording.value());
        EXPECT_EQ(controller->state.value(), State::idle());
        EXPECT_TRUE(traced(c.phase == Phase::recording ? "cancel trigger=onboarding-close"
                                                        : "cancel trigger=onboarding-close (processing-phase supersede)"));
        if (c.phase == Phase::processing) {
            // The recognizer answers after all: the answer goes nowhere.
            finishRun({PipelineEvent::completed(result("Text meant for the practice page."))});
        }
        settle();
        EXPECT_EQ(finishing->insertions.size(), insertionsBefore);
        world.reset();
    }
}

TEST_F(OnboardingPracticeTakeTest, AnOrdinaryTakeBeforeThePracticePageIsLeftAlone) {
    makeWindows();
    world->windows->openOnboarding(OnboardingStep::welcome);
    startTake(); // no practice sink yet: this take is the user's own, into the focused application
    world->windows->completeOnboarding();
    EXPECT_TRUE(controller->isRecording.value());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    settle();
}

} // namespace
} // namespace scrivet::onboardingtest
