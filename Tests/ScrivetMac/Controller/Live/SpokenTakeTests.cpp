// Spoken takes end to end: espeak-ng speech recorded by the real capture engine from the private
// sound server, recognized and cleaned up by the real backend pipeline against the test backend, and
// delivered to the finishing fake. One batch at stop (the recognizer standing in answers the scripted
// transcript), and chunks cut while a take past the chunking gate records. Skipped without the sound
// server (run inside Scripts/desktop-session).

#include "../ControllerFixture.hpp"
#include "../TestBackendPipeline.hpp"
#include "SpokenTake.hpp"

#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <cstdlib>

namespace scrivet::test {
namespace {

using testsupport::SpokenTake;

constexpr auto liveLimit = std::chrono::milliseconds(60'000);

class SpokenTakeTest : public ControllerFixture {
protected:
    void SetUp() override {
        if (const auto missing = spoken.missing()) GTEST_SKIP() << *missing;
        capture = spoken.makeCapture(mainQueue);
        pipelineFactory = testBackendPipelineFactory(backend, *clock, routingCache);
    }
    void TearDown() override {
        // The take's requests end before the backend does.
        if (controller) {
            EXPECT_TRUE(mainQueue.runUntil([&] { return controller->activeTaskCount() == 0; }, liveLimit));
        }
    }

    void useMicrophone(const std::string& uid) {
        changeSettings([&](Settings& s) { s.micDeviceUID = uid; });
    }
    // Makes the controller, counts the capture's samples and starts the take.
    void startSpokenTake() {
        makeController();
        spoken.countSamples(*capture);
        controller->start(DictationController::TakeDestination::focusedApp(), "test");
        capture->settle();
    }
    bool waitFor(const std::function<bool()>& done) { return mainQueue.runUntil(done, liveLimit); }
    SpokenTake::Speech speak(const std::string& text) {
        auto speech = SpokenTake::speak(text, folder.path());
        EXPECT_GT(speech.samples(), spokenRate) << "espeak-ng said nothing";
        return speech;
    }
    // Stops the take and waits until its text reaches the finishing.
    const TakeFinishing::Insertion& stopAndFinish() {
        controller->stop("test");
        EXPECT_TRUE(waitFor([&] { return !finishing->insertions.empty(); })) << "the take never reached the finishing";
        static const TakeFinishing::Insertion none;
        return finishing->insertions.empty() ? none : finishing->insertions.front();
    }
    // Milliseconds of audio each recognition upload said it held.
    std::vector<long> uploadedMilliseconds() const {
        std::vector<long> durations;
        for (const auto& call : functions.transcribeCalls())
            durations.push_back(std::strtol(call.field("duration_ms").value_or("0").c_str(), nullptr, 10));
        return durations;
    }
    std::string enhanceBody() const {
        const auto calls = cleanup.enhanceCalls();
        return calls.empty() ? "" : calls.front().body;
    }

    static constexpr std::size_t spokenRate = testsupport::spokenRate;
    SpokenTake spoken;
    TestBackend backend;
    TestFunctionsBackend functions{backend};
    TestCleanupBackend cleanup{backend};
};

TEST_F(SpokenTakeTest, ATakeSpokenIntoTheMicrophoneIsRecognizedAsOneBatchAndDelivered) {
    struct Case {
        const char* name;
        bool signedInAtStart; // without a session at start the take has no chunked session: the batch route
    };
    for (const auto& c : {Case{"batchRoute", false}, Case{"chunkedRouteUnderTheGate", true}}) {
        SCOPED_TRACE(c.name);
        backend.clearRequests();
        finishing->insertions.clear();
        const std::string raw = "The quick brown fox dictates a short note for Zoë Müller.";
        functions.scriptTranscribe({FunctionReply::transcript(raw)});
        cleanup.scriptEnhance({CleanupReply::stream({"The quick brown fox dictates", " a short note for Zoë Müller."})});
        const auto speech = speak("The quick brown fox dictates a short note.");
        if (!c.signedInAtStart) signOut();
        useMicrophone("scrivet_mic");
        startSpokenTake();
        ASSERT_TRUE(controller->isRecording.value());
        EXPECT_EQ(controller->chunkedSessionHolder().session() != nullptr, c.signedInAtStart);
        if (!c.signedInAtStart)
            sessions->set(AuthSession{"access", "refresh", userID, "ada@example.com", clock->now() + std::chrono::hours(24)});

        ASSERT_TRUE(waitFor([&] { return spoken.capturedSamples() > spokenRate / 5; })) << "no audio from scrivet_mic";
        ASSERT_TRUE(SpokenTake::playToSpeaker(speech));
        const std::size_t enough = spoken.capturedSamples() + spokenRate / 2;
        ASSERT_TRUE(waitFor([&] { return spoken.capturedSamples() >= enough; }));
        const auto& insertion = stopAndFinish();

        EXPECT_EQ(insertion.raw, raw);
        EXPECT_EQ(insertion.cleaned, "The quick brown fox dictates a short note for Zoë Müller.");
        EXPECT_TRUE(insertion.usedLLM);
        const double seconds = DictationController::wavSeconds(insertion.wav);
        EXPECT_GE(seconds, double(speech.samples()) / spokenRate);
        // The speech is in the take, as loud as it was spoken (the speaker's monitor is exact).
        EXPECT_NEAR(SpokenTake::loudSeconds(SpokenTake::wavSamples(insertion.wav)), SpokenTake::loudSeconds(speech.pcm), 0.2);
        const auto durations = uploadedMilliseconds();
        ASSERT_EQ(durations.size(), 1u) << "one recognition of the whole take";
        EXPECT_NEAR(double(durations[0]), seconds * 1000, 25.0);
        const auto upload = functions.transcribeCalls();
        ASSERT_NE(upload[0].file(), nullptr);
        EXPECT_EQ(upload[0].file()->contentType, "audio/flac");
        EXPECT_EQ(upload[0].request.header("Authorization"), "Bearer access");
        EXPECT_NE(enhanceBody().find("quick brown fox dictates"), std::string::npos) << enhanceBody();
        ASSERT_TRUE(waitFor([&] { return controller->activeTaskCount() == 0; }));
    }
}

TEST_F(SpokenTakeTest, ATakePastTheChunkingGateIsRecognizedChunkByChunkWhileItRecords) {
    const std::string first = "Dear Zoë, the quarterly report for Müller and Söhne is attached.";
    const std::string second = "Kind regards, Ada.";
    functions.scriptTranscribe({FunctionReply::transcript(first), FunctionReply::transcript(second)});
    const std::string cleaned = "Dear Zoë, the quarterly report for Müller & Söhne is attached. Kind regards, Ada.";
    cleanup.scriptEnhance({CleanupReply::stream({cleaned})});

    // Sentences with pauses for 62 s (the gate is 60 s), one more and a second of silence: the first
    // chunk is cut at the first pause past the gate, the rest is recognized at stop.
    const auto sentence = speak("The quarterly report is attached.");
    std::string pcm;
    while (pcm.size() < 2 * 62 * spokenRate) pcm += sentence.pcm + SpokenTake::silence(1.5);
    pcm += sentence.pcm + SpokenTake::silence(1.0);

    useMicrophone("scrivet_fifo");
    startSpokenTake();
    ASSERT_TRUE(controller->isRecording.value());
    ASSERT_NE(controller->chunkedSessionHolder().session(), nullptr);
    SpokenTake::FifoFeed feed(spoken, pcm);
    ASSERT_TRUE(waitFor([&] { return feed.writtenSamples().has_value(); }));
    ASSERT_FALSE(feed.failed()) << "the pipe source recorded nothing";
    // Everything but the last half second of silence, which the server may still hold.
    const std::size_t recorded = *feed.writtenSamples() - spokenRate / 2;
    ASSERT_TRUE(waitFor([&] { return spoken.capturedSamples() >= recorded; }))
        << spoken.capturedSamples() << " of " << recorded;
    ASSERT_TRUE(waitFor([&] { return functions.transcribeCalls().size() == 1; }))
        << "no chunk was recognized while the take recorded";
    EXPECT_TRUE(controller->isRecording.value());
    const auto& insertion = stopAndFinish();

    EXPECT_EQ(insertion.raw, first + " " + second);
    EXPECT_EQ(insertion.cleaned, cleaned);
    const auto durations = uploadedMilliseconds();
    ASSERT_EQ(durations.size(), 2u);
    EXPECT_GT(durations[0], 60'000) << "the first chunk ends past the gate";
    EXPECT_LT(durations[1], 15'000);
    // The chunks cover the take once, but for the 0.25 s they overlap.
    const double seconds = DictationController::wavSeconds(insertion.wav);
    EXPECT_NEAR(double(durations[0] + durations[1]), seconds * 1000 + 250, 50.0);
    // All the speech is in the take.
    EXPECT_NEAR(SpokenTake::loudSeconds(SpokenTake::wavSamples(insertion.wav)), SpokenTake::loudSeconds(pcm), 0.2);
    const std::string body = enhanceBody();
    EXPECT_NE(body.find("quarterly report"), std::string::npos) << body;
    EXPECT_NE(body.find("Kind regards, Ada."), std::string::npos) << body;
}

} // namespace
} // namespace scrivet::test
