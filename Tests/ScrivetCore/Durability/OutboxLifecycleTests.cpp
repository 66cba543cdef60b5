// The life cycle of outbox operations: opening, checkpoints, retry decisions, finalization.

#include "OutboxTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::asrRequest;
using testing::errorText;
using testing::OutboxRig;
using testing::refusal;
using D = DurableRetryDisposition;
using S = DurableOperationState;
using T = DurableRetryTrigger;
using Store = DurableTakeOutboxFileStore;

const std::string upload = "RIFF-upload-bytes";
// Has the form a clip operation accepts as its input digest: 64 lowercase hex characters.
// BeginRefusalsTable shows that 63 characters or uppercase letters are refused.
const std::string digest(64, 'c');

// Each test gets a new rig and store. The rig must stay declared before the store, because members
// are initialized in order and the store's initializer calls rig.open().
struct LifecycleTest : ::testing::Test {
    OutboxRig rig;
    std::shared_ptr<Store> store = rig.open();
    Date now() const { return rig.clock->now(); }
    // Reads the operation from a new snapshot each time, so a result kept from before a store call
    // does not show that call's changes. at() throws for a kind the manifest does not hold.
    DurableOperationCheckpoint op(const std::string& kind) const { return store->snapshot().operations.at(kind); }
    std::uint64_t generation() const { return store->snapshot().generation; }
    // Takes an operation that was already begun to resultCheckpointed. The response has to go
    // first, since checkpointResult refuses an operation without one. Finalizing is left to the
    // caller.
    void answer(const std::string& kind, const std::string& reply = R"({"text":"hi"})") {
        store->checkpointResponse(kind, reply);
        store->checkpointResult(kind, DurableASRResultSnapshot(Transcription{"hi", {}, {}, "en", 1.0}).encoded());
    }
};

TEST_F(LifecycleTest, BeginOpensCountsAndExpires) {
    EXPECT_TRUE(store->begin("pipeline/result", std::nullopt, T::automatic, now()));
    EXPECT_EQ(op("pipeline/result").state, S::attempted);
    EXPECT_EQ(op("pipeline/result").attempts, 1);
    EXPECT_TRUE(store->begin("pipeline/result", std::nullopt, T::automatic, now()));
    EXPECT_EQ(op("pipeline/result").attempts, 2);
    // Two begins lead to generation 3: a new store stands at 1 and each of these calls adds one.
    EXPECT_EQ(generation(), 3u);
    store->checkpointResponse("pipeline/result", "{}");
    const auto g = generation();
    EXPECT_TRUE(store->begin("pipeline/result", std::nullopt, T::automatic, now()));
    EXPECT_EQ(op("pipeline/result").attempts, 2) << "nothing counted after a response";
    EXPECT_EQ(generation(), g + 1) << "still a new generation";

    // The window excludes its end: at exactly autoRetryExpiresAt an automatic begin is already too
    // late.
    const Date late = store->snapshot().autoRetryExpiresAt;
    // An expired automatic begin returns false instead of throwing, yet it still records the
    // operation, with no attempt counted and with an error text that points to manual retry.
    EXPECT_FALSE(store->begin("history/finalize", std::nullopt, T::automatic, late));
    EXPECT_EQ(op("history/finalize").retryDisposition, D::automaticRetryExpired);
    EXPECT_EQ(op("history/finalize").attempts, 0);
    EXPECT_EQ(op("history/finalize").lastError, "automatic retry window expired; manual retry remains available");
    EXPECT_TRUE(store->begin("history/finalize", std::nullopt, T::manual, late)) << "a manual trigger reopens it";
    EXPECT_EQ(op("history/finalize").retryDisposition, D::ready);
}

// Shows which kinds and digests begin refuses by throwing. Kinds are not normalized: uppercase
// letters or a leading space make them invalid. Clip kinds must carry a digest, other kinds may go
// without.
TEST_F(LifecycleTest, BeginRefusalsTable) {
    struct Case {
        std::string kind;
        std::optional<std::string> digest;
        std::string expected;
    };
    // The rows run in order against one store and depend on each other. "clip/upload" must first
    // be accepted with one digest before another can count as changed, and "pipeline/result" is
    // first begun without a digest, so that adding one later is refused as a change too.
    const std::vector<Case> cases = {
        {"Pipeline/Result", std::nullopt, refusal("invalid durable operation kind")},
        {" pipeline/result", std::nullopt, refusal("invalid durable operation kind")},
        {"clip/upload", std::nullopt, refusal("clip checkpoint requires a SHA-256 input digest")},
        {"clip/upload", std::string(63, 'a'), refusal("clip checkpoint requires a SHA-256 input digest")},
        {"clip/upload", std::string(64, 'A'), refusal("clip checkpoint requires a SHA-256 input digest")},
        {"clip/upload", digest, "no error"},
        {"clip/upload", std::string(64, 'd'), refusal("operation input digest changed")},
        {"clip/encode", digest, "no error"},
        {"pipeline/result", std::nullopt, "no error"},
        {"pipeline/result", digest, refusal("operation input digest changed")},
    };
    // errorText gives "no error" when nothing is thrown, so accepted and refused rows share one
    // comparison. The return value of begin is not checked here.
    for (const auto& c : cases)
        EXPECT_EQ(errorText([&] { store->begin(c.kind, c.digest, T::automatic, now()); }), c.expected) << c.kind;
}

TEST_F(LifecycleTest, WaitingAndParkedOperationsByTrigger) {
    store->begin("pipeline/result", std::nullopt, T::automatic, now());
    // The wait ends one second from now. An automatic begin before that returns false, and one at
    // exactly that time goes ahead.
    store->schedule("pipeline/result", D::waitingRetry, now() + 1s, "busy", false);
    EXPECT_FALSE(store->begin("pipeline/result", std::nullopt, T::automatic, now()));
    EXPECT_TRUE(store->begin("pipeline/result", std::nullopt, T::automatic, now() + 1s)) << "due at its time";
    store->schedule("pipeline/result", D::waitingRetry, now() + 60s, "busy", false);
    // A manual trigger does not wait for the 60 seconds and sets the operation back to ready.
    EXPECT_TRUE(store->begin("pipeline/result", std::nullopt, T::manual, now()));
    EXPECT_EQ(op("pipeline/result").retryDisposition, D::ready);
    // The first begin, the one at its due time and the manual one make three. The early begin that
    // returned false was not counted.
    EXPECT_EQ(op("pipeline/result").attempts, 3);

    // A permanent failure that holds a response: manual goes ahead without a change, automatic not.
    store->checkpointResponse("pipeline/result", "{}");
    // The last argument marks the failure as permanent and outweighs the D::ready passed with it,
    // as ScheduleTable checks.
    store->schedule("pipeline/result", D::ready, std::nullopt, "gone", true);
    EXPECT_TRUE(store->begin("pipeline/result", std::nullopt, T::manual, now()));
    EXPECT_FALSE(store->begin("pipeline/result", std::nullopt, T::automatic, now()));

    // The same situation through beginASR, which reports a refusal by throwing where begin returns
    // false. Its manual trigger is refused too, though begin let the one above go ahead.
    const auto request = asrRequest(rig.identity, "short/biased", upload);
    store->beginASR(request, upload, T::automatic, now());
    store->checkpointResponse("short/biased", "{}");
    store->schedule("short/biased", D::ready, std::nullopt, "x", true);
    const auto blob = rig.takeDirectory() / request.uploadRelativePath;
    // Without the blob on disk, the check after the next call can tell whether that call wrote the
    // upload again.
    std::filesystem::remove(blob);
    EXPECT_EQ(errorText([&] { store->beginASR(request, upload, T::manual, now()); }),
              refusal("ASR operation is outside its retry epoch"));
    EXPECT_TRUE(std::filesystem::exists(blob)) << "the upload was written before the refusal";
    // The automatic trigger fails with a network error, not with the refusal the manual one got,
    // so callers can tell the two cases apart.
    EXPECT_EQ(errorText([&] { store->beginASR(request, upload, T::automatic, now()); }),
              ScrivetError::network("durable operation is not eligible for this retry").text());
}

TEST_F(LifecycleTest, BeginASRRecordsTheRecipeOnce) {
    const auto request = asrRequest(rig.identity, "chunk/2/biased", upload, std::vector<std::string>{"Zoë"});
    store->beginASR(request, upload, T::automatic, now());
    // Repeating the same request is accepted and leaves the recorded recipe as it was.
    store->beginASR(request, upload, T::automatic, now());
    EXPECT_EQ(op("chunk/2/biased").state, S::requestPersisted);
    EXPECT_EQ(op("chunk/2/biased").request, request);

    // One more byte in the upload gives another digest. This is refused before anything is
    // written, so no blob is left behind that no operation refers to. Where the digest matches, as
    // in the test above, the upload is written before a later refusal.
    auto otherDigest = asrRequest(rig.identity, "chunk/2/biased", upload + "!");
    EXPECT_EQ(errorText([&] { store->beginASR(otherDigest, upload + "!", T::automatic, now()); }),
              refusal("operation input digest changed"));
    EXPECT_FALSE(std::filesystem::exists(rig.takeDirectory() / otherDigest.uploadRelativePath));

    // The copy keeps the upload and its inputDigest, so the digest check passes and the comparison
    // with the recorded recipe has to catch the changed terms.
    auto otherTerms = request;
    otherTerms.promptTerms = std::vector<std::string>{"other"};
    EXPECT_EQ(errorText([&] { store->beginASR(otherTerms, upload, T::automatic, now()); }),
              refusal("ASR request recipe changed"));
    EXPECT_EQ(op("chunk/2/biased").request, request);

    // This request also differs from the recorded one, yet the message is about the frame range: a
    // recipe is checked for being well formed before it is compared with the stored one.
    auto broken = request;
    broken.chunkRange->frameCount = 0;
    EXPECT_EQ(errorText([&] { store->beginASR(broken, upload, T::automatic, now()); }),
              refusal("chunk ASR recipe requires its exact frame range"));
}

TEST_F(LifecycleTest, ResponseAndResultCheckpoints) {
    const auto request = asrRequest(rig.identity, "short/biased", upload);
    store->begin("short/biased", request.inputDigest, T::automatic, now());
    // beginASR would leave the operation at requestPersisted, so commit edits the manifest
    // directly to get a recorded request whose state is still attempted. A response must not be
    // accepted in that state, because the request was not yet marked as durably stored.
    store->commit([&](auto& m) { m.operations["short/biased"].request = request; m.operations["short/biased"].state = S::attempted; });
    EXPECT_EQ(errorText([&] { store->checkpointResponse("short/biased", "{}"); }),
              refusal("response preceded its durable request"));
    EXPECT_EQ(errorText([&] { store->checkpointResponse("nothing/here", "{}"); }), refusal("operation was not begun"));
    EXPECT_EQ(errorText([&] { store->checkpointResult("short/biased", "{}"); }),
              refusal("result preceded its response checkpoint"));

    // An operation without a recorded request may take its response straight from attempted.
    store->begin("pipeline/result", std::nullopt, T::automatic, now());
    store->checkpointResponse("pipeline/result", "first");
    const auto g = generation();
    // Response checkpoints can be repeated: the same bytes cost no new generation, while other
    // bytes are refused and the first response stays readable.
    store->checkpointResponse("pipeline/result", "first");
    EXPECT_EQ(generation(), g) << "the same response writes nothing";
    EXPECT_EQ(errorText([&] { store->checkpointResponse("pipeline/result", "second"); }),
              refusal("durable operation produced a different response"));
    EXPECT_EQ(*store->loadReceivedResponse("pipeline/result"), "first");

    store->checkpointResult("pipeline/result", "parsed");
    // Finalizing first shows that the result is still compared afterwards: the same one is
    // accepted without a write and a different one is refused, even though the operation has moved
    // on.
    store->finalizeOperation("pipeline/result");
    const auto g2 = generation();
    store->checkpointResult("pipeline/result", "parsed");
    EXPECT_EQ(generation(), g2);
    EXPECT_EQ(errorText([&] { store->checkpointResult("pipeline/result", "other"); }),
              refusal("durable operation produced a different parsed result"));
}

// A reply may arrive after its operation was parked. It is recorded in each case, and the
// disposition before it decides whether the operation becomes runnable again.
TEST_F(LifecycleTest, LateResponsesKeepAParkedTakeClosed) {
    struct Case {
        D parked;
        D after;
    };
    // A reply ends the reason to wait or to ask for a new generation, so the first two
    // dispositions go back to ready. Permanent failure and supersession are final decisions and
    // stay, or a late reply would reopen a closed take.
    const std::vector<Case> cases = {{D::authoritativeResultExpired, D::ready},
                                     {D::waitingRetry, D::ready},
                                     {D::permanentFailure, D::permanentFailure},
                                     {D::supersededByManualGeneration, D::supersededByManualGeneration}};
    int i = 0;
    for (const auto& c : cases) {
        // Each row gets its own operation, "op/0" to "op/3", so no row sees the response or
        // disposition of another.
        const std::string kind = "op/" + std::to_string(i++);
        store->begin(kind, std::nullopt, T::automatic, now());
        // Set through commit, so that each disposition can be tried without the calls that would
        // normally lead to it.
        store->commit([&](auto& m) { m.operations[kind].retryDisposition = c.parked; });
        store->checkpointResponse(kind, "late");
        EXPECT_EQ(op(kind).state, S::responseReceived) << toRaw(c.parked);
        EXPECT_EQ(op(kind).retryDisposition, c.after) << toRaw(c.parked);
    }

    // A take closed by markFinalized stays complete when a superseded request's reply arrives.
    OutboxRig other;
    auto closed = other.open();
    const auto a = asrRequest(other.identity, "short/biased", upload);
    const auto b = asrRequest(other.identity, "short/unbiased", upload);
    closed->beginASR(a, upload, T::automatic, other.clock->now());
    // The second pass is left unanswered on purpose. markFinalized then supersedes it with
    // permanentFailure, because the first pass completes the take.
    closed->beginASR(b, upload, T::automatic, other.clock->now());
    closed->checkpointResponse(a.operationKind, "{}");
    closed->checkpointResult(a.operationKind, "r");
    closed->finalizeOperation(a.operationKind);
    closed->begin("clip/link", digest, T::automatic, other.clock->now());
    closed->checkpointResponse("clip/link", "{}");
    closed->checkpointResult("clip/link", "r");
    // clip/link has to be finalized as well: while it is only at resultCheckpointed, markFinalized
    // refuses the take.
    closed->finalizeOperation("clip/link");
    closed->markFinalized();
    EXPECT_EQ(closed->snapshot().operations.at(b.operationKind).retryDisposition, D::permanentFailure);
    closed->checkpointResponse(b.operationKind, "late reply");
    const auto manifest = closed->snapshot();
    EXPECT_EQ(manifest.operations.at(b.operationKind).retryDisposition, D::permanentFailure);
    // The late reply is still stored and its hash recorded. Only the disposition and the finalized
    // flag are kept from changing.
    EXPECT_EQ(manifest.operations.at(b.operationKind).responseSHA256, Store::contentHash("late reply"));
    EXPECT_TRUE(manifest.finalized);
    // The kept permanentFailure is what blocks automatic retry. Had the reply reset it to ready,
    // the finished take could be picked up again.
    EXPECT_TRUE(manifest.automaticRetryEligibility(other.clock->now()).isBlocked());
}

TEST_F(LifecycleTest, ScheduleTable) {
    store->begin("pipeline/result", std::nullopt, T::automatic, now());
    std::string longError;
    for (int i = 0; i < 600; ++i) longError += "é"; // 600 characters, 1,200 bytes
    store->schedule("pipeline/result", D::waitingRetry, now() + 30s, longError, false);
    // The error text is cut by characters, not bytes: 600 come in and 512 remain, which is 1,024
    // bytes here. A cut by bytes could split an "é" in two.
    EXPECT_EQ(Text::graphemeCount(*op("pipeline/result").lastError), 512u);
    const auto g = generation();
    // The stored text is the cut one, so this repeat counts as unchanged only because the new text
    // is cut before it is compared.
    store->schedule("pipeline/result", D::waitingRetry, now() + 30s, longError, false);
    EXPECT_EQ(generation(), g) << "the same values write nothing";
    EXPECT_EQ(op("pipeline/result").state, S::attempted);
    // The permanent flag decides the disposition even though D::ready is passed.
    store->schedule("pipeline/result", D::ready, std::nullopt, std::nullopt, true);
    EXPECT_EQ(op("pipeline/result").retryDisposition, D::permanentFailure);
    // Once permanent, an operation cannot be scheduled back to ready with the flag left off. A
    // retry loop that calls schedule without care therefore cannot revive it.
    EXPECT_EQ(errorText([&] { store->schedule("pipeline/result", D::ready, std::nullopt, std::nullopt, false); }),
              refusal("permanent operation cannot resume"));
    EXPECT_EQ(errorText([&] { store->schedule("none", D::ready, std::nullopt, std::nullopt, false); }),
              refusal("operation was not begun"));
}

TEST_F(LifecycleTest, TransitionsAndTheirMessages) {
    store->begin("pipeline/result", std::nullopt, T::automatic, now());
    // A kind that was never begun gets the same message as one that already has a response, so the
    // text alone does not tell the two apart.
    EXPECT_EQ(errorText([&] { store->markAuthoritativeResultExpired("none"); }),
              refusal("a received response cannot become expired"));
    EXPECT_EQ(errorText([&] { store->finalizeOperation("pipeline/result"); }),
              refusal("operation cannot finalize before its result checkpoint"));
    EXPECT_EQ(errorText([&] { store->markAcknowledgementPending("pipeline/result"); }),
              refusal("operation cannot queue ACK before local finalization"));
    EXPECT_EQ(errorText([&] { store->acknowledge("pipeline/result"); }),
              refusal("operation cannot ACK before its pending checkpoint"));
    store->markAuthoritativeResultExpired("pipeline/result");
    EXPECT_EQ(op("pipeline/result").lastError, "server result retention expired; user retry requires a new generation");
    // Response and result may still arrive after the expiry. They clear it, and from then on the
    // operation can no longer be marked expired.
    answer("pipeline/result");
    EXPECT_EQ(op("pipeline/result").retryDisposition, D::ready) << "a response makes an expired operation runnable";
    EXPECT_EQ(errorText([&] { store->markAuthoritativeResultExpired("pipeline/result"); }),
              refusal("a received response cannot become expired"));
    store->finalizeOperation("pipeline/result");
    // Finalizing takes place from resultCheckpointed alone, so a second call is refused. The two
    // acknowledgement steps below differ in that they may be repeated.
    EXPECT_EQ(errorText([&] { store->finalizeOperation("pipeline/result"); }),
              refusal("operation cannot finalize before its result checkpoint"));
    // The order is finalized, then ackPending, then acked. Skipping a step is refused, as shown
    // above, so nothing is acknowledged to the server before it is complete locally.
    store->markAcknowledgementPending("pipeline/result");
    store->markAcknowledgementPending("pipeline/result");
    store->acknowledge("pipeline/result");
    store->acknowledge("pipeline/result");
    EXPECT_EQ(op("pipeline/result").state, S::acked);
}

TEST_F(LifecycleTest, MarkFinalizedSupersedesOnlyCompletedGenerations) {
    const std::string pending = refusal("durable take still has pending checkpoints");
    // A take without operations counts as pending, not as trivially done.
    EXPECT_EQ(errorText([&] { store->markFinalized(); }), pending) << "empty manifest";
    const auto done = asrRequest(rig.identity, "short/biased", upload);
    // Stays unanswered. As a request of the original generation it may be superseded once another
    // one of that generation is finalized.
    const auto stale = asrRequest(rig.identity, "short/unbiased", upload);
    store->beginASR(done, upload, T::automatic, now());
    store->beginASR(stale, upload, T::automatic, now());
    answer(done.operationKind);
    store->finalizeOperation(done.operationKind);
    store->begin("clip/link", digest, T::automatic, now());
    answer("clip/link");
    EXPECT_EQ(errorText([&] { store->markFinalized(); }), pending) << "clip/link only resultCheckpointed";
    // markFinalized must not leave half its work behind: the unanswered request would already be
    // marked as superseded if changes from the refused call were kept.
    EXPECT_EQ(op(stale.operationKind).retryDisposition, D::ready) << "nothing kept of a refused call";
    store->finalizeOperation("clip/link");

    // Opens generation 1 of a recognition that the completed generation does not cover. The
    // finished "short/biased" belongs to the original generation, so it cannot supersede this one.
    auto manualKind = *ASRSemanticOperation::manualRetryGenerationFrom("short/partial", 1);
    const auto gen1 = asrRequest(rig.identity, manualKind, upload);
    store->beginASR(gen1, upload, T::automatic, now());
    EXPECT_EQ(errorText([&] { store->markFinalized(); }), pending) << "generation 1 is not completed";
    // Giving the generation up for good is the other way to stop it from holding the take open. It
    // needs no result for that.
    store->schedule(manualKind, D::ready, std::nullopt, "given up", true);

    store->markFinalized();
    const auto manifest = store->snapshot();
    EXPECT_TRUE(manifest.finalized);
    // Superseding is recorded as permanentFailure with its own error text, not as
    // supersededByManualGeneration.
    EXPECT_EQ(manifest.operations.at(stale.operationKind).retryDisposition, D::permanentFailure);
    EXPECT_EQ(manifest.operations.at(stale.operationKind).lastError, "superseded by the completed durable pipeline");
    const auto g = generation();
    store->markFinalized();
    EXPECT_EQ(generation(), g) << "a second call writes nothing";
}

TEST_F(LifecycleTest, ReadersVerifyBlobs) {
    store->begin("pipeline/result", std::nullopt, T::automatic, now());
    // Without a recorded request there is nothing to replay, which is reported as an empty result
    // and not as an error.
    EXPECT_FALSE(store->replayArtifacts("pipeline/result")) << "no recorded request";
    const auto request = asrRequest(rig.identity, "short/biased", upload);
    store->beginASR(request, upload, T::automatic, now());
    EXPECT_FALSE(store->loadReceivedResponse("short/biased"));
    // Before the answer the replay holds the upload alone. Result and response stay empty until
    // their checkpoints exist.
    auto artifacts = store->replayArtifacts("short/biased");
    ASSERT_TRUE(artifacts);
    EXPECT_EQ(artifacts->upload, upload);
    EXPECT_FALSE(artifacts->checkpointedResult);
    EXPECT_FALSE(artifacts->receivedResponse);

    answer("short/biased", R"({"text":"hi"})");
    artifacts = store->replayArtifacts("short/biased");
    ASSERT_TRUE(artifacts && artifacts->checkpointedResult);
    EXPECT_EQ(artifacts->checkpointedResult->text, "hi");
    EXPECT_EQ(artifacts->receivedResponse, R"({"text":"hi"})");

    // The file is changed behind the store's back. Reading compares the bytes with the recorded
    // hash, so the change is reported instead of being returned as a reply.
    testing::writeWholeFile(rig.takeDirectory() / *op("short/biased").responseRelativePath, "changed");
    EXPECT_EQ(errorText([&] { store->loadReceivedResponse("short/biased"); }), refusal("durable response checksum mismatch"));
    // Both blobs are now damaged, and the message names the request: the upload is checked before
    // the response.
    testing::writeWholeFile(rig.takeDirectory() / request.uploadRelativePath, "changed");
    EXPECT_EQ(errorText([&] { store->replayArtifacts("short/biased"); }), refusal("durable request checksum mismatch"));

    // A manifest pointing outside the blob directories is never followed.
    store->commit([](auto& m) { m.operations["short/biased"].responseRelativePath = "../../../etc/passwd"; });
    // The path is judged before any content is used, so the message is about the directory and not
    // about a checksum.
    EXPECT_EQ(errorText([&] { store->loadReceivedResponse("short/biased"); }), refusal("durable blob escaped its directory"));
}


// --- A long take whose recognition requests fill the slot ---------------------------------------

// 16 distinct prompt terms of `bytes` bytes each (accented, as names are).
std::vector<std::string> promptTerms(std::size_t bytes, std::size_t chunk) {
    std::vector<std::string> terms;
    for (std::size_t i = 0; i < 16; ++i) {
        // The chunk and term numbers make each term distinct, also between chunks.
        std::string term = "Éloïse Nuñez " + std::to_string(chunk) + "-" + std::to_string(i) + " ";
        // resize counts bytes. The text before the padding takes at most 22 bytes ("Éloïse Nuñez "
        // is 16, "47-15 " is 6), so with the sizes used here, 150 and up, it is padded and no
        // accented letter is cut. Much smaller sizes could leave broken UTF-8.
        term.resize(bytes, 'x');
        terms.push_back(term);
    }
    return terms;
}

// Begins and answers recognition requests until one is refused; a take of 20 minutes chunked at
// 25 s has 48 chunks of a biased and an unbiased pass. The number that were recorded.
std::size_t fillWithRequests(Store& store, std::size_t termBytes, Date now) {
    const std::string body(2'000, 'a');
    const auto identity = store.snapshot().identity;
    for (std::size_t n = 0; n < 48; ++n) {
        for (const char* phase : {"biased", "unbiased"}) {
            const auto kind = ASRSemanticOperation::chunk(std::int64_t(n), phase);
            // The kind at the end gives each request its own upload and digest.
            const std::string upload = body + kind;
            const auto request = asrRequest(identity, kind, upload, promptTerms(termBytes, n));
            const auto error = errorText([&] { store.beginASR(request, upload, T::automatic, now); });
            // Running out of room is the one refusal expected. Any other message fails the test,
            // though the loop still stops there.
            if (error != "no error") {
                EXPECT_EQ(error, refusal("outbox manifest overflow")) << kind;
                // Two requests for each full chunk before this one, plus the biased pass if the
                // unbiased one was refused. A refusal at chunk 3, unbiased, gives 2 * 3 + 1 = 7.
                return 2 * n + (phase[0] == 'u' ? 1 : 0);
            }
            // Each request is answered before the next begins, so the manifest also carries the
            // response and result entries that a real take would have by then.
            store.checkpointResponse(kind, R"({"text":"Rendez-vous au 12 rue de l'Église"})");
            store.checkpointResult(kind, DurableASRResultSnapshot(Transcription{"hi", {}, {}, "fr", 25.0}).encoded());
        }
    }
    // Nothing was refused: 48 chunks with two passes each.
    return 96;
}

// Recognition requests must stop early enough to leave takeLevelReserveBytes for the steps that
// end a take. The test fills the manifest until a request is refused, then runs those steps and
// expects none of them to overflow.
TEST(OutboxLongTake, RecognitionRequestsLeaveRoomForTheTakeToFinish) {
    const std::string longError(600, 'e');
    for (const std::size_t termBytes : {150, 211, 256}) {
        SCOPED_TRACE("prompt terms of " + std::to_string(termBytes) + " bytes");
        OutboxRig rig;
        auto store = rig.open();
        const Date now = rig.clock->now();
        const std::size_t recorded = fillWithRequests(*store, termBytes, now);
        // The size before the closing steps. The last check measures their growth against it.
        const std::size_t filled = dumpJson(Json(store->snapshot())).size();
        // Long terms do not all fit: the requests stop at the reserve, not far before it.
        EXPECT_LT(recorded, 96u);
        // The refusal must not come too early either: at that point less than 8,000 bytes may be
        // left between the filled manifest and the start of the reserve.
        EXPECT_GT(filled + Store::takeLevelReserveBytes, Store::maximumManifestJSONBytes - 8'000);
        if (recorded > 0) { // a request already recorded is retried whatever the room
            const auto kind = ASRSemanticOperation::chunk(0, "biased");
            // Upload and terms must be built just as in fillWithRequests, or the call would be
            // refused for a changed digest or recipe and would say nothing about room.
            const std::string upload = std::string(2'000, 'a') + kind;
            EXPECT_EQ(errorText([&] {
                          store->beginASR(asrRequest(rig.identity, kind, upload, promptTerms(termBytes, 0)), upload,
                                          T::manual, now);
                      }),
                      "no error");
        }

        // Everything a take commits once its recognitions are done: a failed run, the result, the
        // history row, the clip, and the acknowledgement of each recognition.
        const auto step = [&](const std::string& what, const std::function<void()>& body) {
            EXPECT_EQ(errorText(body), "no error") << what;
        };
        const std::string result = "pipeline/result";
        step("failed run", [&] { store->begin(result, std::nullopt, T::automatic, now); });
        // The error text is as long as the store keeps, since 600 characters are cut to 512, so
        // the retry state takes up about as much room as it can.
        step("retry state", [&] { store->schedule(result, D::waitingRetry, now + 10s, longError, false); });
        for (const std::string& kind : {result, std::string("history/finalize"), std::string(Store::clipEncodeOperation),
                                       std::string(Store::clipUploadOperation), std::string(Store::clipLinkOperation)}) {
            step(kind, [&] {
                const bool clip = kind.starts_with("clip/");
                // The manual trigger lets pipeline/result go ahead although its 10 second wait has
                // not passed. Clip kinds need a digest, and the hash of their own name serves as
                // one of valid form.
                store->begin(kind, clip ? std::optional(DurableTakeOutboxStore::contentHash(kind)) : std::nullopt,
                             T::manual, now);
                store->checkpointResponse(kind, "{\"text\":\"" + longError + "\"}");
                store->checkpointResult(kind, "{\"done\":true}");
                store->finalizeOperation(kind);
            });
        }
        for (const auto& entry : store->snapshot().operations) {
            const std::string kind = entry.first;
            // Recorded requests mark the recognitions. The other operations were finalized in the
            // loop above, and a second finalizeOperation would be refused.
            if (!entry.second.request) continue;
            step("acknowledge " + kind, [&] {
                store->finalizeOperation(kind);
                store->markAcknowledgementPending(kind);
                store->acknowledge(kind);
            });
        }
        step("finalized", [&] { store->markFinalized(); });
        EXPECT_TRUE(store->snapshot().finalized);
        // Compared as JSON text, since fractions of a second are dropped when the manifest is
        // written and the objects themselves could differ in their times.
        EXPECT_EQ(dumpJson(Json(*rig.load())), dumpJson(Json(store->snapshot())));
        // All closing steps together must fit in the reserve. If a new step or field makes this
        // fail, the reserve has become too small for a full take.
        EXPECT_LT(dumpJson(Json(store->snapshot())).size(), filled + Store::takeLevelReserveBytes);
    }
}

} // namespace
} // namespace scrivet
