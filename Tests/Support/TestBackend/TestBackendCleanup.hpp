#pragma once
// Clean-up and the batch API on the test backend: "functions/v1/enhance" and the edge host's
// "/api/enhance" answer with streamed server-sent events; the batch API under "/openai/v1" takes
// "audio/transcriptions" (multipart) and "chat/completions" (streamed events). Each route's replies
// are scripted as a sequence (each request takes the next, the last repeats); by default every
// clean-up answers "cleaned text" with a usage and a transcription a deterministic transcript.
// Live preview clean-ups (a body with "preview": true) can be scripted apart from the take's own.

#include "Support/TestBackend/TestBackend.hpp"
#include "Support/TestBackend/TestBackendFunctions.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet::test {

struct TokenCounts {
    std::int64_t prompt = 0;
    std::int64_t completion = 0;
    std::int64_t reasoning = 0;
};

// Lines of a streamed chat-completions answer, each ended by its blank line.
namespace CleanupEvents {
std::string content(std::string_view delta);
std::string usage(TokenCounts counts);
std::string error(std::string_view message);
inline constexpr std::string_view done = "data: [DONE]\n\n";
} // namespace CleanupEvents

namespace CleanupReply {
// One piece per delta, then the usage (when given) and the end marker.
ScriptedResponse stream(const std::vector<std::string>& deltas, std::optional<TokenCounts> usage = TokenCounts{12, 3, 1});
// The deltas, then an in-band error object instead of the rest of the answer.
ScriptedResponse inBandError(const std::vector<std::string>& deltas, std::string_view message);
// The deltas, then the connection drops inside the chunked body.
ScriptedResponse dropAfter(const std::vector<std::string>& deltas);
// The deltas, then a piece that waits for `gate` (the server notices a client that leaves).
ScriptedResponse heldAfter(const std::vector<std::string>& deltas, Gate gate);
// An error status with a plain body, and "Retry-After" when given.
ScriptedResponse status(int status, std::string body, std::optional<std::string> retryAfter = std::nullopt);
} // namespace CleanupReply

// Answers to a live preview's clean-up, each with its head sent `delay` later.
namespace PreviewReply {
// The cleaned text, streamed as one piece.
ScriptedResponse cleaned(std::string_view text, Millis delay = Millis{0});
// The clean-up service failed (503): the preview shows raw text.
ScriptedResponse unavailable(Millis delay = Millis{0});
// Too many requests (429 with "Retry-After"): the take's preview stops asking.
ScriptedResponse rateLimited(Millis delay = Millis{0});
} // namespace PreviewReply

// Thread safety: scripting and reading may happen from any thread while the backend serves.
class TestCleanupBackend {
public:
    static constexpr std::string_view enhancePath = "/functions/v1/enhance";
    static constexpr std::string_view edgePath = "/api/enhance";
    static constexpr std::string_view batchTranscriptionPath = "/openai/v1/audio/transcriptions";
    static constexpr std::string_view batchChatPath = "/openai/v1/chat/completions";

    explicit TestCleanupBackend(TestBackend& backend);

    // The backend configuration's base URL, the edge endpoint's whole URL, the batch API's base URL.
    std::string baseURL() const;
    std::string edgeURL() const;
    std::string batchBaseURL() const;

    void scriptEnhance(std::vector<ScriptedResponse> replies);
    void scriptEdge(std::vector<ScriptedResponse> replies);
    // Preview requests to the enhance function or the edge endpoint take these replies instead of
    // their route's own; until this is called they share them.
    void scriptPreview(std::vector<ScriptedResponse> replies);
    void scriptBatchChat(std::vector<ScriptedResponse> replies);
    void scriptBatchTranscription(std::vector<ScriptedResponse> replies);

    // Adjusts every reply of the enhance function and the edge endpoint (not previews) to the request
    // it answers, such as the realtime completion headers; none when empty.
    void decorate(std::function<void(const RecordedRequest&, ScriptedResponse&)> decorator);

    std::vector<RecordedRequest> enhanceCalls() const;
    std::vector<RecordedRequest> edgeCalls() const;
    // The enhance and edge requests whose body asks for a preview, in arrival order.
    std::vector<RecordedRequest> previewCalls() const;
    std::vector<RecordedRequest> batchChatCalls() const;
    // Parsed like the backend's own uploads.
    std::vector<TranscribeCall> batchTranscriptionCalls() const;

    struct Scripts;

private:
    std::vector<RecordedRequest> callsOf(std::string_view path) const;
    TestBackend& backend_;
    std::shared_ptr<Scripts> scripts_;
};

} // namespace scrivet::test
