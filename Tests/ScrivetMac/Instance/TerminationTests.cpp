/*
 * Checks the steps taken when the app quits: mark the process as terminating on the bus, prepare
 * the controller, stop the monitor, discard an untouched blank note and save. The fixture plays
 * both controller and Slate and hands out a monitor callback, and all three write to one list of
 * steps, so a test can compare the order across them. The bus keeps its own count of markings.
 */
#include "ScrivetMac/Instance/Termination.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "Support/FakeInstanceBus.hpp"
#include "Support/LogLines.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// Every step the sequence takes, in the order taken, with the Slate's state.
struct TerminationFixture : TerminationController, TerminationSlate {
    std::vector<std::string> steps;
    std::optional<std::string> activeNote;
    bool pendingSave = false;
    bool controllerThrows = false;

    void prepareForTermination() override {
        // Recorded before the throw, so a failing controller still shows up in the steps.
        steps.push_back("controller");
        if (controllerThrows) throw std::runtime_error("journal unwritable");
    }
    std::optional<std::string> activeNoteID() const override { return activeNote; }
    void discardIfUntouchedBlank(const std::string& noteID) override { steps.push_back("discard " + noteID); }
    bool hasPendingSave() const override { return pendingSave; }
    void save() override { steps.push_back("save"); }

    ManualClock clock;
    // Declared after clock because members are built in that order and the bus is built from the
    // clock.
    testsupport::FakeInstanceBus bus{clock, {}};

    TerminationTargets targets(bool withMonitor = true) {
        // The lambda is wrapped explicitly because a bare lambda and nullptr share no type for the
        // conditional; nullptr becomes an empty function, meaning no monitor. The targets point
        // back at the fixture, so it must outlive the sequence.
        return {&bus, this, withMonitor ? std::function<void()>([this] { steps.push_back("monitor"); }) : nullptr,
                this};
    }
};

TEST(TerminationTest, RunsEveryStepInOrderOnce) {
    TerminationFixture f;
    f.activeNote = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    f.pendingSave = true;
    TerminationSequence sequence(f.targets());
    EXPECT_TRUE(sequence.run());
    EXPECT_FALSE(sequence.run()); // aboutToQuit after a signal's quit: nothing twice
    EXPECT_EQ(f.bus.markedTerminating(), 1);
    EXPECT_EQ(f.steps, (std::vector<std::string>{"controller", "monitor", "discard 3F2504E0-4F89-11D3-9A0C-0305E82C3301",
                                                 "save"}));
}

TEST(TerminationTest, SkipsWhatIsAbsent) {
    struct Case {
        const char* name;
        bool monitor;
        std::optional<std::string> activeNote;
        bool pendingSave;
        std::vector<std::string> steps;
    };
    // An open note leads to a discard call even with nothing to save: whether the note is an
    // untouched blank is for the Slate to decide, not the sequence.
    const std::vector<Case> cases = {
        {"nothing open", false, std::nullopt, false, {"controller"}},
        {"only a note open", false, "n1", false, {"controller", "discard n1"}},
        {"only a pending save", true, std::nullopt, true, {"controller", "monitor", "save"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminationFixture f;
        f.activeNote = c.activeNote;
        f.pendingSave = c.pendingSave;
        TerminationSequence(f.targets(c.monitor)).run();
        EXPECT_EQ(f.steps, c.steps);
    }
    TerminationSequence withoutTargets({});
    // With no target set the run still returns true, since the result tells a first run from a
    // repeated one, not whether a step had work.
    EXPECT_TRUE(withoutTargets.run());
}

TEST(TerminationTest, AFailingTakeHandOverStillSavesTheNotesAndIsLogged) {
    // In place before the sequence runs, so that the failure line lands in this log.
    ScopedMemoryLog log;
    TerminationFixture f;
    f.controllerThrows = true;
    f.pendingSave = true;
    TerminationSequence(f.targets()).run();
    EXPECT_EQ(f.steps, (std::vector<std::string>{"controller", "monitor", "save"}));
    // The three texts must stand on the same line, so the exception's own message is logged along
    // with the step that threw it.
    EXPECT_EQ(test::linesWithAll(log.sink(), {"event=termination_step_failed", "step=controller",
                                              "journal unwritable"}),
              1u);
}

} // namespace
} // namespace scrivet
