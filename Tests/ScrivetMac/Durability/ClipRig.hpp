#pragma once
// The coordinator's seams with a signed-in account on the loopback test backend: its sync engine
// (the clips table, the clip bucket), a session for "user-1", the receipts of the durable root, and
// takes whose text is done (result and history checkpoints finalized, history row in the store),
// ready for clip work.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"
#include "ScrivetMac/Durability/CoordinatorRig.hpp"

#include "ScrivetMac/Durability/MacClipStorageReceiptStore.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetMac/Durability/MacDurableRecords.hpp"

#include <cmath>
#include <numbers>

namespace scrivet::testing {

// `seconds` of a 440 Hz tone with a little noise, as canonical 16 kHz mono WAV.
inline std::string toneWAV(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / 16000.0)) + noise(random);
    return WAVEncoder::encode(samples, 16000, 1.0f);
}

class ClipRig : public CoordinatorSeams {
public:
    using Entry = MacDurableTakeCoordinator::Entry;
    static constexpr const char* owner = test::SyncTestBackend::userId;

    // `deviceFolder` under the base holds the device's store and user defaults.
    explicit ClipRig(std::optional<std::filesystem::path> base = std::nullopt, const std::string& deviceFolder = "device")
        : CoordinatorSeams(base) {
        device = std::make_unique<test::SyncDevice>(server, env.clock(), base_ / deviceFolder);
        // One main queue for the engine, the store, the session and the coordinator.
        mainQueue = &device->mainQueue;
        const auto session = SupabaseAuth(server.config(), server.http, env.clock()).signInWithPassword("ada@x", "pw");
        auth = AuthStore::create({server.config(), server.http, &env.clock(), mainQueue, std::make_shared<NotificationCenter>(),
                                  std::make_shared<MemorySessionStore>(session), base_ / "auth"});
        restart();
    }
    ~ClipRig() {
        coordinator.reset();
        device->settle();
        auth->shutdown();
        auth.reset();
        device.reset();
    }

    // A new coordinator over the same root, session and receipts, as after a relaunch.
    void restart() {
        coordinator.reset();
        auto settings = options();
        // No capture here, so no storage admission is assessed: nothing of the coordinator's runs on
        // a worker past the end of a test, when the device's main queue is gone.
        settings.enabled = false;
        settings.drainEnabled = true;
        settings.store = device->store.get();
        settings.auth = auth;
        settings.http = server.http;
        settings.randomUnit = [] { return 1.0; };
        coordinator = std::make_unique<MacDurableTakeCoordinator>(std::move(settings));
        durableState(*coordinator).syncEngine = device->engine;
        signIn();
        durableState(*coordinator).clipReceiptStore =
            std::make_shared<MacClipStorageReceiptStore>(coordinator->rootURL(), fs);
    }

    void signIn() { durableState(*coordinator).accountSession = coordinator->accountGate().resumeOrCreate(owner); }

    // The text's checkpoints of a take added with `textDone` false, written as the history step does.
    void finishText(const Entry& entry) {
        auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry.outbox);
        file->finalizeOperation("pipeline/result");
        file->begin("history/finalize", std::nullopt, DurableRetryTrigger::automatic, clock.now());
        file->checkpointResponse("history/finalize", "");
        file->checkpointResult("history/finalize", "");
        file->finalizeOperation("history/finalize");
    }

    // A take created `age` ago whose text is done: its outbox holds the finalized result and
    // history checkpoints and its history row is in the store. `takeID` reopens an existing take.
    // `textDone` false leaves the history checkpoint unwritten and the result not yet finalized.
    std::shared_ptr<Entry> addTake(const std::string& wav, std::chrono::seconds age = std::chrono::seconds(0),
                                   std::optional<std::string> takeID = std::nullopt, bool textDone = true) {
        const std::string key = takeID.value_or(Uuid::random().lowercaseString());
        const auto directory = coordinator->rootURL() / key;
        DurableTakeIdentity identity(owner, durableState(*coordinator).accountSession->sessionGeneration, key,
                                     DurableTakePurpose::normal, 1, "2026-12-14", clock.now() - age);
        std::shared_ptr<DurableTakeOutboxFileStore> file;
        if (const auto stored = DurableTakeOutboxFileStore::load(directory)) identity = stored->identity;
        auto entry = std::make_shared<Entry>(identity, directory, clock.now());
        // A take recorded under an older session of the account commits under the current one.
        entry->commitSessionGeneration = durableState(*coordinator).accountSession->sessionGeneration;
        MacDurableRecipe recipe = recipeFor("{}");
        entry->recipe = recipe;
        entry->request = MacDurableRecipeRequest::request(recipe, DurableChunkingPolicySnapshot::current());
        entry->dictionaryData = "{}";
        entry->wav = wav;
        std::filesystem::create_directories(directory);
        file = std::make_shared<DurableTakeOutboxFileStore>(directory, identity, *entry->request,
                                                            DurableTakeOutboxFileStore::Environment{fs, &clock});
        for (const std::string kind : {"pipeline/result", "history/finalize"}) {
            const auto manifest = file->snapshot();
            if (manifest.operations.contains(kind)) continue;
            file->begin(kind, std::nullopt, DurableRetryTrigger::automatic, clock.now());
            file->checkpointResponse(kind, "{}");
            file->checkpointResult(kind, "{}");
            if (!textDone) break;
            file->finalizeOperation(kind);
        }
        entry->outbox = file;
        entry->outboxHandle = std::make_shared<DurableTakeOutboxTaskHandle>(file);
        entry->historyFinalized = true;
        durableState(*coordinator).entries[key] = entry;
        if (!row(key))
            device->store->projectPendingHistory(key, wav, identity.createdAt, "Éditeur", "clean",
                                                 HistoryItem::DurabilityState::completed, 0, std::nullopt,
                                                 std::nullopt);
        return entry;
    }
    // The clip step of a take, as a sweep or a checkpoint runs it.
    void runClip(Entry& entry, DurableRetryTrigger trigger = DurableRetryTrigger::automatic) {
        durableState(*coordinator).runClipIfReady(entry, trigger);
    }
    void request(const Entry& entry) {
        coordinator->requestClip(entry.identity.takeID, *Uuid::parse(entry.identity.takeID), *entry.wav);
    }
    // Runs the main queue until the take's clip task has ended.
    bool finish(const Entry& entry) {
        return device->mainQueue.runUntil([&] { return !entry.clipTask; }, std::chrono::seconds(60));
    }
    // Runs the main queue until `done` holds.
    bool until(const std::function<bool()>& done) {
        return device->mainQueue.runUntil(done, std::chrono::seconds(60));
    }

    std::optional<DurableOperationCheckpoint> checkpoint(const Entry& entry, const std::string& kind) const {
        const auto manifest = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry.outbox)->snapshot();
        const auto found = manifest.operations.find(kind);
        if (found == manifest.operations.end()) return std::nullopt;
        return found->second;
    }
    std::optional<HistoryItem> row(const std::string& takeID) const {
        for (const auto& item : device->store->history.value())
            if (item.id.lowercaseString() == takeID) return item;
        return std::nullopt;
    }
    // The requests of `method` under `prefix`, in arrival order.
    std::vector<test::RecordedRequest> requests(std::string_view method, std::string_view prefix) const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : server.backend.requests())
            if (request.method == method && request.path.starts_with(prefix)) found.push_back(std::move(request));
        return found;
    }
    std::vector<test::RecordedRequest> uploads() const { return requests("POST", "/storage/v1/object/clips/"); }
    std::vector<nlohmann::json> clipRows() const { return server.rest.rows("dictation_clips", owner); }
    std::vector<std::string> receiptPaths(const Entry& entry) const {
        std::vector<std::string> paths;
        for (const auto& receipt : durableState(*coordinator).clipReceiptStore->receipts(owner, entry.identity.takeID))
            paths.push_back(receipt.storagePath);
        return paths;
    }

    test::SyncTestBackend server;
    std::unique_ptr<test::SyncDevice> device;
    std::shared_ptr<AuthStore> auth;
    std::unique_ptr<MacDurableTakeCoordinator> coordinator;
};

} // namespace scrivet::testing
