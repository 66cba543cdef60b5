// When the working set is trimmed: once start-up has settled, after a take that a quiet while follows,
// never while a take runs; on the manual clock.

#include "Platform/Linux/Memory/QuietTrimmer.hpp"

#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Each case gets a fresh trimmer and plays its steps on the manual clock, then compares how many
// trims ran and whether one is still armed.
TEST(QuietTrimmerTest, TrimsOnceStartUpAndEachTakeHaveBeenQuietForAWhile) {
    // Each step: what happens, then the seconds that pass; the trims counted after it.
    enum class Step { launched, takeStarted, takeEnded, wait };
    struct Case {
        const char* what;
        std::vector<std::pair<Step, int>> steps;
        int trims;
        bool pending; // a trim still to come
    };
    // Start-up settles after 20 s: at 19 the trim is pending, at 20 it has run, and a further 600
    // s bring no second one. In the case of close takes, the launch's trim runs within the first
    // 30 s; the two gaps of 100 s are each cut short by the next take, and only the final 150 s
    // give the second trim. A launch during a take that never ends arms nothing, and neither does
    // an end without a start.
    const Case cases[] = {
        {"a quiet launch", {{Step::launched, 0}, {Step::wait, 19}}, 0, true},
        {"a quiet launch, settled", {{Step::launched, 0}, {Step::wait, 20}, {Step::wait, 600}}, 1, false},
        {"a take before start-up settled: the launch's trim follows it",
         {{Step::launched, 10}, {Step::takeStarted, 30}, {Step::takeEnded, 19}},
         0, true},
        {"a take before start-up settled, then quiet",
         {{Step::launched, 10}, {Step::takeStarted, 30}, {Step::takeEnded, 20}, {Step::wait, 600}},
         1, false},
        {"a take, then a quiet while",
         {{Step::launched, 10}, {Step::takeStarted, 30}, {Step::takeEnded, 150}, {Step::wait, 600}},
         1, false},
        {"takes closer than the quiet while",
         {{Step::launched, 30}, {Step::takeStarted, 5}, {Step::takeEnded, 100}, {Step::takeStarted, 5},
          {Step::takeEnded, 100}, {Step::takeStarted, 5}, {Step::takeEnded, 150}},
         2, false},
        {"a take running at launch", {{Step::takeStarted, 0}, {Step::launched, 600}}, 0, false},
        {"an end without a start", {{Step::launched, 30}, {Step::takeEnded, 600}}, 1, false},
    };
    for (const auto& c : cases) {
        test::TestEnvironment env;
        int trims = 0;
        QuietTrimmer trimmer(env.clock(), env.mainQueue(), {.afterTake = 150s, .trim = [&] { ++trims; }});
        for (const auto& [step, seconds] : c.steps) {
            switch (step) {
            case Step::launched: trimmer.launched(); break;
            case Step::takeStarted: trimmer.takeStarted(); break;
            case Step::takeEnded: trimmer.takeEnded(); break;
            case Step::wait: break;
            }
            // The time passes after the step's event, and the queue is then drained so that work
            // that came due has run before the next step.
            env.clock().advance(std::chrono::seconds(seconds));
            env.mainQueue().runUntilIdle();
        }
        EXPECT_EQ(trims, c.trims) << c.what;
        EXPECT_EQ(trimmer.isPending(), c.pending) << c.what;
    }

    // Without a quiet while after takes, only start-up's pages go, once.
    test::TestEnvironment env;
    int trims = 0;
    // The quiet time after takes is left at its default here, unlike in the cases above.
    QuietTrimmer trimmer(env.clock(), env.mainQueue(), {.trim = [&] { ++trims; }});
    trimmer.launched();
    trimmer.takeStarted();
    trimmer.takeEnded();
    EXPECT_TRUE(trimmer.isPending()) << "the launch's trim, put off by a take, follows it";
    // The postponed trim counts its 20 s from the end of the take.
    env.clock().advance(20s);
    env.mainQueue().runUntilIdle();
    EXPECT_EQ(trims, 1);
    trimmer.takeStarted();
    trimmer.takeEnded();
    EXPECT_FALSE(trimmer.isPending()) << "a take's end arms nothing unless asked";
    env.clock().advance(std::chrono::hours(1));
    env.mainQueue().runUntilIdle();
    EXPECT_EQ(trims, 1);
}

TEST(QuietTrimmerTest, TheFirstTakeAfterATrimPrefetchesWhatItLetGo) {
    test::TestEnvironment env;
    // Both callbacks write to one list, so the order between trims and prefetches is checked as
    // well as their number.
    std::vector<std::string> calls;
    QuietTrimmer trimmer(env.clock(), env.mainQueue(),
                         {.afterTake = 150s, .trim = [&] { calls.push_back("trim"); },
                          .prefetch = [&] { calls.push_back("prefetch"); }});
    const auto quiet = [&](std::chrono::seconds seconds) {
        env.clock().advance(seconds);
        env.mainQueue().runUntilIdle();
    };
    trimmer.launched();
    trimmer.takeStarted(); // before any trim: nothing to map again
    trimmer.takeEnded();
    quiet(20s);
    trimmer.takeStarted();
    trimmer.takeEnded();
    trimmer.takeStarted(); // the pages are mapped since the take before
    trimmer.takeEnded();
    // The first wait reaches the 150 s after the last take and trims; the longer one after it must
    // add nothing.
    quiet(150s);
    quiet(600s);
    trimmer.takeStarted();
    // The first start comes before any trim and fetches nothing. The trim 20 s later makes the
    // second start prefetch, the third start has nothing left to fetch, and the trim after 150 s
    // makes the fourth prefetch again.
    EXPECT_EQ(calls, (std::vector<std::string>{"trim", "prefetch", "trim", "prefetch"}));
}

} // namespace
} // namespace scrivet
