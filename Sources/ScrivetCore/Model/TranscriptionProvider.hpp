#pragma once
// The recognition provider seam: canonical WAV audio and options in, a transcription out. The
// options carry the take's request context, so the seam lives beside the context here; the
// pipeline, above, calls it.

#include "ScrivetCore/Model/ASRTakeRequestContext.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Model/Models.hpp"
#include "ScrivetCore/Model/Transcription.hpp"
#include "ScrivetCore/Support/Concurrency.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// The options of one recognition call; read and never changed by the providers.
struct TranscriptionOptions {
    std::optional<std::string> prompt;
    std::optional<std::string> language;
    double temperature = 0.0;
    TranscriptionEngine engine = TranscriptionEngine::groq;
    std::optional<ASRTakeRequestContext> requestContext;
    std::optional<std::string> operationKind;
    std::optional<DurableASRChunkRange> chunkRange;
    std::vector<std::string> promptTerms;
};

// Thread safety: conformers accept concurrent calls.
class TranscriptionProvider {
public:
    virtual ~TranscriptionProvider() = default;
    // Blocks until the reply; a cancelled token stops the transfer.
    virtual Transcription transcribe(std::string_view audioWAV, const TranscriptionOptions& options,
                                     CancelToken token = {}) = 0;
};

class DurableTranscriptionReplayProvider : public TranscriptionProvider {
public:
    // Sends a stored request again, byte for byte, or answers from what the outbox holds.
    virtual Transcription replayDurableTranscription(const DurableASRReplayArtifacts& artifacts,
                                                     const ASRTakeRequestContext& requestContext,
                                                     CancelToken token = {}) = 0;
};

} // namespace scrivet
