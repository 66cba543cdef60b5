/*
 * Turns the audio of a take into one transcript by transcribing its chunks in separate tasks.
 * Audio comes in either live through append, where the segmenter cuts it, or all at once through
 * appendPlanned with a ready plan; one session takes only one of the two. Both routes end in
 * enqueue, which creates a task per chunk and records it. finish flushes the segmenter, waits for
 * the recorded tasks and joins their texts in sequence order. The flags, the segmenter, the task
 * list and what the tasks report back are shared under lock_, which is not held while waiting for
 * tasks or joining texts.
 */
#include "ScrivetCore/Pipeline/ChunkedTranscriptionSession.hpp"

#include "ScrivetCore/Pipeline/ChunkTranscriptAssembler.hpp"
#include "ScrivetCore/Pipeline/DictationPipelineDetail.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace scrivet {

namespace {

// Keeps the order of first appearance. The search is linear and compares exactly, so terms
// differing in case are both kept.
void appendOnce(std::vector<std::string>& list, const std::vector<std::string>& terms) {
    for (const auto& term : terms)
        if (std::find(list.begin(), list.end(), term) == list.end()) list.push_back(term);
}

// Every field of every entry is sound, no sequence repeats, and the samples cover every entry.
bool planIsValid(const DurableChunkPlan& plan, std::size_t sampleCount) {
    std::set<std::int64_t> sequences;
    for (const auto& e : plan.entries) {
        if (!e.isValid()) return false;
        // A negative end would turn into a huge unsigned value and be refused here as well.
        if (std::uint64_t(e.endSampleExclusive) > sampleCount) return false;
        // insert reports false in second when the sequence is already in the set. Gaps and
        // unordered sequences are not checked here.
        if (!sequences.insert(e.sequence).second) return false;
    }
    return true;
}

} // namespace

std::shared_ptr<ChunkedTranscriptionSession> ChunkedTranscriptionSession::make(
    std::shared_ptr<TranscriptionProvider> transcriber, TranscriptionEngine engine, PromptProvider promptProvider,
    ChunkedTranscriptionParameters parameters, int transcriptionRetries, std::optional<std::string> language,
    std::optional<ASRTakeRequestContext> requestContext, std::int64_t chunkingPolicyVersion,
    Clock& clock) {
    return std::make_shared<ChunkedTranscriptionSession>(
        Passkey{}, std::move(transcriber), engine, std::move(promptProvider), parameters, transcriptionRetries,
        std::move(language), std::move(requestContext), chunkingPolicyVersion, clock);
}

// Inside the parentheses a name means the argument, not the member. The segmenter gets the same
// policy version that nextRecipeSelection writes into its coordinates.
ChunkedTranscriptionSession::ChunkedTranscriptionSession(
    Passkey, std::shared_ptr<TranscriptionProvider> transcriber, TranscriptionEngine engine,
    PromptProvider promptProvider, ChunkedTranscriptionParameters parameters, int transcriptionRetries,
    std::optional<std::string> language, std::optional<ASRTakeRequestContext> requestContext,
    std::int64_t chunkingPolicyVersion, Clock& clock)
    : transcriber(std::move(transcriber)),
      engine(engine),
      promptProvider(std::move(promptProvider)),
      parameters(parameters),
      transcriptionRetries(transcriptionRetries),
      language(std::move(language)),
      requestContext(std::move(requestContext)),
      chunkingPolicyVersion(chunkingPolicyVersion),
      clock_(clock),
      segmenter_(parameters, chunkingPolicyVersion) {}

// The records' tasks are cancelled and joined as they are destroyed.
ChunkedTranscriptionSession::~ChunkedTranscriptionSession() = default;

// --- Feeding ------------------------------------------------------------------------------------------

void ChunkedTranscriptionSession::append(std::span<const float> samples) {
    std::vector<AudioChunk> chunks;
    {
        std::lock_guard guard(lock_);
        // Samples that arrive after the session finished, or beside a plan, are dropped silently.
        if (finished_ || plannedDispatch_) return;
        // Set even when these samples complete no chunk: from here on a plan is refused, because
        // the segmenter already holds audio.
        liveDispatch_ = true;
        chunks = segmenter_.append(samples);
    }
    enqueue(std::move(chunks));
}

// Either the whole plan is dispatched or nothing changes: each check comes before the first chunk
// is built, and false leaves the session usable for append.
bool ChunkedTranscriptionSession::appendPlanned(std::span<const float> samples, const DurableChunkPlan& plan) {
    std::vector<AudioChunk> chunks;
    {
        std::lock_guard guard(lock_);
        // A second plan would dispatch its chunks beside the first one's under the same sequences.
        if (finished_ || liveDispatch_ || plannedDispatch_) return false;
        if (plan.entries.empty() || !planIsValid(plan, samples.size())) return false;
        chunks.reserve(plan.entries.size());
        for (const auto& e : plan.entries) {
            AudioChunk chunk;
            chunk.sequence = e.sequence;
            // Each chunk gets its own copy of its samples, so the tasks do not depend on the
            // caller's buffer.
            chunk.samples.assign(samples.begin() + e.startSample, samples.begin() + e.endSampleExclusive);
            // Sample positions become seconds at the entry's own rate: start 16000 and end 48000
            // at 16000 samples per second give a start time of 1.0 and a duration of 2.0.
            chunk.startTime = double(e.startSample) / double(e.sampleRate);
            chunk.duration = double(e.endSampleExclusive - e.startSample) / double(e.sampleRate);
            chunk.forced = e.forced;
            chunks.push_back(std::move(chunk));
        }
        // Set under the same lock as the checks, so two callers cannot both get a plan through.
        plannedDispatch_ = true;
    }
    enqueue(std::move(chunks));
    return true;
}

// Replaces the previous partial. nextRecipeSelection uses it as context only without durability
// and while the completed texts join to nothing.
void ChunkedTranscriptionSession::updateLivePartial(std::string partial) {
    std::lock_guard guard(lock_);
    livePartial_ = std::move(partial);
}

std::string ChunkedTranscriptionSession::livePartial() const {
    std::lock_guard guard(lock_);
    return livePartial_;
}

// --- Chunk tasks --------------------------------------------------------------------------------------

void ChunkedTranscriptionSession::enqueue(std::vector<AudioChunk> chunks) {
    if (chunks.empty()) return;
    std::vector<ChunkTaskRecord> records;
    records.reserve(chunks.size());
    for (auto& chunk : chunks) {
        const std::int64_t sequence = chunk.sequence;
        // The sequence is read before this line because the chunk is moved into its task. Tasks
        // are made without holding lock_, which chunk tasks need for reporting their results.
        records.push_back({sequence, makeTask(std::move(chunk))});
    }
    std::lock_guard guard(lock_);
    for (auto& record : records) tasks_.push_back(std::move(record));
}

// Callers wait on or cancel the tasks through this copy. Waiting with lock_ held would block tasks
// that need it to record their text, and neither side could go on.
std::vector<ChunkedTranscriptionSession::ChunkTaskRecord> ChunkedTranscriptionSession::copiedTasks() const {
    std::lock_guard guard(lock_);
    return tasks_;
}

// --- Finishing and cancelling -------------------------------------------------------------------------

std::optional<ChunkedTranscriptionResult> ChunkedTranscriptionSession::finish(const CancelToken& token) {
    std::vector<AudioChunk> last;
    {
        std::lock_guard guard(lock_);
        // Only the first call flushes the segmenter; a later one goes straight to the recorded
        // tasks.
        if (!finished_) {
            finished_ = true;
            auto rest = segmenter_.finish();
            if (rest) {
                last = std::move(*rest);
            } else if (!plannedDispatch_) {
                // Planned chunks bypass the segmenter, so its having nothing to return ends the
                // call only when there was no plan.
                return std::nullopt;
            }
        }
    }
    // The last chunks must be recorded before copiedTasks is called, or their text would be
    // missing from the result.
    enqueue(std::move(last));
    if (requestContext && requestContext->stopReadinessNotifier) requestContext->stopReadinessNotifier->notify();

    const std::vector<ChunkTaskRecord> records = copiedTasks();
    std::vector<ChunkTranscript> kept;
    std::int64_t dropped = 0;
    for (const auto& record : records) {
        // Checked before each wait, so a cancelled caller stops between chunks. The token is not
        // handed to the tasks; stopping those is up to cancel.
        checkCancellation(token);
        std::optional<ChunkTranscript> transcript = record.task->value();
        if (transcript) {
            kept.push_back(std::move(*transcript));
        } else {
            ++dropped;
        }
    }
    // Tasks are listed in the order they were recorded, and a plan may list its entries in another
    // order than their sequences. The join compares the end of one text with the start of the
    // next, so neighbours must be adjacent.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    std::vector<std::string> texts;
    texts.reserve(kept.size());
    for (auto& transcript : kept) texts.push_back(std::move(transcript.text));

    ChunkedTranscriptionResult result;
    result.rawTranscript = ChunkTranscriptAssembler::join(texts, maxOverlapWords);
    // Counts dropped chunks too: five tasks of which one gave no transcript are reported as 5 and
    // 1.
    result.chunkCount = std::int64_t(records.size());
    result.droppedChunkCount = dropped;
    {
        std::lock_guard guard(lock_);
        result.detectedLanguage = detectedLanguage_;
    }
    return result;
}

void ChunkedTranscriptionSession::cancel() {
    for (const auto& record : copiedTasks()) record.task->cancel();
}

// Cancels every task before waiting for the first, so they wind down together instead of one after
// another.
void ChunkedTranscriptionSession::cancelAndWait() {
    const auto records = copiedTasks();
    for (const auto& record : records) record.task->cancel();
    for (const auto& record : records) record.task->wait();
}

// Closes the session only if no chunk has gone out. Test and change share one lock, so append
// cannot emit a chunk in between; after true, both append and appendPlanned refuse audio.
bool ChunkedTranscriptionSession::severIfNoChunkEmitted() {
    std::lock_guard guard(lock_);
    if (finished_ || plannedDispatch_ || segmenter_.hasEmittedChunks()) return false;
    finished_ = true;
    return true;
}

// Asks the segmenter alone, so chunks dispatched from a plan do not count.
bool ChunkedTranscriptionSession::hasEmittedChunks() const {
    std::lock_guard guard(lock_);
    return segmenter_.hasEmittedChunks();
}

// Covers audio fed through append; planned samples never reach the segmenter.
double ChunkedTranscriptionSession::totalDuration() const {
    std::lock_guard guard(lock_);
    return segmenter_.totalDuration();
}

std::vector<std::string> ChunkedTranscriptionSession::biasPromptTermsUsed() const {
    std::lock_guard guard(lock_);
    return usedPromptTerms_;
}

std::vector<std::string> ChunkedTranscriptionSession::promptEchoTermsObserved() const {
    std::lock_guard guard(lock_);
    return echoedPromptTerms_;
}

// --- State the chunk tasks share ----------------------------------------------------------------------

void ChunkedTranscriptionSession::recordUsedPromptTerms(const std::vector<std::string>& terms) {
    std::lock_guard guard(lock_);
    appendOnce(usedPromptTerms_, terms);
}

void ChunkedTranscriptionSession::recordEchoedTerms(const std::vector<std::string>& terms) {
    std::lock_guard guard(lock_);
    appendOnce(echoedPromptTerms_, terms);
}

// The first non-blank report wins. That is the chunk whose task reports first, not necessarily the
// earliest in the take.
void ChunkedTranscriptionSession::recordDetectedLanguage(std::string_view reported) {
    std::string trimmed = Text::trimmed(reported);
    if (trimmed.empty()) return;
    std::lock_guard guard(lock_);
    if (!detectedLanguage_) detectedLanguage_ = std::move(trimmed);
}

// A second text for the same sequence replaces the first.
void ChunkedTranscriptionSession::recordCompletedText(std::int64_t sequence, std::string text) {
    std::lock_guard guard(lock_);
    completedTexts_[sequence] = std::move(text);
}

// Chooses the context for a chunk's prompt. With durability it uses only text that the coordinate
// can name; otherwise it takes whatever has completed so far, or else the live partial.
ChunkedTranscriptionSession::ChunkRecipeSelection ChunkedTranscriptionSession::nextRecipeSelection(
    const DurableASRChunkRange& chunkRange) {
    ChunkRecipeSelection selection;
    std::string context;
    // The texts are copied under the lock and joined outside it: a join of long chunks must not
    // hold up the capture path's append.
    if (requestContext && requestContext->durabilityEnabled) {
        std::vector<std::string> run;
        {
            std::lock_guard guard(lock_);
            // Collects the unbroken run from sequence 0 and stops at the first gap. With 0, 1 and
            // 3 completed, the run holds two texts and chunkContextThrough becomes 1; chunk 3 is
            // left out because a single number could not describe it.
            for (std::int64_t i = 0;; ++i) {
                const auto it = completedTexts_.find(i);
                if (it == completedTexts_.end()) break;
                run.push_back(it->second);
            }
        }
        ASRRecipeCoordinate coordinate;
        coordinate.policyVersion = chunkingPolicyVersion;
        if (!run.empty()) {
            context = ChunkTranscriptAssembler::join(run, maxOverlapWords);
            coordinate.chunkContextThrough = std::int64_t(run.size()) - 1;
        } else if (requestContext->partialCheckpointSource) {
            // Used only when chunk 0 has not completed. The generation is stored along with the
            // text so that the coordinate names the checkpoint the context came from.
            if (auto checkpoint = requestContext->partialCheckpointSource->latestDurableASRPartialCheckpoint()) {
                context = checkpoint->text;
                coordinate.partialGeneration = checkpoint->generation;
            }
        }
        coordinate.startFrame = chunkRange.startFrame;
        coordinate.frameCount = chunkRange.frameCount;
        selection.coordinate = coordinate;
    } else {
        std::vector<std::string> texts;
        std::string partial;
        {
            std::lock_guard guard(lock_);
            texts.reserve(completedTexts_.size());
            // Gaps are accepted here, unlike in the durable branch, since no coordinate has to
            // describe the context.
            for (const auto& [sequence, text] : completedTexts_) texts.push_back(text);
            partial = livePartial_;
        }
        context = ChunkTranscriptAssembler::join(texts, maxOverlapWords);
        if (context.empty()) context = std::move(partial);
    }

    // The provider is called without lock_ held, and not at all for a blank context. A prompt
    // without terms is discarded, leaving bias unset, while a coordinate chosen above is still
    // returned.
    if (promptProvider && !Text::isBlank(context)) {
        std::optional<ChunkBiasPrompt> prompt = promptProvider(context);
        if (prompt && !prompt->terms.empty()) {
            recordUsedPromptTerms(prompt->terms);
            PipelineDetail::logBias("chunk bias promptTerms=[" + PipelineDetail::joined(prompt->terms) + "]");
            selection.bias = std::move(prompt);
        }
    }
    return selection;
}

} // namespace scrivet
