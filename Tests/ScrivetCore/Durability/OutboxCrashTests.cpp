// The outbox opened, committed and given blobs while its process dies at every durable call in
// turn: killed outright in a child process, and cut off with a power failure (files back to their
// last synced bytes) in this one. A reader must then find the last committed generation (or, after
// a kill, the one whose slot was already written), and every blob a checkpoint names must hash right.

#include "OutboxTesting.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivet {
namespace {

using testing::asrRequest;
using testing::OutboxRig;
using T = DurableRetryTrigger;

const std::string crashUpload = "RIFF-crash-upload-" + std::string(5000, 'u');
const std::string reply = R"({"text":"Zoë","duration":1.2})";

// Runs the take's outbox work; `progress` hears the committed generation after each step.
void runScenario(OutboxRig& rig, const std::function<void(std::uint64_t)>& progress,
                 std::shared_ptr<DurableTakeOutboxFileStore>* opened = nullptr) {
    auto store = rig.open();
    if (opened) *opened = store;
    progress(store->snapshot().generation);
    const auto request = asrRequest(rig.identity, "short/biased", crashUpload, std::vector<std::string>{"Zoë"});
    const Date now = rig.clock->now();
    store->begin("pipeline/result", std::nullopt, T::automatic, now);
    progress(store->snapshot().generation);
    store->beginASR(request, crashUpload, T::automatic, now);
    progress(store->snapshot().generation);
    store->checkpointResponse("short/biased", reply);
    progress(store->snapshot().generation);
    store->checkpointResult("short/biased", DurableASRResultSnapshot(Transcription{"Zoë", {}, {}, "en", 1.2}).encoded());
    progress(store->snapshot().generation);
    store->finalizeOperation("short/biased");
    progress(store->snapshot().generation);
}

// Every blob the manifest names is there and hashes to its name.
void expectBlobsIntact(const std::filesystem::path& dir, const DurableTakeOutboxManifest& manifest,
                       const std::string& context) {
    for (const auto& [kind, c] : manifest.operations) {
        std::vector<std::pair<std::string, std::string>> named;
        if (c.request) named.emplace_back(c.request->uploadRelativePath, c.request->uploadSHA256);
        if (c.responseRelativePath) named.emplace_back(*c.responseRelativePath, *c.responseSHA256);
        if (c.resultRelativePath) named.emplace_back(*c.resultRelativePath, *c.resultSHA256);
        for (const auto& [path, hash] : named) {
            ASSERT_TRUE(std::filesystem::exists(dir / path)) << context << " " << path;
            EXPECT_EQ(Sha256::hex(testing::readWholeFile(dir / path)), hash) << context << " " << path;
            EXPECT_NE(path.find(hash), std::string::npos) << "a blob's name is its hash";
        }
    }
}

// A recognition operation is on record only with its request: one opened without it could never be
// sent again from the take's audio, and would keep the take from being finalized.
void expectNoRecognitionWithoutItsRequest(const DurableTakeOutboxManifest& manifest, const std::string& context) {
    if (const auto it = manifest.operations.find("short/biased"); it != manifest.operations.end()) {
        EXPECT_TRUE(it->second.request.has_value()) << context;
        EXPECT_GE(it->second.state, DurableOperationState::requestPersisted) << context;
    }
}

std::uint64_t referenceCalls() {
    OutboxRig rig;
    runScenario(rig, [](std::uint64_t) {});
    return rig.fs->durableCalls();
}

TEST(OutboxCrash, APowerCutAtEveryDurableCallLeavesTheLastCommittedGeneration) {
    const std::uint64_t total = referenceCalls();
    ASSERT_GT(total, 30u);
    for (std::uint64_t n = 1; n <= total; ++n) {
        OutboxRig rig;
        rig.fs->failAt(n, EIO, std::nullopt, /*crash=*/true);
        std::shared_ptr<DurableTakeOutboxFileStore> store;
        EXPECT_ANY_THROW(runScenario(rig, [](std::uint64_t) {}, &store)) << n;
        rig.fs->clearFault();
        rig.fs->simulatePowerCut();
        const auto read = rig.load();
        const std::string context = "power cut at durable call " + std::to_string(n);
        if (!store) {
            EXPECT_FALSE(read) << context;
            continue;
        }
        ASSERT_TRUE(read) << context;
        EXPECT_EQ(*read, store->snapshot()) << context;
        expectBlobsIntact(rig.takeDirectory(), *read, context);
        expectNoRecognitionWithoutItsRequest(*read, context);
    }
}

// The child half: runs only when the parent test starts this program with the variables set.
TEST(OutboxCrashChild, WorksUntilKilled) {
    testsupport::ForkServer::servedRun();
    const char* at = std::getenv("SCRIVET_OUTBOX_CRASH_AT");
    const char* progressPath = std::getenv("SCRIVET_OUTBOX_PROGRESS");
    if (!at || !progressPath) GTEST_SKIP() << "run by OutboxCrash.AProcessKilled...";
    OutboxRig rig;
    rig.fs->failAt(std::strtoull(at, nullptr, 10), EIO);
    rig.fs->setFaultHook([] { ::raise(SIGKILL); });
    const int out = ::open(progressPath, O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(out, 0);
    const std::string directory = rig.takeDirectory().string() + "\n";
    ASSERT_EQ(::write(out, directory.data(), directory.size()), ssize_t(directory.size()));
    runScenario(rig, [&](std::uint64_t generation) {
        const std::string line = std::to_string(generation) + "\n";
        (void)!::write(out, line.data(), line.size());
    });
    ::close(out);
}

TEST(OutboxCrash, AProcessKilledAtEveryDurableCallLosesNoCommittedGeneration) {
    const std::uint64_t total = referenceCalls();
    testing::TemporaryRoot scratch;
    std::uint64_t checked = 0;
    testsupport::ForkServer children("OutboxCrashChild.WorksUntilKilled");
    for (std::uint64_t n = 1; n <= total + 1; ++n) {
        const auto progressPath = scratch.path() / ("progress-" + std::to_string(n));
        testing::writeWholeFile(progressPath, "");
        const int status = children.run({"SCRIVET_OUTBOX_CRASH_AT=" + std::to_string(n),
                                         "SCRIVET_OUTBOX_PROGRESS=" + progressPath.string()});
        ASSERT_NE(status, -1) << n;
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        EXPECT_TRUE(killed || n > total) << n;
        if (!killed) {
            // Ran to its end and removed its own root.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << n;
            continue;
        }

        std::ifstream progress(progressPath);
        std::string directory;
        std::getline(progress, directory);
        ASSERT_FALSE(directory.empty()) << n;
        std::uint64_t reported = 0;
        bool anyReported = false;
        for (std::string line; std::getline(progress, line);) {
            reported = std::stoull(line);
            anyReported = true;
        }
        const std::string context = "killed at durable call " + std::to_string(n);
        const auto read = DurableTakeOutboxFileStore::load(directory);
        if (anyReported) {
            ASSERT_TRUE(read) << context;
            // Never older than what was committed; at most the step in flight (one commit) newer.
            EXPECT_GE(read->generation, reported) << context;
            EXPECT_LE(read->generation, reported + 1) << context;
        }
        if (read) {
            EXPECT_EQ(read->identity.takeID, std::filesystem::path(directory).filename().string()) << context;
            expectBlobsIntact(directory, *read, context);
            expectNoRecognitionWithoutItsRequest(*read, context);
            ++checked;
        }
        std::filesystem::remove_all(std::filesystem::path(directory).parent_path());
    }
    EXPECT_GT(checked, total / 2);
}

} // namespace
} // namespace scrivet
