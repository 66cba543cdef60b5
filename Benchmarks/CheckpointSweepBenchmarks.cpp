// The daily sweep of realtime checkpoint folders over 1,000 take folders on the disk the program runs
// from, each with its "attempted" marker, its checkpoint record and a floor sidecar of a few minutes
// of dictation: once when every folder is kept (half still have their durable take, half are younger
// than a day), once when every folder is an orphan and is removed.

#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"

#include "BenchmarkFolder.hpp"
#include "DictationWords.hpp"

#include "ScrivetCore/Support/Uuid.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace scrivet;
namespace fs = std::filesystem;

constexpr int folderCount = 1000;

void writeFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// About three minutes of dictated words, as the floor sidecar holds them.
const std::string& floorText() {
    static const std::string text = [] {
        std::string joined;
        const auto& words = bench::dictationWords();
        for (std::size_t i = 0; i < 450; ++i) joined += words[i % words.size()] + " ";
        return joined;
    }();
    return text;
}

struct SweepFolders {
    bench::Folder folder;
    fs::path checkpoints = folder.path / "Velmora" / "soniox-takes";
    fs::path durableRoot = folder.path / "Velmora" / "durable-takes-v1";
    std::vector<std::string> takeIDs;

    SweepFolders() {
        fs::create_directories(checkpoints);
        fs::create_directories(durableRoot);
        MacSonioxCheckpointStore::setBaseDirectoryOverride(checkpoints);
        for (int i = 0; i < folderCount; ++i) takeIDs.push_back(Uuid::random().uppercaseString());
    }
    ~SweepFolders() { MacSonioxCheckpointStore::setBaseDirectoryOverride(std::nullopt); }

    void writeTakes() const {
        for (const auto& id : takeIDs) {
            const fs::path take = checkpoints / id;
            fs::create_directories(take);
            writeFile(take / "attempted", "attempted");
            writeFile(take / "checkpoint.json",
                      R"({"routeConfigVersion":4,"sessionReferenceId":"rt_)" + id +
                          R"(","terminal":"finalizedSoniox","finalTextSidecar":"final_text.txt"})");
            writeFile(take / std::string(MacSonioxCheckpointStore::floorSidecarName), floorText());
        }
    }
};

// A sweep a day and a half from now, when every folder is old enough to be an orphan.
Date sweepTime() { return std::chrono::system_clock::now() + std::chrono::hours(36); }

// Every folder stays: each still has its durable take.
void BM_SweepKeepsThousandFolders(benchmark::State& state) {
    SweepFolders folders;
    folders.writeTakes();
    for (const auto& id : folders.takeIDs) fs::create_directories(folders.durableRoot / id);
    for (auto _ : state) {
        const auto outcome = MacSonioxCheckpointStore::sweepOrphans(folders.durableRoot, sweepTime());
        if (outcome.kept != folderCount) state.SkipWithError("a folder was not kept");
        benchmark::DoNotOptimize(outcome);
    }
    state.SetItemsProcessed(state.iterations() * folderCount);
}
BENCHMARK(BM_SweepKeepsThousandFolders)->Unit(benchmark::kMillisecond);

// Every folder is an orphan and is removed with its files.
void BM_SweepRemovesThousandOrphans(benchmark::State& state) {
    SweepFolders folders;
    for (auto _ : state) {
        state.PauseTiming();
        folders.writeTakes();
        state.ResumeTiming();
        const auto outcome = MacSonioxCheckpointStore::sweepOrphans(folders.durableRoot, sweepTime());
        if (outcome.deleted != folderCount) state.SkipWithError("an orphan was not removed");
        benchmark::DoNotOptimize(outcome);
    }
    state.SetItemsProcessed(state.iterations() * folderCount);
}
BENCHMARK(BM_SweepRemovesThousandOrphans)->Unit(benchmark::kMillisecond);

} // namespace
