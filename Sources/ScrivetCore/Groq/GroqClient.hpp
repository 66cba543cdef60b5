#pragma once
// The batch API client: whole-recording speech recognition and streamed chat completions under one
// base URL with a bearer key, for the developer command-line modes. Its two reply helpers (the status
// check and the verbose transcription reader) serve every plain request-and-reply caller. Its sources:
//   GroqClient.cpp      the reply helpers
//   GroqBatchClient.cpp construction, recognition and the chat stream

#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Model/Transcription.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/SecretStore.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// Thread safety: immutable after creation; any number of calls may run at once from any thread.
class GroqClient final : public EnhancementProvider {
public:
    static constexpr std::string_view transcriptionPath = "audio/transcriptions";
    static constexpr std::string_view transcriptionModel = "whisper-large-v3";
    static constexpr std::string_view chatPath = "chat/completions";
    static constexpr std::string_view chatModel = "openai/gpt-oss-120b";

    struct Config {
        std::string baseURL; // the paths are appended after one "/"
        std::string userAgent;
        double transcriptionTimeout = 0; // seconds, the longest wait for the next data
        double enhancementTimeout = 0;
        bool operator==(const Config&) const = default;
    };

    // What a recognition request sends of the take's options; the rest (engine, request context,
    // operation kind, chunk range, prompt terms) is not sent.
    struct TranscriptionSettings {
        std::optional<std::string> prompt;   // sent when present and not empty
        std::optional<std::string> language; // sent when present, even empty
        double temperature = 0.0;
    };

    GroqClient(std::string apiKey, Config config, std::shared_ptr<HttpClient> session);
    // The key is secretStore.resolvedGroqAPIKey(); ScrivetError missingAPIKey when there is none.
    GroqClient(const SecretStore& secretStore, Config config, std::shared_ptr<HttpClient> session);

    // One multipart upload of the canonical WAV; no retry. Transport failures: a time-out becomes
    // ScrivetError timeout, anything else ScrivetError network; a stopped token, CancellationError.
    Transcription transcribe(std::string_view audioWAV, const TranscriptionSettings& settings, CancelToken token = {});

    // The chat stream of one clean-up request: content events, then done with the usage. Fails with
    // ScrivetError http (status, the first lines of the body) for a status outside 2xx, ScrivetError
    // cancelled when stopped, an in-band error as ScrivetError network, and transport errors unchanged.
    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) override;

    // The chat request's JSON body.
    static std::string chatBody(const EnhancementRequest& request);
    // The shortest decimal text that reads back as the same double, with ".0" when it has no point
    // (0 → "0.0", 0.2 → "0.2").
    static std::string temperatureText(double temperature);

    // Returns when the reply's status is 2xx. Throws ScrivetError network "no HTTP response" when
    // there is no reply (null), and ScrivetError http with the status and the body (empty unless
    // valid UTF-8) otherwise.
    static void validate(const HttpResponseHead* response, std::string_view data);

    // Reads a verbose transcription object. Throws ScrivetError decoding "transcription response was
    // not JSON" when the body is not JSON or not an object; every other deviation reads as missing.
    static Transcription parseTranscription(std::string_view body);

    const Config& config() const { return config_; }

private:
    std::string url(std::string_view path) const;
    // One request and its whole reply, transport errors mapped.
    HttpResponse dataWithTimeout(HttpRequest request, CancelToken token) const;

    std::string apiKey_;
    Config config_;
    std::shared_ptr<HttpClient> session_;
};

} // namespace scrivet
