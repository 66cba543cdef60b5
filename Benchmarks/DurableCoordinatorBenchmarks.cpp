// The durable take coordinator's main-thread work: the result record of a 20-minute take written
// and read back, one capture-failure line appended to a diagnostics file at its size limit (so that
// every append trims), and the start of a durable capture with a dictionary just under its 8 MiB
// limit; the recovery of 50 recorded takes after a relaunch (the background scan: journal replay, WAV
// encoding, dictionary check and outbox reopening; then the main thread's install of entries and
// history rows); and the main-thread stalls of a failed run among 100 takes, the expiry sweep, the
// sign-out purge, the discard of a live take and the commit check `valid` over 100 entries.

#include "BenchmarkFolder.hpp"

#include "ScrivetMac/Durability/MacCaptureFailureDiagnosticStore.hpp"
#include "ScrivetMac/Durability/MacDurableRecords.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"

#include "ScrivetMac/Durability/CoordinatorProbe.hpp"

#include "ScrivetCore/Dictionary/UserDictionary.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Durability/DurableFs.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxFileStore.hpp"
#include "ScrivetCore/Durability/DurableTakeOutboxTaskHandle.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using namespace scrivet;

using bench::Folder;

// About 3,000 words of accented dictation, as a 20-minute take gives.
MacDurableResult longTakeResult() {
    const char* words[] = {"Łukasz", "Zoë", "rendez-vous", "à", "Málaga", "avec", "Ærø", "et", "François",
                           "kubectl", "v2.3.1", "jürgen.müller@example.de", "la", "réunion", "über", "São Paulo"};
    std::mt19937 random(11);
    MacDurableResult result;
    for (int i = 0; i < 3000; ++i) {
        result.raw += words[random() % std::size(words)];
        result.raw += ' ';
    }
    result.cleaned = result.raw;
    result.usedLLM = true;
    result.language = "fr";
    for (int i = 0; i < 60; ++i) result.promptTerms.push_back(std::string(words[i % std::size(words)]) + std::to_string(i));
    result.hintTerms = {result.promptTerms.begin(), result.promptTerms.begin() + 20};
    return result;
}

void BM_LongTakeResultRoundTrip(benchmark::State& state) {
    const auto result = longTakeResult();
    const auto encoder = MacDurableDisk::encoder();
    for (auto _ : state) {
        const auto bytes = encoder.encode(result);
        benchmark::DoNotOptimize(MacDurableDisk::decodeResult(bytes));
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(bytes.size()));
    }
}
BENCHMARK(BM_LongTakeResultRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_DiagnosticsAppendAtTheLimit(benchmark::State& state) {
    Folder folder;
    ManualClock clock;
    CaptureHandoffSnapshot handoff{512, 512, 512, 9000, 8800, 2816000, 175980.5, 50.0};
    CapturePreparationSnapshot preparation;
    const auto file = folder.path / MacCaptureFailureDiagnosticStore::fileName;
    for (auto _ : state) {
        state.PauseTiming();
        AtomicFile::write(file, std::string(MacCaptureFailureDiagnosticStore::maximumBytes - 100, 'x') + "\n");
        state.ResumeTiming();
        MacCaptureFailureDiagnosticStore::append(folder.path, "9c4f6a2e-1b3d-4c5e-8f7a-0b1c2d3e4f5a",
                                                 CaptureHandoffAdmission::capacityFull, handoff, preparation, clock);
    }
}
BENCHMARK(BM_DiagnosticsAppendAtTheLimit)->Unit(benchmark::kMicrosecond);

// Learned names and places with accents, confusions and authority events, up to 8,388,608 bytes encoded.
std::string dictionaryOfEightMiB() {
    const char* const first[] = {"Zoë", "Hélène", "Søren", "Łukasz", "José", "Anaïs", "Björn", "Çağla", "Dvořák", "Ñuño"};
    const char* const last[] = {"Brontë", "Müller-Lüdenscheidt", "Ångström", "Mikuláš", "Ibáñez", "Kowalczyk",
                                "Œuvray", "Þórsdóttir", "Nguyễn", "Saint-Exupéry"};
    const Date now = Date{} + std::chrono::seconds(1'780'000'000);
    const auto build = [&](int count) {
        std::vector<DictionaryEntry> entries;
        entries.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::string name = std::string(first[i % 10]) + " " + last[(i / 10) % 10] + " " + std::to_string(i);
            DictionaryEntry entry({.canonical = name,
                                   .variants = {name + " (rue de la Côte-d'Or " + std::to_string(i % 97) + ")"},
                                   .provenance = EntryProvenance::learned,
                                   .score = 0.5,
                                   .createdAt = now,
                                   .lastSeenAt = now});
            entry.recordConfusion("zoe " + std::to_string(i), now);
            entry.recordAuthorityEvent("take-" + std::to_string(i));
            entries.push_back(std::move(entry));
        }
        return UserDictionary(std::move(entries)).encoded();
    };
    const std::string probe = build(2'000);
    int count = static_cast<int>(2'000.0 * 8'388'608.0 / static_cast<double>(probe.size()));
    std::string bytes = build(count);
    while (bytes.size() > 8'388'608) bytes = build(count -= 50);
    return bytes;
}

class RoomyVolume final : public VolumeInfo {
public:
    std::optional<Capacity> capacity(const std::filesystem::path&) override {
        return Capacity{100'000'000'000, 50'000'000'000};
    }
};

// An admission that admits, as a background assessment on a roomy volume stores it at `now`.
CaptureStorageAdmission roomyAdmission(Date now) {
    return {0, 1'000'000'000, MacDurableTakeCoordinator::requiredReserveBytes, 50'000'000'000, 2'000'000'000, now};
}

// A signed-in coordinator over `folder` on a roomy volume, its timers and reports on `mainQueue`.
std::unique_ptr<MacDurableTakeCoordinator> signedInCoordinator(const Folder& folder, ManualClock& clock,
                                                               RunLoop& mainQueue) {
    MacDurableTakeCoordinator::Options options;
    options.randomUnit = [] { return 0.5; };
    options.baseURL = folder.path;
    options.clock = &clock;
    options.volume = std::make_shared<RoomyVolume>();
    options.mainQueue = &mainQueue;
    auto coordinator = std::make_unique<MacDurableTakeCoordinator>(std::move(options));
    durableState(*coordinator).accountSession = coordinator->accountGate().resumeOrCreate("owner-bench");
    return coordinator;
}

// A signed-in coordinator with its folder, clock and main queue; its entries are dropped, and what
// that posts is run, before it goes.
struct SignedInBench {
    Folder folder;
    ManualClock clock;
    RunLoop mainQueue;
    std::unique_ptr<MacDurableTakeCoordinator> coordinator = signedInCoordinator(folder, clock, mainQueue);
    ~SignedInBench() {
        durableState(*coordinator).entries.clear();
        mainQueue.runUntilIdle();
    }
};

// The recipe of a take typed into an editor, over `dictionary`.
MacDurableRecipe editorRecipe(const std::string& dictionary) {
    MacDurableRecipe recipe;
    recipe.dictionarySHA256 = DurableTakeOutboxStore::contentHash(dictionary);
    recipe.languages = {"fr", "de"};
    recipe.destination = MacDurableRecipe::FocusedApp{"Éditeur", "org.example.editor", 4242};
    return recipe;
}

void BM_BeginCaptureWithEightMiBDictionary(benchmark::State& state) {
    Folder folder;
    const std::string dictionary = dictionaryOfEightMiB();
    ManualClock clock;
    RunLoop mainQueue;
    const auto held = signedInCoordinator(folder, clock, mainQueue);
    auto& coordinator = *held;
    const auto recipe = editorRecipe(dictionary);
    for (auto _ : state) {
        state.PauseTiming();
        durableState(coordinator).storageAdmission = roomyAdmission(clock.now());
        const std::string takeID = Uuid::random().lowercaseString();
        state.ResumeTiming();
        auto session = coordinator.beginCapture(recipe, dictionary, takeID, nullptr);
        state.PauseTiming();
        if (!session) state.SkipWithError("the take was ephemeral");
        else coordinator.discard(session, "user_cancel");
        mainQueue.runUntilIdle();
        state.ResumeTiming();
        if (!session) break;
    }
    state.counters["dictionaryBytes"] = static_cast<double>(dictionary.size());
}
BENCHMARK(BM_BeginCaptureWithEightMiBDictionary)->Unit(benchmark::kMillisecond);

// The main-thread stall of one failed run among 100 prepared takes: the outbox's begin and schedule
// (synchronous, synced to disk), the history row, and the sweep over all 100 entries that follows.
void BM_RecordFailureAmongHundredTakes(benchmark::State& state) {
    SignedInBench bench;
    auto& coordinator = *bench.coordinator;
    auto& clock = bench.clock;
    auto& mainQueue = bench.mainQueue;
    durableState(coordinator).onRetry = [&coordinator](const MacDurableWork& work) {
        // The controller's run ends at once: every sweep visits all.
        durableState(coordinator).activeRetryTakeID.reset();
        benchmark::DoNotOptimize(work.identity.takeID);
    };
    const auto recipe = editorRecipe("{}");
    const auto request = MacDurableRecipeRequest::request(recipe, DurableChunkingPolicySnapshot::current());
    std::vector<std::string> takes;
    for (int i = 0; i < 100; ++i) {
        const auto id = Uuid::random().lowercaseString();
        DurableTakeIdentity identity("owner-bench", durableState(coordinator).accountSession->sessionGeneration, id,
                                     DurableTakePurpose::normal, 1, "2026-03-01", clock.now());
        auto entry = std::make_shared<MacDurableTakeCoordinator::Entry>(identity, coordinator.rootURL() / id,
                                                                         identity.createdAt);
        entry->recipe = recipe;
        entry->request = request;
        entry->dictionaryData = "{}";
        entry->wav = std::string(44 + 32000 * 60, '\0');
        entry->outbox = std::make_shared<DurableTakeOutboxFileStore>(entry->takeDirectory, identity, request,
                                                                     DurableTakeOutboxFileStore::Environment{nullptr, &clock});
        durableState(coordinator).entries[id] = entry;
        takes.push_back(id);
    }
    const auto error = std::make_exception_ptr(std::runtime_error(
        "Le serveur de transcription n'a pas répondu à temps pour la prise de Zoë à São Paulo"));
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clock.advance(std::chrono::hours(7)); // every earlier attempt is due again
        mainQueue.runUntilIdle();
        state.ResumeTiming();
        coordinator.recordFailure(takes[next++ % takes.size()], error);
    }
}
BENCHMARK(BM_RecordFailureAmongHundredTakes)->Unit(benchmark::kMicrosecond);
// Fifty takes of 30 s each (speech-like noise at a quiet level, so the recovery gain applies) with the
// real dictionary of a heavy user, recorded and stopped by a coordinator that then went away.
void BM_RecoveryOfFiftyTakes(benchmark::State& state) {
    Folder folder;
    ManualClock clock;
    RunLoop mainQueue;
    const auto makeOptions = [&] {
        MacDurableTakeCoordinator::Options options;
        options.baseURL = folder.path;
        options.clock = &clock;
        options.volume = std::make_shared<RoomyVolume>();
        options.mainQueue = &mainQueue;
        return options;
    };
    const std::string dictionary = UserDictionary().encoded();
    MacDurableRecipe recipe;
    recipe.dictionarySHA256 = DurableTakeOutboxStore::contentHash(dictionary);
    recipe.languages = {"fr", "de"};
    recipe.destination = MacDurableRecipe::FocusedApp{"Éditeur de texte", "org.example.editor", 4242};
    DurableAccountSession session;
    {
        MacDurableTakeCoordinator recorder(makeOptions());
        durableState(recorder).accountSession = recorder.accountGate().resumeOrCreate("owner-bench");
        session = *durableState(recorder).accountSession;
        std::mt19937 random(5);
        std::normal_distribution<float> voice(0, 0.03f);
        std::vector<float> block(320);
        for (int take = 0; take < 50; ++take) {
            durableState(recorder).storageAdmission = roomyAdmission(clock.now());
            auto capture = recorder.beginCapture(recipe, dictionary, Uuid::random().lowercaseString(), nullptr);
            if (!capture) return state.SkipWithError("the take was ephemeral");
            for (std::uint64_t i = 0; i < 1'500; ++i) {
                for (auto& sample : block) sample = std::clamp(voice(random), -0.2f, 0.2f);
                capture->record(CaptureAudioEvent{block, 1'000'000'000ull + 20'000'000ull * i}, recorder.captureReports());
            }
            recorder.stopped(capture, "");
            (void)capture->writer->hasCommittedManifest();
            mainQueue.runUntilIdle();
        }
    }
    std::int64_t recovered = 0;
    double installSeconds = 0; // the main thread's share
    for (auto _ : state) {
        state.PauseTiming();
        Folder storeFolder;
        NotificationCenter notifications;
        AppStore::Options storeOptions;
        storeOptions.baseURL = storeFolder.path;
        AppStore store(std::move(storeOptions), clock, mainQueue, notifications, Calendar::utc());
        auto options = makeOptions();
        options.store = &store;
        MacDurableTakeCoordinator coordinator(std::move(options));
        durableState(coordinator).accountSession = session;
        state.ResumeTiming();
        auto materials = MacDurableTakeCoordinator::recover(coordinator.rootURL(), session, {nullptr, &clock});
        const auto installStart = std::chrono::steady_clock::now();
        coordinator.installRecovered(std::move(materials));
        installSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - installStart).count();
        state.PauseTiming();
        recovered = static_cast<std::int64_t>(store.history.value().size());
        if (recovered != 50) state.SkipWithError("not every take came back");
        state.ResumeTiming();
    }
    state.counters["takes"] = static_cast<double>(recovered);
    state.counters["installMs"] = 1000 * installSeconds / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}
BENCHMARK(BM_RecoveryOfFiftyTakes)->Unit(benchmark::kMillisecond)->Iterations(5);

// A prepared take of "owner-bench" whose outbox is open, or settled and finalized, in `coordinator`.
std::shared_ptr<MacDurableTakeCoordinator::Entry> benchTake(MacDurableTakeCoordinator& coordinator,
                                                            ManualClock& clock, bool finalized) {
    const auto id = Uuid::random().lowercaseString();
    DurableTakeIdentity identity("owner-bench", durableState(coordinator).accountSession->sessionGeneration, id,
                                 DurableTakePurpose::normal, 1, "2026-03-01", clock.now());
    auto entry = std::make_shared<MacDurableTakeCoordinator::Entry>(identity, coordinator.rootURL() / id, clock.now());
    const auto recipe = editorRecipe("{}");
    entry->recipe = recipe;
    entry->request = MacDurableRecipeRequest::request(recipe, DurableChunkingPolicySnapshot::current());
    entry->dictionaryData = "{}";
    auto store = std::make_shared<DurableTakeOutboxFileStore>(entry->takeDirectory, identity, *entry->request,
                                                              DurableTakeOutboxFileStore::Environment{nullptr, &clock});
    if (finalized) {
        const std::string link(DurableTakeOutboxFileStore::clipLinkOperation);
        store->begin(link, DurableTakeOutboxStore::contentHash(id), DurableRetryTrigger::automatic, clock.now());
        store->checkpointResponse(link, "{}");
        store->checkpointResult(link, "linked");
        store->finalizeOperation(link);
        store->markFinalized();
    }
    entry->outbox = store;
    entry->outboxHandle = std::make_shared<DurableTakeOutboxTaskHandle>(store);
    durableState(coordinator).entries[id] = entry;
    return entry;
}

// The expiry sweep over 1,000 takes of a heavy user, none due: a third still open, a third finalized
// with a history row not yet final (young), a third settled and final but with their clip pending.
void BM_ExpirySweepOverThousandEntries(benchmark::State& state) {
    Folder folder;
    ManualClock clock;
    RunLoop mainQueue; // never drained: outlives the coordinator
    MacDurableTakeCoordinator::Options options;
    options.baseURL = folder.path;
    options.clock = &clock;
    options.volume = std::make_shared<RoomyVolume>();
    options.mainQueue = &mainQueue;
    MacDurableTakeCoordinator coordinator(std::move(options));
    durableState(coordinator).accountSession = coordinator.accountGate().resumeOrCreate("owner-bench");
    for (int i = 0; i < 1'000; ++i) {
        const auto entry = benchTake(coordinator, clock, i % 3 != 0);
        if (i % 3 == 2) {
            entry->historyFinalized = true;
            entry->clipRequest = MacDurableTakeCoordinator::Entry::ClipRequest{Uuid::random(), "wav"};
        }
    }
    clock.advance(std::chrono::hours(24 * 29));
    for (auto _ : state) {
        durableState(coordinator).removeExpiredFinalizedTakes(clock.now());
        benchmark::DoNotOptimize(durableState(coordinator).entries.size());
    }
    if (durableState(coordinator).entries.size() != 1'000) state.SkipWithError("a take was reaped");
    state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(BM_ExpirySweepOverThousandEntries)->Unit(benchmark::kMillisecond);

// The main-thread stall of the sign-out purge of 100 takes: each take's outbox handle fenced, then
// 100 take folders (a 20 s journal of 640 KB, manifest and outbox slots, a request blob) removed.
void BM_PurgeOfHundredTakeFolders(benchmark::State& state) {
    Folder folder;
    ManualClock clock;
    RunLoop mainQueue;
    const std::string journal(640'000, '\x5a');
    for (auto _ : state) {
        state.PauseTiming();
        const auto held = signedInCoordinator(folder, clock, mainQueue);
        for (int i = 0; i < 100; ++i) {
            const auto entry = benchTake(*held, clock, i % 2 == 0);
            AtomicFile::write(entry->takeDirectory / "capture.vmjr", journal);
            std::filesystem::create_directories(entry->takeDirectory / "requests");
            AtomicFile::write(entry->takeDirectory / "requests" / "blob.upload", journal.substr(0, 64'000));
        }
        state.ResumeTiming();
        held->invalidateAndPurge();
        state.PauseTiming();
        if (!durableState(*held).entries.empty()) state.SkipWithError("takes were left");
        mainQueue.runUntilIdle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PurgeOfHundredTakeFolders)->Unit(benchmark::kMillisecond)->Iterations(10);

// The main-thread stall of discarding a live take after 10 s of recording: its outbox handle and
// journal writer are fenced and waited for, then the take is forgotten and the sweep runs.
void BM_DiscardOfALiveTake(benchmark::State& state) {
    Folder folder;
    ManualClock clock;
    RunLoop mainQueue;
    const auto held = signedInCoordinator(folder, clock, mainQueue);
    auto& coordinator = *held;
    const std::string dictionary = UserDictionary().encoded();
    const auto recipe = editorRecipe(dictionary);
    std::mt19937 random(3);
    std::normal_distribution<float> voice(0, 0.1f);
    std::vector<float> block(320);
    for (auto _ : state) {
        state.PauseTiming();
        durableState(coordinator).storageAdmission = roomyAdmission(clock.now());
        auto session = coordinator.beginCapture(recipe, dictionary, Uuid::random().lowercaseString(), nullptr);
        if (!session) return state.SkipWithError("the take was ephemeral");
        for (std::uint64_t i = 0; i < 500; ++i) {
            for (auto& sample : block) sample = std::clamp(voice(random), -0.9f, 0.9f);
            session->record(CaptureAudioEvent{block, 1'000'000'000ull + 20'000'000ull * i}, coordinator.captureReports());
        }
        state.ResumeTiming();
        coordinator.discard(session, "user_cancel");
        state.PauseTiming();
        mainQueue.runUntilIdle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DiscardOfALiveTake)->Unit(benchmark::kMillisecond);

// The main-thread stall of the commit check of 100 prepared takes (half of them finalized), as a
// history commit or a sweep asks it: for each, the account gate's shared lock, its slot read and
// the take directory's stat.
void BM_ValidOfHundredEntries(benchmark::State& state) {
    SignedInBench bench;
    auto& coordinator = *bench.coordinator;
    for (int i = 0; i < 100; ++i) benchTake(coordinator, bench.clock, i % 2 == 0);
    for (auto _ : state) {
        int valid = 0;
        for (const auto& [key, entry] : durableState(coordinator).entries) valid += coordinator.valid(*entry);
        if (valid != 100) state.SkipWithError("an entry was refused");
        benchmark::DoNotOptimize(valid);
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ValidOfHundredEntries)->Unit(benchmark::kMicrosecond);

} // namespace
