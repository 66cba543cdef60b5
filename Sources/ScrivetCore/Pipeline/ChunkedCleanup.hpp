#pragma once
// Cleans a transcript too long for one clean-up request: one request per chunk with a bounded
// number in flight, a second attempt for a missing or refused answer, the raw text of a chunk
// whose answers failed, overlap removal, one repair request per seam that reads badly, the final
// merge, and a guard against losing text.

#include "ScrivetCore/Model/CleanupHint.hpp"
#include "ScrivetCore/Biasing/DictionaryApplier.hpp"
#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Model/DestinationContext.hpp"
#include "ScrivetCore/Pipeline/TranscriptChunker.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class UserDictionary;

class ChunkedCleanup {
public:
    struct Outcome {
        std::string text;                       // cleaned, or the raw transcript when the run fell back
        std::optional<EnhancementUsage> usage;  // summed over every counted report; absent when none
        bool usedLLM = false;                   // the merge holds at least one accepted chunk answer
        bool operator==(const Outcome&) const = default;
    };

    // A collected answer: the text as streamed and the last usage reported.
    struct Answer {
        std::string text;
        std::optional<EnhancementUsage> usage;
    };

    ChunkedCleanup(std::shared_ptr<EnhancementProvider> enhancer, DictionaryApplier applier,
                   TranscriptChunker::Parameters parameters, int maxConcurrentChunks,
                   std::optional<std::string> takeId, std::shared_ptr<CleanupRoute> cleanupRoute);

    const std::shared_ptr<EnhancementProvider>& enhancer() const { return enhancer_; }
    // Held for the caller; the run does not consult it.
    const DictionaryApplier& applier() const { return applier_; }

    TranscriptChunker::Parameters parameters;
    int maxConcurrentChunks = 2; // a value of 0 or below behaves as 1
    std::optional<std::string> takeId;
    std::shared_ptr<CleanupRoute> cleanupRoute;

    // Throws only on cancellation: CancellationError when `token` is cancelled or a provider stream
    // failed with it, ScrivetError::cancelled when a stream failed with that. `dict` is not read.
    Outcome run(std::string_view raw, const UserDictionary& dict, const std::vector<CleanupHint>& hints,
                FormattingMode mode, const std::optional<DestinationContext>& context,
                const std::optional<std::string>& language, const std::optional<std::string>& scriptMode,
                const CancelToken& token = {}) const;

    // Sends one request and gathers its answer; nothing when the stream failed with an error other
    // than a cancellation (which is thrown).
    std::optional<Answer> collect(const EnhancementRequest& request, const CancelToken& token = {}) const;

private:
    struct RunSettings;
    struct ChunkOutcome;
    ChunkOutcome cleanChunk(const TranscriptChunker::Chunk& chunk, const RunSettings& settings,
                            const CancelToken& token) const;
    std::vector<std::optional<ChunkOutcome>> cleanChunks(const std::vector<TranscriptChunker::Chunk>& chunks,
                                                         const RunSettings& settings, const CancelToken& token) const;

    std::shared_ptr<EnhancementProvider> enhancer_;
    DictionaryApplier applier_;
};

} // namespace scrivet
