// The chunked clean-up driver.

#include "ScrivetCore/Pipeline/ChunkedCleanup.hpp"

#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <map>

namespace scrivet {

namespace {

// Passed to both boundaryWindows and applyBoundaryRepairs: a repair has to be put back with the
// width its window was cut with.
constexpr int seamWindowWords = 30;

// The first report becomes the total and later ones are added to it, so a run without any report
// keeps an absent total instead of zeros. Reports of 100 and 50 prompt tokens give 150.
void addUsage(std::optional<EnhancementUsage>& total, const EnhancementUsage& usage) {
    if (!total) {
        total = usage;
        return;
    }
    total->promptTokens += usage.promptTokens;
    total->completionTokens += usage.completionTokens;
    total->reasoningTokens += usage.reasoningTokens;
}

// A failed answer is replaced (by a retry, the raw chunk, or an unrepaired seam); the failure is
// recorded here since nobody receives it.
void logFailedAnswer(const EnhancementRequest& request, std::string_view error) {
    std::string what = request.boundaryRepair ? "seam" : "chunk";
    // Only chunk requests carry ChunkInfo; a seam request is logged without an index.
    if (request.chunk) what += " " + std::to_string(request.chunk->index) + (request.chunk->retry ? " retry" : "");
    Log("com.scrivet.core", "cleanup")
        .error("clean-up answer failed " + Log::kv("request", what) + " " + Log::kv("take", request.takeId.value_or("")) +
               " " + Log::kv("error", error));
}

} // namespace

// What every request of one run carries.
struct ChunkedCleanup::RunSettings {
    // These are references to the arguments of run(). They stay valid in the chunk tasks because
    // cleanChunks waits for its group before run() can return.
    const std::vector<CleanupHint>& hints;
    FormattingMode mode;
    const std::optional<DestinationContext>& context;
    const std::optional<std::string>& language;
    const std::optional<std::string>& scriptMode;
};

// With no accepted answer, run() falls back to the raw chunk. If the first answer is refused and
// the second stream fails, accepted is empty and usages holds one entry.
struct ChunkedCleanup::ChunkOutcome {
    int index = 0;
    std::optional<std::string> accepted;                 // the accepted answer, trimmed
    std::vector<std::optional<EnhancementUsage>> usages; // one per attempt whose stream ended normally
};

ChunkedCleanup::ChunkedCleanup(std::shared_ptr<EnhancementProvider> enhancer, DictionaryApplier applier,
                               TranscriptChunker::Parameters chunkParameters, int width, std::optional<std::string> take,
                               std::shared_ptr<CleanupRoute> route)
    : parameters(chunkParameters), maxConcurrentChunks(width), takeId(std::move(take)), cleanupRoute(std::move(route)),
      enhancer_(std::move(enhancer)), applier_(std::move(applier)) {}

std::optional<ChunkedCleanup::Answer> ChunkedCleanup::collect(const EnhancementRequest& request,
                                                              const CancelToken& token) const {
    // The answer lives inside the lambda, so text streamed before a failure is dropped with it and
    // a caller never sees half an answer.
    auto collected = PipelineDetail::absorbFailure([&] {
        Answer answer;
        auto stream = enhancer_->enhance(request);
        while (auto event = stream.next(token)) {
            // An event that is not Content is read as Done, and std::get throws for any other
            // alternative. Content pieces are concatenated as they come, without separators.
            if (auto content = std::get_if<EnhancementEvent::Content>(&event->value)) answer.text += content->text;
            else answer.usage = std::get<EnhancementEvent::Done>(event->value).usage;
        }
        return answer;
    });
    if (!collected) logFailedAnswer(request, collected.failure);
    return std::move(collected.value);
}

// Makes at most two attempts, which differ only in the retry flag. Neighbouring text travels in
// ChunkInfo, apart from rawTranscript, and the answer is validated against the core text alone.
ChunkedCleanup::ChunkOutcome ChunkedCleanup::cleanChunk(const TranscriptChunker::Chunk& chunk,
                                                        const RunSettings& settings, const CancelToken& token) const {
    ChunkOutcome outcome;
    outcome.index = chunk.index;
    for (bool retry : {false, true}) {
        EnhancementRequest request;
        request.rawTranscript = chunk.coreText;
        request.hints = settings.hints;
        request.mode = settings.mode;
        request.context = settings.context;
        request.chunk = ChunkInfo{chunk.index, chunk.startsMidThought, chunk.endsMidThought, chunk.previousContext,
                                  chunk.nextContext, retry};
        request.language = settings.language;
        request.scriptMode = settings.scriptMode;
        request.takeId = takeId;
        request.cleanupRoute = cleanupRoute;

        auto answer = collect(request, token);
        if (!answer) continue;
        // Recorded before validation, so a refused answer still counts towards the usage of the
        // run.
        outcome.usages.push_back(answer->usage);
        std::string trimmed = Text::trimmed(answer->text);
        if (TranscriptChunker::validateChunk(chunk.coreText, trimmed).accepted) {
            outcome.accepted = std::move(trimmed);
            return outcome;
        }
    }
    return outcome;
}

std::vector<std::optional<ChunkedCleanup::ChunkOutcome>>
ChunkedCleanup::cleanChunks(const std::vector<TranscriptChunker::Chunk>& chunks, const RunSettings& settings,
                            const CancelToken& token) const {
    // Sized before any task starts: the vector never reallocates under the tasks, and results keep
    // the order of the chunks however the tasks finish.
    std::vector<std::optional<ChunkOutcome>> slots(chunks.size());
    if (chunks.empty()) return slots;
    // The group stops with the caller's token; the first chunk that throws (a cancellation) stops
    // the others, and wait() rethrows it. Each child writes only its own slot.
    TaskGroup group(static_cast<std::size_t>(std::max(maxConcurrentChunks, 1)), token);
    for (std::size_t position = 0; position < chunks.size(); ++position) {
        // The position is captured by value because the loop goes on changing it; the rest is
        // captured by reference and must outlive the task, which wait() ensures.
        group.spawn([this, &slots, &chunks, &settings, position](CancelToken childToken) {
            slots[position] = cleanChunk(chunks[position], settings, childToken);
        });
    }
    group.wait();
    return slots;
}

// Cleans the chunks in parallel, then works on one thread: pick a text per chunk, remove overlaps,
// repair seams one at a time, merge, and compare the result with the raw transcript.
ChunkedCleanup::Outcome ChunkedCleanup::run(std::string_view raw, const UserDictionary&,
                                            const std::vector<CleanupHint>& hints, FormattingMode mode,
                                            const std::optional<DestinationContext>& context,
                                            const std::optional<std::string>& language,
                                            const std::optional<std::string>& scriptMode,
                                            const CancelToken& token) const {
    const RunSettings settings{hints, mode, context, language, scriptMode};
    const auto chunks = TranscriptChunker::chunk(raw, parameters);
    auto slots = cleanChunks(chunks, settings, token);
    // Catches a cancellation that arrives once the chunks are done, before any merging or seam
    // request.
    checkCancellation(token);

    std::optional<EnhancementUsage> totals;
    bool anyAccepted = false;
    bool anyFellBack = false;
    std::vector<std::string> taken;
    std::vector<std::string> rawCores;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // An empty slot means the chunk's task never finished, which is treated as a cancellation
        // and not as a reason to use the raw text.
        if (!slots[i]) throw CancellationError{};
        for (const auto& usage : slots[i]->usages)
            if (usage) addUsage(totals, *usage);
        if (slots[i]->accepted) {
            taken.push_back(*slots[i]->accepted);
            anyAccepted = true;
        } else {
            // Each chunk adds one entry to taken and one to rawCores, so the same index means the
            // same chunk in both lists when dedupOverlaps reads them.
            taken.push_back(chunks[i].coreText);
            anyFellBack = true;
        }
        rawCores.push_back(chunks[i].coreText);
    }

    auto merged = TranscriptChunker::dedupOverlaps(taken, rawCores);

    // Keyed by window index. A seam whose request failed gets no entry, and there is no second
    // attempt for seams.
    std::map<int, std::string> repairs;
    for (const auto& window : TranscriptChunker::boundaryWindows(merged, seamWindowWords)) {
        if (!TranscriptChunker::needsRepair(window)) continue;
        checkCancellation(token);
        EnhancementRequest request;
        // The two sides go out joined by a blank line and also separately in BoundaryInfo. Hints
        // and destination context are not set for a seam.
        request.rawTranscript = window.left + "\n\n" + window.right;
        request.mode = mode;
        request.boundaryRepair = BoundaryInfo{window.left, window.right};
        request.language = language;
        request.scriptMode = scriptMode;
        request.takeId = takeId;
        request.cleanupRoute = cleanupRoute;
        if (auto answer = collect(request, token)) {
            repairs[window.index] = std::move(answer->text);
            if (answer->usage) addUsage(totals, *answer->usage);
        }
    }
    if (!repairs.empty()) merged = TranscriptChunker::applyBoundaryRepairs(std::move(merged), repairs, seamWindowWords);

    std::string finalText = TranscriptChunker::finalizeMerge(merged, raw);
    // Falling back to the raw transcript still returns the totals, since those tokens were used.
    // The length guard below runs only if a chunk fell back: with 1000 estimated raw tokens, a
    // merge of 780 gives 0.78 and is discarded, while 800 gives 0.8 and is kept.
    if (finalText.empty()) return {std::string(raw), totals, false};
    // A chunk that fell back may have lost text around it: keep the raw transcript then.
    if (anyFellBack && static_cast<double>(TranscriptChunker::estimatedTokens(finalText)) /
                           TranscriptChunker::estimatedTokens(raw) < 0.8)
        return {std::string(raw), totals, false};
    // False when every chunk fell back, even if a seam repair was applied.
    return {std::move(finalText), totals, anyAccepted};
}

} // namespace scrivet
