// The sync engine's settings sync, facts refresh and account-data actions against the loopback test
// backend: one account on one or two devices, virtual time on a manual clock.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;
using test::ScriptedResponse;
using test::SyncDevice;
using test::SyncTestBackend;

const SyncEngine::Owner owner = std::string(SyncTestBackend::userId);

ScriptedResponse unavailable() { return ScriptedResponse::json(503, R"({"message":"unavailable"})"); }

// The application's handler of the settings notice: every change is pushed.
void pushOnSettingsChange(SyncDevice& device) {
    device.notifications.addObserver(AppNotification::scrivetSettingsChanged,
                                     [&device](const NotificationCenter::UserInfo&) { device.engine->pushSettings(); });
}

// A local change as the settings page makes it: stored, written and announced.
void changeSettings(SyncDevice& device, const std::function<void(Settings&)>& edit) {
    auto settings = device.store->settings.value();
    edit(settings);
    device.store->settings.set(settings);
    device.store->saveSettings();
}

bool settingsUnsent(const SyncDevice& device) {
    return device.defaults.boolean(SyncEngine::settingsUnsentKeyFor(owner)).value_or(false);
}

nlohmann::json accountSettings(const SyncTestBackend& server) {
    const auto rows = server.rest.rows("user_settings", SyncTestBackend::userId);
    return rows.empty() ? nlohmann::json() : rows.front().value("data", nlohmann::json());
}

void writeAccountSettings(SyncTestBackend& server, const nlohmann::json& data) {
    server.rest.write("user_settings", SyncTestBackend::userId, {{"data", data}});
}

// The mark is per owner, built like the other per-owner keys; the sign-out clears cover no settings
// state, so a change still owed to the account survives the sign-out for that account.
TEST(SyncEngineAccountKeys, TheSettingsUnsentMarkIsPerOwnerAndNoSignOutClearRemovesIt) {
    EXPECT_EQ(SyncEngine::settingsUnsentKeyFor(std::nullopt), "scrivet.settingsUnsent.anon");
    EXPECT_EQ(SyncEngine::settingsUnsentKeyFor(std::string()), "scrivet.settingsUnsent.anon");
    EXPECT_EQ(SyncEngine::settingsUnsentKeyFor(std::string("User-1")), "scrivet.settingsUnsent.User-1");
    TemporaryDirectory folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    const SyncEngine::Owner user = std::string("User-1");
    defaults.setBoolean(SyncEngine::settingsUnsentKeyFor(user), true);
    for (auto clear : {&SyncEngine::clearSlateSignOutState, &SyncEngine::clearSlateOrgSignOutState,
                       &SyncEngine::clearHistorySignOutState, &SyncEngine::clearDictionarySignOutState})
        clear(defaults, user);
    EXPECT_EQ(defaults.boolean(SyncEngine::settingsUnsentKeyFor(user)), true);
}

class SyncEngineAccountTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    SyncTestBackend server;
    ManualClock clock{test::syncTestStart()};
};

// --- Settings ---------------------------------------------------------------------------------

TEST_F(SyncEngineAccountTest, SettingsChangedOnOneDeviceReachTheOtherThroughPushAndPull) {
    SyncDevice first(server, clock, folder.path() / "first");
    SyncDevice second(server, clock, folder.path() / "second");
    pushOnSettingsChange(first);
    pushOnSettingsChange(second);
    int notices = 0;
    second.notifications.addObserver(AppNotification::scrivetSettingsChanged,
                                     [&](const NotificationCenter::UserInfo&) { ++notices; });

    changeSettings(first, [](Settings& s) {
        s.playSounds = false;
        s.dictationLanguageIds = {"de", "fr"};
    });
    first.settle();
    EXPECT_EQ(accountSettings(server).value("playSounds", true), false);
    const auto languages = server.rest.rows("user_dictation_language", SyncTestBackend::userId);
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0]["language_ids"], nlohmann::json({"de", "fr"}));
    EXPECT_FALSE(settingsUnsent(first));

    // The second device's echo push of the pulled change fails: nothing local is owed, so no mark.
    server.rest.failWrite("user_settings", 0, unavailable());
    second.engine->startInitialPull();
    second.settle();
    EXPECT_FALSE(second.store->settings.value().playSounds);
    EXPECT_EQ(second.store->settings.value().dictationLanguageIds, (std::vector<std::string>{"de", "fr"}));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(server.count("POST", "/rest/v1/user_settings"), 2u); // the first device's and the echo
    EXPECT_FALSE(settingsUnsent(second));

    // A pull that brings nothing new announces nothing.
    second.engine->startInitialPull();
    second.settle();
    EXPECT_EQ(notices, 1);
}

TEST_F(SyncEngineAccountTest, FailedPushKeepsTheMarkAndPullsPushTheLocalSettingsUntilOneSucceeds) {
    writeAccountSettings(server, {{"playSounds", true}});
    SyncDevice device(server, clock, folder.path() / "device");
    pushOnSettingsChange(device);
    device.engine->startInitialPull();
    device.settle();
    ASSERT_TRUE(device.store->settings.value().playSounds);

    // Offline: the change does not reach the account.
    server.rest.failWrite("user_settings", 0, unavailable());
    server.rest.failWrite("user_dictation_language", 0, unavailable());
    changeSettings(device, [](Settings& s) { s.playSounds = false; });
    device.settle();
    EXPECT_TRUE(settingsUnsent(device));
    EXPECT_EQ(accountSettings(server).value("playSounds", false), true);

    // A pull while writes still fail pushes (and fails) instead of reverting the change.
    server.rest.failWrite("user_settings", 0, unavailable());
    device.engine->startInitialPull();
    device.settle();
    EXPECT_FALSE(device.store->settings.value().playSounds);
    EXPECT_TRUE(settingsUnsent(device));
    EXPECT_EQ(accountSettings(server).value("playSounds", false), true);

    // The mark outlives the engine: the next session's pull sends the change and clears it.
    device.createEngine();
    device.engine->startInitialPull();
    device.settle();
    EXPECT_FALSE(device.store->settings.value().playSounds);
    EXPECT_EQ(accountSettings(server).value("playSounds", true), false);
    EXPECT_FALSE(settingsUnsent(device));

    // Without the mark the account's copy applies again.
    writeAccountSettings(server, {{"playSounds", true}});
    device.engine->startInitialPull();
    device.settle();
    EXPECT_TRUE(device.store->settings.value().playSounds);
}

TEST_F(SyncEngineAccountTest, StopCancelsAPendingSettingsPush) {
    SyncDevice device(server, clock, folder.path() / "device");
    pushOnSettingsChange(device);
    changeSettings(device, [](Settings& s) { s.playSounds = false; });
    device.engine->stop();
    device.settle();
    EXPECT_EQ(server.count("POST", "/rest/v1/user_settings"), 0u);
    EXPECT_EQ(server.count("POST", "/rest/v1/user_dictation_language"), 0u);
    // The change is still owed to the account.
    EXPECT_TRUE(settingsUnsent(device));

    device.engine->pushSettings();
    device.settle();
    EXPECT_EQ(server.count("POST", "/rest/v1/user_settings"), 0u);
}

TEST_F(SyncEngineAccountTest, ABurstOfRequestsSendsTheLatestSettingsOnce) {
    SyncDevice device(server, clock, folder.path() / "device");
    pushOnSettingsChange(device);
    changeSettings(device, [](Settings& s) { s.playSounds = false; });
    changeSettings(device, [](Settings& s) { s.autoSend = true; });
    device.settle();
    EXPECT_EQ(server.count("POST", "/rest/v1/user_settings"), 1u);
    EXPECT_EQ(server.count("POST", "/rest/v1/user_dictation_language"), 1u);
    EXPECT_EQ(accountSettings(server).value("playSounds", true), false);
    EXPECT_EQ(accountSettings(server).value("autoSend", false), true);
    EXPECT_FALSE(settingsUnsent(device));
}

TEST_F(SyncEngineAccountTest, PulledSettingsThatAreEqualMissingOrUndecodableChangeNothing) {
    struct Case {
        std::string name;
        std::optional<nlohmann::json> document;
    };
    const std::vector<Case> cases = {
        {"equal", nlohmann::json(Settings{})},
        {"missing", std::nullopt},
        {"undecodable", nlohmann::json{{"playSounds", "loud"}}},
    };
    for (const auto& c : cases) {
        SyncTestBackend backend;
        if (c.document) writeAccountSettings(backend, *c.document);
        SyncDevice device(backend, clock, folder.path() / c.name);
        int notices = 0;
        device.notifications.addObserver(AppNotification::scrivetSettingsChanged,
                                         [&](const NotificationCenter::UserInfo&) { ++notices; });
        device.engine->startInitialPull();
        device.settle();
        EXPECT_EQ(device.store->settings.value(), Settings{}) << c.name;
        EXPECT_EQ(notices, 0) << c.name;
        // The pull went on to the languages.
        EXPECT_EQ(backend.count("GET", "/rest/v1/user_dictation_language"), 1u) << c.name;
    }
}

TEST_F(SyncEngineAccountTest, DictationLanguagesApplyUnlessNoneAreStoredOrTheSettingsAreUnsent) {
    SyncDevice device(server, clock, folder.path() / "device");
    const auto before = device.store->settings.value().dictationLanguageIds;
    bool ended = false;
    device.engine->pullDictationLanguages([&] { ended = true; });
    device.settle();
    EXPECT_TRUE(ended);
    EXPECT_EQ(device.store->settings.value().dictationLanguageIds, before);

    server.rest.write("user_dictation_language", SyncTestBackend::userId, {{"language_ids", {"fr"}}});
    device.engine->pullDictationLanguages({});
    device.settle();
    EXPECT_EQ(device.store->settings.value().dictationLanguageIds, (std::vector<std::string>{"fr"}));

    // An unsent local choice is not replaced by the account's.
    device.defaults.setBoolean(SyncEngine::settingsUnsentKeyFor(owner), true);
    server.rest.write("user_dictation_language", SyncTestBackend::userId, {{"language_ids", {"de"}}});
    device.engine->pullDictationLanguages({});
    device.settle();
    EXPECT_EQ(device.store->settings.value().dictationLanguageIds, (std::vector<std::string>{"fr"}));
}

TEST_F(SyncEngineAccountTest, AfterStopNothingIsSentAndEveryCompletionIsToldAtOnce) {
    SyncDevice device(server, clock, folder.path() / "device");
    device.engine->stop();
    server.backend.clearRequests();
    std::vector<std::string> heard;
    auto flag = [&](std::string name) { return [&heard, name](bool result) { heard.push_back(name + (result ? "=true" : "=false")); }; };
    device.engine->afterFactMutation(flag("fact"));
    device.engine->editUserFact("f1", "x", flag("edit"));
    device.engine->commitVocab("w", std::nullopt, "i", flag("vocab"));
    device.engine->updateDisplayName("Ada", flag("name"));
    device.engine->refreshInsights([&] { heard.push_back("insights"); });
    device.engine->refreshUserProfile([&] { heard.push_back("profile"); });
    device.engine->pullDictationLanguages([&] { heard.push_back("languages"); });
    EXPECT_EQ(heard, (std::vector<std::string>{"fact=false", "edit=false", "vocab=false", "name=false", "insights",
                                               "profile", "languages"}));
    device.settle();
    EXPECT_TRUE(server.backend.requests().empty());
}

// --- Account-data actions ---------------------------------------------------------------------

nlohmann::json insightsRow(bool generated) {
    nlohmann::json row = {{"suggestions", nlohmann::json::array()},
                          {"tighten", {{{"id", "t9"}, {"before", "in order to"}, {"after", "to"}}}}};
    if (generated) row["generated_at"] = "2026-03-01T00:00:00Z";
    return row;
}

TEST(SyncEngineAccountActions, EachActionsMainPathAndFailure) {
    struct Case {
        std::string name;
        // Scripts the backend and the store before the action.
        std::function<void(SyncTestBackend&, AppStore&)> script;
        // Runs the action; its result as text: "true", "false", "reward <points>", "none", "done".
        std::function<void(SyncEngine&, std::function<void(std::string)>)> act;
        std::string expected;
        std::function<void(SyncTestBackend&, AppStore&)> check;
    };
    auto boolean = [](std::function<void(std::string)> heard) {
        return [heard](bool result) { heard(result ? "true" : "false"); };
    };
    auto reward = [](std::function<void(std::string)> heard) {
        return [heard](std::optional<VocabProgress::Reward> result) {
            heard(result ? "reward " + std::to_string(result->progress.points) : "none");
        };
    };
    auto done = [](std::function<void(std::string)> heard) { return [heard] { heard("done"); }; };
    auto rpc = [](std::string reply) {
        return [reply](const nlohmann::json&) { return ScriptedResponse::json(200, reply); };
    };
    auto failing = [](const nlohmann::json&) { return ScriptedResponse::json(500, R"({"message":"boom"})"); };
    auto withInsights = [](SyncTestBackend& s, AppStore&) {
        s.rest.write("user_insights", SyncTestBackend::userId, insightsRow(true));
    };
    auto insightsFetches = [](SyncTestBackend& s) { return s.count("GET", "/rest/v1/user_insights"); };
    auto refreshed = [insightsFetches](SyncTestBackend& s, AppStore& store) {
        EXPECT_EQ(insightsFetches(s), 1u);
        ASSERT_TRUE(store.insights.value().has_value());
        EXPECT_EQ(store.tighten.value().size(), 1u);
    };
    auto notRefreshed = [insightsFetches](SyncTestBackend& s, AppStore& store) {
        EXPECT_EQ(insightsFetches(s), 0u);
        EXPECT_FALSE(store.insights.value().has_value());
    };
    // The server answers the review with `answer` and has one review due.
    auto markedReviewed = [rpc](std::string answer) {
        return [rpc, answer](SyncTestBackend& s, AppStore&) {
            s.rest.routeRpc("mark_reviewed", rpc(answer));
            s.rest.routeRpc("due_reviews", rpc(R"([{"word":"terse","example_sentence":"Be terse."}])"));
        };
    };
    auto reviewsFetched = [](SyncTestBackend& s, AppStore& store) {
        EXPECT_EQ(s.count("POST", "/rest/v1/rpc/due_reviews"), 1u);
        EXPECT_EQ(store.dueReviews.value().size(), 1u);
    };

    const std::vector<Case> cases = {
        {"commitVocab accepted",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("commit_vocab", rpc("true")); },
         [&](SyncEngine& e, auto heard) { e.commitVocab("terse", std::string("short"), "i1", boolean(heard)); }, "true",
         refreshed},
        {"commitVocab refused",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("commit_vocab", rpc("false")); },
         [&](SyncEngine& e, auto heard) { e.commitVocab("terse", std::nullopt, "i1", boolean(heard)); }, "false",
         notRefreshed},
        {"commitVocab failed",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("commit_vocab", failing); },
         [&](SyncEngine& e, auto heard) { e.commitVocab("terse", std::nullopt, "i1", boolean(heard)); }, "false",
         notRefreshed},
        {"dismissInsight accepted",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("dismiss_insight", rpc("true")); },
         [&](SyncEngine& e, auto heard) { e.dismissInsight("i1", boolean(heard)); }, "true", refreshed},
        {"dismissInsight failed",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("dismiss_insight", failing); },
         [&](SyncEngine& e, auto heard) { e.dismissInsight("i1", boolean(heard)); }, "false", notRefreshed},
        {"retireVocab accepted",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("retire_vocab", rpc("true")); },
         [&](SyncEngine& e, auto heard) { e.retireVocab("terse", "word", done(heard)); }, "done", refreshed},
        {"retireVocab failed",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("retire_vocab", failing); },
         [&](SyncEngine& e, auto heard) { e.retireVocab("terse", "word", done(heard)); }, "done", notRefreshed},
        {"commitVocabPicks rewarded",
         [&](SyncTestBackend& s, AppStore& st) {
             withInsights(s, st);
             s.rest.routeRpc("commit_vocab_picks", rpc(R"({"points":7,"streak_weeks":1,"awarded":7})"));
             // The refresh cannot read the progress: what the store holds is the reward's.
             s.backend.route("GET", "/rest/v1/user_vocab_progress", ScriptedResponse::json(500, "{}"));
         },
         [&](SyncEngine& e, auto heard) { e.commitVocabPicks("i1", {"terse", "brief"}, reward(heard)); }, "reward 7",
         [&](SyncTestBackend& s, AppStore& store) {
             refreshed(s, store);
             EXPECT_EQ(store.vocabProgress.value().points, 7);
         }},
        {"commitVocabPicks failed",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("commit_vocab_picks", failing); },
         [&](SyncEngine& e, auto heard) { e.commitVocabPicks("i1", {"terse"}, reward(heard)); }, "none",
         [&](SyncTestBackend& s, AppStore& store) {
             notRefreshed(s, store);
             EXPECT_EQ(store.vocabProgress.value(), VocabProgress::empty());
         }},
        {"commitCut rewarded",
         [&](SyncTestBackend& s, AppStore& st) {
             withInsights(s, st);
             s.rest.routeRpc("commit_cut", rpc(R"({"points":3})"));
             s.rest.write("user_vocab_progress", SyncTestBackend::userId, {{"points", 3}});
         },
         [&](SyncEngine& e, auto heard) { e.commitCut("i1", "basically", reward(heard)); }, "reward 3",
         [&](SyncTestBackend& s, AppStore& store) {
             refreshed(s, store);
             EXPECT_EQ(store.vocabProgress.value().points, 3);
         }},
        {"commitCut without reward",
         [&](SyncTestBackend& s, AppStore& st) { withInsights(s, st); s.rest.routeRpc("commit_cut", rpc("null")); },
         [&](SyncEngine& e, auto heard) { e.commitCut("i1", "basically", reward(heard)); }, "none",
         [&](SyncTestBackend& s, AppStore& store) {
             notRefreshed(s, store);
             EXPECT_EQ(store.vocabProgress.value(), VocabProgress::empty());
         }},
        {"markReviewed accepted", markedReviewed(R"({"ok":true})"),
         [&](SyncEngine& e, auto heard) { e.markReviewed("terse", boolean(heard)); }, "true", reviewsFetched},
        {"markReviewed answered false", markedReviewed("false"),
         [&](SyncEngine& e, auto heard) { e.markReviewed("terse", boolean(heard)); }, "false", reviewsFetched},
        {"markReviewed failed",
         [&](SyncTestBackend& s, AppStore&) { s.rest.routeRpc("mark_reviewed", failing); },
         [&](SyncEngine& e, auto heard) { e.markReviewed("terse", boolean(heard)); }, "false",
         [](SyncTestBackend& s, AppStore& store) {
             EXPECT_EQ(s.count("POST", "/rest/v1/rpc/due_reviews"), 0u);
             EXPECT_TRUE(store.dueReviews.value().empty());
         }},
        {"updateDisplayName without a profile", [](SyncTestBackend&, AppStore&) {},
         [&](SyncEngine& e, auto heard) { e.updateDisplayName("Ada", boolean(heard)); }, "true",
         [](SyncTestBackend& s, AppStore& store) {
             EXPECT_EQ(store.userProfile.value(), (UserProfile{"Ada", ""}));
             EXPECT_EQ(s.rest.rows("user_profile", SyncTestBackend::userId).at(0).value("display_name", ""), "Ada");
         }},
        {"updateDisplayName failed",
         [](SyncTestBackend& s, AppStore&) { s.backend.route("POST", "/rest/v1/user_profile", ScriptedResponse::json(500, "{}")); },
         [&](SyncEngine& e, auto heard) { e.updateDisplayName("Ada", boolean(heard)); }, "false",
         [](SyncTestBackend&, AppStore& store) { EXPECT_FALSE(store.userProfile.value().has_value()); }},
        {"updateProfileText keeps the name",
         [](SyncTestBackend&, AppStore& store) { store.applyUserProfile(UserProfile{"Ada", "old"}); },
         [&](SyncEngine& e, auto heard) { e.updateProfileText("new", boolean(heard)); }, "true",
         [](SyncTestBackend&, AppStore& store) { EXPECT_EQ(store.userProfile.value(), (UserProfile{"Ada", "new"})); }},
        {"updateProfileText failed",
         [](SyncTestBackend& s, AppStore& store) {
             store.applyUserProfile(UserProfile{"Ada", "old"});
             s.backend.route("POST", "/rest/v1/user_profile", ScriptedResponse::json(500, "{}"));
         },
         [&](SyncEngine& e, auto heard) { e.updateProfileText("new", boolean(heard)); }, "false",
         [](SyncTestBackend&, AppStore& store) { EXPECT_EQ(store.userProfile.value(), (UserProfile{"Ada", "old"})); }},
        {"dismissTighten",
         [&](SyncTestBackend& s, AppStore& store) {
             store.tighten.set({{"t1", "in order to", "to"}, {"t2", "very unique", "unique"}});
             s.rest.routeRpc("dismiss_tighten", rpc("true"));
         },
         [&](SyncEngine& e, auto heard) { e.dismissTighten("t1", done(heard)); }, "done",
         [](SyncTestBackend& s, AppStore& store) {
             EXPECT_EQ(store.tighten.value(), (std::vector<TightenItem>{{"t2", "very unique", "unique"}}));
             EXPECT_EQ(s.count("POST", "/rest/v1/rpc/dismiss_tighten"), 1u);
         }},
        {"dismissTighten offline",
         [&](SyncTestBackend& s, AppStore& store) {
             store.tighten.set({{"t1", "in order to", "to"}});
             s.rest.routeRpc("dismiss_tighten", failing);
         },
         [&](SyncEngine& e, auto heard) { e.dismissTighten("t1", done(heard)); }, "done",
         [](SyncTestBackend&, AppStore& store) { EXPECT_TRUE(store.tighten.value().empty()); }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        SyncTestBackend server;
        ManualClock caseClock{test::syncTestStart()};
        SyncDevice device(server, caseClock, folder.path());
        c.script(server, *device.store);
        std::vector<std::string> heard;
        c.act(*device.engine, [&heard](std::string result) { heard.push_back(std::move(result)); });
        device.settle();
        EXPECT_EQ(heard, std::vector<std::string>{c.expected});
        c.check(server, *device.store);
    }
}

TEST(SyncEngineAccountActions, EditingAFactSavesItRebuildsTheProfileAndRefreshesProfileAndFacts) {
    struct Case {
        std::string name;
        ScriptedResponse update;  // the reply to the fact's PATCH (200: the table's own)
        ScriptedResponse rebuild; // the reply of the rebuild procedure
        std::string expected;
        std::size_t rebuilds;
        bool refreshed;
    };
    const std::vector<Case> cases = {
        {"rebuilt", ScriptedResponse::json(200, ""), ScriptedResponse::json(200, "null"), "true", 1, true},
        {"rebuild failed", ScriptedResponse::json(200, ""), ScriptedResponse::json(500, "{}"), "false", 1, true},
        {"update failed", ScriptedResponse::json(500, "{}"), ScriptedResponse::json(200, "null"), "false", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        SyncTestBackend server;
        server.rest.write("user_facts", SyncTestBackend::userId,
                          {{"id", "f1"}, {"fact", "Lives in Oslo"}, {"status", "active"},
                           {"evidence", {{{"src", "chat"}, {"q", "I moved to Oslo"}}, {{"src", "legacy"}}}}});
        server.rest.write("user_profile", SyncTestBackend::userId, {{"display_name", "Ada"}, {"profile", "Oslo"}});
        if (c.update.status != 200) server.backend.route("PATCH", "/rest/v1/user_facts", c.update);
        server.backend.route("POST", "/rest/v1/rpc/rebuild_own_profile", c.rebuild);
        ManualClock caseClock{test::syncTestStart()};
        SyncDevice device(server, caseClock, folder.path());
        SupabaseSync::UserFact known;
        known.id = "f1";
        known.fact = "Lives in Oslo";
        known.evidence = {{"chat", std::string("I moved to Oslo"), std::nullopt}, {"legacy", std::nullopt, std::nullopt}};
        device.store->userFacts.set(std::vector<SupabaseSync::UserFact>{known});

        std::vector<std::string> heard;
        device.engine->editUserFact("f1", "Lives in Bergen",
                                    [&](bool result) { heard.push_back(result ? "true" : "false"); });
        device.settle();
        EXPECT_EQ(heard, std::vector<std::string>{c.expected});
        EXPECT_EQ(server.count("POST", "/rest/v1/rpc/rebuild_own_profile"), c.rebuilds);
        if (c.refreshed) {
            EXPECT_EQ(device.store->userProfile.value(), (UserProfile{"Ada", "Oslo"}));
            ASSERT_TRUE(device.store->userFacts.value().has_value());
            ASSERT_EQ(device.store->userFacts.value()->size(), 1u);
            EXPECT_EQ(device.store->userFacts.value()->at(0).fact, "Lives in Bergen");
            // The user's own evidence is kept, the legacy one dropped, the edit recorded.
            const auto row = server.rest.rows("user_facts", SyncTestBackend::userId).at(0);
            EXPECT_EQ(row["evidence"], nlohmann::json({{{"src", "chat"}, {"q", "I moved to Oslo"}}, {{"src", "user-edit"}}}));
        } else {
            EXPECT_FALSE(device.store->userProfile.value().has_value());
            EXPECT_EQ(device.store->userFacts.value()->at(0).fact, "Lives in Oslo");
        }
    }
}

TEST_F(SyncEngineAccountTest, ProfileRefreshKeepsTheNewProfileAndTheOldFactsWhenTheFactsFail) {
    server.rest.write("user_profile", SyncTestBackend::userId, {{"display_name", "Ada"}, {"profile", "p"}});
    server.backend.route("GET", "/rest/v1/user_facts", ScriptedResponse::json(500, "{}"));
    SyncDevice device(server, clock, folder.path() / "device");
    device.store->userFacts.set(std::vector<SupabaseSync::UserFact>{});
    bool ended = false;
    device.engine->refreshUserProfile([&] { ended = true; });
    device.settle();
    EXPECT_TRUE(ended);
    EXPECT_EQ(device.store->userProfile.value(), (UserProfile{"Ada", "p"}));
    ASSERT_TRUE(device.store->userFacts.value().has_value());
    EXPECT_TRUE(device.store->userFacts.value()->empty());
}

TEST_F(SyncEngineAccountTest, InsightsNotYetComputedAreAskedForAndFetchedAgain) {
    struct Case {
        std::string name;
        bool generated;
        std::string ensureReply;
        std::size_t ensures;
        std::size_t fetches;
    };
    const std::vector<Case> cases = {
        {"computed", true, "true", 0, 1},
        {"asked, computed", false, "true", 1, 2},
        {"asked, refused", false, "false", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncTestBackend backend;
        backend.rest.write("user_insights", SyncTestBackend::userId, insightsRow(c.generated));
        backend.rest.routeRpc("ensure_insights_refresh",
                              [reply = c.ensureReply](const nlohmann::json&) { return ScriptedResponse::json(200, reply); });
        SyncDevice device(backend, clock, folder.path() / c.name);
        device.engine->refreshInsights({});
        device.settle();
        EXPECT_EQ(backend.count("POST", "/rest/v1/rpc/ensure_insights_refresh"), c.ensures);
        EXPECT_EQ(backend.count("GET", "/rest/v1/user_insights"), c.fetches);
        EXPECT_EQ(backend.count("GET", "/rest/v1/user_vocabulary"), 1u);
        EXPECT_EQ(backend.count("GET", "/rest/v1/user_vocab_progress"), 1u);
        EXPECT_EQ(backend.count("POST", "/rest/v1/rpc/due_reviews"), 1u);
        ASSERT_TRUE(device.store->insights.value().has_value());
        EXPECT_EQ(device.store->tighten.value(), (std::vector<TightenItem>{{"t9", "in order to", "to"}}));
    }
}

TEST_F(SyncEngineAccountTest, InsightsWhoseFirstFetchFailsChangeAndFetchNothingElse) {
    server.backend.route("GET", "/rest/v1/user_insights", ScriptedResponse::json(500, "{}"));
    SyncDevice device(server, clock, folder.path() / "device");
    device.store->tighten.set({{"t1", "a", "b"}});
    device.engine->refreshInsights({});
    device.settle();
    EXPECT_EQ(server.count("GET", "/rest/v1/user_vocabulary"), 0u);
    EXPECT_EQ(device.store->tighten.value().size(), 1u);
    EXPECT_FALSE(device.store->insights.value().has_value());
}

// --- Fix suggestions --------------------------------------------------------------------------

TEST_F(SyncEngineAccountTest, FixSuggestionsServeOnlyTheCurrentOwner) {
    server.rest.write("dictionary_fix_suggestions", SyncTestBackend::userId,
                      {{"id", "s1"},
                       {"canonical", "kubernetes"},
                       {"fixed", "Kubernetes"},
                       {"kind", "spelling"},
                       {"status", "pending"},
                       {"created_at", "2026-03-01T10:00:00Z"}});
    SyncDevice device(server, clock, folder.path() / "device");
    const auto current = device.engine->fixSuggestionOwner();
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->userID, SyncTestBackend::userId);
    EXPECT_EQ(current->generation, device.tokens->sessionGenerationID().uppercaseString());

    std::vector<DictionaryFixSuggestion> suggestions;
    std::exception_ptr error;
    device.engine->pendingFixSuggestions(*current, [&](auto found, std::exception_ptr e) {
        suggestions = std::move(found);
        error = e;
    });
    device.settle();
    EXPECT_FALSE(error);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0].kind, DictionaryFixSuggestion::Kind(DictionaryFixSuggestion::Spelling{"Kubernetes"}));

    // An owner of an earlier session generation, or another user: refused before any request.
    const std::vector<DictionaryFixOwner> strangers = {{current->userID, Uuid::random().uppercaseString()},
                                                       {"user-2", current->generation},
                                                       {current->userID, Text::lowercased(current->generation)}};
    for (const auto& stranger : strangers) {
        server.backend.clearRequests();
        std::vector<std::string> outcomes;
        device.engine->pendingFixSuggestions(stranger, [&](auto, std::exception_ptr e) {
            try {
                if (e) std::rethrow_exception(e);
                outcomes.push_back("value");
            } catch (const CancellationError&) {
                outcomes.push_back("cancelled");
            } catch (...) {
                outcomes.push_back("other");
            }
        });
        device.engine->answerFixSuggestion("s1", DictionaryFixAnswer::fix, stranger, [&](std::string, std::exception_ptr e) {
            outcomes.push_back(e ? "cancelled" : "value");
        });
        device.settle();
        EXPECT_EQ(outcomes, (std::vector<std::string>{"cancelled", "cancelled"})) << stranger.generation;
        EXPECT_TRUE(server.backend.requests().empty());
    }

    // A replaced session ends the owner at once, the engine still running.
    device.manager->set(std::nullopt);
    EXPECT_FALSE(device.engine->fixSuggestionOwner().has_value());
}

TEST_F(SyncEngineAccountTest, AnsweringAFixSuggestionPullsTheDictionaryOnlyForStatusesThatChangedIt) {
    struct Case {
        DictionaryFixAnswer answer;
        std::string status;
        std::size_t pulls;
    };
    const std::vector<Case> cases = {
        {DictionaryFixAnswer::fix, "accepted", 1},
        {DictionaryFixAnswer::delete_, "deleted", 1},
        {DictionaryFixAnswer::fix, "stale", 1},
        {DictionaryFixAnswer::keep, "kept", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        SyncTestBackend backend;
        const std::string procedure = c.answer == DictionaryFixAnswer::delete_ ? "dictionary_fix_delete" : "dictionary_fix_respond";
        backend.rest.routeRpc(procedure, [status = c.status](const nlohmann::json&) {
            return ScriptedResponse::json(200, nlohmann::json(status).dump());
        });
        SyncDevice device(backend, clock, folder.path() / c.status);
        std::string heard;
        device.engine->answerFixSuggestion("s1", c.answer, *device.engine->fixSuggestionOwner(),
                                           [&](std::string status, std::exception_ptr e) { heard = e ? "error" : status; });
        device.settle();
        EXPECT_EQ(heard, c.status);
        // The realtime pull comes 0.4 s later (its history step shows it).
        device.advance(SyncEngine::realtimePullDelay);
        EXPECT_EQ(backend.count("GET", "/rest/v1/dictation_history"), c.pulls);
    }

    // A failed answer hands its error over and schedules nothing.
    server.rest.routeRpc("dictionary_fix_respond", [](const nlohmann::json&) { return ScriptedResponse::json(500, "{}"); });
    SyncDevice device(server, clock, folder.path() / "failed");
    std::exception_ptr error;
    device.engine->answerFixSuggestion("s1", DictionaryFixAnswer::fix, *device.engine->fixSuggestionOwner(),
                                       [&](std::string, std::exception_ptr e) { error = e; });
    device.settle();
    EXPECT_TRUE(error);
    device.advance(SyncEngine::realtimePullDelay);
    EXPECT_EQ(server.count("GET", "/rest/v1/dictation_history"), 0u);
}

} // namespace
} // namespace scrivet
