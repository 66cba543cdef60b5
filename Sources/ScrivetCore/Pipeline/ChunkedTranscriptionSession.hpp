#pragma once
// The live, chunk-by-chunk recognition of one long take. Fed the captured samples as they arrive,
// its segmenter cuts chunks and each chunk is recognized at once by a task of its own, biased by a
// prompt chosen from the chunks already recognized; finish() recognizes the rest, waits for every
// chunk and joins their texts. Instead of its own segmenter it can take a recorded chunk plan.
// Its files:
//   ChunkedTranscriptionSession.cpp  feeding, planned chunks, finishing, cancelling, the state the
//                                    chunk tasks share and the recipe selection
//   ChunkRecognitionTask.cpp         the body of one chunk's recognition task
//
// Thread safety: every public member may be called from any thread. One lock guards the mutable
// state; it is held only for short sections, never across a recognition call, a wait, task
// creation, the prompt provider or logging. The session must be owned by a shared_ptr (make()):
// chunk tasks hold it weakly. Destroying it cancels its chunk tasks and waits for them to end.

#include "ScrivetCore/Model/DurableChunkPlan.hpp"
#include "ScrivetCore/Model/TranscriptionProvider.hpp"
#include "ScrivetCore/Pipeline/AudioChunk.hpp"
#include "ScrivetCore/Pipeline/RealtimeAudioSegmenter.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace scrivet {

// A chunk's bias: the dictionary terms and the prompt that names them.
struct ChunkBiasPrompt {
    std::vector<std::string> terms;
    std::string prompt;
    bool operator==(const ChunkBiasPrompt&) const = default;
};

struct ChunkedTranscriptionResult {
    std::string rawTranscript;
    std::int64_t chunkCount = 0;        // chunk tasks awaited
    std::int64_t droppedChunkCount = 0; // of those, the ones without a transcript
    std::optional<std::string> detectedLanguage;
    bool operator==(const ChunkedTranscriptionResult&) const = default;
};

class ChunkedTranscriptionSession : public std::enable_shared_from_this<ChunkedTranscriptionSession> {
    struct Passkey {};

public:
    // From a context text to a bias prompt; called from any thread.
    using PromptProvider = std::function<std::optional<ChunkBiasPrompt>(const std::string&)>;

    struct ChunkTranscript {
        std::int64_t sequence = 0;
        std::string text;
        bool operator==(const ChunkTranscript&) const = default;
    };
    struct ChunkRecipeSelection {
        std::optional<ChunkBiasPrompt> bias;
        std::optional<ASRRecipeCoordinate> coordinate;
    };
    using ChunkTask = Task<std::optional<ChunkTranscript>>;
    struct ChunkTaskRecord {
        std::int64_t sequence = 0;
        std::shared_ptr<ChunkTask> task;
    };

    static constexpr std::int64_t maxOverlapWords = 12;

    // A chunking policy version other than 1 or 2 stops the program. `clock` times the retry waits
    // of the chunk tasks.
    static std::shared_ptr<ChunkedTranscriptionSession> make(
        std::shared_ptr<TranscriptionProvider> transcriber, TranscriptionEngine engine, PromptProvider promptProvider,
        ChunkedTranscriptionParameters parameters, int transcriptionRetries, std::optional<std::string> language,
        std::optional<ASRTakeRequestContext> requestContext, std::int64_t chunkingPolicyVersion,
        Clock& clock);

    ChunkedTranscriptionSession(Passkey, std::shared_ptr<TranscriptionProvider> transcriber, TranscriptionEngine engine,
                                PromptProvider promptProvider, ChunkedTranscriptionParameters parameters,
                                int transcriptionRetries, std::optional<std::string> language,
                                std::optional<ASRTakeRequestContext> requestContext,
                                std::int64_t chunkingPolicyVersion, Clock& clock);
    ~ChunkedTranscriptionSession();
    ChunkedTranscriptionSession(const ChunkedTranscriptionSession&) = delete;
    ChunkedTranscriptionSession& operator=(const ChunkedTranscriptionSession&) = delete;

    const std::shared_ptr<TranscriptionProvider> transcriber;
    const TranscriptionEngine engine;
    const PromptProvider promptProvider;
    const ChunkedTranscriptionParameters parameters;
    const int transcriptionRetries;
    const std::optional<std::string> language;
    const std::optional<ASRTakeRequestContext> requestContext;
    const std::int64_t chunkingPolicyVersion;

    // Live dispatch: the samples go to the segmenter and every chunk it cuts starts its task.
    // Ignored once finished or after a plan was accepted.
    void append(std::span<const float> samples);
    // Planned dispatch: the take's whole samples (from its first sample) and the chunk plan recorded
    // for them. True when the chunks were dispatched; false, with nothing dispatched, when the session
    // is finished, in live dispatch or already planned, or when any entry is invalid or repeats a
    // sequence number.
    bool appendPlanned(std::span<const float> samples, const DurableChunkPlan& plan);
    // Cuts the last chunk, waits for every chunk task in order of start and joins their texts.
    // Nothing for a take within the gate that was never cut nor planned. Throws CancellationError
    // when `token` is cancelled, or the error of the first chunk task (in order of start) that fails;
    // the tasks after it keep running.
    std::optional<ChunkedTranscriptionResult> finish(const CancelToken& token = {});
    // Cancels every chunk task without waiting; the state is unchanged.
    void cancel();
    // Cancels every chunk task, then waits for each to end.
    void cancelAndWait();
    // Finishes the session when nothing was cut or planned yet; true when it did.
    bool severIfNoChunkEmitted();
    bool hasEmittedChunks() const;
    double totalDuration() const; // seconds of audio appended
    void updateLivePartial(std::string partial);
    // The latest live partial ("" before the first).
    std::string livePartial() const;
    std::vector<std::string> biasPromptTermsUsed() const;
    std::vector<std::string> promptEchoTermsObserved() const;

    // --- For the chunk tasks ------------------------------------------------------------------------
    void recordUsedPromptTerms(const std::vector<std::string>& terms);
    void recordEchoedTerms(const std::vector<std::string>& terms);
    void recordDetectedLanguage(std::string_view language);
    void recordCompletedText(std::int64_t sequence, std::string text);
    ChunkRecipeSelection nextRecipeSelection(const DurableASRChunkRange& chunkRange);

private:
    struct ChunkTaskInput;
    static std::optional<ChunkTranscript> runChunkTask(const ChunkTaskInput& input, const CancelToken& token);

    void enqueue(std::vector<AudioChunk> chunks);
    std::shared_ptr<ChunkTask> makeTask(AudioChunk chunk);
    std::vector<ChunkTaskRecord> copiedTasks() const;

    Clock& clock_;

    mutable std::mutex lock_;
    RealtimeAudioSegmenter segmenter_;
    std::vector<ChunkTaskRecord> tasks_;
    bool finished_ = false;
    bool plannedDispatch_ = false;
    bool liveDispatch_ = false;
    std::map<std::int64_t, std::string> completedTexts_;
    std::string livePartial_;
    std::vector<std::string> usedPromptTerms_;
    std::vector<std::string> echoedPromptTerms_;
    std::optional<std::string> detectedLanguage_;
};

} // namespace scrivet
