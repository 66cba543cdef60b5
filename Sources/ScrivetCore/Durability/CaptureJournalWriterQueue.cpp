/*
 * Moves capture records from their producers into the journal and keeps the composition file and
 * the manifest in step with it. Producers hand records to handoff_ and signal; the drain takes
 * them as a batch on the writer queue, checks the order of each, writes it and then advances the
 * cursors and flags. A force syncs the composition and the journal before it commits a manifest
 * that names their lengths. Offsets, cursors and stop flags are used here without a lock, so that
 * code must stay on the writer queue; what other threads read goes through a lock or an atomic.
 */
#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"

#include "ScrivetCore/Durability/CaptureJournalWriterDetail.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <bit>
#include <fcntl.h>
#include <limits>

namespace scrivet {

using namespace JournalRecords;

// --- Producer side -------------------------------------------------------------------------------------

CaptureHandoffAdmission CaptureJournalWriter::admit(CaptureJournalRecord&& record) {
    CaptureHandoffAdmission admission;
    // Terminal controls take their own way into the handoff, which answers only yes or no. Other
    // records get whatever admission offer() decides.
    if (std::holds_alternative<StopIntent>(record) || std::holds_alternative<Seal>(record) ||
        std::holds_alternative<Tombstone>(record))
        admission = handoff_.enqueueTerminalControl(std::move(record)) ? CaptureHandoffAdmission::accepted
                                                                       : CaptureHandoffAdmission::closed;
    else {
        // Read before the move below, after which the record can no longer be asked for its type.
        const bool audio = std::holds_alternative<Audio>(record);
        admission = handoff_.offer(std::move(record));
        // Stamped after the offer: the writer reads the stamp only once it drained the record, and a
        // drain that overtakes the stamp reads the admission as no earlier than the write.
        if (audio && admission == CaptureHandoffAdmission::accepted && !admittedAudio_.exchange(true))
            firstAudioAdmittedNanos_.store(env_.clock.uptimeNanos(), std::memory_order_release);
    }
    writerQueue_->signal();
    return admission;
}

// Shortens a partial to maximumASRPartialBytes by whole graphemes, so that no character is split.
// With 2 bytes left and a 3-byte character next, it stops there, even if a shorter character
// follows.
std::optional<std::string> CaptureJournalWriter::boundedPartial(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.size() <= maximumASRPartialBytes) return std::string(text);
    std::string out;
    for (const auto& character : Text::graphemes(text)) {
        if (out.size() + character.size() > maximumASRPartialBytes) break;
        out += character;
    }
    // Happens when the first grapheme alone is over the limit; an empty partial would be refused
    // by validateRecordOrder.
    if (out.empty()) return std::nullopt;
    return out;
}

// True means only that the partial was handed over. It shows up in
// latestDurableASRPartialCheckpoint() after a force has synced it.
bool CaptureJournalWriter::offerASRPartial(std::string_view text) {
    auto bounded = boundedPartial(text);
    if (!bounded) return false;
    if (!handoff_.tryOfferPartial(std::move(*bounded))) return false;
    writerQueue_->signal();
    return true;
}

std::optional<DurableASRPartialCheckpoint> CaptureJournalWriter::latestDurableASRPartialCheckpoint() const {
    std::lock_guard lock(durablePartialLock_);
    return latestDurablePartial_;
}

// --- Drain ---------------------------------------------------------------------------------------------

void CaptureJournalWriter::drainOnWriterQueue() {
    // Returning before handoff_.drain() leaves the records in the handoff, so those that arrive
    // before preparation wait for a later drain.
    if (!prepared_ || !journalHandle_.isOpen()) return;
    auto records = handoff_.drain();
    // Declared outside the try so that the handler knows which record failed.
    std::size_t at = 0;
    try {
        for (; at < records.size(); ++at) {
            if (std::holds_alternative<Tombstone>(records[at])) {
                handleTombstone(records[at]);
                return; // the take is gone: what followed it in the batch is dropped
            }
            writeRecord(records[at]);
        }
        const auto now = env_.clock.uptimeNanos();
        const auto kind = currentStatus().kind;
        // The first audio is forced in the same drain that writes it, whatever the interval says.
        const bool firstAudioPending = firstAudioWrittenNanos_ && !firstAudioDurable_;
        const bool young = firstAudioWrittenNanos_ && now - *firstAudioWrittenNanos_ < youngTakeNanos;
        // The minimum keeps a young take from being forced less often than an old one. With a
        // normal interval of 1 s and a young one of 200 ms, it is forced after 200 ms; with a
        // normal one of 100 ms, that stays.
        const auto interval = young ? std::min(forceIntervalNanos_, youngForceIntervalNanos) : forceIntervalNanos_;
        // The status test keeps this periodic force from putting a recording manifest over a
        // stopping, sealed or failed one. Stop and seal force their own manifests in writeRecord.
        if ((firstAudioPending || !lastForceNanos_ || now - *lastForceNanos_ >= interval) &&
            (kind == Status::Kind::recording || kind == Status::Kind::ready))
            forceJournalThenManifest(kind == Status::Kind::recording ? CaptureManifestState::recording
                                                                     : CaptureManifestState::ready);
    } catch (...) {
        failOnQueue(Log::describe(std::current_exception()));
        // tombstone() already told its caller yes: a tombstone of this batch still deletes the take.
        for (std::size_t later = at + 1; later < records.size(); ++later) {
            if (!std::holds_alternative<Tombstone>(records[later])) continue;
            try {
                handleTombstone(records[later]);
            } catch (...) {
                failOnQueue(Log::describe(std::current_exception()));
            }
            return;
        }
    }
}

// Tries to commit the failed manifest first, but the status turns to failed even when that commit
// throws, so that callers still learn of the failure.
void CaptureJournalWriter::failOnQueue(const std::string& reason) {
    try {
        forceJournalThenManifest(CaptureManifestState::failed);
    } catch (const std::exception& e) {
        Log("durability", "writer").error(std::string("failed manifest not committed: ") + e.what());
    }
    setStatus(Status::failed(reason));
}

// Checks, writes, then advances the state in memory. A record refused by the check has changed
// neither file, and a failed write leaves cursors and flags alone, so the next record is judged
// against what was really written.
void CaptureJournalWriter::writeRecord(const CaptureJournalRecord& record) {
    auto& fs = env_.fs;
    validateRecordOrder(record);
    const std::string encoded = CaptureJournalCodec::encode(record);
    const std::uint64_t journalBefore = journalOffset_;
    const std::uint64_t compositionBefore = compositionLength_;
    // Puts both files back as they were before this record; the failure itself is reported.
    auto restore = [&] {
        try {
            fs.ftruncate(journalHandle_.fd(), journalBefore);
            if (compositionHandle_.isOpen() && compositionLength_ != compositionBefore) {
                fs.ftruncate(compositionHandle_.fd(), compositionBefore);
                compositionLength_ = compositionBefore;
            }
        } catch (const std::exception& e) {
            Log("durability", "writer").error(std::string("could not restore the take's files: ") + e.what());
        }
    };
    const auto* audio = std::get_if<Audio>(&record);
    try {
        // The samples go into the composition before their record goes into the journal. A process
        // killed in between leaves surplus samples at the end, not a journal record without its
        // samples.
        if (audio && compositionHandle_.isOpen()) {
            const auto& samples = audio->frame.floatSamples;
            std::string converted;
            std::string_view bytes;
            if constexpr (std::endian::native == std::endian::little) // the samples' own bytes are the file's
                bytes = std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
            else
                bytes = converted = littleEndianFloatBytes(samples);
            compositionLength_ = compositionBefore + bytes.size(); // so that restore cuts a partial write
            fs.pwrite(compositionHandle_.fd(), bytes, compositionBefore);
        }
        fs.pwrite(journalHandle_.fd(), encoded, journalBefore);
        // A truncation cuts the composition only once its record is in the journal.
        if (const auto* truncate = std::get_if<Truncate>(&record)) {
            // A frame is one 4-byte float, so toFrame 16,000 cuts the file to 64,000 bytes. The
            // order check has already made sure that this does not lengthen it.
            if (compositionHandle_.isOpen()) {
                fs.ftruncate(compositionHandle_.fd(), truncate->toFrame * 4);
                compositionLength_ = truncate->toFrame * 4;
            }
        }
    } catch (...) {
        restore();
        throw;
    }
    // Moves on only after a complete write, so the record after a failed one starts at the same
    // offset.
    journalOffset_ = journalBefore + encoded.size();

    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Start>) {
                sawStart_ = true;
            } else if constexpr (std::is_same_v<T, Audio>) {
                // Holds the last sequence written, not the next one expected.
                sourceCursors_[r.frame.streamID] = r.frame.sourceSequence;
                if (!firstAudioWrittenNanos_) {
                    firstAudioWrittenNanos_ = env_.clock.uptimeNanos();
                    firstAudio_.capturedNanos = r.frame.monotonicStartNanos;
                    const auto admitted = firstAudioAdmittedNanos_.load(std::memory_order_acquire);
                    firstAudio_.writtenNanos = *firstAudioWrittenNanos_;
                    // A stamp of 0 means that admit() has not stored it yet. The minimum covers a
                    // late stamp: admitted at 1,050 and written at 1,000 gives 1,000.
                    firstAudio_.admittedNanos = admitted != 0 ? std::min(admitted, firstAudio_.writtenNanos)
                                                              : firstAudio_.writtenNanos;
                }
                // From the first audio on, the drain commits recording manifests instead of ready
                // ones.
                if (currentStatus().kind == Status::Kind::ready) setStatus({Status::Kind::recording, {}});
            } else if constexpr (std::is_same_v<T, Truncate>) {
                sourceCursors_[r.streamID] = r.toSourceSequence;
            } else if constexpr (std::is_same_v<T, AsrPartial>) {
                // Raises the generation that the next partial must exceed; the next force makes
                // this one public.
                latestWrittenPartial_ = r.checkpoint;
            } else if constexpr (std::is_same_v<T, StopIntent>) {
                // Must be set before the force, because syncComposition reads it to note that the
                // composition was synced after the stop.
                sawStopIntent_ = true;
                setStatus({Status::Kind::stopping, {}});
                forceJournalThenManifest(CaptureManifestState::stopping);
            } else if constexpr (std::is_same_v<T, Seal>) {
                sawSeal_ = true;
                // The manifest is committed before the status changes, so whoever sees
                // recordedLocal can rely on it being on disk.
                forceJournalThenManifest(CaptureManifestState::recordedLocal);
                setStatus({Status::Kind::recordedLocal, {}});
            }
        },
        record);
}

// Throws if the record may not follow what was written so far. A tombstone has no branch here and
// would pass unchecked.
void CaptureJournalWriter::validateRecordOrder(const CaptureJournalRecord& record) {
    const bool ended = sawStopIntent_ || sawSeal_;
    std::visit(
        [&](const auto& r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Start>) {
                if (sawStart_ || !sourceCursors_.empty() || ended) throw ScrivetError::invalidAudio("duplicate START");
            } else if constexpr (std::is_same_v<T, Audio>) {
                const auto& f = r.frame;
                // The one message also covers audio before START, another stream than main and
                // another format than 16 kHz mono.
                if (!sawStart_ || ended || f.streamID != "main" || f.sampleRate != 16000 || f.channels != 1)
                    throw ScrivetError::invalidAudio("audio arrived after STOP");
                const auto cursor = sourceCursors_.find(f.streamID);
                // Without this test the addition below would wrap to 0 and a restarted sequence
                // would pass as contiguous.
                if (cursor != sourceCursors_.end() && cursor->second == std::numeric_limits<std::uint64_t>::max())
                    throw ScrivetError::invalidAudio("source sequence overflow");
                // The first frame must be 0. After 7 only 8 is taken: a repeated 7 and a gap to 9
                // are both refused.
                const std::uint64_t expected = cursor == sourceCursors_.end() ? 0 : cursor->second + 1;
                if (f.sourceSequence != expected)
                    throw ScrivetError::invalidAudio("non-contiguous source sequence for " + f.streamID + ": expected " +
                                                     std::to_string(expected) + ", got " + std::to_string(f.sourceSequence));
            } else if constexpr (std::is_same_v<T, Truncate>) {
                const auto cursor = sourceCursors_.find(r.streamID);
                if (r.streamID != "main" || ended || cursor == sourceCursors_.end() || cursor->second != r.toSourceSequence)
                    throw ScrivetError::invalidAudio("TRUNCATE cursor does not match the written source cursor");
                // The bound keeps the product within 64 bits, since 2^62 * 4 would wrap to 0 and
                // seem to fit. A cut at the present length is allowed. With no composition open,
                // only frame 0 fits.
                const bool fits = compositionHandle_.isOpen()
                                      ? r.toFrame < (std::uint64_t(1) << 62) && r.toFrame * 4 <= compositionLength_
                                      : r.toFrame == 0;
                if (!fits) throw ScrivetError::invalidAudio("TRUNCATE extends the logical stream");
            } else if constexpr (std::is_same_v<T, ResetOrReplacePrefix>) {
                throw ScrivetError::invalidAudio("RESET_OR_REPLACE_PREFIX is unsupported by recipe v1");
            } else if constexpr (std::is_same_v<T, Splice>) {
                if (ended || r.recipeVersion != identity_.recipeVersion)
                    throw ScrivetError::invalidAudio("unsupported or post-STOP SPLICE");
            } else if constexpr (std::is_same_v<T, AsrPartial>) {
                const auto& text = r.checkpoint.text;
                // Generations must rise strictly, and with a floor of 0 the first partial needs at
                // least 1.
                const std::uint64_t floor = latestWrittenPartial_ ? latestWrittenPartial_->generation : 0;
                if (!sawStart_ || ended || text.empty() || text.size() > maximumASRPartialBytes ||
                    r.checkpoint.generation <= floor)
                    throw ScrivetError::invalidAudio("invalid or post-STOP ASR partial checkpoint");
            } else if constexpr (std::is_same_v<T, StopIntent>) {
                // Compares whole maps, so a missing or additional stream is refused just like a
                // wrong sequence.
                if (ended || r.finalSourceCursors != sourceCursors_)
                    throw ScrivetError::invalidAudio("STOP cursors do not match written audio");
            } else if constexpr (std::is_same_v<T, Seal>) {
                if (!sawStopIntent_ || sawSeal_) throw ScrivetError::invalidAudio("SEAL must occur exactly once after STOP");
                // Synced before it is read, so that the seal vouches for bytes that are already on
                // disk.
                syncComposition();
                const auto fingerprint = compositionFingerprint();
                if (fingerprint.frames != r.finalComposedFrameCount || fingerprint.hash != r.composedHash)
                    throw ScrivetError::invalidAudio("SEAL frame count or hash mismatch");
            }
        },
        record);
}

// --- Forcing and manifests ------------------------------------------------------------------------------

// Journal, composition and slots are files whose bytes and length are all that count: fdatasync
// makes both durable without the inode's times.
//
// Once the stop intent is written nothing changes the composition any more (audio and truncations
// are refused after it), so one successful sync after the stop covers the seal's check and force,
// and one reading of the file gives the fingerprint that the seal records and its check compares.
void CaptureJournalWriter::syncComposition() {
    if (!compositionHandle_.isOpen() || compositionSyncedAfterStop_) return;
    env_.fs.fdatasync(compositionHandle_.fd());
    // Reached only if the sync did not throw; after a failure the next call syncs again.
    compositionSyncedAfterStop_ = sawStopIntent_;
}

CompositionFingerprint CaptureJournalWriter::compositionFingerprint() {
    if (fingerprintAfterStop_) return *fingerprintAfterStop_;
    auto fingerprint = CaptureRecoveryStore::compositionFingerprint(compositionURL_);
    // Kept only after the stop, because until then audio and truncations still change the file.
    if (sawStopIntent_) fingerprintAfterStop_ = fingerprint;
    return fingerprint;
}

// The order matters: a manifest that reached the disk before its data could, after a power loss,
// name journal bytes and frames that are not there.
void CaptureJournalWriter::forceJournalThenManifest(CaptureManifestState state) {
    syncComposition();
    if (journalHandle_.isOpen()) env_.fs.fdatasync(journalHandle_.fd());
    lastForceNanos_ = env_.clock.uptimeNanos();
    commitManifest(state);
    if (latestWrittenPartial_) {
        std::lock_guard lock(durablePartialLock_);
        latestDurablePartial_ = latestWrittenPartial_;
    }
    if (firstAudioWrittenNanos_ && !firstAudioDurable_) {
        // Set before the callback runs, so that the report is made once even if it throws.
        firstAudioDurable_ = true;
        firstAudio_.durableNanos = env_.clock.uptimeNanos();
        if (onFirstAudioDurable_) {
            try {
                // An exception from the callback is logged and goes no further; otherwise the
                // drain would take it for a failed write and fail the take.
                onFirstAudioDurable_(firstAudio_, capturePreparationSnapshot());
            } catch (...) {
                Log("durability", "writer").error("first audio report failed: " + Log::describe(std::current_exception()));
            }
        }
    }
}

void CaptureJournalWriter::commitManifest(CaptureManifestState state) {
    auto& fs = env_.fs;
    // Odd and even generations alternate between the slots: 5 goes to index 1, 6 to index 0. While
    // one is being overwritten, the other still holds the generation before it.
    const std::uint64_t generation = ++manifestGeneration_;
    std::uint64_t frames = 0;
    if (compositionHandle_.isOpen()) {
        // Taken from the file, not from compositionLength_. 64,000 bytes make 16,000 frames, and a
        // length such as 64,002 throws before a slot is touched.
        const auto length = fs.size(compositionHandle_.fd());
        if (length % 4 != 0) throw ScrivetError::invalidAudio("logical composition has a partial float");
        frames = length / 4;
    }
    CaptureManifest manifest;
    manifest.generation = generation;
    manifest.identity = identity_;
    manifest.recoveryRequest = recoveryRequest_;
    manifest.state = state;
    manifest.durableJournalOffset = journalOffset_;
    manifest.durableSourceCursors = sourceCursors_;
    manifest.durableComposedFrameCount = frames;
    manifest.updatedAt = env_.clock.now();
    const std::string slot = CaptureManifestSlots::encode(manifest);
    DurableFile file(fs, fs.open(manifestURLs_[generation % 2], O_WRONLY, 0600)); // never creates a slot
    // encode() pads to the full slot size, so this write covers everything the slot held before.
    fs.pwrite(file.fd(), slot, 0);
    // What it names is synced: a killed process leaves the stop on disk from here on, and the take's
    // upload need not wait for the syncs that remain.
    if (state == CaptureManifestState::stopping) {
        std::lock_guard lock(stopWrittenLock_);
        stopWritten_ = true;
        stopWrittenChanged_.notify_all();
    }
    fs.fdatasync(file.fd());
    committedManifest_ = true;
    file.close();
}

} // namespace scrivet
