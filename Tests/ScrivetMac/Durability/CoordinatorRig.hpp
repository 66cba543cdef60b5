#pragma once
// A coordinator over a temporary root with a fault-injecting file system, a settable volume, a manual
// clock and a hand-drained main queue, signed in as "owner-1"; it writes down the steps of the retry
// sweep and failed-capture handling that capture start and its end call into.

#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scrivet::testing {

class SettableVolume final : public VolumeInfo {
public:
    std::optional<Capacity> capacity(const std::filesystem::path&) override {
        std::lock_guard guard(lock);
        return reading;
    }
    void set(std::optional<Capacity> next) {
        std::lock_guard guard(lock);
        reading = next;
    }
    // A volume whose budget for pending takes is `budget` bytes (its margin is 512,000,000).
    static Capacity withBudget(std::int64_t budget) { return {10'000'000'000, 512'000'000 + budget}; }

private:
    std::mutex lock;
    std::optional<Capacity> reading = Capacity{100'000'000'000, 50'000'000'000};
};

class RecordingCoordinator final : public MacDurableTakeCoordinator {
public:
    using MacDurableTakeCoordinator::MacDurableTakeCoordinator;
    std::vector<std::string> steps;
    // When set, scheduleFailureIfReady hands the failure to the outbox (clears the deferred failure).
    bool outboxTakesFailure = false;

protected:
    void resume(DurableRetryTrigger) override { steps.push_back("resume"); }
    void scheduleFailureIfReady(Entry& entry, std::exception_ptr) override {
        steps.push_back("scheduleFailure " + entry.identity.takeID);
        if (outboxTakesFailure) entry.deferredFailure = nullptr;
    }
    void captureStorageFailed(const std::string& takeID, const std::string& message) override {
        steps.push_back("storageFailed " + takeID + " " + message);
    }
    void captureBecameRecordedLocal(const std::string& takeID) override { steps.push_back("recordedLocal " + takeID); }
    void projectFailedCaptureEvidenceIfReady(Entry& entry) override {
        steps.push_back("projectEvidence " + entry.identity.takeID);
    }
    void finishFailedCaptureIfReady(Entry& entry) override { steps.push_back("finishFailed " + entry.identity.takeID); }
};

// The seams of a coordinator under test: a temporary root, a manual clock, a fault-injecting file
// system, a settable volume, a hand-drained main queue and a memory log.
struct CoordinatorSeams {
    CoordinatorSeams() { Log::addSink(log); }
    ~CoordinatorSeams() { Log::removeSink(log); }

    // Options over these seams; the account gate shares the file system.
    MacDurableTakeCoordinator::Options options() const {
        MacDurableTakeCoordinator::Options options;
        options.baseURL = folder.path();
        options.clock = clock;
        options.gateEnvironment.fs = fs;
        options.fs = fs;
        options.volume = volume;
        options.mainQueue = mainQueue;
        return options;
    }
    // Runs the main queue until `done` holds (five seconds at most).
    bool runUntil(const std::function<bool()>& done) { return mainQueue->runUntil(done, std::chrono::seconds(5)); }
    std::size_t logged(std::string_view line) const {
        std::size_t count = 0;
        for (const auto& message : log->messages("capture-durability")) count += message == line ? 1 : 0;
        return count;
    }

    testsupport::TemporaryDirectory folder;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FaultInjectingDurableFs> fs = std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
    std::shared_ptr<SettableVolume> volume = std::make_shared<SettableVolume>();
    std::shared_ptr<RunLoop> mainQueue = std::make_shared<RunLoop>();
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
};

class CoordinatorRig : public CoordinatorSeams {
public:
    explicit CoordinatorRig(bool enabled = true) {
        auto settings = options();
        settings.enabled = enabled;
        coordinator = std::make_unique<RecordingCoordinator>(std::move(settings));
    }
    ~CoordinatorRig() { coordinator.reset(); }

    void signIn() { coordinator->accountSession = coordinator->accountGate().resumeOrCreate("owner-1"); }
    // A fresh admission that admits, as a background assessment would have stored it.
    CaptureStorageAdmission admission(std::chrono::seconds age = std::chrono::seconds(0)) const {
        return {1'000, 1'000'000'000, MacDurableTakeCoordinator::requiredReserveBytes, 50'000'000'000, 2'000'000'000,
                clock->now() - age};
    }

    std::unique_ptr<RecordingCoordinator> coordinator;
};

} // namespace scrivet::testing
