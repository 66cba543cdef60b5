// Random runs of durable takes: whatever the pipeline sends, in whatever order, however the run ends
// (normally, with an error, cancelled) and wherever a newer take moves the generation on (between
// events or while the completion waits for its lease check), the take records exactly one durable
// outcome, hands its capture over as stopped exactly once and delivers its text at most once.
// Every case is reproducible from the seed printed with a failure; SCRIVET_PROPERTY_SEED replays one.

#include "ControllerFixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <random>
#include <set>
#include <sstream>

namespace scrivet::test {
namespace {

using State = DictationController::State;
using Destination = DictationController::TakeDestination;

enum class Op { event, supersede, abandon, moveDuringLeaseCheck };
enum class Ending { finish, error, cancelledError, cancellation };

struct Step {
    Op op = Op::event;
    PipelineEvent event = PipelineEvent::cleaningStarted();
    std::string name;
};

struct Case {
    bool slate = false;
    std::vector<Step> steps;
    Ending ending = Ending::finish;
    std::string describe() const {
        std::ostringstream out;
        out << (slate ? "slate" : "focusedApp") << ":";
        for (const auto& step : steps) out << " " << step.name;
        static const char* const endings[] = {"finish", "error", "cancelledError", "cancellation"};
        out << " | " << endings[static_cast<int>(ending)];
        return out.str();
    }
};

DictationResult completedResult(int n) {
    DictationResult r;
    r.rawTranscript = "grüße an josé " + std::to_string(n);
    r.cleanedText = "Grüße an José " + std::to_string(n) + ".";
    r.usedLLM = true;
    return r;
}

Case makeCase(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    auto pick = [&](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
    Case c;
    c.slate = pick(4) == 0;
    const int events = pick(7);
    for (int i = 0; i < events; ++i) {
        Step step;
        switch (pick(8)) {
        case 0: step = {Op::event, PipelineEvent::partial("zoë"), "partial"}; break;
        case 1: step = {Op::event, PipelineEvent::finalTranscript("grüße an josé"), "final"}; break;
        case 2: step = {Op::event, PipelineEvent::cleanedDelta("Grüße "), "delta"}; break;
        case 3: step = {Op::event, PipelineEvent::cleaningStarted(), "cleaningStarted"}; break;
        case 4: step = {Op::event, PipelineEvent::offlineFallback("grüße an josé"), "offlineFallback"}; break;
        case 5: step = {Op::event, PipelineEvent::failed("upload failed"), "failed"}; break;
        case 6: step = {Op::event, PipelineEvent::completed(completedResult(i)), "completed"}; break;
        default: step = {Op::event, PipelineEvent::noSpeech(), "noSpeech"}; break;
        }
        c.steps.push_back(std::move(step));
    }
    // A quarter of the cases move the generation on somewhere.
    if (pick(4) == 0) {
        static const std::pair<Op, const char*> moves[] = {
            {Op::supersede, "SUPERSEDE"}, {Op::abandon, "ABANDON"}, {Op::moveDuringLeaseCheck, "MOVE@LEASE"}};
        const auto& [op, name] = moves[pick(3)];
        const auto at = c.steps.begin() + pick(static_cast<int>(c.steps.size()) + 1);
        c.steps.insert(at, Step{op, PipelineEvent::cleaningStarted(), name});
    }
    c.ending = static_cast<Ending>(pick(4));
    return c;
}

class ControllerPropertyTest : public ControllerFixture {
protected:
    int movesDuringLeaseCheck = 0;
    bool runEnded() { return controller->activeTaskCount() == (controller->hasEdgeKeepWarm() ? 1u : 0u); }

    // A newer take starts (cancelling the run) and is cancelled at once.
    void supersede() {
        controller->start(Destination::focusedApp(), "property");
        controller->cancelDictation("property", CaptureTakeOutcome::cancelled);
    }

    void play(const Case& c, int marker) {
        record(25, c.slate ? Destination::slate(false, std::nullopt) : Destination::focusedApp());
        const std::string takeID = durability->session->identity.takeID;
        const auto next = nextRun();
        ASSERT_TRUE(next);
        const PipelineRun& run = *next;

        for (const auto& step : c.steps) {
            switch (step.op) {
            case Op::supersede: supersede(); continue;
            case Op::abandon: controller->abandonOnboardingTake("property"); continue;
            case Op::moveDuringLeaseCheck:
                // The first lease check waits on its worker until a newer take has started on the
                // main thread.
                setLeaseCheck([this, fired = std::make_shared<std::atomic<bool>>(false)] {
                    if (fired->exchange(true)) return true;
                    std::promise<void> moved;
                    mainQueue.post([this, &moved] {
                        ++movesDuringLeaseCheck;
                        supersede();
                        moved.set_value();
                    });
                    moved.get_future().wait();
                    return true;
                });
                continue;
            case Op::event: break;
            }
            // Each event is followed by a marker partial, so the next step starts only once the run
            // has handled the event, or ended, or recorded the take's outcome (after which it drains
            // the stream without applying anything).
            const std::string mark = "m" + std::to_string(marker++);
            run.continuation.yield(step.event);
            run.continuation.yield(PipelineEvent::partial(mark));
            ASSERT_TRUE(runUntil([&] {
                return controller->state.value() == State::listening(mark) || runEnded() ||
                       durability->outcomes(takeID) > 0;
            }));
        }
        switch (c.ending) {
        case Ending::finish: run.continuation.finish(); break;
        case Ending::error: run.continuation.finish(std::make_exception_ptr(ScrivetError::timeout())); break;
        case Ending::cancelledError: run.continuation.finish(std::make_exception_ptr(ScrivetError::cancelled())); break;
        case Ending::cancellation: run.continuation.finish(std::make_exception_ptr(CancellationError{})); break;
        }
        settle();
        setLeaseCheck(nullptr);
    }
};

TEST_F(ControllerPropertyTest, EveryDurableRunRecordsOneOutcomeAndIsDispatchedOnce) {
    makeController(true);
    std::uint64_t base = 20261213;
    int iterations = 300;
    if (const char* replay = std::getenv("SCRIVET_PROPERTY_SEED")) {
        base = std::strtoull(replay, nullptr, 10);
        iterations = 1;
    }
    int marker = 0;
    std::set<std::string> outcomeKinds;
    for (int i = 0; i < iterations; ++i) {
        const std::uint64_t seed = base + static_cast<std::uint64_t>(i);
        const Case c = makeCase(seed);
        SCOPED_TRACE("SCRIVET_PROPERTY_SEED=" + std::to_string(seed) + " " + c.describe());
        const std::size_t insertionsBefore = finishing->insertions.size();
        const std::size_t provisionalBefore = finishing->provisional.size();
        const std::size_t callsBefore = durability->calls.size();
        play(c, marker);
        marker += 100;
        if (HasFatalFailure()) return;

        // Every durable take begun in this case: the recorded one and those that superseded it.
        std::set<std::string> takes;
        for (std::size_t k = callsBefore; k < durability->calls.size(); ++k)
            if (durability->calls[k] == "begin") takes.insert(durability->callTakeIDs[k]);
        ASSERT_FALSE(takes.empty());
        for (const auto& take : takes) EXPECT_EQ(durability->outcomes(take), 1) << "take " << take;
        // The dispatch callback: the stopped take, and only it, is handed over once.
        const std::string& recorded = durability->callTakeIDs[callsBefore];
        std::vector<std::string> stopped;
        for (std::size_t k = callsBefore; k < durability->calls.size(); ++k)
            if (durability->calls[k] == "stopped") stopped.push_back(durability->callTakeIDs[k]);
        EXPECT_EQ(stopped, std::vector<std::string>{recorded});
        std::size_t delivered = finishing->provisional.size() - provisionalBefore;
        for (std::size_t k = insertionsBefore; k < finishing->insertions.size(); ++k)
            delivered += finishing->insertions[k].durableTakeID == recorded;
        EXPECT_LE(delivered, 1u);
        const bool moved = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.op != Op::event; });
        if (!moved && durability->count("result", recorded) + durability->count("provisional", recorded) == 1) {
            EXPECT_EQ(delivered, 1u) << "a recorded result is delivered";
        }
        EXPECT_FALSE(controller->hasRunTask());
        if (HasFailure()) return;
        for (std::size_t k = callsBefore; k < durability->calls.size(); ++k)
            if (FakeDurability::isOutcome(durability->calls[k])) outcomeKinds.insert(durability->calls[k]);
    }
    if (iterations == 1) return;
    // The cases reach every kind of outcome and the move during a lease check.
    EXPECT_EQ(outcomeKinds, (std::set<std::string>{"delete", "discard:user_cancel", "failure:cancelled",
                                                   "failure:timeout", "provisional", "result"}));
    EXPECT_GT(movesDuringLeaseCheck, 0);
}

} // namespace
} // namespace scrivet::test
