/*
 * Runs the chunked clean-up of a transcript against a scripted service and checks the text, the
 * summed usage and the LLM flag it returns. A test hands the provider a function from request to
 * reply, runs the clean-up, then reads back the recorded requests and counters. One mutex in the
 * provider guards those records, because its streams run while further requests are being made.
 * The real chunker with small budgets decides where the inputs are cut, so the word counts in the
 * inputs matter. Failures, refused answers, seam repairs and cancellation are all provoked through
 * the script.
 */
#include "ScrivetCore/Pipeline/ChunkedCleanup.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

using namespace scrivet;
namespace TC = scrivet::TranscriptChunker;

namespace {

// What the fake service answers to one request.
struct Reply {
    std::vector<EnhancementEvent> events;
    std::exception_ptr error;       // ends the stream after the events
    // When set, the stream ends with CancellationError, and neither the events nor the error above
    // are used.
    bool holdUntilCancelled = false; // answers nothing until the reader stops
};

// The whole text arrives as one fragment, followed by the done event that carries the usage.
Reply answer(std::string text, EnhancementUsage usage) {
    return {{EnhancementEvent::content(std::move(text)), EnhancementEvent::done(usage)}, nullptr, false};
}
Reply failure(std::exception_ptr error) { return {{}, std::move(error), false}; }
Reply networkFailure() { return failure(std::make_exception_ptr(ScrivetError::network("offline"))); }

// A clean-up service scripted per request. Every stream waits until `gather` requests are in
// flight (or every expected request has been made), so the peak in flight is exact.
class ScriptedProvider final : public EnhancementProvider {
public:
    using Script = std::function<Reply(const EnhancementRequest&)>;
    // With the defaults a stream never waits, because its own request already brings inFlight_ to
    // 1. A larger gather needs a caller that really opens that many requests at once; otherwise
    // streams sit out the timeout in enhance unless expectedRequests lets them go.
    explicit ScriptedProvider(Script script, std::size_t gather = 1, std::size_t expectedRequests = 0)
        : script_(std::move(script)), gather_(gather), expected_(expectedRequests) {}

    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) override {
        // The script runs before the mutex is taken, so this class does not serialise it. A script
        // that changes captured state would need its own guard; the ones here only read.
        Reply reply = script_(request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // A request counts as in flight from this call on, not from the moment its producer
            // starts. Raising the peak under the same lock means no momentary maximum is missed.
            peak_ = std::max(peak_, ++inFlight_);
        }
        // Wakes streams that are gathering as well as a test blocked in waitForInFlight.
        changed_.notify_all();
        // The reply is copied into the producer, but the provider is captured as a bare pointer,
        // so it must outlive every stream it hands out. The tests keep their own shared pointer
        // for that.
        return AsyncStream<EnhancementEvent>::produce(
            [this, reply](const AsyncStream<EnhancementEvent>::Continuation& out, CancelToken token) {
                // Counts the request out on every way of leaving: events delivered, scripted error
                // thrown, or cancellation. The destructor locks the mutex itself, so the waiting
                // lock below lives in an inner block and is gone before this runs; held any
                // longer, the thread would block on its own mutex.
                struct Leave {
                    ScriptedProvider& provider;
                    ~Leave() {
                        {
                            std::lock_guard lock(provider.mutex_);
                            --provider.inFlight_;
                            ++provider.ended_;
                        }
                        provider.changed_.notify_all();
                    }
                } leave{*this};
                {
                    std::unique_lock lock(mutex_);
                    // The result is ignored on purpose of the flow: after five seconds the stream
                    // simply goes on, so a clean-up that opens too few requests shows up as a
                    // wrong peak and not as a hang. The expected count releases the tail: with 5
                    // chunks at width 2, the last request can be alone and would never see a
                    // second one.
                    changed_.wait_for(lock, token, std::chrono::seconds(5), [&] {
                        return inFlight_ >= gather_ || (expected_ > 0 && requests_.size() >= expected_);
                    });
                    if (reply.holdUntilCancelled) {
                        // The predicate is never true, so only a stop request on the token ends
                        // this wait.
                        changed_.wait(lock, token, [] { return false; });
                        throw CancellationError{};
                    }
                }
                // The mutex is free again here, so a slow reader of one stream cannot hold up the
                // counting of the others.
                for (const auto& event : reply.events) out.yield(event);
                if (reply.error) std::rethrow_exception(reply.error);
            });
    }

    std::vector<EnhancementRequest> requests() const {
        // The list is copied out under the lock, so the caller can walk it while requests are
        // still being added.
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }
    // Waits until `count` requests are in flight.
    bool waitForInFlight(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Returns false after ten seconds, which lets a test fail with an assertion instead of
        // blocking.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return inFlight_ >= count; });
    }
    std::size_t ended() const {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    std::size_t inFlight() const {
        std::lock_guard lock(mutex_);
        return inFlight_;
    }

private:
    Script script_;
    std::size_t gather_;
    std::size_t expected_;
    mutable std::mutex mutex_;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any changed_;
    std::vector<EnhancementRequest> requests_;
    std::size_t inFlight_ = 0;
    std::size_t peak_ = 0;
    std::size_t ended_ = 0;
};

// Budgets: target 30 words, max 45, min 15, context 8.
constexpr TC::Parameters smallChunks{40, 60, 20, 10};

// For example, numbered("a", 3) gives "a0 a1 a2". Every word is distinct, so a lost, doubled or
// moved word shows up when token lists are compared.
std::string numbered(const std::string& stem, std::size_t count) {
    std::vector<std::string> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(stem + std::to_string(i));
    return Text::join(list, " ");
}

// `count` sentences of six distinct words each.
std::string sentences(std::size_t count) {
    std::vector<std::string> list;
    // Sentence 1 reads "s1w0 s1w1 s1w2 s1w3 s1w4 s1w5.", so 25 sentences are 150 words, or five
    // chunks at the target of 30.
    for (std::size_t i = 0; i < count; ++i) list.push_back(numbered("s" + std::to_string(i) + "w", 6) + ".");
    return Text::join(list, " ");
}

class ChunkedCleanupRun : public ::testing::Test {
protected:
    // No route is set here; the test that checks the route builds its own ChunkedCleanup.
    ChunkedCleanup makeCleanup(std::shared_ptr<ScriptedProvider> provider, int width = 2) {
        return ChunkedCleanup(std::move(provider), DictionaryApplier{}, smallChunks, width, "take-1", nullptr);
    }
    // The token defaults to one that is never cancelled. Language "en" and the take id from
    // makeCleanup are what the seam test later expects to find on the request.
    ChunkedCleanup::Outcome run(const ChunkedCleanup& cleanup, std::string_view raw, const CancelToken& token = {}) {
        return cleanup.run(raw, dictionary, hints, FormattingMode::polished, context, "en", std::nullopt, token);
    }

    UserDictionary dictionary;
    std::vector<CleanupHint> hints{CleanupHint{"Kubernetes", std::nullopt, {}, HintTrust::high, {}, std::nullopt,
                                               std::nullopt, std::nullopt}};
    std::optional<DestinationContext> context = DestinationContext{DestinationContext::Kind::email, "Mail", "", ""};
};

TEST_F(ChunkedCleanupRun, EmptyTranscriptSendsNothing) {
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest&) { return networkFailure(); });
    auto outcome = run(makeCleanup(provider), " \n ");
    // White space comes back exactly as given, not trimmed, with no usage and the LLM flag false.
    EXPECT_EQ(outcome, (ChunkedCleanup::Outcome{" \n ", std::nullopt, false}));
    EXPECT_TRUE(provider->requests().empty());
}

TEST_F(ChunkedCleanupRun, OneChunkSendsOneFullRequest) {
    // The answer is padded with a space and a newline, while the expected outcome has neither: the
    // clean-up trims what it receives.
    auto provider = std::make_shared<ScriptedProvider>(
        [](const EnhancementRequest& request) { return answer(" " + request.rawTranscript + "\n", {10, 20, 3}); });
    // The route is only handed on, never used: any distinct shared pointer shows that it is copied.
    auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares ownership of the int, so releasing the route deletes an int
    // and no CleanupRoute is ever constructed. Dereferencing this pointer would be undefined
    // behaviour; only its identity may be compared.
    std::shared_ptr<CleanupRoute> route(owner, reinterpret_cast<CleanupRoute*>(owner.get()));
    ChunkedCleanup cleanup(provider, DictionaryApplier{}, smallChunks, 2, "take-1", route);
    auto outcome = cleanup.run("Hello there, this is short.", dictionary, hints, FormattingMode::structured, context,
                               "de", "romanize");
    EXPECT_EQ(outcome, (ChunkedCleanup::Outcome{"Hello there, this is short.", EnhancementUsage{10, 20, 3}, true}));

    auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.rawTranscript, "Hello there, this is short.");
    EXPECT_EQ(request.hints, hints);
    EXPECT_EQ(request.mode, FormattingMode::structured);
    EXPECT_EQ(request.context, context);
    // A single chunk has index 0, no neighbouring text, and is not marked as a retry.
    EXPECT_EQ(request.chunk, (ChunkInfo{0, false, false, "", "", false}));
    EXPECT_FALSE(request.boundaryRepair);
    EXPECT_FALSE(request.systemOverride);
    EXPECT_FALSE(request.userOverride);
    EXPECT_EQ(request.language, "de");
    EXPECT_EQ(request.scriptMode, "romanize");
    EXPECT_EQ(request.takeId, "take-1");
    EXPECT_EQ(request.cleanupRoute, route);
    EXPECT_FALSE(request.sonioxSession);
    EXPECT_FALSE(request.preview);
}

struct WidthCase {
    int maxConcurrentChunks;
    std::size_t sentenceCount;
    std::size_t chunkCount;
    std::size_t peak;
};

// The fixture already derives from ::testing::Test, so only WithParamInterface is added;
// TestWithParam would bring in a second Test base.
class ChunkedCleanupWidth : public ChunkedCleanupRun, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(ChunkedCleanupWidth, KeepsAtMostTheWidthInFlight) {
    const auto& c = GetParam();
    const std::string raw = sentences(c.sentenceCount);
    // Checks the chunker's count first, since both the provider's release condition and the usage
    // sums below depend on it.
    ASSERT_EQ(TC::chunk(raw, smallChunks).size(), c.chunkCount);
    // Passing the expected peak as gather holds the streams back until that many are open, so too
    // narrow a run cannot pass by finishing quickly, and too wide a run pushes the recorded peak
    // above it.
    auto provider = std::make_shared<ScriptedProvider>(
        [](const EnhancementRequest& request) { return answer(request.rawTranscript, {1, 1, 0}); }, c.peak,
        c.chunkCount);
    auto outcome = run(makeCleanup(provider, c.maxConcurrentChunks), raw);
    EXPECT_EQ(provider->peak(), c.peak);
    // Equal token lists mean the merge neither dropped nor doubled a word at any of the cuts.
    EXPECT_EQ(TC::tokens(outcome.text), TC::tokens(raw));
    EXPECT_TRUE(outcome.usedLLM);
    // Each answer reports {1, 1, 0}, so five chunks sum to {5, 5, 0}. A retry or a seam request
    // would push the sum higher.
    EXPECT_EQ(outcome.usage, (EnhancementUsage{static_cast<std::int64_t>(c.chunkCount),
                                               static_cast<std::int64_t>(c.chunkCount), 0}));
    // One request per chunk.
    std::set<std::int64_t> indices;
    // A set of indices as large as the request list rules out one chunk being sent twice while
    // another is skipped.
    for (const auto& request : provider->requests()) indices.insert(request.chunk->index);
    EXPECT_EQ(indices.size(), c.chunkCount);
    EXPECT_EQ(provider->requests().size(), c.chunkCount);
}

// A width of 0 behaves like 1. A width of 8 is capped by the work there is: 15 sentences are 90
// words, which make three chunks and so a peak of 3.
INSTANTIATE_TEST_SUITE_P(Widths, ChunkedCleanupWidth,
                         ::testing::Values(WidthCase{0, 25, 5, 1}, WidthCase{1, 25, 5, 1}, WidthCase{2, 25, 5, 2},
                                           WidthCase{8, 15, 3, 3}));

TEST_F(ChunkedCleanupRun, RefusedAnswerIsRetriedWithTheRetryFlag) {
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest& request) {
        // The added first line makes the clean-up refuse this answer. Because the script looks at
        // the retry flag, a second request sent without it would be refused too.
        if (!request.chunk->retry) return answer("New paragraph.\n" + request.rawTranscript, {5, 1, 0});
        return answer(request.rawTranscript, {7, 2, 1});
    });
    auto outcome = run(makeCleanup(provider), "A short take that fits one chunk.");
    // Usage covers both attempts, the refused one included: 5 + 7, 1 + 2 and 0 + 1 give {12, 3,
    // 1}.
    EXPECT_EQ(outcome, (ChunkedCleanup::Outcome{"A short take that fits one chunk.", EnhancementUsage{12, 3, 1}, true}));
    auto requests = provider->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].chunk->retry);
    EXPECT_TRUE(requests[1].chunk->retry);
}

TEST_F(ChunkedCleanupRun, OnlyTheLastDoneEventCounts) {
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest& request) {
        // The text is split after "Strea", with a done event between the halves. Content after a
        // done event must still be gathered, and usage is replaced, not added: {1, 2, 3}, not
        // {101, 102, 103}.
        return Reply{{EnhancementEvent::content(request.rawTranscript.substr(0, 5)), EnhancementEvent::done({100, 100, 100}),
                      EnhancementEvent::content(request.rawTranscript.substr(5)), EnhancementEvent::done({1, 2, 3})},
                     nullptr, false};
    });
    auto outcome = run(makeCleanup(provider), "Streamed in two pieces.");
    EXPECT_EQ(outcome, (ChunkedCleanup::Outcome{"Streamed in two pieces.", EnhancementUsage{1, 2, 3}, true}));
}

// Chunk 0 fails twice and falls back to its raw words; chunk 1's answer repeats the end of chunk 0,
// which overlap removal takes away, so the result falls below 0.8 of the raw estimate.
TEST_F(ChunkedCleanupRun, LosingTextFallsBackToTheRawTranscript) {
    const std::string raw = numbered("a", 30) + " " + numbered("b", 40);
    auto chunks = TC::chunk(raw, smallChunks);
    ASSERT_EQ(chunks.size(), 2u);
    ASSERT_EQ(chunks[0].coreText, numbered("a", 30));
    auto provider = std::make_shared<ScriptedProvider>([&](const EnhancementRequest& request) {
        // A request without chunk info is a seam repair; failing it as well keeps it from altering
        // the merged text.
        if (!request.chunk || request.chunk->index == 0) return networkFailure();
        auto tail = TC::tokens(chunks[0].coreText);
        std::vector<std::string> repeated(tail.end() - 24, tail.end());
        // The answer is a6 to a29 and then 16 new words, 40 in all, as many as the chunk's 40 raw
        // words. Only after the merge removes the 24 repeated ones is the loss visible: 30 + 16 =
        // 46 words against 70, about 0.66.
        return answer(Text::join(repeated, " ") + " " + numbered("c", 16) + ".", {4, 4, 4});
    });
    auto outcome = run(makeCleanup(provider), raw);
    // The spent usage is still reported although the text is raw and the LLM flag is false.
    EXPECT_EQ(outcome, (ChunkedCleanup::Outcome{raw, EnhancementUsage{4, 4, 4}, false}));
    auto requests = provider->requests();
    // Two requests for chunk 0 are the first attempt and its single retry.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](auto& r) { return r.chunk && r.chunk->index == 0; }), 2);
}

TEST_F(ChunkedCleanupRun, EveryChunkFallingBackKeepsTheMergedRawCores) {
    const std::string raw = sentences(12);
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest&) { return networkFailure(); });
    auto outcome = run(makeCleanup(provider), raw);
    std::vector<std::string> cores;
    for (const auto& chunk : TC::chunk(raw, smallChunks)) cores.push_back(chunk.coreText);
    // The expected text goes through the same final merge as a successful run, so it is the merged
    // cores that count, not the raw string. Usage is absent, not zero, because no answer arrived.
    EXPECT_EQ(outcome, (ChunkedCleanup::Outcome{TC::finalizeMerge(cores, raw), std::nullopt, false}));
}

class ChunkedCleanupSeams : public ChunkedCleanupRun {
protected:
    // Two chunks cut in the middle of a thought, so their seam needs a repair.
    const std::string raw = numbered("a", 30) + " " + numbered("b", 40) + ".";
};

TEST_F(ChunkedCleanupSeams, FailedSeamRequestLeavesTheSeamAndCountsNothing) {
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest& request) {
        if (request.boundaryRepair) return networkFailure();
        return answer(request.rawTranscript, {1, 0, 0});
    });
    auto outcome = run(makeCleanup(provider), raw);
    // Only the two chunk answers count, 1 + 1.
    EXPECT_EQ(outcome.usage, (EnhancementUsage{2, 0, 0}));
    EXPECT_TRUE(outcome.usedLLM);
    EXPECT_EQ(TC::tokens(outcome.text), TC::tokens(raw));

    auto requests = provider->requests();
    // Two chunks and one seam make three; a repeated seam request would make four. The seam comes
    // last because it needs both cleaned neighbours.
    ASSERT_EQ(requests.size(), 3u);
    const auto& seam = requests[2];
    ASSERT_TRUE(seam.boundaryRepair);
    // A seam request carries both sides as its transcript and leaves out hints, destination
    // context and chunk info, but keeps the take id and the language.
    EXPECT_EQ(seam.rawTranscript, seam.boundaryRepair->left + "\n\n" + seam.boundaryRepair->right);
    EXPECT_TRUE(seam.hints.empty());
    EXPECT_FALSE(seam.context);
    EXPECT_FALSE(seam.chunk);
    EXPECT_EQ(seam.takeId, "take-1");
    EXPECT_EQ(seam.language, "en");
}

TEST_F(ChunkedCleanupSeams, AcceptedSeamRepairIsAppliedAndCounted) {
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest& request) {
        if (request.boundaryRepair)
            return answer(request.boundaryRepair->left + ", " + request.boundaryRepair->right, {0, 9, 0});
        return answer(request.rawTranscript, {1, 0, 0});
    });
    auto outcome = run(makeCleanup(provider), raw);
    // Two chunk answers of {1, 0, 0} and the accepted repair of {0, 9, 0} are added up.
    EXPECT_EQ(outcome.usage, (EnhancementUsage{2, 9, 0}));
    EXPECT_NE(outcome.text.find("a29, b0"), std::string::npos);
    // The repair replaces both sides of the seam: every word once, in order.
    auto expected = TC::tokens(raw);
    // Token 29 is a29, the last word of chunk 0, and the repair's comma attaches to it.
    expected[29] += ",";
    EXPECT_EQ(TC::tokens(outcome.text), expected);
}

TEST_F(ChunkedCleanupRun, CancellingTheCallerStopsTheRequestsInFlight) {
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest&) { return Reply{{}, nullptr, true}; });
    auto cleanup = makeCleanup(provider);
    const std::string raw = sentences(25);
    Task<ChunkedCleanup::Outcome> task([&](CancelToken token) { return run(cleanup, raw, token); });
    // Cancelling earlier could stop the run before both requests exist, and the counts below would
    // no longer be fixed.
    ASSERT_TRUE(provider->waitForInFlight(2));
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
    // Zero in flight right after the exception means the run waited for its streams to end before
    // it threw. With five chunks, two requests in total means none of the other three was started
    // after the cancel.
    EXPECT_EQ(provider->inFlight(), 0u);
    EXPECT_EQ(provider->peak(), 2u);
    EXPECT_EQ(provider->requests().size(), 2u);
}

TEST_F(ChunkedCleanupRun, StreamCancelledByTheServiceThrowsScrivetCancelled) {
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest& request) {
        // Unlike a network failure, a cancelled error is neither retried nor replaced by the
        // chunk's raw words; it ends the whole run.
        if (request.chunk && request.chunk->index == 1) return failure(std::make_exception_ptr(ScrivetError::cancelled()));
        return answer(request.rawTranscript, {1, 1, 1});
    });
    try {
        run(makeCleanup(provider), sentences(25));
        FAIL() << "expected ScrivetError cancelled";
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::cancelled());
    }
    EXPECT_EQ(provider->inFlight(), 0u);
}

TEST_F(ChunkedCleanupRun, StreamFailingWithCancellationErrorThrowsIt) {
    // The caller's token is not cancelled here; the exception comes from the stream alone and
    // still passes through unchanged.
    auto provider = std::make_shared<ScriptedProvider>(
        [](const EnhancementRequest&) { return failure(std::make_exception_ptr(CancellationError{})); });
    EXPECT_THROW(run(makeCleanup(provider), "One chunk only."), CancellationError);
}

TEST_F(ChunkedCleanupRun, CollectGathersFragmentsAndReportsFailures) {
    auto provider = std::make_shared<ScriptedProvider>([](const EnhancementRequest& request) {
        if (request.rawTranscript == "fail")
            return Reply{{EnhancementEvent::content("partial")}, std::make_exception_ptr(ScrivetError::timeout()), false};
        // There is no done event, so the collected usage stays empty although the text is
        // complete.
        return Reply{{EnhancementEvent::content("a"), EnhancementEvent::content("b")}, nullptr, false};
    });
    auto cleanup = makeCleanup(provider);
    EnhancementRequest request;
    request.rawTranscript = "ok";
    auto collected = cleanup.collect(request);
    ASSERT_TRUE(collected);
    EXPECT_EQ(collected->text, "ab");
    EXPECT_FALSE(collected->usage);
    request.rawTranscript = "fail";
    // Installed before the failing call so that its log lines are captured.
    ScopedMemoryLog log;
    // The fragment "partial" is discarded: a stream that fails yields no result at all, not a
    // shortened one.
    EXPECT_FALSE(cleanup.collect(request));
    // The swallowed failure is logged.
    EXPECT_TRUE(log.sink().contains("clean-up answer failed")) << ::testing::PrintToString(log.sink().messages());
    EXPECT_TRUE(log.sink().contains("error=timeout"));
}

} // namespace
