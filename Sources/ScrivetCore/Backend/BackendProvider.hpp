#pragma once
// The client of the hosted backend's server functions. Its sources:
//   BackendProvider.cpp            the request frame, the one forced refresh after 401, error mapping
//   BackendTranscription.cpp       recognition uploads, plain and durable, and the upload choice
//   BackendDurableOperations.cpp   operation actions (acknowledge, delete-take), discovery, echo check
//   BackendReplay.cpp              the durable replay of a stored request
//   BackendEnhance.cpp             one attempt of a clean-up request and its event stream
//   CleanupEntry.cpp               (with HedgedCleanup) the clean-up entry point: hedging, host fallback
//   BackendWarmUps.cpp             fire-and-forget warm-ups of connections, token, engine and clean-up
//   BackendTermProposals.cpp       the term arbiter call and its learning-contract negotiation
//   BackendRefine.cpp              text refinement (with SlateRefiner): request body, reply reading

#include "ScrivetCore/Account/TokenProvider.hpp"
#include "ScrivetCore/Backend/SonioxWallCall.hpp"
#include "ScrivetCore/Backend/SonioxWire.hpp"
#include "ScrivetCore/Model/ASRRequestIdentity.hpp"
#include "ScrivetCore/Model/CleanupRoute.hpp"
#include "ScrivetCore/Model/DurableOutbox.hpp"
#include "ScrivetCore/Model/EnhancementProvider.hpp"
#include "ScrivetCore/Model/SonioxProviderErrorType.hpp"
#include "ScrivetCore/Model/TermProposer.hpp"
#include "ScrivetCore/Model/TranscriptionProvider.hpp"
#include "ScrivetCore/Model/TranscriptionUpload.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <exception>
#include <map>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class HedgePolicy;

// Thread safety: calls may run on many threads at once; the instance holds no per-call state. The
// consent source is set once, before the instance is shared.
class BackendProvider final : public DurableTranscriptionReplayProvider,
                              public DurableOperationDiscoveryProvider,
                              public TermProposer,
                              public EnhancementProvider {
public:
    static constexpr std::string_view userAgent = "Scrivet/0.1";
    static constexpr std::size_t maximumDiscoveryBytes = 33'554'432;
    static constexpr std::size_t maximumDiscoveredOperations = 1'024;
    // A transcription reply of an hour of speech with word times (about 10,000 words and 600
    // segments) is near 1 MiB of JSON; 8 MiB leaves room for verbose servers and longer takes.
    static constexpr std::size_t maximumTranscriptionBytes = 8 * 1024 * 1024;
    // Such a reply holds under 100,000 JSON values; the bound keeps a dense body's parsed form to
    // a few dozen MiB.
    static constexpr std::size_t maximumTranscriptionValues = 524'288;

    // `clock` gives the dates of Retry-After and outbox records; it outlives the provider and its copies.
    BackendProvider(SupabaseConfig config, std::shared_ptr<TokenProvider> tokens, std::shared_ptr<HttpClient> session,
                    Clock& clock);

    // The "x-ai-consent" value source; asked once per built request. Set before sharing.
    void setAIConsentHeaderValue(std::function<std::optional<std::string>()> source);

    // --- Recognition ---
    Transcription transcribe(std::string_view audioWAV, const TranscriptionOptions& options,
                             CancelToken token = {}) override;
    Transcription replayDurableTranscription(const DurableASRReplayArtifacts& artifacts,
                                             const ASRTakeRequestContext& requestContext,
                                             CancelToken token = {}) override;
    // A transcription reply read by GroqClient::parseTranscription, unless it is refused first
    // with ScrivetError decoding "transcription response is too large": above
    // maximumTranscriptionBytes, or holding more JSON values than maximumTranscriptionValues.
    static Transcription readTranscriptionReply(std::string_view body);
    // Deterministic: the same audio and engine give the same bytes.
    static TranscriptionUpload transcriptionUpload(std::string_view audioWAV, TranscriptionEngine engine);
    // Today in the process's time zone, "yyyy-MM-dd".
    std::string currentLocalDay() const;

    // --- Durable operations ---
    void acknowledgeOperation(const ASRRequestIdentityHeaders& identity, CancelToken token = {});
    void deleteTake(const std::string& takeID, CancelToken token = {});
    DurableOperationDiscovery discoverDurableOperations(const std::string& takeID, CancelToken token = {}) override;
    // A discovery reply body for the lower-cased `askedTakeID`: the record, checked against the take
    // (its ID, at most 1,024 operations, each kind and ID once, each ID the canonical one). Throws
    // ScrivetError decoding or ASRPermanentTransportFailure. A body of more JSON values than 1,024
    // operations of 256 values each could hold is refused as too large before it is parsed, so that
    // its parsed form stays small.
    static DurableOperationDiscovery readDiscoveryReply(std::string_view body, const std::string& askedTakeID);
    // The reply's "X-Operation-Id" must be the identity's, given once (absent only with 401 or a
    // retryable status); several, even equal ones, are a conflict.
    static void validateOperationEcho(const HttpResponseHead* response, const ASRRequestIdentityHeaders& identity);

    // --- Clean-up ---
    static constexpr double previewTimeoutSeconds = 4.0;
    static constexpr std::string_view enhanceFunction = "enhance";

    // One attempt of a clean-up request: one POST (to `endpointURL` when given, the edge host's URL,
    // else to functions/v1/enhance), with "X-Prev-Latency" when `prevLatency` is given, its streamed
    // answer turned into events. The stream yields content events in order and ends with done, or
    // with an error: the token source's and the transport's errors unchanged, ScrivetError http
    // (status, the first lines of the body) for a status not accepted (a preview accepts only 200,
    // others 2xx), ScrivetError network for an error object inside the answer, ScrivetError cancelled
    // when stopped between lines. One forced token refresh and resend after a first 401. Stopping the
    // consumer cancels the transfer. The stream may outlive this provider.
    AsyncStream<EnhancementEvent> enhanceOnce(const EnhancementRequest& request,
                                              const std::optional<std::string>& prevLatency,
                                              const std::optional<std::string>& endpointURL = std::nullopt) const;
    // The JSON body of a clean-up request.
    static std::string enhanceBody(const EnhancementRequest& request);
    // The wire form of one hint.
    static nlohmann::json hintPayload(const CleanupHint& hint);
    // The clean-up entry point (CleanupEntry): the request prepared, the previous take's latency
    // report claimed, the take's host read once, the logical request hedged where allowed, and the
    // move from the edge host to the backend function after a failure that implicates the edge.
    // Returns at once; the stream may outlive this provider. The first form uses HedgePolicy::shared().
    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request) override;
    AsyncStream<EnhancementEvent> enhance(const EnhancementRequest& request, std::shared_ptr<HedgePolicy> hedgePolicy);

    // --- Realtime session (BackendSoniox.cpp) ---
    // Each call is bounded by one wall-clock deadline of the injected clock and never throws: no HTTP
    // reply in time is the reply type's malformed value (no value for the hint). A late reply is
    // dropped; the call's work owns a copy of this client, so it may outlive it.
    static constexpr std::string_view sonioxSessionFunction = "transcription-session";
    static constexpr std::string_view sonioxCompleteFunction = "transcription-complete";
    SonioxWire::AdmissionParse sonioxAdmission(const std::string& takeID, const std::string& platform,
                                               std::int64_t appBuild, const std::vector<std::string>& languageHints) const;
    SonioxWire::StateResolve sonioxClaimFallback(const std::string& takeID, const std::string& reason,
                                                 std::optional<SonioxProviderErrorType> providerErrorType) const;
    // The timeout is clamped to 0.5 ... 15 s.
    SonioxWire::CompletionEcho sonioxTranscriptionComplete(const std::string& takeID, const std::string& rawText,
                                                           std::optional<std::int64_t> durationMs,
                                                           const std::optional<std::string>& localDay,
                                                           const std::optional<std::string>& contextClassification,
                                                           double timeoutSeconds) const;
    SonioxWire::AdmissionParse sonioxBackfillIssuance(const std::string& takeID,
                                                      const std::optional<std::string>& planFingerprint) const;
    // The timeouts are clamped to 0.25 ... 10 s.
    SonioxWire::StateResolve sonioxCancelRelease(const std::string& takeID, double timeoutSeconds) const;
    SonioxWire::StateResolve sonioxConfirmCancelClose(const std::string& takeID, double timeoutSeconds) const;
    struct SonioxHintReply {
        std::int64_t status = 0;
        std::string body;
        bool operator==(const SonioxHintReply&) const = default;
    };
    std::optional<SonioxHintReply> sonioxRoutingHint(const std::string& platform, std::int64_t appBuild) const;
    // One POST of a JSON body to a function, bounded by `timeoutSeconds` from now; no reply in time
    // (or a body that cannot be encoded) is nothing.
    std::optional<SonioxWallCall::Response> sonioxPostJSON(std::string_view function, const nlohmann::json& body,
                                                           double timeoutSeconds) const;

    // --- The frame ---
    // config.url with the path segments "functions", "v1" and `name` appended after exactly one
    // separator; the base's query and fragment stay. Throws ScrivetError network when config.url
    // cannot be read as an absolute URL.
    std::string functionURL(std::string_view name) const;
    // A request to a function with the common headers ("apikey", "Authorization", "User-Agent",
    // "x-ai-consent" when given).
    HttpRequest functionRequest(std::string method, std::string_view name, const std::string& bearerToken,
                                std::chrono::milliseconds timeout) const;
    // What a transport failure of a sent request becomes (CancellationError, TransportError);
    // anything else is returned unchanged. A plain call keeps the caller's CancellationError, so that a
    // cancelled transfer is never taken for a retryable network failure.
    static std::exception_ptr mappedTransportError(const std::exception_ptr& error, bool durableTransport);
    static bool isPermanentTransportFailure(TransportErrorKind kind);
    // Passes 2xx; otherwise ASRHTTPFailure with the UTF-8 body and Retry-After; no reply (null):
    // ScrivetError network "no response".
    static void validateDurableTranscriptionResponse(const HttpResponseHead* response, std::string_view data, Date now);

    // --- Warm-ups: none reports anything; their errors and answers are dropped ---
    // The edge clean-up endpoint's URL: CleanupHosts::edgeEndpoint() unless set. Set before sharing.
    void setEdgeCleanupEndpoint(std::string url);
    const std::string& edgeCleanupEndpoint() const { return edgeCleanupEndpoint_; }
    // A HEAD of functions/v1/transcribe without a token (5 s), to open a connection; returns at once.
    void prewarmConnection();
    // Asks the token source for a token in the background; returns at once.
    void prewarmAuth();
    // The realtime engine: one plain recognition of 0.25 s of silence; the batch engine: nothing.
    void warmUp(TranscriptionEngine engine, CancelToken token = {});
    // One warm-up POST of the edge clean-up endpoint with `tokens` (10 s), unless cancelled before
    // or after the token arrives.
    void warmEdgeCleanupOnce(const std::shared_ptr<TokenProvider>& tokens, CancelToken token = {});
    // In the background, one warm-up POST of the host's clean-up endpoint within 10 s of the start,
    // with one resend after a 401 when at least 0.5 s remain; returns at once.
    void warmEnhance(CleanupHost host);
    // Waits until the background warm-ups started so far have ended.
    void waitForWarmUps();

    // --- Term proposals ---
    static constexpr std::string_view declaredLearningContract = "contextual-versioned-v3";
    static constexpr std::string_view fallbackLearningContract = "contextual-versioned-v3";
    std::vector<TermProposal> proposeTerms(const std::string& inserted, const std::string& final,
                                           CancelToken token = {}) override;
    TermProposerAnswer proposeTermsAnswer(const std::string& inserted, const std::string& final,
                                          CancelToken token = {}) override;
    // One POST of functions/v1/propose-terms under the negotiated learning contract. Throws the
    // token source's errors, ScrivetError timeout or network for a failed transfer, and
    // ScrivetError http for a status outside 2xx; a body that is not a JSON object reads as empty.
    TermProposerAnswer proposeTermsAnswer(const std::string& inserted, const std::string& final,
                                          const std::vector<std::string>& candidates, CancelToken token = {}) override;
    // The contracts this client declares and falls back to (the constants above unless set). Set
    // before sharing.
    void setLearningContracts(std::string declared, std::string fallback);
    // The process-wide negotiation state, guarded by its own lock.
    static void resetLearningContractNegotiation();
    static std::optional<std::string> learningContractRetry(std::string_view declared,
                                                            const std::optional<std::string>& acknowledged,
                                                            std::string_view fallback = fallbackLearningContract);
    static std::optional<std::string> commitNegotiatedLearningContract(const std::string& contract,
                                                                       std::int64_t generation);
    // The answer's "candidates" member (null when missing) read against the sent terms: each sent
    // term (lower-cased) with a consistent boolean "keep"; contradicted terms are left out.
    static std::map<std::string, bool> candidateVerdicts(const nlohmann::json* value,
                                                         const std::vector<std::string>& sent);
    // The result read from an answer body sent `candidates`; never fails: a body that is not a JSON
    // object, and members of other types, read as absent.
    static TermProposerAnswer readProposeTermsAnswer(std::string_view body, const std::vector<std::string>& candidates);

    // --- Text refinement (SlateRefiner) ---
    // One POST of a JSON body to a function with `timeout`, resent once with a refreshed token after
    // a 401. Returns the status and the body of the last reply. A body above `maxBodyBytes` throws
    // ScrivetError decoding in a 2xx reply and is left empty in any other. Throws the token source's
    // errors and the mapped transport errors.
    HttpResponse postJSONWithRefresh(std::string_view name, const std::string& body, std::chrono::milliseconds timeout,
                                     std::size_t maxBodyBytes, CancelToken token = {}) const;

private:
    using RequestBuilder = std::function<HttpRequest(const std::string& bearerToken)>;

    // Sends build(firstToken); after a 401, asks replacing(firstToken) (the token of a refresh, one for
    // requests refused together) and sends build(newToken) once.
    // The reply of the last send with its body (at most `maxBodyBytes`; more is `bodyTooLarge`).
    struct Reply {
        HttpResponse response;
        bool bodyTooLarge = false;
    };
    Reply sendWithRefresh(const RequestBuilder& build, const std::string& firstToken, bool durableTransport,
                          CancelToken token, std::size_t maxBodyBytes) const;
    // The transcript of a reply whose status passed; a body cut at its limit is too large.
    static Transcription transcriptionOf(const Reply& reply);
    void operationAction(std::string_view action, const std::string& takeID,
                         const std::optional<ASRRequestIdentityHeaders>& identity, CancelToken token);
    Transcription transcribeLegacy(std::string_view audioWAV, const TranscriptionOptions& options, CancelToken token);
    Transcription transcribeDurable(std::string_view audioWAV, const TranscriptionOptions& options,
                                    const ASRTakeRequestContext& context, CancelToken token);

    SupabaseConfig config_;
    std::shared_ptr<TokenProvider> tokens_;
    std::shared_ptr<HttpClient> session_;
    Clock& clock_;
    std::function<std::optional<std::string>()> aiConsentHeaderValue_;
    std::string edgeCleanupEndpoint_ = CleanupHosts::edgeEndpoint();
    std::string declaredContract_{declaredLearningContract};
    std::string fallbackContract_{fallbackLearningContract};
    // The background warm-ups; shared by copies of the provider, cancelled and waited for when the last
    // of them goes, so that none reads the clock after it.
    struct WarmUps;
    std::shared_ptr<WarmUps> warmUps_;
    static std::shared_ptr<WarmUps> makeWarmUps();
    void startWarmUp(std::function<void(CancelToken)> body);
};

} // namespace scrivet
