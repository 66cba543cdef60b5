#pragma once
// The decision core of one streamed take: a pure reducer from (state, flags, input) to the new state
// and the ordered effects its owner performs. It performs no I/O, reads no clock and never fails.
// Also the values that describe how a realtime attempt ends, shared by the whole route.

#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"
#include "ScrivetCore/Model/SonioxAdmissionOutcome.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTranscriptAssembler.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

enum class SonioxFailure {
    connectFailed,
    configRejected,
    streamError,
    connectionDropped,
    backpressureOverflow,
    backpressureLag,
    eosTimeout,
    completionUnconfirmed,
    safetyRejected,
    aborted,
    admissionUnavailable,
};
inline constexpr std::array<SonioxFailure, 11> allSonioxFailures = {
    SonioxFailure::connectFailed,        SonioxFailure::configRejected,  SonioxFailure::streamError,
    SonioxFailure::connectionDropped,    SonioxFailure::backpressureOverflow, SonioxFailure::backpressureLag,
    SonioxFailure::eosTimeout,           SonioxFailure::completionUnconfirmed, SonioxFailure::safetyRejected,
    SonioxFailure::aborted,              SonioxFailure::admissionUnavailable};
std::string_view toRaw(SonioxFailure value);
template <> std::optional<SonioxFailure> fromRaw<SonioxFailure>(std::string_view raw);

enum class SonioxAdmissionRetryReason { issuanceWindow, unavailable };
std::string_view toRaw(SonioxAdmissionRetryReason value);
template <> std::optional<SonioxAdmissionRetryReason> fromRaw<SonioxAdmissionRetryReason>(std::string_view raw);

struct SonioxAcceptedResult {
    std::string text;
    std::optional<std::string> detectedLanguage;
    bool operator==(const SonioxAcceptedResult&) const = default;
};

struct SonioxFinalEvidence {
    std::string text;
    std::vector<SonioxToken> finalTokens;
    std::optional<std::int64_t> finalAudioProcMs;
    double audioDurationSeconds = 0;
    SonioxTokenAggregates aggregates;
    std::vector<std::string> admittedLanguages;

    std::optional<std::string> detectedLanguage() const { return aggregates.dominantLanguage(); }
    SonioxAcceptedResult acceptedResult() const { return {text, detectedLanguage()}; }
    bool operator==(const SonioxFinalEvidence&) const = default;
};


namespace SonioxTransportStates {
struct Admitting { bool operator==(const Admitting&) const = default; };
struct Connecting { ASRRouteSnapshot snapshot; bool operator==(const Connecting&) const = default; };
struct Configuring { ASRRouteSnapshot snapshot; bool operator==(const Configuring&) const = default; };
struct Streaming { ASRRouteSnapshot snapshot; bool operator==(const Streaming&) const = default; };
struct Draining { ASRRouteSnapshot snapshot; bool operator==(const Draining&) const = default; };
struct AwaitingCompletion { SonioxFinalEvidence evidence; bool operator==(const AwaitingCompletion&) const = default; };
struct ClaimingFallback {
    SonioxFailure reason{};
    std::optional<SonioxFinalEvidence> evidence;
    std::int64_t attempt = 1;
    bool operator==(const ClaimingFallback&) const = default;
};
struct FallbackClaimedAwaitingStop { SonioxFailure reason{}; bool operator==(const FallbackClaimedAwaitingStop&) const = default; };
struct ClaimDeferredAwaitingStop { SonioxFailure reason{}; bool operator==(const ClaimDeferredAwaitingStop&) const = default; };
struct ClaimDeferredToRecovery { SonioxFailure reason{}; bool operator==(const ClaimDeferredToRecovery&) const = default; };
struct Finalized { SonioxAcceptedResult result; bool operator==(const Finalized&) const = default; };
struct FellBackToGroq { SonioxFailure reason{}; bool operator==(const FellBackToGroq&) const = default; };
struct RoutedToGroqBatch { std::string reason; bool operator==(const RoutedToGroqBatch&) const = default; };
struct RetryAdmission {
    std::int64_t afterMs = 0;
    SonioxAdmissionRetryReason reason{};
    bool operator==(const RetryAdmission&) const = default;
};
struct LostRace { bool operator==(const LostRace&) const = default; };
struct SonioxAlreadyComplete { bool operator==(const SonioxAlreadyComplete&) const = default; };
struct AdmittedCompleted { bool operator==(const AdmittedCompleted&) const = default; };
struct UserCancelled { bool operator==(const UserCancelled&) const = default; };
} // namespace SonioxTransportStates
using SonioxTransportState = std::variant<
    SonioxTransportStates::Admitting, SonioxTransportStates::Connecting, SonioxTransportStates::Configuring,
    SonioxTransportStates::Streaming, SonioxTransportStates::Draining, SonioxTransportStates::AwaitingCompletion,
    SonioxTransportStates::ClaimingFallback, SonioxTransportStates::FallbackClaimedAwaitingStop,
    SonioxTransportStates::ClaimDeferredAwaitingStop, SonioxTransportStates::ClaimDeferredToRecovery,
    SonioxTransportStates::Finalized, SonioxTransportStates::FellBackToGroq, SonioxTransportStates::RoutedToGroqBatch,
    SonioxTransportStates::RetryAdmission, SonioxTransportStates::LostRace, SonioxTransportStates::SonioxAlreadyComplete,
    SonioxTransportStates::AdmittedCompleted, SonioxTransportStates::UserCancelled>;

namespace SonioxTransportInputs {
struct AdmissionResolved { SonioxAdmissionOutcome outcome; bool operator==(const AdmissionResolved&) const = default; };
struct FrameReceived { SonioxResultFrame frame; bool operator==(const FrameReceived&) const = default; };
struct StreamFinished { SonioxFinalEvidence evidence; bool operator==(const StreamFinished&) const = default; };
struct CompletionResolved { std::string state; bool operator==(const CompletionResolved&) const = default; };
struct FallbackClaimResolved { std::optional<std::string> state; bool operator==(const FallbackClaimResolved&) const = default; };
struct Failed { SonioxFailure reason{}; bool operator==(const Failed&) const = default; };
struct ConnectionOpened { bool operator==(const ConnectionOpened&) const = default; };
struct RecordingStopped { bool operator==(const RecordingStopped&) const = default; };
struct UserCancelled { bool operator==(const UserCancelled&) const = default; };
} // namespace SonioxTransportInputs
using SonioxTransportInput = std::variant<
    SonioxTransportInputs::AdmissionResolved, SonioxTransportInputs::FrameReceived, SonioxTransportInputs::StreamFinished,
    SonioxTransportInputs::CompletionResolved, SonioxTransportInputs::FallbackClaimResolved, SonioxTransportInputs::Failed,
    SonioxTransportInputs::ConnectionOpened, SonioxTransportInputs::RecordingStopped, SonioxTransportInputs::UserCancelled>;

namespace SonioxTransportEffects {
struct OpenConnection { ASRRouteSnapshot snapshot; bool operator==(const OpenConnection&) const = default; };
struct ClaimGroqFallback { SonioxFailure reason{}; bool operator==(const ClaimGroqFallback&) const = default; };
struct RetryClaimFallback {
    SonioxFailure reason{};
    std::int64_t afterMs = 0;
    bool operator==(const RetryClaimFallback&) const = default;
};
struct DeferClaimToDurableRecovery { SonioxFailure reason{}; bool operator==(const DeferClaimToDurableRecovery&) const = default; };
struct BeginGroqFallback { SonioxFailure reason{}; bool operator==(const BeginGroqFallback&) const = default; };
struct DeliverResult { SonioxAcceptedResult result; bool operator==(const DeliverResult&) const = default; };
struct SendConfig { bool operator==(const SendConfig&) const = default; };
struct FlushBacklog { bool operator==(const FlushBacklog&) const = default; };
struct SendEos { bool operator==(const SendEos&) const = default; };
struct SealChunkPlan { bool operator==(const SealChunkPlan&) const = default; };
struct ResolveCompletion { bool operator==(const ResolveCompletion&) const = default; };
struct CloseConnection { bool operator==(const CloseConnection&) const = default; };
} // namespace SonioxTransportEffects
using SonioxTransportEffect = std::variant<
    SonioxTransportEffects::OpenConnection, SonioxTransportEffects::ClaimGroqFallback,
    SonioxTransportEffects::RetryClaimFallback, SonioxTransportEffects::DeferClaimToDurableRecovery,
    SonioxTransportEffects::BeginGroqFallback, SonioxTransportEffects::DeliverResult, SonioxTransportEffects::SendConfig,
    SonioxTransportEffects::FlushBacklog, SonioxTransportEffects::SendEos, SonioxTransportEffects::SealChunkPlan,
    SonioxTransportEffects::ResolveCompletion, SonioxTransportEffects::CloseConnection>;

class SonioxTransportMachine {
public:
    static constexpr std::int64_t maxClaimAttempts = 8;
    enum class CompletionDisposition { accept, lostRace, fallback };

    // min(250 × 2^max(attempt, 1), 10000), without overflow for any attempt.
    static std::int64_t claimRetryBackoffMs(std::int64_t attempt);
    static CompletionDisposition disposition(std::string_view completionState);

    SonioxTransportMachine() = default;
    // A machine at a given point (tables and replays); captureEnded implies stopRequested.
    SonioxTransportMachine(SonioxTransportState state, bool stopRequested, bool captureEnded)
        : state_(std::move(state)), stopRequested_(stopRequested || captureEnded), captureEnded_(captureEnded) {}

    std::vector<SonioxTransportEffect> apply(const SonioxTransportInput& input);

    const SonioxTransportState& state() const { return state_; }
    bool stopRequested() const { return stopRequested_; }
    bool captureEnded() const { return captureEnded_; }
    // True in the states that take no input at all.
    bool isTerminal() const;

    bool operator==(const SonioxTransportMachine&) const = default;

private:
    void stopStep(std::vector<SonioxTransportEffect>& effects);
    std::vector<SonioxTransportEffect> fallback(SonioxFailure reason, std::optional<SonioxFinalEvidence> evidence);
    std::vector<SonioxTransportEffect> retryOrDeferClaim(SonioxFailure reason, std::optional<SonioxFinalEvidence> evidence,
                                                         std::int64_t failedAttempt);

    SonioxTransportState state_ = SonioxTransportStates::Admitting{};
    bool stopRequested_ = false;
    bool captureEnded_ = false;
};

} // namespace scrivet
