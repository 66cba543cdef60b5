// The outbox read back by the independent Python reader: slots, blob names and the recomputed
// operation IDs and input digests (of manual retry successors too).

#include "OutboxTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using testing::asrRequest;
using testing::OutboxRig;
using T = DurableRetryTrigger;

TEST(OutboxIndependentCheck, ThePythonReaderAgreesWithTheStore) {
    OutboxRig rig;
    auto store = rig.open();
    // The upload mixes plain text, control bytes and UTF-8, 4 + 3,000 + 4 = 3,008 bytes in all, so
    // a reader that decodes or trims text before hashing gets another digest than the store.
    const std::string upload = "RIFF" + std::string(3000, '\x01') + "Zoë";
    auto request = asrRequest(rig.identity, "short/biased", upload, std::vector<std::string>{"Zoë", "a/b"});
    request.language = "en_US";
    request.temperature = 0.2;
    // The digest covers language and temperature, which were changed after asrRequest built the
    // request, so it has to be computed again here or it would describe the old values.
    request.inputDigest = *ASRRequestIdentity::inputDigest(upload, request.contentType, request.engine, request.language,
                                                           request.prompt, request.temperature, request.durationMs,
                                                           request.localDay, request.operationKind);
    store->beginASR(request, upload, T::automatic, rig.clock->now());
    // Expiring the server result and then asking for manual overrides opens a successor operation.
    // The reply and result go to the successor, while the first operation stays at
    // requestPersisted, as the expectations below say.
    store->markAuthoritativeResultExpired("short/biased");
    store->manualRetryOperationOverrides(true);
    const std::string successor = "short/biased/manual-retry-1";
    store->checkpointResponse(successor, R"({"text":"Zoë"})");
    store->checkpointResult(successor, DurableASRResultSnapshot(Transcription{"Zoë", {}, {}, "en", 1.0}).encoded());
    const auto chunk = asrRequest(rig.identity, "chunk/0/biased", "chunk audio");
    store->beginASR(chunk, "chunk audio", T::automatic, rig.clock->now());

    // Taken after the last write, so that the expected generation is the one on disk.
    const auto manifest = store->snapshot();
    const Json expectations = {
        {"takes", Json::object()},
        {"ledger", Json::array()},
        {"outboxes",
         {{rig.identity.takeID,
           {{"generation", manifest.generation},
            {"operations",
             {{"short/biased", "requestPersisted"}, {successor, "resultCheckpointed"}, {"chunk/0/biased", "requestPersisted"}}}}}}},
    };
    const auto expectationsPath = rig.root.path() / "expectations.json";
    testing::writeWholeFile(expectationsPath, dumpJson(expectations));
    const auto checked = testing::runDurabilityChecker(rig.root.path(), expectationsPath);
    ASSERT_EQ(checked.status, 0) << checked.err;

    // The reader is no rubber stamp: a changed upload, or a stray blob not named by its hash, fails it.
    const auto blob = rig.takeDirectory() / request.uploadRelativePath;
    const std::string original = testing::readWholeFile(blob);
    testing::writeWholeFile(blob, original + "x");
    EXPECT_NE(testing::runDurabilityChecker(rig.root.path(), expectationsPath).status, 0);
    // The upload is put back first, so the next failure can come only from the stray file.
    testing::writeWholeFile(blob, original);
    // The name has the length and suffix of a result blob, but 64 times "a" is not the hash of
    // "stray".
    testing::writeWholeFile(rig.takeDirectory() / "results" / (std::string(64, 'a') + ".result"), "stray");
    EXPECT_NE(testing::runDurabilityChecker(rig.root.path(), expectationsPath).status, 0);
}

} // namespace
} // namespace scrivet
