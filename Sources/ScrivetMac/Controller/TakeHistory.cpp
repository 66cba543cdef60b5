/*
 * Turns a finished take into a history row and moves its audio clip to and from the account's
 * storage. Clip work is split in two: checks and store changes run on the main sequence, encoding
 * and transfer run in a task of tasks_, and postAndReply brings the task's result back to the main
 * queue. An upload passes through these steps as one shared Upload object, which archiveClip
 * fills, the task completes and recordAndLink reads. Clips are uploaded or downloaded only while
 * the engine given to setSyncEngine is alive; rows are committed without it.
 */
#include "ScrivetMac/Controller/TakeHistory.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/AccountData/DictationClipRecord.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/PostAndReply.hpp"
#include "ScrivetCore/Support/RequiredDependency.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <algorithm>

namespace scrivet {

namespace {

constexpr double wavBytesPerSecond = 32'000; // 16-bit mono samples at 16,000 Hz
constexpr double clipSampleRate = 16'000;

// The canonical form of a durable take's identifier: a UUID whose string, lower-cased, is the
// identifier lower-cased. Anything else is the identifier of no durable take.
std::optional<Uuid> canonicalTakeUUID(const std::string& takeID) {
    // Parsing alone is not enough: the round trip also turns away a spelling that parses but
    // differs from what lowercaseString() writes. A difference in letter case alone passes.
    const auto uuid = Uuid::parse(takeID);
    if (!uuid || uuid->lowercaseString() != Text::lowercased(takeID)) return std::nullopt;
    return uuid;
}

// Built on the first call. The initialisation of a function-local static is thread-safe, which
// matters here because both the main thread and the clip tasks log through it.
const Log& historyLog() {
    static const Log log("com.scrivet.mac", "take-history");
    return log;
}

} // namespace

namespace HistoryPlaybackTrace {
const Log& logger() {
    static const Log log("com.scrivet.mac", "history");
    return log;
}
} // namespace HistoryPlaybackTrace

// One clip on its way: what the background part needs, and what it found for the record. While it
// lives, it counts as a clip in flight.
struct TakeHistory::Upload {
    // The parameter hides the member of the same name and is already moved from in the body, so
    // the count has to go through this->state.
    Upload(std::shared_ptr<State> state, const Dependencies& deps) : state(std::move(state)), deps(deps) {
        ++this->state->inFlight;
    }
    // Runs when the last holder of the job lets go, be it the task, the reply or the record push's
    // callback, so an early return needs no bookkeeping of its own.
    ~Upload() { --state->inFlight; }
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;

    // Shared with the service, because a job may outlive it and its destructor still has to reach
    // the counter.
    std::shared_ptr<State> state;
    // A copy, so that the task does not read the service's members from another thread. The raw
    // pointers in it must stay valid while the task runs.
    Dependencies deps;
    Uuid historyID;
    std::string wav;
    std::string userId;
    // The engine that was current when the clip was archived: a later setSyncEngine() does not
    // redirect the record. Weak, so a queued clip does not keep an ended account's engine alive.
    std::weak_ptr<SyncEngine> engine;
    double durationSec = 0;
    std::string clipID;
    std::string storagePath;
    std::int64_t bytes = 0;
};

std::shared_ptr<TakeHistory> TakeHistory::make(Dependencies dependencies) {
    return std::shared_ptr<TakeHistory>(new TakeHistory(std::move(dependencies)));
}

// deps_ is declared before clock_ and so is initialised first; the clock must be read from deps_,
// since the parameter has been moved from.
TakeHistory::TakeHistory(Dependencies dependencies)
    : deps_(std::move(dependencies)), clock_(requiredClock(deps_.clock, "TakeHistory")) {
    if (!deps_.encode) deps_.encode = [](std::string_view wav) { return ClipStorage::encodeAAC(wav, clipSampleRate); };
}

TakeHistory::~TakeHistory() { shutdown(); }

void TakeHistory::shutdown() { tasks_.shutdown(); }

void TakeHistory::setSyncEngine(std::weak_ptr<SyncEngine> engine) {
    sequence_.assertOnSequence("TakeHistory::setSyncEngine");
    syncEngine_ = std::move(engine);
}

// The size is compared first because the subtraction is unsigned and would wrap for a file shorter
// than its header. For example, 64,044 bytes leave 64,000 after the header, which is 2.0 seconds.
double TakeHistory::clipDurationSeconds(std::size_t wavBytes) {
    return wavBytes <= WAVEncoder::headerSize ? 0.0 : static_cast<double>(wavBytes - WAVEncoder::headerSize) / wavBytesPerSecond;
}

// A missing or non-canonical identifier appends a new row, which counts as a first completion. A
// canonical one completes the pending row of that UUID, and the store tells whether this was the
// first time. An empty result means the store threw.
std::optional<TakeHistoryService::Commit> TakeHistory::commitHistory(
    const std::optional<std::string>& durableTakeID, const std::string& raw, const std::string& cleaned, bool usedLLM,
    const std::string& wav, const std::optional<std::vector<std::string>>& promptTerms,
    const std::optional<std::vector<std::string>>& hintTerms, const std::optional<std::string>& appName,
    const std::string& mode, const std::optional<std::string>& language) {
    sequence_.assertOnSequence("TakeHistory::commitHistory");
    AppStore::TakeResult take{raw, cleaned, usedLLM, wav, promptTerms, hintTerms, appName, mode, language};
    const auto uuid = durableTakeID ? canonicalTakeUUID(*durableTakeID) : std::nullopt;
    if (!uuid) return Commit{deps_.store->appendHistory(take), true};

    bool firstCompletion = false;
    try {
        firstCompletion = deps_.store->completePendingHistory(*uuid, *durableTakeID, take);
    } catch (...) {
        // The caller tells the user; the take keeps its pending row and its durable entry.
        historyLog().error("durable history completion failed " + Log::kv("take", *durableTakeID) + " " +
                           Log::kv("error", Log::describe(std::current_exception())));
        return std::nullopt;
    }
    // Reached only when the store has completed the row, so a failed completion is not reported as
    // final. The coordinator gets the identifier in lower case, the store as it was received.
    if (deps_.durability) deps_.durability->historyFinalized(Text::lowercased(*durableTakeID));
    return Commit{*uuid, firstCompletion};
}

// Returns before encoding starts. A missing precondition ends it silently, and the row stays as it
// is, without a linked clip.
void TakeHistory::archiveClip(const Uuid& historyID, const std::string& wav) {
    sequence_.assertOnSequence("TakeHistory::archiveClip");
    if (wav.size() <= WAVEncoder::headerSize) return; // no audio behind the header
    if (!deps_.sessions || !deps_.sessions->isSignedIn()) return;
    const auto session = deps_.sessions->current();
    if (!session) return;
    const auto engine = syncEngine_.lock();
    if (!engine || tasks_.isShutDown()) return;

    auto job = std::make_shared<Upload>(state_, deps_);
    job->historyID = historyID;
    job->wav = wav;
    job->userId = session->userId;
    job->engine = engine;
    job->durationSec = std::max(0.0, clipDurationSeconds(wav.size()));

    postAndReply(
        tasks_, *deps_.mainQueue, weak_.weak(),
        [job](const CancelToken& token) {
            auto data = job->deps.encode(job->wav);
            if (!data) return false;
            job->clipID = Uuid::random().lowercaseString();
            job->storagePath = ClipStorage::legacyPath(job->userId, job->clipID);
            // Has to be read before the upload below, which moves the data away.
            job->bytes = static_cast<std::int64_t>(data->size());
            try {
                const SupabaseSync storage(job->deps.config, job->deps.sessions, job->deps.http, *job->deps.clock);
                ClipStorage::upload(std::move(*data), job->storagePath, storage, token);
            } catch (...) {
                // A clip that cannot be uploaded (or whose upload was cancelled) is simply not linked;
                // the row keeps its local audio.
                if (!token.stop_requested())
                    historyLog().error("clip upload failed " +
                                       Log::kv("error", Log::describe(std::current_exception())));
                return false;
            }
            job->wav.clear();
            return true;
        },
        [job](TakeHistory& self, bool uploaded) {
            if (uploaded) self.recordAndLink(job);
        });
}

// Tries the local files first and the network last. Local hits and refusals call `done` before
// this method returns, while a download calls it later from the main queue, so a caller must cope
// with both.
void TakeHistory::ensureClipCached(const HistoryItem& item,
                                   std::function<void(std::optional<std::filesystem::path>)> done) {
    sequence_.assertOnSequence("TakeHistory::ensureClipCached");
    const AudioArchive& audio = deps_.store->audio();
    if (audio.exists(item.wavRelPath)) return done(audio.url(*item.wavRelPath));
    if (audio.exists(item.m4aRelPath)) return done(audio.url(*item.m4aRelPath));
    if (!item.audioClipID || item.audioClipID->empty()) return done(std::nullopt);
    if (!deps_.sessions || !deps_.sessions->isSignedIn()) return done(std::nullopt);
    const auto engine = syncEngine_.lock();
    if (!engine || tasks_.isShutDown()) return done(std::nullopt);
    // Looked up here, on the main sequence, so that the task carries only the path and does not
    // touch the engine.
    const std::optional<std::string> path = engine->clipStoragePath(*item.audioClipID);
    if (!path) return done(std::nullopt);

    const std::string row = item.id.lowercaseString();
    postAndReply(
        tasks_, *deps_.mainQueue, weak_.weak(),
        [deps = deps_, path = *path, row](const CancelToken& token) {
            std::optional<std::string> data;
            try {
                const SupabaseSync storage(deps.config, deps.sessions, deps.http, *deps.clock);
                data = ClipStorage::download(path, storage, token);
            } catch (const ClipStorage::ClipError& error) {
                if (error.kind() == ClipStorage::ClipError::Kind::downloadRejected)
                    HistoryPlaybackTrace::logger().notice("clip download rejected status=" +
                                                          std::to_string(error.status()) + " row=" + row);
                else
                    HistoryPlaybackTrace::logger().notice("clip download failed class=transport row=" + row);
            } catch (...) {
                // A download cut short by the service's shutdown is no transport failure.
                if (!token.stop_requested())
                    HistoryPlaybackTrace::logger().notice("clip download failed class=transport row=" + row);
            }
            return data;
        },
        [historyID = item.id, row, done = std::move(done)](TakeHistory& self, std::optional<std::string> data) {
            if (!data) return done(std::nullopt);
            // A failed write leaves the location empty, and `done` then receives the same answer
            // as for a failed download.
            auto location = self.deps_.store->cacheDownloadedM4A(historyID, *data);
            if (!location) HistoryPlaybackTrace::logger().notice("clip cache write failed row=" + row);
            done(std::move(location));
        });
}

// The reply to a successful upload. The engine is locked anew because the account may have ended
// while the upload ran.
void TakeHistory::recordAndLink(const std::shared_ptr<Upload>& job) {
    sequence_.assertOnSequence("TakeHistory::recordAndLink");
    const auto engine = job->engine.lock();
    if (!engine || tasks_.isShutDown()) return;
    DictationClipRecord record;
    record.id = job->clipID;
    record.historyID = job->historyID.lowercaseString();
    record.storagePath = job->storagePath;
    record.codec = "aac";
    record.bitrate = ClipStorage::bitRate;
    record.bytes = job->bytes;
    record.durationSec = job->durationSec;
    record.createdAt = clock_.now();
    record.modifiedAt = record.createdAt;
    // The row is linked only from this callback, so it does not point to a clip the server has not
    // committed. The callback holds the job, which keeps the clip counted as in flight, but holds
    // the service weakly, as it may run after the service is gone.
    engine->recordClipAndPushNow(std::move(record), nullptr, [weak = weak_.weak(), job](bool committed) {
        if (!committed) return;
        if (auto* self = weak.get(); self && !self->tasks_.isShutDown())
            self->deps_.store->attachClip(job->historyID, job->clipID);
    });
}

} // namespace scrivet
