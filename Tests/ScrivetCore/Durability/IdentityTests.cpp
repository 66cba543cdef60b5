/*
 * Checks the small value types that the durable take code rests on: the identity written with a
 * take, its purpose, the fence whose leases mark takes as excluded, and the connectivity switch.
 * The identity is brought to one canonical form on construction, while decoding takes the stored
 * text as it is, so equality holds only between values in the same form. The fence works by leases
 * that name a root and a take, and a take stays excluded until its last lease ends.
 */
#include "ScrivetCore/Durability/DurableTakeIdentity.hpp"

#include "DurabilityTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using testing::sampleIdentity;

TEST(DurableTakeIdentity, ConstructorLowerCasesTheTakeAndKeepsWholeSecondsSoTheStoredFormComparesEqual) {
    const Date made = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797000000750));
    const DurableTakeIdentity identity("u", "s", "6F1D2C3B-4A59-4E8F-9B7A-0123456789AB", DurableTakePurpose::slate, 1,
                                       "2026-12-12", made);
    EXPECT_EQ(identity.takeID, "6f1d2c3b-4a59-4e8f-9b7a-0123456789ab");
    const Json json = identity;
    EXPECT_EQ(dumpJson(json),
              R"({"createdAt":"2026-12-11T14:40:00Z","localDay":"2026-12-12","ownerID":"u","purpose":"slate",)"
              R"("recipeVersion":1,"sessionGeneration":"s","takeID":"6f1d2c3b-4a59-4e8f-9b7a-0123456789ab"})");
    // Holds only because the constructor has already dropped the 750 ms: JSON stores 14:40:00, so
    // a date kept in memory with its fraction would differ after one round trip.
    EXPECT_EQ(json.get<DurableTakeIdentity>(), identity);
}

TEST(DurableTakeIdentity, DecodingKeepsTextsAsReadAndRefusesUnknownPurposesAndMissingKeys) {
    Json json = sampleIdentity();
    json["takeID"] = "ABC";
    EXPECT_EQ(json.get<DurableTakeIdentity>().takeID, "ABC");
    auto otherDate = sampleIdentity();
    otherDate.createdAt += std::chrono::seconds(1);
    EXPECT_NE(otherDate, sampleIdentity());
    for (const char* key : {"createdAt", "localDay", "ownerID", "purpose", "recipeVersion", "sessionGeneration", "takeID"}) {
        Json missing = sampleIdentity();
        missing.erase(key);
        EXPECT_THROW(missing.get<DurableTakeIdentity>(), ScrivetError) << key;
    }
    // This object decoded a few steps earlier with the odd take id, so the purpose alone causes
    // the refusal.
    json["purpose"] = "dictation";
    EXPECT_THROW(json.get<DurableTakeIdentity>(), ScrivetError);
}

TEST(DurableTakePurpose, OnlyNormalAndSlateSurviveRelaunch) {
    const std::pair<const char*, bool> cases[] = {{"normal", true}, {"slate", true}, {"command", false}, {"onboarding", false}};
    for (const auto& [raw, survives] : cases) {
        const auto purpose = fromRaw<DurableTakePurpose>(raw);
        ASSERT_TRUE(purpose) << raw;
        EXPECT_EQ(survivesRelaunch(*purpose), survives) << raw;
        EXPECT_EQ(toRaw(*purpose), raw);
    }
    // Raw values match by exact case.
    EXPECT_FALSE(fromRaw<DurableTakePurpose>("Normal"));
}

TEST(CaptureRecoveryExclusionFence, LeasesCountAndMatchTheRootAndTakeInAnySpelling) {
    auto fence = CaptureRecoveryExclusionFence::create();
    auto first = fence->acquire("/data/durable-takes-v1", "ABC");
    auto second = fence->acquire("/data/durable-takes-v1", "abc");
    for (const char* root : {"/data/durable-takes-v1", "/data/durable-takes-v1/", "/data/./durable-takes-v1",
                             "/data/x/../durable-takes-v1"})
        EXPECT_TRUE(fence->isExcluded(root, "aBc")) << root;
    EXPECT_FALSE(fence->isExcluded("/data/other", "abc"));
    first->release();
    first->release(); // counts once
    // Two leases minus one leaves one. If the second release of the same lease were counted, the
    // total would be zero and the take would lose its exclusion while another holder still relies
    // on it.
    EXPECT_TRUE(fence->isExcluded("/data/durable-takes-v1", "abc"));
    second.reset(); // a dropped lease ends its exclusion
    EXPECT_FALSE(fence->isExcluded("/data/durable-takes-v1", "abc"));
    auto outliving = fence->acquire("/r", "t");
    fence.reset();
    outliving->release(); // the fence is gone: nothing happens
}

TEST(WeakConnectivityDurability, IsAlwaysOn) {
    EXPECT_TRUE(WeakConnectivityDurability::isEnabled({}, Json::object()));
    // A value that says off, in either argument, changes nothing.
    EXPECT_TRUE(WeakConnectivityDurability::isEnabled({{"X", "0"}}, Json{{"velmora.weakConnectivityDurability.v1", false}}));
    EXPECT_TRUE(WeakConnectivityDurability::shouldDrainExisting({}, Json{{"velmora.weakConnectivityDurability.v1", false}}));
}

} // namespace
} // namespace scrivet
