// The tray application end to end on a real desktop (Scripts/desktop-session, with trayer for the tray):
// `scrivet` signs in through its window against the in-process test backend, a take toggled by the
// shortcut (xdotool) records speech fed into the sound server and lands in the Qt test window, read back
// through the accessibility bus, with its row in the history; a second launch and a scheme URL go to the
// running copy; "Add to Dictionary" over the session bus; SIGTERM in the middle of a take ends the
// application cleanly. With durable takes switched on: a take is journalled, lands and is acknowledged;
// a realtime take streams to the test backend's speech service and settles; and a take killed while
// recording is recovered and completed by the next launch. Skipped without the
// pieces of the session it needs.

#include "ScrivetMac/Controller/Live/SpokenTake.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/InsertionDesktop.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestHeadset.hpp"
#include "Support/TestBackend/TestBackendAuth.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "Support/TestBackend/TestBackendHostedStandIn.hpp"
#include "Support/TestBackend/TestBackendRest.hpp"
#include "Support/TestBackend/TestBackendSoniox.hpp"
#include "Support/TestBackend/TestBackendStorage.hpp"
#include "Support/TestBackend/TestBackendTranscribeSocket.hpp"
#include "../ScrivetProcess.hpp"
#include "PacedFifoFeed.hpp"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::PacedFifoFeed;
using testsupport::SpokenTake;
using testsupport::TemporaryDirectory;

constexpr const char* email = "zoe@example.com";
constexpr const char* recognized = "meet zoe at the cafe on rue de rivoli at noon";
constexpr const char* cleaned = "Meet Zoë at the café on Rue de Rivoli at noon.";

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TrayAppDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "tray-app-desktop-tests";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }

    void SetUp() override {
        SCRIVET_SKIP_WITHOUT_DISPLAY();
        if (const auto missing = spoken.missing()) GTEST_SKIP() << *missing;
        for (const char* tool : {"trayer", "xdotool", "gdbus"})
            if (testsupport::runCommand(std::string("command -v ") + tool).status != 0)
                GTEST_SKIP() << tool << " is not installed";
        tray.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
        ASSERT_TRUE(tray.waitForStarted());
        auth.scriptCode(email, "123456");
        environment = {{"HOME", home.path().string()},
                       {"XDG_DATA_HOME", (home.path() / "data").string()},
                       {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                       {"SUPABASE_URL", auth.baseURL()},
                       {"SUPABASE_ANON_KEY", "anon-test"}};
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PULSE_SERVER", "PATH"})
            if (const char* value = std::getenv(name)) environment[name] = value;
    }

    void TearDown() override {
        if (scrivet.state() != QProcess::NotRunning) {
            scrivet.terminate();
            pump([&] { return scrivet.state() == QProcess::NotRunning; }, 10s);
            if (scrivet.state() != QProcess::NotRunning) scrivet.kill();
            scrivet.waitForFinished(5000);
        }
        tray.terminate();
        tray.waitForFinished(5000);
    }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
        return testing::pumpUntil(mainQueue, done, bound);
    }
    // What the running application wrote to its standard error so far.
    const std::string& log() {
        log_ += scrivet.readAllStandardError().toStdString();
        return log_;
    }
    bool waitForLog(const std::string& text, std::chrono::milliseconds bound = 20s) {
        return pump([&] { return log().find(text) != std::string::npos; }, bound);
    }
    void launch() {
        QProcessEnvironment env;
        for (const auto& [name, value] : environment) env.insert(QString::fromStdString(name), QString::fromStdString(value));
        scrivet.setProcessEnvironment(env);
        scrivet.start(SCRIVET_EXECUTABLE, {});
        ASSERT_TRUE(scrivet.waitForStarted());
    }
    testing::ToolRun tool(const QString& program, const QStringList& arguments) {
        return testing::runTool(mainQueue, program, arguments);
    }
    testsupport::ProcessRun second(const std::vector<std::string>& args) {
        return testsupport::runScrivet(args, home.path(), environment, outputs.path());
    }
    // The account's data folder.
    std::filesystem::path dataFolder() const { return home.path() / "data" / "Velmora"; }

    // Launches the application and signs in through its window: signed out with everything granted,
    // the sign-in window opens with the address field focused.
    void launchAndSignIn() {
        launch();
        ASSERT_TRUE(waitForLog("event=tray_shown")) << log();
        ASSERT_TRUE(pump([&] { return tool("xdotool", {"search", "--name", "^Velmora$"}).output.size() > 1; }))
            << "the sign-in window never opened\n" << log();
        tool("xdotool", {"search", "--name", "^Velmora$", "windowactivate", "--sync"});
        tool("xdotool", {"type", "--delay", "20", email});
        tool("xdotool", {"key", "Return"});
        ASSERT_TRUE(pump([&] { return auth.codeRequestCount() == 1; })) << "no code was asked for\n" << log();
        // The code field has the focus once the application has the answer, not when the server has the request.
        ASSERT_TRUE(waitForLog("category=signin code sent")) << "the code step never came\n" << log();
        tool("xdotool", {"type", "--delay", "40", "123456"});
        tool("xdotool", {"key", "Return"});
        ASSERT_TRUE(pump([&] { return std::filesystem::exists(dataFolder() / "session.json"); }))
            << "the sign-in never ended\n" << log();
    }
    // The backend's answers for one take: its transcript and the cleaned text, streamed.
    void scriptTake() {
        functions.scriptTranscribe({test::FunctionReply::transcript(recognized, "en", 3.0)});
        cleanup.scriptEnhance({test::CleanupReply::stream({"Meet Zoë at the café ", "on Rue de Rivoli at noon."})});
    }
    // Opens the test window on its line field and waits until it is the active window.
    void openTestWindow(testing::TestWindowProcess& window, int& pid) {
        pid = window.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", "line", "--text", "Note: "});
        ASSERT_NE(pid, 0) << "the test window never became ready";
        ASSERT_TRUE(pump([&] {
            return tool("xdotool", {"getactivewindow", "getwindowpid"}).output == std::to_string(pid) + "\n";
        })) << "the test window never became the active one";
    }
    // Opens the test window, starts a take by the shortcut and feeds it speech; `settleMs` later, the
    // take still records.
    void speakIntoTake(testing::TestWindowProcess& window, int& windowPid, std::chrono::milliseconds settle = 600ms) {
        const auto speech = SpokenTake::speak("Meet Zoë at the café on Rue de Rivoli at noon.", home.path());
        ASSERT_FALSE(speech.pcm.empty()) << "espeak-ng made no speech";
        ASSERT_NO_FATAL_FAILURE(openTestWindow(window, windowPid));
        PacedFifoFeed feed(speech.pcm);
        tool("xdotool", {"key", "ctrl+shift+d"});
        ASSERT_TRUE(waitForLog("start trigger=")) << log();
        ASSERT_TRUE(pump([&] { return feed.spoke(); }, 30s)) << "the speech was never fed\n" << log();
        pump([] { return false; }, settle); // the last words reach the capture
    }
    // A whole take by the shortcut into the test window, its text landed as expectLanded says.
    void dictateAndExpectLanded() {
        testing::TestWindowProcess window(mainQueue);
        int windowPid = 0;
        ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid));
        tool("xdotool", {"key", "ctrl+shift+d"});
        ASSERT_NO_FATAL_FAILURE(expectLanded(windowPid));
    }
    // The take's cleaned text is in the window's field, read back over the accessibility bus, and in
    // the history; the take was transcribed once.
    void expectLanded(int windowPid) {
        const auto read = tool(SCRIVET_SYSTEM_PYTHON, {SCRIVET_READ_FOCUSED_TEXT, QString::number(windowPid),
                                                       QString::fromStdString(std::string("Note: ") + cleaned), "30"});
        EXPECT_EQ(read.exitCode, 0) << read.output << "\n" << log();
        ASSERT_TRUE(pump([&] { return fileText(dataFolder() / "history.json").find(cleaned) != std::string::npos; }))
            << "no history row\n" << log();
        ASSERT_EQ(functions.transcribeCalls().size(), 1u);
    }

    static inline QCoreApplication* app = nullptr;
    RunLoop mainQueue;
    SpokenTake spoken;
    TemporaryDirectory home, outputs;
    test::TestBackend backend;
    test::TestAuthBackend auth{backend};
    test::TestFunctionsBackend functions{backend};
    test::TestCleanupBackend cleanup{backend};
    std::map<std::string, std::string> environment;
    QProcess tray, scrivet;
    std::string log_;
};

TEST_F(TrayAppDesktopTest, SignInDictateHandOffURLServiceAndQuit) {
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());

    // A take by the shortcut into the test window.
    scriptTake();
    ASSERT_NO_FATAL_FAILURE(dictateAndExpectLanded());

    // A second launch hands its activation over and ends.
    const auto again = second({});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("event=handed_off request=activate"), std::string::npos) << again.err;
    EXPECT_TRUE(waitForLog("event=activate_received")) << log();

    // "Add to Dictionary" over the session bus.
    const auto added = tool("gdbus", {"call", "--session", "--dest", "com.scrivet.mac", "--object-path",
                                      "/com/scrivet/mac/Services", "--method",
                                      "com.scrivet.mac.Services.AddToDictionary", "Ångström"});
    EXPECT_EQ(added.exitCode, 0) << added.output;
    EXPECT_TRUE(pump([&] { return fileText(dataFolder() / "dictionary.json").find("Ångström") != std::string::npos; }))
        << log();

    // A URL of the scheme goes to the running copy, which starts a take; SIGTERM then ends it cleanly.
    const std::size_t startsBefore = std::count(log().begin(), log().end(), '\n');
    const auto url = second({"scrivet://toggle"});
    EXPECT_EQ(url.status, 0) << url.err;
    ASSERT_TRUE(pump([&] {
        const std::string& text = log();
        const auto at = text.find("start trigger=url");
        return at != std::string::npos && static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n')) >= startsBefore;
    })) << log();
    scrivet.terminate();
    ASSERT_TRUE(pump([&] { return scrivet.state() == QProcess::NotRunning; }, 15s)) << "SIGTERM did not end it";
    EXPECT_EQ(scrivet.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(scrivet.exitCode(), 0) << log();
    EXPECT_NE(log().find("event=quit_signal signal=15"), std::string::npos) << log();
}

// The preferred input is a Bluetooth headset (the bluez5-tagged test source): the take begins on the
// built-in microphone and cuts over to the headset, both hear the same speech, and its text lands as
// from any other input.
TEST_F(TrayAppDesktopTest, ATakeFromTheHeadsetAsThePreferredInputLandsItsText) {
    testsupport::TestHeadset headset;
    if (headset.failed()) GTEST_SKIP() << *headset.failed();
    std::filesystem::create_directories(dataFolder());
    std::ofstream(dataFolder() / "settings.json") << R"({"micDeviceUID": "scrivet_headset"})";
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());

    scriptTake();
    testsupport::HeadsetSpeech speech("Meet Zoë at the café on Rue de Rivoli at noon.", outputs.path());
    ASSERT_TRUE(speech.made()) << "espeak-ng or sox made no speech";
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(openTestWindow(window, windowPid));
    tool("xdotool", {"key", "ctrl+shift+d"});
    ASSERT_TRUE(waitForLog("start trigger=")) << log();
    speech.play();
    ASSERT_TRUE(pump([&] { return speech.builtIn.done.load(); }, 40s)) << log();
    ASSERT_TRUE(speech.builtIn.played()) << "the speech was not played to the built-in microphone\n" << log();
    pump([] { return false; }, 600ms); // the last words reach the capture
    tool("xdotool", {"key", "ctrl+shift+d"});
    ASSERT_NO_FATAL_FAILURE(expectLanded(windowPid));
    EXPECT_NE(log().find("topology=bridge terminal_bridge=cutover"), std::string::npos) << log();
    EXPECT_NE(log().find("route_end=headset"), std::string::npos) << log();
}

// --- Durable takes, switched on for the test ------------------------------------------------------

class DurableTrayAppDesktopTest : public TrayAppDesktopTest {
protected:
    void SetUp() override {
        TrayAppDesktopTest::SetUp();
        environment["SCRIVET_TEST_DURABLE_TAKES"] = "1";
    }
    test::TestStorageBackend storage{backend, auth, {"clips"}};
    test::TestRestBackend rest{backend, auth, test::accountTableKeys()};
    // The clip rows the account's sync engine wrote.
    std::size_t clipRowWrites() const { return clipRows_.load(); }
    std::atomic<std::size_t> clipRows_{0};
    void watchClipRows() {
        rest.onWrite([this](const std::string& table, const std::string&) { clipRows_ += table == "dictation_clips"; });
    }

    // Signed in, the account's durable takes activated and a storage admission ready for the next take.
    void launchDurable() {
        ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
        ASSERT_TRUE(waitForLog("durable takes on")) << log();
        ASSERT_TRUE(waitForLog("admission prewarm stored admitted=true", 30s)) << log();
    }
    // The files under the durable takes' root.
    std::size_t durableFiles() const {
        std::size_t n = 0;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(dataFolder() / "durable-takes-v1", error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
            n += it->is_regular_file();
        return n;
    }
    // Every file under the durable takes' root with its size, and the JSON files' text.
    std::string durableListing() const {
        std::string out;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(dataFolder() / "durable-takes-v1", error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (!it->is_regular_file()) continue;
            out += it->path().string() + " " + std::to_string(it->file_size()) + "\n";
            if (it->path().extension() == ".json") out += fileText(it->path()) + "\n";
        }
        return out;
    }
    // The requests the backend received, one line each.
    std::string wire() const {
        std::string out;
        for (const auto& request : backend.requests())
            out += request.method + " " + request.path + " " +
                   request.header("X-Operation-Action").value_or("") + " " + request.header("X-Operation-Kind").value_or("") + "\n";
        return out;
    }
    std::size_t occurrences(const std::string& text, const std::string& of) const {
        std::size_t n = 0;
        for (auto at = text.find(of); at != std::string::npos; at = text.find(of, at + of.size())) ++n;
        return n;
    }
    // The clip uploads to object storage.
    std::vector<test::RecordedRequest> clipUploads() const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : backend.requests())
            if (request.method == "POST" && request.path.starts_with("/storage/v1/object/clips/"))
                found.push_back(std::move(request));
        return found;
    }
    // After a kill: the next launch, with the take's answers scripted, completes the take's history row
    // once, within `bound`, by its background retry.
    void relaunchAndExpectCompletedOnce(std::chrono::seconds bound = 60s) {
        const std::string firstLog = log();
        log_.clear();
        scriptTake();
        launch();
        ASSERT_TRUE(waitForLog("durable takes on")) << log();
        ASSERT_TRUE(pump([&] { return occurrences(fileText(dataFolder() / "history.json"), cleaned) == 1; }, bound))
            << "the recovered take never completed\n" << firstLog << "\n--- relaunch ---\n" << log()
            << "\n--- history ---\n" << fileText(dataFolder() / "history.json") << "\n--- durable takes ---\n"
            << durableListing() << "\n--- wire ---\n" << wire();
        pump([] { return false; }, 2s); // a second completion would show by now
        EXPECT_EQ(occurrences(fileText(dataFolder() / "history.json"), cleaned), 1u);
    }
    bool acknowledged() const {
        for (const auto& call : functions.actionCalls())
            if (call.header("X-Operation-Action") == "acknowledge") return true;
        return false;
    }
};

// A durable take is journalled, lands like any other, and once its history row is final its
// recognition operation is acknowledged through the controller's backend request and its clip is
// uploaded and linked.
TEST_F(DurableTrayAppDesktopTest, ADurableTakeIsJournalledLandsAndIsAcknowledged) {
    watchClipRows();
    ASSERT_NO_FATAL_FAILURE(launchDurable());
    scriptTake();
    ASSERT_NO_FATAL_FAILURE(dictateAndExpectLanded());
    EXPECT_EQ(log().find("ephemeral take"), std::string::npos) << log();
    EXPECT_GT(durableFiles(), 0u);
    const auto upload = functions.transcribeCalls().at(0).request;
    EXPECT_TRUE(upload.header("X-Operation-Id")) << "the upload carried no durable identity";
    EXPECT_TRUE(pump([&] { return acknowledged(); }, 30s)) << "the operation was never acknowledged\n" << log();
    // Its clip is encoded and uploaded to the account's storage: AAC in an MP4 container.
    ASSERT_TRUE(pump([&] { return !clipUploads().empty(); }, 30s)) << "no clip was uploaded\n" << log() << wire();
    const auto clip = clipUploads().at(0);
    EXPECT_EQ(clip.header("Content-Type"), "audio/mp4");
    ASSERT_GT(clip.body.size(), 8u);
    EXPECT_EQ(clip.body.substr(4, 4), "ftyp");
    EXPECT_EQ(clipUploads().size(), 1u);
    // And linked to the take's history row through the account's sync engine.
    EXPECT_TRUE(pump([&] { return clipRowWrites() > 0; }, 30s)) << "the clip was never linked\n" << log() << wire();
}

// The account's routing hint sends its durable takes to the realtime route: the take streams to the
// realtime speech service, is settled with the backend, and its text lands without any batch upload.
// The completion rides on the clean-up request; when the clean-up reply does not report it, the
// completion is its own call, else the reply's winner fingerprint settles the take.
class RealtimeDurableTrayAppDesktopTest : public DurableTrayAppDesktopTest,
                                          public ::testing::WithParamInterface<bool> {};

TEST_P(RealtimeDurableTrayAppDesktopTest, ARealtimeDurableTakeStreamsSettlesAndLands) {
    const bool cleanUpReports = GetParam();
    test::TestSonioxBackend soniox{backend};
    test::TestTranscribeSocket speechService{backend};
    soniox.trackTakes(cleanUpReports ? &cleanup : nullptr);
    soniox.script(test::SonioxCallKind::hint,
                  {test::SonioxScriptedReply::json(200, R"({"should_attempt_soniox":true,"config_version":7,)"
                                                        R"("expires_at":"2099-01-01T00:00:00Z","cohort_eligible":true,)"
                                                        R"("platform_eligible":true,"cleanup_host":"supabase"})")});
    soniox.script(test::SonioxCallKind::admission,
                  {test::SonioxScriptedReply::json(200, R"({"route":"soniox_realtime","temp_api_key":"temp-key",)"
                                                        R"("session":{"reference_id":"ref-1","config_version":7,)"
                                                        R"("max_session_duration_seconds":3600}})")});
    speechService.script(test::TranscribeScript::finishing({{recognized, true, 0, 3000, 0.9, "en"}}));
    environment["SONIOX_WS_URL"] = speechService.url();
    ASSERT_NO_FATAL_FAILURE(launchDurable());
    ASSERT_TRUE(pump([&] {
        for (const auto& call : soniox.calls())
            if (call.kind == test::SonioxCallKind::hint) return true;
        return false;
    })) << "no routing hint was asked for\n" << log();
    cleanup.scriptEnhance({test::CleanupReply::stream({"Meet Zoë at the café ", "on Rue de Rivoli at noon."})});

    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid));
    tool("xdotool", {"key", "ctrl+shift+d"});
    const auto read = tool(SCRIVET_SYSTEM_PYTHON, {SCRIVET_READ_FOCUSED_TEXT, QString::number(windowPid),
                                                   QString::fromStdString(std::string("Note: ") + cleaned), "30"});
    EXPECT_EQ(read.exitCode, 0) << read.output << "\n" << log() << "\n--- wire ---\n" << wire();
    ASSERT_TRUE(pump([&] { return fileText(dataFolder() / "history.json").find(cleaned) != std::string::npos; }))
        << "no history row\n" << log();
    const auto connections = speechService.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].eos);
    EXPECT_GT(connections[0].pcm().size(), 32000u); // more than a second of 16-bit audio
    EXPECT_TRUE(functions.transcribeCalls().empty()) << "the take was uploaded for batch recognition";
    std::vector<std::string> admitted;
    for (const auto& call : soniox.calls())
        if (call.kind == test::SonioxCallKind::admission)
            admitted.push_back(nlohmann::json::parse(call.request.body).value("take_id", ""));
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_EQ(soniox.takeState(admitted[0]), "completed"); // settled with the backend, realtime text the winner
    std::size_t completionCalls = 0;
    for (const auto& call : soniox.calls()) completionCalls += call.kind == test::SonioxCallKind::complete;
    EXPECT_EQ(completionCalls, cleanUpReports ? 0u : 1u) << log();
}

INSTANTIATE_TEST_SUITE_P(Completion, RealtimeDurableTrayAppDesktopTest, ::testing::Bool(),
                         [](const auto& testParam) { return testParam.param ? "RidingOnTheCleanUp" : "ItsOwnCall"; });

// The application is killed while a take records; the next launch recovers the take from its journal
// and retries it in the background: its history row completes once, from one upload.
TEST_F(DurableTrayAppDesktopTest, ATakeKilledWhileRecordingIsRecoveredAndCompletedOnceByTheNextLaunch) {
    ASSERT_NO_FATAL_FAILURE(launchDurable());
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid, 1500ms)); // the journal takes the last words in
    scrivet.kill();
    ASSERT_TRUE(pump([&] { return scrivet.state() == QProcess::NotRunning; }, 10s));
    EXPECT_TRUE(functions.transcribeCalls().empty()); // nothing was sent before the kill
    ASSERT_NO_FATAL_FAILURE(relaunchAndExpectCompletedOnce());
    EXPECT_EQ(functions.transcribeCalls().size(), 1u);
}

// The application is killed once a take's upload reached the server; the server keeps the operation
// and reports it retryable. The next launch's automatic retries send the same request again once the
// server's advised wait has passed, and the take completes once.
TEST_F(DurableTrayAppDesktopTest, ATakeKilledAfterItsUploadIsSentAgainWhenTheServerSaysRetryable) {
    ASSERT_NO_FATAL_FAILURE(launchDurable());
    const auto pid = pid_t(scrivet.processId());
    std::atomic<bool> killed{false};
    functions.answerUploads([&killed, pid](const test::TranscribeCall&) {
        if (!killed.exchange(true)) ::kill(pid, SIGKILL); // the reply never reaches the application
        return test::FunctionReply::transcript(recognized, "en", 3.0);
    });
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid));
    tool("xdotool", {"key", "ctrl+shift+d"});
    ASSERT_TRUE(pump([&] { return scrivet.state() == QProcess::NotRunning; }, 30s)) << log();
    ASSERT_EQ(functions.transcribeCalls().size(), 1u) << wire();
    const auto first = functions.transcribeCalls().at(0);
    const auto kind = first.request.header("X-Operation-Kind");
    ASSERT_TRUE(kind) << wire();
    functions.scriptOperationState(*kind, test::DiscoveredOperationScript{"retryable", 0.0, "busy", false});
    ASSERT_NO_FATAL_FAILURE(relaunchAndExpectCompletedOnce(90s));
    const auto calls = functions.transcribeCalls();
    ASSERT_EQ(calls.size(), 2u) << wire();
    ASSERT_TRUE(calls[0].file() && calls[1].file());
    EXPECT_EQ(calls[1].file()->data, calls[0].file()->data) << "the same bytes";
    for (const char* header : {"X-Operation-Id", "X-Input-Digest", "X-Operation-Kind"})
        EXPECT_EQ(calls[1].request.header(header), calls[0].request.header(header)) << header;
}

} // namespace
} // namespace scrivet
