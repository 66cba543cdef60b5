/*
 * Checks a state machine that carries one recording from admission through streaming to a
 * delivered result or a fallback. Each call to apply takes one input, moves the state and the
 * flags stopRequested and captureEnded, and returns a list of effects as plain values. A table
 * covers single steps from hand-built states, random runs check rules that must hold along
 * whatever path they take, and further tests follow the claim retries and the plain successful
 * road.
 */
#include "ScrivetCore/Pipeline/Soniox/SonioxTransportMachine.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace scrivet {
namespace {

namespace S = SonioxTransportStates;
namespace I = SonioxTransportInputs;
namespace E = SonioxTransportEffects;
using F = SonioxFailure;
using Effects = std::vector<SonioxTransportEffect>;

const ASRRouteSnapshot snap =
    ASRRouteSnapshot::sonioxRealtime(3, "ref", std::nullopt, 300, SonioxFirstStreamContextMode::none);

// English and German tie at three tokens, so the dominant language goes to the alphabetically
// first code, which puts "de" into the accepted result below.
SonioxFinalEvidence evidence() {
    SonioxFinalEvidence e;
    e.text = "Hallo Welt";
    e.aggregates.languageTokenCounts = {{"en", 3}, {"de", 3}, {"fr", 1}};
    return e;
}
// What evidence() must turn into once accepted: its text plus the language derived from the
// counts. The two have to be changed together.
const SonioxAcceptedResult accepted{"Hallo Welt", "de"};

// One transition: starting state and flags, the input, and what must hold afterwards. Effects are
// compared as a vector, so their order is part of the expectation.
struct Row {
    const char* name;
    SonioxTransportState state;
    bool stopRequested, captureEnded;
    SonioxTransportInput input;
    SonioxTransportState expectedState;
    Effects expectedEffects;
    bool expectedStop, expectedEnded;
};

// Stop and seal belong together: a first stop sets both flags and emits SealChunkPlan, even in
// Admitting, where a second stop emits nothing. If the stop also starts other work, the seal comes
// first, as in SealChunkPlan then SendEos from Streaming. A failure after the stop emits the seal
// again ahead of the fallback claim, so whoever carries out the effects has to cope with a
// repeated seal.
TEST(SonioxTransportMachineTest, EveryRowOfTheTable) {
    // Builds the claim state for a streamError. n is the number of the current attempt and sets
    // the next delay: attempt 1 unanswered waits 500 ms and becomes attempt 2, attempt 5 waits
    // 8000 ms and becomes attempt 6.
    const auto claiming = [](std::optional<SonioxFinalEvidence> e, std::int64_t n) {
        // The evidence decides where a "completed" answer leads: with it the machine delivers the
        // result, without it there is no text to deliver, so it ends in SonioxAlreadyComplete and
        // closes the connection. "soniox_result_pending" splits the same way, back to
        // AwaitingCompletion or to that end state.
        return S::ClaimingFallback{F::streamError, std::move(e), n};
    };
    // Admission delays are clamped: Unavailable counts seconds, so 3 becomes 3000 ms, -2 becomes
    // 0, and max / 999 would overflow when multiplied by 1000 and saturates at max. Answers must
    // match in exact case: "Completed" isn't a confirmation and leads to a fallback claim that
    // keeps the evidence, and "Missing" counts as no answer. If the stop comes before the
    // connection opens, SendEos follows SendConfig and FlushBacklog, so the end marker can't
    // overtake the backlog.
    const std::vector<Row> rows = {
        // admitting
        {"admitting stop", S::Admitting{}, false, false, I::RecordingStopped{}, S::Admitting{}, {E::SealChunkPlan{}}, true, true},
        {"admitting stop again", S::Admitting{}, true, true, I::RecordingStopped{}, S::Admitting{}, {}, true, true},
        {"admitting failed", S::Admitting{}, false, false, I::Failed{F::connectFailed},
         S::RetryAdmission{2000, SonioxAdmissionRetryReason::unavailable}, {}, false, false},
        {"admitting soniox", S::Admitting{}, false, false, I::AdmissionResolved{SonioxAdmission::Soniox{snap}},
         S::Connecting{snap}, {E::OpenConnection{snap}}, false, false},
        {"admitting batch", S::Admitting{}, true, true, I::AdmissionResolved{SonioxAdmission::GroqBatch{"no_consent"}},
         S::RoutedToGroqBatch{"no_consent"}, {}, true, true},
        {"admitting retry later", S::Admitting{}, false, false, I::AdmissionResolved{SonioxAdmission::RetryLater{-5}},
         S::RetryAdmission{0, SonioxAdmissionRetryReason::issuanceWindow}, {}, false, false},
        {"admitting unavailable", S::Admitting{}, false, false, I::AdmissionResolved{SonioxAdmission::Unavailable{3}},
         S::RetryAdmission{3000, SonioxAdmissionRetryReason::unavailable}, {}, false, false},
        {"admitting unavailable saturates", S::Admitting{}, false, false,
         I::AdmissionResolved{SonioxAdmission::Unavailable{std::numeric_limits<std::int64_t>::max() / 999}},
         S::RetryAdmission{std::numeric_limits<std::int64_t>::max(), SonioxAdmissionRetryReason::unavailable}, {}, false, false},
        {"admitting unavailable negative", S::Admitting{}, false, false, I::AdmissionResolved{SonioxAdmission::Unavailable{-2}},
         S::RetryAdmission{0, SonioxAdmissionRetryReason::unavailable}, {}, false, false},
        {"admitting completed", S::Admitting{}, false, false, I::AdmissionResolved{SonioxAdmission::Completed{}},
         S::AdmittedCompleted{}, {}, false, false},
        {"admitting ignores open", S::Admitting{}, false, false, I::ConnectionOpened{}, S::Admitting{}, {}, false, false},
        {"admitting cancel", S::Admitting{}, false, false, I::UserCancelled{}, S::UserCancelled{}, {E::CloseConnection{}}, false, false},
        // connecting
        {"connecting open", S::Connecting{snap}, false, false, I::ConnectionOpened{}, S::Configuring{snap},
         {E::SendConfig{}, E::FlushBacklog{}}, false, false},
        {"connecting open after stop", S::Connecting{snap}, true, true, I::ConnectionOpened{}, S::Draining{snap},
         {E::SendConfig{}, E::FlushBacklog{}, E::SendEos{}}, true, true},
        {"connecting stop", S::Connecting{snap}, false, false, I::RecordingStopped{}, S::Connecting{snap}, {E::SealChunkPlan{}}, true, true},
        {"connecting failed", S::Connecting{snap}, false, false, I::Failed{F::connectFailed},
         S::ClaimingFallback{F::connectFailed, std::nullopt, 1}, {E::ClaimGroqFallback{F::connectFailed}, E::CloseConnection{}}, false, false},
        {"connecting failed after seal", S::Connecting{snap}, true, true, I::Failed{F::connectFailed},
         S::ClaimingFallback{F::connectFailed, std::nullopt, 1},
         {E::SealChunkPlan{}, E::ClaimGroqFallback{F::connectFailed}, E::CloseConnection{}}, true, true},
        {"connecting ignores frame", S::Connecting{snap}, false, false, I::FrameReceived{}, S::Connecting{snap}, {}, false, false},
        // configuring
        {"configuring frame", S::Configuring{snap}, false, false, I::FrameReceived{}, S::Streaming{snap}, {}, false, false},
        {"configuring stop", S::Configuring{snap}, false, false, I::RecordingStopped{}, S::Draining{snap},
         {E::SealChunkPlan{}, E::SendEos{}}, true, true},
        {"configuring failed", S::Configuring{snap}, false, false, I::Failed{F::configRejected},
         S::ClaimingFallback{F::configRejected, std::nullopt, 1}, {E::ClaimGroqFallback{F::configRejected}, E::CloseConnection{}}, false, false},
        // streaming
        {"streaming stop", S::Streaming{snap}, false, false, I::RecordingStopped{}, S::Draining{snap},
         {E::SealChunkPlan{}, E::SendEos{}}, true, true},
        {"streaming failed", S::Streaming{snap}, false, false, I::Failed{F::streamError}, claiming(std::nullopt, 1),
         {E::ClaimGroqFallback{F::streamError}, E::CloseConnection{}}, false, false},
        {"streaming failed after seal", S::Streaming{snap}, true, true, I::Failed{F::streamError}, claiming(std::nullopt, 1),
         {E::SealChunkPlan{}, E::ClaimGroqFallback{F::streamError}, E::CloseConnection{}}, true, true},
        {"streaming frame", S::Streaming{snap}, false, false, I::FrameReceived{}, S::Streaming{snap}, {}, false, false},
        // draining
        {"draining finished", S::Draining{snap}, true, true, I::StreamFinished{evidence()}, S::AwaitingCompletion{evidence()},
         {E::ResolveCompletion{}}, true, true},
        {"draining failed", S::Draining{snap}, true, true, I::Failed{F::eosTimeout},
         S::ClaimingFallback{F::eosTimeout, std::nullopt, 1},
         {E::SealChunkPlan{}, E::ClaimGroqFallback{F::eosTimeout}, E::CloseConnection{}}, true, true},
        {"draining ignores frame", S::Draining{snap}, true, true, I::FrameReceived{}, S::Draining{snap}, {}, true, true},
        {"draining ignores stop", S::Draining{snap}, true, true, I::RecordingStopped{}, S::Draining{snap}, {}, true, true},
        // awaitingCompletion
        {"completion accepted", S::AwaitingCompletion{evidence()}, true, true, I::CompletionResolved{"completed"},
         S::Finalized{accepted}, {E::DeliverResult{accepted}}, true, true},
        {"completion lost race", S::AwaitingCompletion{evidence()}, true, true, I::CompletionResolved{"groq_fallback_claimed"},
         S::LostRace{}, {E::CloseConnection{}}, true, true},
        {"completion unexpected", S::AwaitingCompletion{evidence()}, true, true, I::CompletionResolved{"Completed"},
         S::ClaimingFallback{F::completionUnconfirmed, evidence(), 1},
         {E::SealChunkPlan{}, E::ClaimGroqFallback{F::completionUnconfirmed}, E::CloseConnection{}}, true, true},
        {"completion failed", S::AwaitingCompletion{evidence()}, true, true, I::Failed{F::aborted},
         S::AwaitingCompletion{evidence()}, {E::CloseConnection{}}, true, true},
        {"completion cancel", S::AwaitingCompletion{evidence()}, true, true, I::UserCancelled{}, S::UserCancelled{},
         {E::CloseConnection{}}, true, true},
        // claimingFallback
        {"claiming stop", claiming(std::nullopt, 2), false, false, I::RecordingStopped{}, claiming(std::nullopt, 2),
         {E::SealChunkPlan{}}, true, true},
        {"claimed after stop", claiming(std::nullopt, 1), true, true, I::FallbackClaimResolved{"groq_fallback_claimed"},
         S::FellBackToGroq{F::streamError}, {E::BeginGroqFallback{F::streamError}}, true, true},
        {"missing after stop", claiming(std::nullopt, 1), true, true, I::FallbackClaimResolved{"missing"},
         S::FellBackToGroq{F::streamError}, {E::BeginGroqFallback{F::streamError}}, true, true},
        {"claimed before stop", claiming(std::nullopt, 1), false, false, I::FallbackClaimResolved{"missing"},
         S::FallbackClaimedAwaitingStop{F::streamError}, {}, false, false},
        {"claim completed with evidence", claiming(evidence(), 1), true, true, I::FallbackClaimResolved{"completed"},
         S::Finalized{accepted}, {E::DeliverResult{accepted}}, true, true},
        {"claim completed without evidence", claiming(std::nullopt, 1), true, true, I::FallbackClaimResolved{"completed"},
         S::SonioxAlreadyComplete{}, {E::CloseConnection{}}, true, true},
        {"claim pending with evidence", claiming(evidence(), 3), true, true, I::FallbackClaimResolved{"soniox_result_pending"},
         S::AwaitingCompletion{evidence()}, {E::ResolveCompletion{}}, true, true},
        {"claim pending without evidence", claiming(std::nullopt, 1), true, true, I::FallbackClaimResolved{"soniox_result_pending"},
         S::SonioxAlreadyComplete{}, {E::CloseConnection{}}, true, true},
        {"claim cancelled", claiming(evidence(), 1), false, false, I::FallbackClaimResolved{"cancelled"},
         S::SonioxAlreadyComplete{}, {E::CloseConnection{}}, false, false},
        {"claim unanswered", claiming(evidence(), 1), false, false, I::FallbackClaimResolved{std::nullopt}, claiming(evidence(), 2),
         {E::RetryClaimFallback{F::streamError, 500}}, false, false},
        {"claim empty answer", claiming(std::nullopt, 5), false, false, I::FallbackClaimResolved{""}, claiming(std::nullopt, 6),
         {E::RetryClaimFallback{F::streamError, 8000}}, false, false},
        {"claim eighth unanswered after stop", claiming(std::nullopt, 8), true, true, I::FallbackClaimResolved{"Missing"},
         S::ClaimDeferredToRecovery{F::streamError}, {E::DeferClaimToDurableRecovery{F::streamError}}, true, true},
        {"claim eighth unanswered before stop", claiming(std::nullopt, 8), false, false, I::FallbackClaimResolved{std::nullopt},
         S::ClaimDeferredAwaitingStop{F::streamError}, {}, false, false},
        {"claiming ignores failure", claiming(std::nullopt, 1), false, false, I::Failed{F::connectionDropped},
         claiming(std::nullopt, 1), {}, false, false},
        {"claiming cancel", claiming(std::nullopt, 1), false, false, I::UserCancelled{}, S::UserCancelled{}, {E::CloseConnection{}}, false, false},
        // waiting for the stop
        {"claimed waits for stop", S::FallbackClaimedAwaitingStop{F::streamError}, false, false, I::RecordingStopped{},
         S::FellBackToGroq{F::streamError}, {E::SealChunkPlan{}, E::BeginGroqFallback{F::streamError}}, true, true},
        {"claimed cancel", S::FallbackClaimedAwaitingStop{F::streamError}, false, false, I::UserCancelled{}, S::UserCancelled{},
         {E::CloseConnection{}}, false, false},
        {"deferred waits for stop", S::ClaimDeferredAwaitingStop{F::eosTimeout}, false, false, I::RecordingStopped{},
         S::ClaimDeferredToRecovery{F::eosTimeout}, {E::SealChunkPlan{}, E::DeferClaimToDurableRecovery{F::eosTimeout}}, true, true},
        {"deferred cancel", S::ClaimDeferredAwaitingStop{F::eosTimeout}, false, false, I::UserCancelled{}, S::UserCancelled{},
         {E::CloseConnection{}}, false, false},
        {"fell back stop", S::FellBackToGroq{F::streamError}, false, false, I::RecordingStopped{}, S::FellBackToGroq{F::streamError},
         {E::SealChunkPlan{}}, true, true},
        {"fell back ignores cancel", S::FellBackToGroq{F::streamError}, true, true, I::UserCancelled{},
         S::FellBackToGroq{F::streamError}, {}, true, true},
    };
    for (const auto& row : rows) {
        // Each row gets its own machine, built straight in the starting state, so deep states need
        // no lead-up and one failing row can't affect the next.
        SonioxTransportMachine machine(row.state, row.stopRequested, row.captureEnded);
        const auto effects = machine.apply(row.input);
        EXPECT_EQ(machine.state(), row.expectedState) << row.name;
        EXPECT_EQ(effects, row.expectedEffects) << row.name;
        EXPECT_EQ(machine.stopRequested(), row.expectedStop) << row.name;
        EXPECT_EQ(machine.captureEnded(), row.expectedEnded) << row.name;
    }
}

// Holds at least one value of each input type the table uses, with two variants of
// AdmissionResolved and FallbackClaimResolved. A new input type has to be added here by hand, or
// the terminal and random tests won't cover it.
std::vector<SonioxTransportInput> everyInput() {
    return {I::AdmissionResolved{SonioxAdmission::Soniox{snap}}, I::AdmissionResolved{SonioxAdmission::Completed{}},
            I::FrameReceived{}, I::StreamFinished{evidence()}, I::CompletionResolved{"completed"},
            I::FallbackClaimResolved{"missing"}, I::FallbackClaimResolved{std::nullopt}, I::Failed{F::aborted},
            I::ConnectionOpened{}, I::RecordingStopped{}, I::UserCancelled{}};
}

TEST(SonioxTransportMachineTest, TerminalStatesIgnoreEveryInput) {
    // FellBackToGroq isn't among them: a stop there still sets the flags and emits the seal, as
    // the "fell back stop" row shows. The two states that await the stop are live for the same
    // reason.
    const std::vector<SonioxTransportState> terminals = {
        S::ClaimDeferredToRecovery{F::eosTimeout}, S::Finalized{accepted}, S::RoutedToGroqBatch{"x"},
        S::RetryAdmission{5, SonioxAdmissionRetryReason::issuanceWindow}, S::LostRace{}, S::SonioxAlreadyComplete{},
        S::AdmittedCompleted{}, S::UserCancelled{}};
    for (const auto& state : terminals) {
        for (const bool stopped : {false, true}) {
            for (const auto& input : everyInput()) {
                // captureEnded stays false even when stopped is set, so a stop that wrongly got
                // through would show up as a seal or a changed flag. The machine is rebuilt for
                // each input so that changes can't add up.
                SonioxTransportMachine machine(state, stopped, false);
                const auto before = machine;
                EXPECT_TRUE(machine.isTerminal());
                EXPECT_TRUE(machine.apply(input).empty());
                EXPECT_EQ(machine, before);
            }
        }
    }
}

TEST(SonioxTransportMachineTest, RandomSequencesKeepTheFlagsAndSealOnce) {
    // The fixed seed with plain % makes the runs repeatable across standard libraries: the
    // standard fixes the output of mt19937_64 but not that of the distributions.
    std::mt19937_64 random(20261212);
    const auto inputs = everyInput();
    const std::vector<SonioxTransportInput> extra = {
        I::AdmissionResolved{SonioxAdmission::RetryLater{9}}, I::CompletionResolved{"groq_fallback_claimed"},
        I::CompletionResolved{"nope"}, I::FallbackClaimResolved{"completed"}, I::FallbackClaimResolved{"soniox_result_pending"},
        I::FallbackClaimResolved{"cancelled"}, I::Failed{F::streamError}};
    std::vector<SonioxTransportInput> pool = inputs;
    pool.insert(pool.end(), extra.begin(), extra.end());
    // Weight the inputs that keep a take alive so that sequences reach the deep states.
    for (int i = 0; i < 3; ++i) {
        // The pool ends up with 11 + 7 + 12 = 30 entries. This admission is drawn 4 times in 30, a
        // cancel only once in 30; without the extra weight many runs would end early.
        pool.push_back(I::AdmissionResolved{SonioxAdmission::Soniox{snap}});
        pool.push_back(I::ConnectionOpened{});
        pool.push_back(I::FallbackClaimResolved{std::nullopt});
        pool.push_back(I::Failed{F::connectionDropped});
    }
    for (int run = 0; run < 3000; ++run) {
        SonioxTransportMachine machine;
        int seals = 0, stopSeals = 0;
        const int length = static_cast<int>(random() % 40);
        for (int step = 0; step < length; ++step) {
            const auto& input = pool[random() % pool.size()];
            const bool wasTerminal = machine.isTerminal();
            // Copied before apply because the machine changes in place. The copy serves the
            // terminal comparison and tells in which state a stop arrived.
            const auto before = machine;
            const bool wasEnded = machine.captureEnded();
            const auto effects = machine.apply(input);
            // An ended capture implies a requested stop. The two checks after this make both flags
            // one-way: once set, no input may clear them.
            ASSERT_TRUE(!machine.captureEnded() || machine.stopRequested());
            ASSERT_TRUE(!before.stopRequested() || machine.stopRequested());
            ASSERT_TRUE(!wasEnded || machine.captureEnded());
            if (wasTerminal) {
                ASSERT_TRUE(effects.empty());
                ASSERT_EQ(machine, before);
            }
            for (const auto& effect : effects) {
                if (std::holds_alternative<E::SealChunkPlan>(effect)) {
                    ++seals;
                    // A seal emitted while the plan was open is the stop step's.
                    if (!wasEnded) ++stopSeals;
                }
            }
            // A first stop must end the capture in each live state outside Draining and
            // AwaitingCompletion. Terminal states are exempt because they ignore all input, and
            // Draining ignores a stop in the table as well.
            if (std::holds_alternative<I::RecordingStopped>(input) && !wasEnded && !wasTerminal &&
                !std::holds_alternative<S::Draining>(before.state()) && !std::holds_alternative<S::AwaitingCompletion>(before.state())) {
                ASSERT_TRUE(machine.captureEnded());
            }
        }
        // The limit of one applies to the stop step alone. Seals repeated by later failures raise
        // only the total, which is why seals may exceed stopSeals.
        EXPECT_LE(stopSeals, 1);
        EXPECT_GE(seals, stopSeals);
    }
}

// Follows one claim through eight attempts without an answer, once with the recording already
// stopped and once with it still running. The eighth gives up instead of retrying, so there are
// seven delays.
TEST(SonioxTransportMachineTest, EightUnansweredClaimsBackOffThenDefer) {
    for (const bool stoppedFirst : {true, false}) {
        // Starting in Streaming lets the failure below create the claim at attempt 1, so the
        // attempt count comes from the machine itself.
        SonioxTransportMachine machine(S::Streaming{snap}, stoppedFirst, stoppedFirst);
        (void)machine.apply(I::Failed{F::streamError});
        std::vector<std::int64_t> delays;
        Effects last;
        for (int i = 0; i < 8; ++i) {
            last = machine.apply(I::FallbackClaimResolved{std::nullopt});
            // The first seven answers must each yield a retry as their first effect; at() and
            // std::get throw if it is absent or of another kind.
            if (i < 7) delays.push_back(std::get<E::RetryClaimFallback>(last.at(0)).afterMs);
        }
        // The delay doubles from 500 ms with each attempt; the sixth would be 16000 ms and is
        // capped at 10000.
        EXPECT_EQ(delays, (std::vector<std::int64_t>{500, 1000, 2000, 4000, 8000, 10000, 10000}));
        if (stoppedFirst) {
            EXPECT_EQ(machine.state(), SonioxTransportState(S::ClaimDeferredToRecovery{F::streamError}));
            // With the stop already behind it, the claim is deferred at once and no further seal
            // is emitted.
            EXPECT_EQ(last, (Effects{E::DeferClaimToDurableRecovery{F::streamError}}));
        } else {
            EXPECT_EQ(machine.state(), SonioxTransportState(S::ClaimDeferredAwaitingStop{F::streamError}));
            EXPECT_TRUE(last.empty());
            // The stop releases the waiting deferral: the plan is sealed first, then the claim is
            // handed over. A claim granted before the stop waits in the same way, in
            // FallbackClaimedAwaitingStop.
            EXPECT_EQ(machine.apply(I::RecordingStopped{}),
                      (Effects{E::SealChunkPlan{}, E::DeferClaimToDurableRecovery{F::streamError}}));
        }
    }
}

TEST(SonioxTransportMachineTest, HappyRoadAndStaticHelpers) {
    // A default machine starts in Admitting with both flags clear. Each step below relies on the
    // state left by the one before, so their order can't change.
    SonioxTransportMachine machine;
    EXPECT_EQ(machine.apply(I::AdmissionResolved{SonioxAdmission::Soniox{snap}}), (Effects{E::OpenConnection{snap}}));
    EXPECT_EQ(machine.apply(I::ConnectionOpened{}), (Effects{E::SendConfig{}, E::FlushBacklog{}}));
    EXPECT_TRUE(machine.apply(I::FrameReceived{}).empty());
    EXPECT_EQ(machine.apply(I::RecordingStopped{}), (Effects{E::SealChunkPlan{}, E::SendEos{}}));
    // The finished text isn't delivered yet; it is held as evidence until CompletionResolved
    // confirms it.
    EXPECT_EQ(machine.apply(I::StreamFinished{evidence()}), (Effects{E::ResolveCompletion{}}));
    EXPECT_EQ(machine.apply(I::CompletionResolved{"completed"}), (Effects{E::DeliverResult{accepted}}));
    EXPECT_TRUE(machine.isTerminal());

    struct Backoff {
        std::int64_t attempt, ms;
    };
    // Attempts below 1 count as the first, and huge ones must reach the cap without overflow:
    // doubling 500 up to attempt 64 would run past 64 bits.
    for (const auto& b : std::vector<Backoff>{{-3, 500}, {0, 500}, {1, 500}, {2, 1000}, {5, 8000}, {6, 10000}, {64, 10000},
                                              {std::numeric_limits<std::int64_t>::max(), 10000}}) {
        EXPECT_EQ(SonioxTransportMachine::claimRetryBackoffMs(b.attempt), b.ms) << b.attempt;
    }
    using D = SonioxTransportMachine::CompletionDisposition;
    // These are the same three ways out as in the completion rows; an unrecognised status, the
    // empty string included, means fallback.
    EXPECT_EQ(SonioxTransportMachine::disposition("completed"), D::accept);
    EXPECT_EQ(SonioxTransportMachine::disposition("groq_fallback_claimed"), D::lostRace);
    EXPECT_EQ(SonioxTransportMachine::disposition(""), D::fallback);
    // Each listed failure must survive the trip through its raw string. Reading it back is
    // case-sensitive, so "StreamError" finds nothing.
    for (const auto failure : allSonioxFailures) EXPECT_EQ(fromRaw<SonioxFailure>(toRaw(failure)), failure);
    EXPECT_EQ(fromRaw<SonioxFailure>("StreamError"), std::nullopt);
    EXPECT_EQ(toRaw(SonioxFailure::backpressureLag), "backpressureLag");
}

} // namespace
} // namespace scrivet
