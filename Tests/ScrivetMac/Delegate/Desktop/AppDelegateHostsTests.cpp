// The application's own delegate, made and launched in this process on the desktop of
// Scripts/desktop-session against the stand-in backend, with its stores in a temporary home: each host
// method the shell's parts call has its visible effect on the real objects (a table: the step, then
// what it changed), a sign-out while a realtime take streams leaves no checkpoint folder, no take and
// no learned chip, and the take's release reaches the backend with its session's token, the account's
// custom transform rewrites a take whose setting names it until the account signs out, the network
// path and wake-ups of stand-ins for NetworkManager and logind resume the
// durable takes until termination, the latency trace follows the launch's switch, and the command bar
// over fake windows follows the settings, the take and the account's transforms (without windows it is
// not built, said once), and a shortcut recorded with xdotool in the settings page moves the grab.
// Onboarding's "Allow accessibility" turns the desktop's accessibility switch on after it was turned off.
// Skipped without a display or a session bus.

#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "ScrivetMac/CommandBar/CommandBarFakes.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPageView.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"
#include "ScrivetMac/Launch/DurableTakesPlacement.hpp"
#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/LivePreviewPanel.hpp"
#include "ScrivetMac/Slate/SlateActions.hpp"

#include "Platform/Linux/X11/X11GlobalShortcuts.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SessionStore.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetCore/Model/TakeLatency.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include "Support/DesktopApplication.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/LogLines.hpp"
#include "Support/QtLeaksAtExit.hpp"
#include "Support/SystemServicesStandIn.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"
#include "Support/TestBackend/TestBackendRefine.hpp"
#include "Support/TestBackend/TestBackendSoniox.hpp"
#include "Support/TestBackend/TestBackendTranscribeSocket.hpp"
#include "Support/TestBackend/TestBackendTransforms.hpp"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

constexpr const char* email = "zoë@example.fr";

// Runs Qt's events until `done`, for at most 20 s of real time.
bool pump(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs `work` on a thread of its own (the post-take hooks block their caller while the main thread
// answers them) and the events until it ends.
template <class Work>
auto offMainThread(Work work) -> decltype(work()) {
    auto result = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(pump([&] { return result.wait_for(0s) == std::future_status::ready; }));
    return result.get();
}

class AppDelegateHostsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::desktopApplication(); }

    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "no session bus: run inside Scripts/desktop-session";
        sessionBus = bus;
        // The stores, the realtime checkpoints and the backend configuration are read from the process
        // environment as well as from the launch's.
        environment = {{"HOME", home.path().string()},
                       {"XDG_DATA_HOME", (home.path() / "data").string()},
                       {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                       {"SUPABASE_URL", standIn.baseURL()},
                       {"SUPABASE_ANON_KEY", "stand-in"}};
        for (const auto& [name, value] : environment) setProcessVariable(name, value);
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PULSE_SERVER", "PATH"})
            if (const char* value = std::getenv(name)) environment[name] = value;
        Log::addSink(sink);
    }

    void TearDown() override {
        if (app) {
            if (app->controller().isRecording.value())
                app->controller().cancelDictation("test", CaptureTakeOutcome::cancelled);
            app->applicationWillTerminate();
            QCoreApplication::processEvents();
            app.reset();
        }
        Log::removeSink(sink);
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    void setProcessVariable(const std::string& name, const std::string& value) {
        if (!saved.contains(name)) {
            const char* before = std::getenv(name.c_str());
            saved[name] = before ? std::optional<std::string>(before) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::filesystem::path dataFolder() const { return home.path() / "data" / "Velmora"; }
    std::filesystem::path checkpointsFolder() const { return dataFolder() / "soniox-takes"; }

    // An account of the stand-in, signed in as a stored session, as after an earlier launch.
    void storeSession() {
        SystemClock clock;
        SupabaseAuth auth(SupabaseConfig{standIn.baseURL(), "stand-in"}, makeCurlHttpClient(), clock);
        auth.requestCode(email);
        const AuthSession session = auth.verifyCode(email, standIn.pendingCode(email).value_or(""));
        userId = session.userId;
        FileSessionStore(dataFolder() / "session.json").save(session);
    }

    // A user who went through onboarding before unless a test says otherwise: a first launch opens
    // onboarding. Settings a test wrote stay.
    bool onboarded = true;
    void make(std::map<std::string, std::string> extra = {}) {
        if (onboarded && !std::filesystem::exists(dataFolder() / "settings.json")) {
            std::filesystem::create_directories(dataFolder());
            std::ofstream(dataFolder() / "settings.json") << R"({"onboardingCompleted": true})";
        }
        AppLaunch launch{{}, environment, "/usr/bin/scrivet"};
        for (auto& [name, value] : extra) launch.environment[name] = std::move(value);
        CommandBarPanelsMaker panels;
        if (barPanels) panels = [made = barPanels](const CommandBarDesktop&) { return made; };
        app = std::make_unique<AppDelegate>(std::move(launch), std::move(panels));
    }
    void launch(std::map<std::string, std::string> extra = {}) {
        make(std::move(extra));
        ASSERT_TRUE(app->applicationDidFinishLaunching()) << "handed off to another copy";
    }

    std::vector<test::RecordedRequest> calls(std::string_view path) const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : backend.requests())
            if (request.path == path) found.push_back(std::move(request));
        return found;
    }
    std::size_t lines(const std::vector<std::string>& fragments) const { return test::linesWithAll(*sink, fragments); }
    // Every line the application logged, for a failure's message.
    std::string logged() const {
        std::string text;
        for (const auto& record : sink->records()) text += record.category + " " + record.message + "\n";
        return text;
    }

    testsupport::TemporaryDirectory home;
    test::TestBackend backend;
    test::HostedStandIn standIn{backend, nullptr};
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    std::map<std::string, std::string> environment;
    std::map<std::string, std::optional<std::string>> saved;
    std::string sessionBus;
    std::string userId;
    // The command bar's windows, when a test gives them; they write into barCalls.
    commandbartest::Calls barCalls;
    std::shared_ptr<commandbartest::FakePanels> barPanels;
    std::unique_ptr<AppDelegate> app;
};

// --- Each host step and its effect --------------------------------------------------------------------

// What a step of the table looks at after it ran, and says when it is not so.
struct Effect {
    bool holds;
    std::string seen;
};

TEST_F(AppDelegateHostsTest, EachHostStepHasItsVisibleEffect) {
    storeSession();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(pump([&] { return app->syncEngine() != nullptr; })) << "no sync session started";
    // The launch pulls the languages with the engine's first pull and at activation; then it is quiet.
    ASSERT_TRUE(pump([&] { return calls("/rest/v1/user_dictation_language").size() >= 2; }));
    const std::string tidied = "So I think we ship on friday with Zoë.";
    const std::string spoken = "um so i think we ship on friday with Zoë";
    std::string refined;

    struct Step {
        const char* host;
        std::function<void()> arrange;
        std::function<void()> act;
        std::function<Effect()> effect;
    };
    const std::vector<Step> steps = {
        {"dismissLearnedChip", [&] { app->learnedChip().show({"Zoë"}, {}, {}); },
         [&] { app->dismissLearnedChip(); },
         [&] { return Effect{!app->learnedChip().isShown(), "the chip is still shown"}; }},
        {"wipeRealtimeCheckpoints",
         [&] {
             const auto take = checkpointsFolder() / Uuid::random().uppercaseString();
             std::filesystem::create_directories(take);
             std::ofstream(take / "checkpoint.json") << R"({"text":"the previous account's words"})";
         },
         [&] { app->wipeRealtimeCheckpoints(); },
         [&] { return Effect{!std::filesystem::exists(checkpointsFolder()), "soniox-takes is still there"}; }},
        {"ensureLivePreviewPanel", [] {},
         [&] {
             app->ensureLivePreviewPanel();
             app->controller().livePreviewModel.set(LivePreviewDisplay{"Meet Zoë", "at the café"});
         },
         [&] {
             const LivePreviewPanel* panel = app->livePreviewPanel();
             const bool shown = panel && panel->isVisible();
             app->controller().livePreviewModel.set(std::nullopt);
             return Effect{shown && !panel->isVisible(), panel ? "the panel did not follow the preview" : "no panel"};
         }},
        {"pullDictationLanguages",
         [&] { standIn.rest().write("user_dictation_language", userId, {{"user_id", userId}, {"language_ids", {"fr", "de"}}}); },
         [&] { app->pullDictationLanguages(); },
         [&] {
             pump([&] { return app->settings().dictationLanguageIds.size() == 2; });
             const auto ids = app->settings().dictationLanguageIds;
             return Effect{ids == std::vector<std::string>{"fr", "de"}, nlohmann::json(ids).dump()};
         }},
        {"makeRefiner (a durable take's transform, under the take's own tokens)", [] {},
         [&] {
             auto tokens = app->auth().sessionManager()->ownerBoundTokenProvider(userId);
             refined = offMainThread([&] {
                 return app->controller().autoTransforms().applyDurable(
                     spoken, std::nullopt, DurableTakeRequestSnapshot::BuiltinTransform{"polish"}, tokens, {});
             });
         },
         [&] {
             const auto sent = calls(test::TestRefineBackend::path);
             const bool asked = !sent.empty() && nlohmann::json::parse(sent.back().body).value("transform", "") == "polish";
             return Effect{refined == tidied && asked, refined};
         }},
        {"applyLiveAutoTransform (the setting's transform of a live take)",
         [&] {
             Settings settings = app->settings();
             settings.autoApplyTransform = "promptEngineer";
             app->store().settings.set(settings);
         },
         [&] {
             refined = offMainThread([&] { return app->controller().autoTransforms().apply(spoken, std::nullopt, {}); });
         },
         [&] {
             const auto sent = calls(test::TestRefineBackend::path);
             const bool asked =
                 !sent.empty() && nlohmann::json::parse(sent.back().body).value("transform", "") == "promptEngineer";
             return Effect{refined == tidied && asked, refined};
         }},
        {"makeRefiner (the Slate's refine action)", [] {},
         [&] {
             std::optional<std::optional<std::string>> answer;
             app->slateActions().refineSlateNote(spoken, "Shorter", [&](std::optional<std::string> text) { answer = text; });
             pump([&] { return answer.has_value(); });
             refined = answer && *answer ? **answer : "no answer";
         },
         [&] {
             const auto sent = calls(test::TestRefineBackend::path);
             const bool asked = !sent.empty() && nlohmann::json::parse(sent.back().body).value("instruction", "") == "Shorter";
             return Effect{refined == tidied && asked, refined};
         }},
        {"makeSlateWindow (the Slate page over the notes store)", [] {},
         [&] { app->slateActions().openSlate(false); },
         [&] {
             const bool shown = app->slateActions().isSlatePanelVisible();
             app->slateActions().orderOutSlate();
             return Effect{shown && !app->slateActions().isSlatePanelVisible(), "the Slate did not show and hide"};
         }},
        {"command bar hooks (no windows given: no bar)", [] {},
         [&] {
             for (int round = 0; round < 2; ++round) {
                 app->hideCommandBarAtOnce();
                 app->endCommandInputDictating();
                 app->refreshCommandBarVisibility();
             }
         },
         [&] {
             const auto logged = lines({"command bar not available"});
             return Effect{logged == 1 && !app->commandBar().isBuilt(), std::to_string(logged) + " lines"};
         }},
        {"promptForAccessibilityTrust", [] {},
         [&] {
             app->promptForAccessibilityTrust();
             app->promptForAccessibilityTrust();
         },
         [&] {
             const auto logged = lines({"no accessibility prompt"});
             return Effect{logged == 1, std::to_string(logged) + " lines"};
         }},
    };
    for (const auto& step : steps) {
        step.arrange();
        step.act();
        const Effect effect = step.effect();
        EXPECT_TRUE(effect.holds) << step.host << ": " << effect.seen;
    }
}

// --- Sign-out -------------------------------------------------------------------------------------------

// The account's routing hint sends its takes to the realtime route; a take streams when the user signs
// out with a learned chip on screen and an earlier take's checkpoint folder on disk.
TEST_F(AppDelegateHostsTest, ASignOutWhileARealtimeTakeStreamsLeavesNoTakeNoCheckpointsAndNoChip) {
    test::TestSonioxBackend soniox{backend}; // over the stand-in's session functions
    test::TestTranscribeSocket speechService{backend};
    soniox.routeToRealtime();
    speechService.script(test::TranscribeScript::finishing());
    setProcessVariable("SONIOX_WS_URL", speechService.url());
    environment["SONIOX_WS_URL"] = speechService.url();
    storeSession();
    const auto earlier = checkpointsFolder() / Uuid::random().uppercaseString();
    std::filesystem::create_directories(earlier);
    std::ofstream(earlier / "checkpoint.json") << R"({"text":"the previous take's words"})";
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(pump([&] { return sink->contains("hint refresh: stored attempt=true"); })) << "no realtime hint";
    // A take is durable when the account's storage admission is ready as it starts (the activation's
    // recovery scan may drop the first one).
    ASSERT_TRUE(pump([&] { return app->durableCoordinator()->storageAdmissionAssessedAt().has_value(); })) << logged();
    app->controller().start(ControllerTakeDestination::focusedApp(), "test");
    ASSERT_TRUE(pump([&] { return app->controller().sonioxAttempt() && !speechService.connections().empty(); }))
        << "the take never streamed\n" << logged();
    app->learnedChip().show({"Zoë"}, {"Zoë"}, {}, [](const std::vector<std::string>&) {});
    ASSERT_TRUE(app->learnedChip().isShown());

    std::ifstream stored(dataFolder() / "session.json");
    const std::string accessToken = nlohmann::json::parse(stored, nullptr, false).value("accessToken", "");
    ASSERT_FALSE(accessToken.empty());
    app->menuAction(StatusMenuAction::signOut, "");
    EXPECT_EQ(app->controller().sonioxAttempt(), nullptr);
    EXPECT_FALSE(app->learnedChip().isShown());
    EXPECT_FALSE(std::filesystem::exists(checkpointsFolder())) << "the account's transcripts stayed on disk";
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "session.json"));
    // The stream to the speech service is closed, and the take's server release reaches the backend with
    // the token of the session the take belonged to, although that session has ended.
    EXPECT_TRUE(pump([&] { return speechService.connections().front().ended; })) << "the stream stayed open\n" << logged();
    const auto releases = [&] {
        std::vector<test::SonioxCall> found;
        for (auto& call : soniox.calls())
            if (call.kind == test::SonioxCallKind::cancelRelease) found.push_back(std::move(call));
        return found;
    };
    ASSERT_TRUE(pump([&] { return !releases().empty(); })) << "the take was never released\n" << logged();
    EXPECT_EQ(releases().front().request.header("Authorization"), "Bearer " + accessToken);
    EXPECT_EQ(lines({"call step failed", "cancelled"}), 0u) << logged();
}

// --- The account's custom transforms ---------------------------------------------------------------------

// The account's saved transform is loaded as its session starts; with the setting naming it, a live
// take and a durable one (frozen at its start, run under its own tokens) are both rewritten by the
// refine function with its prompt; an id the list lacks leaves the text as it is and is logged once;
// the sign-out drops the list.
TEST_F(AppDelegateHostsTest, ATakeIsRewrittenByTheAccountsCustomTransformUntilTheAccountSignsOut) {
    using Custom = DurableTakeRequestSnapshot::CustomTransform;
    storeSession();
    const std::string id = Uuid::random().lowercaseString();
    const std::string prompt = "Schreib es förmlich, mit Anrede";
    standIn.rest().write("user_transforms", userId,
                         {{"id", id}, {"name", "Förmlich"}, {"prompt", prompt}, {"sort_order", 0}});
    test::TestRefineBackend refine{backend}; // replaces the stand-in's tidy-up
    const std::string rewritten = "Sehr geehrte Zoë, wir liefern am Freitag.";
    refine.script({test::TestRefineBackend::refined(rewritten)});
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(pump([&] { return app->transformStore().transform(id).has_value(); }))
        << "the session's start loaded no transforms\n" << logged();
    EXPECT_EQ(calls(test::TestTransformsBackend::path).size(), 1u);

    Settings settings = app->settings();
    settings.autoApplyTransform = "custom:" + id;
    app->store().settings.set(settings);
    const std::string spoken = "wir liefern am freitag zoë";
    const auto live = [&] {
        return offMainThread([&] { return app->controller().autoTransforms().apply(spoken, std::nullopt, {}); });
    };
    EXPECT_EQ(live(), rewritten);
    const auto frozen = app->controller().autoTransforms().snapshotDurable();
    ASSERT_TRUE(frozen && std::holds_alternative<Custom>(*frozen));
    EXPECT_EQ(std::get<Custom>(*frozen).instruction, prompt);
    const auto tokens = app->auth().sessionManager()->ownerBoundTokenProvider(userId);
    EXPECT_EQ(offMainThread([&] {
                  return app->controller().autoTransforms().applyDurable(spoken, std::nullopt, *frozen, tokens, {});
              }),
              rewritten);
    const auto sent = refine.calls();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& call : sent) {
        const auto body = nlohmann::json::parse(call.body);
        EXPECT_EQ(body.value("text", ""), spoken);
        EXPECT_EQ(body.value("transform", ""), "custom");
        EXPECT_EQ(body.value("instruction", ""), prompt);
    }

    // Deleted elsewhere since the list was loaded: the take lands as it was cleaned.
    settings.autoApplyTransform = "custom:" + Uuid::random().lowercaseString();
    app->store().settings.set(settings);
    EXPECT_EQ(live(), spoken);
    EXPECT_EQ(live(), spoken);
    EXPECT_EQ(refine.calls().size(), 2u);
    EXPECT_EQ(lines({"auto transform unknown", "text=untransformed"}), 1u) << logged();

    app->menuAction(StatusMenuAction::signOut, "");
    EXPECT_TRUE(app->transformStore().transforms().empty()) << "the next account would see this one's transforms";
}

// --- Onboarding's accessibility page ------------------------------------------------------------------

// The desktop's accessibility switch (org.a11y.Status IsEnabled on the session bus), as gdbus reads or
// sets it: "(<true>,)", "(<false>,)", or empty without the service.
std::string accessibilitySwitch(const char* set = nullptr) {
    const std::string call = "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                             "org.freedesktop.DBus.Properties.";
    const auto run = testsupport::runCommand(set ? call + "Set org.a11y.Status IsEnabled '<" + set + ">'"
                                                 : call + "Get org.a11y.Status IsEnabled");
    return run.status == 0 ? run.out : std::string();
}

// Turned off on the session bus, the switch is on again after "Allow accessibility": another client
// reads it on, and the page's outcome is logged. (This session holds the shortcut trust, so the page
// shows its granted state; the button is pressed all the same.)
TEST_F(AppDelegateHostsTest, AllowAccessibilityTurnsTheDesktopsSwitchOn) {
    accessibilitySwitch("false");
    if (accessibilitySwitch() != "(<false>,)\n") GTEST_SKIP() << "no accessibility service on the session bus";
    ASSERT_NO_FATAL_FAILURE(launch());
    app->openOnboarding(OnboardingStep::accessibility);
    QAbstractButton* allow = nullptr;
    ASSERT_TRUE(pump([&] {
        for (auto* window : QApplication::topLevelWidgets())
            if (window->objectName() == "onboarding" && window->isVisible())
                if (auto* page = window->findChild<QWidget*>("accessibility"))
                    allow = page->findChild<QAbstractButton*>("primary");
        return allow != nullptr;
    })) << "no accessibility page";
    allow->click();
    EXPECT_TRUE(pump([&] { return lines({"event=onboarding_accessibility", "outcome=on"}) == 1; })) << logged();
    EXPECT_EQ(accessibilitySwitch(), "(<true>,)\n");
}

// --- The command bar ---------------------------------------------------------------------------------

TEST_F(AppDelegateHostsTest, TheCommandBarFollowsTheSettingsTheTakeAndTheAccountsTransforms) {
    onboarded = false;
    storeSession();
    standIn.rest().write("user_transforms", userId,
                         {{"id", Uuid::random().lowercaseString()}, {"name", "Förmlich"}, {"prompt", "Schreib es förmlich"},
                          {"sort_order", 0}});
    barPanels = std::make_shared<commandbartest::FakePanels>(barCalls);
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(app->commandBar().isBuilt());
    commandbartest::FakeBarPanel& bar = *barPanels->bar;
    EXPECT_FALSE(bar.shown) << "onboarding is not completed";

    // Onboarding completes: the settings' notice brings the bar without a restart.
    Settings settings = app->settings();
    settings.onboardingCompleted = true;
    app->store().settings.set(settings);
    app->store().saveSettings();
    EXPECT_TRUE(pump([&] { return bar.shown; })) << logged();

    // The session's start loads the account's transforms, and the bar lists them.
    EXPECT_TRUE(pump([&] { return bar.model().customTransforms().size() == 1; })) << logged();
    EXPECT_EQ(bar.model().customTransforms().front().name, "Förmlich");

    // A take's overlay takes the bar away at once; the controller idle again brings it back.
    app->hideCommandBarAtOnce();
    EXPECT_FALSE(bar.shown);
    app->refreshCommandBarVisibility();
    EXPECT_TRUE(bar.shown);

    // Hidden from its context menu: the setting is saved, and its change notice hides the bar.
    bar.callbacks.onHide();
    EXPECT_FALSE(app->settings().showCommandBar);
    EXPECT_TRUE(pump([&] { return !bar.shown; }));
    std::ifstream saved(dataFolder() / "settings.json");
    ASSERT_TRUE(saved) << "no settings file";
    EXPECT_FALSE(nlohmann::json::parse(saved).value("showCommandBar", true));

    // Signed out: the bar's list empties with the store's.
    app->menuAction(StatusMenuAction::signOut, "");
    EXPECT_TRUE(pump([&] { return bar.model().customTransforms().empty(); }));
}

// --- The settings page's shortcut recorder --------------------------------------------------------------

// The keys xdotool presses in the settings page become the toggle shortcut: the chords are let go while
// the recorder records, the new chord is grabbed and starts a take, the old one stays free (another
// client may grab it) and starts nothing.
TEST_F(AppDelegateHostsTest, AShortcutRecordedInTheSettingsPageMovesTheGrab) {
    storeSession();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(pump([&] { return app->syncEngine() != nullptr; })) << "no sync session started";
    app->openDashboard(DashboardSection::settings, std::nullopt);
    // The settings page shown now (the window may build it again as it opens).
    const auto shownPage = []() -> SettingsPageView* {
        for (auto* window : QApplication::topLevelWidgets())
            if (auto* found = window->findChild<QWidget*>(QStringLiteral("page.settings")); found && found->isVisible())
                return static_cast<SettingsPageView*>(found);
        return nullptr;
    };
    ASSERT_TRUE(pump([&] { return shownPage() != nullptr; })) << logged();
    QWidget* window = shownPage()->window();
    test::runDesktopCommand("xdotool windowactivate --sync " + std::to_string(window->winId()));
    ASSERT_TRUE(pump([&] { return QApplication::activeWindow() == window && shownPage(); })) << "the dashboard never took the focus";

    SystemClock otherClock;
    RunLoop otherQueue;
    auto other = X11GlobalShortcuts::connect(otherClock, otherQueue);
    ASSERT_TRUE(other);
    const auto grabbedElsewhere = [&](const KeyChord& chord) {
        const int status = other->registerHotKey(9, chord);
        other->unregisterHotKey(9);
        return status != 0;
    };
    ASSERT_TRUE(grabbedElsewhere(ShortcutValidator::defaultToggle)) << "the toggle chord is not grabbed at launch";

    // Recording: the shortcut manager lets go of its chords, so the keys reach the field.
    shownPage()->recorder(0).field().click();
    ASSERT_TRUE(pump([&] { return shownPage()->recorder(0).field().text() == QStringLiteral("Press keys…"); }));
    EXPECT_FALSE(grabbedElsewhere(ShortcutValidator::defaultToggle)) << "the chords stay grabbed while recording";
    test::runDesktopCommand("xdotool key ctrl+shift+r");
    const KeyChord recorded{15, KeyChord::command | KeyChord::shift};
    ASSERT_TRUE(pump([&] { return app->settings().toggleChord == recorded; })) << logged();
    EXPECT_EQ(shownPage()->recorder(0).field().text().toStdString(), "Ctrl+Shift+R");

    // Another client may grab the old chord now, never the new one.
    EXPECT_FALSE(grabbedElsewhere(ShortcutValidator::defaultToggle)) << "the old chord is still grabbed";
    EXPECT_TRUE(grabbedElsewhere(recorded)) << "the new chord is not grabbed";
    other.reset();

    // Pressed in order, the old chord starts nothing before the new one starts the take.
    test::runDesktopCommand("xdotool key ctrl+shift+d key ctrl+shift+r");
    ASSERT_TRUE(pump([&] { return lines({"start trigger=hotkey-toggle"}) >= 1; })) << logged();
    EXPECT_EQ(lines({"trigger=hotkey-toggle"}), 1u) << logged();
}

// --- Network path and wake-ups ---------------------------------------------------------------------------

TEST_F(AppDelegateHostsTest, ThePathAndWakeUpsResumeDurableTakesUntilTermination) {
    test::SystemServicesStandIn services(sessionBus);
    ASSERT_TRUE(services.ready());
    ASSERT_NO_FATAL_FAILURE(launch({{std::string(systemEventsTestBus), sessionBus}}));
    ASSERT_NE(app->durableWakeups(), nullptr);
    const auto resumed = [&](const char* trigger) { return lines({"durable resume", std::string("trigger=") + trigger}); };

    // The state read at start resumes; no hint is asked for, as there was no earlier state.
    ASSERT_TRUE(pump([&] { return resumed("path") == 1; })) << "the first path update never came";
    services.networkState(20);
    services.networkState(70);
    ASSERT_TRUE(pump([&] { return resumed("path") == 2; })) << "the path's return never resumed";
    EXPECT_TRUE(pump([&] { return lines({"hint refresh trigger=path-recovered"}) == 1; }));
    services.wake();
    EXPECT_TRUE(pump([&] { return resumed("wake") == 1; })) << "waking never resumed";

    app->applicationWillTerminate();
    services.networkState(20);
    services.networkState(70);
    services.wake();
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(resumed("path"), 2u) << "a path update after termination";
    EXPECT_EQ(resumed("wake"), 1u) << "a wake-up after termination";
}

TEST_F(AppDelegateHostsTest, WithoutBackgroundDrainNothingListensToTheSystem) {
    ASSERT_NO_FATAL_FAILURE(launch({{std::string(durableTakesTestSwitch), "0"}}));
    EXPECT_EQ(app->durableWakeups(), nullptr);
}

// --- The latency trace ----------------------------------------------------------------------------------

// The launch's environment switches the per-take trace (durable takes off: only the trace makes a take
// clock).
TEST_F(AppDelegateHostsTest, TheLatencyTraceFollowsTheLaunchsSwitch) {
    const struct {
        std::optional<std::string> value;
        bool traced;
    } cases[] = {{"1", true}, {"0", false}, {"true", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        std::map<std::string, std::string> extra{{std::string(durableTakesTestSwitch), "0"}};
        if (c.value) extra["VELMORA_LATENCY_TRACE"] = *c.value;
        make(extra);
        app->controller().start(ControllerTakeDestination::focusedApp(), "test");
        const auto& clock = app->controller().activeLatencyClock();
        EXPECT_EQ(clock && clock->enabled(), c.traced) << c.value.value_or("unset");
        app->controller().cancelDictation("test", CaptureTakeOutcome::cancelled);
        app->applicationWillTerminate();
        app.reset();
    }
}

} // namespace
} // namespace scrivet
