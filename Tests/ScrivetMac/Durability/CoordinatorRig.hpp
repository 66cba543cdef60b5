#pragma once
// A coordinator over a temporary root with a fault-injecting file system, a settable volume, a manual
// clock and a hand-drained main queue, signed in as "owner-1"; it projects rows into a store of its
// own, and its controller writes down the capture failures it is handed.

#include "ScrivetMac/Durability/MacDurableRecords.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"
#include "ScrivetMac/Durability/CoordinatorProbe.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionStore.hpp"
#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>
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

// A focused-application recipe over `dictionary`.
inline MacDurableRecipe recipeFor(const std::string& dictionary) {
    MacDurableRecipe recipe;
    recipe.dictionarySHA256 = DurableTakeOutboxStore::contentHash(dictionary);
    recipe.languages = {"fr", "en"};
    recipe.destination = MacDurableRecipe::FocusedApp{"Éditeur de texte", "org.example.editor", 4242};
    return recipe;
}

// 20 ms of noise at 16 kHz with peaks near `peak`.
inline std::vector<float> noiseBlock(std::mt19937& random, float peak = 0.5f) {
    std::uniform_real_distribution<float> sample(-peak, peak);
    std::vector<float> samples(320);
    for (auto& s : samples) s = sample(random);
    return samples;
}

// A task standing in for one of the coordinator's (a clip task, a barrier); it counts its cancels.
class CountingTask final : public MacDurableCancellable {
public:
    explicit CountingTask(std::shared_ptr<std::atomic<int>> cancels) : cancels_(std::move(cancels)) {}
    void cancel() override { ++*cancels_; }

private:
    std::shared_ptr<std::atomic<int>> cancels_;
};

// A stored sign-in held in memory.
class MemorySessionStore final : public SessionStore {
public:
    explicit MemorySessionStore(AuthSession session) : session_(std::move(session)) {}
    std::optional<AuthSession> load() override { return session_; }
    void save(const AuthSession& session) override { session_ = session; }
    void remove() override { session_.reset(); }

private:
    std::optional<AuthSession> session_;
};

// The seams of a coordinator under test: a temporary root (or `base`, a crash test's folder that
// outlives the process), a manual clock, a fault-injecting file system, a settable volume, a
// hand-drained main queue and a memory log.
struct CoordinatorSeams {
    explicit CoordinatorSeams(std::optional<std::filesystem::path> base = std::nullopt)
        : folder(base.value_or(std::filesystem::temp_directory_path())), base_(base.value_or(folder.path())) {
        Log::addSink(log);
    }
    ~CoordinatorSeams() { Log::removeSink(log); }

    // Options over these seams; the account gate shares the file system.
    MacDurableTakeCoordinator::Options options() const {
        MacDurableTakeCoordinator::Options options;
        options.baseURL = base_;
        options.clock = &clock;
        options.gateEnvironment.fs = plainFs ? plainFs : fs;
        options.fs = plainFs ? plainFs : fs;
        options.volume = volume;
        options.mainQueue = mainQueue;
        return options;
    }
    // Runs the main queue until `done` holds, thirty seconds at most unless told: generous, as a passing
    // wait ends when `done` holds and a sanitized run on a busy machine is slow (an 8 MiB dictionary's scan).
    // Only a guard against a hang: a passing wait returns once its condition holds. Generous, since
    // a sanitized build on a loaded machine scans a dictionary at the size limit in about a minute.
    static constexpr std::chrono::seconds waitBound{180};
    bool runUntil(const std::function<bool()>& done, std::chrono::seconds atMost = waitBound) {
        return mainQueue->runUntil(done, atMost);
    }
    std::size_t logged(std::string_view line) const {
        std::size_t count = 0;
        for (const auto& message : log->messages("capture-durability")) count += message == line ? 1 : 0;
        return count;
    }

    test::TestEnvironment env; // first: the queue and clock outlive the coordinator, whose tasks end before them
    testsupport::TemporaryDirectory folder;
    const std::filesystem::path base_;
    ManualClock& clock = env.clock();
    std::shared_ptr<FaultInjectingDurableFs> fs = std::make_shared<FaultInjectingDurableFs>(PosixDurableFs::shared());
    // When set (before the coordinator is made), the file system in place of `fs`: for takes too long
    // for `fs` to keep a copy of each file at each sync.
    std::shared_ptr<DurableFs> plainFs;
    std::shared_ptr<SettableVolume> volume = std::make_shared<SettableVolume>();
    // The environment's, unless a rig puts another that outlives its coordinator in its place.
    RunLoop* mainQueue = &env.mainQueue();
    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
};

// A take of the coordinator whose retry is always due and whose every run ends as soon as it is
// handed over: each sweep that gets to it hands it to the controller once more, so a test sees how
// many sweeps ran by what they did. It is the youngest take (its identifier last among equals), so a
// sweep that stops at an older take's step never gets to it. The runs of other takes go to the
// handler installed before.
class SweepWitness {
public:
    static constexpr const char* takeID = "ffffffff-ffff-4fff-bfff-ffffffffffff";

    SweepWitness(MacDurableTakeCoordinator& coordinator, const CoordinatorSeams& seams) {
        auto state = durableState(coordinator);
        const auto& session = state.accountSession;
        DurableTakeIdentity identity(session && session->ownerID ? *session->ownerID : "owner-1",
                                     session ? session->sessionGeneration : "witness", takeID,
                                     DurableTakePurpose::normal, 1, "2026-12-14", seams.clock.now());
        auto entry = std::make_shared<MacDurableTakeCoordinator::Entry>(identity, coordinator.rootURL() / takeID,
                                                                        seams.clock.now());
        entry->recipe = recipeFor("{}");
        entry->request = MacDurableRecipeRequest::request(*entry->recipe, DurableChunkingPolicySnapshot::current());
        entry->dictionaryData = "{}";
        entry->wav = std::string(44 + 3200, '\0');
        std::filesystem::create_directories(entry->takeDirectory);
        auto file = std::make_shared<DurableTakeOutboxFileStore>(
            entry->takeDirectory, identity, *entry->request,
            DurableTakeOutboxFileStore::Environment{seams.plainFs ? seams.plainFs : seams.fs, &seams.clock});
        entry->outbox = file;
        entry->outboxHandle = std::make_shared<DurableTakeOutboxTaskHandle>(file);
        state.entries[takeID] = entry;
        state.onRetry = [previous = std::move(state.onRetry), runs = runs_, &coordinator](const MacDurableWork& work) {
            if (work.identity.takeID != takeID) {
                if (previous) previous(work);
                return;
            }
            ++*runs;
            // The run ends at once and leaves the take due, as it was.
            durableState(coordinator).activeRetryTakeID.reset();
            if (const auto held = coordinator.entry(takeID)) held->retryRunning = false;
        };
    }
    // How many sweeps got to the take.
    std::size_t sweeps() const { return *runs_; }

private:
    std::shared_ptr<std::size_t> runs_ = std::make_shared<std::size_t>(0);
};

class CoordinatorRig : public CoordinatorSeams {
public:
    explicit CoordinatorRig(bool enabled = true, std::optional<std::filesystem::path> base = std::nullopt)
        : CoordinatorSeams(base), enabled_(enabled) {
        AppStore::Options storeOptions;
        storeOptions.baseURL = base_ / "store";
        store = std::make_unique<AppStore>(std::move(storeOptions), clock, *mainQueue, notifications, Calendar::utc());
        restart();
    }
    ~CoordinatorRig() {
        coordinator.reset();
        store.reset();
    }
    // A new coordinator over the same folders and store, as after a relaunch.
    void restart() {
        coordinator.reset();
        auto settings = options();
        settings.enabled = enabled_;
        settings.store = store.get();
        settings.auth = auth;
        settings.http = http;
        coordinator = std::make_unique<MacDurableTakeCoordinator>(std::move(settings));
        // The controller runs every failed capture again in the foreground, so the take stays.
        durableState(*coordinator).onCaptureFailure = [this](const std::string& takeID, bool,
                                                             const std::string& message) {
            captureFailures.push_back(takeID + " " + message);
            return true;
        };
    }
    // Whether the capture failure of `takeID` with `message` reached the controller.
    bool failureHandedOver(const std::string& takeID, const std::string& message) const {
        return std::count(captureFailures.begin(), captureFailures.end(), takeID + " " + message) > 0;
    }
    // Whether the take's journal was reported recorded locally: its queued row is shown and its
    // outbox is being prepared (or is).
    bool recordedLocal(const std::string& takeID) {
        const auto held = coordinator->entry(takeID);
        if (!held || !(held->outbox || held->outboxPreparationRunning)) return false;
        const auto& rows = store->history.value();
        return std::any_of(rows.begin(), rows.end(), [&](const HistoryItem& row) {
            return row.durabilityTakeID == durableTakeKey(takeID) && row.durabilityState;
        });
    }

    void signIn() { durableState(*coordinator).accountSession = coordinator->accountGate().resumeOrCreate("owner-1"); }
    // A fresh admission that admits, as a background assessment would have stored it.
    CaptureStorageAdmission admission(std::chrono::seconds age = std::chrono::seconds(0)) const {
        return {1'000, 1'000'000'000, MacDurableTakeCoordinator::requiredReserveBytes, 50'000'000'000, 2'000'000'000,
                clock.now() - age};
    }
    // Starts a journalled take and feeds it `blocks` blocks of 20 ms from the capture side.
    std::shared_ptr<MacDurableCaptureSession> record(const std::string& takeID, int blocks, float peak = 0.5f,
                                                     const std::string& dictionary = UserDictionary().encoded()) {
        durableState(*coordinator).storageAdmission = admission();
        auto session = coordinator->beginCapture(recipeFor(dictionary), dictionary, takeID, nullptr);
        std::mt19937 random(47);
        for (int i = 0; session && i < blocks; ++i)
            session->record(CaptureAudioEvent{noiseBlock(random, peak), 1'000'000'000ull + 20'000'000ull * i},
                            coordinator->captureReports());
        return session;
    }

    // A take of "owner-1" under the current session whose outbox is open (finalized when asked),
    // with its folder and a pending history row, as recovery installs one.
    std::shared_ptr<MacDurableTakeCoordinator::Entry> preparedTake(const std::string& takeID, bool finalized) {
        DurableTakeIdentity identity("owner-1", durableState(*coordinator).accountSession->sessionGeneration, takeID,
                                     DurableTakePurpose::normal, 1, "2026-12-14", clock.now());
        auto entry = std::make_shared<MacDurableTakeCoordinator::Entry>(identity, coordinator->rootURL() / takeID,
                                                                        clock.now());
        const std::string dictionary = UserDictionary().encoded();
        entry->recipe = recipeFor(dictionary);
        entry->request = MacDurableRecipeRequest::request(*entry->recipe, DurableChunkingPolicySnapshot::current());
        entry->dictionaryData = dictionary;
        entry->wav = std::string(44 + 3200, '\0');
        auto file = std::make_shared<DurableTakeOutboxFileStore>(entry->takeDirectory, identity, *entry->request,
                                                                 DurableTakeOutboxFileStore::Environment{fs, &clock});
        if (finalized) {
            // Its result is settled; the clip link is the last operation a finished take settles.
            const std::string result(MacDurableTakeCoordinator::resultOperation);
            file->begin(result, std::nullopt, DurableRetryTrigger::automatic, clock.now());
            file->checkpointResponse(result, "{}");
            file->checkpointResult(result, "{}");
            file->finalizeOperation(result);
            const std::string link(DurableTakeOutboxFileStore::clipLinkOperation);
            file->begin(link, DurableTakeOutboxStore::contentHash(takeID), DurableRetryTrigger::automatic, clock.now());
            file->checkpointResponse(link, "{}");
            file->checkpointResult(link, "linked");
            file->finalizeOperation(link);
            file->markFinalized();
        }
        entry->outbox = file;
        entry->outboxHandle = std::make_shared<DurableTakeOutboxTaskHandle>(file);
        durableState(*coordinator).entries[takeID] = entry;
        store->projectPendingHistory(takeID, *entry->wav, clock.now(), "Éditeur", "clean",
                                     HistoryItem::DurabilityState::queued, 0, std::nullopt, std::nullopt);
        return entry;
    }

    const bool enabled_;
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    // The sign-in state handed to the coordinator at its (re)start; none unless a test sets one.
    std::shared_ptr<AuthStore> auth;
    std::shared_ptr<HttpClient> http;
    std::unique_ptr<MacDurableTakeCoordinator> coordinator;
    // What the controller was handed for each failed capture: "<take> <message>".
    std::vector<std::string> captureFailures;
};

// Activates the coordinator and runs the main queue until the activation task has installed its
// scan (and swept). Another take's retry runs meanwhile, so the sweep leaves the recovered takes as
// the install made them. `atMost` bounds the wait.
inline void activateAndScan(CoordinatorRig& rig, bool rotate = false,
                            std::chrono::seconds atMost = CoordinatorRig::waitBound) {
    auto state = durableState(*rig.coordinator);
    state.recoveryInstalledSession.reset();
    state.activeRetryTakeID = "another-take";
    rig.coordinator->activate("owner-1", rotate);
    ASSERT_TRUE(rig.runUntil(
        [&] { return state.recoveryInstalledSession && state.recoveryInstalledSession == state.accountSession; },
        atMost));
    state.activeRetryTakeID.reset();
}

} // namespace scrivet::testing
