/*
 * Drives a realtime take as a state machine: apply takes one input, moves to the next state and
 * returns the effects for the caller to carry out in order, performing no I/O itself. The usual
 * path runs from admission through connecting, configuring, streaming and draining to a confirmed
 * completion. A failure once connecting has begun leads to a claim for the Groq fallback, which
 * may be retried, deferred or answered with a result after all. The flags stopRequested_ and
 * captureEnded_ carry a stop across states, so a stop that arrives early still takes effect later.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"

#include <algorithm>
#include <limits>

namespace scrivet {

namespace S = SonioxTransportStates;
namespace I = SonioxTransportInputs;
namespace E = SonioxTransportEffects;

namespace {
// Indexed by the numeric value of SonioxFailure, so the order must follow the enum.
constexpr std::array<std::string_view, 11> failureNames = {
    "connectFailed",  "configRejected", "streamError",          "connectionDropped",
    "backpressureOverflow", "backpressureLag", "eosTimeout", "completionUnconfirmed",
    "safetyRejected", "aborted",        "admissionUnavailable"};

// max(seconds, 0) × 1000, saturating at the largest 64-bit integer.
std::int64_t millisFromSeconds(std::int64_t seconds) {
    if (seconds <= 0) return 0;
    // Tested by division before multiplying, because signed overflow is undefined.
    if (seconds > std::numeric_limits<std::int64_t>::max() / 1000) return std::numeric_limits<std::int64_t>::max();
    return seconds * 1000;
}
} // namespace

std::string_view toRaw(SonioxFailure value) { return failureNames[static_cast<std::size_t>(value)]; }

template <> std::optional<SonioxFailure> fromRaw<SonioxFailure>(std::string_view raw) {
    for (std::size_t i = 0; i < failureNames.size(); ++i) {
        if (failureNames[i] == raw) return allSonioxFailures[i];
    }
    return std::nullopt;
}

std::string_view toRaw(SonioxAdmissionRetryReason value) {
    return value == SonioxAdmissionRetryReason::issuanceWindow ? "issuanceWindow" : "unavailable";
}

template <> std::optional<SonioxAdmissionRetryReason> fromRaw<SonioxAdmissionRetryReason>(std::string_view raw) {
    if (raw == "issuanceWindow") return SonioxAdmissionRetryReason::issuanceWindow;
    if (raw == "unavailable") return SonioxAdmissionRetryReason::unavailable;
    return std::nullopt;
}

// Attempts 1 to 5 wait 500, 1000, 2000, 4000 and 8000 ms, later ones 10000. Zero and negative
// attempts count as 1. The early return also keeps the shift small for large attempt numbers.
std::int64_t SonioxTransportMachine::claimRetryBackoffMs(std::int64_t attempt) {
    const std::int64_t n = std::max<std::int64_t>(attempt, 1);
    if (n >= 6) return 10000; // 250 × 2^6 is already past the cap
    return std::min<std::int64_t>(250LL << n, 10000);
}

// An unrecognised or empty state falls through to fallback, so a result is accepted on an explicit
// "completed" alone.
SonioxTransportMachine::CompletionDisposition SonioxTransportMachine::disposition(std::string_view completionState) {
    if (completionState == "completed") return CompletionDisposition::accept;
    if (completionState == "groq_fallback_claimed") return CompletionDisposition::lostRace;
    return CompletionDisposition::fallback;
}

// FellBackToGroq and the two AwaitingStop states are absent because they still react to a stop.
bool SonioxTransportMachine::isTerminal() const {
    return std::holds_alternative<S::ClaimDeferredToRecovery>(state_) || std::holds_alternative<S::Finalized>(state_) ||
           std::holds_alternative<S::RoutedToGroqBatch>(state_) || std::holds_alternative<S::RetryAdmission>(state_) ||
           std::holds_alternative<S::LostRace>(state_) || std::holds_alternative<S::SonioxAlreadyComplete>(state_) ||
           std::holds_alternative<S::AdmittedCompleted>(state_) || std::holds_alternative<S::UserCancelled>(state_);
}

// Notes the stop for states that act on it later and seals the chunk plan once: a repeated stop
// finds captureEnded_ set and adds no effect.
void SonioxTransportMachine::stopStep(std::vector<SonioxTransportEffect>& effects) {
    stopRequested_ = true;
    if (!captureEnded_) {
        captureEnded_ = true;
        effects.emplace_back(E::SealChunkPlan{});
    }
}

// Starts a new claim at attempt 1. The evidence, if there is one, travels with the claim so that a
// "completed" answer can still deliver the result.
std::vector<SonioxTransportEffect> SonioxTransportMachine::fallback(SonioxFailure reason,
                                                                    std::optional<SonioxFinalEvidence> evidence) {
    state_ = S::ClaimingFallback{reason, std::move(evidence), 1};
    std::vector<SonioxTransportEffect> effects;
    // A stop has already emitted this effect through stopStep, so the caller can see it twice in
    // one take.
    if (captureEnded_) effects.emplace_back(E::SealChunkPlan{});
    effects.emplace_back(E::ClaimGroqFallback{reason});
    effects.emplace_back(E::CloseConnection{});
    return effects;
}

// Handles a claim that got no usable answer. Below the limit it schedules the next attempt: after
// the first failure the state holds attempt 2 and the wait is 500 ms. At the limit the evidence is
// dropped and the claim is deferred, at once if capture has ended, otherwise when the stop
// arrives.
std::vector<SonioxTransportEffect> SonioxTransportMachine::retryOrDeferClaim(SonioxFailure reason,
                                                                             std::optional<SonioxFinalEvidence> evidence,
                                                                             std::int64_t failedAttempt) {
    if (failedAttempt >= maxClaimAttempts) {
        if (captureEnded_) {
            state_ = S::ClaimDeferredToRecovery{reason};
            return {E::DeferClaimToDurableRecovery{reason}};
        }
        state_ = S::ClaimDeferredAwaitingStop{reason};
        return {};
    }
    state_ = S::ClaimingFallback{reason, std::move(evidence), failedAttempt + 1};
    return {E::RetryClaimFallback{reason, claimRetryBackoffMs(failedAttempt)}};
}

// Inputs that the current state doesn't expect are ignored and return no effects. Pointers into
// state_ dangle once state_ is assigned, so whatever is needed afterwards is copied out first.
std::vector<SonioxTransportEffect> SonioxTransportMachine::apply(const SonioxTransportInput& input) {
    std::vector<SonioxTransportEffect> effects;

    if (std::holds_alternative<I::UserCancelled>(input)) {
        // Cancelling is accepted up to the point where the take has an outcome. After that, and
        // also once the Groq fallback has begun, it changes nothing.
        const bool cancellable =
            std::holds_alternative<S::Admitting>(state_) || std::holds_alternative<S::Connecting>(state_) ||
            std::holds_alternative<S::Configuring>(state_) || std::holds_alternative<S::Streaming>(state_) ||
            std::holds_alternative<S::Draining>(state_) || std::holds_alternative<S::AwaitingCompletion>(state_) ||
            std::holds_alternative<S::ClaimingFallback>(state_) ||
            std::holds_alternative<S::FallbackClaimedAwaitingStop>(state_) ||
            std::holds_alternative<S::ClaimDeferredAwaitingStop>(state_);
        if (cancellable) {
            state_ = S::UserCancelled{};
            effects.emplace_back(E::CloseConnection{});
        }
        return effects;
    }
    const bool stopped = std::holds_alternative<I::RecordingStopped>(input);
    const auto* failed = std::get_if<I::Failed>(&input);

    if (std::holds_alternative<S::Admitting>(state_)) {
        if (stopped) {
            // The state stays Admitting; the recorded stop is picked up when the connection opens.
            stopStep(effects);
        } else if (failed) {
            // The failure's own reason is not used here: with no connection yet, the take asks for
            // admission again after 2000 ms instead of claiming a fallback.
            state_ = S::RetryAdmission{2000, SonioxAdmissionRetryReason::unavailable};
        } else if (const auto* admission = std::get_if<I::AdmissionResolved>(&input)) {
            const auto& outcome = admission->outcome;
            if (const auto* soniox = std::get_if<SonioxAdmission::Soniox>(&outcome)) {
                state_ = S::Connecting{soniox->snapshot};
                effects.emplace_back(E::OpenConnection{soniox->snapshot});
            } else if (const auto* batch = std::get_if<SonioxAdmission::GroqBatch>(&outcome)) {
                state_ = S::RoutedToGroqBatch{batch->reason};
            } else if (const auto* later = std::get_if<SonioxAdmission::RetryLater>(&outcome)) {
                // A negative wait is raised to 0.
                state_ = S::RetryAdmission{std::max<std::int64_t>(later->afterMs, 0), SonioxAdmissionRetryReason::issuanceWindow};
            } else if (const auto* unavailable = std::get_if<SonioxAdmission::Unavailable>(&outcome)) {
                state_ = S::RetryAdmission{millisFromSeconds(unavailable->retryAfterSeconds), SonioxAdmissionRetryReason::unavailable};
            } else {
                state_ = S::AdmittedCompleted{};
            }
        }
    } else if (const auto* connecting = std::get_if<S::Connecting>(&state_)) {
        if (std::holds_alternative<I::ConnectionOpened>(input)) {
            // The configuration goes out ahead of the buffered audio, and the end of stream, if
            // due, follows both, so audio recorded before the connection opened still gets in.
            effects.emplace_back(E::SendConfig{});
            effects.emplace_back(E::FlushBacklog{});
            // A stop that came during admission or connecting skips Configuring and Streaming, as
            // no more audio will follow.
            if (stopRequested_) {
                state_ = S::Draining{connecting->snapshot};
                effects.emplace_back(E::SendEos{});
            } else {
                state_ = S::Configuring{connecting->snapshot};
            }
        } else if (stopped) {
            stopStep(effects);
        } else if (failed) {
            return fallback(failed->reason, std::nullopt);
        }
    } else if (const auto* configuring = std::get_if<S::Configuring>(&state_)) {
        if (std::holds_alternative<I::FrameReceived>(input)) {
            // The first frame of any content is taken as proof that the configuration was
            // accepted.
            state_ = S::Streaming{configuring->snapshot};
        } else if (stopped) {
            stopStep(effects);
            state_ = S::Draining{configuring->snapshot};
            effects.emplace_back(E::SendEos{});
        } else if (failed) {
            return fallback(failed->reason, std::nullopt);
        }
    } else if (const auto* streaming = std::get_if<S::Streaming>(&state_)) {
        if (stopped) {
            stopStep(effects);
            state_ = S::Draining{streaming->snapshot};
            effects.emplace_back(E::SendEos{});
        } else if (failed) {
            return fallback(failed->reason, std::nullopt);
        }
    } else if (std::holds_alternative<S::Draining>(state_)) {
        // The finish is honoured in Draining alone; in Streaming it would be ignored. The evidence
        // is held back until the completion is confirmed.
        if (const auto* finished = std::get_if<I::StreamFinished>(&input)) {
            state_ = S::AwaitingCompletion{finished->evidence};
            effects.emplace_back(E::ResolveCompletion{});
        } else if (failed) {
            return fallback(failed->reason, std::nullopt);
        }
    } else if (const auto* awaiting = std::get_if<S::AwaitingCompletion>(&state_)) {
        if (const auto* completion = std::get_if<I::CompletionResolved>(&input)) {
            switch (disposition(completion->state)) {
            case CompletionDisposition::accept: {
                // Taken before state_ is replaced, since `awaiting` points into the old state.
                const auto result = awaiting->evidence.acceptedResult();
                state_ = S::Finalized{result};
                effects.emplace_back(E::DeliverResult{result});
                break;
            }
            case CompletionDisposition::lostRace:
                state_ = S::LostRace{};
                effects.emplace_back(E::CloseConnection{});
                break;
            case CompletionDisposition::fallback: {
                // Copied out because fallback overwrites the state that holds it.
                auto evidence = awaiting->evidence;
                return fallback(SonioxFailure::completionUnconfirmed, std::move(evidence));
            }
            }
        } else if (failed) {
            // The stream has already finished and its evidence is in hand, so a failure just
            // closes the connection and the state keeps waiting for the completion answer.
            effects.emplace_back(E::CloseConnection{});
        }
    } else if (const auto* claiming = std::get_if<S::ClaimingFallback>(&state_)) {
        if (stopped) {
            // The claim is still open, so the stop is just recorded; the answer below then sees
            // captureEnded_ and can start the fallback at once.
            stopStep(effects);
        } else if (const auto* claim = std::get_if<I::FallbackClaimResolved>(&input)) {
            const SonioxFailure reason = claiming->reason;
            const std::string answer = claim->state.value_or("");
            // An absent answer is treated like an unrecognised one and leads to a retry or
            // deferral.
            const bool known = claim->state.has_value();
            if (known && (answer == "groq_fallback_claimed" || answer == "missing")) {
                // The Groq fallback begins only after capture has ended; until then the granted
                // claim waits for the stop.
                if (captureEnded_) {
                    state_ = S::FellBackToGroq{reason};
                    effects.emplace_back(E::BeginGroqFallback{reason});
                } else {
                    state_ = S::FallbackClaimedAwaitingStop{reason};
                }
            } else if (known && answer == "completed") {
                // Evidence is present only if the claim began in AwaitingCompletion; claims after
                // earlier failures carry none and have no result to deliver.
                if (claiming->evidence) {
                    const auto result = claiming->evidence->acceptedResult();
                    state_ = S::Finalized{result};
                    effects.emplace_back(E::DeliverResult{result});
                } else {
                    state_ = S::SonioxAlreadyComplete{};
                    effects.emplace_back(E::CloseConnection{});
                }
            } else if (known && answer == "soniox_result_pending") {
                if (claiming->evidence) {
                    auto evidence = *claiming->evidence;
                    // Going back to ask again can lead to another fallback, which starts counting
                    // claim attempts from 1.
                    state_ = S::AwaitingCompletion{std::move(evidence)};
                    effects.emplace_back(E::ResolveCompletion{});
                } else {
                    state_ = S::SonioxAlreadyComplete{};
                    effects.emplace_back(E::CloseConnection{});
                }
            } else if (known && answer == "cancelled") {
                state_ = S::SonioxAlreadyComplete{};
                effects.emplace_back(E::CloseConnection{});
            } else {
                auto evidence = claiming->evidence;
                return retryOrDeferClaim(reason, std::move(evidence), claiming->attempt);
            }
        }
    } else if (const auto* claimed = std::get_if<S::FallbackClaimedAwaitingStop>(&state_)) {
        if (stopped) {
            const SonioxFailure reason = claimed->reason;
            // The chunk plan is sealed before the fallback effect is added, so the caller sees
            // them in that order.
            stopStep(effects);
            state_ = S::FellBackToGroq{reason};
            effects.emplace_back(E::BeginGroqFallback{reason});
        }
    } else if (const auto* deferred = std::get_if<S::ClaimDeferredAwaitingStop>(&state_)) {
        // The claim has already used up its attempts, so the stop hands it to durable recovery
        // without asking again.
        if (stopped) {
            const SonioxFailure reason = deferred->reason;
            stopStep(effects);
            state_ = S::ClaimDeferredToRecovery{reason};
            effects.emplace_back(E::DeferClaimToDurableRecovery{reason});
        }
    } else if (std::holds_alternative<S::FellBackToGroq>(state_)) {
        // Both ways into this state in apply happen with capture ended, so a further stop sets
        // flags but adds no effect.
        if (stopped) stopStep(effects);
    }
    // Every other state is terminal and takes no input.
    return effects;
}

} // namespace scrivet
