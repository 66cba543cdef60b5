/*
 * Runs the demo against a real store in a temporary folder and a host that only records its calls.
 * Time passes solely through the rig's advance call, which moves a manual clock and then drains
 * the main queue, so timer steps are checked to the millisecond without waiting. The tests cover
 * the scripted sequence of states with its input level, the choice made from the environment, the
 * seeding of dictionary and history, and what stops when the demo is destroyed or its level
 * restarted. Each test gets a fresh folder and store.
 */
#include "ScrivetMac/Demo/DemoMode.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the demo asks of the application, in order.
struct FakeHost final : DemoHost {
    // Calls are kept by name in one list so that tests can compare the order across different
    // methods; the states and notices lists hold the values passed.
    std::vector<std::string> events;
    std::vector<TakeState> states;
    std::vector<ListenNotice> notices;
    std::vector<float> levels;
    void setTakeState(const TakeState& state) override {
        events.push_back("state");
        states.push_back(state);
    }
    void setListenNotice(std::optional<ListenNotice> notice) override {
        events.push_back("notice");
        // A cleared notice still leaves its event but adds no value, so the two counts may differ.
        if (notice) notices.push_back(*notice);
    }
    // Levels stay out of the events list: they arrive every 50 ms and would bury the order of the
    // other calls.
    void setInputLevel(float level) override { levels.push_back(level); }
    void retireEngageEducationIfDisplaced() override { events.push_back("retire"); }
    void openDashboard() override { events.push_back("dashboard"); }
};

// A demo over a real store in its own folder, a manual clock and a hand-drained main queue.
struct DemoRig {
    // In the body, the name folder means the constructor's parameter, already moved from;
    // openStore is a member function and so reads the filled member. The callbacks set here
    // capture this, so a rig must stay at its address once built.
    explicit DemoRig(fs::path folder) : folder(std::move(folder)) {
        store = openStore();
        store->onHistoryMutate = [this] { ++historyMutations; };
        notifications.addObserver(AppNotification::scrivetTermEditCommitted, [this](const auto&) { ++termEdits; });
        demo = std::make_unique<DemoMode>(DemoMode::Dependencies{store.get(), &host, &clock, &mainQueue,
                                                                 [this] { return jitter; }});
    }
    // Hands the new store to the caller without touching the rig's own, and without the history
    // hook, which the constructor sets on the first store only. A second call on the same folder
    // therefore reads back what an earlier store wrote.
    std::unique_ptr<AppStore> openStore() {
        return std::make_unique<AppStore>(AppStore::Options{folder, {}, {}, {}}, clock, mainQueue, notifications);
    }
    // The clock must move before the queue is drained, so that work which falls due in this span
    // has run by the time the call returns.
    void advance(Duration by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }

    // Order matters in these members: they are destroyed from last to first, so the demo goes
    // before the store, host, clock and queue it was given as raw pointers, and the store before
    // the clock, queue and notification centre it was built with.
    fs::path folder;
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    FakeHost host;
    double jitter = 0;
    int historyMutations = 0;
    int termEdits = 0;
    std::unique_ptr<DemoMode> demo;
};

// The two calls that showing one state makes, in this order; the expected event lists are built
// from it.
const std::vector<std::string> shownState{"state", "retire"};

// The first list is taken by value, so appending to it leaves the caller's list, such as
// shownState, unchanged.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class DemoModeTest : public ::testing::Test {
protected:
    // Declared before the rig because the rig's path comes from it, and because the folder must
    // outlive the store inside it.
    testsupport::TemporaryDirectory home;
    DemoRig rig{home.path() / "ScrivetUIPreview"};
};

TEST_F(DemoModeTest, ScriptedTakeStepsEveryOnePointFourSecondsWithTheLevelUntilTheEnd) {
    rig.jitter = 0.08;
    rig.demo->run({});
    const auto& steps = DemoScript::scriptedTake();
    EXPECT_EQ(rig.host.events, joined({"dashboard"}, shownState));
    // The first state is shown during run itself, before any time has passed.
    EXPECT_EQ(rig.host.states, std::vector<TakeState>{steps[0]});
    EXPECT_TRUE(rig.demo->isLevelRunning());

    for (std::size_t step = 1; step < steps.size(); ++step) {
        // One millisecond short of the step nothing new may appear, and the next millisecond must
        // bring it, which pins the interval from both sides.
        rig.advance(1399ms);
        EXPECT_EQ(rig.host.states.size(), step) << "step " << step << " came early";
        rig.advance(1ms);
        ASSERT_EQ(rig.host.states.size(), step + 1);
        EXPECT_EQ(rig.host.states.back(), steps[step]);
        // A level every 50 ms gives 1400 / 50 = 28 for each step; the tick that falls on the
        // step's own deadline is counted too.
        EXPECT_EQ(rig.host.levels.size(), 28 * step);
    }
    EXPECT_TRUE(rig.demo->isScriptRunning());
    rig.advance(1400ms); // the last step's time: the level stops, the finished text stays
    EXPECT_FALSE(rig.demo->isLevelRunning());
    EXPECT_FALSE(rig.demo->isScriptRunning());
    const auto levels = rig.host.levels.size(); // the last tick shares its deadline with the end
    // Four steps last 5600 ms, or 112 ticks. The last one falls due together with the stop, so
    // either order is accepted: 111 or 112 levels.
    EXPECT_GE(levels, 4u * 28u - 1u);
    EXPECT_LE(levels, 4u * 28u);
    rig.advance(10s);
    EXPECT_EQ(rig.host.states.size(), 4u);
    EXPECT_EQ(rig.host.levels.size(), levels);
    // One dashboard call, then two events for each of the four states: 9 in all. The ten idle
    // seconds added none.
    EXPECT_EQ(rig.host.events.size(), 1u + 4u * 2u);

    // Each tick moves the phase by 0.05 s.
    for (std::size_t tick = 0; tick < rig.host.levels.size(); ++tick)
        EXPECT_NEAR(rig.host.levels[tick], DemoScript::level(0.05 * double(tick + 1), 0.08), 1e-4) << tick;
}

TEST_F(DemoModeTest, TheEnvironmentPicksANamedStateOrTheScript) {
    struct Case {
        const char* name;
        ProcessEnvironment environment;
        std::vector<std::string> events;
        TakeState state;
        std::optional<ListenNotice> notice;
        // Whether the level ticks for this choice, and below it whether the script runs. They are
        // separate because a named state can have a level without a script.
        bool level;
        bool script;
    };
    const auto& steps = DemoScript::scriptedTake();
    const auto listening = TakeState::listening("let's ship the new dictation feature to Kubernetes");
    const std::vector<Case> cases{
        {"settings first", {{"SCRIVET_DEMO_SETTINGS", "1"}}, joined({"dashboard", "dashboard"}, shownState), steps[0],
         std::nullopt, true, true},
        {"settings true is not 1", {{"SCRIVET_DEMO_SETTINGS", "true"}}, joined({"dashboard"}, shownState), steps[0],
         std::nullopt, true, true},
        {"empty state", {{"SCRIVET_DEMO_STATE", ""}}, joined({"dashboard"}, shownState), steps[0], std::nullopt, true,
         true},
        {"idle prompt", {{"SCRIVET_DEMO_STATE", "idle_prompt"}}, joined(shownState, {"notice"}),
         TakeState::listening(""), ListenNotice::stillThere(1), false, false},
        {"ceiling warning", {{"SCRIVET_DEMO_STATE", "ceiling_warning"}}, joined(shownState, {"notice"}), listening,
         ListenNotice::twoMinutesLeft(), true, false},
        {"capital L is unknown", {{"SCRIVET_DEMO_STATE", "Listening"}}, shownState, listening, std::nullopt, false,
         false},
        {"listening empty", {{"SCRIVET_DEMO_STATE", "listening_empty"}}, shownState, TakeState::listening(""),
         std::nullopt, true, false},
        {"settings and error", {{"SCRIVET_DEMO_SETTINGS", "1"}, {"SCRIVET_DEMO_STATE", "error"}},
         joined({"dashboard"}, shownState), TakeState::error("Session expired — please sign in again"), std::nullopt,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and rig for each case, so that neither seeded data nor recorded calls carry
        // over to the next.
        testsupport::TemporaryDirectory folder;
        DemoRig demo(folder.path());
        demo.demo->run(c.environment);
        EXPECT_EQ(demo.host.events, c.events);
        ASSERT_FALSE(demo.host.states.empty());
        EXPECT_EQ(demo.host.states.front(), c.state);
        EXPECT_EQ(demo.host.notices, c.notice ? std::vector<ListenNotice>{*c.notice} : std::vector<ListenNotice>{});
        EXPECT_EQ(demo.demo->isScriptRunning(), c.script);
        demo.advance(1s);
        // One second holds 1000 / 50 = 20 ticks.
        EXPECT_EQ(demo.host.levels.size(), c.level ? 20u : 0u);
        // Far beyond the script's 5.6 seconds, so a script must have reached its last state, while
        // a named state must still be the only one shown.
        demo.advance(60s);
        if (c.script) {
            EXPECT_EQ(demo.host.states.back(), steps[3]);
        } else {
            EXPECT_EQ(demo.host.states.size(), 1u);
            EXPECT_EQ(demo.demo->isLevelRunning(), c.level); // a named state's level runs for good
        }
    }
}

TEST_F(DemoModeTest, SeedsTermsAndHistoryAsEditsAndFinishedTakesWould) {
    rig.demo->run({{"SCRIVET_DEMO_STATE", "inserted"}});
    // The test never advances the clock, so whatever the seeding stamps must equal this moment
    // exactly.
    const Date now = rig.clock.now();

    const auto& entries = rig.store->dictionary.value().entries();
    ASSERT_EQ(entries.size(), 5u);
    struct Expected {
        std::string canonical;
        std::vector<std::string> variants;
        EntryProvenance provenance;
        // Empty for the manual terms, which skips the checks of score, dates, confirmations and
        // confusions below.
        std::optional<double> score;
    };
    for (const auto& e : std::vector<Expected>{{"Kubernetes", {"hubernitz"}, EntryProvenance::manual, std::nullopt},
                                               {"Orvex", {"orvecks"}, EntryProvenance::manual, std::nullopt},
                                               {"Tessaline", {}, EntryProvenance::manual, std::nullopt},
                                               {"Project Halcyon", {"project halsion"}, EntryProvenance::learned, 0.82},
                                               {"Vantaro", {}, EntryProvenance::learned, 0.74}}) {
        SCOPED_TRACE(e.canonical);
        const auto entry = rig.store->dictionary.value()[EntryID::forTerm(e.canonical)];
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->canonical, e.canonical);
        EXPECT_EQ(entry->variants, e.variants);
        EXPECT_EQ(entry->provenance, e.provenance);
        EXPECT_FALSE(entry->pinnedReplacement);
        if (e.score) {
            EXPECT_DOUBLE_EQ(entry->score, *e.score);
            EXPECT_EQ(entry->createdAt, now);
            EXPECT_EQ(entry->lastSeenAt, now);
            EXPECT_EQ(entry->confirmations, 0);
            EXPECT_FALSE(entry->confusions);
        }
    }
    EXPECT_EQ(rig.termEdits, 3); // the manual terms only, as the user's own additions

    const auto& rows = rig.store->history.value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cleaned, "Send the report to Vantaro and Orvex.");
    EXPECT_EQ(rows[0].raw, "send the report to vantaro and orvex");
    EXPECT_EQ(rows[1].cleaned, "Let's ship the new dictation feature to Kubernetes today.");
    EXPECT_EQ(rows[1].raw, "lets ship the new dictation feature to kubernetes today");
    EXPECT_NE(rows[0].id, rows[1].id);
    for (const auto& row : rows) {
        EXPECT_TRUE(row.usedLLM);
        EXPECT_EQ(row.date, now);
        EXPECT_EQ(row.modifiedAt, now);
        EXPECT_EQ(row.originPlatform, std::string(AppStore::originPlatform()));
        EXPECT_EQ(row.originDeviceName, AppStore::originDeviceName());
        // One expression for the fields a seeded take leaves unset; if it fails, each has to be
        // looked at in turn.
        EXPECT_FALSE(row.wavRelPath || row.duration || row.promptTerms || row.hintTerms || row.appName || row.mode ||
                     row.language || row.durabilityState || row.taught);
    }
    EXPECT_EQ(rig.historyMutations, 2);

    // Both are on disk: the dictionary file holds the published dictionary, and a store opened
    // afterwards reads the same rows and terms (loading keeps a learned entry's variants only where a
    // confusion backs them, so the dictionary is compared as written).
    std::ifstream file(rig.folder / "dictionary.json", std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_EQ(written, rig.store->dictionary.value().encoded());
    // A copy, because rows refers into the store that the next line destroys.
    const auto seededRows = rows;
    // The first store is closed before another opens the same folder. The demo was built with a
    // pointer to it, so it must not be run after this.
    rig.store.reset();
    const auto reopened = rig.openStore();
    EXPECT_EQ(reopened->dictionary.value().entries().size(), 5u);
    EXPECT_EQ(reopened->history.value(), seededRows);
}

TEST_F(DemoModeTest, SeedingKeepsWhatTheFolderAlreadyHeld) {
    // A preview folder that could not be emptied still holds an earlier run's data.
    rig.store->addManualTerm("Zoë Ångström", {"zoe angstrom"}, true);
    DictionaryEntry::Fields vantaro;
    vantaro.canonical = "Vantaro";
    vantaro.variants = {"vantarro"};
    vantaro.provenance = EntryProvenance::learned;
    vantaro.score = 0.9;
    // The dictionary is changed as a copy and then set as a whole, which publishes the learned
    // entry without going through a user's edit.
    auto dictionary = rig.store->dictionary.value();
    dictionary.upsert(DictionaryEntry(vantaro));
    rig.store->dictionary.set(dictionary);
    AppStore::TakeResult take;
    take.raw = "meet me at twelve rue de rivoli paris";
    take.cleaned = "Meet me at 12 Rue de Rivoli, Paris.";
    rig.store->appendHistory(take);

    rig.demo->run({{"SCRIVET_DEMO_STATE", "copied"}});
    // Five seeded terms plus the one added by hand; Vantaro is in both sets and must not appear
    // twice.
    EXPECT_EQ(rig.store->dictionary.value().entries().size(), 6u);
    const auto zoe = rig.store->dictionary.value()[EntryID::forTerm("Zoë Ångström")];
    ASSERT_TRUE(zoe);
    EXPECT_TRUE(zoe->pinnedReplacement);
    const auto merged = rig.store->dictionary.value()[EntryID::forTerm("Vantaro")];
    ASSERT_TRUE(merged);
    // The seed for this term has score 0.74 and no variants, so 0.9 and the variant below show
    // that the earlier entry was not overwritten.
    EXPECT_DOUBLE_EQ(merged->score, 0.9);
    EXPECT_EQ(merged->variants, std::vector<std::string>{"vantarro"});
    std::vector<std::string> cleaned;
    for (const auto& row : rig.store->history.value()) cleaned.push_back(row.cleaned);
    // The take stored before the run comes last: seeded rows go in front of those already there.
    EXPECT_EQ(cleaned, (std::vector<std::string>{"Send the report to Vantaro and Orvex.",
                                                 "Let's ship the new dictation feature to Kubernetes today.",
                                                 "Meet me at 12 Rue de Rivoli, Paris."}));
}

TEST_F(DemoModeTest, NothingRunsOnceTheDemoIsGone) {
    rig.demo->run({});
    // Half a step in, so both the script's next state and the level's next tick are still pending
    // when the demo is destroyed.
    rig.advance(700ms);
    const auto states = rig.host.states.size();
    const auto levels = rig.host.levels.size();
    rig.demo.reset();
    rig.advance(10s);
    EXPECT_EQ(rig.host.states.size(), states);
    EXPECT_EQ(rig.host.levels.size(), levels);
}

TEST_F(DemoModeTest, RestartingTheLevelKeepsOneTimer) {
    rig.demo->startDemoLevel();
    rig.advance(100ms);
    rig.demo->startDemoLevel(); // the phase starts again and the first timer is gone
    rig.advance(100ms);
    // Two ticks before the restart and two after it. Had the first timer survived, the second 100
    // ms would have brought four and the total would be six.
    ASSERT_EQ(rig.host.levels.size(), 4u);
    // With the jitter constant, equal levels mean equal phases: 0.05 and 0.10 again, where an
    // unbroken phase would have gone on to 0.15 and 0.20.
    EXPECT_FLOAT_EQ(rig.host.levels[2], rig.host.levels[0]);
    EXPECT_FLOAT_EQ(rig.host.levels[3], rig.host.levels[1]);
}

} // namespace
} // namespace scrivet
