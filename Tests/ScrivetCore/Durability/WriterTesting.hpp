#pragma once
// A journal writer over a temporary root, a fault-injecting file system, a fake volume and a manual
// clock.

#include "ScrivetCore/Durability/CaptureJournalWriter.hpp"
#include "ScrivetCore/Durability/CaptureRecoveryStore.hpp"

#include "DurabilityTesting.hpp"

#include <functional>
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
    // Shared with the writers, which keep them while they end (maybe on their own queue).
    std::shared_ptr<FaultInjectingDurableFs> fsOwner = std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
    std::shared_ptr<FakeVolume> volumeOwner = std::make_shared<FakeVolume>();
    FaultInjectingDurableFs& fs = *fsOwner;
    FakeVolume& volume = *volumeOwner;
    ManualClock clock; // the writers' clock: each test's writers end before the rig
    CaptureJournalWriter::Environment environment() { return {fsOwner, volumeOwner, &clock}; }
    std::string dictionary = emptyDictionaryJson();
    DurableTakeIdentity identity = sampleIdentity();

    CaptureJournalWriter::Options options() const;
    std::shared_ptr<CaptureJournalWriter> make(CaptureJournalWriter::Options options);
    std::shared_ptr<CaptureJournalWriter> make() { return make(options()); }
    std::filesystem::path takeDirectory() const { return root.path() / identity.takeID; }
    // Waits until the writer's queue has run everything queued so far, and what that queued (the
    // drain that preparation signals).
    static void flush(CaptureJournalWriter& writer) { writer.waitForQueuedWork(); }
    std::vector<DecodedJournalRecord> journal() const;
    std::optional<CaptureManifest> manifest() const { return CaptureManifestSlots::readLatest(takeDirectory()); }
};

CaptureJournalRecord audioRecord(std::uint64_t sequence, std::size_t samples = 160, float value = 0.25f);

// The crash tests' take: `takeRecords` audio records with periodic forces, a partial, a stop and a
// seal. Returns the writer's final status. `made` hears of the writer as soon as it exists.
inline constexpr std::uint64_t takeRecords = 12;
CaptureJournalWriter::Status recordTake(WriterRig& rig, const std::function<void(CaptureJournalWriter&)>& made = {});
// The durable calls one such take makes without a fault: the calls the crash tests fail in turn.
std::uint64_t durableCallsOfATake();

} // namespace scrivet::testing
