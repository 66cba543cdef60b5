// The capture journal on the local disk: the writer's throughput against plain writes with fdatasync
// of the same bytes with the same syncs, the stop-to-sealed time of a 20-minute take, file syncs per
// take, the producer's admit per record and the preparation of a take.
//
// Audio is 16 kHz mono in 20 ms blocks (320 samples), as the capture callback delivers it, built
// before the clock runs, under a manual clock that advances 20 ms per record. The writer drains every
// ten records (200 ms) and forces with the application's policy: the first audio record at once, every
// 200 ms for the take's first three seconds, then once per second. The peer keeps the plain schedule
// (once per second of audio), so the ratio of the two prices the young take's extra syncs. The files
// live under $TMPDIR (point it at a real file system, not tmpfs).

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace scrivet;

constexpr std::size_t blockSamples = 320;
constexpr std::uint64_t recordsPerSecond = 50;
constexpr std::uint64_t drainEvery = 10;

class FullVolume final : public VolumeInfo {
public:
    std::optional<Capacity> capacity(const std::filesystem::path&) override {
        return Capacity{100'000'000'000, 50'000'000'000};
    }
};

std::filesystem::path benchmarkRoot() {
    return std::filesystem::temp_directory_path() / ("scrivet-durability-bench-" + Uuid::random().lowercaseString());
}

std::vector<float> speechLikeBlock(std::uint64_t index) {
    std::vector<float> block(blockSamples);
    for (std::size_t i = 0; i < blockSamples; ++i) {
        const double t = double(index * blockSamples + i) / 16000.0;
        block[i] = float(0.2 * std::sin(2 * M_PI * 180 * t) + 0.05 * std::sin(2 * M_PI * 1200 * t));
    }
    return block;
}

CaptureJournalRecord audioRecord(std::uint64_t index) {
    return JournalRecords::Audio{JournalAudioFrame("main", index, index * 20'000'000, 16000, 1, speechLikeBlock(index))};
}

// The take's audio records, from sequence 0.
std::vector<CaptureJournalRecord> audioRecords(std::uint64_t count) {
    std::vector<CaptureJournalRecord> records;
    records.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) records.push_back(audioRecord(i));
    return records;
}

// The real file system, counting file and directory syncs. (The fault-injecting wrapper of the tests
// re-reads every file at each sync to simulate power cuts: that would be measured instead.)
class CountingDurableFs final : public DurableFs {
public:
    int open(const std::filesystem::path& path, int flags, mode_t mode) override { return posix().open(path, flags, mode); }
    void close(int fd) override { posix().close(fd); }
    void pwrite(int fd, std::string_view bytes, std::uint64_t offset) override { posix().pwrite(fd, bytes, offset); }
    std::string pread(int fd, std::size_t size, std::uint64_t offset) override { return posix().pread(fd, size, offset); }
    void fsync(int fd) override {
        posix().fsync(fd);
        ++fsyncs_;
    }
    void fdatasync(int fd) override {
        posix().fdatasync(fd);
        ++fdatasyncs_;
    }
    void ftruncate(int fd, std::uint64_t size) override { posix().ftruncate(fd, size); }
    std::uint64_t size(int fd) override { return posix().size(fd); }
    void lockExclusive(int fd) override { posix().lockExclusive(fd); }
    bool tryLock(int fd, LockKind kind) override { return posix().tryLock(fd, kind); }
    void unlock(int fd) override { posix().unlock(fd); }
    void chmod(const std::filesystem::path& path, mode_t mode) override { posix().chmod(path, mode); }
    void createDirectories(const std::filesystem::path& path) override { posix().createDirectories(path); }
    void syncDirectory(const std::filesystem::path& path) override {
        posix().syncDirectory(path);
        ++directorySyncs_;
    }
    void remove(const std::filesystem::path& path) override { posix().remove(path); }
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override { posix().rename(from, to); }
    void removeAll(const std::filesystem::path& path) override { posix().removeAll(path); }
    bool exists(const std::filesystem::path& path) override { return posix().exists(path); }
    bool walk(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit) override {
        return posix().walk(root, visit);
    }

    std::uint64_t fsyncs() const { return fsyncs_; }
    std::uint64_t fdatasyncs() const { return fdatasyncs_; }
    std::uint64_t directorySyncs() const { return directorySyncs_; }

private:
    static DurableFs& posix() { return PosixDurableFs::shared(); }
    std::atomic<std::uint64_t> fsyncs_{0}, fdatasyncs_{0}, directorySyncs_{0};
};

struct Take {
    std::filesystem::path root = benchmarkRoot();
    std::shared_ptr<CountingDurableFs> fsOwner = std::make_shared<CountingDurableFs>();
    CountingDurableFs& fs = *fsOwner;
    ManualClock clock;
    std::shared_ptr<CaptureJournalWriter> writer;

    // `timing` replaces the manual clock (preparation is timed on the real one).
    explicit Take(Clock* timing = nullptr) {
        const std::string dictionary = UserDictionary().encoded();
        DurableTakeRequestSnapshot request;
        request.languages = {"en"};
        request.enhanceEnabled = true;
        request.dictionarySHA256 = Sha256::hex(dictionary);
        request.chunkingPolicy = DurableChunkingPolicySnapshot::current();
        const DurableTakeIdentity identity("user-1", "session-1", Uuid::random().lowercaseString(), DurableTakePurpose::normal,
                                           1, "2026-12-12", clock.now());
        CaptureJournalWriter::Options options;
        options.authoritativeStorageAdmission = CaptureStorageAdmission{0, 1'000'000'000, 384'000'000, 0, 0, clock.now()};
        writer = CaptureJournalWriter::create(root, identity, request, dictionary, options,
                                              {fsOwner, std::make_shared<FullVolume>(),
                                               timing ? timing : &clock});
    }
    ~Take() {
        writer.reset();
        std::error_code error;
        std::filesystem::remove_all(root, error);
    }
    void flush() { (void)writer->hasCommittedManifest(); }
    // Preparation, and the drain it signals at its end (queued behind a flush that came first).
    void settle() {
        flush();
        flush();
    }
    // Admits the records 20 ms apart, letting the writer drain every ten of them.
    void record(std::vector<CaptureJournalRecord>& records) {
        for (std::uint64_t i = 0; i < records.size(); ++i) {
            writer->admit(std::move(records[i]));
            clock.advance(std::chrono::milliseconds(20));
            if (i % drainEvery == drainEvery - 1) flush();
        }
        flush();
    }
    std::uint64_t syncs() const { return fs.fsyncs() + fs.fdatasyncs() + fs.directorySyncs(); }
    void stopAndSeal(std::uint64_t records) {
        writer->stopIntent({{"main", records - 1}});
        writer->sealFromDurableComposition(records * blockSamples);
        flush();
        if (writer->status().kind != CaptureJournalWriter::Status::Kind::recordedLocal) std::abort();
    }
};

// A 60-second take through the writer.
void BM_WriterThroughput60s(benchmark::State& state) {
    const std::uint64_t records = 60 * recordsPerSecond;
    const auto source = audioRecords(records);
    std::uint64_t fsyncs = 0, fdatasyncs = 0, directorySyncs = 0, preparationSyncs = 0, syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto take = std::make_unique<Take>();
        take->settle();
        preparationSyncs = take->syncs();
        auto batch = source;
        state.ResumeTiming();
        take->record(batch);
        take->stopAndSeal(records);
        state.PauseTiming();
        syncs = take->syncs() - preparationSyncs;
        fsyncs = take->fs.fsyncs();
        fdatasyncs = take->fs.fdatasyncs();
        directorySyncs = take->fs.directorySyncs();
        take.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * records * blockSamples * 4));
    // `syncs`: those of the timed part (recording, stop and seal), to set against the peer's. The others count
    // one whole take, preparation included.
    state.counters["syncs"] = double(syncs);
    state.counters["syncs_per_take"] = double(syncs + preparationSyncs);
    state.counters["fsync"] = double(fsyncs);
    state.counters["fdatasync"] = double(fdatasyncs);
    state.counters["dir_sync"] = double(directorySyncs);
    state.counters["prep_syncs"] = double(preparationSyncs);
}
BENCHMARK(BM_WriterThroughput60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the writer's bytes with plain pwrite() and fdatasync() on the plain schedule. Per
// record the composition block, then the journal record; at the end of every second but the last,
// fdatasync of both and a 4,096-byte manifest slot (the two slots in turn) written and synced; then
// the stop record, both files and a slot synced; then the seal record, the journal and a slot synced.
void BM_PlainWriteFdatasync60s(benchmark::State& state) {
    const std::uint64_t records = 60 * recordsPerSecond;
    std::vector<std::string> journalRecords, compositionBlocks;
    for (const auto& record : audioRecords(records)) {
        compositionBlocks.push_back(littleEndianFloatBytes(std::get<JournalRecords::Audio>(record).frame.floatSamples));
        journalRecords.push_back(CaptureJournalCodec::encode(record));
    }
    const std::string stop = CaptureJournalCodec::encode(JournalRecords::StopIntent{{{"main", records - 1}}});
    const std::string seal = CaptureJournalCodec::encode(JournalRecords::Seal{records * blockSamples, std::string(64, 'a')});
    const std::string slot(CaptureManifestSlots::slotBytes, 'm');
    std::uint64_t syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto root = benchmarkRoot();
        std::filesystem::create_directories(root);
        const auto openFile = [&](const char* name) {
            const int fd = ::open((root / name).c_str(), O_WRONLY | O_CREAT, 0600);
            if (fd < 0) std::abort();
            return fd;
        };
        const int journal = openFile("capture.vmjr");
        const int composition = openFile("composition.f32");
        const int slots[2] = {openFile("manifest.0"), openFile("manifest.1")};
        for (const int fd : slots)
            if (::ftruncate(fd, CaptureManifestSlots::slotBytes) != 0 || ::fsync(fd) != 0) std::abort();
        std::uint64_t journalOffset = 0, compositionOffset = 0, generation = 0;
        syncs = 0;
        const auto append = [](int fd, const std::string& bytes, std::uint64_t& offset) {
            if (::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) != ssize_t(bytes.size())) std::abort();
            offset += bytes.size();
        };
        const auto sync = [&](int fd) {
            if (::fdatasync(fd) != 0) std::abort();
            ++syncs;
        };
        const auto commitSlot = [&] {
            const int fd = slots[++generation % 2];
            if (::pwrite(fd, slot.data(), slot.size(), 0) != ssize_t(slot.size())) std::abort();
            sync(fd);
        };
        state.ResumeTiming();
        for (std::uint64_t i = 0; i < records; ++i) {
            append(composition, compositionBlocks[i], compositionOffset);
            append(journal, journalRecords[i], journalOffset);
            if (i % recordsPerSecond == recordsPerSecond - 1 && i + 1 < records) {
                sync(composition);
                sync(journal);
                commitSlot();
            }
        }
        append(journal, stop, journalOffset);
        sync(composition);
        sync(journal);
        commitSlot();
        append(journal, seal, journalOffset);
        sync(journal);
        commitSlot();
        state.PauseTiming();
        for (const int fd : {journal, composition, slots[0], slots[1]}) ::close(fd);
        std::filesystem::remove_all(root);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * records * blockSamples * 4));
    state.counters["syncs"] = double(syncs);
}
BENCHMARK(BM_PlainWriteFdatasync60s)->Unit(benchmark::kMillisecond)->UseRealTime();

// Encoding one 20 ms audio record, as the writer does for every record it appends.
void BM_EncodeAudioRecord(benchmark::State& state) {
    const auto record = audioRecord(12345);
    for (auto _ : state) benchmark::DoNotOptimize(CaptureJournalCodec::encode(record));
}
BENCHMARK(BM_EncodeAudioRecord)->Unit(benchmark::kNanosecond);

// From the stop of a 20-minute take to its recordedLocal status: drain, stop manifest, two
// fingerprints of the 77 MB composition, seal and its manifest.
void BM_StopToRecordedLocal20min(benchmark::State& state) {
    const std::uint64_t records = 20 * 60 * recordsPerSecond;
    for (auto _ : state) {
        state.PauseTiming();
        Take take;
        auto batch = audioRecords(records);
        take.record(batch);
        state.ResumeTiming();
        take.stopAndSeal(records);
    }
}
BENCHMARK(BM_StopToRecordedLocal20min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The capture thread's cost per record: the ring offer and the wake signal, while the writer drains.
void BM_AdmitPerRecord(benchmark::State& state) {
    Take take;
    take.flush();
    std::vector<CaptureJournalRecord> batch;
    std::uint64_t sequence = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == batch.size()) {
            state.PauseTiming();
            take.flush();
            batch.clear();
            for (int i = 0; i < 1000; ++i, ++sequence) batch.push_back(audioRecord(sequence));
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(take.writer->admit(std::move(batch[next++])));
    }
    take.flush();
}
BENCHMARK(BM_AdmitPerRecord)->Unit(benchmark::kNanosecond);

// A writer from creation to its ready status, with its preparation stages as counters.
void BM_Preparation(benchmark::State& state) {
    CapturePreparationSnapshot snapshot;
    SystemClock timing;
    for (auto _ : state) {
        Take take(&timing);
        take.flush();
        state.PauseTiming();
        snapshot = take.writer->capturePreparationSnapshot();
        state.ResumeTiming();
    }
    state.counters["dictionary_ms"] = snapshot.dictionaryValidationMilliseconds;
    state.counters["root_ms"] = snapshot.rootPreparationMilliseconds;
    state.counters["admission_ms"] = snapshot.storageAdmissionMilliseconds;
    state.counters["files_ms"] = snapshot.takeFilePreparationMilliseconds;
    state.counters["commit_ms"] = snapshot.manifestCommitMilliseconds;
}
BENCHMARK(BM_Preparation)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
