#pragma once
// The batch API client as a recognition provider for the developer modes' pipeline. The client
// lives in a lower module than the provider seam, so this conformer forwards to it: the options'
// prompt, language and temperature are sent; the rest of the options is not.

#include "ScrivetCore/Groq/GroqClient.hpp"
#include "ScrivetCore/Model/TranscriptionProvider.hpp"

#include <memory>

namespace scrivet {

// Thread safety: as the client, any number of calls at once.
class GroqTranscriptionProvider final : public TranscriptionProvider {
public:
    explicit GroqTranscriptionProvider(std::shared_ptr<GroqClient> client);

    Transcription transcribe(std::string_view audioWAV, const TranscriptionOptions& options,
                             CancelToken token = {}) override;
    static GroqClient::TranscriptionSettings settings(const TranscriptionOptions& options);

private:
    std::shared_ptr<GroqClient> client_;
};

} // namespace scrivet
