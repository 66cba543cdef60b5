// The finishing of a take: where the text goes by destination, insertion result and the durable,
// recovered and lease flags, with the state, the return to idle, the sound, the Slate notices, the
// history commit and what only a first completion does; the provisional finish, the latency line and
// auto-send.

#include "ControllerFixture.hpp"

#include "ScrivetCore/Model/LatencyReportSlot.hpp"
#include "ScrivetCore/Support/Text.hpp"

namespace scrivet::test {
namespace {

using State = DictationController::State;
using Insertion = TakeFinishing::Insertion;
using namespace std::chrono_literals;

// Goes on the insertion in the rows and tests for durable takes. Setting it moves the clip from
// the history's archive to the durable coordinator.
constexpr const char* durableID = "0f9c4b52-7d1e-4c8a-9b3e-5a6d2c1e8f70";

// Runs the controller's own finishing over the fakes: a finished take is pasted into a fake text
// field, committed to the fake history, and announced through the real notification centre. Tests
// build an Insertion with insertion(), hand it to the controller, and then read the state, sounds,
// posted notices and commits.
class ControllerFinishingTest : public ControllerFixture {
public:
    ControllerFinishingTest() {
        // makeController reads this flag, so it has to be set before a controller is made. The
        // harness's constructor makes none, so setting it here is early enough.
        ownFinishing = true;
        // The field starts with text of its own, so a paste has something to append to, as in a
        // half-written letter.
        accessibility.setValue(field, "Dear Zoë, ");
        // The focused application pastes the clipboard's text at the end of the field.
        keys.onPost = [this](char letter) {
            // Only the paste key changes the field. The return that auto-send posts passes through
            // here too and must leave the text alone.
            if (letter != 'v' || !pastes) return;
            const auto text = pasteboard.fetch();
            const auto value = accessibility.field(field).value;
            // An empty clipboard or a field without a value leaves everything as it was.
            if (text && value) accessibility.setValue(field, *value + *text);
        };
        // Both observers write into one list, so a test sees the order as well as the number of
        // notices. For a caught notice it is the presence of the `silent` key that counts, not its
        // value.
        notifications.addObserver(AppNotification::scrivetSlateCaught, [this](const auto& info) {
            posted.push_back("caught" + std::string(info.contains("silent") ? ":silent" : ""));
        });
        notifications.addObserver(AppNotification::scrivetSlateDictated,
                                  [this](const auto&) { posted.push_back("dictated"); });
    }

    // Needs a controller, because the generation is read from it at the moment of the call. Call
    // it after makeController, or again after a new controller is made, so that the take is not
    // stale.
    Insertion insertion(std::string cleaned = "Thanks for the notes, José.") const {
        Insertion i;
        i.generation = controller->generation();
        i.raw = "thanks for the notes jose";
        i.cleaned = std::move(cleaned);
        i.usedLLM = true;
        // 44 bytes for the header and 16,000 samples of two bytes each, the rate at which the
        // harness feeds audio (320 samples every 20 ms).
        i.wav = std::string(44 + 32'000, '\0'); // one second
        // Copied from the member, since the parameter has already been moved from.
        i.preTransformCleaned = i.cleaned;
        i.modeOverride = "polished";
        return i;
    }
    // Time passes until just before and then at `seconds`: the state must still be `before` and then idle.
    void expectIdleAfter(double seconds, const char* name) {
        // For 1.6 this gives 1600 ms: the state is checked at 1550 ms and again at 1600 ms, so a
        // return that comes too early fails as surely as one that comes too late.
        const auto until = std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        // Taken now rather than passed in, so the helper works for whichever state the finish left
        // behind.
        const State before = controller->state.value();
        advance(until - 50ms);
        EXPECT_EQ(controller->state.value(), before) << name;
        advance(50ms);
        EXPECT_EQ(controller->state.value(), State::idle()) << name;
    }

    // When false, the key press is still posted but the application does nothing with it.
    bool pastes = true;
    std::vector<std::string> posted;
};

// One row of the table: a change to the standard take, and everything that must follow from it.
// The set-up gets both the fixture and the insertion, so it can alter a fake, the controller or
// the take itself.
struct FinishCase {
    const char* name;
    std::function<void(ControllerFinishingTest&, Insertion&)> setUp;
    // The state right after finishInsertion returns, before any time passes.
    State state;
    double idleAfter; // 0: no return to idle
    std::vector<std::string> sounds;
    std::vector<std::string> notices;
    // One entry for each history commit. An empty list means nothing was committed, while a
    // nullopt inside it means a commit without an application name, as for text that was saved but
    // not typed anywhere.
    std::vector<std::optional<std::string>> committedApps;
    const char* clip; // "archive", "durable" or ""
    bool counted;     // the statistics were recorded
    // What finishInsertion must answer. It is true for some rows that show an error, because the
    // take was kept in history even though the text was not inserted.
    bool returns;
};
// GoogleTest finds this by argument lookup and prints the row's name. Without it a failure would
// show the raw bytes of the struct.
void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

// Must stay equal to the default text of insertion(), and must keep its five words, since the
// table expects a word total of 5.
const std::string cleanedText = "Thanks for the notes, José.";

class ControllerFinishTableTest : public ControllerFinishingTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(ControllerFinishTableTest, DeliversCommitsAndReturnsToIdle) {
    const auto& c = GetParam();
    // The durable coordinator is handed over for every row, so that rows with a durable take ID
    // can ask it for the clip.
    makeController(true);
    durability->enabled = false; // onboarding writes history only without durability
    auto take = insertion();
    // Runs after the controller exists, because some rows set a sink or the command flag on it,
    // and before the finish, which reads all of this.
    c.setUp(*this, take);
    const bool returned = controller->finishInsertion(take);
    EXPECT_EQ(returned, c.returns) << c.name;
    EXPECT_EQ(controller->state.value(), c.state) << c.name;
    EXPECT_EQ(sounds->names(), c.sounds) << c.name;
    EXPECT_EQ(posted, c.notices) << c.name;
    // Reducing the commits to their application names lets one comparison check their number,
    // order and names together.
    std::vector<std::optional<std::string>> apps;
    for (const auto& commit : history->commits) apps.push_back(commit.appName);
    EXPECT_EQ(apps, c.committedApps) << c.name;
    // The two clip routes exclude each other: a row names at most one, and the other must then
    // stay at zero.
    EXPECT_EQ(history->clips, std::string(c.clip) == "archive" ? 1 : 0) << c.name;
    EXPECT_EQ(durability->count("clip"), std::string(c.clip) == "durable" ? 1 : 0) << c.name;
    // The five words of the cleaned text when the take counts, none otherwise. A commit alone is
    // not enough: the secure field and accessibility rows commit to Mail, yet add no words.
    EXPECT_EQ(store->stats.value().totalWords, c.counted ? 5 : 0) << c.name;
    if (c.idleAfter > 0) expectIdleAfter(c.idleAfter, c.name);
}

// Sets the ID but leaves the lease flag as the insertion has it. The finish then must not type
// into the application: it saves the text to Slate and commits without an application name.
const auto focusedDurable = [](ControllerFinishingTest&, Insertion& take) { take.durableTakeID = durableID; };

// Rows start from the same take for the focused application and change only what their set-up
// touches, so `paste` is the baseline to compare with. A repeated completion, for example, still
// pastes and commits, but archives no clip and counts no words. When the commit itself fails,
// nothing is delivered and the finish answers false.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerFinishTableTest,
    ::testing::Values(
        FinishCase{"paste", [](auto&, auto&) {}, State::inserted(cleanedText), 1.6, {"Morse"}, {}, {"Mail"}, "archive",
                   true, true},
        FinishCase{"pasteDurableLeaseCurrent",
                   [](auto&, Insertion& take) {
                       // With a lease that still holds, a durable take is pasted like an ordinary
                       // one. Only the clip differs, going through the durable coordinator.
                       take.durableTakeID = durableID;
                       take.destinationLeaseStillCurrent = true;
                   },
                   State::inserted(cleanedText), 1.6, {"Morse"}, {}, {"Mail"}, "durable", true, true},
        FinishCase{"clipboard", [](ControllerFinishingTest& test, auto&) { test.keys.canPost = false; },
                   State::copiedToClipboard(cleanedText), 2.5, {}, {}, {"Mail"}, "archive", true, true},
        FinishCase{"accessibility", [](ControllerFinishingTest& test, auto&) { test.accessibility.setTrusted(false); },
                   State::error("Velmora needs XTest and XInput 2 to type into apps (copied — also in Slate)"), 3.0,
                   {"Funk"}, {"caught:silent"}, {"Mail"}, "archive", false, true},
        FinishCase{"secureField",
                   [](ControllerFinishingTest& test, auto&) {
                       // Focus moves to a new password field, so the text ends on the clipboard
                       // and in Slate instead of being typed.
                       test.accessibility.focus(test.accessibility.addField({.role = "AXSecureTextField"}));
                   },
                   State::error("Can't type into a secure field — copied, press Ctrl+V"), 3.0, {"Funk"},
                   {"caught:silent"}, {"Mail"}, "archive", false, true},
        FinishCase{"emptyText", [](auto&, Insertion& take) { take.cleaned.clear(); },
                   State::error("Couldn't insert text"), 3.0, {"Funk"}, {}, {}, "", false, false},
        FinishCase{"commitFails", [](ControllerFinishingTest& test, auto&) { test.history->fails = true; },
                   State::kept("Recording saved — finishing when storage is available"), 3.0, {"Funk"}, {}, {}, "",
                   false, false},
        FinishCase{"repeatedCompletion", [](ControllerFinishingTest& test, auto&) { test.history->firstCompletion = false; },
                   State::inserted(cleanedText), 1.6, {"Morse"}, {}, {"Mail"}, "", false, true},
        FinishCase{"durableFocusUnknown", focusedDurable, State::saved("Focus changed — saved to Slate"), 3.0,
                   {"Funk"}, {"caught:silent"}, {std::nullopt}, "durable", true, true},
        FinishCase{"durableRecovered",
                   [](auto&, Insertion& take) {
                       // All three flags are set to show that `recovered` outweighs a current
                       // lease: the take is saved and not pasted.
                       take.durableTakeID = durableID;
                       take.destinationLeaseStillCurrent = true;
                       take.recovered = true;
                   },
                   State::saved("Finished — saved in History (focus changed)"), 2.5, {"Morse"}, {}, {std::nullopt},
                   "durable", true, true},
        FinishCase{"commandWithSink",
                   [](ControllerFinishingTest& test, auto&) {
                       // A command take goes to its sink and leaves no history. The next row drops
                       // the sink, and the state then stays idle from the start.
                       test.controller->setCommandTake(true);
                       test.controller->setCommandInputSink([](const std::string&) {});
                   },
                   State::inserted(cleanedText), 1.0, {"Morse"}, {}, {}, "", false, true},
        FinishCase{"commandWithoutSink",
                   [](ControllerFinishingTest& test, auto&) { test.controller->setCommandTake(true); },
                   State::idle(), 0, {}, {}, {}, "", false, true},
        FinishCase{"onboarding",
                   [](ControllerFinishingTest& test, auto&) {
                       // Commits under the name Onboarding only because the test body switched
                       // durability off.
                       test.controller->setOnboardingSink([](const std::string&) {});
                   },
                   State::inserted(cleanedText), 1.6, {"Morse"}, {}, {"Onboarding"}, "archive", true, true},
        FinishCase{"onboardingDurable",
                   [](ControllerFinishingTest& test, auto&) {
                       // Switches durability back on, and the same onboarding take then writes
                       // neither history nor statistics.
                       test.durability->enabled = true;
                       test.controller->setOnboardingSink([](const std::string&) {});
                   },
                   State::inserted(cleanedText), 1.6, {"Morse"}, {}, {}, "", false, true},
        FinishCase{"slate",
                   [](auto&, Insertion& take) {
                       take.destination.focusedApp = false;
                   },
                   State::inserted(cleanedText), 1.6, {"Morse"}, {"dictated"}, {"Slate"}, "archive", true, true},
        FinishCase{"slateDurableUnwritable",
                   [](ControllerFinishingTest& test, Insertion& take) {
                       // A durable take for a definite note takes the durable route into Slate,
                       // which answers nothing here. The finish then commits nothing and returns
                       // false, leaving the take to be retried.
                       take.destination.focusedApp = false;
                       take.destination.noteID = Uuid::random();
                       take.durableTakeID = durableID;
                       test.slate->durableWritable = false;
                   },
                   State::error("Recording saved, but Slate is not writable yet — retry from History."), 3.0, {"Funk"},
                   {}, {}, "", false, false}),
    [](const auto& testParam) { return std::string(testParam.param.name); });

// A generation one ahead of the controller's stands for any take that is not the current one. The
// finish must refuse it before it reaches the keys, the state or the history.
TEST_F(ControllerFinishingTest, StaleResultChangesNothing) {
    makeController();
    auto take = insertion();
    take.generation = controller->generation() + 1;
    EXPECT_FALSE(controller->finishInsertion(take));
    EXPECT_EQ(controller->state.value(), State::idle());
    EXPECT_TRUE(history->commits.empty());
    EXPECT_EQ(keys.posted(), "");
}

TEST_F(ControllerFinishingTest, PasteLeavesEvidenceForLearningAndTheLastResultForUndo) {
    makeController();
    auto take = insertion();
    // The trace is optional, so it needs a value before its lists can be filled.
    take.biasTrace = BiasTrace{};
    take.biasTrace->echoTerms = {"Zoë"};
    take.biasTrace->contextTerms = {"Łódź"};
    take.biasTrace->recoveredConfusions = {{"hose", "José"}};
    // An assertion rather than an expectation, as is the next one, because the evidence is
    // dereferenced below.
    ASSERT_TRUE(controller->finishInsertion(take));
    ASSERT_TRUE(controller->learning().pendingReinforcement().has_value());
    const auto& evidence = *controller->learning().pendingReinforcement();
    EXPECT_EQ(evidence.insertedText, take.cleaned);
    // Echoed terms, context terms and the corrected side of each confusion, in that order. The
    // misheard "hose" is not among them.
    EXPECT_EQ(evidence.excludedTerms, (std::vector<std::string>{"Zoë", "Łódź", "José"}));
    // The context term is missing here, so it may still be mined, though it is excluded from
    // reinforcement.
    EXPECT_EQ(evidence.miningExcludedTerms, (std::vector<std::string>{"Zoë", "José"}));
    EXPECT_EQ(evidence.contextTerms, std::vector<std::string>{"Łódź"});
    EXPECT_EQ(controller->learning().currentTakeEvidenceID(), evidence.evidenceID);
    // Comparing the ID with its own upper-case form checks its case without knowing its value.
    EXPECT_EQ(evidence.evidenceID, Text::uppercased(evidence.evidenceID));
    EXPECT_EQ(controller->lastResult(), (DictationController::LastResult{take.raw, take.cleaned, field}))
        << "with the field the text went into";
    settle();
}

// A provisional text is typed only when the destination is the focused application and the lease
// still holds. Otherwise the state says that the recording is kept. No case writes history, which
// is left to the final result.
TEST_F(ControllerFinishingTest, ProvisionalFinishByDestinationAndLease) {
    struct Case {
        const char* name;
        bool focused;
        bool lease;
        bool canPost;
        State state;
        std::vector<std::string> sounds;
    };
    const std::string text = "raw words";
    for (const auto& c : {Case{"pasted", true, true, true, State::inserted(text), {"Morse"}},
                          Case{"clipboard", true, true, false, State::copiedToClipboard(text), {}},
                          Case{"focusChanged", true, false, true,
                               State::kept("Recording saved — finishing when online (focus changed)"), {"Funk"}},
                          Case{"slate", false, true, true,
                               State::kept("Recording saved — finishing in Slate when online"), {"Funk"}}}) {
        // Each case gets a fresh controller, while the fakes live on. That is why the sounds are
        // cleared before each case.
        makeController();
        sounds->clear();
        keys.canPost = c.canPost;
        Insertion::Destination destination;
        destination.focusedApp = c.focused;
        controller->finishProvisionalInsertion(controller->generation(), text, destination, c.lease, nullptr);
        EXPECT_EQ(controller->state.value(), c.state) << c.name;
        EXPECT_EQ(sounds->names(), c.sounds) << c.name;
        EXPECT_TRUE(history->commits.empty()) << c.name;
        settle();
    }
}

TEST_F(ControllerFinishingTest, LatencyLineIsWrittenOnceAndStashedForTheNextCleanup) {
    makeController();
    auto marks = std::make_shared<TakeLatencyMarks>("6b0f3c1e-2a4d-4e8f-9c7b-1d2e3f4a5b6c", 1'000, 1'700'000'000'000);
    // The owner key must equal the one the slot is bound to below for the report to be stashed
    // under it.
    marks->setOwnerKey("user-1:LEASE");
    marks->mark(LatencyInstrumentation::Stage::stopRequested, 5'000'000);
    // The slot is shared by the whole process, so the test binds it first and revokes it after the
    // claim, leaving nothing for later tests.
    LatencyReportSlot::shared().bind(std::string("user-1:LEASE"));
    controller->emitLatencyLine(marks);
    // Neither the second call with the same marks nor the call without marks may add a line.
    controller->emitLatencyLine(marks);
    controller->emitLatencyLine(nullptr);
    std::vector<std::string> lines;
    for (const auto& message : logSink->messages("latency"))
        if (message.starts_with("latency take=")) lines.push_back(message);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("latency take=6b0f3c1e-2a4d-4e8f-9c7b-1d2e3f4a5b6c")) << lines[0];
    const auto report = LatencyReportSlot::shared().claim();
    LatencyReportSlot::shared().revoke("user-1:LEASE");
    ASSERT_TRUE(report.has_value());
    // The report is the log line with further fields after it, among them the platform and build.
    EXPECT_TRUE(report->starts_with(lines[0])) << *report;
    EXPECT_NE(report->find(" platform=linux build="), std::string::npos) << *report;
}

TEST_F(ControllerFinishingTest, AutoSendPressesReturnOnlyIntoTheApplicationThePasteWentTo) {
    changeSettings([](Settings& s) { s.autoSend = true; });
    makeController();
    ASSERT_TRUE(controller->finishInsertion(insertion()));
    // The return is due 200 ms after the paste: at 150 ms only the paste key has been posted, and
    // the next 50 ms bring the return.
    advance(150ms);
    EXPECT_EQ(keys.posted(), "v");
    advance(50ms);
    EXPECT_EQ(keys.posted(), "v\n");

    // The key record carries over from the first controller, so the second paste appears as
    // "v\nv".
    makeController();
    ASSERT_TRUE(controller->finishInsertion(insertion()));
    // Switching after the paste but before the return is due must suppress the return, or it could
    // send something in another application.
    workspace.setFrontmost(RunningApplication{777, "org.example.Chat", "Chat"}); // the user switched away
    advance(200ms);
    EXPECT_EQ(keys.posted(), "v\nv");
    settle();
}

// The answer says whether a return was scheduled, not whether one was pressed. With the setting on
// and an empty context it is true, yet no key follows.
TEST_F(ControllerFinishingTest, AutoSendOffPressesNothing) {
    makeController();
    TextInserter::InsertionContext context;
    EXPECT_FALSE(controller->maybeAutoSend(context));
    changeSettings([](Settings& s) { s.autoSend = true; });
    EXPECT_TRUE(controller->maybeAutoSend(context)); // scheduled, though there is nothing to send into
    advance(300ms);
    EXPECT_EQ(keys.posted(), "");
}

} // namespace
} // namespace scrivet::test
