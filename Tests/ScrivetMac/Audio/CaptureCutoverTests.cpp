// The Bluetooth cut-over on the fake hardware: the head kept ahead of the headset, the splice and its
// replay, the dropout repair fed from both microphones, the return to the built-in microphone, a
// failing backstop, test holes and the repair line.
#include "CaptureFixture.hpp"

#include "ScrivetCore/Audio/HolePatcherSignals.hpp"
#include "ScrivetCore/Audio/QaHoleInjector.hpp"
#include "ScrivetCore/Audio/RepairLineKeys.hpp"

#include <cmath>
#include <limits>
#include <map>

namespace scrivet::test {
namespace {

// The line's fields as key → value ("name key=value …"; the name is dropped).
std::map<std::string, std::string> lineFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::size_t at = line.find(' ');
    while (at != std::string::npos) {
        const std::size_t next = line.find(' ', at + 1);
        const std::string word = line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const auto eq = word.find('=');
        EXPECT_NE(eq, std::string::npos) << word;
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
        at = next;
    }
    return fields;
}

class CutoverTest : public CaptureFixture {
protected:
    CutoverTest() {
        hardware->addInput("builtin", "Built-in Microphone", builtInCode);
        hardware->addInput("headset", "Headset", bluetoothCode);
        makeCapture();
    }
    // One buffer from a device at an explicit presentation time; the clock moves on by 20 ms once the
    // capture has handled it (a clock moved during its work would spend the repair's time budgets).
    void deliver(const std::string& uid, std::vector<float> samples, double at) {
        hardware->deliver(uid, std::move(samples), at);
        settle();
        clock.advance(std::chrono::milliseconds(20));
        settle();
    }
    // A take on the headset with a head of `headBuffers` built-in buffers of `level` from 100.0 s.
    void bridgedHead(int headBuffers, float level = 0.2f, double headPTS = 100.0) {
        startTake("headset");
        for (int i = 0; i < headBuffers; ++i)
            deliver("builtin", std::vector<float>(bufferSamples, level), headPTS + 0.02 * i);
    }
    std::map<std::string, std::string> summary() const { return lineFields(telemetry.back()); }
};

TEST_F(CutoverTest, TheHeadIsKeptUpToTheHeadsetsFirstSampleAndSplicedIntoEveryConsumer) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double headPTS, cutoverPTS;
        std::int64_t keep;
    };
    for (const Case& c : {Case{"headset 250 ms after the head began", 100.0, 100.25, 4000},
                          Case{"headset stamped before the head", 100.0, 99.9, 0},
                          Case{"headset without a presentation time", 100.0, nan, 16'000},
                          Case{"head without a presentation time", nan, 100.25, 0}}) {
        SCOPED_TRACE(c.name);
        published.clear();
        SinkRecord live;
        capture->setCaptureEventSink(live.sink());
        bridgedHead(50, 0.2f, c.headPTS);
        deliver("headset", std::vector<float>(bufferSamples, 0.0f), 100.1); // exact zeros never cut over
        EXPECT_TRUE(published.empty());
        deliver("headset", std::vector<float>(bufferSamples, 0.5f), c.cutoverPTS);

        ASSERT_TRUE(live.splice);
        EXPECT_EQ(live.splice->toFrame, std::uint64_t(c.keep));
        const auto& composed = live.splice->composedSamples;
        ASSERT_EQ(composed.size(), std::size_t(c.keep) + bufferSamples);
        if (c.keep > 0) {
            EXPECT_FLOAT_EQ(composed[std::size_t(c.keep) - 1], 0.2f) << "the head keeps its level";
        }
        EXPECT_FLOAT_EQ(composed.back(), 0.5f);
        EXPECT_EQ(live.audio, composed);
        EXPECT_EQ(published, composed) << "the composed take is published at once";
        EXPECT_TRUE(logged("AudioCapture: bridged to Bluetooth at sample " + std::to_string(c.keep) +
                           " gain=1.00 (+320 BT, was built-in built-in)"));

        // A sink installed later gets the whole take placed from the head's start.
        SinkRecord late;
        capture->installCaptureEventSinkAndReplayExisting(late.sink());
        EXPECT_EQ(late.kinds, (std::vector<std::string>{"resolved", "audio"}));
        EXPECT_EQ(late.audio, composed);
        if (c.keep == 4000) {
            EXPECT_EQ(live.splice->cutoverNanos, 100'250'000'000);
            EXPECT_EQ(late.starts.front(), 100'000'000'000u) << "the cut-over time − 250 ms";
        }
        // Headset audio goes on through the repair to the late sink; built-in audio only feeds the backstop.
        for (int i = 1; i <= 20; ++i) {
            deliver("builtin", std::vector<float>(bufferSamples, 0.2f), 101.0 + 0.02 * i);
            deliver("headset", std::vector<float>(bufferSamples, 0.5f), 100.25 + 0.02 * i);
        }
        capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
        EXPECT_EQ(published.size(), composed.size() + 20 * bufferSamples);
        EXPECT_EQ(late.audio, published);
        EXPECT_TRUE(std::all_of(published.begin() + std::ptrdiff_t(composed.size()), published.end(),
                                [](float s) { return s == 0.5f; }));
        const auto fields = summary();
        EXPECT_EQ(fields.at("terminal_bridge"), "cutover");
        EXPECT_EQ(fields.at("route_end"), "headset");
        EXPECT_EQ(fields.at("head_ms"), std::to_string(c.keep / 16));
        EXPECT_EQ(fields.at("cut_mode"), "first_nonzero");
        EXPECT_EQ(fields.at("repair_armed"), "true");
        ASSERT_FALSE(repairLines.empty());
        EXPECT_EQ(lineFields(repairLines.back()).at("take"), fields.at("take"));
        logSink->clear();
    }
}

TEST_F(CutoverTest, AFailingBuiltInAfterTheCutoverDisablesTheBackstopSilently) {
    bridgedHead(10);
    deliver("headset", std::vector<float>(bufferSamples, 0.5f), 100.2);
    hardware->failSessions("builtin", "device removed");
    settle();
    EXPECT_EQ(notices, std::vector<std::string>{"armed"});
    deliver("headset", std::vector<float>(bufferSamples, 0.5f), 100.22);
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    ASSERT_EQ(repairLines.size(), 1u);
    EXPECT_EQ(lineFields(repairLines[0]).at("backstop"), "DISABLED");
    // A headset failing after the cut-over is the active unit's error as before.
    bridgedHead(10);
    deliver("headset", std::vector<float>(bufferSamples, 0.5f), 100.2);
    hardware->failSessions("headset", "link lost");
    settle();
    EXPECT_EQ(notices.back(), "runtime:link lost");
}

TEST_F(CutoverTest, ATestHoleZeroesItsStretchOfHeadsetAudioAndTheRepairLineReportsIt) {
    const auto deadline = QaHoleInjector::systemNowMillis() + 3'600'000;
    qaHoleRequest = "  " + std::to_string(deadline) + ",500,200\n";
    bridgedHead(10);
    deliver("headset", std::vector<float>(bufferSamples, 0.5f), 100.2);
    const std::size_t composed = published.size();
    for (int i = 1; i <= 50; ++i) deliver("headset", std::vector<float>(bufferSamples, 0.5f), 100.2 + 0.02 * i);
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    ASSERT_EQ(published.size(), composed + 50 * bufferSamples);
    for (std::size_t i = composed; i < published.size(); ++i) {
        const std::size_t after = i - composed; // headset samples after the cut-over buffer
        ASSERT_EQ(published[i], after >= 8000 && after < 11'200 ? 0.0f : 0.5f) << after;
    }
    ASSERT_EQ(repairLines.size(), 1u);
    const auto fields = lineFields(repairLines[0]);
    EXPECT_EQ(fields.at("qa_hole_ms"), "200");
    EXPECT_EQ(fields.at("holes"), "0") << "3,200 zeros are below a dropout";

    // The same request at the next cut-over of the process arms nothing.
    bridgedHead(10);
    deliver("headset", std::vector<float>(bufferSamples, 0.5f), 100.2);
    capture->stop(CaptureStop::Discard{}, CaptureTakeOutcome::cancelled);
    ASSERT_EQ(repairLines.size(), 2u);
    EXPECT_EQ(lineFields(repairLines[1]).at("qa_hole_ms"), "0");
}

// A bridged take on synthetic speech: headset sample k (at 100 s + k periods) carries S[base + k]; the
// built-in sample j at the same clock carries 0.4 × S[base + j + 120] and noise, so the carried anchor
// of 120 samples is right and the backstop verifies.
class SpeechCutoverTest : public CutoverTest {
protected:
    static constexpr std::int64_t base = 30'000, offset = 120;
    using Zeros = std::vector<std::pair<std::int64_t, std::int64_t>>;
    std::vector<float> sound = testsupport::burstyNoise(200'000, 7);
    std::vector<float> noise = testsupport::whiteNoise(200'000, 0.06, 8);

    static double at(std::int64_t sample) { return 100.0 + double(sample) / 16'000; }
    static void zero(std::vector<float>& frame, std::int64_t first, const Zeros& zeros) {
        for (std::size_t i = 0; i < frame.size(); ++i)
            for (const auto& [a, b] : zeros)
                if (first + std::int64_t(i) >= a && first + std::int64_t(i) < b) frame[i] = 0;
    }
    void headset(std::int64_t k, const Zeros& zeros = {}) {
        std::vector<float> frame(sound.begin() + base + k, sound.begin() + base + k + 320);
        zero(frame, k, zeros);
        deliver("headset", std::move(frame), at(k));
    }
    void builtIn(std::int64_t j, const Zeros& zeros = {}) {
        std::vector<float> frame(320);
        for (std::size_t i = 0; i < 320; ++i) {
            const auto s = std::size_t(base + j + offset) + i;
            frame[i] = 0.4f * sound[s] + noise[s];
        }
        zero(frame, j, zeros);
        deliver("builtin", std::move(frame), at(j));
    }
};

TEST_F(SpeechCutoverTest, LostSpeechTheBackstopCannotFillEndsTheTakeOnTheBuiltInMicrophone) {
    carry->publishIfNewer({"builtin", "headset"}, offset, 1);
    startTake("headset");
    SinkRecord record;
    capture->installCaptureEventSinkAndReplayExisting(record.sink());
    for (std::int64_t j = -3200; j < 3200; j += 320) builtIn(j); // the head, then the backstop runs ahead
    headset(0);
    ASSERT_TRUE(record.splice);
    EXPECT_EQ(record.splice->toFrame, 3200u);
    // The headset loses a second of speech; the backstop drops out for 300 ms inside it.
    const std::int64_t holeAt = 24'000, lost = 16'000;
    std::int64_t k = 320;
    for (; k < holeAt + lost + 640 && notices.back() != "fallback"; k += 320) {
        builtIn(k + 3200, {{holeAt + 4000, holeAt + 8800}});
        headset(k, {{holeAt, holeAt + lost}});
    }
    ASSERT_EQ(notices.back(), "fallback");
    EXPECT_TRUE(logged("AudioCapture: dropout region switch — promoting built-in to active (D-324, cause=singleHole)"));
    ASSERT_EQ(repairLines.size(), 1u);
    const auto repair = lineFields(repairLines[0]);
    EXPECT_EQ(repair.at("region_switch"), "true");
    EXPECT_EQ(repair.at("cause"), "SINGLE_HOLE");
    EXPECT_EQ(repair.at("backstop"), "VERIFIED");
    EXPECT_EQ(repair.at("anchor_state"), "ANCHORED") << "the carried anchor survives the headset's first stamps";
    EXPECT_EQ(repair.at("anchor_from_seed"), "true");
    EXPECT_EQ(repair.at("carry_seed"), "hit");

    // From now on built-in buffers are the take's audio and the headset's are dropped.
    const std::size_t before = record.audio.size();
    builtIn(k + 3200);
    headset(k);
    EXPECT_EQ(record.audio.size(), before + 320);
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    EXPECT_EQ(record.audio, published) << "every sample reached both consumers once";
    EXPECT_EQ(repairLines.size(), 1u) << "one repair line per take";
    const auto fields = summary();
    EXPECT_EQ(fields.at("route_end"), "builtin");
    EXPECT_EQ(fields.at("terminal_bridge"), "fallback");
}

TEST_F(SpeechCutoverTest, TheRepairLineCarriesEveryKeyOfTheSummaryThenTheTestHoleAndTheTake) {
    carry->publishIfNewer({"builtin", "headset"}, offset, 1);
    startTake("headset");
    for (std::int64_t j = -3200; j < 3200; j += 320) builtIn(j);
    headset(0);
    for (std::int64_t k = 320; k < 24'000; k += 320) {
        builtIn(k + 3200);
        headset(k);
    }
    capture->stop(CaptureStop::Keep{0}, CaptureTakeOutcome::completed);
    ASSERT_EQ(repairLines.size(), 1u);
    const std::string& line = repairLines[0];
    ASSERT_EQ(line.rfind("dropout_repair ", 0), 0u) << line;
    std::vector<std::string> keys;
    for (std::size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1))
        keys.push_back(line.substr(at + 1, line.find('=', at) - at - 1));
    auto expected = testsupport::repairLineKeys;
    expected.insert(expected.end(), {"qa_hole_ms", "take"});
    EXPECT_EQ(keys, expected);
    const auto fields = lineFields(line);
    const std::map<std::string, std::string> values = {
        {"holes", "0"}, {"region_switch", "false"}, {"cause", "NONE"}, {"anchor_state", "ANCHORED"},
        {"anchor_ms", "7"}, {"carry_seed", "hit"}, {"carry_publish", "stored"}, {"pts_trims", "0"},
        {"pts_epochs", "0"}, {"verdict", "CLEAN"}, {"backstop", "VERIFIED"}, {"qa_hole_ms", "0"},
        {"take", summary().at("take")}};
    for (const auto& [key, value] : values) EXPECT_EQ(fields.at(key), value) << key << " in " << line;
}

} // namespace
} // namespace scrivet::test
