// The engage-education rules: which headset starts are remembered, when the weekly hint is earned,
// eviction of cold devices, the JSON form of the state, the decision line and the memory store.

#include "ScrivetCore/Audio/EngageEducation.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// 2026-01-01 00:00:00 UTC: 788,918,400 s after the reference date.
const Date day0 = Date(std::chrono::seconds(1'767'225'600));

// The braces fill the record in the order key, slow, success, time. The parameters put success
// last so that it can default to true.
EngageTakeRecord take(const std::string& key, bool slow, Date at, bool success = true) {
    return {key, slow, success, at};
}

// The expected answers fit a window of the last three takes in which two must be slow. In S,S,F,F
// the third take still sees S,S,F and is eligible; the fourth sees S,F,F, with one slow take left,
// and is not.
TEST(EngageEducation, SlowHistoriesOfTheSameDeviceEarnTheHintAsTheWindowSays) {
    struct Case {
        const char* name;
        std::vector<bool> slow;     // the takes, in order
        std::vector<bool> eligible; // admit's answer after each
    };
    const Case cases[] = {
        {"S", {true}, {false}},
        {"S,S", {true, true}, {false, true}},
        {"S,F,F", {true, false, false}, {false, false, false}},
        {"S,F,S", {true, false, true}, {false, false, true}},
        {"S,S,F,F: the oldest slow drops out", {true, true, false, false}, {false, true, true, false}},
        {"F,F,F,S,S", {false, false, false, true, true}, {false, false, false, false, true}},
    };
    for (const auto& c : cases) {
        // A fresh state per case keeps one history from counting towards the next, since all cases
        // use the same device key.
        EngageEducationState state;
        for (std::size_t i = 0; i < c.slow.size(); ++i)
            EXPECT_EQ(EngageEducation::admit(take("a1b2c3d4e5f6", c.slow[i], day0 + i * 60s), state), c.eligible[i])
                << c.name << " take " << i;
        const auto& device = state.devices.at("a1b2c3d4e5f6");
        EXPECT_LE(device.recentSlow.size(), EngageEducation::window) << c.name;
        // Takes are 60 s apart starting at day0, so the last of n takes lies (n - 1) * 60 s later;
        // four takes end at day0 + 180 s.
        EXPECT_EQ(device.lastActiveAt, day0 + (c.slow.size() - 1) * 60s) << c.name;
    }
}

TEST(EngageEducation, AnUnsuccessfulTakeOrOneWithoutKeyLeavesTheStateAlone) {
    EngageEducationState state;
    // One slow take is not enough for the hint, but it leaves a device entry for the comparisons
    // below.
    ASSERT_FALSE(EngageEducation::admit(take("dev", true, day0), state));
    const auto before = state;
    // This would be the second slow take and would earn the hint if failed takes counted.
    EXPECT_FALSE(EngageEducation::admit(take("dev", true, day0 + 1s, false), state));
    EXPECT_FALSE(EngageEducation::admit(take("", true, day0 + 2s), state));
    // Comparing the whole state also shows that no entry was made under the empty key.
    EXPECT_EQ(state, before);
    // An older record does not move the device's last activity back.
    EngageEducation::admit(take("dev", false, day0 - 1h), state);
    // The record just admitted is an hour older than day0. Taking its time over would make the
    // device look colder than it is when eviction picks the oldest activity.
    EXPECT_EQ(state.devices.at("dev").lastActiveAt, day0);
}

TEST(EngageEducation, AShowingHoldsTheHintBackForExactlyAWeek) {
    EngageEducationState state;
    for (int i = 0; i < 2; ++i) EngageEducation::admit(take("dev", true, day0 + i * 1s), state);
    // A device without an entry has no history to justify a showing, so the claim is refused.
    EXPECT_FALSE(EngageEducation::commitShow("unknown", day0 + 2s, state));
    ASSERT_TRUE(EngageEducation::commitShow("dev", day0 + 2s, state));
    const auto& device = state.devices.at("dev");
    EXPECT_EQ(device.lastShownAt, day0 + 2s);
    // A showing counts as activity: the last take was at day0 + 1 s, and the claim moves the date
    // on to day0 + 2 s.
    EXPECT_EQ(device.lastActiveAt, day0 + 2s);
    // The slow history survives the showing. What holds the hint back afterwards is the date of
    // the showing, not a cleared window.
    EXPECT_EQ(device.recentSlow, (std::vector<bool>{true, true}));
    // A second claim at the same moment is lost: the hint is shown once.
    EXPECT_FALSE(EngageEducation::commitShow("dev", day0 + 2s, state));

    // Three slow takes later the history still counts, but the week is not over.
    EXPECT_FALSE(EngageEducation::admit(take("dev", true, day0 + 3s), state));
    const Date shown = day0 + 2s;
    struct Case {
        Duration after;
        bool earned;
    };
    const Case cases[] = {{604'799s, false}, {604'799'999'999ns, false}, {604'800s, true}, {700'000s, true}};
    // isEarned is given the moment to judge by, so the loop can place it at chosen distances from
    // the showing without a clock.
    for (const auto& c : cases)
        EXPECT_EQ(EngageEducation::isEarned(state.devices.at("dev"), shown + c.after), c.earned)
            << std::chrono::duration<double>(c.after).count();
    // Exactly 604,800 s (7 * 86,400) after the showing, the take is eligible and the claim is
    // granted, so the limit itself lies on the allowed side.
    EXPECT_TRUE(EngageEducation::admit(take("dev", true, shown + 604'800s), state));
    EXPECT_TRUE(EngageEducation::commitShow("dev", shown + 604'800s, state));
}

TEST(EngageEducation, ANinthDeviceEvictsTheColdestButNeverTheRecordsOwn) {
    struct Case {
        const char* name;
        std::string newcomer;
        Date newcomerAt;
        std::vector<std::pair<std::string, Date>> existing;
        std::string evicted;
    };
    // dev0 is the coldest and dev7, seven hours later, the warmest.
    std::vector<std::pair<std::string, Date>> eight;
    for (int i = 0; i < 8; ++i) eight.push_back({"dev" + std::to_string(i), day0 + i * 1h});
    auto tied = eight;
    tied[3].second = day0 - 1h; // dev3 and dev5 both coldest: the smaller key leaves
    tied[5].second = day0 - 1h;
    // In the third case the newcomer's date is older than all eight others, yet dev0 leaves.
    // Evicting purely by date would drop the entry that was just recorded.
    const Case cases[] = {
        {"oldest activity", "new", day0 + 24h, eight, "dev0"},
        {"equal dates: smaller key first", "new", day0 + 24h, tied, "dev3"},
        {"the record's device is coldest of all", "zzz", day0 - 48h, eight, "dev0"},
    };
    for (const auto& c : cases) {
        EngageEducationState state;
        // Fast takes fill the map without earning anything; only the entries and their dates
        // matter here.
        for (const auto& [key, at] : c.existing) EngageEducation::admit(take(key, false, at), state);
        // The limit must be reached but not passed at this point, or the newcomer would not be the
        // entry that forces an eviction.
        ASSERT_EQ(state.devices.size(), 8u) << c.name;
        EngageEducation::admit(take(c.newcomer, true, c.newcomerAt), state);
        EXPECT_EQ(state.devices.size(), 8u) << c.name;
        EXPECT_FALSE(state.devices.contains(c.evicted)) << c.name;
        EXPECT_TRUE(state.devices.contains(c.newcomer)) << c.name;
    }
}

TEST(EngageEducationState, JsonFormRoundTripsWithReferenceDateSecondsAndOptionalShowing) {
    EngageEducationState state;
    // The braces give the slow history, the last showing and the last activity, in that order.
    // With day0 at 788,918,400 s, the showing is written as 788918401.5 and the activity as
    // 788918402.5.
    state.devices["a1b2c3d4e5f6"] = {{true, false, true}, day0 + 1500ms, day0 + 2500ms};
    state.devices["0f0f0f0f0f0f"] = {{false}, std::nullopt, day0};
    const auto text = state.encoded();
    // Device keys and field names come out in sorted order, whole seconds keep a ".0", and an
    // absent showing is left out instead of being written as null.
    EXPECT_EQ(text, "{\"devices\":{\"0f0f0f0f0f0f\":{\"lastActiveAt\":788918400.0,\"recentSlow\":[false]},"
                    "\"a1b2c3d4e5f6\":{\"lastActiveAt\":788918402.5,\"lastShownAt\":788918401.5,"
                    "\"recentSlow\":[true,false,true]}}}");
    EXPECT_EQ(EngageEducationState::decode(text), state);
    // Key order carries no meaning; integral seconds read as well; a null showing is none.
    EXPECT_EQ(EngageEducationState::decode(
                  R"({"devices":{"0f0f0f0f0f0f":{"recentSlow":[false],"lastShownAt":null,"lastActiveAt":788918400},)"
                  R"("a1b2c3d4e5f6":{"lastShownAt":788918401.5,"recentSlow":[true,false,true],"lastActiveAt":788918402.5}}})"),
              state);
    // An empty devices object is a valid empty state, whereas a document without the devices key
    // is refused in the next test.
    EXPECT_EQ(EngageEducationState::decode(R"({"devices":{}})"), EngageEducationState{});
}

TEST(EngageEducationState, DamagedJsonIsADecodingError) {
    const char* damaged[] = {
        "",
        "[]",
        "{}",
        R"({"devices":[]})",
        R"({"devices":{"k":{"lastActiveAt":1}}})",
        R"({"devices":{"k":{"recentSlow":[true]}}})",
        R"({"devices":{"k":{"recentSlow":[1],"lastActiveAt":1}}})",
        R"({"devices":{"k":{"recentSlow":true,"lastActiveAt":1}}})",
        R"({"devices":{"k":{"recentSlow":[],"lastActiveAt":"2026-01-01T00:00:00Z"}}})",
        R"({"devices":{"k":{"recentSlow":[],"lastActiveAt":1e300}}})",
        R"({"devices":{"k":{"recentSlow":[],"lastActiveAt":-9e9}}})",
        R"({"devices":{"k":{"recentSlow":[],"lastActiveAt":1,"lastShownAt":"x"}}})",
        R"({"devices":{"k":[]}})",
    };
    for (const char* text : damaged) {
        // A try block is used because the kind of error matters as well as the throw: it must be a
        // ScrivetError that holds Decoding.
        try {
            EngageEducationState::decode(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const ScrivetError& error) {
            EXPECT_TRUE(error.is<ScrivetError::Decoding>()) << text;
        }
    }
    // A date beyond the readable range is refused when writing too, rather than written unreadable.
    EngageEducationState far;
    // 24 * 365 * 290 hours are 9,145,440,000 s, a little below the 9,223,372,036 s that fit in a
    // signed 64-bit count of nanoseconds.
    far.devices["k"] = {{}, std::nullopt, Date(std::chrono::hours(24 * 365 * 290))};
    EXPECT_THROW(far.encoded(), std::invalid_argument);
}

TEST(EngageEducationTrace, LineListsTheNineKeysInOrderWithNaForAbsentValues) {
    // No separate value for shown is passed. The line prints shown=true with the result shown, and
    // shown=false with the result notSuccessful below.
    EngageEducationTrace shown{"TAKE-1", "a1b2c3d4e5f6", true, true, 1'201, 1'200, true,
                               EngageEducationTrace::Result::shown};
    EXPECT_EQ(shown.line(), "edu_decision v=1 take=TAKE-1 pair=a1b2c3d4e5f6 success=true slow=true validated_ms=1201 "
                            "threshold_ms=1200 eligible=true shown=true result=shown");
    EngageEducationTrace unknown{"TAKE-2", std::nullopt, false, false, std::nullopt, 1'200, false,
                                 EngageEducationTrace::Result::notSuccessful};
    EXPECT_EQ(unknown.line(), "edu_decision v=1 take=TAKE-2 pair=na success=false slow=false validated_ms=na "
                              "threshold_ms=1200 eligible=false shown=false result=not_successful");
    using R = EngageEducationTrace::Result;
    const std::pair<R, const char*> raws[] = {{R::shown, "shown"},           {R::notEligible, "not_eligible"},
                                              {R::notSuccessful, "not_successful"}, {R::surfaceBusy, "surface_busy"},
                                              {R::lostClaim, "lost_claim"},   {R::superseded, "superseded"}};
    // Both directions are checked, so a raw name changed on one side alone fails here.
    for (const auto& [value, raw] : raws) {
        EXPECT_EQ(toRaw(value), raw);
        EXPECT_EQ(fromRaw<R>(raw), value);
    }
    // Raw names are matched with their case, and an unknown name gives no value instead of an
    // error.
    EXPECT_EQ(fromRaw<R>("Shown"), std::nullopt);
}

TEST(EngageEducationMemoryStore, WithStateGivesTheBodysResultAndABodyThatThrowsChangesNothing) {
    EngageEducationMemoryStore store;
    EXPECT_FALSE(store.withState([](EngageEducationState& s) { return EngageEducation::admit(take("k", true, day0), s); }));
    // The second slow take earns the hint only because the store kept the first one from the
    // previous call.
    EXPECT_TRUE(store.withState([](EngageEducationState& s) { return EngageEducation::admit(take("k", true, day0 + 1s), s); }));
    const auto before = store.snapshot();
    // The body empties the devices before it throws, so a store that kept partial changes would
    // differ from the earlier snapshot.
    EXPECT_THROW(store.withState([](EngageEducationState& s) {
        s.devices.clear();
        throw std::runtime_error("midway");
    }),
                 std::runtime_error);
    EXPECT_EQ(store.snapshot(), before);
    EXPECT_EQ(before.devices.at("k").recentSlow, (std::vector<bool>{true, true}));
}

} // namespace
} // namespace scrivet
