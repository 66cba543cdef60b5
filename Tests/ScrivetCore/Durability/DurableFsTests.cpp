/*
 * Exercises the durable file calls and what is built on them: file creation and syncs, the fault
 * injector, the walk over a data folder, storage admission, composition hashes and the deletion
 * ledger. Each test works on real files under a temporary root of its own. Failures come from
 * missing paths or from a fault injector wrapped around the shared POSIX file system, and the
 * tests pin the error that callers see, which is often not the one injected. Disk capacity comes
 * from a fake reading, so the budget figures do not depend on the machine.
 */
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/CaptureStorageBudget.hpp"
#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"

#include "DurabilityTesting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace scrivet {
namespace {

using testing::readWholeFile;
using testing::TemporaryRoot;
using testing::writeWholeFile;

// Keeps only the permission bits; st_mode also holds the file type, which would spoil a comparison
// with 0600.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(DurableFiles, PrecreateSizesNewAndExistingFilesAndKeepsContentsAtSizeZero) {
    TemporaryRoot root;
    auto& fs = PosixDurableFs::shared();
    const auto slot = root.path() / "manifest.0";
    writeWholeFile(slot, std::string(100, 'x'));
    // The slot already exists with 100 bytes, so this covers growing a file to 4096. The stream
    // that wrote it did not ask for 0600, which is why the mode is checked on an existing file.
    DurableFiles::precreateAndForce(fs, slot, 4096);
    EXPECT_EQ(std::filesystem::file_size(slot), 4096u);
    EXPECT_EQ(modeOf(slot), 0600u);
    const auto journal = root.path() / "capture.vmjr";
    writeWholeFile(journal, "kept");
    // Size 0 means "leave the length alone", not "truncate": a journal that already holds records
    // must survive being precreated again. For a name that does not exist yet, the same size gives
    // an empty file.
    DurableFiles::precreateAndForce(fs, journal, 0);
    EXPECT_EQ(readWholeFile(journal), "kept");
    DurableFiles::precreateAndForce(fs, root.path() / "new", 0);
    EXPECT_EQ(std::filesystem::file_size(root.path() / "new"), 0u);
    try {
        DurableFiles::precreateAndForce(fs, root.path() / "missing-dir" / "file", 0);
        FAIL() << "created a file in a missing folder";
    } catch (const ScrivetError& error) {
        EXPECT_EQ(error, ScrivetError::invalidAudio("could not create durability file"));
    }
}

TEST(DurableFiles, ForcingAMissingOrFailingDirectoryIsEIO) {
    TemporaryRoot root;
    FaultInjectingDurableFs faulty(PosixDurableFs::shared());
    // Round 0 injects nothing and uses a folder that does not exist; the second round uses the
    // existing root with an ENOSPC on its sync. Both must surface as EIO, so callers see one error
    // whatever the cause.
    for (int injected : {0, ENOSPC}) {
        if (injected) faulty.failAt(1, injected, FaultInjectingDurableFs::Call::syncDirectory);
        const auto path = injected ? root.path() : root.path() / "missing";
        try {
            DurableFiles::forceDirectory(faulty, path);
            FAIL() << path;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EIO) << path;
        }
    }
    DurableFiles::forceDirectory(faulty, root.path());
    // The two failed attempts above are not counted, only the sync that succeeded.
    EXPECT_EQ(faulty.directorySyncs(), 1u);
}

TEST(FaultInjectingDurableFs, FailsTheChosenCallAndAPowerCutRestoresTheLastSyncedBytes) {
    TemporaryRoot root;
    FaultInjectingDurableFs fs(PosixDurableFs::shared());
    const auto path = root.path() / "file";
    DurableFile file(fs, fs.open(path, O_WRONLY | O_CREAT, 0600));
    fs.pwrite(file.fd(), "synced", 0);
    fs.fsync(file.fd());
    fs.pwrite(file.fd(), " and not", 6);
    EXPECT_EQ(fs.fsyncs(), 1u);
    // The count starts when the fault is armed: the write of "!" is call 1 and the fsync after it
    // is call 2, whatever was called earlier.
    fs.failAt(2, ENOSPC);
    fs.pwrite(file.fd(), "!", 14); // the first call passes
    EXPECT_THROW(fs.fsync(file.fd()), std::system_error);
    fs.fsync(file.fd()); // a single fault: the next call passes
    // Written after the last good sync, so the power cut must drop it. "synced" fills bytes 0 to
    // 5, " and not" 6 to 13 and "!" byte 14; the "?" at 15 is the only byte lost.
    fs.pwrite(file.fd(), "?", 15);
    file.close();
    fs.simulatePowerCut();
    EXPECT_EQ(readWholeFile(path), "synced and not!");
    // A file that was never synced has no durable bytes to fall back to: after the cut its name is
    // still there, but it is empty.
    const auto never = root.path() / "never";
    DurableFile other(fs, fs.open(never, O_WRONLY | O_CREAT, 0600));
    fs.pwrite(other.fd(), "lost", 0);
    other.close();
    // With crash set, the fault is no longer a single one: the chmod fails as call 1, and later
    // calls fail too until clearFault.
    fs.failAt(1, EIO, std::nullopt, /*crash=*/true);
    EXPECT_THROW(fs.chmod(never, 0600), std::system_error);
    EXPECT_THROW(fs.createDirectories(root.path() / "d"), std::system_error); // after the crash, everything fails
    EXPECT_TRUE(fs.crashed());
    fs.clearFault();
    fs.simulatePowerCut();
    EXPECT_EQ(readWholeFile(never), "");
}

// The writer makes its data durable with fdatasync: for the fault injector it is a file sync like
// fsync, counted, failed by a fault of that kind, and what a power cut falls back to.
TEST(FaultInjectingDurableFs, AnFdatasyncIsAFileSyncThatAPowerCutFallsBackTo) {
    TemporaryRoot root;
    FaultInjectingDurableFs fs(PosixDurableFs::shared());
    const auto path = root.path() / "file";
    DurableFile file(fs, fs.open(path, O_WRONLY | O_CREAT, 0600));
    fs.pwrite(file.fd(), "data", 0);
    fs.fdatasync(file.fd());
    fs.pwrite(file.fd(), " more", 4);
    fs.failAt(1, EIO, FaultInjectingDurableFs::Call::fsync);
    EXPECT_THROW(fs.fdatasync(file.fd()), std::system_error); // failed: " more" is not durable
    EXPECT_EQ(fs.fsyncs(), 1u);
    file.close();
    fs.simulatePowerCut();
    EXPECT_EQ(readWholeFile(path), "data");
}

// Two separate rules are at work: a hidden file in a visible folder is left out, and a file with
// an ordinary name is left out when its folder is hidden. Entering .reaping would add a second
// journal, "capture.vmjr=1000", to the list.
TEST(DurableFs, WalkSkipsHiddenNamesAndDoesNotEnterHiddenDirectories) {
    TemporaryRoot root;
    std::filesystem::create_directories(root.path() / "take" / "recovery");
    std::filesystem::create_directories(root.path() / ".reaping" / "old");
    writeWholeFile(root.path() / "take" / "capture.vmjr", std::string(10, 'a'));
    writeWholeFile(root.path() / "take" / "recovery" / "dictionary.json", std::string(5, 'b'));
    writeWholeFile(root.path() / "take" / ".recovery.lock", std::string(100, 'c'));
    writeWholeFile(root.path() / ".reaping" / "old" / "capture.vmjr", std::string(1000, 'd'));
    std::vector<std::string> files;
    PosixDurableFs::shared().walk(root.path(), [&](const DurableFs::WalkEntry& entry) {
        if (entry.isRegularFile) files.push_back(entry.path.filename().string() + "=" + std::to_string(*entry.size));
        return true;
    });
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ::testing::ElementsAre("capture.vmjr=10", "dictionary.json=5"));
}

// --- Storage admission ---------------------------------------------------------------------------------

class FakeVolumeInfo final : public VolumeInfo {
public:
    // Handed out for every path; left empty, it plays a query that failed.
    std::optional<Capacity> reading;
    // Lets a test prove that a decision was reached without asking the volume at all.
    int queries = 0;
    std::optional<Capacity> capacity(const std::filesystem::path&) override {
        ++queries;
        return reading;
    }
};

TEST(CaptureStorageBudget, BudgetFormula) {
    struct Case {
        std::optional<std::int64_t> total, available;
        std::int64_t margin, budget;
    };
    // The margins fit a twentieth of the total, held between 512 MB and 2 GB: 8 GB gives 400 MB,
    // raised to 512 MB, and 100 GB gives 5 GB, cut to 2 GB. The budget is what is available less
    // the margin, held between 0 and 1 GB: 600 MB less 512 MB leaves 88 MB, while 100 MB less 512
    // MB gives 0.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 512'000'000, 1'000'000'000},
        {8'000'000'000, 600'000'000, 512'000'000, 88'000'000},
        {20'000'000'000, 1'500'000'000, 1'000'000'000, 500'000'000},
        {100'000'000'000, 5'000'000'000, 2'000'000'000, 1'000'000'000},
        {8'000'000'000, 100'000'000, 512'000'000, 0},
        {-10, 5, 512'000'000, 0},
    };
    TemporaryRoot root;
    FakeVolumeInfo volume;
    for (const auto& c : cases) {
        volume.reading = VolumeInfo::Capacity{c.total, c.available};
        // The negative reserve of -5 must come back as 0, or it would make room that is not there.
        const auto admission = CaptureStorageBudget::assess(PosixDurableFs::shared(), volume, root.path(), -5, Date{});
        EXPECT_EQ(admission.operatingSystemMarginBytes, c.margin);
        EXPECT_EQ(admission.budgetBytes, c.budget);
        EXPECT_EQ(admission.requiredReserveBytes, 0);
        EXPECT_EQ(admission.unresolvedBytes, 0);
    }
    volume.reading.reset(); // a failed query: 10 GB, all available
    const auto fallback = CaptureStorageBudget::assess(PosixDurableFs::shared(), volume, root.path(), 1, Date{});
    EXPECT_EQ(fallback.availableBytes, 10'000'000'000);
    // 10 GB less the 512 MB margin leaves far more than the 1 GB cap, so the cap decides.
    EXPECT_EQ(fallback.budgetBytes, 1'000'000'000);
}

TEST(CaptureStorageBudget, AdmissionCountsVisibleFilesAndIsInclusive) {
    TemporaryRoot root;
    std::filesystem::create_directories(root.path() / "take");
    writeWholeFile(root.path() / "take" / "composition.f32", std::string(400, 'a'));
    writeWholeFile(root.path() / ".hidden", std::string(50, 'a'));
    FakeVolumeInfo volume;
    // A twentieth of 10 GB is below the 512 MB minimum, so the margin is 512,000,000 and exactly
    // 1000 bytes remain. The visible 400 and the reserve of 600 use them up; counting the 50
    // hidden bytes as well would refuse the take.
    volume.reading = VolumeInfo::Capacity{10'000'000'000, 512'001'000};
    auto admission = CaptureStorageBudget::assess(PosixDurableFs::shared(), volume, root.path(), 600, Date{});
    EXPECT_EQ(admission.unresolvedBytes, 400);
    EXPECT_EQ(admission.budgetBytes, 1000);
    EXPECT_TRUE(admission.admitted()); // exactly 1000
    admission.requiredReserveBytes = 601;
    EXPECT_FALSE(admission.admitted());
    // The first three polls say "go on" and the fourth cancels, so the assessment is already under
    // way when it stops and yields no admission.
    int polls = 0;
    EXPECT_FALSE(CaptureStorageBudget::assessUnlessCancelled(PosixDurableFs::shared(), volume, root.path(), 0, Date{},
                                                             [&] { return ++polls > 3; })); // during the walk
}

TEST(CaptureStorageBudget, PrewarmedAdmissionsAreCheckedAgainstAFreshReading) {
    TemporaryRoot root;
    FakeVolumeInfo volume;
    volume.reading = VolumeInfo::Capacity{100'000'000'000, 5'000'000'000};
    const Date at{std::chrono::seconds(1000)};
    // Stands for 100 unresolved bytes and a reserve of 500, so a fresh budget has to cover 600.
    // The first reading does: 5 GB less the 2 GB margin is capped at 1 GB.
    const CaptureStorageAdmission prewarmed{100, 1'000'000'000, 500, 0, 0, at};
    auto validated = [&](std::int64_t reserve, Date now) {
        return CaptureStorageBudget::validatedPrewarmed(prewarmed, volume, root.path(), reserve, now, 120);
    };
    // An age of exactly 120 seconds still counts. The next three calls each break one condition: a
    // reserve above the 500 assessed, an age of 121 seconds, and an admission dated after now.
    EXPECT_EQ(validated(500, at + std::chrono::seconds(120)), prewarmed);
    EXPECT_FALSE(validated(501, at));
    EXPECT_FALSE(validated(500, at + std::chrono::seconds(121)));
    EXPECT_FALSE(validated(500, at - std::chrono::seconds(1)));
    // Without an available figure the admission cannot be confirmed, so it is turned down even
    // though its own budget was ample.
    volume.reading = VolumeInfo::Capacity{100'000'000'000, std::nullopt};
    EXPECT_FALSE(validated(500, at));
    volume.reading = VolumeInfo::Capacity{100'000'000'000, 2'000'000'500};
    EXPECT_FALSE(validated(500, at)); // fresh budget 500 < 600
    auto refused = prewarmed;
    // With a budget of 10 against 600 needed, this admission is already a refusal. It comes back
    // unchanged, and no fresh reading is taken.
    refused.budgetBytes = 10;
    volume.queries = 0;
    EXPECT_EQ(CaptureStorageBudget::validatedPrewarmed(refused, volume, root.path(), 0, at, 120), refused);
    EXPECT_EQ(volume.queries, 0);
}

// --- Fingerprint and deletion ledger ---------------------------------------------------------------

TEST(CaptureRecoveryStore, FingerprintsTheCompositionFile) {
    EXPECT_EQ(CaptureRecoveryStore::composedHash({}), Sha256::hex(""));
    // The bytes of 1.0f, lowest first. The length is passed because the literal begins with a zero
    // byte and would otherwise end there.
    EXPECT_EQ(CaptureRecoveryStore::composedHash({1.0f}), Sha256::hex(std::string("\x00\x00\x80\x3f", 4)));
    TemporaryRoot root;
    const auto path = root.path() / "composition.f32";
    // Ten bytes make two whole floats and two bytes over, which is what separates the cases below.
    writeWholeFile(path, "0123456789");
    struct Case {
        std::optional<std::uint64_t> frames;
        std::optional<std::string> error;
    };
    // Without a bound the whole file must be whole floats, and 10 bytes are not. A bound of 2
    // hashes the first 8 bytes and ignores the tail, 3 would need 12, and 2^62 frames of 4 bytes
    // overflow 64 bits.
    const Case cases[] = {{std::nullopt, "logical composition has a partial float"},
                          {2, std::nullopt},
                          {3, "logical composition is shorter than its manifest"},
                          {4611686018427387904ULL, "manifest frame count overflow"}};
    for (const auto& c : cases) {
        try {
            const auto fingerprint = CaptureRecoveryStore::compositionFingerprint(path, c.frames);
            EXPECT_FALSE(c.error);
            EXPECT_EQ(fingerprint, (CompositionFingerprint{2, Sha256::hex("01234567")}));
        } catch (const ScrivetError& error) {
            ASSERT_TRUE(c.error);
            EXPECT_EQ(error, ScrivetError::invalidAudio(*c.error));
        }
    }
}

TEST(CaptureRecoveryStore, FingerprintsACompositionLongerThanOneRead) {
    // Ten seconds of audio is read in several pieces: the hash and the count cover every byte once,
    // and a manifest's bound that ends inside a piece stops exactly there.
    TemporaryRoot root;
    const auto path = root.path() / "composition.f32";
    std::string bytes;
    // The i * 7 term alone repeats every 256 bytes, so pieces read twice or in the wrong order
    // could hash alike; i / 251 shifts the pattern along the file.
    for (std::size_t i = 0; i < 640'000; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 251) & 0xff));
    writeWholeFile(path, bytes);
    struct Case {
        std::optional<std::uint64_t> frames;
        std::uint64_t expected;
    };
    // 640,000 bytes are 160,000 floats. The bounds 16,384 and 16,385 lie on either side of a
    // 65,536-byte mark, where a miscounted piece would show.
    const Case cases[] = {{std::nullopt, 160'000}, {160'000, 160'000}, {16'384, 16'384}, {16'385, 16'385},
                          {99'999, 99'999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CaptureRecoveryStore::compositionFingerprint(path, c.frames),
                  (CompositionFingerprint{c.expected, Sha256::hex(bytes.substr(0, c.expected * 4))}));
    }
}

TEST(CaptureDeletionLedger, AppendsWholeLinesEndsATornLineAndReadsBackSkippingGarbage) {
    TemporaryRoot root;
    auto& ledger = CaptureDeletionLedgerAppender::shared();
    ledger.append({"A", "t1", true}, root.path());
    // A crash during an earlier append left half a line.
    const auto path = root.path() / "deletions.log";
    // The fragment has no newline. The next append must end that line first, or "t2" would join
    // the fragment and be skipped with it.
    std::string bytes = readWholeFile(path) + R"({"ownerID":"A","tak)";
    writeWholeFile(path, bytes);
    ledger.append({"A", "t2", false}, root.path());
    EXPECT_EQ(modeOf(path), 0600u);
    const auto entries = CaptureRecoveryStore::deletionLedger(root.path());
    EXPECT_THAT(entries, ::testing::ElementsAre(CaptureDeletionLedgerEntry{"A", "t1", true},
                                                CaptureDeletionLedgerEntry{"A", "t2", false}));
    EXPECT_TRUE(CaptureRecoveryStore::deletionLedger(root.path() / "none").empty());
}

TEST(CaptureDeletionLedger, ConcurrentAppendsGiveWholeLinesAndFailuresAreEIO) {
    TemporaryRoot root;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                CaptureDeletionLedgerAppender::shared().append({"o", std::to_string(t) + "-" + std::to_string(i), true}, root.path());
        });
    for (auto& thread : threads) thread.join();
    // Four threads of ten appends give 40 entries. Lines that ran into each other would not parse
    // and would be skipped, so a lower count reveals interleaving.
    EXPECT_EQ(CaptureRecoveryStore::deletionLedger(root.path()).size(), 40u);
    FaultInjectingDurableFs faulty(PosixDurableFs::shared());
    for (auto call : {FaultInjectingDurableFs::Call::open, FaultInjectingDurableFs::Call::lock,
                      FaultInjectingDurableFs::Call::syncDirectory}) {
        // Arms a new single fault for each kind of call, so opening, locking and the folder sync
        // are each shown to turn ENOSPC into EIO.
        faulty.failAt(1, ENOSPC, call);
        try {
            CaptureDeletionLedgerAppender::shared().append({"o", "x", true}, root.path(), faulty);
            FAIL();
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EIO);
        }
    }
}

} // namespace
} // namespace scrivet
