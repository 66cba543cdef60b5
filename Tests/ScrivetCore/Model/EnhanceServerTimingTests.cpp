/*
 * Hands optional header texts for server timing, effort and boot time to one parser and compares
 * the whole resulting record; isEmpty() must hold exactly when no field was read.
 */
#include "ScrivetCore/Model/EnhanceServerTiming.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace scrivet {
namespace {

TEST(EnhanceServerTimingTest, ParseReadsEachHeaderOnItsOwn) {
    using O = std::optional<std::string>;
    struct Case {
        O serverTiming, effort, boot;
        EnhanceServerTiming expected;
    };
    // Durations are rounded, 12.5 to 13 and 7.4 to 7, and the metric name must match whole, so
    // totals yields nothing. One unusable header leaves the others intact: high is dropped while
    // -3 is still read.
    const std::vector<Case> cases = {
        {{}, {}, {}, {}},
        {"total;dur=12.5", {}, {}, {13, {}, {}}},
        {"cache;desc=\"hit\", total;desc=\"all\";dur=7.4", {}, {}, {7, {}, {}}},
        {"totals;dur=5, db;dur=3", {}, {}, {}},
        {"total;dur=abc", " LOW ", "+12", {{}, "low", 12}},
        {"total", "high", "-3", {{}, {}, -3}},
        {{}, "medium", "12ms", {{}, "medium", {}}},
        {{}, {}, "+-3", {}},
    };
    for (const auto& c : cases) {
        const auto timing = EnhanceServerTiming::parse(c.serverTiming, c.effort, c.boot);
        EXPECT_EQ(timing, c.expected) << c.serverTiming.value_or("-") << " " << c.effort.value_or("-") << " " << c.boot.value_or("-");
        EXPECT_EQ(timing.isEmpty(), c.expected == EnhanceServerTiming{});
    }
}

} // namespace
} // namespace scrivet
