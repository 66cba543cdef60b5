/*
 * Builds one take's files in memory and then writes them below a root directory. Root owns that
 * directory, writeTake fills a folder in it named after the take id, and speechLikeBlock supplies
 * the samples. Journal, composition and running hash are fed from the same blocks, so they agree
 * up to the last whole record. Root must outlive whatever reads the take, since its destructor
 * deletes the tree.
 */
#pragma once
// Durable takes laid out on a temporary root with the journal codec, as the recovery scan and the
// durable retry find them after a crash: 16 kHz mono in 20 ms records (320 samples) of speech-like
// audio, a manifest, the composition and the recovery copy of the dictionary.

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Support/Hashing.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scrivet::bench {

using namespace scrivet::JournalRecords;

inline constexpr std::size_t blockSamples = 320;
// Has to stay 16,000 / blockSamples, since writeTake turns seconds into records with it: 1,200 s
// give 60,000 records.
inline constexpr std::uint64_t recordsPerSecond = 50;

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<float> speechLikeBlock(std::uint64_t index) {
    std::vector<float> block(blockSamples);
    for (std::size_t i = 0; i < blockSamples; ++i) {
        // Time counts from the start of the take, so the tones run on across blocks. Block 1
        // starts at sample 320, 0.02 s, where the 180 Hz tone is 3.6 periods in; restarting at
        // zero would put a jump there.
        const double t = double(index * blockSamples + i) / 16000.0;
        block[i] = float(0.2 * std::sin(2 * M_PI * 180 * t) + 0.05 * std::sin(2 * M_PI * 1200 * t));
    }
    return block;
}

struct Root {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("scrivet-recovery-bench-" + Uuid::random().lowercaseString());
    Root() { std::filesystem::create_directories(path); }
    ~Root() {
        std::error_code error;
        // With the error_code a failed removal does not throw, which in a destructor would end the
        // program.
        std::filesystem::remove_all(path, error);
    }
};

// Writes a take of `seconds` of audio: sealed, or interrupted while recording with a torn tail.
inline void writeTake(const std::filesystem::path& root, const std::string& takeID, std::uint64_t seconds, bool sealed,
               std::int64_t createdOffset) {
    const std::string dictionary = UserDictionary().encoded();
    const DurableTakeIdentity identity("user-1", "session-1", takeID, DurableTakePurpose::normal, 1, "2026-12-12",
                                       Date(std::chrono::seconds(1797000000 + createdOffset)));
    DurableTakeRequestSnapshot request;
    request.languages = {"en"};
    request.enhanceEnabled = true;
    request.dictionarySHA256 = Sha256::hex(dictionary);
    request.chunkingPolicy = DurableChunkingPolicySnapshot::current();
    request.historyDestinationLabel = "Mail";
    const auto dir = root / takeID;
    std::filesystem::create_directories(dir / "recovery");
    std::string journal = CaptureJournalCodec::encode(Start{identity});
    std::string composition;
    Sha256 hash;
    const std::uint64_t records = seconds * recordsPerSecond;
    for (std::uint64_t i = 0; i < records; ++i) {
        auto block = speechLikeBlock(i);
        // The bytes have to be taken before the block is moved into its frame below.
        const auto bytes = littleEndianFloatBytes(block);
        composition += bytes;
        hash.update(bytes);
        journal += CaptureJournalCodec::encode(Audio{JournalAudioFrame("main", i, i * 20'000'000, 16000, 1, std::move(block))});
    }
    CaptureManifest manifest;
    manifest.generation = 1;
    manifest.identity = identity;
    manifest.recoveryRequest = request;
    // Records count from 0, so the last is records - 1; with zero seconds the unsigned subtraction
    // would wrap.
    manifest.durableSourceCursors = {{"main", records - 1}};
    manifest.durableComposedFrameCount = records * blockSamples;
    manifest.updatedAt = identity.createdAt;
    if (sealed) {
        journal += CaptureJournalCodec::encode(StopIntent{manifest.durableSourceCursors});
        // The seal carries the sample count and hash of exactly the bytes that go into
        // composition.f32.
        journal += CaptureJournalCodec::encode(Seal{records * blockSamples, hash.finalizeHex()});
        manifest.state = CaptureManifestState::recordedLocal;
        manifest.durableJournalOffset = journal.size();
    } else {
        manifest.state = CaptureManifestState::recording;
        // Measured before the torn tail is added, so the offset, like the cursor and the frame
        // count, stops at the last whole record.
        manifest.durableJournalOffset = journal.size();
        const auto tail = CaptureJournalCodec::encode(
            Audio{JournalAudioFrame("main", records, 0, 16000, 1, std::vector<float>(blockSamples, 0.5f))});
        // Half a record is left in the journal, while the composition gets the whole block, 320
        // samples more than the manifest counts.
        journal += tail.substr(0, tail.size() / 2);
        composition += littleEndianFloatBytes(std::vector<float>(blockSamples, 0.5f));
    }
    writeFile(dir / "capture.vmjr", journal);
    writeFile(dir / "composition.f32", composition);
    writeFile(dir / "manifest.1", CaptureManifestSlots::encode(manifest));
    writeFile(dir / "manifest.0", std::string(4096, '\0'));
    writeFile(dir / "recovery" / "dictionary.json", dictionary);
}

} // namespace scrivet::bench
