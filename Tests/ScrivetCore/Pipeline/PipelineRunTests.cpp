// The runs of the take pipeline and their event grammar: the batch run, the recovered run, the
// realtime transcript run, the post-transcription stage and the live clean-up preview.

#include "PipelineFakes.hpp"
#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"
#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Words/Tokenizer.hpp"

#include <gtest/gtest.h>

using namespace scrivet;
using namespace scrivet::test;

namespace {

using Names = std::vector<std::string>;

// Runs the pipeline with a scripted recognizer, a scripted clean-up service and a clock that moves
// on demand, and checks event order, results, requests and log lines. The helpers fix the
// arguments that seldom vary and return a stream, which drain() reads to its end. A reply must be
// scripted before the stream is made, because work can start before the first event is read. The
// fakes and the clock are declared ahead of the pipeline built from them. Derived fixtures swap in
// an enhancer that moves the clock, or call the preview, which returns a value instead of a
// stream.
class RunTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedTranscriber> asr = std::make_shared<ScriptedTranscriber>();
    // The pipeline keeps its own pointer to this object, so a test that replaces it has to set
    // pipeline.enhancer as well.
    std::shared_ptr<ScriptedEnhancer> cleanup = std::make_shared<ScriptedEnhancer>();
    // Time stands still until a test advances it, which is why exact durations and ticks can be
    // expected.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DictationPipeline pipeline{asr, cleanup, DictionaryApplier(), 1, nullptr, *clock};
    ScopedMemoryLog log;

    // With no context the passes carry no operation kind and are scripted under "*". The default
    // of one German language leads to a single pass, so one reply is enough.
    AsyncStream<PipelineEvent> batch(std::string wav, std::string partial = "", bool enhance = true,
                                     std::vector<std::string> languages = {"de"},
                                     std::optional<ASRTakeRequestContext> context = std::nullopt) {
        return pipeline.run(std::move(wav), DictionarySnapshot(sampleDictionary()), std::move(partial), enhance,
                            FormattingMode::clean, TranscriptionEngine::groq, std::nullopt, std::move(languages), false,
                            std::move(context), "short");
    }
    // Starts from finished text, so the recognizer takes no part. The excluded words are
    // dictionary terms the realtime session was not asked about through a prompt; they reappear in
    // the trace as context terms.
    AsyncStream<PipelineEvent> realtime(std::string raw, bool enhance = true, std::string language = "en",
                                        std::vector<std::string> excluded = {}) {
        return pipeline.runPretranscribed(std::move(raw), DictionarySnapshot(sampleDictionary()), enhance,
                                          FormattingMode::clean, std::nullopt, std::move(language), false, "take-9",
                                          nullptr, nullptr, nullptr, std::move(excluded));
    }
    std::vector<std::string> lines(std::string_view category) { return log.sink().messages(category); }
};

// --- Batch run: the grammar's branches ----------------------------------------------------------------

TEST_F(RunTest, ATakeWithoutSpeechEndsAtTheGateWithoutRecognition) {
    // The inputs are 44 zero bytes, the size of a plain WAV header but without its markers, then
    // one second of silence, then a loud tone of 319 samples. At 16000 Hz, 320 samples make 20 ms,
    // so the tone is one sample short of that.
    for (const std::string& wav : {std::string(44, '\0'), toneWAV(0.0f), toneWAV(0.3f, 319)}) {
        const auto drained = drain(batch(wav));
        EXPECT_EQ(drained.names(), Names{"noSpeech"});
        EXPECT_EQ(drained.error, nullptr);
    }
    // The fake records a call before it looks for a script, so an empty list proves the recognizer
    // was not reached at all.
    EXPECT_TRUE(asr->calls().empty());
}

TEST_F(RunTest, ARecognizedTakeIsAnnouncedCleanedAndTimed) {
    asr->script("*", {ASRReply::text("guten tag zusammen", "de")});
    cleanup->setReply(cleanupAnswer({"Guten Tag ", "zusammen."}, EnhancementUsage{10, 5, 1}));
    const auto drained = drain(batch(toneWAV()));
    // The answer has two fragments and a usage, and the usage shows up in the result and not as an
    // event.
    EXPECT_EQ(drained.names(), (Names{"finalTranscript", "cleaningStarted", "cleanedDelta", "cleanedDelta", "completed"}));
    EXPECT_EQ(drained.error, nullptr);
    const auto& result = drained.result();
    EXPECT_EQ(result.rawTranscript, "guten tag zusammen");
    EXPECT_EQ(result.cleanedText, "Guten Tag zusammen.");
    EXPECT_TRUE(result.usedLLM);
    EXPECT_EQ(result.usage, (EnhancementUsage{10, 5, 1}));
    EXPECT_EQ(result.language, "de");
    ASSERT_TRUE(result.biasTrace);
    EXPECT_EQ(result.biasTrace->tier, "none");
    // The first two counts belong to passes that did not run separately here, so they are empty;
    // the log line below writes them as "-". The 3 is the number of words left after the filter.
    EXPECT_EQ(result.biasTrace->asrWordCounts, (BiasTrace::ASRWordCounts{std::nullopt, std::nullopt, 3}));

    const auto bias = lines("bias");
    EXPECT_NE(std::find(bias.begin(), bias.end(), "asr words pass1=- pass2=- postFilter=3 tail=-"), bias.end());
    const auto latency = lines("latency");
    ASSERT_EQ(latency.size(), 1u);
    EXPECT_TRUE(Text::startsWith(latency[0], "take="));
    // The manual clock did not move during the run, so all three durations are zero. The id after
    // "take=" is left open because no context supplied one.
    EXPECT_TRUE(Text::endsWith(latency[0], " asr=0ms post=0ms total=0ms tier=none")) << latency[0];
    EXPECT_EQ(log.sink().records().front().level, LogLevel::notice);
}

TEST_F(RunTest, ATranscriptTheFilterEmptiesEndsInNoSpeechWithoutATimingLine) {
    asr->script("*", {ASRReply::text("thanks for watching", "de")});
    const auto drained = drain(batch(toneWAV()));
    // The consumer sees the same single event as for silence, although here a recognition did run.
    EXPECT_EQ(drained.names(), Names{"noSpeech"});
    const auto bias = lines("bias");
    // The word count is logged even when nothing is left, so postFilter=0 tells this ending apart
    // from one at the gate.
    EXPECT_NE(std::find(bias.begin(), bias.end(), "asr words pass1=- pass2=- postFilter=0 tail=-"), bias.end());
    EXPECT_TRUE(lines("latency").empty());
}

TEST_F(RunTest, ARecognitionFailureFallsBackToTheLivePartialOrFails) {
    struct Case {
        std::string partial;
        std::vector<std::string> languages;
        Names names;
        std::optional<std::string> language;
    };
    // The partial is trimmed, so "  hello \n" completes as "hello" and "   " counts as no partial
    // and fails. The result names a language when exactly one was requested; with "en" and "fr" it
    // stays empty, since either could have been spoken.
    const std::vector<Case> cases = {
        {"  hello \n", {"de"}, {"offlineFallback", "completed"}, "de"},
        {"hello", {"en", "fr"}, {"offlineFallback", "completed"}, std::nullopt},
        {"   ", {"de"}, {"failed"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partial);
        asr->script("*", {ASRReply::failure(ScrivetError::http(400, "bad"))});
        const auto drained = drain(batch(toneWAV(), c.partial, true, c.languages));
        EXPECT_EQ(drained.names(), c.names);
        if (c.names.back() == "completed") {
            EXPECT_EQ(*drained.events[0].as<PipelineEvent::OfflineFallback>(), PipelineEvent::OfflineFallback{"hello"});
            // The partial serves as both raw and cleaned text with usedLLM false, even though
            // clean-up was switched on.
            EXPECT_EQ(drained.result(), (DictationResult{"hello", "hello", false, std::nullopt, std::nullopt, c.language}));
            EXPECT_EQ(drained.error, nullptr);
        } else {
            EXPECT_EQ(*drained.events[0].as<PipelineEvent::Failed>(), PipelineEvent::Failed{"http(status: 400, body: \"bad\")"});
            // A failure is reported twice: as the last event, and as the exception thrown when the
            // stream is read past it.
            EXPECT_THROW(std::rethrow_exception(drained.error), ScrivetError);
        }
    }
    // Neither a fallback nor a failure writes a timing line.
    EXPECT_TRUE(lines("latency").empty());
}

TEST_F(RunTest, ACancelledRecognitionNeverCompletesFromTheLivePartial) {
    // The partial "hello there" would complete the take after another kind of error. After a
    // cancellation it must not, or text the user gave up would still be delivered.
    asr->script("*", {ASRReply::failure(ScrivetError::cancelled())});
    auto drained = drain(batch(toneWAV(), "hello there"));
    EXPECT_EQ(drained.names(), Names{"failed"});
    EXPECT_EQ(*drained.events[0].as<PipelineEvent::Failed>(), PipelineEvent::Failed{"cancelled"});
    try {
        std::rethrow_exception(drained.error);
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::cancelled());
    }

    // A cancellation thrown as CancellationError ends the stream without a failed event, unlike
    // the ScrivetError form above. Both reach the consumer as ScrivetError::cancelled().
    asr->script("*", {ASRReply::failure(CancellationError{})});
    drained = drain(batch(toneWAV(), "hello there"));
    EXPECT_TRUE(drained.events.empty());
    try {
        std::rethrow_exception(drained.error);
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::cancelled());
    }
}

TEST_F(RunTest, AConsumerThatStopsListeningCancelsTheRecognitionInFlight) {
    asr->script("*", {ASRReply::held()});
    {
        auto stream = batch(toneWAV(), "hello");
        // Without this wait the stream could be gone before recognition began, and nothing in
        // flight would be cancelled. No event has been read yet, so it also shows that work starts
        // on its own.
        ASSERT_TRUE(asr->waitUntilHeld());
    } // the stream ends here; its producer must not wait for the held call forever
    EXPECT_EQ(asr->calls().size(), 1u);
}

TEST_F(RunTest, RecoveredRunsNeedAContextPreparedForReplay) {
    auto context = durableContext();
    try {
        // The error comes straight from the call and not through the stream, so the returned value
        // is not drained here.
        pipeline.runRecovered(toneWAV(), DictionarySnapshot(sampleDictionary()), true, FormattingMode::clean,
                              TranscriptionEngine::groq, std::nullopt, {"de"}, false, context, "short");
        FAIL();
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::invalidAudio("recovered ASR requires a prepared retry context"));
    }
    context.isRetryReplay = true;
    // This is the sole scripted kind, and the fake throws for others, so a finished run proves
    // which kind the recovered pass used.
    asr->script("short/pinned-unbiased", {ASRReply::text("hallo welt", "de")});
    // Clean-up is off, which is why the expected events have no cleaningStarted.
    const auto drained = drain(pipeline.runRecovered(toneWAV(), DictionarySnapshot(sampleDictionary()), false,
                                                     FormattingMode::clean, TranscriptionEngine::groq, std::nullopt,
                                                     {"de"}, false, context, "short"));
    EXPECT_EQ(drained.names(), (Names{"finalTranscript", "completed"}));
}

TEST_F(RunTest, TheHallucinationLineCountsOnlyHeavyDrops) {
    // Segments flagged as no speech drop their words.
    auto reply = [](std::size_t kept, std::size_t dropped) {
        // The transcript text joins both segments, so the totals add up: 9 kept and 11 dropped
        // words make 20. The second segment's numbers mark it as no speech; the first one's do
        // not.
        Transcription t;
        t.language = "de";
        const std::string keptText = wordsText(kept, "hallo");
        const std::string droppedText = wordsText(dropped, "danke");
        t.text = keptText + " " + droppedText;
        t.segments = {TranscriptSegment{keptText, -0.2, 0.01, 1.2, 0.0, 1.0},
                      TranscriptSegment{droppedText, -2.0, 0.95, 1.2, 1.0, 2.0}};
        return ASRReply::of(t);
    };
    struct Case {
        std::size_t kept, dropped;
        std::string line;
    };
    // Dropping 17 of 19 words is a large share but writes no line, and neither does 10 of 20,
    // exactly half. With 11 of 20 the line appears, so both the total and the share count. An
    // empty string means that no line is expected.
    for (const auto& c : std::vector<Case>{{2, 17, ""}, {10, 10, ""}, {9, 11, "hallucination filter dropped 11/20 words (tier=none)"}}) {
        SCOPED_TRACE(c.kept);
        // The log keeps lines from earlier cases, which could otherwise satisfy or spoil the
        // search below.
        log.sink().clear();
        asr->script("*", {reply(c.kept, c.dropped)});
        const auto drained = drain(batch(toneWAV(), "", false));
        ASSERT_EQ(drained.names(), (Names{"finalTranscript", "completed"}));
        EXPECT_EQ(drained.result().rawTranscript, wordsText(c.kept, "hallo"));
        bool found = false;
        // Searching by prefix catches an unwanted line whatever its numbers are; the exact text is
        // compared only where one is expected.
        for (const auto& line : lines("bias")) found = found || Text::startsWith(line, "hallucination filter dropped");
        EXPECT_EQ(found, !c.line.empty());
        if (!c.line.empty()) {
            const auto bias = lines("bias");
            EXPECT_NE(std::find(bias.begin(), bias.end(), c.line), bias.end());
        }
    }
}

// --- Post-transcription stage --------------------------------------------------------------------------

TEST_F(RunTest, TheModelIsSkippedOnlyForShortPlainEnglishWithoutHintsOrWhenCleanUpIsOff) {
    struct Case {
        std::string name;
        std::string raw;
        std::string language;
        bool enhance;
        bool modelRuns;
    };
    // Apart from the clean-up-off case, these texts have three words or fewer, so length alone
    // would skip the model for them. A dictionary name, spelled-out letters, a language other than
    // English or an editing command each bring it back.
    const std::vector<Case> cases = {
        {"two English words", "hello there", "en", true, false},
        {"clean-up off", "this is a much longer sentence", "en", false, false},
        {"two words with a hint", "Zylo rocks", "en", true, true},
        {"spelled letters", "a b c", "en", true, true},
        {"three French words", "bonjour mes amis", "fr", true, true},
        {"editing command", "scratch that please", "en", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new enhancer per case starts with no recorded requests, so the counts below are for
        // this case alone. The pipeline has to be pointed at it by hand.
        cleanup = std::make_shared<ScriptedEnhancer>(cleanupAnswer({"Cleaned."}));
        pipeline.enhancer = cleanup;
        const auto drained = drain(realtime(c.raw, c.enhance, c.language));
        if (c.modelRuns) {
            EXPECT_EQ(drained.names(), (Names{"finalTranscript", "cleaningStarted", "cleanedDelta", "completed"}));
            EXPECT_EQ(cleanup->requests().size(), 1u);
        } else {
            EXPECT_EQ(drained.names(), (Names{"finalTranscript", "completed"}));
            EXPECT_TRUE(cleanup->requests().empty());
            EXPECT_FALSE(drained.result().usedLLM);
            // Skipping the model still completes the take, with the raw text as its cleaned text.
            EXPECT_EQ(drained.result().cleanedText, c.raw);
        }
    }
}

TEST_F(RunTest, TheStreamedAnswerIsTrimmedTidiedAndKeepsTheLastUsage) {
    struct Case {
        std::string name;
        EnhancerReply reply;
        std::string cleaned;
        bool usedLLM;
        std::optional<EnhancementUsage> usage;
    };
    // Content follows the first done event, so done must not be taken as the end of the stream.
    // The second usage, 2/2/2, replaces the first.
    EnhancerReply twoDone = cleanupAnswer({"  Hello \u201cworld\u201d \u2014 "}, EnhancementUsage{1, 1, 0});
    twoDone.events.push_back(EnhancementEvent::content("ok\u2026\n"));
    twoDone.events.push_back(EnhancementEvent::done(EnhancementUsage{2, 2, 2}));
    // The first answer is joined, trimmed and tidied: curly quotes become straight, the long dash
    // becomes "-" and the ellipsis "...". The second is whitespace alone, so the raw text is used
    // and usedLLM is false, yet the reported usage is kept.
    const std::vector<Case> cases = {
        {"two done events", twoDone, "Hello \"world\" - ok...", true, EnhancementUsage{2, 2, 2}},
        {"blank answer", cleanupAnswer({"  \n", " "}, EnhancementUsage{3, 0, 0}), "zylo is here today", false,
         EnhancementUsage{3, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cleanup->setReply(c.reply);
        const auto drained = drain(realtime("zylo is here today"));
        EXPECT_EQ(drained.result().cleanedText, c.cleaned);
        EXPECT_EQ(drained.result().usedLLM, c.usedLLM);
        EXPECT_EQ(drained.result().usage, c.usage);
        std::string deltas;
        for (const auto& e : drained.events)
            if (const auto* d = e.as<PipelineEvent::CleanedDelta>()) deltas += d->text;
        std::string answer;
        for (const auto& e : c.reply.events)
            if (const auto* content = std::get_if<EnhancementEvent::Content>(&e.value)) answer += content->text;
        // Deltas pass through exactly as streamed, with their spaces and curly quotes. Tidying
        // touches just the final text, so a consumer must replace the joined deltas with
        // cleanedText at the end.
        EXPECT_EQ(deltas, answer);
    }
}

TEST_F(RunTest, AFailedStreamFallsBackToTheRawTextButACancelledOneFails) {
    // The fake sends its events before it throws, so two deltas and a usage have arrived by the
    // time the stream fails.
    EnhancerReply failing = cleanupAnswer({"Half ", "done"}, EnhancementUsage{1, 1, 1});
    failing.error = std::make_exception_ptr(ScrivetError::http(500, "oops"));
    cleanup->setReply(failing);
    auto drained = drain(realtime("zylo said \u201chi\u201d"));
    EXPECT_EQ(drained.names(), (Names{"finalTranscript", "cleaningStarted", "cleanedDelta", "cleanedDelta",
                                      "offlineFallback", "completed"}));
    EXPECT_EQ(*drained.events[4].as<PipelineEvent::OfflineFallback>(), PipelineEvent::OfflineFallback{"zylo said \"hi\""});
    EXPECT_FALSE(drained.result().usedLLM);
    // The usage 1/1/1 was received but is dropped with the failed answer, unlike the blank
    // answer's usage in the test before.
    EXPECT_EQ(drained.result().usage, std::nullopt);
    EXPECT_EQ(drained.error, nullptr);

    EnhancerReply cancelled;
    cancelled.error = std::make_exception_ptr(ScrivetError::cancelled());
    cleanup->setReply(cancelled);
    drained = drain(realtime("zylo said hi"));
    // A cancelled clean-up gets no offlineFallback and no completed event, although the raw text
    // was available.
    EXPECT_EQ(drained.names(), (Names{"finalTranscript", "cleaningStarted", "failed"}));
    EXPECT_NE(drained.error, nullptr);
}

TEST_F(RunTest, LongTranscriptsAreCleanedInChunksAndKeepTheirTextWhenThatFails) {
    const std::string sentence = "The quick brown fox jumps over the lazy dog. ";
    std::string longText;
    while (Text::graphemeCount(longText) < 4801) longText += sentence;
    // The sentence has 45 characters, so the loop stops at 107 copies, or 4815; the cut brings it
    // to 4801, one more than the longest text sent in a single request.
    longText = Text::graphemePrefix(longText, 4801);
    const std::string shorter = Text::graphemePrefix(longText, 4800);

    cleanup->setReply(cleanupAnswer({"Cleaned."}));
    EXPECT_EQ(drain(realtime(shorter)).names(), (Names{"finalTranscript", "cleaningStarted", "cleanedDelta", "completed"}));
    const auto chunked = drain(realtime(longText));
    // A chunked clean-up emits no cleanedDelta, so a consumer gets the cleaned text in one piece
    // with completed.
    EXPECT_EQ(chunked.names(), (Names{"finalTranscript", "cleaningStarted", "completed"}));
    // The list still holds the request of the shorter text, so more than two means at least two
    // chunks for the long one.
    EXPECT_GT(cleanup->requests().size(), 2u);

    EnhancerReply failing;
    failing.error = std::make_exception_ptr(ScrivetError::network("offline"));
    cleanup->setReply(failing);
    const auto fallback = drain(realtime(longText));
    // The chunked clean-up keeps the raw text of chunks it could not clean; either way the text survives.
    ASSERT_EQ(fallback.names().back(), "completed");
    EXPECT_EQ(fallback.error, nullptr);
    EXPECT_EQ(fallback.result().rawTranscript, longText);
    EXPECT_FALSE(fallback.result().usedLLM);
    // Words are compared and not characters, because splitting and joining chunks may change the
    // spacing but must not lose text.
    EXPECT_EQ(Tokenizer::words(fallback.result().cleanedText), Tokenizer::words(longText));

    EnhancerReply cancelled;
    cancelled.error = std::make_exception_ptr(ScrivetError::cancelled());
    cleanup->setReply(cancelled);
    // Cancellation is not treated like a chunk that could not be cleaned: it stops the whole take
    // instead of keeping raw text.
    const auto stopped = drain(realtime(longText));
    EXPECT_EQ(stopped.names(), (Names{"finalTranscript", "cleaningStarted", "failed"}));
    EXPECT_NE(stopped.error, nullptr);
}

TEST_F(RunTest, TheStreamedRequestCarriesTheTakeAndTheRealtimeSession) {
    // The callback captures this flag by reference. It shows that the pipeline passes the callback
    // on with the request and does not call it itself.
    bool completedCalled = false;
    pipeline.cleanupHostResolver = [] { return CleanupHost::edge; };
    cleanup->setReply(cleanupAnswer({"Bonjour mes amis."}));
    const auto drained = drain(pipeline.runPretranscribed(
        "bonjour mes amis", DictionarySnapshot(sampleDictionary()), true, FormattingMode::polished, std::nullopt, "fr",
        true, "take-7", nullptr, [&](const std::string&, const std::optional<std::string>&) { completedCalled = true; },
        nullptr, {"Zylo", "Acme"}));
    const auto requests = cleanup->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.rawTranscript, "bonjour mes amis");
    EXPECT_EQ(r.mode, FormattingMode::polished);
    EXPECT_EQ(r.language, "fr");
    // The true argument after "fr" in the call above is what turns into "romanize" here.
    EXPECT_EQ(r.scriptMode, "romanize");
    EXPECT_EQ(r.takeId, "take-7");
    EXPECT_FALSE(r.preview);
    EXPECT_TRUE(static_cast<bool>(r.onSonioxComplete));
    // The run was given no latency marks, so nothing would receive a server timing and none is
    // requested.
    EXPECT_FALSE(static_cast<bool>(r.onServerTiming));
    ASSERT_TRUE(r.cleanupRoute);
    // The route answers with what the resolver set above returns.
    EXPECT_EQ(r.cleanupRoute->current(), CleanupHost::edge);
    EXPECT_FALSE(completedCalled);

    const auto& trace = *drained.result().biasTrace;
    EXPECT_EQ(trace.tier, "sonioxContextFree");
    // The words given as the last argument are listed as context terms while the prompt terms stay
    // empty, so the trace tells the two sources apart.
    EXPECT_EQ(trace.contextTerms, (std::vector<std::string>{"Zylo", "Acme"}));
    EXPECT_TRUE(trace.promptTerms.empty());
    // No recognition pass ran in this pipeline, so there are no word counts to report.
    EXPECT_EQ(trace.asrWordCounts, std::nullopt);
}

TEST_F(RunTest, APipelineWithoutRoutingSendsEveryCleanUpToTheBackend) {
    pipeline.cleanupHostResolver = [] { return CleanupHost::edge; };
    // Returns another pipeline and leaves the first with its resolver. The transcriber and the
    // enhancer are shared between them, so the reply set on the fake below reaches the new one.
    const DictationPipeline unrouted = pipeline.withoutCleanupRouting();
    EXPECT_FALSE(static_cast<bool>(unrouted.cleanupHostResolver));
    EXPECT_EQ(unrouted.transcriber, pipeline.transcriber);
    cleanup->setReply(cleanupAnswer({"Bonjour."}));
    drain(unrouted.runPretranscribed("bonjour mes amis", DictionarySnapshot(sampleDictionary()), true,
                                     FormattingMode::clean, std::nullopt, "fr", false, std::nullopt, nullptr, nullptr,
                                     nullptr, {}));
    ASSERT_EQ(cleanup->requests().size(), 1u);
    // The request still carries a route; without a resolver it points to the default host.
    EXPECT_EQ(cleanup->requests()[0].cleanupRoute->current(), CleanupHost::supabase);
}

TEST_F(RunTest, AnEmptyRealtimeTranscriptGoesThroughTheStage) {
    const auto drained = drain(realtime("", false));
    // A batch take whose transcript comes out empty ends in noSpeech, whereas an empty realtime
    // transcript is announced and completed like other text.
    EXPECT_EQ(drained.names(), (Names{"finalTranscript", "completed"}));
    EXPECT_EQ(drained.result().cleanedText, "");
}

TEST_F(RunTest, StoppingTheRealtimeRunCancelsTheCleanUp) {
    EnhancerReply holding = cleanupAnswer({"Partial "});
    // The hold begins after the listed events, so the three reads below succeed and a fourth would
    // block.
    holding.hold = true;
    cleanup->setReply(holding);
    auto stream = realtime("zylo is here today");
    EXPECT_TRUE(stream.next()->is<PipelineEvent::FinalTranscript>());
    EXPECT_TRUE(stream.next()->is<PipelineEvent::CleaningStarted>());
    EXPECT_TRUE(stream.next()->is<PipelineEvent::CleanedDelta>());
    ASSERT_TRUE(cleanup->waitUntilHeld());
    stream.cancel();
    // After cancel() the stream simply ends: reading it gives no value and throws nothing.
    EXPECT_EQ(stream.next(), std::nullopt);
    // The stream is let go before the count is read, because the fake raises that count on the
    // producer's side once its wait is broken off.
    stream = {};
    EXPECT_EQ(cleanup->cancelledStreams(), 1);
}

// --- Latency marks ---------------------------------------------------------------------------------------

// Advances the shared clock while the clean-up runs and hands the request a server timing, so the marks
// taken before and after the clean-up get different ticks.
class TimedEnhancer final : public EnhancementProvider {
public:
    TimedEnhancer(std::shared_ptr<ScriptedEnhancer> inner, std::shared_ptr<ManualClock> clock)
        : inner_(std::move(inner)), clock_(std::move(clock)) {}
    // While this is empty the server timing callback is left alone, which stands for a server that
    // sends none.
    std::optional<EnhanceServerTiming> timing;
    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) override {
        // The 7 ms pass when the request is made, after the evidence mark and before the final
        // text. A run that skips the model does not come here, so its two marks fall on the same
        // tick.
        clock_->advance(std::chrono::milliseconds(7));
        // The request has a callback when the run was given marks, so both sides have to be
        // checked.
        if (timing && request.onServerTiming) request.onServerTiming(*timing);
        // Passing the request on keeps scripting and recorded requests on the fixture's cleanup
        // object.
        return inner_->enhance(request);
    }

private:
    std::shared_ptr<ScriptedEnhancer> inner_;
    std::shared_ptr<ManualClock> clock_;
};

// Puts the timed enhancer between the pipeline and the scripted one. The base fixture is built
// first, so the clock and cleanup it needs already exist.
class LatencyTest : public RunTest {
protected:
    using Stage = LatencyInstrumentation::Stage;
    using Marks = TakeLatencyMarks;
    std::shared_ptr<TimedEnhancer> timed = std::make_shared<TimedEnhancer>(cleanup, clock);
    LatencyTest() {
        pipeline.enhancer = timed;
        // Starting at three seconds makes real ticks differ from zero, so a mark left at zero
        // could not pass for a valid one.
        clock->advance(std::chrono::seconds(3));
    }
    std::shared_ptr<Marks> freshMarks() { return std::make_shared<Marks>("take-9", clock->uptimeNanos(), 0); }
    Drained realtimeMarked(std::string raw, std::shared_ptr<Marks> marks, bool enhance = true) {
        return drain(pipeline.runPretranscribed(std::move(raw), DictionarySnapshot(sampleDictionary()), enhance,
                                                FormattingMode::clean, std::nullopt, "en", false, "take-9", nullptr,
                                                nullptr, std::move(marks), {}));
    }
};

TEST_F(LatencyTest, ThePostStageMarksEvidenceEffortSkipTimingAndFinalText) {
    EnhancerReply failing = cleanupAnswer({"Half "});
    failing.error = std::make_exception_ptr(ScrivetError::network("offline"));
    EnhancerReply cancelled;
    cancelled.error = std::make_exception_ptr(ScrivetError::cancelled());
    struct Case {
        std::string name;
        std::string raw;
        bool enhance;
        EnhancerReply reply;
        std::optional<EnhanceServerTiming> timing;
        std::optional<Marks::Effort> effort;
        Marks::Skip skip;
        std::optional<std::int64_t> serverTotalMs;
        std::optional<std::int64_t> isolateBootMs;
        bool cleanupRuns;
        // Also decides how many ticks are expected: two for a finished take, one for a cancelled
        // one.
        bool finished; // false: the take failed and marks no final text
    };
    // A skipped model gives the effort "skip" along with a reason: short3 for the short text,
    // other when clean-up is off. The timing 412, "medium", 38 is taken over as it is. With -5 and
    // "high" nothing is recorded: the negative total and the effort are both left empty. The
    // failed stream still finishes, because its fallback text counts as final.
    const std::vector<Case> cases = {
        {"clean-up off", "this is a much longer sentence", false, {}, std::nullopt, Marks::Effort::skip,
         Marks::Skip::other, std::nullopt, std::nullopt, false, true},
        {"short plain English", "hello there", true, {}, std::nullopt, Marks::Effort::skip, Marks::Skip::short3,
         std::nullopt, std::nullopt, false, true},
        {"streamed with the server's timing", "zylo is here today", true, cleanupAnswer({"Zylo is here today."}),
         EnhanceServerTiming{412, "medium", 38}, Marks::Effort::medium, Marks::Skip::notSkipped, 412, 38, true,
         true},
        {"an effort the server does not name", "zylo is here today", true, cleanupAnswer({"Zylo."}),
         EnhanceServerTiming{-5, "high", std::nullopt}, std::nullopt, Marks::Skip::notSkipped, std::nullopt,
         std::nullopt, true, true},
        {"a failed stream falls back", "zylo is here today", true, failing, std::nullopt, std::nullopt,
         Marks::Skip::notSkipped, std::nullopt, std::nullopt, true, true},
        {"a cancelled clean-up", "zylo is here today", true, cancelled, std::nullopt, std::nullopt,
         Marks::Skip::notSkipped, std::nullopt, std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read anew for each case, because the clock has moved 7 ms further after each one that
        // called the enhancer.
        const std::uint64_t start = clock->uptimeNanos();
        // Ticks are nanoseconds, so the enhancer's 7 ms are 7,000,000.
        const std::uint64_t finalTick = start + (c.cleanupRuns ? 7'000'000u : 0u);
        cleanup->setReply(c.reply);
        timed->timing = c.timing;
        auto marks = freshMarks();
        realtimeMarked(c.raw, marks, c.enhance);
        const Marks::Snapshot snapshot = marks->snapshot();
        EXPECT_EQ(marks->tick(Stage::evidenceAccepted), start);
        EXPECT_EQ(marks->tick(Stage::finalTextReady), c.finished ? std::optional(finalTick) : std::nullopt);
        EXPECT_EQ(snapshot.ticks.size(), c.finished ? 2u : 1u);
        EXPECT_EQ(snapshot.effort, c.effort);
        EXPECT_EQ(snapshot.skip, c.skip);
        EXPECT_EQ(snapshot.serverTotalMs, c.serverTotalMs);
        EXPECT_EQ(snapshot.isolateBootMs, c.isolateBootMs);
        // No host resolver is set in this fixture, so no route is recorded.
        EXPECT_EQ(snapshot.route, std::nullopt);
    }
}

TEST_F(LatencyTest, OnlyARunWithMarksAsksForTheServersTiming) {
    cleanup->setReply(cleanupAnswer({"Zylo."}));
    realtimeMarked("zylo is here today", freshMarks());
    realtimeMarked("zylo is here today", nullptr);
    const auto requests = cleanup->requests();
    ASSERT_EQ(requests.size(), 2u);
    // The requests differ in nothing but the marks, so the callback's presence follows from them
    // alone.
    EXPECT_TRUE(static_cast<bool>(requests[0].onServerTiming));
    EXPECT_FALSE(static_cast<bool>(requests[1].onServerTiming));
}

TEST_F(LatencyTest, TheBatchRunMarksTheTakesClockAndMarksAroundTheCleanUp) {
    auto latencyClock = std::make_shared<TakeLatencyClock>(TakeLatencyClock::Platform::linuxDesktop, true, *clock);
    latencyClock->begin(std::string("take-5"), true);
    // Kept in a variable because the second half swaps in a new clock and new marks and builds
    // another context from it. It has no durability, so the script key stays "*".
    ASRTakeRequestContextOptions options;
    options.latencyClock = latencyClock;
    options.latencyMarks = std::make_shared<Marks>("take-5", clock->uptimeNanos(), 0);
    const ASRTakeRequestContext context("take-5", "2026-12-12", options);
    // The fake recognizer takes no time on the manual clock, so the transcript is ready at this
    // same tick.
    const std::uint64_t recognized = clock->uptimeNanos();

    asr->script("*", {ASRReply::text("guten tag zusammen", "de")});
    cleanup->setReply(cleanupAnswer({"Guten Tag zusammen."}));
    const auto drained = drain(batch(toneWAV(), "", true, {"de"}, context));
    ASSERT_EQ(drained.names().back(), "completed");
    EXPECT_EQ(latencyClock->tick(Stage::rawTranscriptReady), recognized);
    // The take's clock and the marks are separate recorders, and both must show the final text 7
    // ms after recognition.
    EXPECT_EQ(latencyClock->tick(Stage::finalTextReady), recognized + 7'000'000);
    EXPECT_EQ(options.latencyMarks->tick(Stage::evidenceAccepted), recognized);
    EXPECT_EQ(options.latencyMarks->tick(Stage::finalTextReady), recognized + 7'000'000);
    EXPECT_EQ(options.latencyMarks->snapshot().skip, Marks::Skip::notSkipped);
    EXPECT_EQ(lines("latency").size(), 1u);

    // A transcript the filter empties marks nothing on the clock.
    auto idleClock = std::make_shared<TakeLatencyClock>(TakeLatencyClock::Platform::linuxDesktop, true, *clock);
    // A new clock and new marks are used so that ticks left by the first take cannot be mistaken
    // for this one's.
    idleClock->begin(std::string("take-6"), true);
    options.latencyClock = idleClock;
    options.latencyMarks = std::make_shared<Marks>("take-6", clock->uptimeNanos(), 0);
    asr->script("*", {ASRReply::text("thanks for watching", "de")});
    EXPECT_EQ(drain(batch(toneWAV(), "", true, {"de"}, ASRTakeRequestContext("take-6", "2026-12-12", options))).names(),
              Names{"noSpeech"});
    EXPECT_EQ(idleClock->tick(Stage::rawTranscriptReady), std::nullopt);
    EXPECT_EQ(idleClock->tick(Stage::finalTextReady), std::nullopt);
    // Not even the evidence mark is set, since the take ends before the clean-up stage.
    EXPECT_EQ(options.latencyMarks->snapshot().ticks.size(), 0u);
}

// --- Live clean-up preview ------------------------------------------------------------------------------

class PreviewTest : public RunTest {
protected:
    // Blocks until there is a result. The deadline of 4 seconds runs on the manual clock, so it
    // cannot pass unless a test moves the clock.
    PreviewCleanupResult preview(std::string raw, std::string language = "en", double deadline = 4) {
        return pipeline.previewCleanup(raw, sampleDictionary(), FormattingMode::clean, std::nullopt, language,
                                       std::nullopt, "take-1", deadline);
    }
};

TEST_F(PreviewTest, LimitsAndShortEnglishAreAnsweredWithoutARequest) {
    EXPECT_EQ(preview(""), PreviewCleanupResult::unavailable());
    EXPECT_EQ(preview(std::string(6001, 'a')), PreviewCleanupResult::unavailable());
    // Two plain English words need no model, but hygiene still applies: straight apostrophe and
    // quotes, and three dots for the ellipsis.
    EXPECT_EQ(preview("it\u2019s \u201cfine\u201d\u2026"), PreviewCleanupResult::cleaned("it's \"fine\"..."));
    EXPECT_TRUE(cleanup->requests().empty());
    cleanup->setReply(cleanupAnswer({"A"}));
    std::string longest;
    while (longest.size() < 6000) longest += "hello ";
    // "hello " has six characters, so a thousand copies give exactly 6000, the longest text that
    // is accepted. One more character makes it unavailable below.
    ASSERT_EQ(longest.size(), 6000u);
    EXPECT_EQ(preview(longest), PreviewCleanupResult::cleaned("A"));
    EXPECT_EQ(preview(longest + "x"), PreviewCleanupResult::unavailable());
    // Just the text of 6000 characters led to a request; the longer one was turned away before the
    // service was asked.
    EXPECT_EQ(cleanup->requests().size(), 1u);
}

TEST_F(PreviewTest, TheModelsAnswerDecides) {
    // The done event sits between two pieces of content, and the piece after it still counts.
    // Joined and trimmed they give "Hello, world."
    EnhancerReply withDone = cleanupAnswer({"  Hello, "}, EnhancementUsage{});
    withDone.events.push_back(EnhancementEvent::content("world.  "));
    EnhancerReply tooMany;
    tooMany.error = std::make_exception_ptr(ScrivetError::http(429, "slow down"));
    EnhancerReply broken;
    broken.error = std::make_exception_ptr(ScrivetError::http(500, ""));
    EnhancerReply offline;
    offline.error = std::make_exception_ptr(ScrivetError::network("offline"));
    struct Case {
        std::string name;
        EnhancerReply reply;
        PreviewCleanupResult expected;
    };
    // Status 429 is reported separately so that a caller can tell a rate limit from other trouble.
    // A blank answer, another status and a network error all come back as unavailable, and none of
    // them throws.
    const std::vector<Case> cases = {
        {"done in the middle", withDone, PreviewCleanupResult::cleaned("Hello, world.")},
        {"blank", cleanupAnswer({" \n "}), PreviewCleanupResult::unavailable()},
        {"429", tooMany, PreviewCleanupResult::rateLimited()},
        {"500", broken, PreviewCleanupResult::unavailable()},
        {"network", offline, PreviewCleanupResult::unavailable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cleanup->setReply(c.reply);
        // German is used so that three words do not take the short English path, which would
        // answer without the service.
        EXPECT_EQ(preview("hallo welt heute", "de"), c.expected);
    }
    // Requests are recorded before the reply is played, so the last one is there even though its
    // case failed.
    const auto r = cleanup->requests().back();
    EXPECT_TRUE(r.preview);
    EXPECT_EQ(r.language, "de");
    EXPECT_EQ(r.takeId, "take-1");
    EXPECT_FALSE(static_cast<bool>(r.onSonioxComplete));
}

TEST_F(PreviewTest, TheDeadlineWinsOverAModelStillStreaming) {
    EnhancerReply holding = cleanupAnswer({"Some text"});
    holding.hold = true;
    cleanup->setReply(holding);
    // The preview blocks its thread, so it runs in a task while the test's own thread moves the
    // clock.
    Task<PreviewCleanupResult> call([&](CancelToken) { return preview("hallo welt heute", "de", 4); });
    // The deadline must be waiting on the clock before the clock moves; otherwise its four seconds
    // could start after the advance and not run out.
    ASSERT_TRUE(clock->waitForSleepers(1));
    // Makes sure the model has begun its answer and is stuck in it, so the deadline really
    // interrupts a running stream.
    ASSERT_TRUE(cleanup->waitUntilHeld());
    clock->advance(std::chrono::seconds(4));
    // "Some text" had already arrived, but an unfinished answer is discarded and not shown as
    // cleaned.
    EXPECT_EQ(call.value(), PreviewCleanupResult::unavailable());
    // The model's stream has been cancelled by the time the preview returns, so no request is left
    // running behind it.
    EXPECT_EQ(cleanup->cancelledStreams(), 1);
}

} // namespace
