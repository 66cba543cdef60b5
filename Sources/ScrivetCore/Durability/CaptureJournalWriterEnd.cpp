/*
 * Brings a take to its end by stopping, sealing, failing or deleting it. The stop, seal and
 * tombstone calls put a control record into handoff_ and signal the writer queue; the record is
 * checked and written later, when the queue drains. The other ways to end a take run on the queue
 * and drain first, so that records already handed over keep their place ahead of the ending. A
 * stop intent must be written before a seal, while a tombstone is taken at any point and removes
 * the take's files.
 */
#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"

#include "ScrivetCore/Durability/CaptureJournalWriterDetail.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Support/Log.hpp"

namespace scrivet {

using namespace JournalRecords;

// True says that the record was queued, not that it was written. When it is drained, the cursors
// must equal the written ones exactly: after main frames 0 to 41 that is {main: 41}, and with no
// audio an empty map.
bool CaptureJournalWriter::stopIntent(std::map<std::string, std::uint64_t> finalSourceCursors) {
    const bool enqueued = handoff_.enqueueTerminalControl(StopIntent{std::move(finalSourceCursors)});
    writerQueue_->signal();
    return enqueued;
}

bool CaptureJournalWriter::seal(std::uint64_t finalComposedFrameCount, std::string composedHash) {
    const bool enqueued = handoff_.enqueueTerminalControl(Seal{finalComposedFrameCount, std::move(composedHash)});
    writerQueue_->signal();
    return enqueued;
}

bool CaptureJournalWriter::tombstone(std::string reason, std::uint64_t deleteGeneration) {
    const bool enqueued = handoff_.enqueueTerminalControl(Tombstone{deleteGeneration, std::move(reason)});
    writerQueue_->signal();
    return enqueued;
}

void CaptureJournalWriter::sealFromDurableComposition(std::uint64_t finalComposedFrameCount) {
    writerQueue_->async([weak = weak_from_this(), finalComposedFrameCount] {
        auto self = weak.lock();
        if (!self) return;
        self->drainOnWriterQueue();
        // The drain may have handled a tombstone, which closes the journal, so this is tested
        // after it.
        if (!self->prepared_ || !self->journalHandle_.isOpen()) return;
        try {
            // The hash comes from the file, so the caller supplies only the frame count. Without a
            // written stop intent, writeRecord refuses the seal.
            const auto fingerprint = self->compositionFingerprint();
            if (fingerprint.frames != finalComposedFrameCount)
                throw ScrivetError::invalidAudio("foreground and durable frame counts differ");
            self->writeRecord(Seal{finalComposedFrameCount, fingerprint.hash});
        } catch (...) {
            self->failOnQueue(Log::describe(std::current_exception()));
        }
    });
}

void CaptureJournalWriter::waitForQueuedWork() {
    runOnWriterQueue([this] { drainOnWriterQueue(); });
}

bool CaptureJournalWriter::stopWritten() const {
    std::lock_guard lock(stopWrittenLock_);
    return stopWritten_;
}

void CaptureJournalWriter::waitUntilStopWritten() {
    // On the queue itself the block below could not run while this call waits, so the work is done
    // in place.
    if (writerQueue_->isCurrent()) return drainOnWriterQueue();
    // A mark behind what is queued ends the wait when the stop never comes (a failed or ended writer).
    auto reached = std::make_shared<bool>(false); // under stopWrittenLock_
    // The wait can return on the stop alone, before this block has finished, so the block shares
    // ownership of the mark.
    writerQueue_->async([weak = weak_from_this(), reached] {
        auto self = weak.lock();
        if (!self) return;
        self->drainOnWriterQueue();
        std::lock_guard lock(self->stopWrittenLock_);
        *reached = true;
        self->stopWrittenChanged_.notify_all();
    });
    std::unique_lock lock(stopWrittenLock_);
    stopWrittenChanged_.wait(lock, [&] { return stopWritten_ || *reached; });
}

void CaptureJournalWriter::fail(std::string reason) {
    writerQueue_->async([weak = weak_from_this(), reason = std::move(reason)] {
        auto self = weak.lock();
        if (!self) return;
        self->drainOnWriterQueue();
        if (!self->prepared_ || !self->journalHandle_.isOpen()) return;
        self->failOnQueue(reason);
    });
}

// Goes past writeRecord and its order check, so a tombstone is taken even after a seal. The record
// and the tombstoned manifest are synced before the first removal, so an interruption in between
// leaves a manifest that says the take is deleted.
void CaptureJournalWriter::handleTombstone(const CaptureJournalRecord& record) {
    const std::string encoded = CaptureJournalCodec::encode(record);
    env_.fs.pwrite(journalHandle_.fd(), encoded, journalOffset_);
    journalOffset_ += encoded.size();
    forceJournalThenManifest(CaptureManifestState::tombstoned);
    setStatus({Status::Kind::tombstoned, {}});
    persistDeletionTombstoneAndUnlink();
}

void CaptureJournalWriter::persistDeletionTombstoneAndUnlink() {
    auto& fs = env_.fs;
    journalHandle_.close();
    compositionHandle_.close();
    // The ledger entry comes before the removals: if the append throws, no file has been removed.
    CaptureDeletionLedgerAppender::shared().append({identity_.ownerID, identity_.takeID, true}, rootURL_, fs);
    for (const auto* path : {&journalURL_, &compositionURL_, &manifestURLs_[0], &manifestURLs_[1], &takeDirectory_}) {
        try {
            if (path == &takeDirectory_)
                fs.removeAll(*path);
            else
                fs.remove(*path);
        } catch (const std::exception& e) {
            Log("durability", "writer").error(std::string("could not remove a deleted take's file: ") + e.what());
        }
    }
    DurableFiles::forceDirectory(fs, rootURL_);
}

void CaptureJournalWriter::invalidateAndWait(std::string reason) {
    const auto generation = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock.now().time_since_epoch()).count());
    handoff_.enqueueTerminalControl(Tombstone{generation, std::move(reason)});
    writerQueue_->signal();
    runOnWriterQueue([this] {
        drainOnWriterQueue();
        // A prepared writer has deleted the take in the drain. An unprepared one left the drain
        // early, and the lines below clear up instead.
        if (currentStatus().kind == Status::Kind::tombstoned) return;
        closeFilesIgnoringErrors();
        const bool ownsDirectory = beganTakeDirectory_;
        prepared_ = false;
        setStatus({Status::Kind::tombstoned, {}});
        // Only a directory this writer began may go: a take directory that an earlier recording
        // left behind made preparation fail before anything in it changed.
        if (!ownsDirectory) return;
        try {
            env_.fs.removeAll(takeDirectory_);
            DurableFiles::forceDirectory(env_.fs, rootURL_);
        } catch (const std::exception& e) {
            Log("durability", "writer").error(std::string("could not remove an invalidated take: ") + e.what());
        }
    });
}

} // namespace scrivet
