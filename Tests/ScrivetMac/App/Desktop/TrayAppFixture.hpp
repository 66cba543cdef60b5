#pragma once
// The tray application as its end-to-end tests run it on a real desktop (Scripts/desktop-session, with
// trayer for the tray): `scrivet` started with the in-process test backend, signed in through its window,
// a take dictated by the shortcut into the Qt test window and read back over the accessibility bus; the
// durable variant with the backend's storage and tables. Each test file of this folder derives its tests
// from these fixtures.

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
#include "Support/SystemServicesStandIn.hpp"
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace scrivet::traytest {

using namespace std::chrono_literals;
using testsupport::PacedFifoFeed;
using testsupport::SpokenTake;
using testsupport::TemporaryDirectory;

inline constexpr const char* email = "zoe@example.com";
inline constexpr const char* recognized = "meet zoe at the cafe on rue de rivoli at noon";
inline constexpr const char* cleaned = "Meet Zoë at the café on Rue de Rivoli at noon.";

inline std::string fileText(const std::filesystem::path& path) {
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
    // A user who went through onboarding before unless a test says otherwise: a first launch opens
    // onboarding, not sign-in. Settings a test wrote stay, marked onboarded unless they say.
    bool onboarded = true;
    void launch() {
        if (onboarded) {
            const auto path = dataFolder() / "settings.json";
            auto settings = std::filesystem::exists(path) ? nlohmann::json::parse(fileText(path)) : nlohmann::json::object();
            if (!settings.contains("onboardingCompleted")) settings["onboardingCompleted"] = true;
            std::filesystem::create_directories(dataFolder());
            std::ofstream(path) << settings.dump();
        }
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
    static std::size_t occurrences(const std::string& text, const std::string& of) {
        std::size_t n = 0;
        for (auto at = text.find(of); at != std::string::npos; at = text.find(of, at + of.size())) ++n;
        return n;
    }

    // The application's windows on screen, with their places.
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::vector<Box> shownWindows() {
        std::vector<Box> boxes;
        const auto ids = tool("xdotool", {"search", "--onlyvisible", "--pid", QString::number(scrivet.processId())});
        std::istringstream lines(ids.output);
        for (std::string id; std::getline(lines, id);) {
            if (id.empty()) continue;
            const auto shell = tool("xdotool", {"getwindowgeometry", "--shell", QString::fromStdString(id)}).output;
            std::map<std::string, int> values;
            std::istringstream pairs(shell);
            for (std::string pair; std::getline(pairs, pair);)
                if (const auto equals = pair.find('='); equals != std::string::npos)
                    values[pair.substr(0, equals)] = std::atoi(pair.c_str() + equals + 1);
            boxes.push_back({values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]});
        }
        return boxes;
    }
    // The windows on screen as text, for a failure's message.
    std::string boxes() {
        std::string text;
        for (const auto& box : shownWindows())
            text += std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) + "x" +
                    std::to_string(box.height) + "; ";
        return text;
    }
    // Right-clicks the tray icon (the tray stands at the top right) and chooses "Sign out" with the
    // keys: from the bottom of the menu, Quit, Restart setup, Settings, Dashboard, then Sign out.
    void signOutFromTheTrayMenu() {
        ASSERT_NO_FATAL_FAILURE(chooseFromTheTrayMenu({"Up", "Up", "Up", "Up", "Up", "Return"}));
        ASSERT_TRUE(waitForLog("account teardown reason=sign-out")) << log();
    }

    // Launches the application and signs in through its window: signed out with everything granted,
    // the sign-in window opens with the address field focused.
    void launchAndSignIn() {
        launch();
        ASSERT_TRUE(waitForLog("event=tray_shown")) << log();
        ASSERT_TRUE(pump([&] { return tool("xdotool", {"search", "--name", "^Velmora$"}).output.size() > 1; }))
            << "the sign-in window never opened\n" << log();
        ASSERT_NO_FATAL_FAILURE(signInThroughTheWindow({}));
    }
    // The ids of the application's visible windows titled "Velmora" (sign-in, onboarding, name prompt).
    std::vector<std::string> velmoraWindows() {
        std::vector<std::string> ids;
        std::istringstream lines(tool("xdotool", {"search", "--onlyvisible", "--name", "^Velmora$"}).output);
        for (std::string id; std::getline(lines, id);)
            if (!id.empty()) ids.push_back(id);
        return ids;
    }
    // Signs in through the sign-in window `window` (an xdotool id; empty: the only window titled
    // "Velmora"), by the code the backend printed.
    void signInThroughTheWindow(const std::string& window) {
        if (window.empty())
            tool("xdotool", {"search", "--name", "^Velmora$", "windowactivate", "--sync"});
        else
            tool("xdotool", {"windowactivate", "--sync", QString::fromStdString(window)});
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
    // The user copies `text` with xclip, which keeps the clipboard until someone else takes it.
    void copyAsTheUser(const std::string& text) {
        tool("bash", {"-c", "printf %s \"$0\" | xclip -selection clipboard", QString::fromStdString(text)});
        ASSERT_EQ(clipboardText(), text) << "xclip did not take the clipboard";
    }
    std::string clipboardText() { return tool("xclip", {"-o", "-selection", "clipboard"}).output; }
    // The backend's answers for one take: its transcript and the cleaned text, streamed.
    void scriptTake() {
        functions.scriptTranscribe({test::FunctionReply::transcript(recognized, "en", 3.0)});
        cleanup.scriptEnhance({test::CleanupReply::stream({"Meet Zoë at the café ", "on Rue de Rivoli at noon."})});
    }
    // Opens the test window (the Qt one on its line field, "Note: " in it, unless the arguments say) and
    // waits until it is the active window.
    void openTestWindow(testing::TestWindowProcess& window, int& pid,
                        const QString& program = SCRIVET_INSERTION_TEST_WINDOW,
                        const QStringList& arguments = {"--focus", "line", "--text", "Note: "}) {
        pid = window.open(program, arguments);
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

    // Right-clicks the tray icon (the tray stands at the top right) and, once its menu is open,
    // presses `keys` in it. The icon is clicked where it stands once two looks agree (the tray moves
    // an icon as it embeds it), and again, where it then stands, while no menu window shows: a click
    // that a loaded tray or application lost opens no menu, however long the test waits for it.
    void chooseFromTheTrayMenu(const QStringList& keys) {
        const auto icon = [&]() -> std::optional<Box> {
            for (const auto& box : shownWindows())
                if (box.y < 30 && box.x > 1100 && box.width <= 64) return box;
            return std::nullopt;
        };
        const auto menu = [&] {
            for (const auto& box : shownWindows())
                if (box.y < 80 && box.height > 150) return true; // at the icon, opening downwards
            return false;
        };
        const auto settled = [&]() -> std::optional<Box> {
            std::optional<Box> last;
            std::optional<Box> found;
            pump([&] {
                const auto now = icon();
                if (now && last && now->x == last->x && now->y == last->y && now->width == last->width) found = now;
                last = now;
                return found.has_value();
            });
            return found;
        };
        for (int click = 1; click <= 5; ++click) {
            const auto at = settled();
            ASSERT_TRUE(at.has_value()) << "no tray icon; windows: " << boxes();
            tool("xdotool", {"mousemove", QString::number(at->x + at->width / 2), QString::number(at->y + at->height / 2),
                             "click", "3"});
            if (pump(menu, 4s)) {
                tool("xdotool", QStringList{"key"} + keys);
                return;
            }
        }
        FAIL() << "the menu never opened after five clicks on the icon; windows: " << boxes();
    }
};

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
    // NetworkManager's stand-in on the session bus with the application's system events pointed at it,
    // then the durable launch; none without a session bus (the caller skips). The launch's failures are
    // the test's: check HasFatalFailure() after.
    std::unique_ptr<test::SystemServicesStandIn> launchDurableWithNetworkStandIn() {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') return nullptr;
        auto services = std::make_unique<test::SystemServicesStandIn>(bus);
        EXPECT_TRUE(services->ready()) << "NetworkManager's stand-in did not start";
        if (!services->ready()) return services;
        environment["SCRIVET_TEST_SYSTEM_EVENTS_BUS"] = bus;
        launchDurable();
        return services;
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
    // Whether a history row of a durable take waits for its next retry.
    bool waitingRow() const {
        const auto history = nlohmann::json::parse(fileText(dataFolder() / "history.json"), nullptr, false);
        bool queued = false;
        const std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& value) {
            if (value.is_object() && value.value("durabilityState", "") == "queued" &&
                value.contains("durabilityNextAttempt"))
                queued = true;
            if (value.is_structured())
                for (const auto& inner : value) visit(inner);
        };
        visit(history);
        return queued;
    }
    bool acknowledged() const {
        for (const auto& call : functions.actionCalls())
            if (call.header("X-Operation-Action") == "acknowledge") return true;
        return false;
    }
};

} // namespace scrivet::traytest
