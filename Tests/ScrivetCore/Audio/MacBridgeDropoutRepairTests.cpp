// The owner of a bridged take's dropout repair: anchoring and verification against a backstop that
// records the headset's sound at a known offset, admission of dropout windows, the outage queue, the
// hand-over to the built-in microphone and the repair line.

#include "ScrivetCore/Audio/MacBridgeDropoutRepair.hpp"

#include "HolePatcherSignals.hpp"
#include "RepairLineKeys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {
namespace {

using Bridge = MacBridgeDropoutRepair;
constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t second = 1'000 * ms;
// One sample at 16,000 a second, exact in whole nanoseconds, so stamps computed from sample
// numbers carry no rounding.
constexpr std::int64_t nanosPerSample = 62'500;

// A bridged take on synthetic sound: headset sample k is stamped H0 + k × 62,500 and carries sound
// S[base + k]; backstop sample j, stamped H0 + j × 62,500, carries 0.4 × S[base + j + offset] plus its
// own noise, so the backstop for headset instant T lies offset samples earlier. Clocks are the test's.
struct Take {
    static constexpr std::int64_t h0 = 100 * second;
    // Room before sample 0: tests feed negative sample numbers, and a backstop from −18,000 at
    // offset −300 still reads the sound at 11,700.
    static constexpr std::int64_t base = 30'000;
    std::vector<float> sound = testsupport::burstyNoise(400'000, 7);
    std::vector<float> other = testsupport::burstyNoise(400'000, 9);
    std::vector<float> noise = testsupport::whiteNoise(400'000, 0.06, 8);
    // The bridge's clock is moved by hand and has nothing to do with the stamps, which start at
    // 100 s and follow the sample numbers. Feeding audio therefore does not make time pass; a test
    // that needs a wait or a deadline must advance `now` itself.
    std::int64_t now = 10 * second;
    // The hole patcher has its own clock. With a step of 0 it stands still, so a decision takes no
    // time; a large enough step makes the patcher's time budget run out.
    std::int64_t patcherNow = 0;
    std::int64_t patcherStep = 0; // added to the patcher's clock at every read
    std::shared_ptr<BackstopRing> ring = std::make_shared<BackstopRing>();
    std::shared_ptr<AnchorCarry> carry;
    std::vector<std::pair<std::int64_t, std::size_t>> deliveries; // stamp and length
    std::vector<float> delivered;
    std::unique_ptr<Bridge> bridge;
    std::int64_t carryMillis = 0;

    // A seeded offset is put in the carry before the bridge is built, because the bridge takes its
    // starting anchor from there. It is stored under the device key, so a seed must not be
    // combined with `withKey` false. The callbacks capture `this`, so a Take must stay at its
    // address; verifiedTake keeps it on the heap.
    explicit Take(std::optional<std::int64_t> seededOffset = std::nullopt, bool withKey = true) {
        carry = std::make_shared<AnchorCarry>([this] { return carryMillis; });
        std::optional<AnchorCarry::DeviceKey> key;
        if (withKey) key = AnchorCarry::DeviceKey{"builtin", "headset"};
        if (seededOffset) carry->publishIfNewer(*key, *seededOffset, 1);
        bridge = std::make_unique<Bridge>(
            ring, h0, 0,
            [this](std::span<const float> samples, std::int64_t stamp) {
                // Records where each delivery starts and how long it is, next to the joined
                // samples, so that tests can check both gaps and content. Index k of `delivered`
                // matches headset sample k just in a take fed from sample 0.
                deliveries.emplace_back(stamp, samples.size());
                delivered.insert(delivered.end(), samples.begin(), samples.end());
            },
            0, [this] { return now; },
            HolePatcher([this] { return patcherNow += patcherStep; }, HolePatcher::elapsedCeilingNanos), carry, key);
    }

    // Headset samples [from, to) in 320-sample frames; `zeros` lists [start, end) ranges of dropouts.
    void headset(std::int64_t from, std::int64_t to, std::vector<std::pair<std::int64_t, std::int64_t>> zeros = {},
                 std::int64_t epoch = 0) {
        // Frames are 20 ms; the last may be shorter, as in headset(0, 6399), which ends with 319
        // samples. `zeros` counts headset samples like `from`, so a dropout may start inside a
        // frame.
        for (std::int64_t k = from; k < to; k += 320) {
            const std::int64_t n = std::min<std::int64_t>(320, to - k);
            std::vector<float> frame(sound.begin() + base + k, sound.begin() + base + k + n);
            zero(frame, k, zeros);
            bridge->frame(frame, h0 + k * nanosPerSample, epoch);
        }
    }
    // Backstop samples [from, to) recorded at `offset`; `scale` 1 without noise makes it the headset's signal.
    static void zero(std::vector<float>& frame, std::int64_t first, const std::vector<std::pair<std::int64_t, std::int64_t>>& zeros) {
        for (std::size_t i = 0; i < frame.size(); ++i)
            for (const auto& [a, b] : zeros)
                if (first + static_cast<std::int64_t>(i) >= a && first + static_cast<std::int64_t>(i) < b) frame[i] = 0;
    }
    // `unrelated` records other sound instead; `zeros` are the backstop's own dropouts.
    void backstop(std::int64_t from, std::int64_t to, std::int64_t offset, std::int64_t epoch = 0, float scale = 0.4f,
                  bool unrelated = false, std::vector<std::pair<std::int64_t, std::int64_t>> zeros = {}) {
        const auto& source = unrelated ? other : sound;
        for (std::int64_t j = from; j < to; j += 320) {
            const std::int64_t n = std::min<std::int64_t>(320, to - j);
            std::vector<float> frame(static_cast<std::size_t>(n));
            for (std::int64_t i = 0; i < n; ++i) {
                // At offset 120, backstop sample 8,880 reads base + 9,000, which is the sound of
                // headset sample 9,000.
                const auto at = static_cast<std::size_t>(base + j + i + offset);
                // At scale 1 the noise is left out and the frame equals the headset's samples
                // exactly; below 1 the backstop is quieter and has noise of its own, as a second
                // microphone would.
                frame[static_cast<std::size_t>(i)] = scale * source[at] + (scale < 1 ? noise[at] : 0.0f);
            }
            zero(frame, j, zeros);
            ring->append(frame, h0 + j * nanosPerSample, epoch);
        }
    }
};

// The repair line as key → value, and its keys in order.
std::vector<std::pair<std::string, std::string>> parseLine(const std::string& line) {
    // Keeps the order and any repeated key, which the key-order test needs; lineMap drops both and
    // lets the last value win.
    std::istringstream in(line);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "dropout_repair");
    std::vector<std::pair<std::string, std::string>> fields;
    while (in >> word) {
        const auto eq = word.find('=');
        EXPECT_NE(eq, std::string::npos) << word;
        fields.emplace_back(word.substr(0, eq), word.substr(eq + 1));
    }
    return fields;
}
std::map<std::string, std::string> lineMap(const std::string& line) {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : parseLine(line)) out[k] = v;
    return out;
}

// Each key of the repair line with its expected value.
void expectFields(const std::map<std::string, std::string>& fields,
                  std::initializer_list<std::pair<const char*, const char*>> expected) {
    for (const auto& [key, value] : expected) {
        const auto found = fields.find(key);
        // A fatal assertion returns from this helper alone: the remaining keys go unchecked, but
        // the calling test carries on.
        ASSERT_NE(found, fields.end()) << key;
        EXPECT_EQ(found->second, value) << key;
    }
}

// MARK: anchoring

TEST(MacBridgeDropoutRepair, TwoAgreeingMeasurementsASecondApartAnchorAtTheirTruncatedMean) {
    // The first measurement makes the anchor provisional, the second either confirms or replaces
    // it. 3,200 and 3,840 differ by 640 and give (3,200 + 3,840) / 2 = 3,520; 3,841 differs by
    // 641, so it becomes the new provisional offset. The mean of −5 and 0 is −2.5, which truncates
    // to −2 where rounding down would give −3.
    struct Case {
        const char* name;
        std::int64_t first, second;
        Bridge::AnchorState state;
        std::int64_t offset; // anchored offset or the provisional one
    };
    const Case cases[] = {
        {"3,200 then 3,700", 3200, 3700, Bridge::AnchorState::anchored, 3450},
        {"-5 then 0 truncates toward zero", -5, 0, Bridge::AnchorState::anchored, -2},
        {"3,200 then 3,841 restarts the provisional state", 3200, 3841, Bridge::AnchorState::provisional, 3841},
        {"3,200 then 3,840 is just within 640", 3200, 3840, Bridge::AnchorState::anchored, 3520},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Take take;
        take.backstop(-18'000, 11'000, c.first);
        take.headset(0, 8000);
        EXPECT_TRUE(take.bridge->tryVerify(false));
        EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::provisional);
        EXPECT_EQ(take.bridge->provisionalOffset(), c.first);
        EXPECT_EQ(take.bridge->lastAnchorReason(), Bridge::AnchorAttemptReason::ok);

        take.now += second;
        // From here the backstop is recorded at the second offset, and both microphones get 16,000
        // more samples, so the newest 6,400 headset samples find their match within the new
        // stretch.
        take.backstop(11'000, 27'000, c.second);
        take.headset(8000, 24'000);
        EXPECT_TRUE(take.bridge->tryVerify(false));
        EXPECT_EQ(take.bridge->anchorState(), c.state);
        EXPECT_EQ(c.state == Bridge::AnchorState::anchored ? take.bridge->anchorOffsetSamples() : take.bridge->provisionalOffset(),
                  c.offset);
        EXPECT_EQ(take.bridge->anchorAttempts(), 2);
        EXPECT_FALSE(take.bridge->anchorFromSeed());
    }
}

TEST(MacBridgeDropoutRepair, AnAgreeingMeasurementUnderASecondLaterChangesNothing) {
    Take take;
    take.backstop(-18'000, 11'000, 160);
    take.headset(0, 8000);
    ASSERT_TRUE(take.bridge->tryVerify(false));
    // One nanosecond short of a second: the step runs, since half a second has passed, but it
    // neither anchors nor restarts the wait. The next step comes 1 ns later, so it has to bypass
    // the half-second spacing, and it anchors because the second is counted from the first
    // measurement.
    take.now += second - 1;
    ASSERT_TRUE(take.bridge->tryVerify(false));
    EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::provisional);
    take.now += 1;
    ASSERT_TRUE(take.bridge->tryVerify(true));
    EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::anchored);
    EXPECT_EQ(take.bridge->anchorOffsetSamples(), 160);
}

// The argument of tryVerify lifts the half-second spacing between steps but not the need for 6,400
// delivered samples, and a refused step is not counted as an attempt. A bypassed step also
// restarts the spacing: after the one at 0.4 s, 499 ms more is too early and 500 ms is enough.
TEST(MacBridgeDropoutRepair, StepsNeedAFullTailAndHalfASecondUnlessBypassed) {
    Take take;
    take.backstop(-18'000, 11'000, 0);
    take.headset(0, 6399);
    EXPECT_FALSE(take.bridge->tryVerify(true)) << "6,399 delivered samples";
    EXPECT_EQ(take.bridge->anchorAttempts(), 0);
    take.headset(6399, 8000);
    EXPECT_TRUE(take.bridge->tryVerify(false));
    take.now += 400 * ms;
    EXPECT_FALSE(take.bridge->tryVerify(false)) << "0.4 s after the last step";
    EXPECT_EQ(take.bridge->anchorAttempts(), 1);
    EXPECT_TRUE(take.bridge->tryVerify(true));
    EXPECT_EQ(take.bridge->anchorAttempts(), 2);
    take.now += 499 * ms;
    EXPECT_FALSE(take.bridge->tryVerify(false));
    take.now += 1 * ms;
    EXPECT_TRUE(take.bridge->tryVerify(false));
}

TEST(MacBridgeDropoutRepair, WithoutEnoughBackstopTheAttemptReportsCoverage) {
    Take take;
    take.backstop(0, 19'199, 0);
    take.headset(0, 8000);
    // True means that a step ran, not that it succeeded: the reason says coverage and the take
    // stays unanchored.
    EXPECT_TRUE(take.bridge->tryVerify(false));
    EXPECT_EQ(take.bridge->lastAnchorReason(), Bridge::AnchorAttemptReason::coverage);
    EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::unanchored);
}

TEST(MacBridgeDropoutRepair, VerificationTellsAnotherMicrophoneFromTheHeadsetsOwnSignal) {
    struct Case {
        const char* name;
        float scale;
        Bridge::Backstop state;
        bool verifiedAnchor;
    };
    for (const auto& c : {Case{"another microphone", 0.4f, Bridge::Backstop::verified, true},
                          Case{"the headset's own signal", 1.0f, Bridge::Backstop::disabled, false}}) {
        SCOPED_TRACE(c.name);
        // The seed anchors the take from the start, so the first step goes straight to
        // verification at that offset. With scale 1 the backstop repeats the headset exactly and
        // is disabled, as a copy of the headset's signal is no second recording to patch from.
        Take take(120);
        take.backstop(-18'000, 11'000, 120, 0, c.scale);
        take.headset(0, 8000);
        EXPECT_TRUE(take.bridge->tryVerify(false));
        EXPECT_EQ(take.bridge->backstopState(), c.state);
        EXPECT_EQ(take.bridge->verifiedAnchor().has_value(), c.verifiedAnchor);
        if (c.verifiedAnchor) {
            EXPECT_EQ(*take.bridge->verifiedAnchor(), (Bridge::VerifiedAnchor{120, take.now}));
        }
        // Either way verification is over: nothing more is attempted.
        take.now += second;
        EXPECT_EQ(take.bridge->tryVerify(false), false);
        EXPECT_EQ(take.bridge->backstopState(), c.state);
    }
}

// A seeded anchor has an offset but no backstop epoch yet, so the first epoch seen, 4, is pinned
// instead of counting as a change. One 320-sample chunk of epoch 5 is then enough to drop the
// anchor, its seeded mark, the verified state and the record to be carried.
TEST(MacBridgeDropoutRepair, ASeededAnchorAdoptsTheFirstBackstopEpochAndALaterChangeResetsIt) {
    Take take(-300);
    EXPECT_EQ(take.bridge->carrySeedOutcome(), AnchorCarry::SeedOutcome::hit);
    EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::anchored);
    EXPECT_TRUE(take.bridge->anchorFromSeed());
    EXPECT_FALSE(take.bridge->anchorEpochPinned());
    take.backstop(-18'000, 11'000, -300, 4);
    take.headset(0, 8000);
    ASSERT_TRUE(take.bridge->tryVerify(false));
    EXPECT_EQ(take.bridge->anchorEpoch(), 4);
    EXPECT_EQ(take.bridge->backstopState(), Bridge::Backstop::verified);

    take.backstop(11'000, 11'320, -300, 5);
    take.now += second;
    // The result is ignored here: what counts is that the call looks at the ring's epoch even on a
    // verified take.
    take.bridge->tryVerify(false);
    EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::unanchored);
    EXPECT_FALSE(take.bridge->anchorFromSeed());
    EXPECT_EQ(take.bridge->backstopState(), Bridge::Backstop::unverified) << "a reset returns verified to unverified";
    EXPECT_FALSE(take.bridge->verifiedAnchor());
}

// The headset clock may have opened epochs before the cut-over: its first epoch is adopted without
// dropping the carried anchor, and only a later change resets it.
TEST(MacBridgeDropoutRepair, TheHeadsetsFirstEpochKeepsASeededAnchorAndALaterJumpResetsIt) {
    Take take(120);
    take.backstop(-18'000, 11'000, 120);
    take.headset(0, 8000, {}, 3);
    EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::anchored);
    EXPECT_TRUE(take.bridge->anchorFromSeed());
    ASSERT_TRUE(take.bridge->tryVerify(false));
    EXPECT_EQ(take.bridge->backstopState(), Bridge::Backstop::verified);
    // 120 samples are 7.5 ms, and the line cuts the fraction off.
    EXPECT_EQ(lineMap(take.bridge->summary(0, 3)).at("anchor_ms"), "7");

    // A single frame of a new headset epoch resets the take inside frame(), with no tryVerify in
    // between.
    take.headset(8000, 8320, {}, 4);
    EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::unanchored);
    EXPECT_EQ(take.bridge->backstopState(), Bridge::Backstop::unverified);
}

TEST(MacBridgeDropoutRepair, ThreeWeakVerificationsReanchorAtMostTwicePerTake) {
    // Each step is 1 s more of both microphones; the backstop either records the headset's sound or
    // something unrelated, so verification of an anchor over unrelated audio is weak.
    Take take;
    std::int64_t k = 0;
    // Keeps the backstop 3,000 samples ahead of the headset, so that the newest headset samples
    // have recorded sound on both sides to be matched against. Time moves a full second, which
    // satisfies both the spacing of steps and the second required between two agreeing
    // measurements.
    const auto step = [&](bool matching) {
        if (matching) take.backstop(k + 3000 - 16'000, k + 3000, 0);
        else take.backstop(k + 3000 - 16'000, k + 3000, 0, 0, 0.4f, true);
        take.headset(k - 16'000, k);
        take.now += second;
        take.bridge->tryVerify(false);
    };
    take.backstop(-21'000, 3000, 0);
    take.headset(-6400, 0);
    // Two matching steps anchor the take: provisional, then anchored. Unrelated sound then makes
    // verification weak, and the third weak result resets the anchor in the first two cycles. In
    // the third cycle the two re-anchors are used up, so six weak steps leave the anchor standing
    // and the failure streak at 6. Verification steps do not count as anchor attempts, hence 3 × 2
    // = 6.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        k += 16'000, step(true);
        k += 16'000, step(true);
        ASSERT_EQ(take.bridge->anchorState(), Bridge::AnchorState::anchored);
        for (int weak = 0; weak < 6; ++weak) {
            k += 16'000, step(false);
            if (take.bridge->anchorState() != Bridge::AnchorState::anchored) {
                EXPECT_EQ(weak, 2) << "reset on the third weak verification";
                break;
            }
        }
        EXPECT_EQ(take.bridge->reanchors(), std::min(cycle + 1, 2));
    }
    EXPECT_EQ(take.bridge->anchorState(), Bridge::AnchorState::anchored) << "no third re-anchor";
    EXPECT_EQ(take.bridge->alignedFailureStreak(), 6);
    const auto line = lineMap(take.bridge->summary(0, 0));
    EXPECT_TRUE(line.at("verify_reason") == "WEAK_PEAK" || line.at("verify_reason") == "AMBIGUOUS_RATIO") << line.at("verify_reason");
    expectFields(line, {{"reanchors", "2"}, {"anchor_attempts", "6"}, {"anchor_state", "ANCHORED"}, {"anchor_ms", "0"}});
}

TEST(MacBridgeDropoutRepair, PublishingCarriesOnlyAVerifiedAnchorOnce) {
    {
        Take take(std::nullopt, false);
        take.bridge->publishVerifiedAnchor();
        EXPECT_EQ(take.bridge->lastCarryPublish(), "no_key");
        EXPECT_EQ(take.bridge->carrySeedOutcome(), AnchorCarry::SeedOutcome::noKey);
    }
    {
        Take take;
        EXPECT_EQ(take.bridge->carrySeedOutcome(), AnchorCarry::SeedOutcome::absent);
        take.bridge->publishVerifiedAnchor();
        EXPECT_EQ(take.bridge->lastCarryPublish(), "no_record");
    }
    {
        Take take(120);
        take.backstop(-18'000, 11'000, 120);
        take.headset(0, 8000);
        ASSERT_TRUE(take.bridge->tryVerify(false));
        ASSERT_TRUE(take.bridge->verifiedAnchor());
        take.bridge->publishVerifiedAnchor();
        EXPECT_EQ(take.bridge->lastCarryPublish(), "stored");
        const auto next = take.carry->seed(AnchorCarry::DeviceKey{"builtin", "headset"});
        EXPECT_EQ(next.offsetSamples, 120);
        // With the record gone, a second publish that still ran would report "no_record"; an
        // unchanged "stored" shows that it did nothing.
        take.bridge->setVerifiedAnchor(std::nullopt);
        take.bridge->publishVerifiedAnchor();
        EXPECT_EQ(take.bridge->lastCarryPublish(), "stored") << "published once per take";
    }
}

// MARK: admission and outages

// A take anchored by the carry at the backstop's true offset of 120 samples and verified, with 8,000
// headset samples delivered and the backstop recorded up to `backstopEnd`.
std::unique_ptr<Take> verifiedTake(std::int64_t backstopEnd = 11'000) {
    // The default end of 11,000 is enough to verify but not to patch the dropout below, whose
    // audio lies at backstop samples 8,880 to 12,880. Pass 20,000 to have the evidence there from
    // the start.
    auto take = std::make_unique<Take>(120);
    take->backstop(-18'000, backstopEnd, 120);
    take->headset(0, 8000);
    EXPECT_TRUE(take->bridge->tryVerify(false));
    EXPECT_EQ(take->bridge->backstopState(), Bridge::Backstop::verified);
    return take;
}

// A dropout of 4,000 samples at headset sample 9,000 (250 ms), with audio up to 9,000 + 4,000 + `after`.
constexpr std::int64_t holeAt = 9000, holeLength = 4000;
void dropout(Take& take, std::int64_t after = 320) {
    // The audio after the zeros closes the hole; without it the run would still be open.
    take.headset(8000, holeAt + holeLength + after, {{holeAt, holeAt + holeLength}});
}

TEST(MacBridgeDropoutRepair, AWindowWaitsForTheBackstopAndIsPatchedWhereItsAudioLies) {
    auto take = verifiedTake();
    dropout(*take);
    ASSERT_TRUE(take->bridge->waitPin());
    EXPECT_TRUE(take->bridge->waitPin()->waited) << "the backstop has not recorded the hole yet";
    take->now += 100 * ms;
    take->backstop(11'000, 20'000, 120);
    // The next headset frame offers the waiting window again, so no deadline call is needed once
    // the evidence is there. The wait is then 100 ms, read from `now`.
    take->headset(holeAt + holeLength + 320, holeAt + holeLength + 640);
    const auto& books = take->bridge->books();
    EXPECT_EQ(take->bridge->repair().holesPatched(), 1);
    EXPECT_EQ(books.patchedPositiveSamples, holeLength);
    EXPECT_EQ(books.waitPatch, 1);
    EXPECT_EQ(books.waitMsMax, 100);
    EXPECT_FALSE(take->bridge->waitPin());
    // The backstop's audio of the hole ends 120 samples before the headset's stamps say.
    ASSERT_TRUE(take->bridge->patchProvenance());
    EXPECT_EQ(take->bridge->patchProvenance()->endNanos, Take::h0 + (holeAt + holeLength - 120) * nanosPerSample);
    // The hole's output is the backstop's sound, not zeros, and every sample left once.
    EXPECT_EQ(take->bridge->deliveredSamples(), holeAt + holeLength + 640);
    float peak = 0;
    for (std::int64_t i = holeAt + 200; i < holeAt + holeLength; ++i)
        peak = std::max(peak, std::abs(take->delivered[static_cast<std::size_t>(i)]));
    EXPECT_GT(peak, 0.05f);
    EXPECT_FALSE(take->bridge->regionSwitchRequested());
}

// Whether a window waits depends on whether time can help. An unverified or lagging backstop may
// still catch up, so the window is offered again until 350 ms have passed; a disabled one, or one
// whose past is missing, is refused at once. The refusal leaves an outage to be judged for content
// later, except in the last case, where the backstop covers the hole and it is judged straight
// away.
TEST(MacBridgeDropoutRepair, WindowsTheBackstopCannotServeAreRefusedAndQueuedByReason) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Take>()> make;
        bool waits; // answered wait first, refused at the 350 ms final offer
        int Bridge::Books::*reason;
        bool judgedAtOnce; // the backstop covers the outage: judged content-positive after the frame
    };
    const Case cases[] = {
        {"unverified backstop",
         [] {
             auto take = std::make_unique<Take>();
             take->backstop(-18'000, 20'000, 0);
             take->headset(0, 8000);
             return take;
         },
         true, &Bridge::Books::unknownUnverified, false},
        {"disabled backstop",
         [] {
             auto take = verifiedTake(20'000);
             take->bridge->setBackstopState(Bridge::Backstop::disabled);
             return take;
         },
         false, &Bridge::Books::unknownUnverified, false},
        {"backstop behind the hole", [] { return verifiedTake(11'000); }, true, &Bridge::Books::unknownRightLag, false},
        {"backstop missing before the hole",
         [] {
             auto take = verifiedTake(20'000);
             // Clearing after verification keeps the verified state but removes the older audio:
             // the ring restarts at 5,000, which covers the hole itself but not the stretch wanted
             // before it.
             take->ring->clear();
             take->backstop(5000, 20'000, 120);
             return take;
         },
         false, &Bridge::Books::unknownLeftMissing, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto take = c.make();
        dropout(*take);
        const auto& books = take->bridge->books();
        EXPECT_EQ(take->bridge->repair().awaitingEvidence(), c.waits);
        take->now += 349 * ms;
        take->bridge->adjudicateEvidenceDeadline();
        EXPECT_EQ(take->bridge->repair().awaitingEvidence(), c.waits) << "re-offered, not final, before 350 ms";
        take->now += 1 * ms;
        take->bridge->adjudicateEvidenceDeadline();
        EXPECT_FALSE(take->bridge->repair().awaitingEvidence());
        EXPECT_EQ(books.*c.reason, 1);
        EXPECT_EQ(books.refusedUnavailable, 1);
        EXPECT_EQ(books.waitRefuse, c.waits ? 1 : 0);
        EXPECT_EQ(books.waitDeadline, c.waits ? 1 : 0);
        EXPECT_EQ(books.waitMsMax, c.waits ? 350 : 0);
        EXPECT_EQ(books.unrepairedPositiveSamples, c.judgedAtOnce ? holeLength : 0);
        ASSERT_EQ(take->bridge->pendingOutages().size(), c.judgedAtOnce ? 0u : 1u);
        if (!c.judgedAtOnce) {
            EXPECT_EQ(take->bridge->pendingOutages().front().samples, holeLength);
            EXPECT_EQ(take->bridge->pendingOutages().front().startNanos, Take::h0 + holeAt * nanosPerSample);
        }
        EXPECT_EQ(take->bridge->repair().holesPatched(), 0);
        EXPECT_EQ(take->bridge->deliveredSamples(), holeAt + holeLength + 320) << "the zeros went out as they were";
    }
}

TEST(MacBridgeDropoutRepair, AtTheDeadlineAnAnchoredTakeVerifiesOnceMoreAndPatchesTheWindow) {
    struct Case {
        const char* name;
        std::int64_t backstopEnd; // the evidence the window needs reaches 13,712
        bool patched;
    };
    for (const auto& c : {Case{"evidence ready", 20'000, true}, Case{"backstop behind", 11'000, false}}) {
        SCOPED_TRACE(c.name);
        Take take(120);
        take.backstop(-18'000, c.backstopEnd, 120);
        take.headset(0, 8000);
        dropout(take); // unverified: no step ran yet, so the window waits
        ASSERT_TRUE(take.bridge->repair().awaitingEvidence());
        take.now += 350 * ms;
        // The deadline runs a verification step of its own before the final offer. With the
        // backstop up to 20,000 it succeeds and the window is patched in the same call. With
        // 11,000 it does not, so the refusal is booked as unverified and not as a lagging
        // backstop.
        take.bridge->adjudicateEvidenceDeadline();
        EXPECT_FALSE(take.bridge->repair().awaitingEvidence());
        EXPECT_EQ(take.bridge->backstopState(), c.patched ? Bridge::Backstop::verified : Bridge::Backstop::unverified);
        EXPECT_EQ(take.bridge->repair().holesPatched(), c.patched ? 1 : 0);
        const auto& books = take.bridge->books();
        EXPECT_EQ(books.waitPatch, c.patched ? 1 : 0);
        EXPECT_EQ(books.waitRefuse, c.patched ? 0 : 1);
        EXPECT_EQ(books.waitDeadline, 1);
        EXPECT_EQ(books.unknownUnverified, c.patched ? 0 : 1);
    }
}

TEST(MacBridgeDropoutRepair, ADecideThatRunsOutOfTimeLeavesTheContentToTheOutageQueue) {
    auto take = verifiedTake(20'000);
    take->patcherStep = 10 * ms; // every read of the patcher's clock is 10 ms later
    dropout(*take);
    const auto& books = take->bridge->books();
    // One refusal shows up in three counters: elapsed for the patcher's reason, unavailable for
    // the outcome, and contention for why the content is still unknown. The 4,000 positive samples
    // are 250 ms in the line.
    EXPECT_EQ(books.refusedElapsed, 1);
    EXPECT_EQ(books.refusedUnavailable, 1);
    EXPECT_EQ(books.unknownContention, 1);
    // Queued, then judged from the backstop after the frame: the sound was there.
    EXPECT_TRUE(take->bridge->pendingOutages().empty());
    EXPECT_EQ(books.unrepairedPositiveSamples, holeLength);
    EXPECT_EQ(books.largestPositiveOutageSamples, holeLength);
    const auto line = lineMap(take->bridge->summary(0, 0));
    expectFields(line, {{"refused_elapsed", "1"}, {"refused_unavailable", "1"}, {"unk_contention", "1"},
                       {"unrepaired_pos_ms", "250"}});
}

TEST(MacBridgeDropoutRepair, AnOutageWaitsForCoverageUntilThreeSecondsThenNeeds240Ms) {
    // The span starts 960 samples, 60 ms, before 8,880. Ends of 11,120 and 11,760 give 200 and 240
    // ms, both short of what a patch needs, so the window is refused either way and the outage is
    // queued.
    struct Case {
        const char* name;
        std::int64_t backstopEnd; // the span runs from 60 ms before the hole's backstop start
        bool positive;
    };
    // The hole's backstop starts at 8,880; the span from 7,920.
    for (const auto& c : {Case{"200 ms of span", 7920 + 3200, false}, Case{"240 ms of span", 7920 + 3840, true}}) {
        SCOPED_TRACE(c.name);
        auto take = verifiedTake(c.backstopEnd);
        dropout(*take);
        take->now += 350 * ms;
        take->bridge->adjudicateEvidenceDeadline();
        ASSERT_EQ(take->bridge->books().unknownRightLag, 1);
        // The 3 s run from the refusal that queued the outage, not from the hole, which is 350 ms
        // older. Up to then incomplete coverage means waiting; afterwards the span that exists is
        // judged if it has 240 ms, and a shorter one counts as silent.
        take->now += 2999 * ms;
        take->bridge->evaluatePendingOutages(false);
        EXPECT_EQ(take->bridge->pendingOutages().size(), 1u) << "2.999 s without coverage";
        take->now += 1 * ms;
        take->bridge->evaluatePendingOutages(false);
        EXPECT_TRUE(take->bridge->pendingOutages().empty());
        EXPECT_EQ(take->bridge->books().unrepairedPositiveSamples, c.positive ? holeLength : 0);
        EXPECT_EQ(take->bridge->books().contentNegativeSamples, c.positive ? 0 : holeLength);
    }
}

TEST(MacBridgeDropoutRepair, TheNinthQueuedOutageDropsTheOldestAsSilent) {
    auto take = verifiedTake();
    take->bridge->setBackstopState(Bridge::Backstop::disabled);
    std::vector<std::pair<std::int64_t, std::int64_t>> holes;
    // Nine holes of 4,000 zeros with 1,000 samples of sound between them, so they stay separate
    // windows. The disabled backstop has them refused without a wait, and the ninth overflows a
    // queue of eight.
    for (std::int64_t i = 0; i < 9; ++i) holes.emplace_back(holeAt + i * 5000, holeAt + i * 5000 + holeLength);
    take->headset(8000, holeAt + 9 * 5000, holes);
    const auto& books = take->bridge->books();
    EXPECT_EQ(books.unknownUnverified, 9);
    EXPECT_EQ(books.droppedOutageWindows, 1);
    EXPECT_EQ(books.contentNegativeSamples, holeLength);
    ASSERT_EQ(take->bridge->pendingOutages().size(), 8u);
    EXPECT_EQ(take->bridge->pendingOutages().front().startNanos, Take::h0 + (holeAt + 5000) * nanosPerSample);
    // Without a verified backstop nothing can judge them: silent after 3 s.
    take->now += 3 * second;
    take->bridge->evaluatePendingOutages(false);
    EXPECT_TRUE(take->bridge->pendingOutages().empty());
    EXPECT_EQ(books.contentNegativeSamples, 9 * holeLength);
    EXPECT_EQ(lineMap(take->bridge->summary(0, 0)).at("dropped_windows"), "1");
}

TEST(MacBridgeDropoutRepair, DiscardingDuringAWaitCountsTheHoleAsContentNegative) {
    auto take = verifiedTake();
    dropout(*take);
    ASSERT_TRUE(take->bridge->repair().awaitingEvidence());
    // Taken before the discard, so the equality below also shows that the held zeros are not let
    // out by it.
    const auto before = take->bridge->deliveredSamples();
    take->bridge->fenceDiscard();
    EXPECT_TRUE(take->bridge->fenced());
    EXPECT_EQ(take->bridge->books().contentNegativeSamples, holeLength);
    EXPECT_FALSE(take->bridge->waitPin());
    take->headset(holeAt + holeLength + 320, holeAt + holeLength + 3200);
    EXPECT_EQ(take->bridge->deliveredSamples(), before) << "frames after the fence are ignored";
    const auto line = lineMap(take->bridge->summary(0, 0));
    expectFields(line, {{"content_neg_ms", "250"}, {"verdict", "CLEAN"}, {"carry_publish", "stored"}});
}

TEST(MacBridgeDropoutRepair, TheHandOverDeliversTheBackstopAfterTheLastHeadsetSampleOnce) {
    auto take = verifiedTake();
    // One long built-in chunk, to be delivered in pieces of at most 3,200.
    std::vector<float> chunk(8000, 0.25f);
    // The chunk covers 11,000 to 19,000, right after the recorded backstop. Delivery starts at
    // 7,888, so the total is 11,112 samples, the early ones from the 320-sample chunks already in
    // the ring.
    take->ring->append(chunk, Take::h0 + 11'000 * nanosPerSample, 0);
    take->deliveries.clear();
    ASSERT_TRUE(take->bridge->promoteSettleAndDeliverTail());
    // The last headset sample ended at 8,000; the backstop 120 samples earlier, plus 0.5 ms (8 samples).
    const std::int64_t since = 8000 - 120 + 8;
    ASSERT_FALSE(take->deliveries.empty());
    EXPECT_EQ(take->deliveries.front().first, Take::h0 + since * nanosPerSample);
    std::int64_t expectStamp = take->deliveries.front().first;
    std::size_t total = 0;
    for (const auto& [stamp, count] : take->deliveries) {
        EXPECT_EQ(stamp, expectStamp);
        EXPECT_LE(count, 3200u);
        expectStamp = stamp + static_cast<std::int64_t>(count) * nanosPerSample;
        total += count;
    }
    EXPECT_EQ(total, static_cast<std::size_t>(19'000 - since));
    EXPECT_EQ(take->deliveries.back().second, 1600u) << "8,000 as 3,200 + 3,200 + 1,600";
    EXPECT_EQ(take->bridge->deliveredSamples(), 8000 + 19'000 - since);
    EXPECT_EQ(take->bridge->lastDeliveredEndNanos(), Take::h0 + 19'000 * nanosPerSample);
    EXPECT_TRUE(take->bridge->fenced());
    EXPECT_EQ(take->bridge->lastCarryPublish(), "stored");
    ASSERT_TRUE(take->bridge->snapshot());
    // A second hand-over reports false and delivers nothing, so the tail cannot go out twice.
    EXPECT_FALSE(take->bridge->promoteSettleAndDeliverTail());
    EXPECT_EQ(take->bridge->deliveredSamples(), 8000 + 19'000 - since);
}

TEST(MacBridgeDropoutRepair, AHeadsetEpochChangeRefusesTheWaitingWindowAndResetsTheAnchor) {
    auto take = verifiedTake();
    dropout(*take);
    ASSERT_TRUE(take->bridge->repair().awaitingEvidence());
    // The new epoch forces a decision at once: the window is not patched across the change, its
    // zeros are released, and the reason is booked as epoch. `now` has not moved, so no deadline
    // is involved.
    take->headset(holeAt + holeLength + 320, holeAt + holeLength + 640, {}, 1);
    EXPECT_FALSE(take->bridge->repair().awaitingEvidence());
    EXPECT_EQ(take->bridge->books().unknownEpoch, 1);
    EXPECT_EQ(take->bridge->anchorState(), Bridge::AnchorState::unanchored);
    EXPECT_EQ(take->bridge->backstopState(), Bridge::Backstop::unverified);
    // 4,640 samples, below the 6,400 a step needs, so the take cannot anchor again yet.
    EXPECT_EQ(take->bridge->tailFill(), holeLength + 320 + 320) << "restarted: the released hole, its edge and the new frame";
    // The outage started before the new epoch: silent at the final evaluation.
    take->bridge->evaluatePendingOutages(true);
    EXPECT_EQ(take->bridge->books().contentNegativeSamples, holeLength);
}

TEST(MacBridgeDropoutRepair, TheEnginesDrainDecidesAWaitingWindowAsFinal) {
    auto take = verifiedTake();
    dropout(*take);
    take->now += 120 * ms;
    // The drain as the capture engine runs it.
    take->bridge->setFenced(true);
    take->bridge->setDrainAdjudication(true);
    // Decides the held window now, 120 ms into its wait, so the refusal is booked as final and not
    // as a deadline. The fence is already up at this point and must not stop what this call
    // releases.
    take->bridge->repair().finish();
    take->bridge->setDrainAdjudication(false);
    take->bridge->evaluatePendingOutages(true);
    take->bridge->publishVerifiedAnchor();
    // The snapshot has to follow the evaluation, so that it includes the outage just judged, and
    // come before the line is read, where the verdict would otherwise be "unfenced".
    take->bridge->computeSnapshot();
    const auto line = lineMap(take->bridge->summary(0, 0));
    expectFields(line, {{"unk_right_lag", "1"}, {"wait_refuse", "1"}, {"wait_final", "1"}, {"wait_deadline", "0"},
                       {"wait_ms_max", "120"}});
    // From 7,920 to 11,000 there are 3,080 samples, or 192.5 ms.
    EXPECT_EQ(line.at("content_neg_ms"), "250") << "the backstop span is under 240 ms: silent";
    EXPECT_EQ(line.at("verdict"), "CLEAN");
    EXPECT_EQ(take->bridge->deliveredSamples(), holeAt + holeLength + 320) << "the drain's deliveries still go out";
}

TEST(MacBridgeDropoutRepair, ALongZeroRunIsPatchedWindowAfterWindowWhereTheLastPatchEnded) {
    Take take(120);
    take.backstop(-18'000, 11'000, 120);
    take.headset(0, 8000);
    ASSERT_TRUE(take.bridge->tryVerify(false));
    // The two microphones in step, the backstop 3,000 samples ahead; 70,000 zeros after enough audio
    // that the patch budget (30 % of the output) allows all of them.
    const std::int64_t runStart = 170'000, runEnd = runStart + 70'000;
    // Feeds both microphones in 20 ms steps with the clock moving along, and runs the deadline
    // check after each as a timer would. 70,000 zeros in 240,000 samples are 29.2 %, just inside
    // the budget; a much shorter lead-in would exceed it.
    for (std::int64_t k = 8000; k < runEnd + 640; k += 320) {
        take.backstop(k + 3000, k + 3320, 120);
        take.headset(k, k + 320, {{runStart, runEnd}});
        take.now += 20 * ms;
        take.bridge->adjudicateEvidenceDeadline();
    }
    const auto& books = take.bridge->books();
    // The run is cut into windows of at most 32,000 samples, 2 s: 32,000 + 32,000 + 6,000.
    EXPECT_EQ(take.bridge->repair().holesDetected(), 3) << "three windows";
    EXPECT_EQ(take.bridge->repair().holesPatched(), 3);
    EXPECT_EQ(books.patchedPositiveSamples, 70'000);
    EXPECT_EQ(books.refusedAlignment, 0);
    ASSERT_TRUE(take.bridge->patchProvenance());
    EXPECT_EQ(take.bridge->patchProvenance()->endNanos, Take::h0 + (runEnd - 120) * nanosPerSample);
    // Each window's output is the backstop 120 samples earlier at one gain: no window slipped.
    for (const auto& [from, to] : {std::pair{runStart + 200, runStart + 32'000}, std::pair{runStart + 32'000, runStart + 64'000},
                                   std::pair{runStart + 64'000, runEnd}}) {
        double xy = 0, xx = 0, yy = 0;
        for (std::int64_t k = from; k < to; ++k) {
            const auto at = static_cast<std::size_t>(Take::base + k);
            // Rebuilds what the backstop recorded: its sample k − 120 holds the sound and noise at
            // base + k, since the offset cancels out. The normalised correlation ignores the
            // patch's gain, but a window taken from a wrong place would pull it below the limit.
            const double x = 0.4 * take.sound[at] + take.noise[at];
            const double y = take.delivered[static_cast<std::size_t>(k)];
            xy += x * y, xx += x * x, yy += y * y;
        }
        EXPECT_GT(xy / std::sqrt(xx * yy), 0.9999) << from;
    }
    EXPECT_EQ(take.bridge->deliveredSamples(), runEnd + 640);
}

TEST(MacBridgeDropoutRepair, ASecondOfSpeechLostWithTheBackstopDroppingOutTooRequestsTheRegionSwitch) {
    auto take = verifiedTake();
    // The headset loses 1 s; the backstop loses 300 ms of it as well, so no patch can be made.
    const std::int64_t lost = 16'000;
    for (std::int64_t k = 8000; k < holeAt + lost + 640; k += 320) {
        // These zeros are in backstop samples, 13,000 to 17,800, and fall well inside the lost
        // second, headset samples 9,000 to 25,000. Zeros in both microphones at once have the
        // window refused whole instead of patched in part.
        take->backstop(k + 3000, k + 3320, 120, 0, 0.4f, false, {{holeAt + 4000, holeAt + 8800}});
        take->headset(k, k + 320, {{holeAt, holeAt + lost}});
    }
    const auto& books = take->bridge->books();
    EXPECT_EQ(books.refusedParallelZero, 1);
    // The whole second counts as lost speech although the backstop misses 300 ms of it, and this
    // single hole is enough to ask for the region switch.
    EXPECT_EQ(books.unrepairedPositiveSamples, lost);
    EXPECT_TRUE(take->bridge->regionSwitchRequested());
    EXPECT_EQ(take->bridge->escalation().cause(), DropoutEscalation::Cause::singleHole);
    ASSERT_TRUE(take->bridge->promoteSettleAndDeliverTail());
    // The hand-over also makes the snapshot, and with it the verdict that the line prints.
    ASSERT_TRUE(take->bridge->snapshot());
    EXPECT_EQ(take->bridge->snapshot()->verdict, DropoutVerdict::Verdict::speechLost);
    EXPECT_EQ(take->bridge->snapshot()->unrepairedPositiveSamples, lost);
    const auto line = lineMap(take->bridge->summary(0, 0));
    expectFields(line, {{"holes", "1"}, {"patched", "0"}, {"refused_pzero", "1"}, {"hole_ms", "1000"},
                       {"region_switch", "true"}, {"cause", "SINGLE_HOLE"}, {"unrepaired_pos_ms", "1000"},
                       {"verdict", "SPEECH_LOST"}, {"backstop", "VERIFIED"}});
    EXPECT_EQ(line.at("anchor_ms"), "7") << "120 samples";
}

// MARK: the repair line

TEST(MacBridgeDropoutRepair, TheRepairLineHasEveryKeyInOrderAndSaysUnfencedBeforeTheSnapshot) {
    Take take(-1000);
    // The two arguments are printed as pts_trims and pts_epochs. A seeded anchor was not measured
    // in this take, so its reason stays NONE and its times stay −1. −1,000 samples are −62.5 ms,
    // cut toward zero.
    const auto fields = parseLine(take.bridge->summary(12, 3));
    std::vector<std::string> keys;
    for (const auto& [k, v] : fields) keys.push_back(k);
    const auto& expected = testsupport::repairLineKeys;
    EXPECT_EQ(keys, expected);
    auto line = lineMap(take.bridge->summary(12, 3));
    expectFields(line, {{"holes", "0"}, {"region_switch", "false"}, {"cause", "NONE"}, {"anchor_state", "ANCHORED"}});
    EXPECT_EQ(line["anchor_ms"], "-62") << "-1,000 samples";
    expectFields(line, {{"anchor_from_seed", "true"}, {"anchor_reason", "NONE"}, {"anchor_elapsed_ms", "-1"},
                       {"anchor_ms_max", "-1"}, {"carry_seed", "hit"}, {"carry_publish", "none"},
                       {"best_offset", "none"}, {"pts_trims", "12"}, {"pts_epochs", "3"}, {"verdict", "unfenced"},
                       {"backstop", "UNVERIFIED"}});

    take.bridge->fenceDiscard();
    line = lineMap(take.bridge->summary(0, 0));
    EXPECT_EQ(line["verdict"], "CLEAN");
    // The fence tries to publish, but a seeded anchor that was not verified in this take leaves no
    // record to carry.
    EXPECT_EQ(line["carry_publish"], "no_record");
}

TEST(MacBridgeDropoutRepair, TheRepairLineReportsAnUnanchoredTakesMeasurement) {
    Take take(std::nullopt, false);
    take.backstop(-18'000, 11'000, 6200);
    take.headset(0, 8000);
    ASSERT_TRUE(take.bridge->tryVerify(false));
    auto line = lineMap(take.bridge->summary(0, 0));
    // A provisional offset does not count as an anchor: anchor_ms stays at −1 while best_offset
    // shows the 6,200 that was found.
    expectFields(line, {{"anchor_state", "PROVISIONAL"}, {"anchor_ms", "-1"}, {"anchor_attempts", "1"},
                       {"anchor_reason", "OK"}, {"best_offset", "6200"}});
    EXPECT_EQ(line["boundary_hits"], "1") << "6,200 is within a frame of the search limit";
    EXPECT_EQ(line["carry_seed"], "no_key");
    EXPECT_EQ(line["anchor_elapsed_ms"], "0");
}

} // namespace
} // namespace scrivet
