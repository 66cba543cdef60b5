/*
 * Drives the handlers of the application's notices and of closing windows against a NoticesWorld,
 * and checks what the user and the rest of the application get from them. A test posts a notice,
 * saves the store or calls a handler directly, then compares the toast, the chip, the log lines
 * and world.calls. The fakes write to that one list, so its order covers the host, the sync and
 * the takes together. A learned report leads to a chip, whose stored tap and undo actions the
 * tests then call as a user would. Table tests build a new world for each row, so nothing carries
 * over between rows.
 */
#include "NoticesFakes.hpp"

#include "Support/LogLines.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <any>
#include <fstream>
#include <iterator>

namespace scrivet::noticestest {
namespace {

// The handlers' constants are copied into strings so that they can be placed directly in the
// expected ToastContent values.
const std::string warning(AppNotificationHandlers::warningSymbol);
const std::string undoSymbol(AppNotificationHandlers::undoSymbol);
const std::string deleteFailed(AppNotificationHandlers::deleteFailedMessage);

// --- Settings changed ------------------------------------------------------------------------------

struct SettingsCase {
    const char* name;
    bool livePreviewSetting;
    // Whether a preview is running is separate from the setting: endLivePreview is expected only
    // when the setting is off and a preview runs.
    bool previewRunning;
    bool withEngine;
    CallList expected;
};

// The two optional effects have fixed places: endLivePreview comes between the sounds and the
// login item, and sync.pushSettings between the login item and the command bar. The other effects
// happen in each row.
TEST(SettingsChanged, AppliesEveryEffectInOrder) {
    const std::vector<SettingsCase> cases = {
        {"preview switched off during a take, with a session", false, true, true,
         {"applyShortcuts hold=off", "refreshSlateView", "sounds off", "endLivePreview disabled", "reconcileLaunchAtLogin",
          "sync.pushSettings", "refreshCommandBar", "rebuildMenu"}},
        {"preview on keeps the running preview; no engine, no push", true, true, false,
         {"applyShortcuts hold=off", "refreshSlateView", "sounds off", "reconcileLaunchAtLogin", "refreshCommandBar",
          "rebuildMenu"}},
        {"preview off without a running one ends nothing", false, false, true,
         {"applyShortcuts hold=off", "refreshSlateView", "sounds off", "reconcileLaunchAtLogin", "sync.pushSettings",
          "refreshCommandBar", "rebuildMenu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticesWorld world;
        // Without this the host has no engine, and the push is left out while the local effects
        // still run.
        if (c.withEngine) world.host.engine = std::make_shared<FakeSync>(world.calls);
        world.takes.livePreview = c.previewRunning;
        Settings next = world.store->settings.value();
        next.livePreview = c.livePreviewSetting;
        // A world starts with hold and sounds on, as the window-close test shows, so the two
        // \"off\" entries in the expected calls prove that the handlers pass on the new values.
        next.holdToTalkFn = false;
        next.playSounds = false;
        world.store->settings.set(next);
        world.store->saveSettings(); // posts the notice the handlers observe
        EXPECT_EQ(world.calls, c.expected);
    }
}

// --- Term deletion and edit ------------------------------------------------------------------------

struct DeleteCase {
    const char* name;
    // std::any remembers the exact type, so a std::string with the same text as a valid id does
    // not pass for an EntryID.
    std::any object;
    std::optional<bool> engineRemoves; // none: no engine
    CallList expectedCalls;
    bool toast;
};

// A well-formed id that is not removed, whether the engine answers false or there is none, brings
// the toast. A malformed object is only logged: it reaches no engine and shows nothing.
TEST(TermDelete, RemovesThroughTheEngineOrSaysTheTermWasKept) {
    const EntryID alpha("term:alpha");
    const std::vector<DeleteCase> cases = {
        {"removed by the engine", alpha, true, {"sync.removeTerms term:alpha"}, false},
        {"the engine could not persist the deletion", alpha, false, {"sync.removeTerms term:alpha"}, true},
        {"signed out: no engine", alpha, std::nullopt, {}, true},
        {"an id as a plain string is no entry id", std::string("term:alpha"), true, {}, false},
        {"no object", std::any(), true, {}, false},
        {"an empty entry id", EntryID(), true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticesWorld world;
        // Tests whether a value is present, not what it is: a row holding false still gets an
        // engine, one that refuses the removal.
        if (c.engineRemoves) {
            world.host.engine = std::make_shared<FakeSync>(world.calls);
            world.host.engine->removes = *c.engineRemoves;
        }
        world.center.post(AppNotification::scrivetTermDeleteRequested, {}, c.object);
        EXPECT_EQ(world.calls, c.expectedCalls);
        EXPECT_EQ(world.shownToast(), c.toast ? std::optional(ToastContent{deleteFailed, warning}) : std::nullopt);
        // The checks run left to right: the pointer form of any_cast gives null on a type
        // mismatch, so raw is read only from a real EntryID. Such a request leaves exactly one
        // line, and a refused removal leaves none.
        const bool malformed = !c.object.has_value() || !std::any_cast<EntryID>(&c.object) ||
                               std::any_cast<EntryID>(&c.object)->raw.empty();
        EXPECT_EQ(test::linesWithAll(*world.logs, {"notice_ignored", "scrivetTermDeleteRequested"}), malformed ? 1u : 0u);
    }
}

// The handler over the real engine: the deletion reaches the dictionary, and once the engine is gone
// the face answers false, so the user hears the term was kept.
TEST(TermDelete, TheEnginesFaceRemovesTheEntryWhileTheEngineLives) {
    NoticesWorld world;
    world.store->addManualTerm("Zoë Ångström", {}, false);
    const EntryID id = EntryID::forTerm("Zoë Ångström");
    // The face stays in the host after the engine is destroyed, so the second half of the test
    // exercises a face without its engine.
    world.host.face = makeNoticesSyncEngine(world.engine);
    world.handlers->handleTermDelete(id);
    EXPECT_FALSE(world.store->dictionary.value()[id].has_value());
    EXPECT_EQ(world.shownToast(), std::nullopt);

    // The first deletion took the entry away; it has to exist again for the check that a failed
    // deletion leaves it in place.
    world.store->addManualTerm("Zoë Ångström", {}, false);
    world.engine->stop();
    world.engine.reset();
    world.handlers->handleTermDelete(id);
    EXPECT_TRUE(world.store->dictionary.value()[id].has_value());
    EXPECT_EQ(world.shownToast(), (ToastContent{deleteFailed, warning}));
}

// A missing old or new id, or a missing engine, makes the notice a no-op.
TEST(TermEdit, SchedulesTheEnginePushOnlyWithBothIds) {
    struct Case {
        const char* name;
        NotificationCenter::UserInfo info;
        bool withEngine;
        CallList expected;
    };
    const std::vector<Case> cases = {
        {"old and new", {{"old", "term:alpha"}, {"new", "term:alfa"}}, true, {"sync.commitEdit term:alpha term:alfa"}},
        {"no new id", {{"old", "term:alpha"}}, true, {}},
        {"no user info", {}, true, {}},
        {"no engine", {{"old", "term:alpha"}, {"new", "term:alfa"}}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticesWorld world;
        if (c.withEngine) world.host.engine = std::make_shared<FakeSync>(world.calls);
        world.center.post(AppNotification::scrivetTermEditCommitted, c.info);
        EXPECT_EQ(world.calls, c.expected);
    }
}

TEST(TermEdit, TheStoreNoticeOfAManualTermReachesTheEngine) {
    NoticesWorld world;
    world.host.engine = std::make_shared<FakeSync>(world.calls);
    world.store->addManualTerm("Zoë Ångström", {"zoe angstrom"}, false);
    const std::string id = EntryID::forTerm("Zoë Ångström").raw;
    // Adding a term has no earlier id, so the store's notice gives the same one as old and new,
    // and the engine sees it twice.
    EXPECT_EQ(world.calls, (CallList{"sync.commitEdit " + id + " " + id}));
}

// --- Terms learned ---------------------------------------------------------------------------------

TEST(TermsLearned, TheChipOffersUndoOnlyWithAnObservationAndALiveEngine) {
    // The chip has two forms. With undo it says \"Added\" and names the created entries, such as
    // Crème brûlée; without, it says \"Learned\", names the words as heard, such as creme brulee,
    // and stays for plainDuration.
    struct Case {
        const char* name;
        bool observation;
        bool engineLives;
        LearnedChipContent expected;
    };
    const std::vector<Case> cases = {
        {"observation and engine", true, true,
         {"Added \u2018Crème brûlée\u2019, \u2018Łódź\u2019 to dictionary", true, LearnedChipPanel::undoDuration}},
        {"no observation id", false, true,
         {"Learned \u2018creme brulee\u2019, \u2018lodz\u2019", false, LearnedChipPanel::plainDuration}},
        {"the engine is gone", true, false,
         {"Learned \u2018creme brulee\u2019, \u2018lodz\u2019", false, LearnedChipPanel::plainDuration}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticesWorld world;
        auto report = world.learned({"creme brulee", "lodz"}, {"Crème brûlée", "Łódź"});
        // Dropping the id alone is enough to lose the undo, even with the engine alive.
        if (!c.observation) report.observationID.reset();
        if (!c.engineLives) {
            world.engine->stop();
            world.engine.reset();
        }
        world.postLearned(report);
        EXPECT_EQ(world.chipWindow.content, c.expected);
        EXPECT_TRUE(world.chipShown());
    }
}

// A report is checked against the present session before a chip appears; one made under an ended
// or replaced session, or without a lease, is stale. Each refusal logs one line with its reason.
TEST(TermsLearned, ReportsThatCannotBeTrustedShowNoChip) {
    struct Case {
        const char* name;
        // Gets the world so that a row can build its report first and change the session
        // afterwards; the object is complete before the post begins.
        std::function<std::any(NoticesWorld&)> object;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the account signed out since",
         [](NoticesWorld& w) {
             auto report = w.learned({"alpha"}, {"Alpha"});
             w.sessions->set(std::nullopt);
             return std::any(report);
         },
         "stale_session"},
        {"a new session of the same user",
         [](NoticesWorld& w) {
             auto report = w.learned({"alpha"}, {"Alpha"});
             // The user id stays user-1, yet the report is refused: the lease stands for one
             // session, not for the account.
             w.sessions->set(AuthSession{"a2", "r2", "user-1", "zoe@example.com", w.clock.now() + std::chrono::hours(1)});
             return std::any(report);
         },
         "stale_session"},
        {"no session lease",
         [](NoticesWorld& w) {
             auto report = w.learned({"alpha"}, {"Alpha"});
             report.sessionLease.reset();
             return std::any(report);
         },
         "stale_session"},
        {"no learned terms", [](NoticesWorld& w) { return std::any(w.learned({}, {"Alpha"})); }, "no_terms"},
        {"the terms alone, not a report",
         [](NoticesWorld&) { return std::any(std::vector<std::string>{"alpha"}); }, "no_terms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticesWorld world;
        world.center.post(AppNotification::scrivetTermsLearned, {}, c.object(world));
        EXPECT_FALSE(world.chipShown());
        EXPECT_EQ(test::linesWithAll(*world.logs, {"notice_ignored", "scrivetTermsLearned", c.reason}), 1u);
    }
}

// The dashboard opens on the created spelling Łódź, not on lodz as it was heard.
TEST(TermsLearned, TappingTheChipOpensTheDictionaryOnTheTerm) {
    NoticesWorld world;
    world.postLearned(world.learned({"lodz"}, {"Łódź"}));
    world.chipWindow.actions.tap();
    EXPECT_EQ(world.calls, (CallList{"openDashboard dictionary Łódź"}));
}

// --- Undo on the chip -----------------------------------------------------------------------------

struct UndoCase {
    // The entries the report says were created. The failure toast takes its name from here, while
    // the success toast names what the undo reports as removed.
    const char* name;
    std::vector<std::string> created;
    LearnedUndoResult result;
    std::optional<ToastContent> toast;
};

// The controller writes the undo's outcome line; the handler adds none of its own.
TEST(LearnedUndo, ToastsWhatTheUndoCameTo) {
    // The success toast names the first removed entry and counts the rest: Alpha, Beta and Gamma
    // give \"Alpha\" and +2, while a single entry has no count. An empty removal says nothing,
    // like the absent and skipped results.
    const std::vector<UndoCase> cases = {
        {"three removed", {"Alpha", "Beta", "Gamma"}, LearnedUndoRemoved{{"Alpha", "Beta", "Gamma"}},
         ToastContent{"Removed \u2018Alpha\u2019 +2 from dictionary", undoSymbol}},
        {"one removed", {"Crème brûlée"}, LearnedUndoRemoved{{"Crème brûlée"}},
         ToastContent{"Removed \u2018Crème brûlée\u2019 from dictionary", undoSymbol}},
        {"nothing removed", {"Alpha"}, LearnedUndoRemoved{{}}, std::nullopt},
        {"a failure names the first created term", {"Łódź", "Beta"}, LearnedUndoFailed{},
         ToastContent{"Couldn\u2019t remove \u2018Łódź\u2019 \u2014 check the dictionary", warning}},
        {"already absent is silent", {"Alpha"}, LearnedUndoAlreadyAbsent{}, std::nullopt},
        {"skipped is silent", {"Alpha"}, LearnedUndoSkipped{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticesWorld world;
        world.takes.undoResult = c.result;
        const auto report = world.learned({"heard"}, c.created);
        world.postLearned(report);
        // ASSERT ends the test here if the chip offers no undo, before the action is called.
        ASSERT_TRUE(world.chipWindow.content.showsUndo);
        world.chipWindow.actions.undo();

        // Builds the expected call from the created entries, so Łódź and Beta give \"undo Łódź
        // Beta\"; the heard word must not appear in it.
        std::string undone = "undo";
        for (const auto& canonical : c.created) undone += " " + canonical;
        EXPECT_EQ(world.calls, (CallList{undone}));
        // The undo must get the very observation, lease and engine of the report, so that it acts
        // on the learning the chip was shown for.
        EXPECT_EQ(world.takes.undoneObservation, world.observation);
        EXPECT_EQ(world.takes.undoneLease, report.sessionLease);
        EXPECT_EQ(world.takes.undoneEngine, world.engine);
        EXPECT_EQ(world.shownToast(), c.toast);
        EXPECT_TRUE(world.learningLines().empty());
    }
}

// The session is checked again when undo is tapped, since it may change while the chip is up. On a
// mismatch the takes get no undo call, so the outcome line comes from the handler.
TEST(LearnedUndo, AStaleSessionUndoesNothing) {
    NoticesWorld world;
    world.postLearned(world.learned({"alpha"}, {"Alpha"}));
    world.takes.sessionMatches = false;
    world.chipWindow.actions.undo();
    EXPECT_TRUE(world.calls.empty());
    EXPECT_NE(world.takes.leaseAsked, nullptr);
    EXPECT_EQ(world.shownToast(), std::nullopt);
    EXPECT_EQ(world.learningLines(), (std::vector<std::string>{"undo: outcome=stale-generation"}));
}

// The chip does not keep the engine alive. The undo still goes to the takes, with a null engine,
// and its result decides what the user sees.
TEST(LearnedUndo, AnEngineGoneSinceTheChipAppearedIsHandedOnAsNone) {
    NoticesWorld world;
    world.postLearned(world.learned({"alpha"}, {"Alpha"}));
    world.engine->stop();
    world.engine.reset();
    world.takes.undoResult = LearnedUndoFailed{};
    world.chipWindow.actions.undo();
    EXPECT_EQ(world.calls, (CallList{"undo Alpha"}));
    EXPECT_EQ(world.takes.undoneEngine, nullptr);
    EXPECT_TRUE(world.learningLines().empty());
}

// The chip's actions can be called after the handlers are destroyed, so they must not reach into
// them; both end without a call or a log line.
TEST(LearnedUndo, TheChipOutlivingTheHandlersDoesNothing) {
    NoticesWorld world;
    world.postLearned(world.learned({"alpha"}, {"Alpha"}));
    world.handlers.reset();
    world.chipWindow.actions.undo();
    world.chipWindow.actions.tap();
    EXPECT_TRUE(world.calls.empty());
    EXPECT_TRUE(world.learningLines().empty());
}

TEST(LearnedUndo, TheChipLeavesAfterItsTimeAndANewReportReplacesIt) {
    NoticesWorld world;
    world.postLearned(world.learned({"alpha"}, {"Alpha"}));
    // Stops 10 ms short of the chip's time, where it must still be up. The next step adds those 10
    // ms, the fade and 20 ms to spare.
    world.pass(LearnedChipPanel::undoDuration - std::chrono::milliseconds(10));
    EXPECT_TRUE(world.chip.isShown());
    world.pass(std::chrono::milliseconds(10) + LearnedChipPanel::fadeOut + std::chrono::milliseconds(20));
    EXPECT_FALSE(world.chip.isShown());

    world.postLearned(world.learned({"beta"}, {"Beta"}));
    EXPECT_EQ(world.chipWindow.content.text, "Added \u2018Beta\u2019 to dictionary");
    world.chipWindow.actions.undo();
    // The undo belongs to the latest report alone; Alpha from the earlier chip does not come back.
    EXPECT_EQ(world.calls, (CallList{"undo Beta"}));
}

// With no created entry to name, the message falls back to the word \"term\" rather than leaving
// the quotes empty.
TEST(LearnedUndo, AFailureWithoutEntriesNamesTheWordTerm) {
    EXPECT_EQ(AppNotificationHandlers::undoFailedMessage({}), "Couldn\u2019t remove \u2018term\u2019 \u2014 check the dictionary");
}

// --- Windows closing --------------------------------------------------------------------------------

bool onboardingCompletedOnDisk(const NoticesWorld& world) {
    std::ifstream file(world.folder.path() / "store" / "settings.json");
    // No file means that nothing was saved in this world, which counts as not completed.
    if (!file) return false;
    // The parentheses around the first iterator keep this from being parsed as the declaration of
    // a function.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return parseJson(text).get<Settings>().onboardingCompleted;
}

TEST(WindowClose, EachWindowHasItsRule) {
    // The effects of a settings save with the world's starting values. No sync.pushSettings is
    // among them, as these rows give the host no engine.
    const CallList settingsApplied = {"applyShortcuts hold=on", "refreshSlateView", "sounds on", "reconcileLaunchAtLogin",
                                      "refreshCommandBar", "rebuildMenu"};
    struct Case {
        const char* name;
        ClosingWindow window;
        bool signedIn;
        bool completedBefore;
        CallList expected;
    };
    CallList firstClose = {"abandonOnboardingTake onboarding-close", "clearOnboardingSink", "forgetOnboardingWindow",
                           "forgetOnboardingModel"};
    firstClose.insert(firstClose.end(), settingsApplied.begin(), settingsApplied.end());
    // rebuildMenu therefore occurs twice on a first close, once from the settings save and once
    // from the close itself. The sign-in window comes last, and only when signed out.
    firstClose.insert(firstClose.end(), {"rebuildMenu", "openSignIn"});
    const std::vector<Case> cases = {
        {"the name prompt is forgotten", ClosingWindow::namePrompt, false, false, {"forgetNamePrompt"}},
        {"another window changes nothing", ClosingWindow::other, false, false, {}},
        {"onboarding closed signed out, not yet completed", ClosingWindow::onboarding, false, false, firstClose},
        {"onboarding closed signed in, completed before", ClosingWindow::onboarding, true, true,
         {"abandonOnboardingTake onboarding-close", "clearOnboardingSink", "forgetOnboardingWindow",
          "forgetOnboardingModel", "rebuildMenu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticesWorld world;
        world.host.signedIn = c.signedIn;
        if (c.completedBefore) {
            Settings next = world.store->settings.value();
            next.onboardingCompleted = true;
            // Sets the value in memory without saving, so no settings effects run and no file is
            // written before the window closes.
            world.store->settings.set(next);
        }
        world.handlers->windowWillClose(c.window);
        EXPECT_EQ(world.calls, c.expected);
        const bool closedOnboarding = c.window == ClosingWindow::onboarding;
        EXPECT_EQ(world.store->settings.value().onboardingCompleted, closedOnboarding || c.completedBefore);
        // The file shows completion only when this close saved it. In the row completed before,
        // memory says true while the disk does not, which proves that the close did not save
        // again.
        EXPECT_EQ(onboardingCompletedOnDisk(world), closedOnboarding && !c.completedBefore);
    }
}

} // namespace
} // namespace scrivet::noticestest
