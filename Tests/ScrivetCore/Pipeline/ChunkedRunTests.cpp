// The chunked run of a long take: joined chunk texts through the post stage, the whole-file
// fallback, failures on durable and other takes, cancellation by the consumer, the durable retry's
// refusals, and the take language.

#include "ChunkFakes.hpp"
#include "PipelineFakes.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

using namespace scrivet;
using namespace scrivet::test;

namespace {

using Names = std::vector<std::string>;

// Members are built in declaration order, so the recognizer, the enhancer and the clock must stay
// above the pipeline that is constructed from them.
class ChunkedRunTest : public ::testing::Test {
protected:
    std::shared_ptr<ChunkTranscriber> asr = std::make_shared<ChunkTranscriber>();
    std::shared_ptr<ScriptedEnhancer> cleanup = std::make_shared<ScriptedEnhancer>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DictationPipeline pipeline{asr, cleanup, DictionaryApplier(), 1, nullptr, *clock};
    ScopedMemoryLog log;

    // Only the session side of a take. Audio is fed to it by the test, and run() then passes the
    // same session to the pipeline, which finishes it.
    std::shared_ptr<ChunkedTranscriptionSession> session(std::optional<ASRTakeRequestContext> context = std::nullopt,
                                                         std::vector<std::string> languages = {"en"}) {
        return pipeline.makeChunkedSession(DictionarySnapshot(sampleDictionary()), TranscriptionEngine::groq,
                                           smallChunking(), languages, false, std::move(context), 2);
    }
    // The WAV is separate from the samples fed to the session, which lets a test give the
    // whole-file path different audio. The language list is fixed to "en" here, whatever the
    // session was made with. allowFallback set to false stands for a recovered run.
    AsyncStream<PipelineEvent> run(std::shared_ptr<ChunkedTranscriptionSession> s, std::string wav = toneWAV(),
                                   std::optional<ASRTakeRequestContext> context = std::nullopt,
                                   bool allowFallback = true) {
        return pipeline.runChunked(std::move(s), std::move(wav), DictionarySnapshot(sampleDictionary()), "", false,
                                   FormattingMode::clean, TranscriptionEngine::groq, std::nullopt, {"en"}, false,
                                   std::move(context), allowFallback);
    }
    std::vector<std::string> lines(std::string_view category) { return log.sink().messages(category); }
    bool anyLineStartsWith(std::string_view category, std::string_view prefix) {
        for (const auto& line : lines(category))
            if (Text::startsWith(line, prefix)) return true;
        return false;
    }
};

TEST_F(ChunkedRunTest, ALongTakeIsJoinedFromItsChunksAndCompletesAsTierChunked) {
    auto s = session();
    // At 16,000 samples a second this is ten seconds, which the small chunking parameters cut into
    // four chunks.
    feed(*s, tone(160000));
    const auto drained = drain(run(s));
    ASSERT_EQ(drained.error, nullptr);
    EXPECT_EQ(drained.names(), (Names{"finalTranscript", "completed"}));
    EXPECT_EQ(drained.result().rawTranscript, "chunk 0 words chunk 1 words chunk 2 words chunk 3 words");
    EXPECT_EQ(drained.result().biasTrace->tier, "chunked");
    EXPECT_EQ(drained.result().language, "en");
    EXPECT_TRUE(anyLineStartsWith("bias", "tier=chunked promptTerms=[]"));
    EXPECT_TRUE(anyLineStartsWith("latency", "take="));
    // Every request was a chunk's: no whole-file request.
    for (const auto& call : asr->calls()) EXPECT_TRUE(call.chunkRange.has_value());
}

TEST_F(ChunkedRunTest, ATakeThatWasNeverChunkedBecomesOneWholeFileRunUnderTheFallbackNamespace) {
    // A durable context makes the requests carry an operation kind, which the prefix check below
    // reads.
    auto context = durableContext();
    auto s = session(context);
    // Half a second is too short for any chunk, so finishing the session gives no chunked result
    // and the run turns to the WAV.
    feed(*s, tone(8000));
    const auto drained = drain(run(s, toneWAV(), context));
    ASSERT_EQ(drained.error, nullptr);
    EXPECT_EQ(drained.result().rawTranscript, "the whole file was recognized");
    const auto calls = asr->calls();
    // Without this check the loop below would pass over an empty list.
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) {
        EXPECT_FALSE(call.chunkRange.has_value());
        EXPECT_TRUE(Text::startsWith(call.operationKind.value_or(""), "fallback/")) << *call.operationKind;
    }

    // The forwarded run's own gate: a silent whole file has no speech.
    auto quiet = session();
    feed(*quiet, tone(8000));
    // The session was fed a tone and only the WAV is silent, so the verdict comes from the whole
    // file and not from the streamed samples.
    EXPECT_EQ(drain(run(quiet, toneWAV(0.0f))).names(), Names{"noSpeech"});

    // A recovered run never falls back.
    auto recovered = session();
    feed(*recovered, tone(8000));
    // The last argument forbids the whole-file path, so the same short take now ends in a failed
    // event with an error.
    const auto refused = drain(run(recovered, toneWAV(), std::nullopt, false));
    EXPECT_EQ(refused.names(), Names{"failed"});
    try {
        std::rethrow_exception(refused.error);
    } catch (const ScrivetError& e) {
        EXPECT_EQ(e, ScrivetError::invalidAudio("recovered chunk run cannot become a whole-file ASR operation"));
    }
}

TEST_F(ChunkedRunTest, AFailedChunkFallsBackToTheWholeFileUnlessTheTakeIsDurable) {
    // An InvalidAudio error is not one that gets retried, so the single scripted failure decides
    // chunk 1's fate.
    asr->script(1, {{"", std::make_exception_ptr(ScrivetError::invalidAudio("bad chunk"))}});
    auto s = session();
    feed(*s, tone(160000));
    const auto fellBack = drain(run(s));
    ASSERT_EQ(fellBack.error, nullptr);
    // One bad chunk discards the texts of the good ones: the result is the whole-file transcript
    // alone, not a mixture.
    EXPECT_EQ(fellBack.result().rawTranscript, "the whole file was recognized");

    // A fresh recognizer keeps the whole-file request of the first half out of the calls checked
    // at the end.
    auto durableAsr = std::make_shared<ChunkTranscriber>();
    durableAsr->script(1, {{"", std::make_exception_ptr(ScrivetError::invalidAudio("bad chunk"))}});
    durableAsr->hold(3); // still running when the failure is seen: cancelled and awaited, not left behind
    DictationPipeline durablePipeline{durableAsr, cleanup, DictionaryApplier(), 1, nullptr, *clock};
    // The same context goes to the session and to the run, so both treat the take as durable.
    auto context = durableContext();
    auto d = durablePipeline.makeChunkedSession(DictionarySnapshot(sampleDictionary()), TranscriptionEngine::groq,
                                                smallChunking(), {"en"}, false, context, 2);
    feed(*d, tone(160000));
    const auto failed = drain(durablePipeline.runChunked(d, toneWAV(), DictionarySnapshot(sampleDictionary()), "",
                                                         false, FormattingMode::clean, TranscriptionEngine::groq,
                                                         std::nullopt, {"en"}, false, context, true));
    EXPECT_EQ(failed.names(), Names{"failed"});
    try {
        std::rethrow_exception(failed.error);
    } catch (const ScrivetError& e) {
        EXPECT_EQ(e, ScrivetError::invalidAudio("bad chunk"));
    }
    // The fallback was allowed by the last argument, yet no whole-file request was made:
    // durability overrides it.
    for (const auto& call : durableAsr->calls()) EXPECT_TRUE(call.chunkRange.has_value());
    // The held chunk was cancelled and awaited before the run ended: nothing is left in flight.
    EXPECT_EQ(durableAsr->inFlight(), 0);
}

TEST_F(ChunkedRunTest, StoppingToListenCancelsTheRunAndEveryChunkTask) {
    asr->holdEveryChunk();
    auto s = session();
    feed(*s, tone(160000));
    auto stream = run(s);
    // Three chunks are cut while the audio is fed and the fourth only when the run finishes the
    // session, so four in flight also proves that the run is already waiting for its chunks.
    ASSERT_TRUE(asr->waitForInFlight(4));
    stream.cancel();
    // The held chunks are never released, so they can only end by being cancelled.
    EXPECT_TRUE(asr->waitForEnded(4));
    // A cancelled stream simply ends; no failed event is delivered.
    EXPECT_FALSE(stream.next().has_value());
}

TEST_F(ChunkedRunTest, AJoinedTranscriptOfWhiteSpaceOnlyIsNoSpeech) {
    // All four sequences need a blank answer, because one chunk with words would make the joined
    // text non-empty.
    for (std::int64_t sequence = 0; sequence < 4; ++sequence) asr->script(sequence, {{" \n "}});
    auto s = session();
    feed(*s, tone(160000));
    const auto drained = drain(run(s));
    // Blank chunks count as a completed recognition without speech. They do not trigger the
    // whole-file fallback, and no latency line is written.
    EXPECT_EQ(drained.names(), Names{"noSpeech"});
    EXPECT_EQ(drained.error, nullptr);
    EXPECT_TRUE(lines("latency").empty());
}

TEST_F(ChunkedRunTest, BadLiveParametersAreRefusedBeforeASessionExists) {
    auto parameters = smallChunking();
    // Equality is the boundary case: the overlap has to be strictly shorter than the shortest
    // chunk.
    parameters.overlapSeconds = parameters.minChunkSeconds;
    try {
        pipeline.makeChunkedSession(DictionarySnapshot(sampleDictionary()), TranscriptionEngine::groq, parameters,
                                    {"en"}, false, std::nullopt, 2);
        ADD_FAILURE() << "accepted";
    } catch (const ScrivetError& e) {
        EXPECT_TRUE(e.is<ScrivetError::InvalidAudio>());
    }
}

TEST_F(ChunkedRunTest, OnlyASingleNonEnglishLanguageRunsWithoutABiasPrompt) {
    // The bias prompt is left out only when exactly one language is given and it is not English.
    // "en-GB" counts as English, and two languages or none keep the prompt.
    EXPECT_FALSE(session(std::nullopt, {"de"})->promptProvider);
    EXPECT_EQ(session(std::nullopt, {"de"})->language, "de");
    EXPECT_TRUE(session(std::nullopt, {"en-GB"})->promptProvider);
    EXPECT_TRUE(session(std::nullopt, {"de", "fr"})->promptProvider);
    // With several languages the session fixes none of them.
    EXPECT_EQ(session(std::nullopt, {"de", "fr"})->language, std::nullopt);
    EXPECT_TRUE(session(std::nullopt, {})->promptProvider);
}

TEST(ChunkedRunLanguage, OneLanguageIsResolvedForTheTake) {
    struct Case {
        std::vector<std::string> languages;
        std::optional<std::string> detected;
        std::string expected;
    };
    // A single configured language wins over the detected one and is returned as written. With
    // none configured, a detected name is turned into its code, "japanese" into "ja". With
    // several, a detected language on the list wins, compared without regard to case or separator.
    // One that is not on the list gives "en" if the list holds English, as with "it", and
    // otherwise the first entry, "fr". With several and nothing detected the result is empty.
    const Case cases[] = {
        {{"pt_BR"}, "ja", "pt_BR"},
        {{}, "japanese", "ja"},
        {{"de", "fr"}, std::nullopt, ""},
        {{"de", "en-GB"}, "en", "en"},
        {{"de", "en-GB"}, "it", "en"},
        {{"fr", "de"}, "en", "fr"},
        {{"pt_BR", "es"}, "pt-br", "pt-br"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictationPipeline::resolveChunkedLanguage(c.languages, c.detected), c.expected)
            << c.detected.value_or("-");
}

TEST_F(ChunkedRunTest, TheDurableRetryRefusesWhatItCannotReplay) {
    auto retry = durableContext();
    retry.isRetryReplay = true;
    // Refusals are thrown by the call itself, before any stream exists, so the returned stream is
    // not needed. "accepted" cannot match any of the expected messages.
    auto refusal = [&](std::size_t samples, const ASRTakeRequestContext& context, std::int64_t version) {
        const auto audio = tone(samples);
        try {
            pipeline.runRecoveredChunked(audio, DictionarySnapshot(sampleDictionary()), smallChunking(), false,
                                         FormattingMode::clean, TranscriptionEngine::groq, std::nullopt, {"en"}, false,
                                         context, version);
            return std::string("accepted");
        } catch (const ScrivetError& e) {
            return e.text();
        }
    };
    // This context is not a retry replay either, yet the message names the version: the version is
    // checked first.
    EXPECT_EQ(refusal(32000, ASRTakeRequestContext("take-1", "2026-12-12"), 0),
              ScrivetError::invalidAudio("unsupported chunking policy version 0").text());
    EXPECT_EQ(refusal(32000, retry, 3), ScrivetError::invalidAudio("unsupported chunking policy version 3").text());
    EXPECT_EQ(refusal(32000, durableContext(), 2),
              ScrivetError::invalidAudio("recovered chunk run requires a prepared retry context").text());
    // Exactly one second, 16,000 samples, is still refused. The 16,001 samples further down are
    // the shortest take that is accepted.
    EXPECT_EQ(refusal(16000, retry, 2),
              ScrivetError::invalidAudio("recovered chunk run requires a long take").text());
    // None of the refused calls reached the recognizer, so the single call counted below belongs
    // to the accepted run.
    EXPECT_TRUE(asr->calls().empty());

    const auto audio = tone(16001);
    const auto drained = drain(pipeline.runRecoveredChunked(audio, DictionarySnapshot(sampleDictionary()),
                                                            smallChunking(), false, FormattingMode::clean,
                                                            TranscriptionEngine::groq, std::nullopt, {"en"}, false,
                                                            retry, 2));
    ASSERT_EQ(drained.error, nullptr);
    EXPECT_EQ(drained.result().rawTranscript, "chunk 0 words");
    ASSERT_EQ(asr->calls().size(), 1u);
    EXPECT_EQ(asr->calls()[0].operationKind, "chunk/0/unbiased");
}

} // namespace
