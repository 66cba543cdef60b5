/*
 * Lays out takes on disk from lists of journal records, so a test can describe an interrupted
 * recording precisely. The manifest's offset, cursors and frame count are derived from the durable
 * records alone, while the files also receive the tail; the tail thus becomes data that no
 * manifest vouches for. Optional overrides replace single derived values to create contradictions.
 * The remaining helpers add an outbox and turn thrown errors into comparable text.
 */
#include "RecoveryTesting.hpp"

#include "ScrivetCore/Support/ScrivetError.hpp"

namespace scrivet::testing {

using namespace JournalRecords;

std::vector<CaptureJournalRecord> TakeOnDisk::startAndAudio(const DurableTakeIdentity& identity, std::uint64_t count,
                                                            std::size_t samples, float seed) {
    std::vector<CaptureJournalRecord> records{Start{identity}};
    for (std::uint64_t i = 0; i < count; ++i) {
        std::vector<float> values(samples);
        // Values differ by record and by position, so a lost, repeated or swapped record changes
        // the samples and their hash. With seed 0.1, sample 2 of the second record is 0.2 +
        // 2/65536.
        for (std::size_t s = 0; s < samples; ++s) values[s] = seed * float(i + 1) + float(s) / 65536.0f;
        records.push_back(Audio{JournalAudioFrame("main", i, i * 10'000'000, 16000, 1, std::move(values))});
    }
    return records;
}

// Replays the records in order. TRUNCATE only shortens: 10 samples cut to 4 and followed by 10
// more give 14.
std::vector<float> TakeOnDisk::composed(const std::vector<CaptureJournalRecord>& records) {
    std::vector<float> out;
    for (const auto& record : records) {
        if (const auto* audio = std::get_if<Audio>(&record))
            out.insert(out.end(), audio->frame.floatSamples.begin(), audio->frame.floatSamples.end());
        if (const auto* truncate = std::get_if<Truncate>(&record))
            if (out.size() > truncate->toFrame) out.resize(truncate->toFrame);
    }
    return out;
}

// A later record overwrites an earlier one, so the result is the last sequence number and not a
// count. Without audio the map is empty.
std::map<std::string, std::uint64_t> TakeOnDisk::cursors(const std::vector<CaptureJournalRecord>& records) {
    std::map<std::string, std::uint64_t> out;
    for (const auto& record : records)
        if (const auto* audio = std::get_if<Audio>(&record)) out[audio->frame.streamID] = audio->frame.sourceSequence;
    return out;
}

// Call it once all audio is in the list; audio added later would not be covered by the seal.
std::vector<CaptureJournalRecord> TakeOnDisk::stopAndSeal(const std::vector<CaptureJournalRecord>& records) {
    const auto samples = composed(records);
    return {StopIntent{cursors(records)}, Seal{samples.size(), CaptureRecoveryStore::composedHash(samples)}};
}

CaptureManifest TakeOnDisk::manifest() const {
    CaptureManifest m;
    m.generation = generation;
    m.identity = identity;
    m.recoveryRequest = request;
    m.state = state;
    std::string journal;
    for (const auto& record : durable) journal += CaptureJournalCodec::encode(record);
    m.durableJournalOffset = journal.size();
    m.durableSourceCursors = cursors(durable);
    // Omission wins over an explicit composedFrames value.
    if (!omitComposedFrames) m.durableComposedFrameCount = composedFrames.value_or(composed(durable).size());
    m.updatedAt = identity.createdAt;
    return m;
}

std::filesystem::path TakeOnDisk::write(const std::filesystem::path& root) const {
    const auto dir = directory(root);
    std::filesystem::create_directories(dir / "recovery");
    std::string journal;
    for (const auto& record : durable) journal += CaptureJournalCodec::encode(record);
    for (const auto& record : tail) journal += CaptureJournalCodec::encode(record);
    writeWholeFile(dir / "capture.vmjr", journal);
    auto all = durable;
    all.insert(all.end(), tail.begin(), tail.end());
    writeWholeFile(dir / "composition.f32", littleEndianFloatBytes(composition.value_or(composed(all))));
    const auto m = manifest();
    // Generation 1 goes to manifest.1 and generation 2 to manifest.0. Blanking the other slot
    // removes any manifest left there by an earlier write or scan.
    writeWholeFile(dir / ("manifest." + std::to_string(generation & 1)), CaptureManifestSlots::encode(m));
    writeWholeFile(dir / ("manifest." + std::to_string((generation + 1) & 1)), std::string(4096, '\0'));
    writeWholeFile(dir / "recovery" / "dictionary.json", dictionary);
    return dir;
}

void writeOutbox(const std::filesystem::path& takeDirectory, const DurableTakeOutboxManifest& manifest) {
    writeWholeFile(takeDirectory / "outbox.0", DurableTakeOutboxFileStore::encode(manifest));
}

// Copies the take's own identity and request, so the outbox matches until a test alters it.
DurableTakeOutboxManifest recoveryCompleteOutbox(const TakeOnDisk& take, Date updatedAt) {
    DurableTakeOutboxManifest outbox(take.identity, take.request);
    outbox.generation = 1;
    outbox.finalized = true;
    outbox.updatedAt = updatedAt;
    return outbox;
}

// The "other: " prefix keeps a foreign exception from passing as the expected ScrivetError.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ScrivetError& error) {
        return error.text();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

} // namespace scrivet::testing
