// A chunk of a durable take retried after an interruption: its persisted recipe is replayed from the
// outbox, and a recipe that no longer fits the chunk is refused.

#include "ChunkFakes.hpp"

#include <gtest/gtest.h>

using namespace scrivet;
using namespace scrivet::test;

namespace {

// An outbox that holds fixed replay artifacts by operation kind and records nothing.
class FixedOutboxStore final : public DurableTakeOutboxStore {
public:
    // Keyed by operation kind, such as "chunk/0/biased". Tests fill it before they create the
    // session.
    std::map<std::string, DurableASRReplayArtifacts> artifacts;
    void beginASR(const DurableASRRequestSnapshot&, std::string_view, DurableRetryTrigger, Date) override {}
    void checkpointResponse(const std::string&, std::string_view) override {}
    void checkpointResult(const std::string&, std::string_view) override {}
    void markAuthoritativeResultExpired(const std::string&) override {}
    std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& kind) override {
        const auto it = artifacts.find(kind);
        // No entry means that nothing was persisted for this kind.
        if (it == artifacts.end()) return std::nullopt;
        return it->second;
    }
};

class FixedOutboxHandle final : public DurableTakeOutboxHandle {
public:
    explicit FixedOutboxHandle(std::shared_ptr<FixedOutboxStore> store) : store_(std::move(store)) {}
    // Hands out the store at once, so the session never finds the outbox unprepared.
    std::shared_ptr<DurableTakeOutboxStore> storeIfPrepared(CancelToken) override { return store_; }
    std::shared_ptr<DurableTakeOutboxStore> beginASR(const DurableASRRequestSnapshot&, std::string_view,
                                                     DurableRetryTrigger) override {
        return store_;
    }
    void retainBeginTask(std::shared_ptr<DurableASRBeginTask>) override {}
    void checkpointResponse(std::shared_ptr<DurableASRBeginTask>, const std::string&, std::string,
                            std::string) override {}
    std::optional<DurableASRReplayArtifacts> replayArtifacts(const std::string& kind, CancelToken) override {
        // Reads the shared store at the time of the call, so it sees whatever the test has put
        // there by then.
        return store_->replayArtifacts(kind);
    }
    std::map<std::string, std::string> operationKindOverrides(bool, CancelToken) override { return {}; }

private:
    std::shared_ptr<FixedOutboxStore> store_;
};

// Builds a recipe that already has a finished result, under the same take ID that the session's
// context uses. Since the result is present in every case, a refusal can only come from the recipe
// itself.
DurableASRReplayArtifacts persistedChunk(std::string kind, std::optional<DurableASRChunkRange> range,
                                         std::optional<std::string> prompt = std::nullopt,
                                         std::optional<std::vector<std::string>> terms = std::nullopt) {
    DurableASRReplayArtifacts a;
    a.request.takeID = "take-1";
    a.request.operationKind = std::move(kind);
    a.request.chunkRange = range;
    a.request.prompt = std::move(prompt);
    a.request.promptTerms = std::move(terms);
    DurableASRResultSnapshot result;
    result.text = "the persisted chunk text";
    result.language = "en";
    a.checkpointedResult = result;
    return a;
}

struct Recovery {
    std::shared_ptr<ChunkTranscriber> asr = std::make_shared<ChunkTranscriber>();
    std::shared_ptr<FixedOutboxStore> store = std::make_shared<FixedOutboxStore>();

    // Starts a retry of a take with one planned chunk. The chunk is handed over in here, so the
    // artifacts must be in the store before this is called.
    std::shared_ptr<ChunkedTranscriptionSession> session() {
        ASRTakeRequestContext::Options options;
        options.durabilityEnabled = true;
        options.outbox = std::make_shared<FixedOutboxHandle>(store);
        ASRTakeRequestContext context("take-1", "2026-12-12", options);
        // Marks the take as a replay; this has to be set before the context is passed to make.
        context.isRetryReplay = true;
        auto s = ChunkedTranscriptionSession::make(asr, TranscriptionEngine::groq, nullptr, smallChunking(), 1, "en",
                                                   context, 2, *SystemClock::shared());
        DurableChunkPlan plan;
        // The single entry spans samples 0 to 16000, exactly the tone passed along with it. A
        // persisted range of {0, 0, 16000} fits it, and one that starts at 320 does not.
        plan.entries.push_back({0, 0, 16000, 16000, false, 0, std::nullopt});
        EXPECT_TRUE(s->appendPlanned(tone(16000), plan));
        return s;
    }
};

// Turns the outcome into a string to compare. A session that wrongly completes gives "finished",
// which matches no expected message, and exceptions of other types pass through and fail the test.
std::string failureText(ChunkedTranscriptionSession& session) {
    try {
        session.finish();
        return "finished";
    } catch (const ScrivetError& e) {
        return e.text();
    }
}

TEST(ChunkRecovery, AChunkWithACheckpointedResultIsRecoveredWithoutARequest) {
    Recovery recovery;
    recovery.store->artifacts["chunk/0/biased"] =
        persistedChunk("chunk/0/biased", DurableASRChunkRange{0, 0, 16000}, "The transcript may mention Zylo.",
                       std::vector<std::string>{"Zylo"});
    auto s = recovery.session();
    const auto result = s->finish();
    ASSERT_TRUE(result.has_value());
    // An unscripted transcriber would answer "chunk 0 words", so this text can only come from the
    // checkpoint.
    EXPECT_EQ(result->rawTranscript, "the persisted chunk text");
    EXPECT_TRUE(recovery.asr->calls().empty());
    // "Zylo" occurs only in the persisted recipe, so the reported terms were read back from it.
    EXPECT_EQ(s->biasPromptTermsUsed(), std::vector<std::string>{"Zylo"});
}

TEST(ChunkRecovery, APersistedRecipeThatNoLongerFitsTheChunkIsRefused) {
    struct Case {
        const char* name;
        DurableASRReplayArtifacts artifacts;
        std::string text;
    };
    // The first recipe has a range that starts 320 samples late. The second has no range, but a
    // prompt whose term list is present and empty, which counts as missing.
    const Case cases[] = {
        {"other start frame", persistedChunk("chunk/0/unbiased", DurableASRChunkRange{0, 320, 16000}),
         ScrivetError::invalidAudio("recovered chunk boundaries differ from the persisted ASR recipe").text()},
        {"prompt without terms",
         persistedChunk("chunk/0/biased", std::nullopt, "The transcript may mention Zylo.", std::vector<std::string>{}),
         ScrivetError::invalidAudio("recovered biased chunk is missing its prompt-filter recipe").text()},
    };
    for (const auto& c : cases) {
        // A new transcriber and store for each case, so neither calls nor artifacts carry over.
        Recovery recovery;
        recovery.store->artifacts[c.artifacts.request.operationKind] = c.artifacts;
        auto s = recovery.session();
        // The chunk itself is accepted by appendPlanned, as session() expects; the refusal
        // surfaces in finish().
        EXPECT_EQ(failureText(*s), c.text) << c.name;
        // A refused recipe must not fall back to a new recognition request.
        EXPECT_TRUE(recovery.asr->calls().empty()) << c.name;
    }
}

} // namespace
