// The history page's requests to the controller: a past take's audio run through the batch pipeline
// again, and the lookup of a past take's clip.

#include "ControllerFixture.hpp"

namespace scrivet::test {
namespace {

using Reprocessed = ReprocessResult;

// These tests drive the controller's reprocess and clip lookup calls through the shared fixture
// and check both the answer handed back and what the controller left untouched. The helper starts
// a reprocess and records its callback in two members, which the tests then read. Reprocessing is
// checked first against scripted pipeline event streams, then in states where it must be refused
// without starting a run. Clip lookup is checked with a history service and without one.
class ControllerHistoryTest : public ControllerFixture {
protected:
    // Starts a reprocess; its answer lands in `answer` once the controller gives one.
    void reprocess(std::string wav, std::optional<std::string> language) {
        // Cleared before the call, because a refusal invokes the callback before reprocess
        // returns; clearing afterwards would wipe that answer.
        answered = false;
        answer.reset();
        controller->reprocess(std::move(wav), std::move(language), [this](std::optional<Reprocessed> result) {
            answered = true;
            answer = std::move(result);
        });
    }
    // Kept apart from the answer because an empty optional is itself a valid answer, so the answer
    // alone can't show whether the callback ran.
    bool answered = false;
    std::optional<Reprocessed> answer;
};

TEST_F(ControllerHistoryTest, ReprocessRunsTheBatchPipelineInTheRowsLanguageAndAnswersItsResult) {
    struct Case {
        const char* name;
        std::optional<std::string> language;
        std::vector<PipelineEvent> events;
        bool throws;
        std::optional<Reprocessed> expected;
        std::vector<std::string> languages;
    };
    // The helper takes the cleaned text first and the raw transcript second, while the expected
    // Reprocessed values below list the raw transcript first.
    DictationResult german = result("Grüße an Zoë.", "gruesse an zoe");
    german.language = "de";
    DictationResult english = result("Meet me at 5 Rue de l'Église.", "meet me at five rue de l'eglise");
    english.usedLLM = false;
    // The last field is the language list the run must be given: a missing or empty language
    // becomes "en". The answer's language comes from the pipeline result instead, so "no language"
    // runs in "en" yet answers nullopt. In "no speech" a completed event follows noSpeech and must
    // be ignored, as the first ending decides.
    const std::vector<Case> cases{
        {"completed in the row's language", "de",
         {PipelineEvent::partial("gruesse"), PipelineEvent::finalTranscript("gruesse an zoe"),
          PipelineEvent::cleaningStarted(), PipelineEvent::completed(german)},
         false, Reprocessed{"gruesse an zoe", "Grüße an Zoë.", true, "de"}, {"de"}},
        {"no language", std::nullopt, {PipelineEvent::completed(english)}, false,
         Reprocessed{"meet me at five rue de l'eglise", "Meet me at 5 Rue de l'Église.", false, std::nullopt}, {"en"}},
        {"empty language", "", {PipelineEvent::noSpeech()}, false, std::nullopt, {"en"}},
        {"no speech", "fr", {PipelineEvent::noSpeech(), PipelineEvent::completed(english)}, false, std::nullopt, {"fr"}},
        {"failed", "en", {PipelineEvent::failed("Transcription failed")}, false, std::nullopt, {"en"}},
        {"ended without a result", "en", {PipelineEvent::finalTranscript("hello")}, false, std::nullopt, {"en"}},
        {"stream threw", "en", {PipelineEvent::partial("hel")}, true, std::nullopt, {"en"}},
    };
    changeSettings([](Settings& s) {
        s.enhanceEnabled = true;
        s.formattingMode = FormattingMode::polished;
    });
    makeController();
    for (const auto& c : cases) {
        const auto generation = controller->generation();
        // A different payload for each case ties the captured run to the request just made, not to
        // an earlier one.
        const std::string wav = "RIFF of " + std::string(c.name);
        reprocess(wav, c.language);
        // The run must be captured before events can be fed to it; the assertion after it stops
        // the test before an empty run is dereferenced.
        const auto run = nextRun();
        ASSERT_TRUE(run) << c.name;
        EXPECT_EQ(run->kind, "batch") << c.name;
        EXPECT_EQ(run->operationNamespace, "short") << c.name;
        EXPECT_EQ(run->input.wav, wav) << c.name;
        EXPECT_EQ(run->input.languages, c.languages) << c.name;
        EXPECT_TRUE(run->input.enhanceEnabled) << c.name;
        EXPECT_EQ(run->input.mode, FormattingMode::polished) << c.name;
        EXPECT_FALSE(run->input.romanize) << c.name;
        EXPECT_FALSE(run->input.context) << c.name;
        EXPECT_FALSE(run->input.requestContext) << c.name;
        EXPECT_EQ(run->input.lastPartial, "") << c.name;
        ASSERT_TRUE(run->input.snapshot) << c.name;
        for (const auto& event : c.events) run->continuation.yield(event);
        // A null exception pointer ends the stream normally, so "ended without a result" covers a
        // clean finish with only a transcript, while "stream threw" finishes with an error. Both
        // must still answer, with none.
        run->continuation.finish(c.throws ? std::make_exception_ptr(ScrivetError::network("offline")) : nullptr);
        settle();
        EXPECT_TRUE(answered) << c.name;
        EXPECT_EQ(answer, c.expected) << c.name;
        // Nothing of the take road moved.
        EXPECT_EQ(controller->state.value(), DictationController::State::idle()) << c.name;
        EXPECT_EQ(controller->generation(), generation) << c.name;
        EXPECT_TRUE(finishing->insertions.empty()) << c.name;
        EXPECT_TRUE(history->commits.empty()) << c.name;
    }
    // Each run had a pipeline of its own whose clean-up host is not chosen by the account.
    EXPECT_EQ(pipelineTokens.size(), 1u + cases.size());
}

TEST_F(ControllerHistoryTest, ReprocessAnswersNoneAtOnceWhileATakeRecordsOrRunsOrWhenSignedOut) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> cleanUp;
    };
    const std::vector<Case> cases{
        {"recording", [&] { startTake(); }, [&] { controller->cancelDictation("test", CaptureTakeOutcome::cancelled); }},
        {"a take's run",
         [&] {
             record(50);
             // Waits until a run has started that the fixture hasn't finished, so the reprocess
             // meets a take still in the pipeline.
             ASSERT_TRUE(runUntil([&] { return pipeline->runCount() > finishedRuns; }));
         },
         [&] { finishRun({PipelineEvent::noSpeech()}); }},
        {"signed out",
         [&] {
             signOut();
             makeController();
         },
         [&] {
             signIn();
             makeController();
         }},
    };
    makeController();
    for (const auto& c : cases) {
        c.arrange();
        // Both counts are read after arranging, since that step may itself start a run or build a
        // controller.
        const auto runs = pipeline->runCount();
        const auto built = pipelineTokens.size();
        reprocess("RIFF", "en");
        // Checked without settling first, which is what proves the refusal is immediate.
        EXPECT_TRUE(answered) << c.name;
        EXPECT_FALSE(answer) << c.name;
        EXPECT_EQ(pipeline->runCount(), runs) << c.name;
        EXPECT_EQ(pipelineTokens.size(), built) << c.name;
        c.cleanUp();
    }
}

TEST_F(ControllerHistoryTest, ClipLookupIsTheHistoryServicesAndNoneWithoutOne) {
    makeController();
    HistoryItem item;
    item.id = *Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
    history->cachedClip = std::filesystem::path("/data/history/6F9619FF-8B86-4011-B42D-00C04FC964FF.m4a");
    // The outer optional tells whether the callback ran, the inner one whether a clip was found.
    std::optional<std::optional<std::filesystem::path>> found;
    controller->ensureClipCached(item, [&](std::optional<std::filesystem::path> path) { found = std::move(path); });
    EXPECT_EQ(found, std::optional(history->cachedClip));
    EXPECT_EQ(history->clipLookups, 1);

    // Set before makeController, so that the rebuilt controller is the one lacking a history
    // service.
    adjustDependencies = [](DictationController::Dependencies& deps) { deps.history = nullptr; };
    makeController();
    // Without this reset, the path from the first lookup would pass for an answer to the second.
    found.reset();
    controller->ensureClipCached(item, [&](std::optional<std::filesystem::path> path) { found = std::move(path); });
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
}

} // namespace
} // namespace scrivet::test
