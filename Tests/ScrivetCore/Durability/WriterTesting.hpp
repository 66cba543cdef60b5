#pragma once
// A journal writer over a temporary root, a fault-injecting file system, a fake volume and a manual
// clock.

#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"

#include "DurabilityTesting.hpp"

#include <memory>
#include <string>
#include <vector>

namespace scrivet::testing {

class FakeVolume final : public VolumeInfo {
public:
    std::optional<Capacity> reading = Capacity{100'000'000'000, 50'000'000'000};
    std::optional<Capacity> capacity(const std::filesystem::path&) override { return reading; }
};

std::string emptyDictionaryJson();
DurableTakeRequestSnapshot requestFor(const std::string& dictionary);

struct WriterRig {
    TemporaryRoot root;
    FaultInjectingDurableFs fs{PosixDurableFs::shared()};
    FakeVolume volume;
    ManualClock clock;
    std::string dictionary = emptyDictionaryJson();
    DurableTakeIdentity identity = sampleIdentity();
    std::vector<CaptureJournalWriter::Status> statuses; // seen by the status callback (writer queue)

    CaptureJournalWriter::Options options() const;
    std::shared_ptr<CaptureJournalWriter> make(CaptureJournalWriter::Options options);
    std::shared_ptr<CaptureJournalWriter> make() { return make(options()); }
    std::filesystem::path takeDirectory() const { return root.path() / identity.takeID; }
    // Waits until the writer's queue has run everything queued so far.
    static void flush(CaptureJournalWriter& writer) { (void)writer.hasCommittedManifest(); }
    std::vector<DecodedJournalRecord> journal() const;
    std::optional<CaptureManifest> manifest() const { return CaptureManifestSlots::readLatest(takeDirectory()); }
};

CaptureJournalRecord audioRecord(std::uint64_t sequence, std::size_t samples = 160, float value = 0.25f);

} // namespace scrivet::testing
