// The capture-failure diagnostics file: the line's form (read back by Python's json), the trim at
// its two bounds, the queue and the removal at sign-out.

#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace scrivet {
namespace {

using Store = MacCaptureFailureDiagnosticStore;
// Also serves as the expected takeID in the line checks. It has no spaces, which the check that a
// line contains none relies on.
const std::string failedTakeID = "9c4f6a2e-1b3d-4c5e-8f7a-0b1c2d3e4f5a";

// The sample count is 8800 audio records of 320 samples each: 8800 * 320 = 2816000. Without the
// span, both optional values stay nullopt and their two keys are left out of the line, so it has
// 20 keys rather than 22.
CaptureHandoffSnapshot handoff(bool withSpan) {
    CaptureHandoffSnapshot h{512, 512, 512, 9000, 8800, 2816000, std::nullopt, std::nullopt};
    if (withSpan) {
        h.acceptedAudioSpanMilliseconds = 175980.5;
        h.observedAudioRecordsPerSecond = 50.006;
    }
    return h;
}

CapturePreparationSnapshot preparation() {
    CapturePreparationSnapshot p;
    p.stage = "manifest_commit";
    p.queueWaitMilliseconds = 0.25;
    p.dictionaryValidationMilliseconds = 12.5;
    p.totalMilliseconds = 48;
    p.prewarmedAdmissionAgeMilliseconds = 900; // not recorded
    return p;
}

// An absent file reads as "", just like an empty one, so a test that must tell them apart asks
// std::filesystem::exists instead.
std::string read(const std::filesystem::path& path) { return AtomicFile::read(path).value_or(""); }

// The fixture leaves root() uncreated, so a plain append also shows that the store makes the
// folder itself. The manual clock stands still unless advanced, which keeps recordedAt, and with
// it the line's length, predictable.
class DiagnosticsFile : public ::testing::Test {
protected:
    std::filesystem::path root() const { return folder_.path() / "durable-takes-v1"; }
    std::filesystem::path file() const { return root() / "capture-failures-v1.jsonl"; }
    void append(std::optional<CaptureHandoffAdmission> admission = CaptureHandoffAdmission::capacityFull) {
        Store::append(root(), failedTakeID, admission, handoff(true), preparation(), clock_);
    }
    // Encodes the same record that append() writes by default, plus one byte for the line feed.
    // The two argument lists must stay in step: the size arithmetic of the trim test and the
    // fresh-file check both depend on this being the exact growth of one append.
    std::size_t lineBytes() const {
        return Store::encodeLine(failedTakeID, CaptureHandoffAdmission::capacityFull, handoff(true), preparation(),
                                 clock_.now())
                   .size() +
               1;
    }

    testsupport::TemporaryDirectory folder_;
    ManualClock clock_;
};

TEST_F(DiagnosticsFile, LinesAreCompactSortedJsonThatPythonReads) {
    // No admission failure is given here, and the line must then carry the label writerFailure.
    // The second record is made without a span so that one file holds both shapes of line.
    append(std::nullopt);
    Store::append(root(), failedTakeID, CaptureHandoffAdmission::reordered, handoff(false), preparation(), clock_);
    append(CaptureHandoffAdmission::closed);
    const std::string text = read(file());
    const std::string first = text.substr(0, text.find('\n'));
    EXPECT_EQ(first.find(' '), std::string::npos);
    // rfind with position 0 can match only at the start, so this is a prefix test: it pins the
    // opening brace and the first keys in sorted order.
    EXPECT_EQ(first.rfind(R"({"acceptedAudioRecords":8800,"acceptedAudioSamples":2816000,"acceptedAudioSpanMs":)", 0), 0u);
    EXPECT_NE(first.find(R"("admissionFailure":"writerFailure","handoffCapacity":512,"handoffDepth":512,)"
                         R"("handoffHighWaterMark":512,"observedAudioRecordsPerSecond":)"),
              std::string::npos);
    EXPECT_NE(first.find(R"("preparationStage":"manifest_commit",)"), std::string::npos);
    EXPECT_NE(first.find(R"(,"recordedAt":")" + Iso8601::format(clock_.now()) +
                         R"(","schema":"velmora.capture-failure.v1","takeID":")" + failedTakeID + R"("})"),
              std::string::npos);
    // The preparation snapshot does set a prewarmed admission age, so this shows that the value is
    // dropped and not merely absent from the input.
    EXPECT_EQ(first.find("prewarm"), std::string::npos);

    // Python's json reads every line; keys sorted; the optional keys only where known.
    const auto script = folder_.write("check.py", R"(import json, sys
lines = open(sys.argv[1], encoding="utf-8").read().split("\n")
assert lines[-1] == "", "the file ends with a line feed"
records = [json.loads(line, object_pairs_hook=lambda pairs: (pairs, dict(pairs))) for line in lines[:-1]]
for pairs, record in records:
    keys = [k for k, _ in pairs]
    assert keys == sorted(keys), keys
    assert record["schema"] == "velmora.capture-failure.v1"
    assert isinstance(record["handoffCapacity"], int) and isinstance(record["preparationCompleted"], bool)
labels = [r["admissionFailure"] for _, r in records]
assert labels == ["writerFailure", "reordered", "closed"], labels
assert len(records[0][0]) == 22 and len(records[1][0]) == 20, [len(p) for p, _ in records]
assert "acceptedAudioSpanMs" not in records[1][1] and "observedAudioRecordsPerSecond" not in records[1][1]
assert records[0][1]["acceptedAudioSpanMs"] == 175980.5
)");
    // The script takes the diagnostics file as its argument. A failed assert or a line that does
    // not parse ends Python with a non-zero status, so the one comparison below covers the whole
    // script.
    const std::string command = std::string(SCRIVET_PYTHON) + " " + script.string() + " " + file().string();
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
}

TEST_F(DiagnosticsFile, TrimKeepsAFileOfTheLimitAndCutsOneByteMoreToWholeNewestLines) {
    const std::size_t line = lineBytes();
    struct Case {
        std::size_t finalSize;
        bool trimmed;
    };
    for (const auto& c : {Case{Store::maximumBytes, false}, Case{Store::maximumBytes + 1, true}}) {
        // Filler lines of 100 bytes, then one line that makes up the rest before the append.
        const std::size_t before = c.finalSize - line;
        // Full filler lines are added while at least 150 bytes remain, which leaves 50 to 149 for
        // the last line. With before = 1000, nine lines make 900 bytes and the last one gets 99
        // letters and a line feed.
        std::string existing;
        while (existing.size() + 100 <= before - 50) existing += std::string(99, 'f') + "\n";
        existing += std::string(before - existing.size() - 1, 'g') + "\n";
        ASSERT_EQ(existing.size(), before);
        std::filesystem::create_directories(root());
        // The file is now exactly one record short of finalSize, so the append lands on the limit
        // in the first case and one byte past it in the second.
        AtomicFile::write(file(), existing);
        append();
        const std::string after = read(file());
        if (!c.trimmed) {
            EXPECT_EQ(after.size(), Store::maximumBytes);
            continue;
        }
        EXPECT_LE(after.size(), Store::keepBytes);
        // The kept tail starts inside a 100-byte filler line, and dropping that partial line costs
        // less than 100 bytes.
        EXPECT_GT(after.size(), Store::keepBytes - 100);
        // Rebuilds the file as it stood between the append and the trim: the old content plus the
        // new record, taken from the end of the result.
        const std::string whole = existing + after.substr(after.size() - line);
        EXPECT_EQ(whole.substr(whole.size() - after.size()), after) << "a suffix of what was there";
        EXPECT_EQ(whole[whole.size() - after.size() - 1], '\n') << "it begins right after a line feed";
    }
}

TEST_F(DiagnosticsFile, TrimOfATailWithoutLineFeedKeepsItWholeAndOfOneEndingInItsOnlyLineFeedEmptiesIt) {
    std::filesystem::create_directories(root());
    AtomicFile::write(file(), std::string(Store::maximumBytes + 10, 'x'));
    Store::trimIfNeeded(file());
    // With no line feed in the tail there is no line start to cut to, so the last keepBytes bytes
    // stay as they are.
    EXPECT_EQ(read(file()), std::string(Store::keepBytes, 'x'));

    // The last keepBytes bytes are the letters and the final line feed. Cutting just after the
    // first line feed in that tail therefore leaves nothing.
    AtomicFile::write(file(), std::string(Store::maximumBytes, '\n') + std::string(Store::keepBytes - 1, 'y') + "\n");
    Store::trimIfNeeded(file());
    EXPECT_EQ(read(file()), "");
}

TEST_F(DiagnosticsFile, AppendsRunOnTheQueueInOrderStampedWhenWrittenAndRemovalWaitsForThem) {
    // A clock whose readings off the test's thread wait until the test opens its gate: the first
    // holds the queue there.
    struct GatedClock final : Clock {
        Date now() const override {
            // The creating thread must pass straight through, or the test would block on its own
            // gate.
            if (std::this_thread::get_id() == creator) return inner.now();
            std::unique_lock lock(mutex);
            // Counted before the wait, so the test can see that the queue has arrived while it is
            // still held.
            ++readings;
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
            return inner.now();
        }
        std::uint64_t uptimeNanos() const override { return inner.uptimeNanos(); }
        void sleep(Duration d, const CancelToken& t) override { inner.sleep(d, t); }
        std::unique_ptr<Timer> schedule(Duration d, std::optional<Duration> i, WorkQueue& q,
                                        std::function<void()> c) override {
            return inner.schedule(d, i, q, std::move(c));
        }
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            changed.notify_all();
        }
        ManualClock inner;
        const std::thread::id creator = std::this_thread::get_id();
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        mutable int readings = 0;
        bool open = false;
    };
    auto clock = std::make_shared<GatedClock>();
    const Date queuedAt = clock->inner.now();
    Store::appendAsync(root(), "take-0", std::nullopt, handoff(false), preparation(), *clock);
    {
        std::unique_lock lock(clock->mutex);
        // Once this returns, the queue is stopped inside take-0, so the 19 appends below have to
        // line up behind it. The time limit turns a queue that never runs into a failure instead
        // of a hang.
        ASSERT_TRUE(clock->changed.wait_for(lock, std::chrono::seconds(10), [&] { return clock->readings == 1; }));
    }
    for (int i = 1; i < 20; ++i)
        Store::appendAsync(root(), "take-" + std::to_string(i), std::nullopt, handoff(false), preparation(), *clock);
    // Must come before the release: otherwise the queue could read the clock before it moved, and
    // take-0 would carry the time it was queued.
    clock->inner.advance(std::chrono::seconds(90));
    clock->release();
    Store::flush();
    const std::string text = read(file());
    std::size_t at = 0;
    for (int i = 0; i < 20; ++i) {
        // Searching on from the previous match proves the order, and the closing quote keeps
        // take-1 from matching take-10.
        const auto next = text.find("\"take-" + std::to_string(i) + "\"", at);
        ASSERT_NE(next, std::string::npos) << i;
        at = next;
    }
    EXPECT_EQ(clock->readings, 20) << "one reading per record";
    EXPECT_EQ(text.find(Iso8601::format(queuedAt)), std::string::npos) << "no record carries the time it was queued";
    EXPECT_NE(text.find(Iso8601::format(queuedAt + std::chrono::seconds(90))), std::string::npos);

    // The gate stays open after release(), so this append does not block the queue.
    Store::appendAsync(root(), failedTakeID, std::nullopt, handoff(false), preparation(), *clock);
    Store::remove(root());
    EXPECT_FALSE(std::filesystem::exists(file())) << "the removal ran after the queued append";
    EXPECT_NO_THROW(Store::remove(root()));
    append();
    EXPECT_EQ(read(file()).size(), lineBytes()) << "a fresh file after the removal";
}

TEST_F(DiagnosticsFile, AnUnwritableRootDropsTheRecordSilently) {
    // A plain file takes the root's name, so the folder cannot be made. The append must neither
    // throw nor touch that file.
    folder_.write("durable-takes-v1", "a file where the root folder should be");
    EXPECT_NO_THROW(append());
    EXPECT_EQ(read(root()), "a file where the root folder should be");
}

} // namespace
} // namespace scrivet
