#pragma once
// The contextual second pass of a realtime take as a pure reducer: one input moves the machine to
// its next state and returns the effects its runner performs, in order. No I/O, no clock, no timers:
// timers carry the epoch they were armed with, and a timeout with another epoch is ignored.
//
// A plain value; the runner applies inputs one at a time under its own lock.

#include "ScrivetCore/Model/ASRRouteSnapshot.hpp"
#include "ScrivetCore/Model/SonioxAdmissionOutcome.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxFingerprint.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxProtocol.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTakeTrace.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"
#include "ScrivetCore/Support/RawValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

enum class SonioxBackfillPhase { connect, finish };
std::string_view toRaw(SonioxBackfillPhase value);
template <> std::optional<SonioxBackfillPhase> fromRaw<SonioxBackfillPhase>(std::string_view raw);

namespace SonioxBackfillOutcomes {
struct ContextualFinished { SonioxFinalEvidence evidence; bool operator==(const ContextualFinished&) const = default; };
struct KeptReference { SonioxBackfillAbandonReason reason{}; bool operator==(const KeptReference&) const = default; };
} // namespace SonioxBackfillOutcomes
using SonioxBackfillOutcome = std::variant<SonioxBackfillOutcomes::ContextualFinished, SonioxBackfillOutcomes::KeptReference>;

namespace SonioxBackfillStates {
struct Idle { bool operator==(const Idle&) const = default; };
struct Issuing { bool operator==(const Issuing&) const = default; };
struct Connecting { ASRRouteSnapshot snapshot; std::int64_t epoch = 0; bool operator==(const Connecting&) const = default; };
struct Streaming { ASRRouteSnapshot snapshot; std::int64_t epoch = 0; bool operator==(const Streaming&) const = default; };
struct Done { SonioxBackfillOutcome outcome; bool operator==(const Done&) const = default; };
} // namespace SonioxBackfillStates
using SonioxBackfillState = std::variant<SonioxBackfillStates::Idle, SonioxBackfillStates::Issuing,
                                         SonioxBackfillStates::Connecting, SonioxBackfillStates::Streaming,
                                         SonioxBackfillStates::Done>;
inline bool isTerminal(const SonioxBackfillState& state) { return std::holds_alternative<SonioxBackfillStates::Done>(state); }

namespace SonioxBackfillInputs {
struct Start { SonioxBackfillPlan plan; bool operator==(const Start&) const = default; };
struct IssuanceResolved { SonioxAdmissionOutcome outcome; bool operator==(const IssuanceResolved&) const = default; };
struct Finished { SonioxFinalEvidence evidence; bool operator==(const Finished&) const = default; };
struct Failed { SonioxFailure failure{}; bool operator==(const Failed&) const = default; };
struct Timeout { std::int64_t epoch = 0; bool operator==(const Timeout&) const = default; };
struct ConnectionOpened { bool operator==(const ConnectionOpened&) const = default; };
struct UserCancelled { bool operator==(const UserCancelled&) const = default; };
} // namespace SonioxBackfillInputs
using SonioxBackfillInput =
    std::variant<SonioxBackfillInputs::Start, SonioxBackfillInputs::IssuanceResolved, SonioxBackfillInputs::Finished,
                 SonioxBackfillInputs::Failed, SonioxBackfillInputs::Timeout, SonioxBackfillInputs::ConnectionOpened,
                 SonioxBackfillInputs::UserCancelled>;

namespace SonioxBackfillEffects {
struct RequestIssuance { std::vector<std::string> terms; bool operator==(const RequestIssuance&) const = default; };
struct OpenConnection { ASRRouteSnapshot snapshot; bool operator==(const OpenConnection&) const = default; };
struct SendConfig { SonioxContext context; bool operator==(const SendConfig&) const = default; };
struct ArmTimer {
    SonioxBackfillPhase phase{};
    std::int64_t epoch = 0;
    bool operator==(const ArmTimer&) const = default;
};
struct Finish { SonioxBackfillOutcome outcome; bool operator==(const Finish&) const = default; };
struct UploadAllAudioThenEos { bool operator==(const UploadAllAudioThenEos&) const = default; };
struct CloseConnection { bool operator==(const CloseConnection&) const = default; };
} // namespace SonioxBackfillEffects
using SonioxBackfillEffect =
    std::variant<SonioxBackfillEffects::RequestIssuance, SonioxBackfillEffects::OpenConnection,
                 SonioxBackfillEffects::SendConfig, SonioxBackfillEffects::ArmTimer, SonioxBackfillEffects::Finish,
                 SonioxBackfillEffects::UploadAllAudioThenEos, SonioxBackfillEffects::CloseConnection>;

class SonioxBackfillMachine {
public:
    const SonioxBackfillState& state() const { return state_; }
    std::int64_t epoch() const { return epoch_; }
    const SonioxContext& context() const { return context_; }

    // One transition; an input the state does not expect changes nothing and returns no effects.
    std::vector<SonioxBackfillEffect> apply(const SonioxBackfillInput& input);

    // The abandon reason of a failure, the same in every state.
    static SonioxBackfillAbandonReason abandonReason(SonioxFailure failure);

    bool operator==(const SonioxBackfillMachine&) const = default;

private:
    std::vector<SonioxBackfillEffect> terminate(SonioxBackfillOutcome outcome, bool closing);

    SonioxBackfillState state_ = SonioxBackfillStates::Idle{};
    std::int64_t epoch_ = 0;
    SonioxContext context_;
};

} // namespace scrivet
