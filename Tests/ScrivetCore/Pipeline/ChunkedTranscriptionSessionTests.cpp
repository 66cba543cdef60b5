// The chunked session with a scripted recognizer: every chunk recognized by its own task while the
// take goes on, finishing and joining, cancellation, a failing chunk, planned chunks, and the bias
// recipe chosen from the chunks already recognized.

#include "ChunkFakes.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using namespace scrivet;
using namespace scrivet::test;

namespace {

using Session = ChunkedTranscriptionSession;

// All sessions of one test share the recognizer, so its counters add up across them.
class ChunkSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<ChunkTranscriber> asr = std::make_shared<ChunkTranscriber>();
    ScopedMemoryLog log;

    // Retries are counted on top of the first attempt. Without a provider the chunks run without a
    // bias prompt.
    std::shared_ptr<Session> session(Session::PromptProvider provider = nullptr, int retries = 1,
                                     std::optional<ASRTakeRequestContext> context = std::nullopt) {
        return Session::make(asr, TranscriptionEngine::groq, std::move(provider), smallChunking(), retries, "en",
                             std::move(context), 2, *SystemClock::shared());
    }
    // 10 s of speech cut at 3 s: three chunks while speaking, the fourth at the stop.
    static std::vector<float> tenSeconds() { return tone(160000); }

    // Ranges are given in samples as start and exclusive end, and sequences are numbered from 0 in
    // list order. Tests that need an unsound plan change the entries afterwards.
    static DurableChunkPlan plan(std::vector<std::pair<std::int64_t, std::int64_t>> ranges) {
        DurableChunkPlan p;
        p.recipeVersion = 2;
        std::int64_t sequence = 0;
        for (auto [start, end] : ranges)
            p.entries.push_back({sequence++, start, end, 16000, false, 0, std::nullopt});
        return p;
    }
};

TEST_F(ChunkSessionTest, EveryCutChunkIsRecognizedWhileTheTakeGoesOnWithOneRequestEach) {
    asr->holdEveryChunk();
    auto s = session();
    feed(*s, tenSeconds());
    // The three chunks cut while speaking are all in flight before the stop.
    ASSERT_TRUE(asr->waitForInFlight(3));
    EXPECT_EQ(asr->calls().size(), 3u);
    EXPECT_TRUE(s->hasEmittedChunks());

    // finish blocks until every chunk has ended, and the chunks are held, so it needs its own task
    // while the test waits for the fourth request and then releases them.
    Task<std::optional<ChunkedTranscriptionResult>> finishing([s](CancelToken) { return s->finish(); });
    ASSERT_TRUE(asr->waitForInFlight(4));
    asr->release();
    const auto result = finishing.value();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->chunkCount, 4);
    EXPECT_EQ(result->droppedChunkCount, 0);
    EXPECT_EQ(result->rawTranscript, "chunk 0 words chunk 1 words chunk 2 words chunk 3 words");
    EXPECT_EQ(result->detectedLanguage, "en");
    // No chunk is ever recognized twice: at most one request per chunk in flight.
    EXPECT_EQ(asr->maxInFlight(), 4);
    // A multiset keeps duplicates, so a chunk requested twice would show up here.
    EXPECT_EQ(asr->chunkSequences(), (std::multiset<std::int64_t>{0, 1, 2, 3}));
    // Chunk 1 starts one overlap before the cut; its frames are measured from the end of the overlap.
    std::map<std::int64_t, DurableASRChunkRange> ranges;
    // Requests arrive in no fixed order, so they are looked up by sequence.
    for (const auto& call : asr->calls()) ranges[call.chunkRange->sequence] = *call.chunkRange;
    EXPECT_EQ(ranges[0], (DurableASRChunkRange{0, 0, 48000}));
    // The overlap is 4,000 samples: 48,000 - 4,000 = 44,000. Chunk 1 ends at 44,000 + 48,160 =
    // 92,160, so a chunk 2 of the same length runs from 88,160 to 136,320, and chunk 3 starts
    // 4,000 before that, at 132,320, and takes the rest of the take.
    EXPECT_EQ(ranges[1], (DurableASRChunkRange{1, 44000, 48160}));
    EXPECT_EQ(ranges[3], (DurableASRChunkRange{3, 132320, 160000 - 132320}));
}

TEST_F(ChunkSessionTest, ATakeWithinTheGateStartsNothingAndFinishesWithoutAResult) {
    ASRTakeRequestContext::Options options;
    options.stopReadinessEnabled = true;
    ASRTakeRequestContext context("take-1", "2026-12-12", options);
    int fired = 0;
    // The callback is armed once on this context, and the sessions receive copies. That it still
    // fires through the second one shows that the copies share their state.
    ASSERT_TRUE(context.armStopASRReady([&] { ++fired; }));
    auto s = session(nullptr, 1, context);
    // One second is exactly the gate, and the take has to be longer to be chunked. The missing
    // result tells the caller to use another path.
    feed(*s, tone(16000));
    EXPECT_FALSE(s->finish().has_value());
    EXPECT_TRUE(asr->calls().empty());
    EXPECT_EQ(fired, 0);

    auto longer = session(nullptr, 1, context);
    // 1.25 s passes the gate but is shorter than the 3 s cut, so its only chunk is made at the
    // stop. The callback, left armed by the first session, fires now.
    feed(*longer, tone(20000));
    EXPECT_TRUE(longer->finish().has_value());
    EXPECT_EQ(fired, 1);
}

TEST_F(ChunkSessionTest, CancellingStopsTheChunkTasksAndFinishReportsTheCancellation) {
    asr->holdEveryChunk();
    auto s = session();
    feed(*s, tenSeconds());
    ASSERT_TRUE(asr->waitForInFlight(3));
    s->cancel();
    ASSERT_TRUE(asr->waitForEnded(3));
    // Every chunk has already ended, yet finish throws instead of returning a partial transcript.
    EXPECT_THROW(s->finish(), CancellationError);

    // A finish whose own task is cancelled stops before awaiting anything.
    auto other = session();
    feed(*other, tenSeconds());
    CancelSource source;
    // The stop is requested before finish is called. Its chunks are still held, so a finish that
    // awaited them first would never return.
    source.request_stop();
    EXPECT_THROW(other->finish(source.get_token()), CancellationError);
    // Ends the tasks still held by the recognizer before the test leaves its scope.
    other->cancelAndWait();
}

TEST_F(ChunkSessionTest, AFailingChunkFailsTheFinishAfterTheChunksBeforeIt) {
    // Only chunk 1 is held, so chunks 0, 2 and 3 can end, which are the three awaited below. Chunk
    // 3 is cut at the stop, so finish must already be running for it to fail.
    asr->hold(1);
    asr->script(3, {{"", std::make_exception_ptr(ScrivetError::invalidAudio("bad chunk"))}});
    auto s = session();
    feed(*s, tenSeconds());
    Task<std::optional<ChunkedTranscriptionResult>> finishing([s](CancelToken) { return s->finish(); });
    // Chunk 3 has failed while chunk 1 is still held: finish still waits for chunk 1.
    ASSERT_TRUE(asr->waitForEnded(3));
    // Chunks are awaited in sequence order, so a later failure is not reported until the earlier
    // ones are settled.
    EXPECT_FALSE(finishing.isDone());
    asr->release();
    try {
        finishing.value();
        ADD_FAILURE() << "finish succeeded";
    } catch (const ScrivetError& e) {
        EXPECT_EQ(e, ScrivetError::invalidAudio("bad chunk"));
    }
}

TEST_F(ChunkSessionTest, ChunksWithoutSpeechOrTextAreDroppedAndTheirNeighboursJoined) {
    // An answer of blanks drops chunk 1 after its request was made; chunk 2 below is dropped
    // before one is made.
    asr->script(1, {{"   "}});
    auto s = session();
    std::vector<float> samples = tenSeconds();
    // Chunk 2 (take samples 88000 to 136000) is silence: no request at all.
    std::fill(samples.begin() + 88000, samples.begin() + 136000, 0.0f);
    feed(*s, samples);
    const auto result = s->finish();
    ASSERT_TRUE(result.has_value());
    // Dropped chunks stay in the chunk count: 4 counted, 2 dropped, and the remaining two texts
    // are joined without a double space.
    EXPECT_EQ(result->chunkCount, 4);
    EXPECT_EQ(result->droppedChunkCount, 2);
    EXPECT_EQ(result->rawTranscript, "chunk 0 words chunk 3 words");
    EXPECT_EQ(asr->chunkSequences().count(2), 0u);
}

TEST_F(ChunkSessionTest, APlanIsDispatchedWholeAndJoinedInSequenceOrder) {
    // Chunks 1 and 2 end before chunk 0, so joining by completion order would give the wrong text.
    asr->hold(0);
    auto s = session();
    const auto samples = tone(48000);
    // Each range starts 4,000 samples before the previous one ends, and the last one ends exactly
    // at the sample count, which is still valid.
    ASSERT_TRUE(s->appendPlanned(samples, plan({{0, 16000}, {12000, 32000}, {28000, 48000}})));
    // Live audio after a plan is ignored: the segmenter never sees it.
    feed(*s, samples);
    EXPECT_EQ(s->totalDuration(), 0.0);
    EXPECT_FALSE(s->hasEmittedChunks());
    // There is nothing to sever once a plan has been dispatched, even though no live chunk was
    // emitted.
    EXPECT_FALSE(s->severIfNoChunkEmitted());
    ASSERT_TRUE(asr->waitForEnded(2));
    asr->release();
    const auto result = s->finish();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->chunkCount, 3);
    EXPECT_EQ(result->rawTranscript, "chunk 0 words chunk 1 words chunk 2 words");
    const auto calls = asr->calls();
    // The live audio fed after the plan caused no fourth request.
    ASSERT_EQ(calls.size(), 3u);
}

TEST_F(ChunkSessionTest, UnsoundPlansAreRefusedWithNothingDispatched) {
    const auto samples = tone(48000);
    struct Case {
        const char* name;
        DurableChunkPlan plan;
    };
    auto repeated = plan({{0, 16000}, {12000, 32000}});
    repeated.entries[1].sequence = 0;
    // The end is one sample past the 48,000 available.
    auto beyond = plan({{0, 16000}, {12000, 48001}});
    auto unknownResolution = plan({{0, 16000}});
    unknownResolution.entries[0].resolution = "bogus";
    auto overlapTooLong = plan({{0, 16000}});
    // The entry is 16,000 samples long, so a carried overlap of 16,001 could not fit in it.
    overlapTooLong.entries[0].overlapCarrySamples = 16001;
    auto emptyRange = plan({{100, 100}});
    auto noRate = plan({{0, 16000}});
    noRate.entries[0].sampleRate = 0;
    const Case cases[] = {{"repeated sequence", repeated}, {"beyond the samples", beyond},
                          {"unknown resolution", unknownResolution}, {"overlap longer than the entry", overlapTooLong},
                          {"empty range", emptyRange}, {"no sample rate", noRate}, {"no entries", DurableChunkPlan{}}};
    for (const auto& c : cases) {
        auto s = session();
        EXPECT_FALSE(s->appendPlanned(samples, c.plan)) << c.name;
        // Still open: a sound plan is accepted afterwards.
        EXPECT_TRUE(s->appendPlanned(samples, plan({{0, 16000}}))) << c.name;
        EXPECT_EQ(s->finish()->chunkCount, 1);
    }
    // One request for each case: they all come from the sound plans, and a refused plan sent none,
    // not even for its valid entries.
    EXPECT_EQ(asr->calls().size(), std::size(cases));

    // A completed resolution is transcribed like any other entry.
    auto completed = plan({{0, 16000}});
    completed.entries[0].resolution = "completed";
    auto s = session();
    EXPECT_TRUE(s->appendPlanned(samples, completed));
    // A second plan would dispatch the same sequences again.
    EXPECT_FALSE(s->appendPlanned(samples, plan({{16000, 32000}})));
    EXPECT_EQ(s->finish()->chunkCount, 1);

    auto live = session();
    // Even an empty append makes the session a live one, and after that a plan is refused.
    live->append({});
    EXPECT_FALSE(live->appendPlanned(samples, plan({{0, 16000}})));
}

TEST_F(ChunkSessionTest, SeveringBeforeTheFirstChunkFinishesWithAnEmptyResult) {
    auto s = session();
    feed(*s, tone(8000));
    // From here on the session drops the audio it is fed, so the ten seconds below create no
    // chunk.
    EXPECT_TRUE(s->severIfNoChunkEmitted());
    feed(*s, tenSeconds());
    EXPECT_FALSE(s->hasEmittedChunks());
    // The result is present but empty, unlike the missing result of a take within the gate.
    EXPECT_EQ(s->finish(), (ChunkedTranscriptionResult{"", 0, 0, std::nullopt}));
    EXPECT_TRUE(asr->calls().empty());

    auto cut = session();
    feed(*cut, tenSeconds());
    // Severing is refused once a chunk was emitted, and the running chunks have to be ended before
    // the test leaves.
    EXPECT_FALSE(cut->severIfNoChunkEmitted());
    cut->cancelAndWait();
}

// --- Recipe selection ----------------------------------------------------------------------------------

struct RecordingProvider {
    std::shared_ptr<std::vector<std::string>> contexts = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> terms{"Zylo", "Acme"};
    Session::PromptProvider provider() const {
        // The closure copies the pointer to the context list, so what it records stays visible in
        // the struct. The terms are copied by value, so they must be changed before provider() is
        // called.
        return [contexts = contexts, terms = terms](const std::string& context) -> std::optional<ChunkBiasPrompt> {
            contexts->push_back(context);
            return ChunkBiasPrompt{terms, "The transcript may mention Zylo and Acme."};
        };
    }
};

// Without a checkpoint the context is durable but has no partial text to offer.
ASRTakeRequestContext durable(std::optional<DurableASRPartialCheckpoint> checkpoint = std::nullopt) {
    ASRTakeRequestContext::Options options;
    options.durabilityEnabled = true;
    if (checkpoint)
        options.partialCheckpointSource = std::make_shared<FixedDurableASRPartialCheckpointSource>(std::move(checkpoint));
    return ASRTakeRequestContext("take-1", "2026-12-12", options);
}

TEST_F(ChunkSessionTest, TheRecipeOfADurableTakeReadsOnlyTheUnbrokenRunOfFinishedChunks) {
    RecordingProvider recording;
    auto s = session(recording.provider(), 1, durable());
    s->recordCompletedText(0, "first part");
    // Chunk 1 is missing, so the unbroken run ends at chunk 0.
    s->recordCompletedText(2, "third part");
    const auto selection = s->nextRecipeSelection({3, 96000, 48000});
    EXPECT_EQ(*recording.contexts, std::vector<std::string>{"first part"});
    ASSERT_TRUE(selection.coordinate.has_value());
    EXPECT_EQ(selection.coordinate->policyVersion, 2);
    // This is the sequence of the last chunk that was read. The partial generation is empty
    // because finished text was available and no partial was needed.
    EXPECT_EQ(selection.coordinate->chunkContextThrough, 0);
    EXPECT_EQ(selection.coordinate->partialGeneration, std::nullopt);
    EXPECT_EQ(selection.coordinate->startFrame, 96000u);
    EXPECT_EQ(selection.coordinate->frameCount, 48000u);
    EXPECT_EQ(selection.bias->terms, (std::vector<std::string>{"Zylo", "Acme"}));
    EXPECT_EQ(s->biasPromptTermsUsed(), (std::vector<std::string>{"Zylo", "Acme"}));
    EXPECT_EQ(log.sink().messages("bias"), std::vector<std::string>{"chunk bias promptTerms=[Zylo, Acme]"});

    // Without durability every finished chunk counts, gaps allowed.
    RecordingProvider plain;
    auto p = session(plain.provider());
    p->recordCompletedText(0, "first part");
    p->recordCompletedText(2, "third part");
    // The coordinate exists only for durable takes.
    EXPECT_FALSE(p->nextRecipeSelection({3, 96000, 48000}).coordinate.has_value());
    EXPECT_EQ(*plain.contexts, std::vector<std::string>{"first part third part"});
}

TEST_F(ChunkSessionTest, WithoutFinishedChunksTheRecipeReadsTheCheckpointOrTheLivePartial) {
    RecordingProvider recording;
    // For a durable take the checkpoint is read and the live partial set below is ignored.
    // Generation 7 is kept in the coordinate.
    auto s = session(recording.provider(), 1, durable(DurableASRPartialCheckpoint{7, "zylo said"}));
    s->updateLivePartial("not durable");
    const auto selection = s->nextRecipeSelection({0, 0, 48000});
    EXPECT_EQ(*recording.contexts, std::vector<std::string>{"zylo said"});
    EXPECT_EQ(selection.coordinate->partialGeneration, 7u);
    EXPECT_EQ(selection.coordinate->chunkContextThrough, std::nullopt);

    RecordingProvider none;
    auto bare = session(none.provider(), 1, durable());
    const auto unbiased = bare->nextRecipeSelection({0, 0, 48000});
    // With neither finished text nor a checkpoint the provider is not even asked, but the chunk
    // still gets a coordinate, with no bias.
    EXPECT_TRUE(none.contexts->empty());
    EXPECT_FALSE(unbiased.bias.has_value());
    ASSERT_TRUE(unbiased.coordinate.has_value());
    EXPECT_EQ(unbiased.coordinate->partialGeneration, std::nullopt);

    RecordingProvider partial;
    auto live = session(partial.provider());
    live->updateLivePartial("  the zylo partial ");
    live->nextRecipeSelection({0, 0, 48000});
    // The live partial is passed on untrimmed.
    EXPECT_EQ(*partial.contexts, std::vector<std::string>{"  the zylo partial "});

    RecordingProvider empty;
    // Cleared before provider() takes its copy. A prompt without terms then counts as no bias at
    // all, and no terms are recorded.
    empty.terms.clear();
    auto termless = session(empty.provider());
    termless->updateLivePartial("something");
    EXPECT_FALSE(termless->nextRecipeSelection({0, 0, 48000}).bias.has_value());
    EXPECT_TRUE(termless->biasPromptTermsUsed().empty());
}

TEST_F(ChunkSessionTest, TheSessionLockIsFreeWhileARecipeIsBuiltFromFinishedChunks) {
    // The provider blocks in the middle of a selection; the capture path and the term readers, which
    // take the session's lock, must get through meanwhile.
    std::promise<void> entered;
    std::promise<void> proceed;
    // A shared_future can be copied together with the closure; a plain future could not.
    std::shared_future<void> proceedFuture = proceed.get_future().share();
    auto s = session([&entered, proceedFuture](const std::string&) -> std::optional<ChunkBiasPrompt> {
        // A promise can be set only once, so a second call of the provider would throw here.
        entered.set_value();
        proceedFuture.wait();
        return ChunkBiasPrompt{{"Zylo"}, "The transcript may mention Zylo."};
    });
    for (int i = 0; i < 40; ++i) s->recordCompletedText(i, "a long finished chunk text number " + std::to_string(i));
    Task<Session::ChunkRecipeSelection> selecting(
        [s](CancelToken) { return s->nextRecipeSelection({40, 0, 48000}); });
    // From this point the selection is inside the provider. If the session still held its lock,
    // the calls below would block and proceed would never be set.
    entered.get_future().wait();
    feed(*s, tone(8000));
    s->updateLivePartial("meanwhile");
    // Terms are recorded only after the provider has returned, so there are none yet. The duration
    // is 8,000 / 16,000 = 0.5 s.
    EXPECT_TRUE(s->biasPromptTermsUsed().empty());
    EXPECT_EQ(s->totalDuration(), 0.5);
    proceed.set_value();
    EXPECT_TRUE(selecting.value().bias.has_value());
}

TEST_F(ChunkSessionTest, TermRecordsKeepEachTermOnceAndTheFirstLanguageWins) {
    auto s = session();
    s->recordUsedPromptTerms({"Zylo", "Acme", "Zylo"});
    s->recordUsedPromptTerms({"Acme", "Kubernetes"});
    // Terms keep the order in which they were first seen, across calls as well as within one.
    EXPECT_EQ(s->biasPromptTermsUsed(), (std::vector<std::string>{"Zylo", "Acme", "Kubernetes"}));
    s->recordEchoedTerms({"Acme", "Acme"});
    EXPECT_EQ(s->promptEchoTermsObserved(), std::vector<std::string>{"Acme"});
    // A blank language is skipped and does not count as the first. " de " is trimmed and kept, and
    // "en" comes too late; a chunk recognized afterwards does not change it either.
    s->recordDetectedLanguage("  \n");
    s->recordDetectedLanguage(" de ");
    s->recordDetectedLanguage("en");
    s->appendPlanned(tone(16000), plan({{0, 16000}}));
    EXPECT_EQ(s->finish()->detectedLanguage, "de");
}

TEST_F(ChunkSessionTest, ATransientFailureIsRetriedWithoutThePromptButWithItsTerms) {
    asr->script(0, {{"", std::make_exception_ptr(ScrivetError::network("down"))}});
    RecordingProvider recording;
    auto s = session(recording.provider(), 2);
    // Set before the plan is dispatched, because without any text to read the first request would
    // carry no prompt.
    s->updateLivePartial("zylo");
    ASSERT_TRUE(s->appendPlanned(tone(16000), plan({{0, 16000}})));
    EXPECT_THROW(s->finish(), ScrivetError);
    const auto calls = asr->calls();
    // One attempt plus two retries. All of them fail, so finish throws.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].prompt.has_value());
    EXPECT_FALSE(calls[1].prompt.has_value());
    EXPECT_FALSE(calls[2].prompt.has_value());
    for (const auto& call : calls) {
        // The terms stay on every attempt, although only the first one sends the prompt.
        EXPECT_EQ(call.promptTerms, (std::vector<std::string>{"Zylo", "Acme"}));
        EXPECT_FALSE(call.operationKind.has_value()); // neither durable nor timed
    }
    const auto lines = log.sink().messages("bias");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "chunk retry attempt 1: bias prompt dropped"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "chunk retry attempt 2: bias prompt dropped"), 1);

    // A failure that is not transient is not retried.
    auto permanent = std::make_shared<ChunkTranscriber>();
    // Two retries are allowed here as well, but a 404 is final after one request.
    permanent->script(0, {{"", std::make_exception_ptr(ScrivetError::http(404, "gone"))}});
    auto once = Session::make(permanent, TranscriptionEngine::groq, nullptr, smallChunking(), 2, "en", std::nullopt, 2,
                              *SystemClock::shared());
    once->appendPlanned(tone(16000), plan({{0, 16000}}));
    EXPECT_THROW(once->finish(), ScrivetError);
    EXPECT_EQ(permanent->calls().size(), 1u);
}

TEST_F(ChunkSessionTest, ADurableChunkCarriesItsOperationKindAndRegistersItsRecipe) {
    auto context = durable();
    auto s = session(nullptr, 1, context);
    // The session works on a copy of the context, and its registration is seen through the test's
    // own copy further down.
    s->appendPlanned(tone(32000), plan({{0, 16000}, {12000, 32000}}));
    const auto result = s->finish();
    ASSERT_TRUE(result.has_value());
    std::multiset<std::string> kinds;
    for (const auto& call : asr->calls()) kinds.insert(call.operationKind.value_or("-"));
    // The kind ends in "unbiased" because there is no provider. The coordinate itself is
    // registered under the shorter key "chunk/1".
    EXPECT_EQ(kinds, (std::multiset<std::string>{"chunk/0/unbiased", "chunk/1/unbiased"}));
    // The coordinate registered for chunk 1 is fixed: another recipe for it is refused.
    ASRRecipeCoordinate other;
    other.policyVersion = 2;
    other.startFrame = 1;
    other.frameCount = 2;
    EXPECT_FALSE(context.registerRecipeCoordinate("chunk/1", other));
}

} // namespace

namespace {

// Cycles through 13 words: 39 words are three full rounds, and 10 words stop after "shows".
std::string variedWords(std::size_t n) {
    static const char* const words[] = {"the", "quarterly", "report", "covers", "sales", "in", "northern",
                                        "regions", "and", "shows", "steady", "growth", "overall"};
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ' ';
        out += words[i % std::size(words)];
    }
    return out;
}

// A biased chunk of 12 s of speech whose biased answer is sparse: the unbiased re-pass replaces it
// only when the biased result collapsed (re-pass words ≥ 1.4 × biased words + 25).
TEST_F(ChunkSessionTest, ASparseBiasedChunkIsReplacedOnlyByACollapsingRepass) {
    // With 10 biased words the threshold is 1.4 × 10 + 25 = 39, so 39 words replace the biased
    // text and 38 do not.
    for (const std::size_t repassWords : {39u, 38u}) {
        auto transcriber = std::make_shared<ChunkTranscriber>();
        // The first answer goes to the biased request, the second to the re-pass.
        transcriber->script(0, {{variedWords(10)}, {variedWords(repassWords)}});
        RecordingProvider recording;
        auto s = Session::make(transcriber, TranscriptionEngine::groq, recording.provider(), smallChunking(), 1, "en",
                               std::nullopt, 2, *SystemClock::shared());
        // Needed before the dispatch so that the chunk is biased at all.
        s->updateLivePartial("zylo");
        // The planned range is sent as a single chunk, although live audio would have been cut at
        // 3 s.
        ASSERT_TRUE(s->appendPlanned(tone(12 * 16000), plan({{0, 12 * 16000}})));
        const auto result = s->finish();
        ASSERT_TRUE(result.has_value());
        const auto calls = transcriber->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].prompt.has_value());
        EXPECT_FALSE(calls[1].prompt.has_value());
        // A re-pass drops the terms along with the prompt, whereas a retry keeps its terms.
        EXPECT_TRUE(calls[1].promptTerms.empty());
        const bool replaced = repassWords == 39;
        EXPECT_EQ(result->rawTranscript, variedWords(replaced ? 39 : 10)) << repassWords;
        const auto lines = log.sink().messages("bias");
        const bool rejected = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.rfind("chunk 0 bias REJECTED — collapsed to 10w over 12.000000s; kept unbiased re-pass 39w", 0) == 0;
        });
        EXPECT_EQ(rejected, replaced);
        // Both rounds write to the same log, so the rejection line from the 39-word round has to
        // go before the 38-word round looks for one.
        log.sink().clear();
    }
}

} // namespace
