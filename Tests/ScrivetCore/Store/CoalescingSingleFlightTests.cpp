// The single flight of the dictionary syncs: requests during a flight cause exactly one more pass,
// the flight answers with its last pass's result, and it ends even when a pass cannot start. Passes
// do their work on a worker and finish on the main run loop, as the engine's passes do.

#include "ScrivetCore/Store/CoalescingSingleFlight.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Passes that hold on a worker until the test releases them with a result.
class HeldPasses {
public:
    explicit HeldPasses(RunLoop& loop) : loop_(loop) {}
    CoalescingSingleFlight::Pass pass() {
        return [this](CoalescingSingleFlight::Finished finished) {
            auto gate = std::make_shared<std::promise<bool>>();
            gates_.push_back(gate);
            tasks_.emplace_back([this, gate, finished](CancelToken) {
                const bool result = gate->get_future().get();
                loop_.post([finished, result] { finished(result); });
            });
        };
    }
    std::size_t started() const { return gates_.size(); }
    // Releases pass `index` and lets the loop run until the result has been handed over.
    void release(std::size_t index, bool result) {
        gates_.at(index)->set_value(result);
        tasks_.at(index).wait();
        loop_.runUntilIdle();
    }

private:
    RunLoop& loop_;
    std::vector<std::shared_ptr<std::promise<bool>>> gates_;
    std::vector<Task<>> tasks_;
};

TEST(CoalescingSingleFlight, RequestsDuringAFlightCauseExactlyOneMorePass) {
    RunLoop loop;
    HeldPasses passes(loop);
    CoalescingSingleFlight flight;
    std::optional<bool> first;
    std::vector<bool> marked;

    flight.run(passes.pass(), [&](bool result) { first = result; });
    EXPECT_TRUE(flight.running());
    EXPECT_EQ(passes.started(), 1u);
    for (int i = 0; i < 3; ++i) flight.run(passes.pass(), [&](bool result) { marked.push_back(result); });
    EXPECT_EQ(marked, (std::vector<bool>{false, false, false})); // answered at once
    EXPECT_TRUE(flight.rerunRequested());
    EXPECT_EQ(passes.started(), 1u);

    passes.release(0, true);
    EXPECT_EQ(passes.started(), 2u);
    EXPECT_FALSE(flight.rerunRequested());
    EXPECT_FALSE(first);

    passes.release(1, false); // the flight answers with its last pass's result
    EXPECT_EQ(first, false);
    EXPECT_FALSE(flight.running());
    EXPECT_EQ(passes.started(), 2u);

    // A request after the flight has ended starts a new flight.
    std::optional<bool> next;
    flight.run(passes.pass(), [&](bool result) { next = result; });
    EXPECT_EQ(passes.started(), 3u);
    passes.release(2, true);
    EXPECT_EQ(next, true);
}

TEST(CoalescingSingleFlight, ARequestDuringTheRerunMarksAnotherPass) {
    RunLoop loop;
    HeldPasses passes(loop);
    CoalescingSingleFlight flight;
    std::optional<bool> result;
    flight.run(passes.pass(), [&](bool r) { result = r; });
    flight.run(passes.pass(), nullptr);
    passes.release(0, false);
    flight.run(passes.pass(), nullptr); // during the second pass
    passes.release(1, false);
    EXPECT_EQ(passes.started(), 3u);
    EXPECT_FALSE(result);
    passes.release(2, true);
    EXPECT_EQ(result, true);
}

TEST(CoalescingSingleFlight, PassesThatEndAtOnceOrCannotStartEndTheFlight) {
    CoalescingSingleFlight flight;
    int passes = 0;
    std::optional<bool> result;
    // A pass that finishes before returning, and asks for a rerun of itself once.
    flight.run(
        [&](CoalescingSingleFlight::Finished finished) {
            if (++passes == 1) flight.run([](CoalescingSingleFlight::Finished) { FAIL() << "second flight"; }, nullptr);
            finished(true);
        },
        [&](bool r) { result = r; });
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(result, true);
    EXPECT_FALSE(flight.running());

    result.reset();
    flight.run([](CoalescingSingleFlight::Finished) { throw std::runtime_error("no pass"); },
               [&](bool r) { result = r; });
    EXPECT_EQ(result, false);
    EXPECT_FALSE(flight.running());
}

} // namespace
} // namespace scrivet
