/*
 * Creates a take's writer, prepares its files on a serial queue and publishes how far it has got.
 * The caller's thread checks the recipe, sizes the ring, offers the start record and queues the
 * preparation. The queue then validates the dictionary, admits the storage, creates and syncs the
 * files and commits the ready manifest, before it signals the drain for records that gathered
 * meanwhile. Status and preparation timings each have their own lock, so other threads can read
 * them without waiting for the queue. File handles, offsets and the manifest flag have none: they
 * are touched on the queue, to which the destructor also goes to close the files.
 */
#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Durability/CaptureJournalWriterDetail.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <fcntl.h>
#include <system_error>

namespace scrivet {

using CaptureJournalWriterDetail::recipeMismatch;

std::string_view toRaw(CaptureJournalWriter::Status::Kind kind) {
    using Kind = CaptureJournalWriter::Status::Kind;
    switch (kind) {
    case Kind::preparing: return "preparing";
    case Kind::ready: return "ready";
    case Kind::recording: return "recording";
    case Kind::stopping: return "stopping";
    case Kind::recordedLocal: return "recordedLocal";
    case Kind::tombstoned: return "tombstoned";
    case Kind::failed: return "failed";
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn when a new kind has no case above.
    return "failed";
}

namespace {
// Sizes the ring to hold the audio that may arrive before the first drain, plus room for control
// records. With the defaults, 10 s at 250 records/s gives 2500, and 16 more make 2516, which beats
// the handoff capacity of 32. With both settings at zero the floors give 0.1 s at 1 record/s,
// rounded up to 1, so 17, and the 32 wins.
std::int64_t ringCapacity(const CaptureJournalWriter::Options& options) {
    const double cold = std::max(options.coldProtectionSeconds, 0.1);
    const double rate = static_cast<double>(std::max<std::int64_t>(options.maximumAudioRecordsPerSecond, 1));
    // The cap also keeps the conversion to a 64-bit integer below in range, since converting a
    // double that does not fit is undefined.
    const double records = std::min(std::ceil(cold * rate), 1e15); // far beyond any real ring
    return std::max(options.handoffCapacity,
                    static_cast<std::int64_t>(records) + CaptureJournalWriter::coldControlHeadroom);
}
} // namespace

std::shared_ptr<CaptureJournalWriter> CaptureJournalWriter::create(std::filesystem::path rootURL,
                                                                   DurableTakeIdentity identity,
                                                                   DurableTakeRequestSnapshot recoveryRequest,
                                                                   std::string recoveryDictionary, Options options,
                                                                   Environment environment) {
    // Checked before construction because the constructor dereferences all three seams and already
    // reads the clock.
    if (!environment.fs || !environment.volume || !environment.clock) throw std::invalid_argument("writer seams missing");
    // These checks need no disk and fail on the caller's thread. Whether the dictionary's bytes
    // match the request's hash is checked later, in prepare(), and shows up as a failed status
    // instead of an exception here.
    if (!recoveryRequest.isValidForDurableCapture() || recoveryRequest.purpose != identity.purpose ||
        recoveryDictionary.size() > DurableTakeRequestSnapshot::maximumDictionaryBytes ||
        !manifestCapacityIsValid(identity, recoveryRequest))
        throw ScrivetError::invalidAudio(recipeMismatch);
    std::shared_ptr<CaptureJournalWriter> writer(new CaptureJournalWriter(
        std::move(rootURL), std::move(identity), std::move(recoveryRequest), std::move(recoveryDictionary), options,
        environment));
    if (options.attachCaptureIntegrity) options.attachCaptureIntegrity(writer->handoff_.integrity());
    // The writer owns the queue, so a strong reference held by the queue's handler would form a
    // cycle and the destructor would never run. Each task takes a strong reference only while it
    // works.
    const std::weak_ptr<CaptureJournalWriter> weak = writer;
    writer->writerQueue_->setSignalHandler([weak] {
        if (auto alive = weak.lock()) alive->drainOnWriterQueue();
    });
    // The journal's first record, before any producer runs.
    CaptureJournalRecord start = JournalRecords::Start{writer->identity_};
    writer->handoff_.offer(std::move(start));
    // The needed options are copied into the task, because `options` is gone once create()
    // returns. If the last outside reference goes before the task runs, the lock fails and no file
    // is created.
    writer->writerQueue_->async([weak, reserve = options.requiredReserveBytes, prewarmed = options.prewarmedStorageAdmission,
                                 authoritative = options.authoritativeStorageAdmission] {
        if (auto alive = weak.lock()) alive->prepare(reserve, prewarmed, authoritative);
    });
    return writer;
}

// Members are initialised in the order of their declaration in the class, not of this list. The
// paths build on rootURL_ and identity_, env_ refers into owners_, and the queued time reads
// env_.clock, so moving a declaration can make one read another too early.
CaptureJournalWriter::CaptureJournalWriter(std::filesystem::path rootURL, DurableTakeIdentity identity,
                                           DurableTakeRequestSnapshot recoveryRequest, std::string recoveryDictionary,
                                           const Options& options, Environment environment)
    : identity_(std::move(identity)), recoveryRequest_(std::move(recoveryRequest)), rootURL_(std::move(rootURL)),
      takeDirectory_(rootURL_ / identity_.takeID), journalURL_(takeDirectory_ / "capture.vmjr"),
      compositionURL_(takeDirectory_ / "composition.f32"), recoveryDirectory_(takeDirectory_ / "recovery"),
      dictionaryURL_(recoveryDirectory_ / "dictionary.json"),
      manifestURLs_{takeDirectory_ / "manifest.0", takeDirectory_ / "manifest.1"},
      recoveryDictionary_(std::move(recoveryDictionary)), owners_(std::move(environment)),
      env_{*owners_.fs, *owners_.volume, *owners_.clock},
      handoff_(ringCapacity(options), std::make_shared<CaptureIntegrityCounters>()),
      writerQueue_(std::make_unique<SerialQueue>("com.scrivet.capture-journal." + identity_.takeID)),
      preparationQueuedNanos_(env_.clock.uptimeNanos()),
      preparationGateForTesting_(options.preparationGateForTesting),
      onFirstAudioDurable_(options.onFirstAudioDurable) {
    // At least 0.1 s, so 100,000,000 ns. A value near or above the 64-bit limit (about 1.845e19)
    // becomes UINT64_MAX, as the plain conversion would be undefined.
    const double interval = std::max(options.forceInterval, 0.1) * 1e9;
    forceIntervalNanos_ = interval >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(interval);
}

CaptureJournalWriter::~CaptureJournalWriter() {
    writerQueue_->setSignalHandler(nullptr);
    // The last reference may go on the writer's own queue (its wake handler held it): then close here.
    runOnWriterQueue([this] { closeFilesIgnoringErrors(); });
}

// Runs the work in place when already on the queue, where a sync would wait for itself forever.
// Either way the work has finished on return, so callers may capture locals by reference.
void CaptureJournalWriter::runOnWriterQueue(const std::function<void()>& work) {
    if (writerQueue_->isCurrent())
        work();
    else
        writerQueue_->sync(work);
}

void CaptureJournalWriter::closeFilesIgnoringErrors() {
    journalHandle_.closeIgnoringErrors();
    compositionHandle_.closeIgnoringErrors();
}

// --- Status and snapshots ------------------------------------------------------------------------------

CaptureJournalWriter::Status CaptureJournalWriter::status() const { return currentStatus(); }

CaptureJournalWriter::Status CaptureJournalWriter::currentStatus() const {
    std::lock_guard lock(statusLock_);
    return status_;
}

// The handler is swapped and the status read under one lock, so a change is either in the returned
// value or goes to the new handler. A setStatus() that had already copied the old handler may
// still call it after this returns.
CaptureJournalWriter::Status CaptureJournalWriter::installStatusHandler(StatusHandler handler) {
    std::lock_guard lock(statusLock_);
    onStatus_ = handler ? std::make_shared<StatusHandler>(std::move(handler)) : nullptr;
    return status_;
}

void CaptureJournalWriter::setStatus(Status status) {
    std::shared_ptr<StatusHandler> handler;
    {
        std::lock_guard lock(statusLock_);
        status_ = status;
        handler = onStatus_;
    }
    // Called without the lock, so the handler may itself call status() or installStatusHandler().
    // The shared copy keeps it alive if it is replaced during the call.
    if (handler) (*handler)(status);
}

// The flag has no lock and belongs to the queue, so the read goes there and, from another thread,
// waits behind a running preparation.
bool CaptureJournalWriter::hasCommittedManifest() {
    bool committed = false;
    runOnWriterQueue([&] { committed = committedManifest_; });
    return committed;
}

CapturePreparationSnapshot CaptureJournalWriter::capturePreparationSnapshot() const {
    std::lock_guard lock(preparationLock_);
    // Once completed, the stored total stays fixed. Before that, the copy gets the time elapsed up
    // to this call.
    if (preparationSnapshot_.completed) return preparationSnapshot_;
    auto copy = preparationSnapshot_;
    copy.totalMilliseconds = millisecondsSince(preparationQueuedNanos_);
    return copy;
}

double CaptureJournalWriter::millisecondsSince(std::uint64_t startNanos) const {
    const auto now = env_.clock.uptimeNanos();
    // A start later than now yields 0 instead of an unsigned wrap to a huge duration. From
    // 1,000,000 to 6,000,000 ns gives 5 ms.
    return now < startNanos ? 0.0 : double(now - startNanos) / 1e6;
}

// Callers name the stage about to begin and store the duration of the one just ended. One lock
// covers both, so a snapshot never shows the new stage without that duration.
void CaptureJournalWriter::setStage(const std::string& stage,
                                    const std::function<void(CapturePreparationSnapshot&)>& update) {
    std::lock_guard lock(preparationLock_);
    preparationSnapshot_.stage = stage;
    if (update) update(preparationSnapshot_);
}

// --- Preparation -------------------------------------------------------------------------------------

void CaptureJournalWriter::prepare(std::int64_t requiredReserveBytes, std::optional<CaptureStorageAdmission> prewarmed,
                                   std::optional<CaptureStorageAdmission> authoritative) {
    try {
        if (preparationGateForTesting_) preparationGateForTesting_();
        const double waited = millisecondsSince(preparationQueuedNanos_);
        setStage("dictionary_validation", [&](auto& s) {
            s.queueWaitMilliseconds = waited;
            s.totalMilliseconds = waited;
        });

        auto stageStart = env_.clock.uptimeNanos();
        if (Sha256::hex(recoveryDictionary_) != recoveryRequest_.dictionarySHA256)
            throw ScrivetError::invalidAudio(recipeMismatch);
        // The decoded result is dropped: this only proves that the bytes parse. Any decoding error
        // is reported as the same recipe mismatch.
        try {
            (void)UserDictionary::decode(recoveryDictionary_);
        } catch (const std::exception&) {
            throw ScrivetError::invalidAudio(recipeMismatch);
        }
        const double validation = millisecondsSince(stageStart);
        setStage("root_preparation", [&](auto& s) { s.dictionaryValidationMilliseconds = validation; });

        stageStart = env_.clock.uptimeNanos();
        env_.fs.createDirectories(rootURL_);
        DurableFiles::harden(env_.fs, rootURL_, true);
        const double root = millisecondsSince(stageStart);
        setStage("storage_admission", [&](auto& s) { s.rootPreparationMilliseconds = root; });

        stageStart = env_.clock.uptimeNanos();
        const Date now = env_.clock.now();
        std::optional<CaptureStorageAdmission> admission;
        bool usedPrewarmed = false;
        // An authoritative admission is taken as it stands, without the budget check below. A
        // prewarmed one must pass validation, or a fresh assessment replaces it, and in both cases
        // the budget is checked again.
        if (authoritative) {
            admission = authoritative;
            usedPrewarmed = true;
        } else {
            if (prewarmed) {
                admission = CaptureStorageBudget::validatedPrewarmed(*prewarmed, env_.volume, rootURL_, requiredReserveBytes,
                                                                     now, CaptureStorageBudget::maximumPrewarmedAge);
                usedPrewarmed = admission.has_value();
            }
            if (!admission) admission = CaptureStorageBudget::assess(env_.fs, env_.volume, rootURL_, requiredReserveBytes, now);
            // With a budget of 1,000,000,000 bytes, 700,000,000 unresolved and a reserve of
            // 384,000,000, the need is 1,084,000,000 and the take is refused. A negative reserve
            // counts as zero.
            if (admission->budgetBytes < admission->unresolvedBytes + std::max<std::int64_t>(requiredReserveBytes, 0))
                throw ScrivetError::invalidAudio("Pending recordings use the reserved storage budget");
        }
        const double storage = millisecondsSince(stageStart);
        setStage("take_file_preparation", [&](auto& s) {
            s.storageAdmissionMilliseconds = storage;
            s.usedPrewarmedAdmission = usedPrewarmed;
            if (usedPrewarmed)
                s.prewarmedAdmissionAgeMilliseconds =
                    std::max(std::chrono::duration<double, std::milli>(now - admission->assessedAt).count(), 0.0);
        });

        stageStart = env_.clock.uptimeNanos();
        prepareTakeFiles();
        const double files = millisecondsSince(stageStart);
        setStage("manifest_commit", [&](auto& s) { s.takeFilePreparationMilliseconds = files; });

        stageStart = env_.clock.uptimeNanos();
        commitManifest(CaptureManifestState::ready);
        // The handler runs before the "complete" stage is set, so a preparation snapshot taken
        // inside it still shows "manifest_commit" and is not completed.
        setStatus({Status::Kind::ready, {}});
        const double commit = millisecondsSince(stageStart);
        const double total = millisecondsSince(preparationQueuedNanos_);
        setStage("complete", [&](auto& s) {
            s.manifestCommitMilliseconds = commit;
            s.totalMilliseconds = total;
            s.completed = true;
        });
    } catch (...) {
        const auto error = std::current_exception();
        // Without slots made by this writer there is nowhere to record the failure; a directory
        // refused for holding an earlier recording stays untouched. An error while committing here
        // is only logged, so the status keeps the original cause.
        if (slotsCreated_) {
            try {
                forceJournalThenManifest(CaptureManifestState::failed);
            } catch (const std::exception& e) {
                Log("durability", "writer").error(std::string("failed manifest not committed: ") + e.what());
            }
        }
        const double total = millisecondsSince(preparationQueuedNanos_);
        setStage("failed", [&](auto& s) {
            s.completed = true;
            s.totalMilliseconds = total;
        });
        setStatus(Status::failed(Log::describe(error)));
        return;
    }
    // Wakes the drain for the start record and whatever was admitted during preparation. The
    // failure path returns before this.
    writerQueue_->signal();
}

void CaptureJournalWriter::prepareTakeFiles() {
    auto& fs = env_.fs;
    // A take directory that already holds audio belongs to an earlier writer (or recovery): nothing
    // here may change it, its slots least of all.
    for (const auto* path : {&journalURL_, &compositionURL_}) {
        // A missing file sets the error code and passes, as does an empty one, so a directory left
        // before any byte reached these two files can be used again.
        std::error_code error;
        const auto size = std::filesystem::file_size(*path, error);
        if (!error && size > 0) throw ScrivetError::invalidAudio("capture take directory already holds a recording");
    }
    // Set only after the check above, so a refused directory is never marked as begun by this
    // writer.
    beganTakeDirectory_ = true;
    fs.createDirectories(takeDirectory_);
    DurableFiles::harden(fs, takeDirectory_, true);
    fs.createDirectories(recoveryDirectory_);
    DurableFiles::harden(fs, recoveryDirectory_, true);
    // Every file is made first and synced after: the first sync commits all of their creations, so
    // that the take's first audio waits for one commit of the file system rather than one per file.
    DurableFiles::precreate(fs, journalURL_, 0);
    DurableFiles::precreate(fs, compositionURL_, 0);
    {
        DurableFiles::precreate(fs, dictionaryURL_, 0);
        DurableFile dictionary(fs, fs.open(dictionaryURL_, O_WRONLY, 0600));
        fs.pwrite(dictionary.fd(), recoveryDictionary_, 0);
        // Cuts off the tail if a longer file was already there: 80 new bytes over 120 old ones
        // would otherwise leave 40 stale bytes at the end.
        fs.ftruncate(dictionary.fd(), recoveryDictionary_.size());
        dictionary.close();
    }
    DurableFiles::precreate(fs, manifestURLs_[0], CaptureManifestSlots::slotBytes);
    DurableFiles::precreate(fs, manifestURLs_[1], CaptureManifestSlots::slotBytes);
    // Set before the syncs, so that if one of them fails, prepare() can still try to commit a
    // failed manifest.
    slotsCreated_ = true;
    for (const auto* path : {&journalURL_, &compositionURL_, &dictionaryURL_, &manifestURLs_[0], &manifestURLs_[1]})
        DurableFiles::force(fs, *path);
    // Syncing a file does not by itself guarantee that its directory entry survives a power cut.
    // The directories go from the inside out, ending with the root, which holds the entry of the
    // take directory.
    DurableFiles::forceDirectory(fs, recoveryDirectory_);
    DurableFiles::forceDirectory(fs, takeDirectory_);
    DurableFiles::forceDirectory(fs, rootURL_);
    journalHandle_ = DurableFile(fs, fs.open(journalURL_, O_WRONLY, 0600));
    compositionHandle_ = DurableFile(fs, fs.open(compositionURL_, O_WRONLY, 0600));
    journalOffset_ = fs.size(journalHandle_.fd());
    compositionLength_ = fs.size(compositionHandle_.fd());
    // Set last, so it is true only once both handles are open and both offsets are known.
    prepared_ = true;
}

} // namespace scrivet
