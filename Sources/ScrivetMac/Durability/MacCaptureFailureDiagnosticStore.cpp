/*
 * Writes one JSON line per failed capture to a file in the durable root and keeps that file
 * bounded. appendAsync() posts a job to a single serial queue, and the job creates the directory,
 * encodes the line, appends it and trims the file, in that order. remove() and flush() go through
 * the same queue, so they take effect after the appends posted before them. Failures end inside
 * append() and never reach the code that reported the capture.
 */
#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace scrivet {

namespace {

// Constructed on first use and shared by appendAsync(), remove() and flush(); their ordering rests
// on this being one and the same queue.
SerialQueue& diagnosticsQueue() {
    static SerialQueue queue{std::string(MacCaptureFailureDiagnosticStore::queueLabel)};
    return queue;
}

std::filesystem::path fileIn(const std::filesystem::path& rootURL) {
    return rootURL / MacCaptureFailureDiagnosticStore::fileName;
}

// Appends `bytes` at the file's end, creating the file when nothing is there; false on any failure.
bool appendBytes(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // The position is set once, before the loop. That is enough because the queue runs one append
    // at a time, so nothing else moves the end of the file in between.
    bool written = ::lseek(fd, 0, SEEK_END) >= 0;
    while (written && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A signal that arrives before any byte was written is no failure: the same bytes are
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, otherwise a write that makes no progress would loop
        // forever. A short write drops what was taken and continues with the rest.
        if (n <= 0) written = false;
        else bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closed whatever happened before, so the descriptor does not leak; an error that surfaces
    // only at close also makes the append fail.
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

} // namespace

std::string MacCaptureFailureDiagnosticStore::encodeLine(const std::string& takeID,
                                                         std::optional<CaptureHandoffAdmission> admissionFailure,
                                                         const CaptureHandoffSnapshot& handoff,
                                                         const CapturePreparationSnapshot& preparation,
                                                         Date recordedAt) {
    Json record = Json::object();
    record["schema"] = schema;
    record["recordedAt"] = Iso8601::format(recordedAt);
    record["takeID"] = takeID;
    // Without a refused admission the failure is put down to the writer, so the key is present in
    // every record.
    record["admissionFailure"] = admissionFailure ? std::string(toRaw(*admissionFailure)) : "writerFailure";
    record["handoffCapacity"] = handoff.capacity;
    record["handoffDepth"] = handoff.depth;
    record["handoffHighWaterMark"] = handoff.highWaterMark;
    record["acceptedRecords"] = handoff.acceptedRecords;
    record["acceptedAudioRecords"] = handoff.acceptedAudioRecords;
    record["acceptedAudioSamples"] = handoff.acceptedAudioSamples;
    // A measurement that was not taken leaves its key out; it is not written as null or 0, which
    // would look like a measured value.
    if (handoff.acceptedAudioSpanMilliseconds) record["acceptedAudioSpanMs"] = *handoff.acceptedAudioSpanMilliseconds;
    if (handoff.observedAudioRecordsPerSecond)
        record["observedAudioRecordsPerSecond"] = *handoff.observedAudioRecordsPerSecond;
    record["preparationStage"] = preparation.stage;
    record["preparationCompleted"] = preparation.completed;
    record["preparationUsedPrewarm"] = preparation.usedPrewarmedAdmission;
    record["preparationQueueWaitMs"] = preparation.queueWaitMilliseconds;
    record["preparationDictionaryMs"] = preparation.dictionaryValidationMilliseconds;
    record["preparationRootMs"] = preparation.rootPreparationMilliseconds;
    record["preparationAdmissionMs"] = preparation.storageAdmissionMilliseconds;
    record["preparationFilesMs"] = preparation.takeFilePreparationMilliseconds;
    record["preparationManifestMs"] = preparation.manifestCommitMilliseconds;
    record["preparationTotalMs"] = preparation.totalMilliseconds;
    return dumpJson(record, false);
}

void MacCaptureFailureDiagnosticStore::appendAsync(std::filesystem::path rootURL, std::string takeID,
                                                   std::optional<CaptureHandoffAdmission> admissionFailure,
                                                   CaptureHandoffSnapshot handoff,
                                                   CapturePreparationSnapshot preparation,
                                                   const Clock& clock) {
    // The values move into the job because the caller's copies may be gone when it runs; the clock
    // alone is held by reference.
    diagnosticsQueue().post([rootURL = std::move(rootURL), takeID = std::move(takeID), admissionFailure,
                             handoff = std::move(handoff), preparation = std::move(preparation), &clock] {
        append(rootURL, takeID, admissionFailure, handoff, preparation, clock);
    });
}

void MacCaptureFailureDiagnosticStore::append(const std::filesystem::path& rootURL, const std::string& takeID,
                                              std::optional<CaptureHandoffAdmission> admissionFailure,
                                              const CaptureHandoffSnapshot& handoff,
                                              const CapturePreparationSnapshot& preparation, const Clock& clock) {
    std::error_code error;
    // A directory that already exists is no error here, so this also works for every append after
    // the first.
    std::filesystem::create_directories(rootURL, error);
    if (error) return;
    std::string line;
    try {
        line = encodeLine(takeID, admissionFailure, handoff, preparation, clock.now());
    } catch (const std::exception& failure) {
        // A value that JSON cannot hold: the record is dropped.
        captureDurabilityLog().error("capture failure diagnostics dropped take=" + takeID +
                                     " error=" + std::string(failure.what()));
        return;
    }
    line.push_back('\n');
    const auto path = fileIn(rootURL);
    // A failed append ends here, so the file is trimmed only after a line was added in full.
    if (!appendBytes(path, line)) return;
    try {
        trimIfNeeded(path);
    } catch (const std::exception& failure) {
        // The file stays over its limit until the next successful append trims it.
        captureDurabilityLog().error("capture failure diagnostics not trimmed error=" + std::string(failure.what()));
    }
}

// For example, a file of 262,200 bytes is over the limit: the first 131,128 bytes go, leaving
// 131,072, and then everything up to and including the first line feed, which is normally the tail
// of a line cut in two. A file of exactly 262,144 bytes stays untouched.
void MacCaptureFailureDiagnosticStore::trimIfNeeded(const std::filesystem::path& fileURL) {
    const auto size = std::filesystem::file_size(fileURL); // throws filesystem_error
    if (size <= maximumBytes) return;
    const auto bytes = AtomicFile::read(fileURL);
    if (!bytes) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory), fileURL.string());
    std::string_view kept(*bytes);
    // The size was taken before the read, so the bytes read are measured again; with fewer than
    // keepBytes the subtraction would wrap around. `kept` only views `bytes`, which must therefore
    // live until the write returns.
    if (kept.size() > keepBytes) kept.remove_prefix(kept.size() - keepBytes);
    if (const auto lineFeed = kept.find('\n'); lineFeed != std::string_view::npos) kept.remove_prefix(lineFeed + 1);
    AtomicFile::write(fileURL, kept, 0666);
}

void MacCaptureFailureDiagnosticStore::remove(const std::filesystem::path& rootURL) {
    // The job may capture by reference because the call waits for it to finish.
    diagnosticsQueue().sync([&] {
        std::error_code ignored;
        std::filesystem::remove(fileIn(rootURL), ignored);
    });
}

void MacCaptureFailureDiagnosticStore::flush() {
    // The empty job does no work itself; waiting for its turn on the serial queue is what waits
    // for the earlier ones.
    diagnosticsQueue().sync([] {});
}

} // namespace scrivet
