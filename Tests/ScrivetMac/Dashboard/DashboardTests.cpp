// The dashboard: the opening gate (signed out, demo launch), the router's page and highlight and its
// observers, the one window; and the actions over a fake application, session and controller with a
// real store: the neutral answers without an application or a session, each page's narrow interface,
// the fact changes' stopped checks, the memory text saved locally, and processing a take again from
// its WAV or from its real AAC clip.

#include "ScrivetMac/Dashboard/DashboardFakes.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"

#include "Support/SpeechAudio.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Audio/FlacEncoder.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace scrivet::dashboardtest {
namespace {

// Each test gets a fresh fixture and with it its own store folder, call list and queue. Loops
// inside one test share them, so a case must reset what the one before it changed.
class DashboardTest : public ::testing::Test, protected DashboardWorld {
protected:

    // A dashboard over the delegate, whose windows are fakes; `demo` as a "--demo" launch.
    std::unique_ptr<Dashboard> makeDashboard(bool demo = false) {
        auto dashboard = std::make_unique<Dashboard>(
            *delegate,
            [this](DashboardRouter&) {
                // Builds are counted apart because the call list shows only presenting and
                // closing, which look the same for a reused window and a new one.
                ++windowsBuilt;
                return std::make_unique<FakeWindow>(calls);
            },
            demo);
        // Gives the delegate its way back to the dashboard; without it, closeDashboardWindow would
        // be noted but no window would close.
        delegate->dashboard = dashboard.get();
        return dashboard;
    }

    // Sets the account session only. The sync engine is a separate field, so a test can be signed
    // in and still have no engine.
    void signIn(std::string email = "zoë.müller@example.org") {
        AuthSession session;
        session.userId = "u-1";
        session.email = std::move(email);
        delegate->session = session;
    }

    // A history row made by a take, its WAV archived.
    HistoryItem appendTake(std::string wav, std::optional<std::string> language = "de") {
        AppStore::TakeResult take;
        take.raw = "old raw";
        take.cleaned = "Old cleaned.";
        take.wav = std::move(wav);
        take.language = std::move(language);
        const auto id = store->appendHistory(take);
        // Read back from the store rather than built here, because the row carries what the store
        // filled in, such as the path of the archived WAV.
        return row(id);
    }
    // Answers a copy of the row as it stands now; after a change in the store it has to be asked
    // for again.
    HistoryItem row(const Uuid& id) const {
        for (const auto& item : store->history.value())
            if (item.id == id) return item;
        // Marks the test as failed without stopping it; the empty item only lets the caller reach
        // its own checks.
        ADD_FAILURE() << "no row " << id.uppercaseString();
        return {};
    }

    using Outcome = std::optional<std::pair<std::string, std::string>>;
    // Runs reprocess to its end and answers what it gave.
    Outcome reprocess(const HistoryItem& item) {
        // Two layers of optional: the outer one tells whether the callback ran at all, the inner
        // one whether it brought a transcript. Without the outer layer, a lost callback would look
        // like "no transcript".
        std::optional<Outcome> outcome;
        actions->reprocess(item, [&](Outcome result) { outcome = std::move(result); });
        // The callback writes to a local variable by reference, so the queue must be drained
        // before this function returns.
        mainQueue->runUntilIdle();
        EXPECT_TRUE(outcome.has_value()) << "reprocess never answered";
        return outcome.value_or(std::nullopt);
    }

    int windowsBuilt = 0;
};

// --- Opening ---------------------------------------------------------------------------------

TEST_F(DashboardTest, OpeningFollowsTheSignInGateAndSetsThePageAndHighlight) {
    struct Case {
        const char* name;
        bool signedIn;
        bool demo;
        std::optional<DashboardSection> section;
        std::optional<std::string> term;
        DashboardSection expectedSection;
        std::optional<std::string> expectedTerm;
        CallList expectedCalls;
    };
    // Each case starts from a router on "vocabulary" pointing out "Łódź".
    const std::vector<Case> cases = {
        {"signed out: sign-in, router untouched", false, false, DashboardSection::settings, "x",
         DashboardSection::vocabulary, "Łódź", {"openSignIn"}},
        {"signed out in a demo launch opens", false, true, std::nullopt, std::nullopt, DashboardSection::vocabulary,
         std::nullopt, {"window.present", "presentNamePromptIfNeeded"}},
        {"no section keeps the page, no term clears", true, false, std::nullopt, std::nullopt,
         DashboardSection::vocabulary, std::nullopt, {"window.present", "presentNamePromptIfNeeded"}},
        {"a section and a term replace both", true, false, DashboardSection::dictionary, "Zoë Müller",
         DashboardSection::dictionary, "Zoë Müller", {"window.present", "presentNamePromptIfNeeded"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // The delegate is shared by the cases, so a session left by a signed-in case would open
        // the gate for the next one.
        delegate->session.reset();
        if (c.signedIn) signIn();
        auto dashboard = makeDashboard(c.demo);
        // Neither setter adds to the call list, so what is compared below comes from the opening
        // alone.
        dashboard->router().setSection(DashboardSection::vocabulary);
        dashboard->router().setHighlightTerm("Łódź");
        dashboard->openDashboard(c.section, c.term);
        EXPECT_EQ(dashboard->router().section(), c.expectedSection);
        EXPECT_EQ(dashboard->router().highlightTerm(), c.expectedTerm);
        EXPECT_EQ(calls, c.expectedCalls);
        // A refused opening leaves one call, "openSignIn", and a granted one leaves two, so more
        // than one expected call means a window exists.
        EXPECT_EQ(dashboard->hasWindow(), c.expectedCalls.size() > 1);
    }
}

TEST_F(DashboardTest, OneWindowServesEveryOpeningAlsoAfterItWasClosed) {
    signIn();
    auto dashboard = makeDashboard();
    int changes = 0;
    // The subscription must be kept in a variable: it ends when the object goes, and the count
    // would stay at zero.
    const auto observing = dashboard->router().subscribe([&] { ++changes; });
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    dashboard->closeWindow();
    // With neither section nor term the opening still assigns the router, which is why it counts
    // as the second change below.
    dashboard->openDashboard(std::nullopt, std::nullopt);
    EXPECT_EQ(windowsBuilt, 1);
    // One announcement for each opening and none for the close.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(calls, (CallList{"window.present", "presentNamePromptIfNeeded", "window.close", "window.present",
                               "presentNamePromptIfNeeded"}));
}

TEST_F(DashboardTest, SignOutFromTheDashboardClosesItAndTheNextOpeningGoesToSignIn) {
    signIn();
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::history, std::nullopt);
    // Forgets the first opening, so the list below holds just the sign-out and the refused
    // opening.
    calls.clear();
    actions->onSignOut();
    dashboard->openDashboard(DashboardSection::settings, std::nullopt);
    // The first three entries come from the sign-out: the account goes first, then the close
    // request, then the window itself. The last is the next opening, turned away because the
    // session is gone.
    EXPECT_EQ(calls, (CallList{"signOut", "closeDashboardWindow", "window.close", "openSignIn"}));
    // The gate is checked before the router is assigned, so the requested settings page does not
    // replace the history page.
    EXPECT_EQ(dashboard->router().section(), DashboardSection::history);
    EXPECT_EQ(windowsBuilt, 1);
}

TEST(DashboardSectionTest, RawNamesRoundTrip) {
    for (auto section : {DashboardSection::overview, DashboardSection::slate, DashboardSection::dictionary,
                         DashboardSection::vocabulary, DashboardSection::history, DashboardSection::settings})
        EXPECT_EQ(fromRaw<DashboardSection>(toRaw(section)), section);
    // Raw names are matched by exact case; a capital letter gives no section instead of a near
    // match.
    EXPECT_EQ(fromRaw<DashboardSection>("Settings"), std::nullopt);
}

TEST(DashboardSectionTest, SectionsComeInSidebarOrderWithTheirLabelsAndIcons) {
    struct Row {
        DashboardSection section;
        std::string_view raw, label, icon;
    };
    // The expected order is written out by hand, so moving, renaming or adding a section has to be
    // repeated here on purpose.
    const std::vector<Row> expected = {
        {DashboardSection::overview, "overview", "Overview", "square.grid.2x2"},
        {DashboardSection::slate, "slate", "Slate", "square.and.pencil"},
        {DashboardSection::dictionary, "dictionary", "Dictionary", "character.book.closed"},
        {DashboardSection::vocabulary, "vocabulary", "Elevate", "target"},
        {DashboardSection::history, "history", "History", "clock.arrow.circlepath"},
        {DashboardSection::settings, "settings", "Settings", "gearshape"},
    };
    // Must stop the test on a mismatch, since the loop uses the same index for both lists.
    ASSERT_EQ(allDashboardSections.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto section = allDashboardSections[i];
        EXPECT_EQ(section, expected[i].section) << i;
        EXPECT_EQ(toRaw(section), expected[i].raw);
        EXPECT_EQ(label(section), expected[i].label);
        EXPECT_EQ(icon(section), expected[i].icon);
        EXPECT_TRUE(symbolNamed(icon(section))) << "the design system draws " << icon(section);
    }
    // The vocabulary section is shown as "Elevate" but only its raw value builds it.
    EXPECT_EQ(fromRaw<DashboardSection>("vocabulary"), DashboardSection::vocabulary);
    // The shown label is not a raw name, and nothing is trimmed or case-folded: "overview " with
    // its trailing space is refused too.
    for (const char* raw : {"Elevate", "elevate", "Vocabulary", "", "overview "})
        EXPECT_EQ(fromRaw<DashboardSection>(raw), std::nullopt) << raw;
}

TEST(DashboardRouterTest, AFreshRouterShowsTheOverviewWithoutTermOrOwner) {
    const DashboardRouter router;
    EXPECT_EQ(router.section(), DashboardSection::overview);
    EXPECT_EQ(router.highlightTerm(), std::nullopt);
    EXPECT_EQ(router.fixSuggestionOwner(), std::nullopt);
}

// The owner differs from the section and the term here: setting an equal owner again stays silent,
// while setting those again is announced.
TEST(DashboardRouterTest, AnotherOwnerIsAnnouncedOnce) {
    DashboardRouter router;
    int announced = 0;
    const auto observing = router.subscribe([&] { ++announced; });
    const DictionaryFixOwner zoe{"u-zoë", "G-1"};
    router.setFixSuggestionOwner(zoe);
    router.setFixSuggestionOwner(zoe);
    EXPECT_EQ(announced, 1);
    // The user is the same and only the second field differs, which is enough to make it another
    // owner.
    router.setFixSuggestionOwner(DictionaryFixOwner{"u-zoë", "G-2"}); // a new session generation
    router.setFixSuggestionOwner(std::nullopt);
    // One for the first owner, one for the new generation and one for clearing it; the repeated
    // assignment adds nothing.
    EXPECT_EQ(announced, 3);
    EXPECT_EQ(router.fixSuggestionOwner(), std::nullopt);
}

TEST(DashboardRouterTest, EveryAssignmentOfTheSectionAndTermIsAnnouncedAfterItTookEffect) {
    struct Step {
        const char* name;
        std::function<void(DashboardRouter&)> assign;
        DashboardSection section;
        std::optional<std::string> term;
    };
    // The steps run on one router and build on each other. The last one gives no section, so it
    // keeps the dictionary page from the step before, whereas an opening without a term clears the
    // term.
    const std::vector<Step> steps = {
        {"a section", [](DashboardRouter& r) { r.setSection(DashboardSection::history); }, DashboardSection::history, std::nullopt},
        {"the same section again", [](DashboardRouter& r) { r.setSection(DashboardSection::history); },
         DashboardSection::history, std::nullopt},
        {"a term", [](DashboardRouter& r) { r.setHighlightTerm("Zoë Müller"); }, DashboardSection::history, "Zoë Müller"},
        {"an opening with a section and no term", [](DashboardRouter& r) { r.open(DashboardSection::dictionary, std::nullopt); },
         DashboardSection::dictionary, std::nullopt},
        {"an opening with a term and no section", [](DashboardRouter& r) { r.open(std::nullopt, "Łódź"); },
         DashboardSection::dictionary, "Łódź"},
    };
    DashboardRouter router;
    std::vector<std::pair<DashboardSection, std::optional<std::string>>> heard;
    // The observer reads the router itself, so an announcement sent before the new values were in
    // place would record the old ones.
    const auto observing = router.subscribe([&] { heard.emplace_back(router.section(), router.highlightTerm()); });
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        steps[i].assign(router);
        // Catches an opening that announces its section and its term separately, and ensures that
        // the last entry read below belongs to this step.
        ASSERT_EQ(heard.size(), i + 1) << "one announcement per assignment";
        EXPECT_EQ(heard.back(), std::make_pair(steps[i].section, steps[i].term));
    }
}

TEST(DashboardRouterTest, ObserversMayEndSubscriptionsWhileTheRouterAnnounces) {
    DashboardRouter router;
    CallList heard;
    // Declared ahead of the callbacks because the first one captures two of them by reference, and
    // after the router so that they go before it.
    DashboardRouter::Subscription first, second, third;
    // The first observer ends its own place and the third's, as the window hides a page that observes.
    first = router.subscribe([&] {
        heard.push_back("first");
        // This ends the subscription whose callback is running at that moment, so the router has
        // to cope with its list changing in the middle of an announcement.
        first.reset();
        third.reset();
    });
    second = router.subscribe([&] { heard.push_back("second"); });
    third = router.subscribe([&] { heard.push_back("third"); });
    router.setSection(DashboardSection::slate);
    // The third was subscribed when the announcement began but is skipped, as it was ended before
    // its turn; the second is still reached although the entry before it went away.
    EXPECT_EQ(heard, (CallList{"first", "second"}));
    EXPECT_FALSE(first.active());
    EXPECT_TRUE(second.active());

    // A subscription moved keeps its place; one that goes ends it.
    heard.clear();
    {
        DashboardRouter::Subscription moved = std::move(second);
        // The place now belongs to the new object, so the old one reports itself inactive and
        // would end nothing when it goes.
        EXPECT_FALSE(second.active());
        router.setSection(DashboardSection::history);
        EXPECT_EQ(heard, CallList{"second"});
    }
    router.setSection(DashboardSection::overview);
    // Still the single entry from inside the block: the moved subscription ended with its scope,
    // so this change reached no observer.
    EXPECT_EQ(heard, CallList{"second"});
}

TEST(DashboardRouterTest, ASubscriptionMayOutliveItsRouter) {
    // Declared outside the block so that the router is destroyed first, the reverse of the usual
    // order.
    DashboardRouter::Subscription subscription;
    {
        DashboardRouter router;
        subscription = router.subscribe([] {});
        EXPECT_TRUE(subscription.active());
    }
    EXPECT_FALSE(subscription.active());
    // Ending it after the router has gone must do nothing rather than reach into the destroyed
    // router.
    subscription.reset();
}

// --- Actions: forwarding and neutral answers -----------------------------------------------------

TEST_F(DashboardTest, ResumeSetupOpensOnboardingAtTheFirstMissingPermission) {
    // The microphone is looked at before accessibility, so with both missing setup resumes at the
    // microphone; with both granted it starts at the welcome step.
    struct Case {
        bool microphone, accessibility;
        OnboardingStep step;
    };
    for (const auto& c : {Case{true, true, OnboardingStep::welcome}, Case{false, true, OnboardingStep::microphone},
                          Case{true, false, OnboardingStep::accessibility},
                          Case{false, false, OnboardingStep::microphone}}) {
        calls.clear();
        delegate->microphone = c.microphone;
        delegate->accessibility = c.accessibility;
        actions->onResumeSetup();
        // The step is compared as its number, the form in which the fake delegate writes it down.
        EXPECT_EQ(calls, CallList{"openOnboarding " + std::to_string(int(c.step))});
    }
}

// Every action once, writing down what it answered: the same script serves the three worlds below.
CallList runEveryAction(DashboardActions& actions) {
    // The order of the calls below is part of the contract: one test picks answers by index, 0 for
    // teach up to 16 for the fix answer, so a new action belongs at the end or shifts those
    // numbers.
    CallList answers;
    // These callbacks write into a local list by reference, so each action has to answer before
    // this function returns; the fakes do so at once.
    auto flag = [&](const char* name) { return [&answers, name](bool v) { answers.push_back(std::string(name) + "=" + (v ? "true" : "false")); }; };
    auto ended = [&](const char* name) { return [&answers, name] { answers.push_back(std::string(name) + " ended"); }; };
    auto reward = [&](const char* name) {
        // Notes only whether a reward came, not what is in it.
        return [&answers, name](std::optional<VocabProgress::Reward> r) {
            answers.push_back(std::string(name) + (r ? "=reward" : "=none"));
        };
    };
    answers.push_back("teach=" + std::to_string(actions.teach("Zoe", "Zoë").size()));
    // An empty history item will do, since the fake controller makes its path from the item's id
    // alone.
    actions.ensureClip({}, [&](std::optional<std::filesystem::path> p) { answers.push_back(p ? "clip=path" : "clip=none"); });
    actions.refreshHistory(ended("refreshHistory"));
    actions.onSlateRefine("Grüße", "shorter", [&](std::optional<std::string> t) { answers.push_back("refine=" + t.value_or("none")); });
    answers.push_back("email=" + actions.accountEmail().value_or("none"));
    actions.onSaveName("Zoë", ended("onSaveName"));
    actions.editFact("f1", "Lives in Zürich", flag("edit"));
    actions.onCommitVocab("succinct", std::nullopt, "i1", flag("commitVocab"));
    actions.onCommitPicks("i1", {"terse"}, reward("commitPicks"));
    actions.onCommitCut("i1", "um", reward("commitCut"));
    actions.onDismissInsight("i1", flag("dismissInsight"));
    actions.onDismissTighten("t1", ended("dismissTighten"));
    actions.onRetireVocab("succinct", "word", ended("retireVocab"));
    actions.onMarkReviewed("succinct", flag("markReviewed"));
    answers.push_back(actions.fixSuggestionOwner() ? "owner=some" : "owner=none");
    // Turns an outcome into one word that can be compared. An exception pointer cannot be
    // inspected directly, so it is thrown again and caught by type; cancellation has its own word
    // because it is the neutral answer when there is no session.
    auto fixError = [&](const char* name, std::exception_ptr error) {
        if (!error) return answers.push_back(std::string(name) + " ok");
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            answers.push_back(std::string(name) + " cancelled");
        } catch (...) {
            answers.push_back(std::string(name) + " other error");
        }
    };
    const DictionaryFixOwner owner{"u-1", "G-1"};
    actions.fetchFixSuggestions(owner, [&](std::vector<DictionaryFixSuggestion>, std::exception_ptr e) { fixError("fetch", e); });
    actions.answerFixSuggestion("s1", DictionaryFixAnswer::keep, owner, [&](std::string, std::exception_ptr e) { fixError("answer", e); });
    return answers;
}

TEST_F(DashboardTest, ActionsAnswerTheirNeutralValuesWithoutAnApplicationOrASession) {
    // Each action answers even when there is nobody to ask, so a page waiting for its callback
    // does not hang: false, none or a cancellation where a value is due, a plain end elsewhere.
    const CallList neutral = {"teach=0", "clip=none", "refreshHistory ended", "refine=none", "email=none",
                              "onSaveName ended", "edit=false", "commitVocab=false", "commitPicks=none",
                              "commitCut=none", "dismissInsight=false", "dismissTighten ended",
                              "retireVocab ended", "markReviewed=false", "owner=none", "fetch cancelled",
                              "answer cancelled"};
    {
        SCOPED_TRACE("the application is gone");
        // An empty weak pointer behaves like an application that has already been destroyed.
        auto orphan = DashboardActions(std::weak_ptr<DashboardDelegate>(), mainQueue, *mainQueue);
        EXPECT_EQ(runEveryAction(orphan), neutral);
        // These four take no callback, so the empty call list is the only sign that they did
        // nothing.
        orphan.onSignOut();
        orphan.onResumeSetup();
        orphan.onSlateInsert("x");
        orphan.onSlateDictate(Uuid::random());
        EXPECT_TRUE(calls.empty());
    }
    {
        SCOPED_TRACE("signed in, no sync session: the controller and the application still serve");
        signIn();
        auto answers = runEveryAction(*actions);
        EXPECT_EQ(answers[0], "teach=1");
        EXPECT_EQ(answers[1], "clip=path");
        EXPECT_EQ(answers[3], "refine=Grüße!");
        EXPECT_EQ(answers[4], "email=zoë.müller@example.org");
        // The remaining answers match the neutral list. Most need the sync session; saving the
        // name (5) does reach the application but reports only its end, which looks the same in
        // both cases.
        for (std::size_t i : {2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) EXPECT_EQ(answers[i], neutral[i]);
    }
}

TEST_F(DashboardTest, ActionsWithASessionForwardToItAndPassItsAnswersOn) {
    signIn();
    delegate->engine = std::make_shared<FakeEngine>(calls);
    delegate->engine->owner = DictionaryFixOwner{"u-1", "G-1"};
    // The contents do not matter to this test, as the script records only that a reward arrived.
    delegate->engine->reward = VocabProgress::Reward{{}, 5, true};
    const auto answers = runEveryAction(*actions);
    EXPECT_EQ(answers, (CallList{"teach=1", "clip=path", "refreshHistory ended", "refine=Grüße!",
                                 "email=zoë.müller@example.org", "onSaveName ended", "edit=true", "commitVocab=true",
                                 "commitPicks=reward", "commitCut=reward", "dismissInsight=true", "dismissTighten ended",
                                 "retireVocab ended", "markReviewed=true", "owner=some", "fetch ok", "answer ok"}));
    // The answers alone would not show wrong arguments, so two calls are checked in full. The dash
    // is the missing replacement, and u-1 below is the owner given by the script.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "commitVocab succinct - i1"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "answerFixSuggestion s1 u-1"), calls.end());
}

// --- Facts and memory ---------------------------------------------------------------------------

TEST_F(DashboardTest, FactChangesCheckTheSessionBeforeAndAfterTheirRequest) {
    struct Case {
        const char* name;
        bool stoppedBefore, requestSucceeds, stopDuringRequest;
        bool expected;
        bool sends, followsUp;
    };
    // Read each row as a path: stopped before gives no call; a failed request or a stop during it
    // gives the request alone; only the last row adds the follow-up, whose answer becomes the
    // result.
    const std::vector<Case> cases = {
        {"stopped: nothing sent", true, true, false, false, false, false},
        {"the request throws", false, false, false, false, true, false},
        {"stopped meanwhile", false, true, true, false, true, false},
        {"sent: the follow-up answers", false, true, false, true, true, true},
    };
    using Change = std::function<void(bool&)>;
    // The key of each pair is the exact entry expected in the call list: deleting sends the status
    // "rejected", pinning sends "pinned", and adding uses the category "uncategorized".
    const std::vector<std::pair<std::string, Change>> changes = {
        {"setUserFactStatus f1 rejected", [this](bool& r) { actions->deleteFact("f1", [&r](bool v) { r = v; }); }},
        {"setUserFactStatus f1 pinned", [this](bool& r) { actions->pinFact("f1", [&r](bool v) { r = v; }); }},
        {"insertUserFact Mag Tee mit Hafermilch uncategorized",
         [this](bool& r) {
             // The add action answers with one of several outcomes; only the full "stored" counts
             // as true, so the same cases can serve all three changes.
             actions->addFact("Mag Tee mit Hafermilch", [&r](FactChangeOutcome v) { r = v == FactChangeOutcome::stored; });
         }},
    };
    for (const auto& c : cases) {
        for (const auto& [request, change] : changes) {
            SCOPED_TRACE(std::string(c.name) + ": " + request);
            calls.clear();
            // A new engine for each run, because a stop during a request leaves isStopped set on
            // the old one.
            auto engine = std::make_shared<FakeEngine>(calls);
            engine->isStopped = c.stoppedBefore;
            engine->requestSucceeds = c.requestSucceeds;
            engine->stopDuringRequest = c.stopDuringRequest;
            delegate->engine = engine;
            // Starts as the opposite of what is expected, so a callback that is not called fails
            // the check below.
            bool result = !c.expected;
            change(result);
            EXPECT_EQ(result, c.expected);
            // Built in the order in which the calls must happen: the request first, then the
            // follow-up.
            CallList expectedCalls;
            if (c.sends) expectedCalls.push_back(request);
            if (c.followsUp) expectedCalls.push_back("afterFactMutation");
            EXPECT_EQ(calls, expectedCalls);
        }
    }
    calls.clear();
    // Without an engine nothing can be sent, so the fact is "not stored"; the outcome starts as
    // "stored" to show that the callback ran.
    delegate->engine.reset();
    auto outcome = FactChangeOutcome::stored;
    actions->addFact("x", [&](FactChangeOutcome v) { outcome = v; });
    EXPECT_EQ(outcome, FactChangeOutcome::notStored);
    EXPECT_TRUE(calls.empty());
}

// An added fact that reached the account is never answered as lost: only a request that was not sent
// or failed is "not stored"; a session that stopped meanwhile or a failed follow-up is "stored".
TEST_F(DashboardTest, AnAddedFactTellsNotStoredFromStoredWithoutTheRefresh) {
    struct Case {
        const char* name;
        bool requestSucceeds, stopDuringRequest, followUp;
        FactChangeOutcome expected;
    };
    // The failed insert is paired with a follow-up that would succeed, so "not stored" can come
    // only from the insert itself.
    const Case cases[] = {
        {"the insert fails", false, false, true, FactChangeOutcome::notStored},
        {"stored, the session stopped meanwhile", true, true, true, FactChangeOutcome::storedNotRefreshed},
        {"stored, the rebuild failed", true, false, false, FactChangeOutcome::storedNotRefreshed},
        {"stored and refreshed", true, false, true, FactChangeOutcome::stored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<FakeEngine>(calls);
        engine->requestSucceeds = c.requestSucceeds;
        engine->stopDuringRequest = c.stopDuringRequest;
        // This switch reaches the test through afterFactMutation; the insert itself is ruled by
        // requestSucceeds.
        engine->answer = c.followUp;
        delegate->engine = engine;
        std::optional<FactChangeOutcome> outcome;
        actions->addFact("Mag Tee mit Hafermilch", [&](FactChangeOutcome v) { outcome = v; });
        EXPECT_EQ(outcome, c.expected);
    }
}

// The application hands out a new engine at each call and keeps none: a fact request that answers
// later still rebuilds the profile and tells "stored", where the follow-up was lost with the engine.
TEST_F(DashboardTest, AFactRequestAnsweredLaterStillRebuildsTheProfile) {
    const std::vector<std::pair<std::string, std::function<void(bool&)>>> changes = {
        {"delete", [this](bool& r) { actions->deleteFact("f1", [&r](bool v) { r = v; }); }},
        {"pin", [this](bool& r) { actions->pinFact("f1", [&r](bool v) { r = v; }); }},
        {"add", [this](bool& r) {
             actions->addFact("Mag Tee mit Hafermilch", [&r](FactChangeOutcome v) { r = v == FactChangeOutcome::stored; });
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        calls.clear();
        auto engine = std::make_shared<FakeEngine>(calls);
        engine->deferRequests = true;
        delegate->engine = engine;
        bool result = false;
        change(result);
        // From here the references are dropped one by one: the application's here, the test's own
        // a few lines below. What remains must belong to the request in flight.
        delegate->engine.reset();
        const std::weak_ptr<FakeEngine> weak = engine;
        // A plain pointer on purpose: another shared reference would keep the engine alive and
        // hide the very thing being tested.
        FakeEngine* inFlight = engine.get();
        engine.reset();
        ASSERT_FALSE(weak.expired()) << "nothing holds the engine of a request in flight";
        // The engine may be destroyed once this reply is done, so the pointer is not used again
        // afterwards.
        inFlight->answerRequest();
        EXPECT_TRUE(result);
        // The request noted before the references went, and the follow-up noted after the late
        // reply.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls.back(), "afterFactMutation");
    }
}

TEST_F(DashboardTest, MemoryTextWithoutASessionGoesIntoTheLocalProfileAndAnswersFalse) {
    bool result = true;
    actions->onSaveMemory("Ich heiße Zoë.", [&](bool v) { result = v; });
    // False although the text is kept, since it reached only the local profile and no session.
    EXPECT_FALSE(result);
    // There was no profile before, so one is made with an empty name.
    EXPECT_EQ(store->userProfile.value(), (UserProfile{"", "Ich heiße Zoë."}));

    store->applyUserProfile(UserProfile{"Zoë Müller", "old"});
    actions->onSaveMemory("Works at Ørsted.", [&](bool v) { result = v; });
    // Only the text is replaced; the name from the applied profile stays.
    EXPECT_EQ(store->userProfile.value(), (UserProfile{"Zoë Müller", "Works at Ørsted."}));

    delegate->engine = std::make_shared<FakeEngine>(calls);
    actions->onSaveMemory("via the session", [&](bool v) { result = v; });
    EXPECT_TRUE(result);
    EXPECT_EQ(calls, CallList{"updateProfileText via the session"});
    // With a session the text goes to the engine alone. The fake does not write it back, so the
    // local profile keeps the earlier text.
    EXPECT_EQ(store->userProfile.value()->profile, "Works at Ørsted.");
}

// --- Processing a take again ----------------------------------------------------------------------

TEST_F(DashboardTest, ReprocessUsesTheArchivedWAVAndStoresTheNewTranscript) {
    const std::string wav = testsupport::speechWAV(1.0);
    const auto item = appendTake(wav);
    // Each value differs from the row's old one, "fr" against "de" included, so a field that was
    // not stored shows up below.
    delegate->fakeController().result = ReprocessResult{"new raw", "New cleaned.", true, "fr"};
    EXPECT_EQ(reprocess(item), std::make_pair(std::string("new raw"), std::string("New cleaned.")));
    ASSERT_EQ(delegate->fakeController().reprocessedWAVs.size(), 1u);
    // The archived bytes reach the controller unchanged, without a decode or a new header.
    EXPECT_EQ(delegate->fakeController().reprocessedWAVs[0], wav);
    // The row's own language goes along with the request; the one in the result replaces it only
    // afterwards.
    EXPECT_EQ(calls, CallList{"reprocess de"});
    // The item from before is a copy and still has the old text, so the row is read again.
    const auto updated = row(item.id);
    EXPECT_EQ(updated.raw, "new raw");
    EXPECT_EQ(updated.cleaned, "New cleaned.");
    EXPECT_TRUE(updated.usedLLM);
    EXPECT_EQ(updated.language, "fr");
}

TEST_F(DashboardTest, ReprocessDecodesTheAACClipWhenTheWAVIsGone) {
    const std::string wav = testsupport::speechWAV(2.0);
    const auto clip = ClipStorage::encodeAAC(wav, 16000);
    // The clip has to be real AAC for the decoder to be tested, so without the encoder the test is
    // skipped instead of failed.
    if (!clip) GTEST_SKIP() << "no FFmpeg program to make the clip";
    const auto item = appendTake(wav);
    // The recording goes before the clip is stored, which leaves the clip as the only source of
    // sound.
    store->audio().remove(item.wavRelPath);
    ASSERT_TRUE(store->cacheDownloadedM4A(item.id, *clip));
    // No language in this result: the row is expected to keep its "de" instead of being cleared,
    // as checked at the end.
    delegate->fakeController().result = ReprocessResult{"raw", "Cleaned.", false, std::nullopt};

    // The row is read anew because the first copy was taken before the clip was cached.
    EXPECT_EQ(reprocess(row(item.id)), std::make_pair(std::string("raw"), std::string("Cleaned.")));
    ASSERT_EQ(delegate->fakeController().reprocessedWAVs.size(), 1u);
    const auto& decoded = delegate->fakeController().reprocessedWAVs[0];
    // Canonical WAV: the fixed 44-byte header of 16 kHz mono 16-bit PCM, about two seconds of samples.
    EXPECT_EQ(decoded.substr(0, 4), "RIFF");
    EXPECT_EQ(decoded.substr(36, 4), "data");
    const auto parsed = FlacEncoder::parseCanonicalWAV(decoded);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sampleRate, 16000);
    // AAC works in whole frames and may add padding, so the length is compared within a tenth of a
    // second and not sample by sample.
    EXPECT_NEAR(static_cast<double>(parsed->samples.size()) / 16000.0, 2.0, 0.1);
    // Two bytes for each sample after the header, with nothing following: exactly two seconds
    // would be 44 + 2 * 32000 = 64044 bytes.
    EXPECT_EQ(decoded.size(), 44 + 2 * parsed->samples.size());
    EXPECT_EQ(row(item.id).cleaned, "Cleaned.");
    EXPECT_EQ(row(item.id).language, "de");
}

TEST_F(DashboardTest, ReprocessWithoutAUsableRecordingOrTranscriptChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const HistoryItem&)> damage;
        bool controllerAsked;
    };
    const std::vector<Case> cases = {
        {"both files gone", [this](const HistoryItem& item) { store->audio().remove(item.wavRelPath); }, false},
        {"the clip is not AAC",
         [this](const HistoryItem& item) {
             store->audio().remove(item.wavRelPath);
             // One byte repeated 4096 times: the clip file exists and is not empty, so the failure
             // has to come from decoding it.
             ASSERT_TRUE(store->cacheDownloadedM4A(item.id, std::string(4096, '\x5a')));
         },
         false},
        {"the WAV is a folder",
         [this](const HistoryItem& item) {
             // The path still exists but cannot be read as a file, so a check for existence alone
             // would not be enough.
             const auto file = *store->audio().url(*item.wavRelPath);
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         },
         false},
        {"the controller gives no text", [](const HistoryItem&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        const auto item = appendTake(testsupport::speechWAV(0.5));
        c.damage(item);
        // Taken after the damage, because caching a clip may itself change the row; the comparison
        // should show only what reprocessing did.
        const auto before = row(item.id);
        // Clears the answer for all cases, so no case can pass on a transcript the controller
        // would have given.
        delegate->fakeController().result.reset();
        EXPECT_EQ(reprocess(before), std::nullopt);
        EXPECT_EQ(calls.size(), c.controllerAsked ? 1u : 0u);
        EXPECT_EQ(row(item.id), before);
    }
}

TEST_F(DashboardTest, ReprocessAnswersNothingWhenTheApplicationGoesAwayMeanwhile) {
    const auto item = appendTake(testsupport::speechWAV(0.5));
    std::optional<Outcome> outcome;
    // Returns with the work still queued, which leaves room to take the application away before
    // the queue runs.
    actions->reprocess(item, [&](Outcome result) { outcome = std::move(result); });
    delegate.reset(); // the recording is still being read
    mainQueue->runUntilIdle();
    // The callback must still come, with nothing in it; a page waiting for the end would otherwise
    // wait forever.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, std::nullopt);
    // The controller belongs to the application, so with that gone it is not asked.
    EXPECT_TRUE(calls.empty());
    // The store is held by the fixture and outlives the delegate, so the untouched row can still
    // be read.
    EXPECT_EQ(row(item.id).cleaned, "Old cleaned.");
}

} // namespace
} // namespace scrivet::dashboardtest
