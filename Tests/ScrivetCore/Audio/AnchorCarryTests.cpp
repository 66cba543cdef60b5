// The carried anchor of a device pair: seeds within half an hour, expiry, and publishing only what was
// verified later.

#include "ScrivetCore/Audio/AnchorCarry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using Outcome = AnchorCarry::SeedOutcome;
using Key = AnchorCarry::DeviceKey;

// A carry on a clock the test moves.
class AnchorCarryTest : public ::testing::Test {
protected:
    // Milliseconds. Atomic because the carry may read the clock from several threads, as in the
    // concurrent test.
    std::atomic<std::int64_t> nowMillis = 1'000;
    AnchorCarry carry{[this] { return nowMillis.load(); }};
    // The built-in microphone's identifier comes first, then the Bluetooth one.
    const Key pair{"BuiltInMicrophoneDevice", "AC:80:0A:3F:11:2B:input"};
};

TEST_F(AnchorCarryTest, ASeedHitsForHalfAnHourThenExpiresOnce) {
    struct Case {
        const char* name;
        std::int64_t after;
        AnchorCarry::SeedResult result;
    };
    const Case cases[] = {
        {"at once", 0, {-37, Outcome::hit}},
        {"1,800,000 ms later", 1'800'000, {-37, Outcome::hit}},
        {"1,800,001 ms later", 1'800'001, {std::nullopt, Outcome::expired}},
    };
    for (const auto& c : cases) {
        // A fresh carry for each case, since an expired entry is removed and would spoil the next
        // one.
        AnchorCarry fresh([&] { return nowMillis.load(); });
        nowMillis = 1'000;
        // The age counts from the clock at publishing, 1,000, and not from the verification time
        // 5,000. At 1,801,000 the entry is exactly 1,800,000 ms old and still a hit.
        ASSERT_TRUE(fresh.publishIfNewer(pair, -37, 5'000));
        nowMillis = 1'000 + c.after;
        EXPECT_EQ(fresh.seed(pair), c.result) << c.name;
        EXPECT_EQ(fresh.seed(pair).outcome, c.result.outcome == Outcome::hit ? Outcome::hit : Outcome::absent)
            << c.name << ": an expired entry is removed";
    }
}

TEST_F(AnchorCarryTest, SeedsWithoutAKeyOrAnEntry) {
    EXPECT_EQ(carry.seed(std::nullopt), (AnchorCarry::SeedResult{std::nullopt, Outcome::noKey}));
    EXPECT_EQ(carry.seed(pair), (AnchorCarry::SeedResult{std::nullopt, Outcome::absent}));
}

TEST_F(AnchorCarryTest, PublishesOnlyAnOffsetVerifiedLater) {
    ASSERT_TRUE(carry.publishIfNewer(pair, 120, 9'000));
    nowMillis = 2'000;
    EXPECT_FALSE(carry.publishIfNewer(pair, 140, 9'000)) << "verified at the same instant";
    EXPECT_FALSE(carry.publishIfNewer(pair, 160, 8'999)) << "verified earlier";
    EXPECT_EQ(carry.seed(pair).offsetSamples, 120);

    // The refused offers at 2,000 did not renew the entry, whose age now stands at the limit.
    nowMillis = 1'000 + 1'800'000;
    EXPECT_TRUE(carry.publishIfNewer(pair, 180, 9'001));
    // The first publish would be 1,800,001 ms old by now and expired, but the second is only 1 ms
    // old.
    nowMillis = 1'000 + 1'800'001;
    EXPECT_EQ(carry.seed(pair), (AnchorCarry::SeedResult{180, Outcome::hit})) << "a newer publish starts the half hour again";
}

TEST_F(AnchorCarryTest, EachPairOfDevicesHasItsOwnEntry) {
    const Key otherHeadset{pair.builtInUID, "F4:4E:FD:02:9C:71:input"};
    const Key otherBuiltIn{"USBMicrophoneÉcole", pair.bluetoothUID};
    ASSERT_TRUE(carry.publishIfNewer(pair, 10, 100));
    // Verified at 50, earlier than the 100 of the other pair, and still accepted: times are
    // compared only within one pair.
    ASSERT_TRUE(carry.publishIfNewer(otherHeadset, 20, 50));
    EXPECT_EQ(carry.seed(pair).offsetSamples, 10);
    EXPECT_EQ(carry.seed(otherHeadset).offsetSamples, 20);
    EXPECT_EQ(carry.seed(otherBuiltIn).outcome, Outcome::absent);
    EXPECT_EQ(carry.seed(Key{pair.bluetoothUID, pair.builtInUID}).outcome, Outcome::absent) << "the roles are part of the key";
}

TEST_F(AnchorCarryTest, AClockAcrossTheWholeRangeExpiresInsteadOfWrapping) {
    nowMillis = std::numeric_limits<std::int64_t>::min();
    ASSERT_TRUE(carry.publishIfNewer(pair, 1, 1));
    // The difference between the two ends does not fit in 64 signed bits. Wrapped, it would be -1
    // and make the entry look fresh.
    nowMillis = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(carry.seed(pair).outcome, Outcome::expired);
}

TEST_F(AnchorCarryTest, ConcurrentTakesKeepTheLatestVerification) {
    std::vector<std::thread> takes;
    for (int t = 0; t < 4; ++t)
        takes.emplace_back([&, t] {
            // The four threads share out 0 to 1999 without overlap, and each offset equals its
            // verification time, so 1999 must win in whatever order they run.
            for (int i = t; i < 2000; i += 4) {
                carry.publishIfNewer(pair, i, i);
                // Even if this offer was refused, a later one is already stored, and the clock
                // stands still, so nothing can expire.
                EXPECT_EQ(carry.seed(pair).outcome, Outcome::hit);
            }
        });
    for (auto& take : takes) take.join();
    EXPECT_EQ(carry.seed(pair).offsetSamples, 1999);
}

TEST(AnchorCarry, SeedOutcomesHaveTheirLogNames) {
    for (const auto& [outcome, raw] : {std::pair{Outcome::hit, "hit"}, std::pair{Outcome::absent, "absent"},
                                       std::pair{Outcome::expired, "expired"}, std::pair{Outcome::noKey, "no_key"}}) {
        EXPECT_EQ(toRaw(outcome), raw);
        EXPECT_EQ(fromRaw<Outcome>(raw), outcome);
    }
    // Only the log spelling "no_key" is read back, not the name used in the code.
    EXPECT_EQ(fromRaw<Outcome>("noKey"), std::nullopt);
}

} // namespace
} // namespace scrivet
