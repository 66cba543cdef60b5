// A take through the whole pipeline over the real backend provider, against the test backend's
// transcribe function: silence, a tone and silence again, recognized twice (the unbiased draft and
// the speculative recovery pass), then cleaned: by a scripted enhancer, or over the same provider
// against the test backend's enhance function.

#include "PipelineFakes.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "Support/AccountFakes.hpp"

#include <nlohmann/json.hpp>
#include "Support/TestBackend/TestBackendCleanup.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <gtest/gtest.h>

using namespace scrivet;
using namespace scrivet::test;

namespace {

// Sends a generated WAV through the pipeline and a real HTTP client to a test server, then checks
// both the events the consumer sees and the requests the server received. The audio is 8000 silent
// samples, 16000 of tone and 8000 silent, which makes two seconds at 16000 Hz. Replies have to be
// scripted before a run starts, and draining the stream to its end is what makes the recorded
// calls complete enough to read. Two tests set up their own provider and pipeline; the fixture
// further down shares that setup and uses one provider for recognition and clean-up alike.
std::string toneBetweenSilences() {
    std::vector<float> pcm(8000, 0.0f);
    for (std::size_t i = 0; i < 16000; ++i) pcm.push_back(0.25f * float(std::sin(double(i) * 2.0 * 3.14159265 * 330.0 / 16000.0)));
    pcm.resize(pcm.size() + 8000, 0.0f);
    return WAVEncoder::encode(pcm, 16000, 1.0f);
}

TEST(PipelineIntegration, ATakeIsRecognizedRecoveredAndCleanedOverTheBackend) {
    TestBackend backend;
    TestFunctionsBackend functions(backend);
    // Replies are handed out in order: the draft gets the misheard word and the recovery pass the
    // right one. Swapping them would leave nothing to recover.
    functions.scriptTranscribe({FunctionReply::transcript("deploy to cubernetties now", "en", 2.0),
                                FunctionReply::transcript("deploy to Kubernetes now", "en", 2.0)});
    SystemClock clock;
    auto provider = std::make_shared<BackendProvider>(SupabaseConfig{functions.baseURL(), "anon"},
                                                      std::make_shared<FakeTokens>(), makeCurlHttpClient(), clock);
    // The usage becomes a done event after the two fragments. It yields no cleanedDelta, so two
    // deltas are expected and not three.
    auto cleanup = std::make_shared<ScriptedEnhancer>(cleanupAnswer({"Deploy to ", "Kubernetes now."}, EnhancementUsage{7, 3, 0}));
    DictationPipeline pipeline(provider, cleanup, DictionaryApplier(), 1, nullptr, clock);

    // The live partial is empty, so a failed recognition would end the run in failed and could not
    // be hidden by a fallback text.
    const auto drained = drain(pipeline.run(toneBetweenSilences(), DictionarySnapshot(sampleDictionary()), "", true,
                                            FormattingMode::clean, TranscriptionEngine::groq, std::nullopt, {"en"},
                                            false, std::nullopt, "short"));
    ASSERT_EQ(drained.error, nullptr);
    // Two recognitions ran, yet one finalTranscript is announced: the draft is not shown to the
    // consumer.
    EXPECT_EQ(drained.names(), (std::vector<std::string>{"finalTranscript", "cleaningStarted", "cleanedDelta",
                                                         "cleanedDelta", "completed"}));
    const auto& result = drained.result();
    EXPECT_EQ(result.rawTranscript, "deploy to Kubernetes now");
    EXPECT_EQ(result.cleanedText, "Deploy to Kubernetes now.");
    ASSERT_TRUE(result.biasTrace);
    EXPECT_EQ(result.biasTrace->tier, "recovered");
    // The trace pairs the word heard in the draft with the dictionary spelling that replaced it.
    EXPECT_EQ(result.biasTrace->recoveredConfusions,
              (std::vector<ASRReconciler::Replacement>{{"cubernetties", "Kubernetes"}}));

    const auto calls = functions.transcribeCalls();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_TRUE(calls[0].file());
    // The draft's prompt field is absent, not empty, so the recognizer is not steered towards
    // dictionary words on the first pass.
    EXPECT_EQ(calls[0].field("prompt"), std::nullopt);
    EXPECT_EQ(calls[0].field("language"), "en");
    // The sample dictionary has four entries but the prompt names Kubernetes alone, the one the
    // draft's "cubernetties" resembles.
    EXPECT_EQ(calls[1].field("prompt"), "The transcript may mention Kubernetes.");
    // Clean-up works from the recovered transcript; given the draft it would have seen the
    // misheard word.
    EXPECT_EQ(cleanup->requests().at(0).rawTranscript, "deploy to Kubernetes now");
}

TEST(PipelineIntegration, AServiceFailureFallsBackToTheLivePartial) {
    TestBackend backend;
    TestFunctionsBackend functions(backend);
    functions.scriptTranscribe({FunctionReply::status(400, "{\"error\":\"bad_audio\"}")});
    SystemClock clock;
    auto provider = std::make_shared<BackendProvider>(SupabaseConfig{functions.baseURL(), "anon"},
                                                      std::make_shared<FakeTokens>(), makeCurlHttpClient(), clock);
    DictationPipeline pipeline(provider, std::make_shared<ScriptedEnhancer>(), DictionaryApplier(), 1, nullptr, clock);
    const auto drained = drain(pipeline.run(toneBetweenSilences(), DictionarySnapshot(sampleDictionary()), "deploy it now",
                                            true, FormattingMode::clean, TranscriptionEngine::groq, std::nullopt, {"de"},
                                            false, std::nullopt, "short"));
    // Clean-up was asked for, but there is no cleaningStarted: text taken from the live partial
    // completes without the enhancer.
    EXPECT_EQ(drained.names(), (std::vector<std::string>{"offlineFallback", "completed"}));
    EXPECT_EQ(drained.result().rawTranscript, "deploy it now");
    // A single call shows that the 400 was not retried and that no recovery pass followed it.
    EXPECT_EQ(functions.transcribeCalls().size(), 1u);
}

// Recognition and clean-up both over one real provider and the test backend.
struct BackendCleanupTest : ::testing::Test {
    // The clock, provider and pipeline live in this function, so the stream is drained here and
    // its events are returned. Handing out the stream itself would let it outlive the clock.
    Drained runTake() {
        SystemClock clock;
        auto provider = std::make_shared<BackendProvider>(SupabaseConfig{functions.baseURL(), "anon"},
                                                          std::make_shared<FakeTokens>(), makeCurlHttpClient(), clock);
        DictationPipeline pipeline(provider, provider, DictionaryApplier(), 1, nullptr, clock);
        return drain(pipeline.run(toneBetweenSilences(), DictionarySnapshot(sampleDictionary()), "", true,
                                  FormattingMode::clean, TranscriptionEngine::groq, std::nullopt, {"en"}, false,
                                  std::nullopt, "short"));
    }

    // Declared before the two helpers because both are built on it, and members are destroyed in
    // reverse order, so it also outlives them.
    TestBackend backend;
    TestFunctionsBackend functions{backend};
    TestCleanupBackend cleanup{backend};
};

TEST_F(BackendCleanupTest, TheStreamedCleanupAnswerIsTheTakesText) {
    functions.scriptTranscribe({FunctionReply::transcript("deploy to Kubernetes now", "en", 2.0)});
    cleanup.scriptEnhance({CleanupReply::stream({"Deploy to ", "Kubernetes now."}, TokenCounts{7, 3, 0})});
    const auto drained = runTake();
    ASSERT_EQ(drained.error, nullptr);
    EXPECT_EQ(drained.names(), (std::vector<std::string>{"finalTranscript", "cleaningStarted", "cleanedDelta",
                                                         "cleanedDelta", "completed"}));
    EXPECT_EQ(drained.result().cleanedText, "Deploy to Kubernetes now.");
    EXPECT_TRUE(drained.result().usedLLM);

    const auto calls = cleanup.enhanceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    // The body is read as the server got it, which shows that the recognized text made the trip
    // through JSON.
    EXPECT_EQ(Json::parse(calls[0].body)["rawTranscript"], "deploy to Kubernetes now");
}

// A failed clean-up leaves the raw transcript after hygiene (the curly quotes straightened).
TEST_F(BackendCleanupTest, AFailingEnhanceRouteFallsBackToTheRawTranscript) {
    // The cases fail at different moments: before the answer starts, and after "Zylo " was already
    // streamed. That fragment must be dropped, or the take would end with half an answer.
    const struct {
        const char* name;
        ScriptedResponse reply;
    } cases[] = {
        {"an error status", CleanupReply::status(500, "oops")},
        {"a stream dropped midway", CleanupReply::dropAfter({"Zylo "})},
        {"an in-band error", CleanupReply::inBandError({"Zylo "}, "overloaded")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by the loop's cases, so old requests are cleared to make calls[0]
        // belong to this one.
        backend.clearRequests();
        functions.scriptTranscribe({FunctionReply::transcript("zylo said \u201chi\u201d", "en", 2.0)});
        cleanup.scriptEnhance({c.reply});
        const auto drained = runTake();
        ASSERT_EQ(drained.error, nullptr);
        const auto names = drained.names();
        // How many events come before the fallback depends on the case, so just the last two are
        // compared. The size check keeps size() - 2 from wrapping below zero.
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ(names[names.size() - 2], "offlineFallback");
        EXPECT_EQ(names.back(), "completed");
        EXPECT_EQ(*drained.events[names.size() - 2].as<PipelineEvent::OfflineFallback>(),
                  PipelineEvent::OfflineFallback{"zylo said \"hi\""});
        EXPECT_EQ(drained.result().cleanedText, "zylo said \"hi\"");
        EXPECT_FALSE(drained.result().usedLLM);
        const auto calls = cleanup.enhanceCalls();
        ASSERT_FALSE(calls.empty());
        // The service was sent the curly quotes, while the fallback text has straight ones:
        // hygiene is applied to the outcome, not to the request.
        EXPECT_EQ(Json::parse(calls[0].body)["rawTranscript"], "zylo said \u201chi\u201d");
    }
}

} // namespace
