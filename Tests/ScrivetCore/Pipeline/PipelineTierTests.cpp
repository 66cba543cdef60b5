// The recognition side of the take pipeline: the tier choice and its routes, the retrying and
// replay-aware recognition call, the spoken-address, speculative and rescue passes.

#include "PipelineFakes.hpp"
#include "ScrivetCore/Model/ASRRetryClassifier.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "Support/OutboxFakes.hpp"

#include <gtest/gtest.h>

using namespace scrivet;
using namespace scrivet::test;

namespace {

// Runs the pipeline's recognition side against a transcriber that answers from a script, so that
// the number, order and recipe of its passes can be checked without a service. A test scripts
// replies under an operation kind such as short/detect, calls a pipeline method, then compares the
// calls made, the tier chosen and the lines written to the bias log. The fixtures derived from
// this one add a fake outbox for replays, and start further along the path for the English and
// address passes. Scripts, calls and log lines build up within a test, so tables that loop over
// cases have to reset what they assert on.
class TierTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedTranscriber> asr = std::make_shared<ScriptedTranscriber>();
    std::shared_ptr<ScriptedEnhancer> cleanup = std::make_shared<ScriptedEnhancer>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Members are initialised in the order they are declared, so the three fakes must stay above
    // this line. The manual clock moves when a test advances it, so a pass that waits for a retry
    // blocks until then.
    DictationPipeline pipeline{asr, cleanup, DictionaryApplier(), 1, nullptr, *clock};
    UserDictionary dict = sampleDictionary();
    std::string wav = toneWAV();
    ScopedMemoryLog log;

    std::vector<std::string> biasLines() { return log.sink().messages("bias"); }
    // The whole line must match, including the word counts and term lists in it, so a change to
    // the wording of a bias line breaks these tests.
    bool logged(const std::string& line) {
        auto lines = biasLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // A durable take whose persisted partial is `partial`, so that every pass carries its kind.
    DictationPipeline::BiasedTranscription choose(std::vector<std::string> languages, std::string partial) {
        // A fresh context is built on each call. A context remembers the recipe first chosen under
        // a namespace, so sharing one between calls with different partials would make the second
        // call fail.
        return choose(languages, partial, durableContext(DurableASRPartialCheckpoint{1, partial}));
    }
    DictationPipeline::BiasedTranscription choose(std::vector<std::string> languages, std::string partial,
                                                  std::optional<ASRTakeRequestContext> context) {
        // The last argument is the namespace that prefixes the operation kinds: "short" is why the
        // scripts are keyed short/unbiased, short/detect and so on.
        return pipeline.transcribeBiased(wav, partial, dict, TranscriptionEngine::groq, languages, false, context, "short");
    }
};

// --- Tier choice: every route of the language selection -------------------------------------------

struct RouteCase {
    std::string name;
    std::vector<std::string> languages;
    std::string partial;
    // One reply for each expected pass, keyed by operation kind, so the order here does not
    // matter; the order of the passes is checked through kinds.
    std::vector<std::pair<std::string, ASRReply>> scripts;
    std::vector<std::string> kinds;
    // The tier names which evidence won in the end, not which passes ran: a take that starts on
    // the partial route can end as oneShotVerbatim or addressRescued.
    std::string tier;
    std::string effectiveLanguage;
    std::vector<std::string> promptTerms;
    std::string line; // a bias line the route writes ("" for none checked)
};

// The list of languages picks the route. One language pins the take, an empty list lets the
// service detect it, and several accept a detected language inside the set but run a second,
// snapped pass for one outside it.
TEST_F(TierTest, EveryLanguageRouteMakesItsPassesAndNamesItsTier) {
    // With {de, fr} and a first pass detected as en, the language is outside the set, so the take
    // is recognised again as de, the first in the list. With {en, de} and es detected, the snap
    // goes to English instead. Detected names are normalised, so "german" is reported as de, while
    // a pinned "DE" is reported as it was given. A partial with a near-match such as zylow, or
    // with a spoken address, loses its biasing role and the take starts from an unbiased pass.
    const std::vector<RouteCase> cases = {
        {"english without partial", {"en"}, "", {{"short/unbiased", ASRReply::text("the plan is ready")}},
         {"short/unbiased"}, "none", "en", {}, "tier=none (no partial, no term retrieved from the unbiased draft)"},
        {"live partial tier", {"en"}, "I talked to Zylo today about the plan",
         {{"short/partial-biased", ASRReply::text("I talked to Zylo today about the plan")}},
         {"short/partial-biased"}, "partial", "en", {"Zylo"}, "tier=partial promptTerms=[Zylo]"},
        {"near-match demotes", {"en"}, "we use Acme and zylow",
         {{"short/unbiased", ASRReply::text("we use Acme and zylow")}},
         {"short/unbiased"}, "oneShotVerbatim", "en", {"Acme"},
         "tier=partial DEMOTED to twoPass (speculative near-match in the partial)"},
        {"spoken address demotes", {"en"}, "send it to jane dot doe at example dot com",
         {{"short/unbiased", ASRReply::text("send it to jane dot doe at example dot com")},
          {"short/biased", ASRReply::text("send it to jane.doe@example.com")}},
         {"short/unbiased", "short/biased"}, "addressRescued", "en", {"jane.doe@example.com"},
         "tier=address(primary) promptTerms=[jane.doe@example.com]"},
        {"english pinned ignores the partial", {"EN"}, "I talked to Zylo today",
         {{"short/unbiased", ASRReply::text("nothing here")}}, {"short/unbiased"}, "none", "en", {}, ""},
        {"pinned non-English", {"DE"}, "", {{"short/pinned-unbiased", ASRReply::text("guten tag", "de")}},
         {"short/pinned-unbiased"}, "none", "DE", {}, "tier=none (pinned non-English: DE)"},
        {"auto-detect German", {}, "", {{"short/detect", ASRReply::text("guten tag", "german")}}, {"short/detect"},
         "none", "de", {}, "tier=none (auto-detected non-English: de)"},
        {"auto-detect English", {}, "", {{"short/detect", ASRReply::text("we use Acme", "english")}},
         {"short/detect"}, "oneShotVerbatim", "en", {"Acme"}, "tier=oneShotVerbatim promptTerms=[Acme]"},
        {"in-set non-English", {"de", "fr"}, "", {{"short/detect", ASRReply::text("bonjour", "fr")}}, {"short/detect"},
         "none", "fr", {}, "tier=none (detect-within-set in-set: fr set=[de, fr])"},
        {"out-of-set snaps to the primary", {"de", "fr"}, "",
         {{"short/detect", ASRReply::text("hello", "en")}, {"short/snap-primary", ASRReply::text("hallo", "de")}},
         {"short/detect", "short/snap-primary"}, "none", "de", {},
         "tier=none (detect-within-set out-of-set en -> snap to de set=[de, fr])"},
        {"out-of-set snaps to English", {"en", "de"}, "",
         {{"short/detect", ASRReply::text("hola", "es")}, {"short/snap-english", ASRReply::text("hello there")}},
         {"short/detect", "short/snap-english"}, "none", "en", {},
         "tier=detect-within-set out-of-set (es) -> snap to English (set=[en, de])"},
        {"in-set English", {"en", "de"}, "", {{"short/detect", ASRReply::text("hello there", "en")}}, {"short/detect"},
         "none", "en", {}, "tier=detect-within-set in-set English (set=[en, de])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new transcriber gives each case an empty call list and no scripts left from the case
        // before. The pipeline holds its own pointer, so it has to be handed the new one as well.
        asr = std::make_shared<ScriptedTranscriber>();
        pipeline.transcriber = asr;
        // Without this, a bias line written by an earlier case could satisfy the check of a later
        // one.
        log.sink().clear();
        for (const auto& [kind, reply] : c.scripts) asr->script(kind, {reply});
        const auto chosen = choose(c.languages, c.partial);
        EXPECT_EQ(asr->kinds(), c.kinds);
        EXPECT_EQ(chosen.tier, c.tier);
        EXPECT_EQ(chosen.effectiveLanguage, c.effectiveLanguage);
        EXPECT_EQ(chosen.promptTerms, c.promptTerms);
        if (!c.line.empty()) {
            EXPECT_TRUE(logged(c.line)) << ::testing::PrintToString(biasLines());
        }
    }
}

// The term found in the partial travels twice, inside the prompt sentence and as a separate list.
// The temperature is set to zero explicitly.
TEST_F(TierTest, PassesCarryTheirLanguagePromptAndTerms) {
    asr->script("short/partial-biased", {ASRReply::text("I talked to Zylo today")});
    choose({"en"}, "I talked to Zylo today");
    const auto calls = asr->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].language, "en");
    EXPECT_EQ(calls[0].prompt, "The transcript may mention Zylo.");
    EXPECT_EQ(calls[0].promptTerms, std::vector<std::string>{"Zylo"});
    EXPECT_EQ(calls[0].temperature, 0.0);

    asr->script("short/detect", {ASRReply::text("guten tag", "de")});
    choose({}, "");
    // An auto-detecting pass must send no language at all. Any value here would pin the service
    // and make its detected language meaningless.
    EXPECT_EQ(asr->calls().back().language, std::nullopt);
}

// --- Density re-pass ---------------------------------------------------------------------------------

TEST_F(TierTest, DensityRepassRejectsACollapsedBiasedPassOnlyPastItsThresholds) {
    const std::string partial = "I talked to Zylo " + wordsText(36); // 40 words
    struct Case {
        std::string partial;
        // No value means that no second pass is expected, so nothing is scripted for it.
        std::optional<ASRReply> repass;
        std::string tier;
        std::vector<std::string> kinds;
        std::string failureLogged = {}; // the failure the log line names, for a re-pass that failed
    };
    // The biased pass returns 9 words for a 40-word partial, so it is checked against an unbiased
    // pass. At 38 words that pass replaces the biased text; at 37 the biased text stays. If the
    // second pass fails, the biased text stays too and the log names the failure. That includes
    // the service's own cancelled error, which is absorbed here, unlike a CancellationError.
    const std::vector<Case> cases = {
        {partial, ASRReply::text(wordsText(38)), "partialBiasRejected", {"short/partial-biased", "short/partial-density-unbiased"}},
        {partial, ASRReply::text(wordsText(37)), "partial", {"short/partial-biased", "short/partial-density-unbiased"}},
        {partial, ASRReply::failure(ScrivetError::network("offline")), "partial",
         {"short/partial-biased", "short/partial-density-unbiased"}, "network(\"offline\")"},
        {partial, ASRReply::failure(ScrivetError::cancelled()), "partial",
         {"short/partial-biased", "short/partial-density-unbiased"}, "cancelled"},
        {"I talked to Zylo " + wordsText(35), std::nullopt, "partial", {"short/partial-biased"}}, // 39 words
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tier + " " + std::to_string(c.kinds.size()));
        asr = std::make_shared<ScriptedTranscriber>();
        pipeline.transcriber = asr;
        log.sink().clear();
        asr->script("short/partial-biased", {ASRReply::text("I talked to Zylo " + wordsText(5))}); // 9 words
        if (c.repass) asr->script("short/partial-density-unbiased", {*c.repass});
        const auto chosen = choose({"en"}, c.partial);
        EXPECT_EQ(chosen.tier, c.tier);
        // The terms are reported even when the unbiased text won: they tell what the take was
        // primed with, not what its text contains.
        EXPECT_EQ(chosen.promptTerms, std::vector<std::string>{"Zylo"});
        EXPECT_EQ(asr->kinds().size(), c.kinds.size());
        if (c.tier == "partialBiasRejected") {
            EXPECT_TRUE(logged("tier=partial bias REJECTED — biased collapsed to 9w; kept unbiased re-pass 38w"));
            EXPECT_EQ(chosen.transcription.text, wordsText(38));
        }
        if (!c.failureLogged.empty()) {
            EXPECT_TRUE(logged("tier=partial density re-pass failed (" + c.failureLogged + ") — kept the one-shot"))
                << ::testing::PrintToString(biasLines());
        }
    }
}

// A CancellationError means that the task itself was stopped, so it must leave the choice.
// Absorbing it like a network failure would let a stopped take go on with the collapsed one-shot.
TEST_F(TierTest, ACancelledDensityRepassCancelsTheChoice) {
    asr->script("short/partial-biased", {ASRReply::text("I talked to Zylo " + wordsText(5))});
    asr->script("short/partial-density-unbiased", {ASRReply::failure(CancellationError{})});
    EXPECT_THROW(choose({"en"}, "I talked to Zylo " + wordsText(36)), CancellationError);
}

// The partial primes Acme, but the one-shot comes back with zylow, close to the dictionary's Zylo.
// That starts a second pass primed with both terms, whose text is then reconciled with the
// one-shot. A rescue that lost most of the words is thrown away.
TEST_F(TierTest, TheRescuePassReconcilesANearMatchOfTheOneShotUnlessItCollapsed) {
    const std::string partial = "we met Acme today";
    const std::string oneShot = "we met Acme and zylow today";
    asr->script("short/partial-biased", {ASRReply::text(oneShot)});
    Transcription rescue;
    rescue.text = "we met Acme and Zylo today";
    rescue.language = "en";
    rescue.segments = {TranscriptSegment{rescue.text, -0.1, 0.0, 1.0, 0.0, 1.0}};
    asr->script("short/partial-result-rescue", {ASRReply::of(rescue)});
    const auto rescued = choose({"en"}, partial);
    EXPECT_EQ(asr->kinds(), (std::vector<std::string>{"short/partial-biased", "short/partial-result-rescue"}));
    // The suspected term comes first and the terms already in use follow it, so the order of this
    // list is part of the expectation.
    EXPECT_EQ(asr->calls()[1].promptTerms, (std::vector<std::string>{"Zylo", "Acme"}));
    EXPECT_EQ(rescued.tier, "partialRescued");
    EXPECT_EQ(rescued.promptTerms, (std::vector<std::string>{"Zylo", "Acme"}));
    // The pair records what was heard and what replaced it, and the same pair appears in the log
    // as zylow->Zylo.
    EXPECT_EQ(rescued.recoveredConfusions, (std::vector<ASRReconciler::Replacement>{{"zylow", "Zylo"}}));
    EXPECT_EQ(rescued.transcription.text, "we met Acme and Zylo today");
    EXPECT_TRUE(logged("tier=partial RESCUE pass (near-match in the one-shot result) promptTerms=[Zylo, Acme]"));
    EXPECT_TRUE(logged("tier=partialRescued recovered=zylow->Zylo"));

    // The one-shot is now 6 + 40 = 46 words and the rescue has 5. It holds the right spelling, but
    // accepting it would lose nearly the whole dictation, so the one-shot stays, misheard word
    // included.
    asr->script("short/partial-biased", {ASRReply::text(oneShot + " " + wordsText(40))});
    asr->script("short/partial-result-rescue", {ASRReply::text("we met Acme and Zylo")});
    const auto kept = choose({"en"}, partial);
    EXPECT_EQ(kept.tier, "partial");
    EXPECT_TRUE(logged("tier=partial rescue REJECTED — pass collapsed to 5w; kept one-shot 46w"));
}

// --- Durable takes ------------------------------------------------------------------------------------

TEST_F(TierTest, ADurableTakeBiasesOnlyWithItsPersistedPartial) {
    // The live partial names Zylo, but the context has no persisted partial, so the take runs
    // unbiased. A bias taken from text that was not stored could not be rebuilt when the take is
    // replayed.
    asr->script("short/unbiased", {ASRReply::text("the plan is ready")});
    const auto chosen = choose({"en"}, "I talked to Zylo today", durableContext());
    EXPECT_EQ(asr->kinds(), std::vector<std::string>{"short/unbiased"});
    EXPECT_EQ(chosen.tier, "none");

    // The reverse case: the live partial is empty and the persisted one alone supplies Zylo. The
    // other namespace shows up in the operation kind, so the script is keyed
    // short2/partial-biased.
    asr->script("short2/partial-biased", {ASRReply::text("I talked to Zylo today")});
    const auto persisted = pipeline.transcribeBiased(wav, "", dict, TranscriptionEngine::groq, {"en"}, false,
                                                     durableContext(DurableASRPartialCheckpoint{3, "I talked to Zylo today"}),
                                                     "short2");
    EXPECT_EQ(persisted.tier, "partial");
}

// The first choice under a namespace fixes the recipe for that context. Anything that later
// disagrees is refused before a recognition call is made, so passes of two recipes cannot be mixed
// in one take.
TEST_F(TierTest, ARecipeCoordinateThatChangesOrCannotBeKeyedFailsBeforeAnyPass) {
    asr->script("short/unbiased", {ASRReply::text("the plan is ready")});
    auto context = durableContext(DurableASRPartialCheckpoint{1, "hello"});
    // The namespace "!bad" cannot be turned into a key, and the take stops there rather than
    // running without one.
    EXPECT_THROW(pipeline.transcribeBiased(wav, "", dict, TranscriptionEngine::groq, {"en"}, false, context, "!bad"),
                 ScrivetError);
    choose({"en"}, "", context);
    const auto callsBefore = asr->calls().size();
    // The copy keeps what the first choice registered. Only the checkpoint number differs, 2
    // instead of 1, with the same text, and that alone is enough to count as a changed recipe.
    auto other = context;
    other.partialCheckpointSource =
        std::make_shared<FixedDurableASRPartialCheckpointSource>(DurableASRPartialCheckpoint{2, "hello"});
    try {
        choose({"en"}, "", other);
        FAIL() << "a second generation under one namespace must fail";
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::invalidAudio("short ASR recipe coordinate changed after selection"));
    }
    // The count was taken after the first, successful choice, so equality shows that the refused
    // one made no call of its own.
    EXPECT_EQ(asr->calls().size(), callsBefore);
}

// --- Recognition call with retry ----------------------------------------------------------------------

TEST_F(TierTest, TakesWithoutDurabilityRetryServerFailuresAtOnceWithoutThePrompt) {
    // Calls without a request context carry no operation kind, even though one is passed to the
    // method, so the script has to use the "*" key. The clock is not advanced in this test, so a
    // retry that waited on it would hang.
    asr->script("*", {ASRReply::failure(ScrivetError::http(503, "busy")), ASRReply::text("ok")});
    const auto result = pipeline.transcribeWithRetry(wav, "The transcript may mention Zylo.", TranscriptionEngine::groq,
                                                     "en", std::nullopt, "short/biased", {"Zylo"});
    EXPECT_EQ(result.text, "ok");
    const auto calls = asr->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].prompt, "The transcript may mention Zylo.");
    EXPECT_EQ(calls[0].operationKind, std::nullopt);
    // The retry sends neither prompt nor terms, so a prompt that contributed to the failure is not
    // sent twice. A durable take must not do this, as the later tests show.
    EXPECT_EQ(calls[1].prompt, std::nullopt);
    EXPECT_TRUE(calls[1].promptTerms.empty());
    EXPECT_TRUE(logged("retry attempt 1: bias prompt dropped"));
}

// The setting counts retries, not calls, so 3 retries allow 4 calls. A durable take makes at most
// one retry here whatever the setting: with 3 it stops after 2 calls.
TEST_F(TierTest, RetryBudgetsFollowDurabilityAndTheErrorKind) {
    struct Case {
        std::string name;
        int retries;
        bool durable;
        ASRReply failure;
        std::size_t calls;
    };
    // The durable 500 carries a delay of 0.0, so its retry need not wait on a clock that this test
    // leaves still. A server asking for 7 s gets no retry in this call, and neither do 429 or 400.
    // With -1 even the first attempt is skipped, yet the method still throws instead of returning
    // an empty result.
    const std::vector<Case> cases = {
        {"no retries", 0, false, ASRReply::failure(ScrivetError::timeout()), 1},
        {"no retries, durable", 0, true, ASRReply::failure(ScrivetError::timeout()), 1},
        {"three retries", 3, false, ASRReply::failure(ScrivetError::network("x")), 4},
        {"three retries, durable", 3, true, ASRReply::failure(ASRHTTPFailure(500, "", 0.0)), 2},
        {"429 is not retried", 1, false, ASRReply::failure(ScrivetError::http(429, "")), 1},
        {"400 is not retried", 1, false, ASRReply::failure(ScrivetError::http(400, "")), 1},
        {"durable, server asks for 7 s", 1, true, ASRReply::failure(ASRHTTPFailure(503, "", 7.0)), 1},
        {"durable, permanent", 1, true, ASRReply::failure(ScrivetError::http(400, "")), 1},
        {"negative retries make no call", -1, false, ASRReply::failure(ScrivetError::timeout()), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asr = std::make_shared<ScriptedTranscriber>();
        pipeline.transcriber = asr;
        pipeline.transcriptionRetries = c.retries;
        // Durable calls are matched by their kind, while calls without a context have none and
        // fall to the "*" script.
        asr->script(c.durable ? "short/biased" : "*", {c.failure});
        std::optional<ASRTakeRequestContext> context;
        if (c.durable) context = durableContext();
        // The failures have different types, a domain error in some cases and an HTTP failure in
        // others, so the check asks for an exception without naming its type. The number of calls
        // is what tells the cases apart.
        EXPECT_ANY_THROW(pipeline.transcribeWithRetry(wav, "p", TranscriptionEngine::groq, "en", context, "short/biased", {"Zylo"}));
        EXPECT_EQ(asr->calls().size(), c.calls);
    }
}

// The retry sleeps on the manual clock, so the call has to run in a task while the test moves the
// time. A direct call would block before it reached the advance.
TEST_F(TierTest, ADurableRetryWaitsTheClassifiedDelayOnTheClockAndKeepsItsRecipe) {
    asr->script("short/biased", {ASRReply::failure(ScrivetError::http(503, "")), ASRReply::text("ok")});
    Task<Transcription> call([&](CancelToken token) {
        return pipeline.transcribeWithRetry(wav, "p", TranscriptionEngine::groq, "en", durableContext(), "short/biased",
                                            {"Zylo"}, token);
    });
    // Waiting for the sleeper first makes the order certain. If the clock moved before the retry
    // had begun to sleep, that step would be lost and the call would not finish.
    ASSERT_TRUE(clock->waitForSleepers(1));
    EXPECT_EQ(asr->calls().size(), 1u);
    // A 503 without a delay of its own is classified to wait no longer than 500 ms, so this single
    // step releases the retry.
    clock->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(call.value().text, "ok");
    const auto calls = asr->calls();
    ASSERT_EQ(calls.size(), 2u);
    // The second attempt repeats prompt, terms and kind unchanged. A durable request is stored
    // under its kind and compared with its recipe on replay, so dropping the prompt here would
    // leave the two in disagreement.
    EXPECT_EQ(calls[1].prompt, "p");
    EXPECT_EQ(calls[1].promptTerms, std::vector<std::string>{"Zylo"});
    EXPECT_EQ(calls[1].operationKind, "short/biased");
}

// A delay of 0.0 must not touch the clock, or the first call would block for good. The second half
// fixes the type: for a durable take the service's cancelled error comes out as CancellationError,
// which callers treat as the end of the task.
TEST_F(TierTest, ADurableRetryWithoutDelayStartsAtOnceAndACancelledDispositionCancels) {
    asr->script("short/biased", {ASRReply::failure(ASRHTTPFailure(503, "", 0.0)), ASRReply::text("ok")});
    EXPECT_EQ(pipeline.transcribeWithRetry(wav, "p", TranscriptionEngine::groq, "en", durableContext(), "short/biased", {}).text,
              "ok");
    asr->script("short/biased", {ASRReply::failure(ScrivetError::cancelled())});
    EXPECT_THROW(pipeline.transcribeWithRetry(wav, "p", TranscriptionEngine::groq, "en", durableContext(), "short/biased", {}),
                 CancellationError);
}

// --- Durable replay -----------------------------------------------------------------------------------

class ReplayTest : public TierTest {
protected:
    // Stored passes, keyed by operation kind. The contexts of a test get separate handles to this
    // one store, so an artifact placed here is seen by whichever context the test builds.
    std::shared_ptr<FakeOutboxStore> store = std::make_shared<FakeOutboxStore>();

    ASRTakeRequestContext replayContext() {
        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        options.outbox = std::make_shared<FakeOutboxHandle>(store);
        ASRTakeRequestContext context("take-1", "2026-12-12", options);
        // Durability and an outbox are not enough for stored passes to be used; this flag marks
        // the take as a replay, and a test below clears it to show that the outbox is then left
        // alone.
        context.isRetryReplay = true;
        return context;
    }
    // Builds a stored request, with its result if checkpointText is given. Without that text the
    // artifact stands for a pass that was requested but whose answer was not saved. Engine and
    // language match what the tests ask for, so a mismatch comes from the field a test changes on
    // purpose.
    DurableASRReplayArtifacts persisted(std::string kind, std::optional<std::string> prompt,
                                        std::optional<std::vector<std::string>> terms,
                                        std::optional<std::string> checkpointText = std::nullopt) {
        DurableASRReplayArtifacts a;
        a.request.operationKind = std::move(kind);
        a.request.engine = "groq";
        a.request.language = "en";
        a.request.prompt = std::move(prompt);
        a.request.promptTerms = std::move(terms);
        if (checkpointText) {
            Transcription t;
            t.text = *checkpointText;
            a.checkpointedResult = DurableASRResultSnapshot(t);
        }
        return a;
    }
    // The asking side of the comparison. Its terms are a plain list that may be empty, whereas a
    // stored request may have no list at all; the two must count as equal.
    TranscriptionOptions options(std::string kind, std::optional<std::string> prompt, std::vector<std::string> terms) {
        TranscriptionOptions o;
        o.prompt = std::move(prompt);
        o.language = "en";
        o.requestContext = replayContext();
        o.operationKind = std::move(kind);
        o.promptTerms = std::move(terms);
        return o;
    }
};

// A stored result with a matching recipe is the answer, so neither a new call nor a provider
// replay may happen.
TEST_F(ReplayTest, ACheckpointedResultAnswersWithoutTheProvider) {
    store->artifacts["short/unbiased"] = persisted("short/unbiased", std::nullopt, std::nullopt, "from the outbox");
    EXPECT_EQ(pipeline.replayAwareTranscribe(wav, options("short/unbiased", std::nullopt, {})).text, "from the outbox");
    EXPECT_TRUE(asr->calls().empty());
    EXPECT_TRUE(asr->replays().empty());
}

// The request is stored but its answer is not, so the provider is asked through its replay entry.
// The fake keeps those apart from normal calls: they are scripted with the prefix "replay:" and
// listed in replays().
TEST_F(ReplayTest, APersistedRequestWithoutResultIsReplayedByTheProvider) {
    store->artifacts["short/biased"] = persisted("short/biased", "p", std::vector<std::string>{"Zylo"});
    asr->script("replay:short/biased", {ASRReply::text("replayed")});
    EXPECT_EQ(pipeline.replayAwareTranscribe(wav, options("short/biased", "p", {"Zylo"})).text, "replayed");
    EXPECT_EQ(asr->replays(), std::vector<std::string>{"short/biased"});
}

// A result is stored, yet it must not be used when the recipe differs. The three requests change
// the prompt, add a term, and leave the terms out; each is refused, since the stored text was made
// under other conditions.
TEST_F(ReplayTest, ARecipeThatDiffersIsRefusedWithoutACall) {
    store->artifacts["short/biased"] = persisted("short/biased", "p", std::vector<std::string>{"Zylo"}, "x");
    for (const auto& o : {options("short/biased", "q", {"Zylo"}), options("short/biased", "p", {"Zylo", "Acme"}),
                          options("short/biased", "p", {})}) {
        try {
            pipeline.replayAwareTranscribe(wav, o);
            FAIL();
        } catch (const ScrivetError& error) {
            EXPECT_EQ(error, ScrivetError::invalidAudio("recovered pipeline branch differs from its persisted ASR recipe"));
        }
    }
    EXPECT_TRUE(asr->calls().empty());
}

TEST_F(ReplayTest, AbsentTermsMatchAnEmptyListAndOtherContextsNeverConsultTheOutbox) {
    store->artifacts["short/unbiased"] = persisted("short/unbiased", std::nullopt, std::nullopt, "persisted");
    EXPECT_EQ(pipeline.replayAwareTranscribe(wav, options("short/unbiased", std::nullopt, {})).text, "persisted");
    // The first call did read the outbox, so the count is taken here. The two calls that follow
    // must leave it as it is, one because the take is not a replay and one because it has no kind
    // to look up.
    const auto consulted = store->events().size();

    asr->script("short/unbiased", {ASRReply::text("fresh")});
    auto notReplay = options("short/unbiased", std::nullopt, {});
    notReplay.requestContext->isRetryReplay = false;
    EXPECT_EQ(pipeline.replayAwareTranscribe(wav, notReplay).text, "fresh");
    asr->script("*", {ASRReply::text("fresh")});
    auto noKind = options("short/unbiased", std::nullopt, {});
    noKind.operationKind.reset();
    EXPECT_EQ(pipeline.replayAwareTranscribe(wav, noKind).text, "fresh");
    EXPECT_EQ(store->events().size(), consulted);
}

TEST_F(ReplayTest, ARetriedLivePartialTakeIsRebuiltFromItsPersistedPasses) {
    // The outbox keys a take's short passes by the kind with its recipe coordinate.
    const auto context = replayContext();
    // The key under which a pass is stored depends on the registered recipe, so it must be
    // registered before the key can be resolved. It also has to equal the one transcribeBiased
    // registers below, or that call would be refused as a changed recipe.
    ASSERT_TRUE(context.registerRecipeCoordinate("short", ASRRecipeCoordinate{}));
    store->artifacts[*context.resolvedOperationKind("short/partial-biased")] =
        persisted("short/partial-biased", "The transcript may mention Zylo.", std::vector<std::string>{"Zylo"}, "I met Zylo");
    // The live partial is empty and the context has no persisted one, so the biased tier and its
    // term can come from the stored request alone.
    const auto chosen = pipeline.transcribeBiased(wav, "", dict, TranscriptionEngine::groq, {"en"}, false, context, "short");
    EXPECT_EQ(chosen.tier, "partial");
    EXPECT_EQ(chosen.promptTerms, std::vector<std::string>{"Zylo"});
    EXPECT_EQ(chosen.transcription.text, "I met Zylo");
    EXPECT_TRUE(asr->calls().empty());
}

// The choice between the two passes is made again from stored texts: 60 biased words against 130
// unbiased ones count as a collapse, so the unbiased text wins, as it would have in the first run.
// The keys are bare kinds because no recipe is registered in this context.
TEST_F(ReplayTest, APersistedDensityRepassThatCollapsedTheBiasedPassWins) {
    store->artifacts["short/partial-biased"] =
        persisted("short/partial-biased", "The transcript may mention Zylo.", std::vector<std::string>{"Zylo"}, wordsText(60));
    auto density = persisted("short/partial-density-unbiased", std::nullopt, std::nullopt, wordsText(130));
    density.request.temperature = 0;
    store->artifacts["short/partial-density-unbiased"] = density;
    const auto chosen = pipeline.recoverPersistedPartialBiased(wav, store->artifacts["short/partial-biased"], dict,
                                                               TranscriptionEngine::groq, replayContext(), "short");
    EXPECT_EQ(chosen.tier, "partialBiasRejected");
    EXPECT_EQ(chosen.transcription.text, wordsText(130));
}

// A stored recipe has to be complete before it is trusted to rebuild a take. Each case breaks one
// part of it and expects a refusal with its own message rather than a fallback to a new
// recognition.
TEST_F(ReplayTest, CorruptPersistedRecipesAreRefusedBeforeAnyReplay) {
    struct Case {
        DurableASRReplayArtifacts primary;
        std::optional<DurableASRReplayArtifacts> rescue;
        std::string message;
    };
    auto otherEngine = persisted("short/partial-biased", "p", std::vector<std::string>{"Zylo"}, "x");
    otherEngine.request.engine = "parakeet";
    // A biased request needs both a prompt and at least one term. A rescue needs a term beyond
    // those of the biased pass: "ZYLO" differs from "Zylo" only in case, so nothing new is left,
    // while "Kubernetes" is new and the check moves on to the missing prompt.
    const std::vector<Case> cases = {
        {persisted("short/partial-biased", std::nullopt, std::vector<std::string>{"Zylo"}, "x"), std::nullopt,
         "recovered partial-biased request is missing its prompt-filter recipe"},
        {persisted("short/partial-biased", "p", std::vector<std::string>{}, "x"), std::nullopt,
         "recovered partial-biased request is missing its prompt-filter recipe"},
        {otherEngine, std::nullopt, "recovered short operation differs from the frozen pipeline recipe"},
        {persisted("short/partial-biased", "p", std::vector<std::string>{"Zylo"}, "x"),
         persisted("short/partial-result-rescue", "p", std::vector<std::string>{"ZYLO"}, "x"),
         "recovered partial rescue has no persisted speculative terms"},
        {persisted("short/partial-biased", "p", std::vector<std::string>{"Zylo"}, "x"),
         persisted("short/partial-result-rescue", std::nullopt, std::vector<std::string>{"Kubernetes", "Zylo"}, "x"),
         "recovered partial rescue is missing its prompt-filter recipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A rescue artifact left from an earlier case would change which check fails first.
        store->artifacts.clear();
        store->artifacts["short/partial-biased"] = c.primary;
        if (c.rescue) store->artifacts["short/partial-result-rescue"] = *c.rescue;
        try {
            pipeline.recoverPersistedPartialBiased(wav, c.primary, dict, TranscriptionEngine::groq, replayContext(), "short");
            FAIL();
        } catch (const ScrivetError& error) {
            EXPECT_EQ(error.text(), ScrivetError::invalidAudio(c.message).text());
        }
    }
    // One transcriber serves the whole table, so this covers every case at once.
    EXPECT_TRUE(asr->replays().empty());
}

// --- English biasing without a live partial -------------------------------------------------------------

class EnglishTest : public TierTest {
protected:
    // With no retries a scripted failure reaches the pass under test on the first attempt. A
    // durable retry could otherwise sleep on the manual clock, which these tests do not advance.
    void SetUp() override { pipeline.transcriptionRetries = 0; }
    // Starts after the first recognition: the draft is handed in as if already heard, so the
    // transcriber sees the later passes alone. Terms given in extra lead to the biased second
    // pass; without them a near-match in the draft leads to the speculative one.
    DictationPipeline::BiasedTranscription bias(std::string firstPass, std::vector<std::string> extra = {}) {
        Transcription first;
        first.text = std::move(firstPass);
        return pipeline.biasEnglishNoPartial(wav, first, dict, TranscriptionEngine::groq, "en", extra, std::nullopt,
                                             durableContext(), "short");
    }
};

TEST_F(EnglishTest, TheSecondPassIsRejectedOnlyWhenItCollapsed) {
    struct Case {
        std::size_t secondWords;
        std::string tier;
    };
    for (const auto& c : std::vector<Case>{{50, "twoPassBiasRejected"}, {54, "twoPass"}}) {
        SCOPED_TRACE(c.secondWords);
        asr->script("short/biased", {ASRReply::text("Zylo " + wordsText(c.secondWords - 1))});
        // The first pass is 96 + 4 = 100 words, which makes the second pass's word count a
        // percentage of it: 50 is treated as a collapse, 54 is kept. The limit lies somewhere
        // between the two.
        const auto chosen = bias(wordsText(96) + " ask zylow about it", {"Zylo"});
        EXPECT_EQ(chosen.tier, c.tier);
        EXPECT_EQ(chosen.pass1Words, 100);
        EXPECT_EQ(chosen.pass2Words, std::int64_t(c.secondWords));
    }
    // The log is not cleared between the cases, so the line written by the 50-word case can still
    // be found after the loop.
    EXPECT_TRUE(logged("tier=twoPass bias REJECTED — pass-2 collapsed to 50w vs unbiased pass-1 100w; kept pass-1"));
}

// By the time the second pass runs there is already a usable draft, so a server error costs the
// biasing and not the dictation. A cancellation is different: the caller no longer wants a result,
// and returning the draft would hide that.
TEST_F(EnglishTest, AFailedSecondPassKeepsTheFirstPassButACancellationEndsTheTake) {
    asr->script("short/biased", {ASRReply::failure(ScrivetError::http(500, "down"))});
    const auto kept = bias("we met about it", {"Zylo"});
    EXPECT_EQ(kept.tier, "twoPass");
    EXPECT_EQ(kept.transcription.text, "we met about it");
    // Word counts are filled in when two passes have been compared. With the second one failed
    // there was no comparison, so the field stays empty rather than zero.
    EXPECT_EQ(kept.pass1Words, std::nullopt);
    EXPECT_TRUE(logged("tier=twoPass pass-2 failed (http(status: 500, body: \"down\")) — kept the unbiased first draft"));

    asr->script("short/biased", {ASRReply::failure(CancellationError{})});
    EXPECT_THROW(bias("we met about it", {"Zylo"}), CancellationError);
    // Without retries the service's cancelled error keeps its own type, but it still ends the
    // take. The density pass absorbs the same error, so the two passes must not be assumed to
    // treat it alike.
    asr->script("short/biased", {ASRReply::failure(ScrivetError::cancelled())});
    EXPECT_THROW(bias("we met about it", {"Zylo"}), ScrivetError);
}

// The second pass stops after 10 words where the first heard 16. Either the second lost the end or
// the first invented it, so one more pass is asked to decide.
TEST_F(EnglishTest, ATailThatTheFirstPassHeardBeyondTheSecondIsConfirmedByOneRetry) {
    const std::string first = "we met Zylo at the office and then we talked about the plan for next week";
    asr->script("short/biased", {ASRReply::text("we met Zylo at the office and then we talked")});
    asr->script("short/tail-confirmation", {ASRReply::text(first)});
    const std::string heard = "we met zylow at the office and then we talked about the plan for next week";
    const auto chosen = bias(heard, {"Zylo"});
    EXPECT_EQ(asr->kinds(), (std::vector<std::string>{"short/biased", "short/tail-confirmation"}));
    // The confirming pass also has all 16 words, so the 6 extra ones are taken as real. The final
    // text keeps the corrected spelling Zylo and the full ending.
    EXPECT_EQ(chosen.tailOutcome, "recovered");
    EXPECT_EQ(chosen.transcription.text, first);
    EXPECT_TRUE(logged("tail shortfall: pass-1 extends +6w beyond pass-2 — one confirming retry"));
    EXPECT_TRUE(logged("tail recovered: +6w confirmed by retry"));

    // The biased script above still serves its short reply, so the shortfall comes up again. A
    // confirmation that times out is noted in the outcome without failing the take, while a
    // cancellation still ends it.
    asr->script("short/tail-confirmation", {ASRReply::failure(ScrivetError::timeout())});
    EXPECT_EQ(bias(heard, {"Zylo"}).tailOutcome, "retryFailed");
    asr->script("short/tail-confirmation", {ASRReply::failure(CancellationError{})});
    EXPECT_THROW(bias(heard, {"Zylo"}), CancellationError);
}

// No terms are handed in here, so the route starts from the draft itself: cubernetties is close to
// Kubernetes, and one pass primed with that word tests the suspicion. The correction has to reach
// the segments as well as the text, or the two would disagree.
TEST_F(EnglishTest, ASpeculativeRecoveryPassReplacesTheGarbledSpanAndRewritesSegments) {
    Transcription first;
    first.text = "deploy to cubernetties now";
    // The second segment holds the misheard word inside a longer one. It must come through
    // unchanged, which a plain substring replacement would not allow.
    first.segments = {TranscriptSegment{"deploy to cubernetties now", -0.1, 0.0, 1.0, 0.0, 1.0},
                      TranscriptSegment{"cubernettiesish stays", -0.1, 0.0, 1.0, 1.0, 2.0}};
    asr->script("short/speculative-recovery", {ASRReply::text("deploy to Kubernetes now")});
    const auto chosen = pipeline.biasEnglishNoPartial(wav, first, dict, TranscriptionEngine::groq, "en", {}, std::nullopt,
                                                      durableContext(), "short");
    EXPECT_EQ(chosen.tier, "recovered");
    EXPECT_EQ(chosen.transcription.text, "deploy to Kubernetes now");
    EXPECT_EQ(chosen.recoveredConfusions, (std::vector<ASRReconciler::Replacement>{{"cubernetties", "Kubernetes"}}));
    EXPECT_EQ(chosen.transcription.segments[0].text, "deploy to Kubernetes now");
    EXPECT_EQ(chosen.transcription.segments[1].text, "cubernettiesish stays");
    EXPECT_EQ(asr->calls()[0].promptTerms, std::vector<std::string>{"Kubernetes"});
    EXPECT_TRUE(logged("tier=recovered primed=[Kubernetes] recovered=cubernetties->Kubernetes"));
}

// The speculative pass returns 4 + 6 = 10 words for a draft of 4 + 36 = 40. It has the right
// spelling, but the loss of text weighs more, so the unbiased draft is kept and the tier is none,
// the same as when the pass fails outright.
TEST_F(EnglishTest, ARecoveryThatCollapsedOrFailedKeepsTheFirstPassUnbiased) {
    Transcription first;
    first.text = "deploy to cubernetties now " + wordsText(36); // 40 words
    asr->script("short/speculative-recovery", {ASRReply::text("deploy to Kubernetes now " + wordsText(6))}); // 10
    auto chosen = pipeline.biasEnglishNoPartial(wav, first, dict, TranscriptionEngine::groq, "en", {}, std::nullopt,
                                                durableContext(), "short");
    EXPECT_EQ(chosen.tier, "none");
    EXPECT_TRUE(logged("tier=recovery bias REJECTED — speculative pass collapsed; kept unbiased draft"));
    asr->script("short/speculative-recovery", {ASRReply::failure(ScrivetError::http(502, ""))});
    EXPECT_EQ(pipeline.biasEnglishNoPartial(wav, first, dict, TranscriptionEngine::groq, "en", {}, std::nullopt,
                                            durableContext(), "short").tier,
              "none");
}

TEST(PipelineSegmentRewrite, MatchesWholeWordsLiterallyAndSkipsAnEmptyHeardSpan) {
    TranscriptSegment segment{"Zylow said z.low and zylowish; ZYLOW", 0, 0, 0, std::nullopt, std::nullopt};
    // "Zylow" and "ZYLOW" become Zylo, since case is ignored, and "z.low" becomes Z with its dot
    // read as a plain character. "zylowish" stays because the match ends inside a word. The pair
    // with an empty heard part is skipped; as a pattern it would match between all characters and
    // scatter "Never" through the text.
    const auto out = PipelineDetail::rewrittenSegment(segment, {{"", "Never"}, {"zylow", "Zylo"}, {"z.low", "Z"}});
    EXPECT_EQ(out.text, "Zylo said Z and zylowish; Zylo");
}

// The passes that may fail without ending a take need one rule for what counts as a failure. A
// value is returned as it is, an ordinary error is turned into its description, and the forms of
// cancellation go on as exceptions.
TEST(PipelineAbsorbFailure, AbsorbsAFailureUnlessItIsACancellation) {
    const ScrivetError offline = ScrivetError::network("offline");
    struct Case {
        const char* name;
        std::function<int()> attempt;
        bool tokenStopped;
        std::string expected;
    };
    // The token is consulted when the attempt throws, so a value that arrives after the stop still
    // counts. A failure under a stopped token turns into CancellationError whatever it was, even
    // the domain's own cancelled error; with a running token that one keeps its type.
    const std::vector<Case> cases = {
        {"a value", [] { return 5; }, false, "value 5"},
        {"a value once the token stopped stands", [] { return 5; }, true, "value 5"},
        {"a failure is absorbed with its description", [&]() -> int { throw offline; }, false,
         "absorbed " + offline.text()},
        {"a failure once the token stopped is a cancellation", [&]() -> int { throw offline; }, true,
         "CancellationError"},
        {"a CancellationError goes on", []() -> int { throw CancellationError{}; }, false, "CancellationError"},
        {"the domain outcome cancelled goes on", []() -> int { throw ScrivetError::cancelled(); }, false,
         ScrivetError::cancelled().text()},
        {"the stopped token comes before the domain outcome", []() -> int { throw ScrivetError::cancelled(); }, true,
         "CancellationError"},
    };
    for (const auto& c : cases) {
        CancelSource source;
        // The stop is requested before the attempt runs, so the result does not depend on timing.
        if (c.tokenStopped) source.request_stop();
        std::string ended;
        try {
            const auto outcome = PipelineDetail::absorbFailure(c.attempt, source.get_token());
            // All ways out are reduced to one string, a value, an absorbed description or the
            // exception that escaped, so a table row can name its outcome in a single field.
            ended = outcome ? "value " + std::to_string(*outcome.value) : "absorbed " + outcome.failure;
        } catch (const ScrivetError& error) {
            ended = error.text();
        } catch (const CancellationError&) {
            ended = "CancellationError";
        }
        EXPECT_EQ(ended, c.expected) << c.name;
    }
}

// --- Spoken-address pass ---------------------------------------------------------------------------------

class AddressTest : public TierTest {
protected:
    // The failure and cancellation replies must reach the address pass on the first attempt,
    // without a retry on the manual clock.
    void SetUp() override { pipeline.transcriptionRetries = 0; }
    const std::string spoken = "send it to jane dot doe at example dot com";
    // The terms already found in the draft do not change whether the address is accepted. They
    // decide the name of the tier: addressRescued with none, addressEvidenced with some.
    DictationPipeline::BiasedTranscription pass(std::vector<std::string> draftTerms = {}) {
        Transcription first;
        first.text = spoken;
        const auto sel = DictationPipeline::addressCandidate(spoken, dict);
        EXPECT_TRUE(sel.has_value());
        return pipeline.addressBiasedPass(wav, first, *sel, draftTerms, TranscriptionEngine::groq, "en",
                                          durableContext(), "short");
    }
};

TEST_F(AddressTest, TheBiasedPassIsKeptOnlyWhenTheAddressLandsOnce) {
    struct Case {
        ASRReply reply;
        std::vector<std::string> draft;
        std::string tier;
        std::optional<std::string> anchored;
    };
    // The address has to appear exactly once. Two copies are refused, and so is a reply that opens
    // like the bias prompt, since it shows the prompt being repeated and not the address being
    // heard. In the refused and failed cases no address is anchored.
    const std::vector<Case> cases = {
        {ASRReply::text("send it to jane.doe@example.com"), {}, "addressRescued", "jane.doe@example.com"},
        {ASRReply::text("send it to jane.doe@example.com"), {"Acme"}, "addressEvidenced", "jane.doe@example.com"},
        {ASRReply::text("jane.doe@example.com and jane.doe@example.com"), {}, "addressRejectedNoLanding", std::nullopt},
        {ASRReply::text("the transcript may mention jane.doe@example.com"), {}, "addressRejectedNoLanding", std::nullopt},
        {ASRReply::failure(ScrivetError::http(500, "x")), {}, "addressPassFailed", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tier);
        asr->script("short/biased", {c.reply});
        const auto chosen = pass(c.draft);
        EXPECT_EQ(chosen.tier, c.tier);
        EXPECT_EQ(chosen.anchoredAddress, c.anchored);
    }
    EXPECT_TRUE(logged("tier=addressPassFailed (http(status: 500, body: \"x\")) — kept the draft"));
}

// With no retries a CancellationError passes straight through. With one retry allowed, the durable
// path classifies the service's cancelled error first and turns it into the same type, so neither
// may end as addressPassFailed.
TEST_F(AddressTest, ACancelledAddressPassNeverBecomesAFailedTier) {
    asr->script("short/biased", {ASRReply::failure(CancellationError{})});
    EXPECT_THROW(pass(), CancellationError);
    // A durable pass reads the service's cancellation as a cancellation of the task.
    pipeline.transcriptionRetries = 1;
    asr->script("short/biased", {ASRReply::failure(ScrivetError::cancelled())});
    EXPECT_THROW(pass(), CancellationError);
}

// --- Address candidate --------------------------------------------------------------------------------

TEST(PipelineAddressCandidate, OnlyTrustedEntriesAreOffered) {
    const std::string text = "send it to jane dot doe at example dot com";
    auto learned = [](double score) {
        return DictionaryEntry({.canonical = "jane.doe@example.com", .provenance = EntryProvenance::learned, .score = score});
    };
    auto imported = [](double score, bool pinned) {
        return DictionaryEntry({.canonical = "jane.doe@example.com", .pinnedReplacement = pinned,
                                .provenance = EntryProvenance::imported, .score = score});
    };
    // A score of 0.8 would be enough alone, but one recorded confusion is the same address with an
    // extra letter in front. This suggests that the stored form may have lost its first character,
    // so the entry is withheld.
    auto truncated = learned(0.8);
    truncated.confusions = std::vector<DictionaryEntry::Confusion>{{"xjane.doe@example.com", 1, Date{}}};
    // The same entry with two authority events is offered again, so earned authority outweighs the
    // suspicion raised by the confusion.
    auto authorised = truncated;
    authorised.authorityEvents = std::vector<std::string>{"a", "b"};
    struct Case {
        std::string name;
        DictionaryEntry entry;
        bool offered;
    };
    // For learned entries the limit is inclusive: 0.59 is refused and 0.6 is offered. An imported
    // entry at 0.5 is refused unless it is pinned, and then its score no longer holds it back.
    const std::vector<Case> cases = {
        {"learned 0.59", learned(0.59), false}, {"learned 0.6", learned(0.6), true},
        {"edge truncation confusion", truncated, false}, {"earned authority", authorised, true},
        {"imported 0.5", imported(0.5, false), false}, {"imported 0.5 pinned", imported(0.5, true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DictationPipeline::addressCandidate(text, UserDictionary({c.entry})).has_value(), c.offered);
    }
    EXPECT_EQ(DictationPipeline::addressCandidate("no address here", sampleDictionary()), std::nullopt);
}

// The overload that takes an applier may reuse addresses kept from an earlier question. Such a
// memory has to follow edits made in place and must not answer for another dictionary, so one
// applier is used for the whole sequence.
TEST(PipelineAddressCandidate, TheApplierKeptAddressesFollowEveryChangeOfTheDictionary) {
    const std::string text = "send it to jane dot doe at example dot com";
    const DictionaryApplier applier;
    const auto manual = [](std::string canonical) {
        return DictionaryEntry({.canonical = std::move(canonical), .provenance = EntryProvenance::manual});
    };
    const auto untrusted = DictionaryEntry(
        {.canonical = "jane.doe@example.com", .provenance = EntryProvenance::learned, .score = 0.59});
    const auto offered = [&](const UserDictionary& dict) {
        const auto kept = DictationPipeline::addressCandidate(text, dict, applier);
        // The overload without an applier serves as the reference. Comparing the two on every
        // question catches a stale answer even where the expected value below happens to agree.
        EXPECT_EQ(kept, DictationPipeline::addressCandidate(text, dict));
        return kept ? std::optional(kept->canonical) : std::nullopt;
    };

    UserDictionary dict({manual("jane.doe@example.com")});
    EXPECT_EQ(offered(dict), "jane.doe@example.com");
    // The same dictionary changed in place: the address is gone, then back, then untrusted.
    dict.remove(manual("jane.doe@example.com").id());
    EXPECT_EQ(offered(dict), std::nullopt);
    // Re-adding the entry brings the dictionary back to its earlier content, so an answer
    // remembered from the moment it was empty would show up here.
    dict.upsert(manual("jane.doe@example.com"));
    EXPECT_EQ(offered(dict), "jane.doe@example.com");
    // Other dictionaries asked in turn with one applier.
    const UserDictionary onlyUntrusted({untrusted});
    // Both dictionaries contain the same address, but in this one it was entered by hand and in
    // the other it was learned with a score of 0.59. Telling them apart by the address text alone
    // would therefore give the wrong answer.
    const UserDictionary another({manual("jane.doe@example.com"), manual("Acme")});
    EXPECT_EQ(offered(onlyUntrusted), std::nullopt);
    EXPECT_EQ(offered(another), "jane.doe@example.com");
    // Asking the first dictionary again after the second shows that the offered address does not
    // carry over from one to the other.
    EXPECT_EQ(offered(onlyUntrusted), std::nullopt);
    EXPECT_EQ(offered(UserDictionary()), std::nullopt);
}

} // namespace
