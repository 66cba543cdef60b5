/*
 * Checks the lookups behind a scripted demo: a state name gives a take state, a notice and a
 * choice of animated level, while two environment variables give a request. The expected values
 * are written out as tables and compared whole. A misspelt name is tolerated at both stages: the
 * request still carries it and one log line reports it, and the state lookup then falls back to
 * the listening text. The level curve and the steps of the scripted take are checked separately,
 * with numbers and sentences worked out in advance.
 */
#include "ScrivetMac/Demo/DemoScript.hpp"

#include "Support/LogLines.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// Also the fallback text, so the rows with unknown names below depend on it as much as the
// "listening" row does.
const std::string listeningText = "let's ship the new dictation feature to Kubernetes";
const std::string finished = "Let's ship the new dictation feature to Kubernetes today.";

TEST(DemoScriptTest, NamedStatesWithTheirNoticesAndLevel) {
    struct Case {
        std::string name;
        TakeState state;
        std::optional<ListenNotice> notice;
        // Separate from the state: "idle_prompt" is a listening state whose level stays still, and
        // "listening_loud" animates although it is not a known name.
        bool animates;
        // False does not mean that the lookup fails. An unknown name still yields a state to show,
        // and only this answer tells the two situations apart.
        bool known;
    };
    const std::vector<Case> cases{
        {"listening_empty", TakeState::listening(""), std::nullopt, true, true},
        {"listening", TakeState::listening(listeningText), std::nullopt, true, true},
        {"transcribing", TakeState::transcribing(), std::nullopt, false, true},
        {"cleaning", TakeState::cleaning("Let's ship the new dictation feature to"), std::nullopt, false, true},
        {"inserted", TakeState::inserted(finished), std::nullopt, false, true},
        {"copied", TakeState::copiedToClipboard(finished), std::nullopt, false, true},
        {"error", TakeState::error("Session expired — please sign in again"), std::nullopt, false, true},
        {"mode", TakeState::modeChanged(FormattingMode::structured), std::nullopt, false, true},
        {"idle_prompt", TakeState::listening(""), ListenNotice::stillThere(1), false, true},
        {"ceiling_warning", TakeState::listening(listeningText), ListenNotice::twoMinutesLeft(), true, true},
        // Names compare exactly: these show the listening text.
        {"Listening", TakeState::listening(listeningText), std::nullopt, false, false},
        {"listening_loud", TakeState::listening(listeningText), std::nullopt, true, false},
        {"inserted ", TakeState::listening(listeningText), std::nullopt, false, false},
        {"zoë", TakeState::listening(listeningText), std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DemoScript::demoState(c.name), c.state);
        EXPECT_EQ(DemoScript::demoNotice(c.name), c.notice);
        EXPECT_EQ(DemoScript::animatesLevel(c.name), c.animates);
        EXPECT_EQ(DemoScript::isKnownState(c.name), c.known);
    }
}

TEST(DemoScriptTest, TheEnvironmentIsReadStrictlyAndNonsenseIsLoggedOnce) {
    struct Case {
        const char* name;
        ProcessEnvironment environment;
        DemoScript::Request request;
        std::vector<std::string> logged; // fragments of the one line expected, none when empty
    };
    // The byte 0xff never occurs in valid UTF-8, and 5000 of them are far more than a log line
    // should hold. The request must return them unchanged; only the logged copy is cut to 64
    // masked characters and "...".
    const std::string bad(5000, '\xff');
    const std::vector<Case> cases{
        {"nothing set", {}, {false, std::nullopt}, {}},
        {"unrelated variables", {{"HOME", "/root"}, {"LANG", "fr_FR.UTF-8"}}, {false, std::nullopt}, {}},
        {"settings first", {{"SCRIVET_DEMO_SETTINGS", "1"}}, {true, std::nullopt}, {}},
        {"settings true is not 1", {{"SCRIVET_DEMO_SETTINGS", "true"}}, {false, std::nullopt},
         {"SCRIVET_DEMO_SETTINGS", "value=true"}},
        {"settings padded", {{"SCRIVET_DEMO_SETTINGS", " 1"}}, {false, std::nullopt}, {"SCRIVET_DEMO_SETTINGS"}},
        {"known state", {{"SCRIVET_DEMO_STATE", "copied"}}, {false, "copied"}, {}},
        {"unknown state", {{"SCRIVET_DEMO_STATE", "Listening"}}, {false, "Listening"},
         {"SCRIVET_DEMO_STATE", "names no demo state", "value=Listening"}},
        {"empty state plays the script", {{"SCRIVET_DEMO_STATE", ""}}, {false, std::nullopt},
         {"SCRIVET_DEMO_STATE", "empty"}},
        {"hostile bytes are cut and masked", {{"SCRIVET_DEMO_STATE", bad}}, {false, bad},
         {"names no demo state", std::string(64, '?') + "..."}},
        {"both", {{"SCRIVET_DEMO_SETTINGS", "1"}, {"SCRIVET_DEMO_STATE", "error"}}, {true, "error"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case, because the count below is of this case's records alone.
        ScopedMemoryLog log;
        EXPECT_EQ(DemoScript::request(c.environment), c.request);
        // Checked apart from the fragments, so that a second, unrelated line also fails the case.
        EXPECT_EQ(log.sink().records().size(), c.logged.empty() ? 0u : 1u);
        if (!c.logged.empty()) {
            EXPECT_EQ(test::linesWithAll(log.sink(), c.logged), 1u);
        }
        // Holds for the 5000-byte value too, which shows that the raw value never reaches the
        // message.
        for (const auto& record : log.sink().records()) EXPECT_LT(record.message.size(), 200u);
    }
}

TEST(DemoScriptTest, LevelFollowsItsCurveAndStaysBetweenAFloorAndOne) {
    // At time 0 both sines vanish and leave the base of 0.45. The second argument is simply added,
    // so 0.08 gives 0.53 in the next line.
    EXPECT_FLOAT_EQ(DemoScript::level(0, 0), 0.45f);
    EXPECT_FLOAT_EQ(DemoScript::level(0, 0.08), 0.53f);
    // The swell is near its peak here and the ripple is negative: 0.45 + 0.350 - 0.098 is about
    // 0.702, well inside the limits, so no clipping hides an error in the curve.
    EXPECT_FLOAT_EQ(DemoScript::level(0.5, 0), static_cast<float>(0.45 + 0.35 * std::sin(1.55) + 0.15 * std::sin(3.85)));
    // Swell and ripple at their peaks with the highest jitter clip to 1; at their troughs to the floor.
    EXPECT_FLOAT_EQ(DemoScript::level(52 * 0.05, 0.08), 1.0f);    // 1.0107 before the clip
    EXPECT_FLOAT_EQ(DemoScript::level(355 * 0.05, -0.08), 0.05f); // -0.1296 before the floor
    // Covers 100 seconds in steps of 0.05 with the lowest, middle and highest jitter. Unclipped,
    // the terms could reach 0.45 + 0.35 + 0.15 + 0.08 = 1.03 or fall to -0.13, so both limits
    // matter.
    for (int tick = 1; tick <= 2000; ++tick) {
        for (const double u : {-0.08, 0.0, 0.08}) {
            const float value = DemoScript::level(tick * 0.05, u);
            EXPECT_GE(value, 0.05f);
            EXPECT_LE(value, 1.0f);
        }
    }
}

TEST(DemoScriptTest, ScriptedTakeGrowsTheTextToTheFinishedSentence) {
    const auto& steps = DemoScript::scriptedTake();
    EXPECT_EQ(steps[0], TakeState::listening("let's ship the new"));
    EXPECT_EQ(steps[1], TakeState::listening("let's ship the new dictation feature to"));
    // Cleaning changes the start of the sentence as well as its length: the capital letter first
    // appears here, and the full stop comes only with the inserted text.
    EXPECT_EQ(steps[2], TakeState::cleaning("Let's ship the new dictation feature to Kubernetes"));
    EXPECT_EQ(steps[3], TakeState::inserted(finished));
}

} // namespace
} // namespace scrivet
