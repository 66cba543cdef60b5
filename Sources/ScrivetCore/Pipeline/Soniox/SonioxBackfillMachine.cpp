/*
 * Takes one second pass from Idle through Issuing, Connecting and Streaming to Done, answering
 * each expected input with a new state and the effects to perform. The context terms are stored at
 * Start but sent only once the connection opens, so context_ has to survive the states between.
 * All endings go through terminate, which stores the outcome and emits Finish; since Done ignores
 * further input, Finish is emitted at most once.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxBackfillMachine.hpp"

namespace scrivet {

namespace States = SonioxBackfillStates;
namespace Inputs = SonioxBackfillInputs;
namespace Effects = SonioxBackfillEffects;
using AbandonReason = SonioxBackfillAbandonReason;
using Kept = SonioxBackfillOutcomes::KeptReference;

std::string_view toRaw(SonioxBackfillPhase value) { return value == SonioxBackfillPhase::connect ? "connect" : "finish"; }

template <> std::optional<SonioxBackfillPhase> fromRaw<SonioxBackfillPhase>(std::string_view raw) {
    if (raw == "connect") return SonioxBackfillPhase::connect;
    if (raw == "finish") return SonioxBackfillPhase::finish;
    return std::nullopt;
}

SonioxBackfillAbandonReason SonioxBackfillMachine::abandonReason(SonioxFailure failure) {
    // The default sends the remaining failures to streamError, so a newly added failure lands
    // there without a compiler warning unless it gets its own case.
    switch (failure) {
    case SonioxFailure::connectFailed:
    case SonioxFailure::configRejected: return AbandonReason::connectFailed;
    case SonioxFailure::eosTimeout: return AbandonReason::finishTimeout;
    case SonioxFailure::safetyRejected: return AbandonReason::safetyRejected;
    default: return AbandonReason::streamError;
    }
}

std::vector<SonioxBackfillEffect> SonioxBackfillMachine::terminate(SonioxBackfillOutcome outcome, bool closing) {
    // The outcome is copied into the state first because the Finish effect below moves from it.
    // CloseConnection goes ahead of Finish, so a runner working in order closes before it reports.
    state_ = States::Done{outcome};
    std::vector<SonioxBackfillEffect> effects;
    if (closing) effects.emplace_back(Effects::CloseConnection{});
    effects.emplace_back(Effects::Finish{std::move(outcome)});
    return effects;
}

std::vector<SonioxBackfillEffect> SonioxBackfillMachine::apply(const SonioxBackfillInput& input) {
    if (isTerminal(state_)) return {};
    // Cancellation is handled before the state branches, so it ends the pass from Idle or Issuing
    // too. CloseConnection may therefore reach the runner when no OpenConnection was ever
    // returned.
    if (std::holds_alternative<Inputs::UserCancelled>(input)) return terminate(Kept{AbandonReason::userCancelled}, true);

    if (std::holds_alternative<States::Idle>(state_)) {
        const auto* start = std::get_if<Inputs::Start>(&input);
        if (start == nullptr) return {};
        if (start->plan.terms.empty()) return terminate(Kept{AbandonReason::emptyPlan}, false);
        context_ = SonioxContext{start->plan.terms};
        state_ = States::Issuing{};
        return {Effects::RequestIssuance{start->plan.terms}};
    }

    if (std::holds_alternative<States::Issuing>(state_)) {
        if (const auto* failed = std::get_if<Inputs::Failed>(&input))
            return terminate(Kept{abandonReason(failed->failure)}, false);
        const auto* resolved = std::get_if<Inputs::IssuanceResolved>(&input);
        if (resolved == nullptr) return {};
        if (const auto* soniox = std::get_if<SonioxAdmission::Soniox>(&resolved->outcome)) {
            // Each timer gets a fresh epoch. From a new machine the connect timer carries 1 and
            // the finish timer 2, so a connect timeout arriving late, while streaming, compares 1
            // with 2 and is dropped.
            ++epoch_;
            state_ = States::Connecting{soniox->snapshot, epoch_};
            return {Effects::OpenConnection{soniox->snapshot}, Effects::ArmTimer{SonioxBackfillPhase::connect, epoch_}};
        }
        if (std::holds_alternative<SonioxAdmission::Completed>(resolved->outcome))
            return terminate(Kept{AbandonReason::issuanceCompleted}, false);
        return terminate(Kept{AbandonReason::issuanceDeclined}, false);
    }

    if (const auto* connecting = std::get_if<States::Connecting>(&state_)) {
        if (std::holds_alternative<Inputs::ConnectionOpened>(input)) {
            ++epoch_;
            // The new state copies the snapshot before the assignment destroys the Connecting
            // value, so `connecting` must not be used after this line.
            state_ = States::Streaming{connecting->snapshot, epoch_};
            return {Effects::SendConfig{context_}, Effects::UploadAllAudioThenEos{},
                    Effects::ArmTimer{SonioxBackfillPhase::finish, epoch_}};
        }
        if (const auto* timeout = std::get_if<Inputs::Timeout>(&input))
            return timeout->epoch == connecting->epoch ? terminate(Kept{AbandonReason::connectTimeout}, true)
                                                       : std::vector<SonioxBackfillEffect>{};
        if (const auto* failed = std::get_if<Inputs::Failed>(&input))
            return terminate(Kept{abandonReason(failed->failure)}, true);
        return {};
    }

    // Only Streaming can remain here. A state added to the variant needs its own branch above, or
    // this get throws.
    const auto& streaming = std::get<States::Streaming>(state_);
    if (const auto* finished = std::get_if<Inputs::Finished>(&input))
        return terminate(SonioxBackfillOutcomes::ContextualFinished{finished->evidence}, true);
    if (const auto* timeout = std::get_if<Inputs::Timeout>(&input))
        return timeout->epoch == streaming.epoch ? terminate(Kept{AbandonReason::finishTimeout}, true)
                                                 : std::vector<SonioxBackfillEffect>{};
    if (const auto* failed = std::get_if<Inputs::Failed>(&input))
        return terminate(Kept{abandonReason(failed->failure)}, true);
    return {};
}

} // namespace scrivet
