// The built program's --insert and --record on a real desktop (Scripts/desktop-session): a text typed
// into the Qt test window and read back, and espeak-ng speech fed into the private sound server,
// recorded by `scrivet --record 2` and sent to the in-process test backend standing in for the batch
// API. Each test skips without the piece of the session it needs.

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetMac/Controller/Live/SpokenTake.hpp"
#include "Support/DesktopSession.hpp"
#include "Support/InsertionDesktop.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"
#include "../ScrivetProcess.hpp"
#include "PacedFifoFeed.hpp"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

// The window and the pyatspi reader start through QProcess, whose fork leaves Qt's threads behind in
// the child until it execs.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::ProcessRun;
using testsupport::TemporaryDirectory;
using testsupport::PacedFifoFeed;
using testsupport::SpokenTake;

// What the program needs of this session: the X server, the session bus, the sound server.
std::map<std::string, std::string> sessionEnvironment() {
    std::map<std::string, std::string> environment;
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PULSE_SERVER", "HOME", "PATH"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    return environment;
}

class ModesDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "modes-desktop-tests";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }

    ProcessRun scrivet(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment) {
        return testsupport::runScrivet(args, folder.path(), environment, outputs.path());
    }

    static inline QCoreApplication* app = nullptr;
    RunLoop mainQueue;
    TemporaryDirectory folder, outputs;
};

TEST_F(ModesDesktopTest, InsertTypesIntoTheFocusedFieldAndReadsItBack) {
    SCRIVET_SKIP_WITHOUT_DISPLAY();
    const struct {
        const char* focus;
        const char* before;
        const char* text;
        std::string line;
    } cases[] = {
        {"line", "Hello ", "dear friend, café", "result=paste landed=true readback=Hello dear friend, café\n"},
        {"text", "Line one\n", "Zoë's second line", "result=paste landed=true readback=Line one\nZoë's second line\n"},
        {"password", "", "hunter2", "result=secure_input_refused landed=false readback=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focus);
        testing::TestWindowProcess window(mainQueue);
        const int pid = window.open(SCRIVET_INSERTION_TEST_WINDOW, {"--focus", c.focus, "--text", c.before});
        ASSERT_NE(pid, 0) << "the test window never became ready";
        const auto activePid = [&] {
            return testing::runTool(mainQueue, "xdotool", {"getactivewindow", "getwindowpid"}).output;
        };
        ASSERT_TRUE(testing::pumpUntil(mainQueue, [&] { return activePid() == std::to_string(pid) + "\n"; }))
            << "the window manager never made the test window the active one";

        const ProcessRun run = scrivet({"--insert", c.text}, sessionEnvironment());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.line) << run.err;
        if (std::string(c.focus) != "password") {
            // What the window itself shows, read by another reader.
            const auto read = testing::runTool(mainQueue, SCRIVET_SYSTEM_PYTHON,
                                               {SCRIVET_READ_FOCUSED_TEXT, QString::number(pid),
                                                QString::fromStdString(std::string(c.before) + c.text), "10"});
            EXPECT_EQ(read.exitCode, 0) << read.output;
        }
    }
}

TEST_F(ModesDesktopTest, InsertWithoutADisplaySaysSo) {
    auto environment = sessionEnvironment();
    environment.erase("DISPLAY");
    const ProcessRun run = scrivet({"--insert", "hello"}, environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: DISPLAY is not set: --insert types into an application of an X11 desktop\n");
}

TEST_F(ModesDesktopTest, RecordTwoSecondsOfSpeechThroughTheBatchAPI) {
    SpokenTake take;
    if (const auto missing = take.missing()) GTEST_SKIP() << *missing;
    test::TestBackend backend;
    test::TestCleanupBackend cleanup{backend};
    cleanup.scriptBatchTranscription(
        {test::FunctionReply::transcript("so please send it to zoe on friday", "en", 2.0).response});
    cleanup.scriptBatchChat({test::CleanupReply::stream({"Please send it ", "to Zoë on Friday."})});
    const auto speech = SpokenTake::speak("send it to Zoë", folder.path());
    ASSERT_FALSE(speech.pcm.empty()) << "espeak-ng made no speech";
    ASSERT_LT(speech.samples(), testsupport::spokenRate * 18 / 10) << "the speech must fit in the recording";

    auto environment = sessionEnvironment();
    environment["GROQ_API_KEY"] = "gsk-test";
    environment["GROQ_BASE_URL"] = cleanup.batchBaseURL();
    ProcessRun run;
    {
        PacedFifoFeed feed(speech.pcm);
        run = scrivet({"--record", "2"}, environment);
        EXPECT_TRUE(feed.spoke()) << "the speech was not fed while the program recorded";
    }

    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("recording 2.0s from default input\u2026\n"), std::string::npos) << run.err;
    const auto result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result["recorded_seconds"], 2.0);
    EXPECT_EQ(result["raw"], "so please send it to zoe on friday");
    EXPECT_EQ(result["cleaned"], "Please send it to Zoë on Friday.");
    EXPECT_GT(result["input_peak_amplitude"].get<double>(), 0.05);
    // About two seconds of 16 kHz 16-bit audio after the 44-byte header. What the test's pipe held when
    // the stream connected comes first: at most a full pipe (64 KiB, about two seconds more) on a
    // machine slow to connect.
    const auto bytes = result["captured_bytes"].get<std::size_t>();
    EXPECT_GE(bytes, 44u + 2 * testsupport::spokenRate * 18 / 10);
    EXPECT_LE(bytes, 44u + 2 * testsupport::spokenRate * 2 + 65'536 + 2 * testsupport::spokenRate / 10);

    const auto calls = cleanup.batchTranscriptionCalls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].file());
    EXPECT_EQ(calls[0].file()->data.size(), bytes);
    // Most of the speech is in the recording.
    const double spoken = SpokenTake::loudSeconds(speech.pcm);
    EXPECT_GT(SpokenTake::loudSeconds(SpokenTake::wavSamples(calls[0].file()->data)), spoken * 0.6)
        << "spoken " << spoken << " s";
}

} // namespace
} // namespace scrivet
