// The tray application end to end on a real desktop (Scripts/desktop-session, with trayer for the tray):
// `scrivet` signs in through its window against the in-process test backend, a take toggled by the
// shortcut (xdotool) records speech fed into the sound server and lands in the Qt test window, read back
// through the accessibility bus, with its row in the history; a second launch and a scheme URL go to the
// running copy; "Add to Dictionary" over the session bus; SIGTERM in the middle of a take ends the
// application cleanly. With durable takes switched on: a take is journalled, lands and is acknowledged;
// a realtime take streams to the test backend's speech service and settles; and a take killed while
// recording is recovered and completed by the next launch; the network's return, reported by a stand-in
// for NetworkManager on the session bus, resumes a take waiting for its retry. Signing out from the tray
// menu leaves no realtime checkpoint folder. Skipped without the pieces of the session it needs.

#include "TrayAppFixture.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace traytest;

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

// An earlier realtime take left its checkpoint folder, which holds the account's transcripts: signing
// out from the tray menu removes it with the session. (The learned chip's dismissal at sign-out is
// checked on the delegate itself: here a chip comes only after an edit observation's 30 s window.)
TEST_F(TrayAppDesktopTest, SigningOutFromTheTrayMenuLeavesNoRealtimeCheckpoints) {
    const auto signInShown = [&] {
        return tool("xdotool", {"search", "--onlyvisible", "--name", "^Velmora$"}).output.size() > 1;
    };
    ASSERT_NO_FATAL_FAILURE(launchAndSignIn());
    ASSERT_TRUE(pump([&] { return !signInShown(); })) << "the sign-in window stayed";
    const auto earlier = dataFolder() / "soniox-takes" / "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    std::filesystem::create_directories(earlier);
    std::ofstream(earlier / "checkpoint.json") << R"({"text":"what the account said before"})";

    ASSERT_NO_FATAL_FAILURE(signOutFromTheTrayMenu());
    // The sign-in window is the teardown's last step.
    ASSERT_TRUE(pump(signInShown)) << "the sign-in window did not open again\n" << log();
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "soniox-takes"));
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "session.json"));
}

// --- Durable takes, switched on for the test ------------------------------------------------------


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
    soniox.routeToRealtime();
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

// The network goes and comes back, as NetworkManager reports it (a stand-in on the session bus) and as
// the backend shows it (unreachable meanwhile). A take recorded while it is gone fails to upload and
// waits for its retry; the network's return resumes the durable work, and the take completes once.
TEST_F(DurableTrayAppDesktopTest, TheNetworksReturnResumesATakeWaitingForItsRetry) {
    const auto services = launchDurableWithNetworkStandIn();
    if (!services) GTEST_SKIP() << "no session bus";
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForLog("durable resume trigger=path")) << "the network's state never reached the application\n"
                                                           << log();

    services->networkState(20);
    backend.goDown(test::Outage::unreachable);
    testing::TestWindowProcess window(mainQueue);
    int windowPid = 0;
    ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid));
    tool("xdotool", {"key", "ctrl+shift+d"});
    ASSERT_TRUE(pump([&] { return waitingRow(); }, 30s)) << "the take never waited for its retry\n" << log();
    EXPECT_EQ(occurrences(log(), "durable resume trigger=path"), 1u) << "a lost network resumes nothing";

    scriptTake();
    backend.restart();
    services->networkState(70);
    ASSERT_TRUE(pump([&] { return occurrences(log(), "durable resume trigger=path") == 2; })) << log();
    ASSERT_TRUE(pump([&] { return occurrences(fileText(dataFolder() / "history.json"), cleaned) == 1; }, 30s))
        << "the waiting take never completed\n" << log() << "\n--- wire ---\n" << wire() << "\n--- history ---\n"
        << fileText(dataFolder() / "history.json");
}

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
