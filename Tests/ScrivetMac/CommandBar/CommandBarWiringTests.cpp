// The application's side of the bar over fakes: which launches build it, when it is shown, what each
// of its nine callbacks does, the custom transforms following the store into the bar, and a build
// without the bar's windows.

#include "CommandBarFakes.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/InsertionPlatformFakes.hpp"
#include "Support/TestEnvironment.hpp"

#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace scrivet::commandbartest {
namespace {

// Runs CommandBarWiring against fakes of the host, the takes and the panels, which write what they
// are asked to do into one shared list of strings. A test sets up the bar, arranges a fake,
// presses one of the callbacks the fake bar was given, and compares the whole list in order. Work
// that the wiring defers goes to two queues run by hand, so it happens only when a test drains
// them. The transform store is the real one over a scripted HTTP client, which lets a test change
// the list the bar receives.
std::vector<std::string> namesOf(const std::vector<CustomTransform>& transforms) {
    std::vector<std::string> names;
    for (const auto& transform : transforms) names.push_back(transform.name);
    return names;
}

// The order of the members matters: the fakes hold a reference to the call list, the store uses
// the environment's clock, and the wiring is built from all of them. The wiring therefore comes
// last, and is also destroyed first.
class CommandBarWiringTest : public ::testing::Test {
public: // the tables' cases arrange the fakes
    CommandBarWiringTest() { workspace.setActiveWindow({0x3a00007, 4242}); }

    // Work on one queue may post to the other, so the loop ends only after a round in which
    // neither had anything to run. The sum makes both queues run in each round, where a
    // short-circuiting "or" could leave one out.
    void drain() {
        while (worker->runUntilIdle() + env.mainQueue().runUntilIdle() > 0) {
        }
    }
    // Hands over the calls and empties the list in place, so the next comparison sees only what
    // came later and the fakes' references stay valid.
    Calls take() { return std::exchange(calls, {}); }
    // Uses the panels held at this moment, so a test that swaps them has to build the wiring anew
    // afterwards.
    std::unique_ptr<CommandBarWiring> make() {
        return std::make_unique<CommandBarWiring>(CommandBarWiring::Dependencies{
            host, takes, workspace, panels, store, refiner.function(), env.clock(), env.mainQueue(), worker});
    }
    // Built for an ordinary launch; the calls of the setup are dropped.
    void setUpBar() {
        // No arguments means an ordinary launch. Setup itself shows or hides the bar, and that
        // call is what gets dropped below.
        wiring->setupCommandBar({});
        ASSERT_NE(panels->bar, nullptr);
        take();
    }

    test::TestEnvironment env;
    Calls calls;
    FakeHost host{calls};
    FakeTakes takes{calls};
    testing::FakeWorkspace workspace;
    FakeRefiner refiner;
    std::shared_ptr<FakePanels> panels = std::make_shared<FakePanels>(calls);
    // The backend's table answers with `rows` to a select.
    std::string rows = "[]";
    // The reply reads the rows at each request, so a test changes them and then refreshes.
    std::shared_ptr<TransformStore> store = std::make_shared<TransformStore>(
        SupabaseConfig{"https://backend.test", "anon-key"}, std::make_shared<test::FakeTokens>(),
        std::make_shared<test::ScriptedHttpClient>([this](const HttpRequest&) { return test::reply(200, rows); }),
        env.clock());
    // A plain run loop stands in for the background queue, which keeps its work on the test's
    // thread and in a fixed order.
    std::shared_ptr<RunLoop> worker = std::make_shared<RunLoop>();
    std::unique_ptr<CommandBarWiring> wiring = make();
};

TEST_F(CommandBarWiringTest, OnlyOrdinaryLaunchesHaveABar) {
    // Arguments are compared whole, not by prefix: "--demos" and "--cli-backend" begin like
    // refused ones and still have a bar.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases{
        {{}, true},
        {{"--gallery"}, false},
        {{"--demo"}, false},
        {{"--cli", "take.wav"}, false},
        {{"scrivet://dictate"}, true},
        {{"--demos"}, true},
        {{"--cli-backend", "take.wav"}, true}, // another developer mode, which never reaches the application
    };
    for (const auto& [arguments, hasBar] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        EXPECT_EQ(CommandBarWiring::launchHasBar(arguments), hasBar);
    }
}

TEST_F(CommandBarWiringTest, ADemoLaunchBuildsNoBarAndItsRequestsDoNothing) {
    wiring->setupCommandBar({"--demo"});
    // The launch is turned down before any panel is asked for, not built and then hidden.
    EXPECT_EQ(panels->made, 0);
    EXPECT_FALSE(wiring->isBuilt());
    wiring->refreshCommandBarVisibility();
    wiring->hideCommandBarAtOnce();
    wiring->endCommandInputDictating();
    wiring->addSelectionToDictionary();
    // Without draining, a call that had merely been queued would go unnoticed and the empty list
    // would prove nothing.
    drain();
    EXPECT_TRUE(take().empty());
}

TEST_F(CommandBarWiringTest, WithoutTheBarsWindowsTheBarIsNotBuiltAndThatIsLoggedOnce) {
    // Has to exist before the first setup, as the message is expected from that one and must not
    // come again with the second.
    ScopedMemoryLog log;
    panels->windows = false;
    wiring->setupCommandBar({});
    wiring->setupCommandBar({});
    EXPECT_FALSE(wiring->isBuilt());
    EXPECT_EQ(wiring->flow(), nullptr);
    wiring->refreshCommandBarVisibility();
    EXPECT_TRUE(take().empty());
    int said = 0;
    // Adds one for each message with this beginning; what follows it may vary.
    for (const auto& message : log.sink().messages("commandbar")) said += message.starts_with("command bar not available");
    EXPECT_EQ(said, 1);
}

TEST_F(CommandBarWiringTest, TheBarShowsOnlyWhenSwitchedOnOnboardedAndIdle) {
    struct Case {
        bool showBar;
        bool onboarded;
        bool idle;
        const char* expected;
    };
    // Each condition fails once on its own, then all three together, so none can be dropped
    // without a case failing.
    const std::vector<Case> cases{
        {true, true, true, "bar show"},  {false, true, true, "bar hide"}, {true, false, true, "bar hide"},
        {true, true, false, "bar hide"}, {false, false, false, "bar hide"},
    };
    setUpBar();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.showBar << c.onboarded << c.idle);
        host.showBar = c.showBar;
        host.onboarded = c.onboarded;
        takes.idle = c.idle;
        wiring->refreshCommandBarVisibility();
        // Four hides follow one another and each is recorded: a refresh tells the bar every time,
        // not just on a change. Hiding at once differs, as it does nothing for a hidden bar.
        EXPECT_EQ(take(), (Calls{c.expected}));
    }
}

TEST_F(CommandBarWiringTest, SetupShowsTheBarAtOnceUnlessOnboardingIsIncomplete) {
    host.onboarded = false;
    wiring->setupCommandBar({});
    EXPECT_EQ(take(), (Calls{"bar hide"}));
    host.onboarded = true;
    wiring->refreshCommandBarVisibility(); // the settings changed: no restart needed
    EXPECT_EQ(take(), (Calls{"bar show"}));
}

TEST_F(CommandBarWiringTest, ATakeHidesAShownBarAtOnce) {
    setUpBar(); // shown
    wiring->hideCommandBarAtOnce();
    EXPECT_EQ(take(), (Calls{"bar hide at once"}));
    wiring->hideCommandBarAtOnce(); // hidden already: nothing to do
    EXPECT_TRUE(take().empty());
}

TEST_F(CommandBarWiringTest, HidingFromTheContextMenuSavesTheSettingAndSaysWhereToTurnItBackOn) {
    setUpBar();
    wiring->refreshCommandBarVisibility();
    // The callback only saves the setting and shows the toast. The "bar hide" at the end comes
    // from the refresh that follows, which reads the saved setting.
    panels->bar->callbacks.onHide();
    wiring->refreshCommandBarVisibility(); // the settings' change notice
    EXPECT_EQ(take(), (Calls{"bar show", "settings saved showCommandBar=false",
                             "toast Command bar hidden — turn it back on in Settings [eye.slash]", "bar hide"}));
}

TEST_F(CommandBarWiringTest, EachCallbackDoesItsOwnThing) {
    struct Case {
        const char* name;
        // Receives the fixture, so that a case can change the fakes after the bar is set up and
        // just before the press. Left empty, the case uses the defaults set in the loop.
        std::function<void(CommandBarWiringTest&)> arrange;
        std::function<void(const CommandBarCallbacks&)> press;
        // The complete list in order, so an empty one means that the press reached nothing at all.
        Calls expected;
    };
    const CustomTransform formal{"2b7e1516-28ae-4a6b-8f1c-4b1f5c0e9a01", "Formal", "Make it formal", 0};
    const std::vector<Case> cases{
        {"dictate", {}, [](auto& c) { c.actions.onDictate(); }, {"release hold", "take start command-bar"}},
        {"dictate while a take records", [](auto& t) { t.takes.recording = true; },
         [](auto& c) { c.actions.onDictate(); }, {}},
        {"dictate signed out", [](auto& t) { t.host.signedIn = false; }, [](auto& c) { c.actions.onDictate(); },
         {"sign in"}},
        {"slate hidden", {}, [](auto& c) { c.actions.onSlate(); }, {"slate open activate"}},
        {"slate shown", [](auto& t) { t.host.slateVisible = true; }, [](auto& c) { c.actions.onSlate(); },
         {"slate order out"}},
        {"a dashboard section", {}, [](auto& c) { c.actions.onOpenSection(DashboardSection::vocabulary); },
         {"dashboard vocabulary"}},
        {"the bar's settings", {}, [](auto& c) { c.onOpenSettings(); }, {"dashboard settings"}},
        {"a built-in transform", {}, [](auto& c) { c.actions.onTransform(SelectionTransform::promptEngineer); },
         {"pill Rewriting prompt…", "pill rest", "preview show Prompt rewritten: Answer."}},
        {"a custom transform", {}, [formal](auto& c) { c.actions.onRunCustom(formal); },
         {"pill Formal…", "pill rest", "preview show Formal: Answer."}},
        {"the instruction card", {}, [](auto& c) { c.actions.onCommand(); }, {"input show Custom"}},
        {"add the selection", {}, [](auto& c) { c.actions.onAddSelection(); }, {"dictionary teh draft"}},
        {"add with nothing selected", [](auto& t) { t.host.copied.reset(); },
         [](auto& c) { c.actions.onAddSelection(); }, {"dictionary <none>"}},
    };
    // The built-in transform, traced: the press puts "Rewriting prompt…" on the pill, the refiner
    // answers "Answer.", the pill goes back to rest, and the preview opens with the title "Prompt
    // rewritten" and that text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.signedIn = true;
        host.slateVisible = false;
        host.copied = "teh draft";
        takes.idle = true;
        takes.recording = false;
        refiner.answers = {"Answer."};
        // Fresh panels and then a fresh wiring, in that order, so that a card or preview opened by
        // one case cannot affect the next.
        panels = std::make_shared<FakePanels>(calls);
        wiring = make();
        setUpBar();
        if (c.arrange) c.arrange(*this);
        c.press(panels->bar->callbacks);
        drain();
        EXPECT_EQ(take(), c.expected);
    }
}

TEST_F(CommandBarWiringTest, TheCallbacksDoNothingOnceTheWiringIsGone) {
    setUpBar();
    // A copy, so the callbacks can still be called after the wiring that supplied them has been
    // destroyed.
    const auto callbacks = panels->bar->callbacks;
    auto bar = std::move(wiring);
    bar.reset();
    callbacks.actions.onDictate();
    callbacks.actions.onTransform(SelectionTransform::polish);
    callbacks.onHide();
    drain();
    EXPECT_TRUE(take().empty());
}

TEST_F(CommandBarWiringTest, TheCustomTransformsFollowTheStore) {
    rows = R"([{"id":"2b7e1516-28ae-4a6b-8f1c-4b1f5c0e9a01","name":"Formal","prompt":"Make it formal","sort_order":0}])";
    // The list is loaded before the bar exists, so setup has to hand over what the store already
    // holds; no change notice will follow for it.
    ASSERT_TRUE(store->refresh());
    setUpBar();
    auto& model = panels->bar->model();
    EXPECT_EQ(namesOf(model.customTransforms()), (std::vector<std::string>{"Formal"})) << "the list at once";

    // A refresh on another thread reaches the bar through the main queue.
    rows = R"([{"id":"2b7e1516-28ae-4a6b-8f1c-4b1f5c0e9a01","name":"Formal","prompt":"Make it formal","sort_order":0},
               {"id":"6bd5c2a4-1c7e-4f3b-9a51-0d6e2f8b7c10","name":"Bullets","prompt":"As bullets","sort_order":1}])";
    // Joining makes sure the refresh is over before the next check. The list is still the old one
    // there because the change waits on the main queue, not because the thread was slow.
    std::thread([this] { store->refresh(); }).join();
    EXPECT_EQ(namesOf(model.customTransforms()), (std::vector<std::string>{"Formal"}));
    drain();
    EXPECT_EQ(namesOf(model.customTransforms()), (std::vector<std::string>{"Formal", "Bullets"}));

    store->clear(); // signed out
    drain();
    EXPECT_TRUE(model.customTransforms().empty());

}

TEST_F(CommandBarWiringTest, TheInputsDictationEndsWhenTheTakeEndsWithoutText) {
    setUpBar();
    host.copied = "teh draft";
    panels->bar->callbacks.actions.onCommand();
    drain();
    // Dictation into the card has to be switched on first, or the final check would hold without
    // the wiring doing anything.
    panels->input->onToggleMic();
    takes.sink = nullptr; // the take failed
    wiring->endCommandInputDictating();
    EXPECT_FALSE(panels->input->model().dictating());
}

// Every symbol a command-bar toast names is drawn: a name the design system lacks fails here rather
// than showing nothing on the toast.
TEST(CommandBarToastSymbols, EachIsDrawn) {
    // The list is kept by hand, so a new toast symbol is covered only once it is added here.
    for (const auto name : {CommandBarText::hiddenSymbol, SelectionFlowText::selectFirstSymbol,
                            SelectionFlowText::failureSymbol, SelectionFlowText::doneSymbol,
                            SelectionFlowText::copiedSymbol})
        EXPECT_TRUE(symbolOrFilled(name).has_value()) << name;
}

} // namespace
} // namespace scrivet::commandbartest
