#pragma once
// Takes laid out on a temporary root by hand, with journals built by the codec: a durable prefix
// that the manifest names, an optional tail written after the last commit, the composition file
// and the recovery copy of the dictionary.

#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"

#include "WriterTesting.hpp"

#include <optional>
#include <string>
#include <vector>

namespace scrivet::testing {

struct TakeOnDisk {
    DurableTakeIdentity identity = sampleIdentity();
    std::string dictionary = emptyDictionaryJson();
    DurableTakeRequestSnapshot request = requestFor(emptyDictionaryJson());
    CaptureManifestState state = CaptureManifestState::recording;
    std::vector<CaptureJournalRecord> durable;
    std::vector<CaptureJournalRecord> tail; // appended after the committed prefix
    std::optional<std::vector<float>> composition; // the composed samples unless given
    std::optional<std::uint64_t> composedFrames; // the manifest's count unless given
    bool omitComposedFrames = false;
    std::uint64_t generation = 1;

    // START, then `count` audio records of `samples` samples each, values from `seed`.
    static std::vector<CaptureJournalRecord> startAndAudio(const DurableTakeIdentity& identity, std::uint64_t count,
                                                           std::size_t samples = 160, float seed = 0.01f);
    // The composed stream of records (audio appended, TRUNCATE cut).
    static std::vector<float> composed(const std::vector<CaptureJournalRecord>& records);
    static std::map<std::string, std::uint64_t> cursors(const std::vector<CaptureJournalRecord>& records);
    // A STOP with the records' cursors and a SEAL of their composed stream.
    static std::vector<CaptureJournalRecord> stopAndSeal(const std::vector<CaptureJournalRecord>& records);

    std::filesystem::path directory(const std::filesystem::path& root) const { return root / identity.takeID; }
    // Writes the take's files; returns its directory.
    std::filesystem::path write(const std::filesystem::path& root) const;
    CaptureManifest manifest() const;
};

// Writes `manifest` as slot 0 of the take's outbox.
void writeOutbox(const std::filesystem::path& takeDirectory, const DurableTakeOutboxManifest& manifest);
DurableTakeOutboxManifest recoveryCompleteOutbox(const TakeOnDisk& take, Date updatedAt);

std::string messageOf(const std::function<void()>& action);

} // namespace scrivet::testing
