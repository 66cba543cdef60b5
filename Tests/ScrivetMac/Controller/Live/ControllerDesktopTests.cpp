// A dictated take on a real desktop: espeak-ng's speech played into the sound server's microphone,
// recorded by the capture engine, recognised and cleaned by the backend pipeline against the test
// backend, and finished by the controller itself into the Qt test window through the real inserter,
// clipboard and keys, with the paste check reading the field through AT-SPI. Scripts/desktop-session
// provides the X server, the buses and the sound server; without them every case is skipped.
//
// The controller, the inserter and the pipeline run on a manual clock (the paste check's samples and
// the idle reset fire when the test moves it); the sound server and the capture engine run in real time.

#include "../ControllerFixture.hpp"
#include "../TestBackendPipeline.hpp"
#include "SpokenTake.hpp"

#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"

#include "Platform/Workspace/Workspace.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include "Support/DesktopSession.hpp"
#include "Support/InsertionDesktop.hpp"
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <QGuiApplication>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

// The window, xdotool, xclip and the pyatspi reader start through QProcess, whose fork leaves Qt's threads
// behind in the child until it execs.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }

namespace scrivet::test {
namespace {

using namespace std::chrono_literals;
using testsupport::SpokenTake;

constexpr const char* saying = "Meet Zoë at the café on Rue de Rivoli at noon.";
constexpr const char* recognized = "meet zoe at the cafe on rue de rivoli at noon";
constexpr const char* cleaned = "Meet Zoë at the café on Rue de Rivoli at noon.";
constexpr const char* secureFieldText = "Can't type into a secure field — copied, press Ctrl+V";

class ControllerDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!hasDisplay()) return;
        static int argc = 1;
        static char name[] = "controller-desktop-tests";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        clock = std::make_unique<ManualClock>();
        clock->advance(1s); // an uptime that is not zero, as after a boot
        atspiClock = new SystemClock;
        mainQueue = std::make_unique<RunLoop>();
        insertion = new DesktopInsertion(*clock, *mainQueue, *atspiClock);
    }
    static void TearDownTestSuite() {
        delete insertion;
        insertion = nullptr;
        mainQueue.reset();
        delete atspiClock;
        clock.reset();
        delete app;
    }

    void SetUp() override {
        if (!insertion) GTEST_SKIP() << "DISPLAY is unset: the desktop tests run inside Scripts/desktop-session";
        if (!insertion->isAccessibilityAvailable()) GTEST_SKIP() << "no accessibility bus on this session";
        if (const auto missing = spoken.missing()) GTEST_SKIP() << *missing;

        Log::addSink(logSink);
        functions.scriptTranscribe({FunctionReply::transcript(recognized, "en", 3.0)});
        cleanup.scriptEnhance({CleanupReply::stream({"Meet Zoë at the café ", "on Rue de Rivoli at noon."})});
        capture = spoken.makeCapture(*mainQueue);
        AppStore::Options options;
        options.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(options), *clock, *mainQueue, notifications, Calendar::utc());
        Settings settings = store->settings.value();
        settings.micDeviceUID = "scrivet_mic"; // the user's microphone choice, which each take starts with
        store->settings.set(settings);
        AuthSession session{"access", "refresh", userID, "ada@example.com", clock->now() + 24h};
        sessions = std::make_shared<SessionManager>(nullptr, session, nullptr, *clock, nullptr, nullptr);
        notifications.addObserver(AppNotification::scrivetSlateCaught, [this](const NotificationCenter::UserInfo& info) {
            caught.push_back(info.contains("silent") ? "caught:silent" : "caught");
        });

        // The application's own neighbours but for the Slate and the history, which record here; no
        // finishing is given, so the controller finishes its takes itself.
        controller = DictationController::make({
            .mainQueue = mainQueue.get(),
            .clock = clock.get(),
            .store = store.get(),
            .sessions = sessions,
            .capture = capture,
            .makePipeline = testBackendPipelineFactory(backend, *clock, nullptr),
            .soundPlayer = sounds,
            .accessibility = &insertion->accessibility(),
            .workspace = &insertion->workspace(),
            .readDestinationContext = [] { return insertion->contextReader().read(); },
            .inserter = &insertion->inserter(),
            .keys = &insertion->keys(),
            .slate = slate,
            .history = history,
            .notifications = &notifications,
        });
        spoken.countSamples(*capture);
    }

    void TearDown() override {
        if (controller) {
            settle();
            controller->shutdown();
            controller.reset();
        }
        if (capture) capture->settle();
        window.reset();
        if (mainQueue) mainQueue->runUntilIdle();
        Log::removeSink(logSink);
    }

    static bool pumpUntil(const std::function<bool()>& done) { return testing::pumpUntil(*mainQueue, done); }
    // Until nothing of the controller runs but the keep-warm loop of a take that still records.
    void settle() {
        capture->settle();
        if (!pumpUntil([&] { return controller->activeTaskCount() == (controller->hasEdgeKeepWarm() ? 1u : 0u); }))
            ADD_FAILURE() << "the controller's tasks did not end";
        mainQueue->runUntilIdle();
    }

    // Opens the test window with `arguments` and waits until the window manager made it the active one.
    void openWindow(const QStringList& arguments) {
        window = std::make_unique<testing::TestWindowProcess>(*mainQueue);
        windowPid = window->open(SCRIVET_INSERTION_TEST_WINDOW, arguments);
        ASSERT_NE(windowPid, 0) << "the test window never became ready";
        const auto activePid = [] {
            return testing::runTool(*mainQueue, "xdotool", {"getactivewindow", "getwindowpid"}).output;
        };
        ASSERT_TRUE(pumpUntil([&] { return activePid() == std::to_string(windowPid) + "\n"; }))
            << "the window manager never made the test window the active one";
    }

    // A take into the focused field: started, the speech played into the microphone once the take
    // records, stopped once the capture holds it, and run through recognition, clean-up and the
    // finishing until its state says how it ended.
    void dictate() {
        speech = SpokenTake::speak(saying, folder.path());
        ASSERT_GT(speech.samples(), testsupport::spokenRate) << "espeak-ng said nothing";
        const std::size_t before = spoken.capturedSamples();
        controller->start(DictationController::TakeDestination::focusedApp(), "test");
        ASSERT_TRUE(controller->isRecording.value());
        ASSERT_TRUE(pumpUntil([&] { return spoken.capturedSamples() > before + testsupport::spokenRate / 5; }))
            << "no audio from scrivet_mic";
        const std::size_t played = spoken.capturedSamples();
        ASSERT_TRUE(SpokenTake::playToSpeaker(speech));
        ASSERT_TRUE(pumpUntil([&] { return spoken.capturedSamples() >= played + speech.samples(); }))
            << "the speech never reached the capture";
        ASSERT_TRUE(pumpUntil([&] { return controller->state.value().is<TakeState::Listening>(); }))
            << "the capture never armed on the speech";
        controller->stop("test");
        ASSERT_TRUE(pumpUntil([&] {
            const auto& state = controller->state.value();
            return state.is<TakeState::Inserted>() || state.is<TakeState::CopiedToClipboard>() ||
                   state.is<TakeState::Error>() || state.is<TakeState::Idle>();
        })) << "the take never ended";
    }

    // The paste check's trace lines once its three samples were taken, 150, 600 and 1,500 ms after the
    // paste on the manual clock.
    std::vector<std::string> pasteCheckLines() {
        for (auto step : {150ms, 450ms, 900ms}) {
            clock->advance(step);
            mainQueue->runUntilIdle();
        }
        std::vector<std::string> lines;
        for (const auto& line : logSink->messages("learning"))
            if (line.starts_with("slate: verify")) lines.push_back(line);
        return lines;
    }

    std::string lastSound() const {
        const auto names = sounds->names();
        return names.empty() ? std::string() : names.back();
    }
    static testing::ToolRun clipboard() {
        return testing::runTool(*mainQueue, "xclip", {"-o", "-selection", "clipboard"});
    }

    // What the test backend was asked: one recognition upload of the take and one clean-up of its transcript.
    void expectOneRecognitionAndCleanup() {
        const auto uploads = functions.transcribeCalls();
        ASSERT_EQ(uploads.size(), 1u);
        ASSERT_NE(uploads[0].file(), nullptr);
        EXPECT_EQ(uploads[0].file()->contentType, "audio/flac");
        EXPECT_EQ(uploads[0].request.header("Authorization"), "Bearer access");
        const auto enhanced = cleanup.enhanceCalls();
        ASSERT_EQ(enhanced.size(), 1u);
        EXPECT_EQ(Json::parse(enhanced[0].body)["rawTranscript"], recognized);
    }
    // The history row of the take: the cleaned text and the recorded speech, as loud as it was spoken.
    void expectHistoryRowOfTheSpeech() {
        ASSERT_EQ(history->commits.size(), 1u);
        EXPECT_EQ(history->commits[0].cleaned, cleaned);
        EXPECT_NEAR(SpokenTake::loudSeconds(SpokenTake::wavSamples(history->commits[0].wav)),
                    SpokenTake::loudSeconds(speech.pcm), 0.2);
        EXPECT_EQ(history->clips, 1);
    }

    static inline QGuiApplication* app = nullptr;
    static inline std::unique_ptr<ManualClock> clock;
    static inline SystemClock* atspiClock = nullptr;
    static inline std::unique_ptr<RunLoop> mainQueue;
    static inline DesktopInsertion* insertion = nullptr;

    testsupport::TemporaryDirectory folder;
    std::shared_ptr<MemoryLogSink> logSink = std::make_shared<MemoryLogSink>();
    TestBackend backend;
    TestFunctionsBackend functions{backend};
    TestCleanupBackend cleanup{backend};
    SpokenTake spoken;
    std::shared_ptr<AudioCapture> capture;
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    std::shared_ptr<SessionManager> sessions;
    std::shared_ptr<testsupport::FakeSoundPlayer> sounds = std::make_shared<testsupport::FakeSoundPlayer>();
    std::shared_ptr<FakeSlate> slate = std::make_shared<FakeSlate>();
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::shared_ptr<DictationController> controller;
    std::vector<std::string> caught;
    std::unique_ptr<testing::TestWindowProcess> window;
    int windowPid = 0;
    SpokenTake::Speech speech;
};

// Two takes in turn, each into a field of its own window: the line edit, then the multi-line text edit.
TEST_F(ControllerDesktopTest, SpokenTakesLandInTheFocusedFieldAndThePasteCheckSeesThem) {
    struct Case {
        const char* focus;
        const char* before;
        const char* role;
    };
    for (const Case& c : {Case{"line", "Note: ", "AXTextField"}, Case{"text", "Dear team,\n", "AXTextArea"}}) {
        SCOPED_TRACE(c.focus);
        backend.clearRequests();
        logSink->clear();
        history->commits.clear();
        history->clips = 0;
        openWindow({"--focus", c.focus, "--text", c.before});
        dictate();
        ASSERT_EQ(controller->state.value(), TakeState::inserted(cleaned));

        const std::string expected = c.before + std::string(cleaned);
        const auto read = testing::runTool(*mainQueue, SCRIVET_SYSTEM_PYTHON,
                                           {SCRIVET_READ_FOCUSED_TEXT, QString::number(windowPid),
                                            QString::fromStdString(expected), "10"});
        EXPECT_EQ(read.exitCode, 0) << read.output;
        EXPECT_EQ(read.output, expected + "\n");

        const auto lines = pasteCheckLines();
        ASSERT_EQ(lines.size(), 1u);
        const auto front = insertion->workspace().frontmostApplication();
        ASSERT_TRUE(front);
        EXPECT_EQ(front->pid, windowPid);
        EXPECT_EQ(lines[0], "slate: verify take=- outcome=noCatch shadow=n/a action=none app=" +
                                front->bundleIdentifier.value_or("unknown") + " role=" + c.role +
                                " value=readable caret=not-sampled nofocus=0 autosend=0 landed=1 app_kept=-"
                                " t=150,600,1500");
        EXPECT_TRUE(slate->captured.empty());
        EXPECT_TRUE(caught.empty());

        expectOneRecognitionAndCleanup();
        expectHistoryRowOfTheSpeech();
        EXPECT_EQ(history->commits[0].appName, front->localizedName);
        ASSERT_TRUE(controller->lastResult());
        EXPECT_EQ(controller->lastResult()->raw, recognized);
        EXPECT_EQ(controller->lastResult()->cleaned, cleaned);
        EXPECT_TRUE(controller->lastResult()->element) << "the field the text went into";
        ASSERT_TRUE(controller->learning().pendingReinforcement());
        EXPECT_EQ(controller->learning().pendingReinforcement()->insertedText, cleaned);
        EXPECT_EQ(lastSound(), "Morse");

        // 1.6 s after the paste the controller is idle again.
        clock->advance(100ms);
        mainQueue->runUntilIdle();
        EXPECT_EQ(controller->state.value(), TakeState::idle());
    }
}

TEST_F(ControllerDesktopTest, ASpokenTakeIntoAPasswordFieldIsCopiedAndCaughtInTheSlate) {
    openWindow({"--focus", "password"});
    dictate();
    EXPECT_EQ(controller->state.value(), TakeState::error(secureFieldText));
    EXPECT_EQ(clipboard().output, cleaned);
    EXPECT_EQ(slate->captured, std::vector<std::string>{cleaned});
    EXPECT_EQ(caught, std::vector<std::string>{"caught:silent"});
    EXPECT_EQ(lastSound(), "Funk");

    // Nothing was pasted, so nothing is checked and nothing is learned.
    EXPECT_TRUE(pasteCheckLines().empty());
    EXPECT_FALSE(controller->learning().pendingReinforcement());
    EXPECT_FALSE(controller->lastResult());
    expectOneRecognitionAndCleanup();
    expectHistoryRowOfTheSpeech();
}

} // namespace
} // namespace scrivet::test
