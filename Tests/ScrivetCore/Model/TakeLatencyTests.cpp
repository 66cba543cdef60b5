// The take's latency records: the clock's first marks and chunk marks on a manual clock, the
// lock-free marks with their first-writer-wins cells, and the slot of the previous take's report.

#include "ScrivetCore/Model/EnhanceServerTiming.hpp"
#include "ScrivetCore/Model/LatencyReportSlot.hpp"
#include "ScrivetCore/Model/TakeLatency.hpp"
#include "ScrivetCore/Model/TakeLatencyMarks.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using LatencyInstrumentation::Stage;

// Collects the trace lines for the tests. Both methods take the lock, so records may arrive from
// other threads while a test drains the list.
class RecordingSink final : public LogSink {
public:
    void write(const LogRecord& record) override {
        std::lock_guard lock(mutex);
        // Sinks receive records of other categories too; without this filter they would upset the
        // exact line counts below.
        if (record.category == "latency-baseline") lines.push_back(record.message);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Hands over the lines and leaves the list empty, so each call returns only what was
        // written since the one before.
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The sink and the trace variable are both process-wide. TearDown() undoes them after every test,
// or later tests would write to an old sink or run with tracing on.
class TakeLatencyClockTest : public ::testing::Test {
protected:
    void SetUp() override { Log::addSink(sink); }
    void TearDown() override {
        Log::removeSink(sink);
        ::unsetenv("VELMORA_LATENCY_TRACE");
    }
    // Clocks keep reading this one after they are built, as each advance() shows, so it must
    // outlive them; as a fixture member it does.
    ManualClock manual;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(TakeLatencyClockTest, StagesAreRecordedOnceFromTheOriginAndTracedWhenTracingIsOn) {
    ::setenv("VELMORA_LATENCY_TRACE", "1", 1);
    // Starting away from zero tells absolute ticks from elapsed times: the origin is
    // 5,000,000,000, yet the first traced line says 0.
    manual.advance(5s);
    TakeLatencyClock clock(TakeLatencyClock::Platform::linuxDesktop, true, manual);
    const auto [id, origin] = clock.begin("TAKE-A", false);
    EXPECT_EQ(id, "take-a");
    EXPECT_EQ(origin, 5'000'000'000u);
    EXPECT_EQ(clock.snapshot(), (TakeLatencyClock::Snapshot{"take-a", origin}));
    manual.advance(2ms);
    clock.markOnce(Stage::stopRequested);
    manual.advance(3ms);
    // Comes 5 ms after the origin and is ignored, so the tick stays at 2 ms and no second line is
    // traced.
    clock.markOnce(Stage::stopRequested);
    EXPECT_EQ(clock.tick(Stage::stopRequested), origin + 2'000'000);
    EXPECT_EQ(sink->take(), (std::vector<std::string>{"take=take-a stage=recordAction elapsed_ns=0",
                                                      "take=take-a stage=stopRequested elapsed_ns=2000000"}));

    // This stage takes its time from the audio callback and not from the moment of marking.
    // Marking before a frame time is stored leaves the stage open; afterwards the mark made at 6
    // ms records the 5 ms that the callback stored.
    clock.markOnce(Stage::firstCapturedFrame);
    EXPECT_EQ(clock.tick(Stage::firstCapturedFrame), std::nullopt) << "no frame time stored yet";
    clock.captureFirstFrameFromAudioCallback();
    manual.advance(1ms);
    clock.markOnce(Stage::firstCapturedFrame);
    EXPECT_EQ(clock.tick(Stage::firstCapturedFrame), origin + 5'000'000) << "the audio callback's time";

    ::setenv("VELMORA_LATENCY_TRACE", "yes", 1);
    // Only the value 1 turned tracing on here; yes does not. Recording is separate from tracing,
    // so the tick is kept although no line is written.
    clock.markOnce(Stage::finalTextReady);
    EXPECT_TRUE(clock.tick(Stage::finalTextReady)) << "recorded without tracing";
    EXPECT_EQ(sink->take().size(), 1u) << "only the first frame's line, written while tracing was on";
}

TEST_F(TakeLatencyClockTest, ChunkMarksKeepTheFirstTimeOfEachTrackedChunk) {
    TakeLatencyClock clock(TakeLatencyClock::Platform::linuxDesktop, true, manual);
    clock.begin("t", true);
    manual.advance(1ms);
    // Sequences 0 to 127 are tracked, so -1 and 128 are dropped silently. The repeated mark for
    // chunk 0 at 2 ms leaves its first time of 1 ms in place.
    for (std::int64_t sequence : {-1, 0, 127, 128}) clock.markChunk(sequence, Stage::chunkReady);
    manual.advance(1ms);
    clock.markChunk(0, Stage::chunkReady);
    clock.markChunk(3, Stage::asrTaskStarted);
    EXPECT_EQ(clock.chunkTick(0, Stage::chunkReady), 1'000'000u);
    EXPECT_EQ(clock.chunkTick(127, Stage::chunkReady), 1'000'000u);
    EXPECT_EQ(clock.chunkTick(128, Stage::chunkReady), std::nullopt);
    EXPECT_EQ(clock.chunkTick(-1, Stage::chunkReady), std::nullopt);
    // A mark on a chunk does not count for the take as a whole, even for the same stage.
    EXPECT_EQ(clock.tick(Stage::asrTaskStarted), std::nullopt);
}

// A take begins when either the constructor's flag or the one given to begin() is set, but marks
// and counters need the constructor's. With neither, begin() returns an empty ID and 0 and leaves
// a running take untouched.
TEST_F(TakeLatencyClockTest, FlagsDecideWhatBeginsAndWhatRecords) {
    TakeLatencyClock disabled(TakeLatencyClock::Platform::macos, false, manual);
    EXPECT_EQ(disabled.begin("x", false), (std::pair<std::string, std::uint64_t>{"", 0}));
    EXPECT_EQ(disabled.snapshot(), std::nullopt);
    const auto begun = disabled.begin("x", true);
    EXPECT_EQ(begun.first, "x");
    EXPECT_TRUE(disabled.snapshot()) << "a take runs, with nothing recorded";
    disabled.markOnce(Stage::stopRequested);
    disabled.increment(TakeLatencyClock::IntegrityCounter::droppedFrames, 3);
    EXPECT_EQ(disabled.tick(Stage::stopRequested), std::nullopt);
    EXPECT_EQ(disabled.integrity(), TakeLatencyClock::IntegrityScalars{});
    EXPECT_EQ(disabled.begin("y", false).first, "") << "neither flag: the running take is left alone";
    EXPECT_EQ(disabled.snapshot()->takeID, "x");

    TakeLatencyClock enabled(TakeLatencyClock::Platform::macos, true, manual);
    // 36 characters is the length of a UUID in text form, which is generated when no ID is given.
    EXPECT_EQ(enabled.begin(std::nullopt, false).first.size(), 36u) << "a fresh id";
    enabled.increment(TakeLatencyClock::IntegrityCounter::queueOverflows, 2);
    // Zero and negative amounts are ignored, so the counter stays at 2 and can never run
    // backwards.
    enabled.increment(TakeLatencyClock::IntegrityCounter::queueOverflows, 0);
    enabled.increment(TakeLatencyClock::IntegrityCounter::queueOverflows, -4);
    enabled.incrementFromAudioCallback(TakeLatencyClock::IntegrityCounter::droppedFrames, 1);
    EXPECT_EQ(enabled.integrity().queueOverflows, 2);
    EXPECT_EQ(enabled.integrity().droppedFrames, 1);
    enabled.clear();
    EXPECT_EQ(enabled.snapshot(), std::nullopt);
    enabled.markOnce(Stage::stopRequested);
    EXPECT_EQ(enabled.tick(Stage::stopRequested), std::nullopt) << "marks on an idle clock are ignored";
}

TEST_F(TakeLatencyClockTest, TheUploadHookMarksOnceAndTracesItselfWhenTheClockIsGone) {
    ::setenv("VELMORA_LATENCY_TRACE", "1", 1);
    auto clock = std::make_shared<TakeLatencyClock>(TakeLatencyClock::Platform::linuxDesktop, true, manual);
    clock->begin("t", true);
    // The hook marks chunk 4 on the first call that reports bytes sent. A call with 0 bytes does
    // not use up that one mark, and the second call with 10 bytes at 14 ms changes nothing.
    UploadLatencyDelegate chunk("t", 0, clock, Stage::chunkUploadStarted, 4, manual);
    chunk.onBodyBytesSent(0);
    EXPECT_EQ(clock->chunkTick(4, Stage::chunkUploadStarted), std::nullopt) << "no byte sent yet";
    manual.advance(7ms);
    chunk.onBodyBytesSent(10);
    manual.advance(7ms);
    chunk.onBodyBytesSent(10);
    EXPECT_EQ(clock->chunkTick(4, Stage::chunkUploadStarted), 7'000'000u);

    // An empty weak pointer stands for a clock that has been destroyed. The hook then writes the
    // trace line itself, and still only once over two calls.
    UploadLatencyDelegate orphan("gone", 0, std::weak_ptr<TakeLatencyClock>(), Stage::firstUploadByte, std::nullopt,
                                 manual);
    // Drains the lines of the first hook, so the count below is the orphan's alone.
    sink->take();
    orphan.onBodyBytesSent(1);
    orphan.onBodyBytesSent(1);
    const auto lines = sink->take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("take=gone stage=firstUploadByte elapsed_ns=", 0), 0u);
}

TEST(TakeLatencyMarks, CellsAreWrittenOnceByTheFirstWriter) {
    // The origin is tick 1,000,000,000 ns and wall time 50,000 ms; the conversions below all start
    // from this pair.
    TakeLatencyMarks marks("ABC", 1'000'000'000, 50'000);
    const auto fresh = marks.snapshot();
    EXPECT_EQ(fresh.takeID, "abc");
    EXPECT_TRUE(fresh.ticks.empty());
    EXPECT_FALSE(fresh.route || fresh.completion || fresh.effort || fresh.skip || fresh.serverTotalMs || fresh.isolateBootMs);

    EXPECT_TRUE(marks.mark(Stage::stopRequested, 0));
    EXPECT_EQ(marks.tick(Stage::stopRequested), 1u) << "tick 0 is stored as 1";
    EXPECT_FALSE(marks.mark(Stage::stopRequested, 99));
    // A wall time before the origin is refused and leaves the cell open, so the next mark can
    // still fill it. 50,000 ms maps to the origin's own tick, and 2.999999 ms past the origin
    // reads back as 50,002, cut to whole milliseconds.
    EXPECT_FALSE(marks.markWallMillis(Stage::evidenceAccepted, 49'999));
    EXPECT_EQ(marks.tick(Stage::evidenceAccepted), std::nullopt);
    EXPECT_TRUE(marks.markWallMillis(Stage::evidenceAccepted, 50'000));
    EXPECT_EQ(marks.tick(Stage::evidenceAccepted), 1'000'000'000u);
    EXPECT_TRUE(marks.mark(Stage::insertDispatched, 1'002'999'999));
    EXPECT_EQ(marks.snapshot().wallMillis(Stage::insertDispatched), 50'002);

    // Zero is a valid duration and is kept, whereas a negative one is refused.
    EXPECT_TRUE(marks.recordServerTotalMs(0));
    EXPECT_FALSE(marks.recordIsolateBootMs(-1));
    EXPECT_TRUE(marks.recordRoute(TakeLatencyMarks::Route::soniox));
    // Defaults fill only what is still open: the completion becomes absent, the recorded route
    // stays, and the boot time gets no invented value.
    marks.applyTerminalDefaults();
    const auto snapshot = marks.snapshot();
    EXPECT_EQ(snapshot.serverTotalMs, 0);
    EXPECT_EQ(snapshot.isolateBootMs, std::nullopt);
    EXPECT_EQ(snapshot.route, TakeLatencyMarks::Route::soniox);
    EXPECT_EQ(snapshot.completion, TakeLatencyMarks::Completion::absent);
}

// First wins for each field and not for each answer. The second answer supplies the total of 124
// that the first one lacked, but its low and 2000 come too late to replace medium and 40. An
// effort without a matching value, such as high, is left unrecorded.
TEST(TakeLatencyMarks, AnAnswersServerTimingIsRecordedFirstWins) {
    TakeLatencyMarks marks("t", 1, 0);
    marks.recordServerTiming(EnhanceServerTiming{std::nullopt, "medium", 40});
    marks.recordServerTiming(EnhanceServerTiming{124, "low", 2000});
    const auto snapshot = marks.snapshot();
    EXPECT_EQ(snapshot.serverTotalMs, 124);
    EXPECT_EQ(snapshot.isolateBootMs, 40);
    EXPECT_EQ(snapshot.effort, TakeLatencyMarks::Effort::medium);

    TakeLatencyMarks skipped("t", 1, 0);
    skipped.recordServerTiming(EnhanceServerTiming{std::nullopt, "high", std::nullopt});
    EXPECT_EQ(skipped.snapshot().effort, std::nullopt);
}

// Eight threads race to claim, mark and take snapshots at once. Which tick wins is open, so the
// check accepts any from 100 to 107, while the count of successful claims must be exactly one.
TEST(TakeLatencyMarks, EmissionIsClaimedByExactlyOneThread) {
    TakeLatencyMarks marks("t", 1, 0);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            if (marks.claimEmission()) ++winners;
            marks.mark(Stage::finalTextReady, 100 + static_cast<std::uint64_t>(i));
            marks.setOwnerKey("owner");
            (void)marks.snapshot();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(marks.hasClaimedEmission());
    EXPECT_FALSE(marks.claimEmission());
    const auto tick = marks.tick(Stage::finalTextReady);
    ASSERT_TRUE(tick);
    EXPECT_GE(*tick, 100u);
    EXPECT_LE(*tick, 107u);
}

// A report is kept only when the slot is bound, the owner matches and the text is a latency line;
// each condition is broken in turn before one stash succeeds. Binding the same owner again or
// revoking another leaves the report alone, while binding a new owner drops it.
TEST(LatencyReportSlot, AReportIsClaimedOnceByItsOwnersNextRequest) {
    LatencyReportSlot slot;
    const std::string owner = LatencyReportSlot::ownerKey("user", 7);
    EXPECT_EQ(owner, "user:7");
    slot.stash("latency take=a", owner);
    EXPECT_EQ(slot.claim(), std::nullopt) << "nothing is kept before a bind";
    slot.bind(owner);
    slot.stash("latency take=a", "other:1");
    slot.stash("no latency line", owner);
    EXPECT_FALSE(slot.isPending());
    slot.stash("latency take=a", owner);
    EXPECT_EQ(slot.claim(), "latency take=a");
    EXPECT_EQ(slot.claim(), std::nullopt);

    slot.stash("latency take=b", owner);
    slot.bind(owner);
    EXPECT_TRUE(slot.isPending()) << "binding the same owner again keeps the report";
    slot.revoke("other:1");
    EXPECT_TRUE(slot.isPending());
    slot.bind("user:8");
    EXPECT_EQ(slot.claim(), std::nullopt) << "another owner's report is dropped";

    const std::string prefix = "latency take=";
    // The limit counts the whole text: the prefix is 13 bytes, so 627 more reach 640 and are kept,
    // and 628 are one too many.
    slot.stash(prefix + std::string(640 - prefix.size(), 'x'), "user:8");
    EXPECT_TRUE(slot.isPending()) << "640 bytes fit";
    // Empties the slot first, or the report kept before would still be pending and hide whether
    // the longer one was refused.
    slot.invalidate();
    slot.bind("user:8");
    slot.stash(prefix + std::string(641 - prefix.size(), 'x'), "user:8");
    EXPECT_FALSE(slot.isPending()) << "641 bytes do not";
}

} // namespace
} // namespace scrivet
