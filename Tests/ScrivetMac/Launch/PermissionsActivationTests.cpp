// Permissions and activation: the order of the requests and what follows them, the trust poll on the
// manual clock, the work of an activation and the status file it rewrites.

#include "ScrivetMac/Launch/PermissionsActivation.hpp"

#include "Support/OverlayFakes.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace scrivet::testing {
namespace {

using namespace std::chrono_literals;

// The application's side: records each call in order; the permission requests wait for the test.
class RecordingActivationHost final : public ActivationHost {
public:
    // Untrusted unless a test says otherwise, so the fixture's requests end in the prompt and the
    // poll.
    bool trusted = false;
    bool microphone = true;
    std::vector<std::string> calls;
    // Empty until the request is made, and calling an empty std::function throws
    // std::bad_function_call, so a test has to let the request happen first.
    std::function<void(bool)> micDone;
    std::function<void()> speechDone;

    bool isTrustedForAccessibility() override { return trusted; }
    void promptForAccessibilityTrust() override { calls.push_back("prompt"); }
    bool isMicrophoneAuthorized() override { return microphone; }
    void requestMicrophonePermission(std::function<void(bool)> done) override {
        calls.push_back("requestMicrophone");
        micDone = std::move(done);
    }
    void requestSpeechPermission(std::function<void()> done) override {
        calls.push_back("requestSpeech");
        speechDone = std::move(done);
    }
    void turnOnAccessibility(std::function<void(AccessibilitySwitchOutcome)>) override { calls.push_back("turnOn"); }
    bool canOpenSettings(DesktopSettingsPage) override { return false; }
    void openSettings(DesktopSettingsPage) override { calls.push_back("openSettings"); }
    void installFnTap() override { calls.push_back("installFnTap"); }
    void rebuildMenu() override { calls.push_back("rebuildMenu"); }
    void pullDictationLanguages() override { calls.push_back("pullDictationLanguages"); }
    void resumeDurableWork(const std::string& trigger) override { calls.push_back("resume:" + trigger); }
};

// Binary mode keeps the bytes as written, so the comparison with the expected JSON is exact. A
// file that cannot be opened reads as an empty string.
std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class PermissionsActivationTest : public ::testing::Test {
protected:
    // Answers both requests, the microphone's from another thread as the capture seam may.
    void answerRequests() {
        // The callback is copied into the thread, and join makes sure the answer was given before
        // the queue is drained.
        std::thread([done = host.micDone] { done(true); }).join();
        time.drain();
        // Speech is requested by work that the microphone's answer puts on the main queue, so the
        // drain above must come first. A failed ASSERT leaves only this helper, not the calling
        // test.
        ASSERT_TRUE(host.speechDone) << "speech is asked once the microphone answered";
        host.speechDone();
        time.drain();
    }
    OverlayClock time; // first: the test environment
    testsupport::TemporaryDirectory support;
    RecordingActivationHost host;
    // Declared last and so destroyed first, while the host, clock, queue and folder it was built
    // from still exist.
    PermissionsActivation activation{host, time.clock, time.mainQueue, support.path()};
};

// Both rows make the same two requests in the same order; trust then decides between installing at
// once and prompting with the poll running.
TEST_F(PermissionsActivationTest, RequestsInOrderThenInstallsTheWatchOrPromptsAndPolls) {
    struct Case { bool trusted; std::vector<std::string> after; bool polling; };
    for (const Case& c : {Case{true, {"requestMicrophone", "requestSpeech", "installFnTap"}, false},
                          Case{false, {"requestMicrophone", "requestSpeech", "prompt"}, true}}) {
        // A new host and subject for each row, so that neither recorded calls nor a running poll
        // carry over. The subject is declared second and is destroyed before its host.
        RecordingActivationHost fresh;
        fresh.trusted = c.trusted;
        PermissionsActivation subject{fresh, time.clock, time.mainQueue, support.path()};
        subject.requestPermissions();
        time.drain();
        EXPECT_EQ(fresh.calls, std::vector<std::string>{"requestMicrophone"}) << "speech waits for the microphone";
        std::thread([done = fresh.micDone] { done(true); }).join();
        time.drain();
        fresh.speechDone();
        EXPECT_EQ(fresh.calls.size(), 2u) << "the rest runs on the main queue, not in the answer";
        time.drain();
        EXPECT_EQ(fresh.calls, c.after) << c.trusted;
        EXPECT_EQ(subject.isPollingAccessibility(), c.polling) << c.trusted;
    }
}

// The poll ticks every 800 ms from the end of the requests, so its ticks fall at 0.8, 1.6, 2.4 and
// 3.2 s. Trust arrives at 2.5 s, 699 ms more reach 3.199 s with nothing done, and the last
// millisecond brings the tick that installs, rebuilds the menu and ends the poll.
TEST_F(PermissionsActivationTest, TrustGrantedWhileRunningInstallsTheWatchWithinOnePollAndStopsIt) {
    activation.requestPermissions();
    answerRequests();
    // Drops the requests and the prompt, so the later checks see only what the ticks do.
    host.calls.clear();
    time.pass(2400ms);
    EXPECT_TRUE(host.calls.empty()) << "ticks without trust do nothing";
    time.pass(100ms);
    host.trusted = true; // granted at 2.5 s; the next tick is at 3.2 s
    time.pass(699ms);
    EXPECT_TRUE(host.calls.empty());
    time.pass(1ms);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"installFnTap", "rebuildMenu"}));
    EXPECT_FALSE(activation.isPollingAccessibility());
    time.pass(5s);
    EXPECT_EQ(host.calls.size(), 2u) << "the poll has stopped";
}

TEST_F(PermissionsActivationTest, RestartingThePollKeepsOneTimerCountedFromTheRestart) {
    activation.startAccessibilityPolling();
    time.pass(500ms);
    activation.startAccessibilityPolling();
    // With trust already there, a surviving first timer would betray itself: it was due 800 ms
    // after its start, which is 300 ms after the restart and well inside the 799 ms passed next.
    host.trusted = true;
    time.pass(799ms);
    EXPECT_TRUE(host.calls.empty()) << "the first timer is gone";
    time.pass(1ms);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"installFnTap", "rebuildMenu"}));
    time.pass(3s);
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(PermissionsActivationTest, AnswersArrivingAfterTheOwnerEndedAreDropped) {
    RecordingActivationHost fresh;
    auto subject = std::make_unique<PermissionsActivation>(fresh, time.clock, time.mainQueue, support.path());
    subject->requestPermissions();
    subject.reset();
    // The stored callback outlives its subject, so it has to cope with the subject's end; a speech
    // request here would mean that it still ran the sequence.
    fresh.micDone(false);
    time.drain();
    EXPECT_EQ(fresh.calls, std::vector<std::string>{"requestMicrophone"});
}

// The rows share one activation and one folder, so the second and third write over an existing
// perms.json. The tap depends on trust alone: a missing microphone changes the file but not the
// calls.
TEST_F(PermissionsActivationTest, ActivationInstallsWhenTrustedWritesTheStatusPullsAndResumes) {
    struct Case { bool trusted; bool microphone; const char* file; bool installs; };
    for (const Case& c : {Case{true, true, R"({"accessibility":true,"microphone":true})", true},
                          Case{true, false, R"({"accessibility":true,"microphone":false})", true},
                          Case{false, true, R"({"accessibility":false,"microphone":true})", false}}) {
        host.calls.clear();
        host.trusted = c.trusted;
        host.microphone = c.microphone;
        activation.applicationDidBecomeActive();
        std::vector<std::string> expected{"pullDictationLanguages", "resume:activate"};
        // The tap comes before the languages and the resumed work.
        if (c.installs) expected.insert(expected.begin(), "installFnTap");
        EXPECT_EQ(host.calls, expected) << c.file;
        EXPECT_EQ(readWhole(support.path() / "perms.json"), c.file) << "replaces the previous file";
    }
}

TEST_F(PermissionsActivationTest, AStatusFileThatCannotBeWrittenIsNoFailureOfTheActivation) {
    RecordingActivationHost fresh;
    PermissionsActivation subject{fresh, time.clock, time.mainQueue, support.path() / "missing-folder"};
    EXPECT_NO_THROW(subject.applicationDidBecomeActive());
    // The host is untrusted by default, hence no installFnTap; the pull and the resume still
    // happen although the write fails.
    EXPECT_EQ(fresh.calls, (std::vector<std::string>{"pullDictationLanguages", "resume:activate"}));
    EXPECT_FALSE(std::filesystem::exists(support.path() / "missing-folder"));
}

} // namespace
} // namespace scrivet::testing
