// Recovery after crashes: a take whose writer died at every durable call (power cut here, SIGKILL in
// a child process) comes back with exactly the audio of its last committed manifest; a finalization
// killed at every durable call and run again ends with the same files. Across processes: two scans
// finalize a take once, ledger appends stay whole lines, and the account gate's flock holds off a
// rotation (also against flock(1)), which waits on its clock until the lock is given back.
// Finalized takes pass the independent Python reader, and the playable WAV is read back with
// Python's wave module.

#include "ScrivetCore/Durability/AccountDataGate.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "RecoveryTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace scrivet {
namespace {

using namespace JournalRecords;
using testing::TakeOnDisk;
using testing::TemporaryRoot;
using testing::WriterRig;
using testing::durableCallsOfATake;
using testing::recordTake;
using testing::spawnSelf;
using testing::takeRecords;
using testing::waitFor;

std::vector<float> admittedThrough(std::optional<std::uint64_t> lastSequence) {
    std::vector<float> out;
    if (!lastSequence) return out;
    for (std::uint64_t i = 0; i <= *lastSequence; ++i) out.insert(out.end(), 160, float(i) / 16);
    return out;
}

CaptureRecoveryEnvironment ownFence(const std::shared_ptr<CaptureRecoveryExclusionFence>& fence, Clock& clock) {
    return {nullptr, &clock, fence.get()};
}

// Recovers the root of a crashed take and checks the take against the manifest found before.
// Returns whether the take came back.
bool expectRecoveredAsCommitted(const std::filesystem::path& root, const std::filesystem::path& takeDirectory,
                                const std::string& context) {
    const auto before = CaptureManifestSlots::readLatest(takeDirectory);
    const auto fence = CaptureRecoveryExclusionFence::create();
    SystemClock clock;
    const auto recovered = CaptureRecoveryStore::recover(root, "user-1", "any", ownFence(fence, clock));
    if (!before || before->durableJournalOffset == 0) {
        // No manifest, or one committed before the journal held a record: nothing to recover.
        EXPECT_TRUE(recovered.empty()) << context;
        return false;
    }
    EXPECT_EQ(recovered.size(), 1u) << context;
    if (recovered.size() != 1) return false;
    const auto cursor = before->durableSourceCursors.find("main");
    const auto expected =
        admittedThrough(cursor == before->durableSourceCursors.end() ? std::nullopt : std::optional(cursor->second));
    std::vector<float> playable;
    const auto message = testing::messageOf([&] { playable = CaptureRecoveryStore::playableSamples(recovered[0]); });
    if (expected.empty()) {
        EXPECT_EQ(message, ScrivetError::invalidAudio("recovered take has no audio").text()) << context;
    } else {
        EXPECT_EQ(message, "no error") << context;
        EXPECT_EQ(playable, expected) << context;
        // Durable audio that journal and composition agree on is always sealed.
        EXPECT_EQ(recovered[0].manifest.state, CaptureManifestState::recordedLocal) << context;
    }
    return true;
}

TEST(RecoveryCrash, APowerCutAtEveryDurableCallOfTheWriterRecoversTheCommittedAudio) {
    const std::uint64_t total = durableCallsOfATake();
    int returned = 0;
    for (std::uint64_t n = 1; n <= total; ++n) {
        WriterRig rig;
        rig.fs.failAt(n, EIO, std::nullopt, /*crash=*/true);
        recordTake(rig);
        rig.fs.clearFault();
        rig.fs.simulatePowerCut();
        if (expectRecoveredAsCommitted(rig.root.path(), rig.takeDirectory(), "power cut at " + std::to_string(n)))
            ++returned;
    }
    // Preparation takes the first durable calls; every later crash leaves a take to recover.
    EXPECT_GT(returned, int(total / 3));
}

TEST(RecoveryCrash, AWriterKilledAtEveryDurableCallRecoversTheCommittedAudio) {
    const std::uint64_t total = durableCallsOfATake();
    int returned = 0;
    testsupport::ForkServer children("CaptureCrashChild.RecordsUntilKilled");
    for (std::uint64_t n = 1; n <= total; ++n) {
        TemporaryRoot outer;
        // The writer's own crash child records the same take into a temporary root inside ours.
        const int status = children.run({"SCRIVET_CRASH_AT=" + std::to_string(n),
                                         "SCRIVET_CRASH_ROOT=" + outer.path().string(), "TMPDIR=" + outer.path().string()});
        // Killed at call n, or (when the drains of this run happened to need fewer durable calls than
        // the count taken in-process) the take ran to its end: either way it recovers as committed.
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << n << " status " << status;
        for (const auto& entry : std::filesystem::directory_iterator(outer.path())) {
            const auto dir = entry.path() / testing::sampleIdentity().takeID;
            if (!std::filesystem::exists(dir)) continue;
            if (expectRecoveredAsCommitted(entry.path(), dir, "killed at " + std::to_string(n))) ++returned;
        }
    }
    // Preparation takes the first durable calls; every later crash leaves a take to recover.
    EXPECT_GT(returned, int(total / 3));
}

TakeOnDisk interruptedTake() {
    TakeOnDisk take;
    take.durable = TakeOnDisk::startAndAudio(take.identity, 6, 500);
    take.durable.push_back(Truncate{"main", 5, 2800});
    take.durable.push_back(AsrPartial{{1, "partial"}});
    take.tail = {Audio{JournalAudioFrame("main", 6, 0, 16000, 1, std::vector<float>(90, 0.75f))}};
    return take;
}

struct FinalizedFiles {
    std::string journal;
    std::string composition;
    CaptureManifest manifest;
    bool hasScratch = false;
};

FinalizedFiles filesOf(const std::filesystem::path& dir) {
    FinalizedFiles files{testing::readWholeFile(dir / "capture.vmjr"), testing::readWholeFile(dir / "composition.f32"),
                         *CaptureManifestSlots::readLatest(dir)};
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files.hasScratch |= entry.path().filename().string().rfind(".recovery-composition-", 0) == 0;
    files.manifest.updatedAt = {};
    return files;
}

// The files of an uninterrupted finalization of `take`, and how many durable calls it made.
struct Reference {
    FinalizedFiles files;
    std::uint64_t durableCalls = 0;
};

Reference finalizedUninterrupted(const TakeOnDisk& take, ManualClock& clock) {
    TemporaryRoot root;
    const auto dir = take.write(root.path());
    FaultInjectingDurableFs fs(PosixDurableFs::shared());
    EXPECT_TRUE(CaptureRecoveryStore::finalizeInterruptedCapture(dir, "user-1", "session-7", {&fs, &clock, nullptr}));
    return {filesOf(dir), fs.durableCalls()};
}

// The take at `dir`, finished by a later scan, is the uninterrupted finalization's, with no scratch left.
void expectFinishedLike(const Reference& reference, const std::filesystem::path& dir, std::uint64_t n) {
    const auto after = filesOf(dir);
    EXPECT_EQ(after.journal, reference.files.journal) << n;
    EXPECT_EQ(after.composition, reference.files.composition) << n;
    EXPECT_EQ(after.manifest, reference.files.manifest) << n;
    EXPECT_FALSE(after.hasScratch) << n;
}

TEST(RecoveryCrash, AFinalizationKilledAtEveryDurableCallFinishesTheSameWhenRunAgain) {
    const auto take = interruptedTake();
    ManualClock clock(Date(std::chrono::seconds(1797100000)));
    const auto reference = finalizedUninterrupted(take, clock);
    EXPECT_EQ(reference.files.manifest.state, CaptureManifestState::recordedLocal);
    for (std::uint64_t n = 1; n <= reference.durableCalls; ++n) {
        TemporaryRoot root;
        const auto dir = take.write(root.path());
        FaultInjectingDurableFs fs(PosixDurableFs::shared());
        fs.failAt(n, EIO, std::nullopt, /*crash=*/true);
        EXPECT_THROW(CaptureRecoveryStore::finalizeInterruptedCapture(dir, "user-1", "session-7", {&fs, &clock, nullptr}),
                     std::exception)
            << n;
        const auto recovered = CaptureRecoveryStore::recover(root.path(), "user-1", "s", {nullptr, &clock, nullptr});
        ASSERT_EQ(recovered.size(), 1u) << n;
        expectFinishedLike(reference, dir, n);
    }
}

// --- Across processes ---

TEST(RecoveryChild, Acts) {
    testsupport::ForkServer::servedRun();
    const char* action = std::getenv("SCRIVET_RECOVERY_ACTION");
    const char* root = std::getenv("SCRIVET_RECOVERY_ROOT");
    if (!action || !root) GTEST_SKIP() << "run by the cross-process recovery tests";
    const std::string what = action;
    if (what == "scan") {
        SystemClock clock;
        ASSERT_EQ(CaptureRecoveryStore::recover(root, "user-1", "s", {nullptr, &clock, nullptr}).size(), 1u);
    } else if (what == "append") {
        const std::string prefix = std::getenv("SCRIVET_RECOVERY_PREFIX");
        for (int i = 0; i < 40; ++i) CaptureRecoveryStore::persistServerDeleteIntent(root, "A", prefix + std::to_string(i));
    } else if (what == "finalize") {
        // Dies at the chosen durable call of the finalization, as a killed process would.
        FaultInjectingDurableFs fs(PosixDurableFs::shared());
        fs.failAt(std::strtoull(std::getenv("SCRIVET_RECOVERY_PREFIX"), nullptr, 10), EIO);
        fs.setFaultHook([] { ::raise(SIGKILL); });
        ManualClock clock(Date(std::chrono::seconds(1797100000)));
        CaptureRecoveryStore::finalizeInterruptedCapture(std::filesystem::path(root) / testing::sampleIdentity().takeID,
                                                         "user-1", "session-7", {&fs, &clock, nullptr});
    } else if (what == "commit") {
        // Commits under the shared lock: says so with the file "commit-holds" in the folder named by
        // the prefix, and ends once "commit-may-end" appears there.
        const std::filesystem::path signals = std::getenv("SCRIVET_RECOVERY_PREFIX");
        SystemClock clock;
        AccountDataGate gate(root, {nullptr, &clock});
        const auto state = gate.current();
        ASSERT_TRUE(state);
        const auto committed = gate.withValidatedCommit("u", state->sessionGeneration, [] { return true; }, [&] {
            testing::writeWholeFile(signals / "commit-holds", "");
            while (!std::filesystem::exists(signals / "commit-may-end")) std::this_thread::yield();
            return true;
        });
        ASSERT_EQ(committed, true);
    }
}

pid_t spawnAction(const std::string& action, const std::filesystem::path& root, const std::string& prefix = "") {
    return spawnSelf("RecoveryChild.Acts", {"SCRIVET_RECOVERY_ACTION=" + action, "SCRIVET_RECOVERY_ROOT=" + root.string(),
                                            "SCRIVET_RECOVERY_PREFIX=" + prefix});
}

bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(RecoveryAcrossProcesses, AFinalizationKilledAtEveryDurableCallFinishesTheSameInTheNextScan) {
    const auto take = interruptedTake();
    ManualClock clock(Date(std::chrono::seconds(1797100000)));
    const auto reference = finalizedUninterrupted(take, clock);
    testsupport::ForkServer children("RecoveryChild.Acts");
    for (std::uint64_t n = 1; n <= reference.durableCalls; ++n) {
        TemporaryRoot root;
        const auto dir = take.write(root.path());
        const int status = children.run({"SCRIVET_RECOVERY_ACTION=finalize", "SCRIVET_RECOVERY_ROOT=" + root.path().string(),
                                         "SCRIVET_RECOVERY_PREFIX=" + std::to_string(n)});
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << n;
        ASSERT_EQ(CaptureRecoveryStore::recover(root.path(), "user-1", "s", {nullptr, &clock, nullptr}).size(), 1u) << n;
        expectFinishedLike(reference, dir, n);
    }
}

TEST(RecoveryAcrossProcesses, TwoScansFinalizeATakeOnce) {
    for (int round = 0; round < 4; ++round) {
        TemporaryRoot root;
        const auto dir = interruptedTake().write(root.path());
        const auto a = spawnAction("scan", root.path());
        const auto b = spawnAction("scan", root.path());
        EXPECT_TRUE(exitedCleanly(waitFor(a)));
        EXPECT_TRUE(exitedCleanly(waitFor(b)));
        const auto manifest = CaptureManifestSlots::readLatest(dir);
        ASSERT_TRUE(manifest);
        EXPECT_EQ(manifest->generation, 2u);
        int seals = 0;
        for (const auto& record : CaptureJournalCodec::scan(dir / "capture.vmjr"))
            seals += std::holds_alternative<Seal>(record.record);
        EXPECT_EQ(seals, 1);
        EXPECT_EQ(CaptureJournalCodec::scan(dir / "capture.vmjr").back().nextOffset, manifest->durableJournalOffset);
    }
}

TEST(RecoveryAcrossProcesses, LedgerAppendsFromThreadsAndProcessesStayWholeLinesAfterATornLine) {
    TemporaryRoot root;
    CaptureRecoveryStore::persistServerDeleteIntent(root.path(), "A", "first");
    const auto ledger = root.path() / "deletions.log";
    testing::writeWholeFile(ledger, testing::readWholeFile(ledger) + "{\"ownerID\":\"A\",\"tak");
    const auto a = spawnAction("append", root.path(), "p-");
    const auto b = spawnAction("append", root.path(), "q-");
    std::thread local([&] {
        for (int i = 0; i < 40; ++i) CaptureRecoveryStore::persistServerDeleteIntent(root.path(), "A", "t-" + std::to_string(i));
    });
    local.join();
    EXPECT_TRUE(exitedCleanly(waitFor(a)));
    EXPECT_TRUE(exitedCleanly(waitFor(b)));
    EXPECT_EQ(CaptureRecoveryStore::deletionLedger(root.path()).size(), 121u);
    const auto bytes = testing::readWholeFile(ledger);
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 122); // the torn line ended, every entry whole
}

// flock(2) locks on a file: whether one is held, and whether another waits for it.
struct FileLocks {
    bool held = false;
    bool waiting = false;
};

FileLocks locksOn(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    const auto suffix = ":" + std::to_string(info.st_ino);
    std::ifstream in("/proc/locks");
    FileLocks locks;
    for (std::string line; std::getline(in, line);) {
        if (line.find("FLOCK") == std::string::npos) continue;
        std::istringstream fields(line);
        std::string field;
        bool match = false;
        while (fields >> field)
            if (field.size() > suffix.size() && field.compare(field.size() - suffix.size(), suffix.size(), suffix) == 0)
                match = true;
        if (!match) continue;
        (line.find("->") != std::string::npos ? locks.waiting : locks.held) = true;
    }
    return locks;
}

// Waits for the lock state that another process reaches; each check reads /proc/locks afresh.
void waitUntil(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::yield();
}

TEST(RecoveryAcrossProcesses, ARotationWaitsForAnotherProcesssCommitAndTheOldSessionIsRefusedAfter) {
    TemporaryRoot root, signals;
    ManualClock clock;
    AccountDataGate gate(root.path(), {nullptr, &clock});
    const auto first = gate.resumeOrCreate("u");
    const pid_t child = spawnAction("commit", root.path(), signals.path().string());
    waitUntil([&] { return std::filesystem::exists(signals.path() / "commit-holds"); });
    auto rotation = std::async(std::launch::async, [&] { return gate.rotateForLogin("u"); });
    // The rotation waits: the stored state is still the one the commit checked.
    EXPECT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(AccountDataGate::decodeStateSlot(testing::readWholeFile(root.path() / "account-session.1")), first);
    EXPECT_FALSE(AccountDataGate::decodeStateSlot(testing::readWholeFile(root.path() / "account-session.0")));
    testing::writeWholeFile(signals.path() / "commit-may-end", "");
    EXPECT_TRUE(exitedCleanly(waitFor(child)));
    clock.advance(std::chrono::seconds(1)); // the next attempt finds the lock free
    EXPECT_EQ(rotation.get().stateGeneration, 2u);
    EXPECT_EQ(gate.current()->stateGeneration, 2u);
    EXPECT_EQ(gate.withValidatedCommit("u", first.sessionGeneration, [] { return true; }, [] { return true; }), std::nullopt);
}

TEST(RecoveryAcrossProcesses, FlockOnTheGatesLockFileHoldsOffAWrite) {
    TemporaryRoot root;
    ManualClock clock;
    AccountDataGate gate(root.path(), {nullptr, &clock});
    const auto lockFile = root.path() / "account-session.lock";
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(input[1]);
        ::execlp("flock", "flock", lockFile.c_str(), "-c", "read line || true", nullptr);
        ::_exit(127);
    }
    ::close(input[0]);
    waitUntil([&] { return locksOn(lockFile).held; });
    auto rotation = std::async(std::launch::async, [&] { return gate.rotateForLogin("u"); });
    EXPECT_TRUE(clock.waitForSleepers(1));
    EXPECT_EQ(rotation.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(AccountDataGate::decodeStateSlot(testing::readWholeFile(root.path() / "account-session.1")));
    ::close(input[1]); // flock(1)'s command reads end of input and ends; the lock goes with it
    EXPECT_TRUE(exitedCleanly(waitFor(holder)));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(rotation.get().stateGeneration, 1u);
}

// --- Independent readers ---

TEST(RecoveryIndependentCheck, FinalizedTakesPassThePythonReaderAndThePlayableWAVReadsBack) {
    TemporaryRoot root;
    auto take = interruptedTake();
    take.write(root.path());
    auto second = interruptedTake();
    second.identity = testing::sampleIdentity("11111111-2222-4333-8444-555555555555");
    second.state = CaptureManifestState::stopping;
    second.durable = TakeOnDisk::startAndAudio(second.identity, 3, 321, -0.3f);
    second.durable.push_back(StopIntent{{{"main", 2}}});
    second.tail.clear();
    second.write(root.path());
    SystemClock clock;
    const auto recovered = CaptureRecoveryStore::recover(root.path(), "user-1", "s", {nullptr, &clock, nullptr});
    ASSERT_EQ(recovered.size(), 2u);
    const Json expectations = {{"takes", {{take.identity.takeID, "recordedLocal"}, {second.identity.takeID, "recordedLocal"}}},
                               {"ledger", Json::array()}};
    testing::writeWholeFile(root.path() / "expectations.json", dumpJson(expectations));
    const auto checked = testing::runDurabilityChecker(root.path(), root.path() / "expectations.json");
    EXPECT_EQ(checked.status, 0) << checked.err;

    const auto samples = CaptureRecoveryStore::playableSamples(recovered[0]);
    testing::writeWholeFile(root.path() / "play.wav", CaptureRecoveryStore::playableWAV(recovered[0]));
    testing::writeWholeFile(root.path() / "play.f32", littleEndianFloatBytes(samples));
    const std::string script =
        "import array, math, sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "assert (w.getnchannels(), w.getframerate(), w.getsampwidth()) == (1, 16000, 2), w.getparams()\n"
        "pcm = array.array('h', w.readframes(w.getnframes()))\n"
        "floats = array.array('f', open(sys.argv[2], 'rb').read())\n"
        "expected = [32767 if not v < 1 else math.trunc(max(v, -1.0) * 32767) for v in floats]\n"
        "assert len(pcm) == len(floats) > 0, (len(pcm), len(floats))\n"
        "assert list(pcm) == expected\n";
    const auto wav = testsupport::runPythonSource(
        script, {(root.path() / "play.wav").string(), (root.path() / "play.f32").string()});
    EXPECT_EQ(wav.status, 0) << wav.err;
}

} // namespace
} // namespace scrivet
