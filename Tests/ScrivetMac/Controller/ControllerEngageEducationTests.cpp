// Engage education wired into the take controller: takes on a Bluetooth headset (the only input, so
// the capture runs it as a single headset unit) are judged after each stop; two slow starts earn the
// slowEngage notice once the overlay is free, a new recording retires it, and a start that finds no
// input device does not record the last take a second time.

#include "ControllerFixture.hpp"

namespace scrivet::test {
namespace {

using State = DictationController::State;

class ControllerEngageEducationTest : public ControllerFixture {
protected:
    void useHeadsetOnly() {
        hardware->removeDevice("mic");
        hardware->addInput("bt", "Headset", TransportTypeCode::bluetooth);
        hardware->setDefaultInput("bt");
        adjustDependencies = [this](DictationController::Dependencies& deps) { deps.engageEducationStore = store; };
        makeController();
    }
    // A completed headset take whose audio starts `startMillis` after the trigger; its recognition times
    // out, so the overlay shows the error for 3 s before it is idle again.
    void headsetTake(int startMillis) {
        startTake();
        double at = static_cast<double>(clock->uptimeNanos()) / 1e9 + startMillis / 1000.0;
        for (int i = 0; i < 40; ++i, at += 0.02) hardware->deliver("bt", std::vector<float>(320, 0.2f), at);
        capture->settle();
        mainQueue.runUntilIdle();
        controller->stop("test");
        finishRun({}, std::make_exception_ptr(ScrivetError::timeout()));
    }
    std::vector<std::string> decisions() const {
        std::vector<std::string> out;
        for (const auto& message : logSink->messages("capture"))
            if (message.starts_with("edu_decision v=1")) out.push_back(message);
        return out;
    }

    std::shared_ptr<EngageEducationMemoryStore> store = std::make_shared<EngageEducationMemoryStore>();
};

TEST_F(ControllerEngageEducationTest, TwoSlowHeadsetStartsShowTheHintWhenTheOverlayIsFreeAndARecordingRetiresIt) {
    useHeadsetOnly();
    headsetTake(1'200);
    ASSERT_EQ(decisions().size(), 1u);
    EXPECT_NE(decisions()[0].find("success=true slow=false validated_ms=1200 threshold_ms=1200 eligible=false "
                                  "shown=false result=not_eligible"),
              std::string::npos)
        << decisions()[0];
    advance(5s); // back to idle
    headsetTake(1'500);
    headsetTake(1'500);
    EXPECT_EQ(decisions().size(), 2u); // the eligible third take waits for the overlay
    EXPECT_TRUE(controller->state.value().is<State::Error>());
    EXPECT_FALSE(controller->listenNotice.value().has_value());
    for (int i = 0; i < 24 && !controller->listenNotice.value(); ++i) advance(500ms);
    ASSERT_EQ(controller->listenNotice.value(), ListenNotice::slowEngage());
    EXPECT_TRUE(controller->state.value().is<State::Idle>());
    ASSERT_EQ(decisions().size(), 3u);
    EXPECT_NE(decisions()[2].find("slow=true validated_ms=1500 threshold_ms=1200 eligible=true shown=true result=shown"),
              std::string::npos)
        << decisions()[2];
    ASSERT_EQ(store->snapshot().devices.size(), 1u);
    EXPECT_EQ(store->snapshot().devices.begin()->second.recentSlow, (std::vector<bool>{false, true, true}));

    // A state written from outside (the demo) and announced: the notice goes.
    controller->state.set(State::modeChanged(FormattingMode::polished));
    controller->retireEngageEducationIfDisplaced();
    EXPECT_FALSE(controller->listenNotice.value().has_value());
    controller->state.set(State::idle());
    controller->listenNotice.set(ListenNotice::slowEngage());

    controller->start(DictationController::TakeDestination::focusedApp(), "test");
    EXPECT_FALSE(controller->listenNotice.value().has_value());
    settle();
    // The showing's end, 8 s after it began, leaves the new take's notices alone.
    hardware->deliver("bt", std::vector<float>(320, 0.2f), static_cast<double>(clock->uptimeNanos()) / 1e9 + 0.01);
    capture->settle();
    controller->listenNotice.set(ListenNotice::twoMinutesLeft());
    advance(8s);
    EXPECT_EQ(controller->listenNotice.value(), ListenNotice::twoMinutesLeft());
    EXPECT_FALSE(controller->engageEducation().hasPendingShowing());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    settle();
    EXPECT_EQ(decisions().size(), 4u);
    EXPECT_NE(decisions()[3].find("result=not_successful"), std::string::npos) << decisions()[3];
}

TEST_F(ControllerEngageEducationTest, AStartWithoutInputDeviceDoesNotRecordTheLastTakeAgain) {
    useHeadsetOnly();
    headsetTake(1'500);
    advance(5s);
    ASSERT_EQ(decisions().size(), 1u);
    hardware->removeDevice("bt");
    hardware->setDefaultInput(std::nullopt);
    controller->start(DictationController::TakeDestination::focusedApp(), "test");
    settle();
    EXPECT_TRUE(controller->state.value().is<State::Error>());
    EXPECT_EQ(decisions().size(), 1u);
    EXPECT_EQ(store->snapshot().devices.begin()->second.recentSlow, std::vector<bool>{true});
}

TEST_F(ControllerEngageEducationTest, ATakeOnTheBuiltInMicrophoneMakesNoDecision) {
    adjustDependencies = [this](DictationController::Dependencies& deps) { deps.engageEducationStore = store; };
    makeController();
    record(40);
    finishRun({PipelineEvent::completed(result("Done."))});
    EXPECT_TRUE(decisions().empty());
    EXPECT_TRUE(store->snapshot().devices.empty());
}

} // namespace
} // namespace scrivet::test
