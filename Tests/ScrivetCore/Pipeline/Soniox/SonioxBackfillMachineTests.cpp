/*
 * Drives the backfill state machine by hand, one input at a time, and compares the list of effects
 * each apply call returns, so no network or clock is needed. A run goes from start through
 * issuance and connecting to streaming, and ends with a single Finish effect that carries either
 * the finished text or the reason for keeping the reference. Timers are told apart by an epoch
 * number, which lets a late timeout be recognised and dropped. The helper functions build a
 * machine in each live state by replaying the inputs that lead there.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxBackfillMachine.hpp"

#include <gtest/gtest.h>

namespace scrivet {
namespace {

namespace S = SonioxBackfillStates;
namespace I = SonioxBackfillInputs;
namespace E = SonioxBackfillEffects;
using Reason = SonioxBackfillAbandonReason;
using Effects = std::vector<SonioxBackfillEffect>;
using Kept = SonioxBackfillOutcomes::KeptReference;

const ASRRouteSnapshot snapshot = ASRRouteSnapshot::sonioxRealtime(3, "ref", std::nullopt, 300, SonioxFirstStreamContextMode::none);

// The anchor is the same whatever terms are passed, so a plan with no terms still has an anchor;
// the empty-plan test therefore shows that the terms decide.
SonioxBackfillPlan planWith(std::vector<std::string> terms) {
    SonioxBackfillPlan plan;
    plan.terms = std::move(terms);
    plan.anchors = {SonioxBackfillAnchor{"Kubernetes", SonioxBackfillEvidenceClass::dictionaryConfusion, {"communities"}}};
    return plan;
}

// Each helper extends the one before it and discards the effects, which the complete-run test
// checks instead.
SonioxBackfillMachine issuing() {
    SonioxBackfillMachine m;
    m.apply(I::Start{planWith({"Kubernetes", "Grafana"})});
    return m;
}
SonioxBackfillMachine connecting() {
    auto m = issuing();
    m.apply(I::IssuanceResolved{SonioxAdmission::Soniox{snapshot}});
    return m;
}
SonioxBackfillMachine streaming() {
    auto m = connecting();
    m.apply(I::ConnectionOpened{});
    return m;
}

// Order matters in this comparison: the connection is closed before the outcome is reported.
Effects closingFinish(Reason reason) { return {E::CloseConnection{}, E::Finish{Kept{reason}}}; }

TEST(SonioxBackfillMachineTest, ACompleteRunEmitsEachStepAndEndsAtEpochTwo) {
    SonioxBackfillMachine m;
    EXPECT_EQ(m.apply(I::Start{planWith({"Kubernetes", "Grafana"})}),
              (Effects{E::RequestIssuance{{"Kubernetes", "Grafana"}}}));
    EXPECT_EQ(m.context().terms, (std::vector<std::string>{"Kubernetes", "Grafana"}));
    // The timer carries epoch 1, the same number as the Connecting state, and only a timeout with
    // that number can end this phase.
    EXPECT_EQ(m.apply(I::IssuanceResolved{SonioxAdmission::Soniox{snapshot}}),
              (Effects{E::OpenConnection{snapshot}, E::ArmTimer{SonioxBackfillPhase::connect, 1}}));
    EXPECT_EQ(m.state(), SonioxBackfillState(S::Connecting{snapshot, 1}));
    // Effects are compared in order: the configuration goes out before any audio, and the new
    // timer has epoch 2, which makes the connect timer stale.
    EXPECT_EQ(m.apply(I::ConnectionOpened{}),
              (Effects{E::SendConfig{SonioxContext{{"Kubernetes", "Grafana"}}}, E::UploadAllAudioThenEos{},
                       E::ArmTimer{SonioxBackfillPhase::finish, 2}}));
    EXPECT_EQ(m.apply(I::Timeout{1}), Effects{}); // the connect timer, run out after the channel opened
    SonioxFinalEvidence evidence;
    evidence.text = "deploy Kubernetes";
    EXPECT_EQ(m.apply(I::Finished{evidence}),
              (Effects{E::CloseConnection{}, E::Finish{SonioxBackfillOutcomes::ContextualFinished{evidence}}}));
    EXPECT_TRUE(isTerminal(m.state()));
    EXPECT_EQ(m.epoch(), 2);
    // A copy of the whole machine is kept so that state, context and epoch are all compared after
    // each late input. Timeout{2} carries the current epoch and is still ignored, because the
    // machine has ended.
    const auto done = m;
    for (const SonioxBackfillInput& input : std::vector<SonioxBackfillInput>{
             I::UserCancelled{}, I::Timeout{2}, I::Failed{SonioxFailure::streamError}, I::Start{planWith({"x"})}}) {
        EXPECT_EQ(m.apply(input), Effects{});
        EXPECT_EQ(m, done);
    }
}

// No connection has been opened at these points, so Finish must come alone, without
// CloseConnection.
TEST(SonioxBackfillMachineTest, EndingsWithoutAChannelDoNotClose) {
    SonioxBackfillMachine empty;
    EXPECT_EQ(empty.apply(I::Start{planWith({})}), (Effects{E::Finish{Kept{Reason::emptyPlan}}}));
    struct Case {
        SonioxAdmissionOutcome outcome;
        Reason reason;
    };
    // Completed has a reason of its own, while the other three outcomes share issuanceDeclined and
    // their details, such as the 500 in RetryLater, do not reach the result.
    for (const auto& c : std::vector<Case>{{SonioxAdmission::Completed{}, Reason::issuanceCompleted},
                                           {SonioxAdmission::GroqBatch{"policy"}, Reason::issuanceDeclined},
                                           {SonioxAdmission::RetryLater{500}, Reason::issuanceDeclined},
                                           {SonioxAdmission::Unavailable{2}, Reason::issuanceDeclined}}) {
        auto m = issuing();
        EXPECT_EQ(m.apply(I::IssuanceResolved{c.outcome}), (Effects{E::Finish{Kept{c.reason}}}));
        EXPECT_EQ(m.state(), SonioxBackfillState(S::Done{Kept{c.reason}}));
    }
    // A failure during issuance is reported as streamError, even when the failure itself names
    // admission.
    auto failedIssuance = issuing();
    EXPECT_EQ(failedIssuance.apply(I::Failed{SonioxFailure::admissionUnavailable}),
              (Effects{E::Finish{Kept{Reason::streamError}}}));
}

TEST(SonioxBackfillMachineTest, CancellationClosesInEveryLiveState) {
    // The idle and issuing machines also return CloseConnection here, so whoever carries out the
    // effects has to cope with a close when nothing was opened.
    for (auto m : {SonioxBackfillMachine{}, issuing(), connecting(), streaming()}) {
        EXPECT_EQ(m.apply(I::UserCancelled{}), closingFinish(Reason::userCancelled));
        EXPECT_TRUE(isTerminal(m.state()));
    }
}

// Each input is valid in some other state or epoch; here it must return no effects and leave the
// machine equal to its copy.
TEST(SonioxBackfillMachineTest, UnexpectedInputsChangeNothing) {
    struct Case {
        const char* name;
        SonioxBackfillMachine machine;
        SonioxBackfillInput input;
    };
    const std::vector<Case> cases = {
        {"failed while idle", SonioxBackfillMachine{}, I::Failed{SonioxFailure::streamError}},
        {"timeout while idle", SonioxBackfillMachine{}, I::Timeout{0}},
        {"second start while issuing", issuing(), I::Start{planWith({"x"})}},
        {"timeout while issuing", issuing(), I::Timeout{0}},
        {"finished while connecting", connecting(), I::Finished{}},
        {"stale timeout while connecting", connecting(), I::Timeout{0}},
        {"connection opened while streaming", streaming(), I::ConnectionOpened{}},
        {"issuance while streaming", streaming(), I::IssuanceResolved{SonioxAdmission::Completed{}}},
    };
    // Cases are taken by value because apply changes the machine and the table is const.
    for (auto c : cases) {
        const auto before = c.machine;
        EXPECT_EQ(c.machine.apply(c.input), Effects{}) << c.name;
        EXPECT_EQ(c.machine, before) << c.name;
    }
}

TEST(SonioxBackfillMachineTest, TimeoutsAndFailuresMapToTheirReasons) {
    auto connect = connecting();
    // The epoch must match the phase: 1 while connecting, 2 while streaming.
    EXPECT_EQ(connect.apply(I::Timeout{1}), closingFinish(Reason::connectTimeout));
    auto finish = streaming();
    EXPECT_EQ(finish.apply(I::Timeout{2}), closingFinish(Reason::finishTimeout));
    struct Case {
        SonioxFailure failure;
        Reason reason;
    };
    // The reason follows from the failure and not from the phase, so each pair is tried in both
    // states: eosTimeout gives finishTimeout even while connecting, and configRejected gives
    // connectFailed even while streaming.
    for (const auto& c : std::vector<Case>{{SonioxFailure::eosTimeout, Reason::finishTimeout},
                                           {SonioxFailure::configRejected, Reason::connectFailed},
                                           {SonioxFailure::connectFailed, Reason::connectFailed},
                                           {SonioxFailure::safetyRejected, Reason::safetyRejected},
                                           {SonioxFailure::connectionDropped, Reason::streamError},
                                           {SonioxFailure::aborted, Reason::streamError}}) {
        auto m = streaming();
        EXPECT_EQ(m.apply(I::Failed{c.failure}), closingFinish(c.reason)) << toRaw(c.failure);
        auto n = connecting();
        EXPECT_EQ(n.apply(I::Failed{c.failure}), closingFinish(c.reason)) << toRaw(c.failure);
    }
    EXPECT_EQ(fromRaw<SonioxBackfillPhase>("connect"), SonioxBackfillPhase::connect);
    EXPECT_EQ(toRaw(SonioxBackfillPhase::finish), "finish");
    EXPECT_FALSE(fromRaw<SonioxBackfillPhase>("Finish"));
}

} // namespace
} // namespace scrivet
