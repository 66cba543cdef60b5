// Journal order rules of recovery, journal replay, and the fingerprint of the stream that a journal
// alone describes.

#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <fcntl.h>
#include <limits>

namespace scrivet {

namespace {

// Checks that journal records come in a legal order and rebuilds the audio they describe.
// JournalStructureValidator takes records one by one and keeps only cursors, counts and the seal;
// replay applies similar rules but collects the samples in memory and verifies the SEAL hash.
// reconstructedJournalFingerprint leaves order checks to an earlier validator pass and writes the
// audio to a scratch file, so its result can be compared with the composition file. A broken rule
// ends the work with an invalidAudio error.
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void refuse(const char* message) { throw ScrivetError::invalidAudio(message); }

// The next source sequence a stream expects: 0 without a cursor, else cursor + 1.
std::uint64_t expectedSequence(const std::map<std::string, std::uint64_t>& cursors, const std::string& stream) {
    const auto found = cursors.find(stream);
    if (found == cursors.end()) return 0;
    // Without this check the addition would wrap to 0 and let the numbering start over.
    if (found->second == largest) refuse("source sequence overflow");
    return found->second + 1;
}

} // namespace

// Feed records in journal order and stop at the first exception. Each branch checks before it
// changes a field, and the caller reads cursors, frame count, stop flag and seal once the last
// record is in.
void JournalStructureValidator::consume(const CaptureJournalRecord& record) {
    using namespace JournalRecords;
    const bool open = !sawStop && !seal;
    if (std::holds_alternative<Start>(record)) {
        if (sawStart || !open) refuse("duplicate or misplaced START");
        sawStart = true;
    } else if (const auto* audio = std::get_if<Audio>(&record)) {
        const auto& frame = audio->frame;
        // One fixed format is accepted: stream main, 16,000 Hz, one channel. With a single channel
        // the number of samples is also the number of frames, which the count below relies on.
        if (!sawStart || !open || frame.streamID != "main" || frame.sampleRate != 16000 || frame.channels != 1)
            refuse("invalid or post-STOP audio");
        // The first frame must carry sequence 0, the next 1, and so on. A gap and a repeat are
        // both refused.
        if (frame.sourceSequence != expectedSequence(sourceCursors, frame.streamID))
            refuse("non-contiguous source sequence");
        const auto count = static_cast<std::uint64_t>(frame.floatSamples.size());
        // Compared by subtraction, since adding first could wrap around.
        if (count > largest - logicalFrames) refuse("logical frame overflow");
        sourceCursors[frame.streamID] = frame.sourceSequence;
        logicalFrames += count;
    } else if (const auto* truncate = std::get_if<Truncate>(&record)) {
        const auto cursor = sourceCursors.find("main");
        if (truncate->streamID != "main" || !open || cursor == sourceCursors.end() ||
            cursor->second != truncate->toSourceSequence || logicalFrames < truncate->toFrame)
            refuse("invalid TRUNCATE");
        // Only the length shrinks; the cursor stays. After two frames of 1,600 samples the count
        // is 3,200 and the cursor 1. A TRUNCATE at sequence 1 to frame 2,000 leaves 2,000, and the
        // next audio must still carry sequence 2.
        logicalFrames = truncate->toFrame;
    } else if (std::holds_alternative<ResetOrReplacePrefix>(record)) {
        refuse("unsupported recipe v1 prefix replacement");
    } else if (const auto* splice = std::get_if<Splice>(&record)) {
        if (splice->recipeVersion != 1 || !open) refuse("unsupported or post-STOP SPLICE");
    } else if (const auto* partial = std::get_if<AsrPartial>(&record)) {
        const auto& checkpoint = partial->checkpoint;
        // Partials must carry rising generations, so an equal or older one is refused, as is an
        // empty text or one over 4,096 in size.
        if (!sawStart || !open || checkpoint.text.empty() || checkpoint.text.size() > 4096 ||
            checkpoint.generation <= latestPartialGeneration)
            refuse("invalid or post-STOP ASR partial");
        latestPartialGeneration = checkpoint.generation;
    } else if (const auto* stop = std::get_if<StopIntent>(&record)) {
        // The cursors in STOP must equal the collected map exactly, which shows that no audio
        // record before it is missing.
        if (!sawStart || !open || stop->finalSourceCursors != sourceCursors) refuse("STOP cursor mismatch");
        sawStop = true;
    } else if (const auto* sealRecord = std::get_if<Seal>(&record)) {
        if (!sawStop || seal) refuse("misplaced SEAL");
        // The seal's values are only stored here. Comparing them with the real composition is up
        // to the caller, as recover does.
        seal = SealValue{sealRecord->finalComposedFrameCount, sealRecord->composedHash};
    }
    // A tombstone is accepted anywhere and changes nothing.
}

// Holds the whole stream in memory. Without a SEAL the samples are still returned, with
// sealVerified not set here.
CaptureRecoveryStore::ReplayResult CaptureRecoveryStore::replay(const std::vector<DecodedJournalRecord>& records) {
    using namespace JournalRecords;
    bool started = false;
    bool stopped = false;
    std::optional<Seal> seal;
    std::map<std::string, std::uint64_t> cursors;
    std::map<std::string, std::vector<float>> streams;
    std::optional<std::int64_t> recipe;
    for (const auto& decoded : records) {
        const auto& record = decoded.record;
        const bool open = !stopped && !seal;
        if (std::holds_alternative<Start>(record)) {
            if (started || !streams.empty() || !open) refuse("duplicate or misplaced START");
            started = true;
        } else if (const auto* audio = std::get_if<Audio>(&record)) {
            const auto& frame = audio->frame;
            if (!started || !open || frame.streamID != "main" || frame.sampleRate != 16000 || frame.channels != 1)
                refuse("invalid or post-STOP audio record");
            if (frame.sourceSequence != expectedSequence(cursors, frame.streamID))
                refuse("non-contiguous source sequence");
            cursors[frame.streamID] = frame.sourceSequence;
            auto& stream = streams[frame.streamID];
            stream.insert(stream.end(), frame.floatSamples.begin(), frame.floatSamples.end());
        } else if (const auto* truncate = std::get_if<Truncate>(&record)) {
            const auto cursor = cursors.find(truncate->streamID);
            if (truncate->streamID != "main" || !open || cursor == cursors.end() ||
                cursor->second != truncate->toSourceSequence)
                refuse("TRUNCATE cursor mismatch");
            auto& stream = streams[truncate->streamID];
            // Can only shorten. A toFrame beyond the current end leaves the stream as it is, where
            // JournalStructureValidator refuses the record.
            if (stream.size() > truncate->toFrame) stream.resize(static_cast<std::size_t>(truncate->toFrame));
        } else if (std::holds_alternative<ResetOrReplacePrefix>(record)) {
            refuse("unsupported recipe v1 prefix replacement");
        } else if (const auto* splice = std::get_if<Splice>(&record)) {
            if (!open) refuse("SPLICE after STOP");
            recipe = splice->recipeVersion;
        } else if (std::holds_alternative<AsrPartial>(record)) {
            if (!started || !open) refuse("ASR partial after STOP");
        } else if (const auto* stop = std::get_if<StopIntent>(&record)) {
            if (!started || !open || stop->finalSourceCursors != cursors) refuse("STOP cursors do not match written frames");
            stopped = true;
        } else if (const auto* sealRecord = std::get_if<Seal>(&record)) {
            if (!stopped || seal) refuse("misplaced or duplicate SEAL");
            seal = *sealRecord;
        }
    }
    // The recipe of the last SPLICE is judged, after all records have passed the order checks.
    if (recipe && *recipe != 1) throw ScrivetError::invalidAudio("unsupported capture recipe " + std::to_string(*recipe));
    ReplayResult result;
    if (auto main = streams.find("main"); main != streams.end()) result.samples = std::move(main->second);
    if (seal) {
        // The seal covers the stream as it stands after every TRUNCATE. The count is compared
        // first, so the hash is computed only when the lengths agree.
        if (result.samples.size() != seal->finalComposedFrameCount || composedHash(result.samples) != seal->composedHash)
            refuse("SEAL frame count or hash mismatch");
        result.sealVerified = true;
    }
    return result;
}

// Expects a journal prefix that JournalStructureValidator has already accepted: sequence, format
// and STOP order are not checked here. Using a file instead of memory keeps the cost low for long
// takes.
CompositionFingerprint CaptureRecoveryStore::reconstructedJournalFingerprint(const std::filesystem::path& journalURL,
                                                                             std::uint64_t through,
                                                                             const std::filesystem::path& scratchDirectory,
                                                                             DurableFs& fs) {
    const auto scratch = scratchDirectory / (".recovery-composition-" + Uuid::random().lowercaseString());
    DurableFile file;
    try {
        // O_EXCL makes the open fail if the name exists, so another file is never overwritten.
        file = DurableFile(fs, fs.open(scratch, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    } catch (const std::system_error&) {
        refuse("could not create recovery verification file");
    }
    // Cleans up on every way out, including an exception from the visit. It is declared after the
    // file it refers to, so it is destroyed first and the reference is still valid.
    struct Remover {
        DurableFs& fs;
        DurableFile& file;
        std::filesystem::path path;
        ~Remover() {
            file.closeIgnoringErrors();
            try {
                fs.remove(path);
            } catch (const std::exception&) {
                // Left behind; its name begins with "." so nothing counts it.
                DurableFiles::logIgnoredFailure("recovery", "remove the verification file " + path.string());
            }
        }
    } remover{fs, file, scratch};
    DurableFiles::harden(fs, scratch, false);
    std::uint64_t length = 0;
    CaptureJournalCodec::visit(journalURL, through, [&](const DecodedJournalRecord& decoded) {
        using namespace JournalRecords;
        if (const auto* audio = std::get_if<Audio>(&decoded.record)) {
            const auto bytes = littleEndianFloatBytes(audio->frame.floatSamples);
            // Each sample takes 4 bytes. A first frame of 1,600 samples fills bytes 0 to 6,399,
            // and the next one starts at 6,400.
            fs.pwrite(file.fd(), bytes, length);
            length += bytes.size();
        } else if (const auto* truncate = std::get_if<Truncate>(&decoded.record)) {
            // Recovery validated every TRUNCATE against the logical length first; clamp all the same.
            const auto frames = std::min<std::uint64_t>(truncate->toFrame, largest / 4);
            // A cut to frame 2,000 leaves 8,000 bytes, and later audio continues from there. The
            // limit of a quarter of the largest value keeps the multiplication by 4 from wrapping.
            fs.ftruncate(file.fd(), frames * 4);
            length = frames * 4;
        } else if (std::holds_alternative<ResetOrReplacePrefix>(decoded.record)) {
            refuse("unsupported recovery prefix replacement");
        }
    });
    fs.fsync(file.fd());
    // The result is computed before the remover runs, so the scratch file still exists while it is
    // read by path.
    return compositionFingerprint(scratch);
}

} // namespace scrivet
