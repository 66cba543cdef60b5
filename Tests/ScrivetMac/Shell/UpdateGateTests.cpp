// The update gate: which take states count as busy, which checks it refuses and when, the menu action's
// beep or check, the alert's activation, the one updater of a launch (none in a demonstration launch,
// none on this desktop) and the status menu's "Check for Updates…" following it.

#include "ScrivetMac/Shell/UpdateGate.hpp"

#include "Platform/Linux/Updater/LinuxSoftwareUpdater.hpp"
#include "ScrivetMac/Controller/ControllerFixture.hpp"
#include "ScrivetMac/Shell/StatusMenuModel.hpp"

#include "ScrivetCore/Store/Settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace scrivet::test {
namespace {

// Stands in for the platform updater in both directions. It records each check, with or without a
// sender, in the test's own list, and it exposes the delegate it was given so that a test can make
// the callbacks an updater would make. The list is held by reference and must outlive the updater.
class FakeUpdater final : public SoftwareUpdater {
public:
    FakeUpdater(std::vector<std::string>& calls, SoftwareUpdaterDelegate& delegate) : calls_(calls), delegate(delegate) {}
    void checkForUpdates(const void* sender) override {
        calls_.push_back(sender ? "checkForUpdates sender" : "checkForUpdates");
    }

private:
    std::vector<std::string>& calls_;

public:
    SoftwareUpdaterDelegate& delegate;
};

// Starts the gate with a fake updater before each test. The members are initialised before the
// constructor body runs, so calls and gate are ready when the factory is invoked. The gate owns
// the updater, and the updater pointer here only borrows it.
class UpdateGateTest : public ::testing::Test {
protected:
    UpdateGateTest() {
        gate.start(
            [this](SoftwareUpdaterDelegate& delegate) {
                // This entry is in the list before any test body runs, which is why tests that
                // compare the whole list clear it first.
                calls.push_back("created");
                auto made = std::make_unique<FakeUpdater>(calls, delegate);
                // Taken before the return hands ownership to the gate; afterwards there is no
                // other way for the tests to reach the fake.
                updater = made.get();
                return made;
            },
            false);
    }

    bool busy = false;
    std::vector<std::string> calls;
    FakeUpdater* updater = nullptr;
    // The hooks capture the fixture, so busy is read anew at each question and a test can flip it
    // after the gate has started.
    UpdateGate gate{{.dictationBusy = [this] { return busy; },
                     .activateIgnoringOtherApps = [this] { calls.push_back("activate"); },
                     .beep = [this] { calls.push_back("beep"); }}};
};

// Two inputs decide: a running recording is busy whatever the state says, and without one the four
// working states are busy, from preparing to cleaning. States that only report an outcome, such as
// inserted, copied or error, do not block an update.
TEST(DictationBusy, RecordingOrAnyWorkingStateIsBusy) {
    struct Case {
        const char* name;
        bool recording;
        TakeState state;
        bool busy;
    };
    const std::vector<Case> cases{
        {"idle", false, TakeState::idle(), false},
        {"preparing", false, TakeState::preparing(), true},
        {"listening", false, TakeState::listening("Grüße an"), true},
        {"transcribing", false, TakeState::transcribing(), true},
        {"cleaning", false, TakeState::cleaning("text"), true},
        {"inserted", false, TakeState::inserted("text"), false},
        {"copied", false, TakeState::copiedToClipboard("text"), false},
        {"error", false, TakeState::error("Something went wrong"), false},
        {"modeChanged", false, TakeState::modeChanged(FormattingMode::structured), false},
        {"recording while idle", true, TakeState::idle(), true},
        {"recording while inserted", true, TakeState::inserted("text"), true},
    };
    for (const auto& c : cases) EXPECT_EQ(dictationBusy(c.recording, c.state), c.busy) << c.name;
}

class UpdateGateControllerTest : public ControllerFixture {};

TEST_F(UpdateGateControllerTest, TheControllerIsBusyFromStartToTheDeliveredText) {
    makeController();
    std::vector<std::string> calls;
    // This gate is never started and so has no updater: an idle menu check brings the application
    // forward and goes no further.
    UpdateGate gate{{.dictationBusy = [this] { return dictationBusy(*controller); },
                     .activateIgnoringOtherApps = [&] { calls.push_back("activate"); },
                     .beep = [&] { calls.push_back("beep"); }}};
    EXPECT_FALSE(dictationBusy(*controller));
    startTake();
    EXPECT_TRUE(dictationBusy(*controller));
    // A refusal is reported by throwing, not by a return value, so a caller that gets past this
    // line may go on with its check.
    EXPECT_THROW(gate.mayPerformUpdateCheck(UpdateCheckKind::background), UpdateCheckRefused);
    gate.checkForUpdatesMenu(nullptr);
    feed(25);
    controller->stop("test");
    EXPECT_TRUE(dictationBusy(*controller)); // transcribing
    finishRun({PipelineEvent::completed(result("Send it today."))});
    ASSERT_EQ(finishing->insertions.size(), 1u);
    // The end of the recording alone is not enough, since the state counts as well; the state is
    // therefore moved on before asking again.
    EXPECT_FALSE(controller->isRecording.value());
    controller->state.set(TakeState::inserted("Send it today.")); // as the finishing publishes it
    EXPECT_FALSE(dictationBusy(*controller));
    EXPECT_NO_THROW(gate.mayPerformUpdateCheck(UpdateCheckKind::background));
    gate.checkForUpdatesMenu(nullptr);
    // The beep comes from the menu check during the take, the activation from the one after it.
    // The refused background check leaves no trace here.
    EXPECT_EQ(calls, (std::vector<std::string>{"beep", "activate"}));
}

// Only the unattended kind is held back at this level. A check the user asked for passes even
// while busy, because the menu action does its own busy test and beeps before it ever reaches the
// updater.
TEST_F(UpdateGateTest, OnlyABackgroundCheckWhileBusyIsRefused) {
    struct Case {
        UpdateCheckKind kind;
        bool busy;
        bool refused;
    };
    const std::vector<Case> cases{
        {UpdateCheckKind::background, true, true},        {UpdateCheckKind::background, false, false},
        {UpdateCheckKind::userInitiated, true, false},    {UpdateCheckKind::userInitiated, false, false},
        {UpdateCheckKind::informationOnly, true, false},  {UpdateCheckKind::informationOnly, false, false},
    };
    for (const auto& c : cases) {
        busy = c.busy;
        bool refused = false;
        try {
            // Asked through the updater's delegate, the way a real updater would ask, so the
            // wiring made in start() is tested along with the rule.
            updater->delegate.mayPerformUpdateCheck(c.kind);
        } catch (const UpdateCheckRefused& refusal) {
            refused = true;
            EXPECT_STREQ(refusal.domain, "com.scrivet.updates");
            EXPECT_EQ(refusal.code, 1);
            EXPECT_STREQ(refusal.what(), "Dictation in progress");
        }
        EXPECT_EQ(refused, c.refused) << static_cast<int>(c.kind) << (c.busy ? " busy" : " idle");
    }
    // Holds in either state; busy is false here, left over from the last case.
    EXPECT_TRUE(updater->delegate.supportsGentleScheduledUpdateReminders());
}

TEST_F(UpdateGateTest, MenuCheckBeepsWhileBusyAndChecksAfterTheTake) {
    calls.clear();
    // The flag is worked out with the real rule instead of being set by hand: a recording that is
    // listening is busy even with no text heard yet.
    busy = dictationBusy(true, TakeState::listening(""));
    gate.checkForUpdatesMenu(nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"beep"});

    calls.clear();
    busy = dictationBusy(false, TakeState::inserted("Send it today."));
    // Any non-null address will do as a sender, since the fake only tells null from not null.
    const int menuItem = 0;
    gate.checkForUpdatesMenu(&menuItem);
    gate.checkForUpdatesMenu(nullptr);
    // For each check the application comes forward first and the updater is asked second; the
    // sender is passed on unchanged, null included.
    EXPECT_EQ(calls, (std::vector<std::string>{"activate", "checkForUpdates sender", "activate", "checkForUpdates"}));
}

// During a take an alert must not pull the application in front of the window the user is
// dictating into, so the activation is left out rather than delayed: going idle does not trigger
// it, only the next alert does.
TEST_F(UpdateGateTest, AlertComesForwardOnlyWhenIdle) {
    calls.clear();
    busy = true;
    updater->delegate.willShowModalAlert();
    EXPECT_TRUE(calls.empty());
    busy = false;
    updater->delegate.willShowModalAlert();
    EXPECT_EQ(calls, std::vector<std::string>{"activate"});
}

TEST_F(UpdateGateTest, OneUpdaterPerLaunchNoneInADemonstrationOrOnThisDesktop) {
    EXPECT_TRUE(gate.updaterExists());
    // The delegate handed to the factory is the gate itself, not a copy or a helper.
    EXPECT_EQ(&updater->delegate, &gate);
    // A second start must leave the first updater in place. If this factory were called, its
    // exception would fail the test at once.
    gate.start([](SoftwareUpdaterDelegate&) -> std::unique_ptr<SoftwareUpdater> { throw std::logic_error("twice"); },
               false);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "created"), 1);

    struct Case {
        const char* name;
        SoftwareUpdaterFactory factory;
        bool demonstration;
    };
    int made = 0;
    const std::vector<Case> cases{
        {"demonstration launch",
         [&](SoftwareUpdaterDelegate& d) -> std::unique_ptr<SoftwareUpdater> {
             // Counted so that the demonstration case proves more than a missing updater: the
             // factory must not even run.
             ++made;
             return std::make_unique<FakeUpdater>(calls, d);
         },
         true},
        {"this desktop", makeLinuxSoftwareUpdater, false},
        {"no factory", nullptr, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        UpdateGate without{{.dictationBusy = [] { return false; },
                            .activateIgnoringOtherApps = [&] { seen.push_back("activate"); },
                            .beep = [&] { seen.push_back("beep"); }}};
        // Three ways to end up without an updater: the launch flag stops the factory, the factory
        // returns nothing, or there is no factory at all. The gate must behave the same in each.
        without.start(c.factory, c.demonstration);
        EXPECT_FALSE(without.updaterExists()) << c.name;
        without.checkForUpdatesMenu(nullptr); // brings the application forward and checks nothing
        EXPECT_EQ(seen, std::vector<std::string>{"activate"}) << c.name;
    }
    EXPECT_EQ(made, 0);
}

TEST_F(UpdateGateTest, StatusMenuShowsCheckForUpdatesOnlyWithAnUpdater) {
    // All other inputs to the menu stay fixed, so the item's presence can depend only on whether
    // an updater exists. Title and action are both compared, so a renamed or rewired item also
    // counts as missing.
    const auto hasCheck = [](bool updaterExists) {
        const auto state = StatusMenuState::from(Settings{}, AuthPhaseSignedOut{}, true, true, updaterExists);
        const auto items = buildStatusMenu(state, {});
        return std::any_of(items.begin(), items.end(), [](const StatusMenuItem& item) {
            return item.title == "Check for Updates…" && item.action == StatusMenuAction::checkForUpdatesMenu;
        });
    };
    EXPECT_TRUE(hasCheck(gate.updaterExists()));
    // The hooks can stay empty because this gate is only started and asked whether an updater
    // exists; no check or alert goes through it.
    UpdateGate onThisDesktop{{}};
    onThisDesktop.start(makeLinuxSoftwareUpdater, false);
    EXPECT_FALSE(hasCheck(onThisDesktop.updaterExists()));
}

} // namespace
} // namespace scrivet::test
