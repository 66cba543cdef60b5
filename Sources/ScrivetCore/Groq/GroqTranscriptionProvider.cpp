/*
 * Narrows the pipeline's options to the client's settings and passes the audio through unchanged,
 * with errors from the client left as they are.
 */
#include "ScrivetCore/Groq/GroqTranscriptionProvider.hpp"

namespace scrivet {

GroqTranscriptionProvider::GroqTranscriptionProvider(std::shared_ptr<GroqClient> client) : client_(std::move(client)) {}

GroqClient::TranscriptionSettings GroqTranscriptionProvider::settings(const TranscriptionOptions& options) {
    return {options.prompt, options.language, options.temperature};
}

Transcription GroqTranscriptionProvider::transcribe(std::string_view audioWAV, const TranscriptionOptions& options,
                                                    CancelToken token) {
    // Must precede the upload: a request with a context is not sent until this returns.
    if (options.requestContext) options.requestContext->awaitAudioOnDisk();
    return client_->transcribe(audioWAV, settings(options), std::move(token));
}

} // namespace scrivet
