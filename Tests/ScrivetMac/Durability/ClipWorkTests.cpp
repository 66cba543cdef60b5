// A durable take's clip on the loopback backend: encoded (ffprobe reads it back), uploaded under a
// fresh generation path with a receipt planned first, recorded in the clips table and linked to the
// history row; the gate's refusals; failures backed off on the stage that failed; a run cancelled at
// each point of the task resumed without a second upload once the upload's response is stored; the
// link text recomputed by Python; and the playback file.

#include "ScrivetMac/Durability/ClipRig.hpp"

#include "Support/ChildProcess.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <clocale>
#include <fstream>
#include <future>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testing::ClipRig;
using Entry = MacDurableTakeCoordinator::Entry;
using OpState = DurableOperationState;
using Disposition = DurableRetryDisposition;

// Each stage is an operation of its own in the take's outbox, with its own state, attempts and
// next attempt, which is why a failure or a cancellation can be resumed at the stage it hit.
const std::string encodeKind = "clip/encode";
const std::string uploadKind = "clip/upload";
const std::string linkKind = "clip/link";

// The rig is a base class, so every test has its own server, device and coordinator, and a test
// can pass itself to the table cases that take a ClipRig.
class ClipWork : public ::testing::Test, protected ClipRig {
protected:
    // The generation path an upload request went to.
    static std::string pathOf(const test::RecordedRequest& upload) {
        // Needs a path that starts with this prefix, as those from uploads() do. The bucket name
        // stays in the result: "/storage/v1/object/clips/user-1/x.m4a" gives "clips/user-1/x.m4a",
        // the form that receipts and clip rows hold.
        return upload.path.substr(std::string_view("/storage/v1/object/").size());
    }
    // The full end state of a linked clip, checked in four places: the outbox, the entry in
    // memory, the server's clips table and the local history row. It reads the entry directly, so
    // it also works once the coordinator has let the take go, as long as the caller holds the
    // entry.
    void expectLinked(const Entry& entry, const std::string& path) {
        const auto& key = entry.identity.takeID;
        const auto manifest = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry.outbox)->snapshot();
        EXPECT_TRUE(manifest.finalized);
        for (const auto& kind : {encodeKind, uploadKind, linkKind})
            EXPECT_EQ(checkpoint(entry, kind)->state, OpState::finalizedLocally) << kind;
        EXPECT_FALSE(entry.clipRequest);
        EXPECT_FALSE(entry.clipTask);
        // While a path is listed as active it belongs to a running clip, so a finished run has to
        // give it up.
        EXPECT_FALSE(durableState(*coordinator).activeClipStoragePaths.contains(key));
        const auto rows = clipRows();
        // Rows of other takes are left out, since the tests that loop over cases link several
        // takes against one server.
        const auto mine = std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.value("id", "") == key; });
        EXPECT_EQ(mine, 1) << "one record per take: a push again replaces it";
        for (const auto& r : rows) {
            if (r.value("id", "") != key) continue;
            EXPECT_EQ(r.value("history_id", ""), key);
            EXPECT_EQ(r.value("storage_path", ""), path);
        }
        EXPECT_EQ(row(key)->audioClipID, key);
        // A missing flag counts the same as false.
        EXPECT_FALSE(row(key)->durabilityProtected.value_or(false)) << "the history row is durably finalized";
    }
};

TEST_F(ClipWork, EncodesUploadsRecordsAndLinksTheClip) {
    const std::string wav = testing::toneWAV(1.5);
    const auto entry = addTake(wav);
    const auto& key = entry->identity.takeID;
    request(*entry);
    EXPECT_TRUE(entry->clipTask) << "the task starts at once";
    // Ends when the entry has no clip task, whether the run succeeded or failed; the checks that
    // follow tell which.
    ASSERT_TRUE(finish(*entry));

    const auto uploads = this->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string path = pathOf(uploads[0]);
    EXPECT_TRUE(ClipStorage::isOwnedPath(path, owner, key)) << path;
    EXPECT_TRUE(path.starts_with("clips/user-1/" + key + "/")) << path;
    EXPECT_EQ(uploads[0].header("Content-Type"), "audio/mp4");
    expectLinked(*entry, path);
    EXPECT_TRUE(receiptPaths(*entry).empty()) << "the linked object's receipt is adopted";
    // The retention wake is armed, and the take, settled once its clip quiesced, is reaped.
    EXPECT_TRUE(durableState(*coordinator).retentionWake);
    // The test's own shared pointer keeps the entry and its outbox alive after the coordinator has
    // dropped them, so the checkpoints can still be read below.
    ASSERT_TRUE(until([&] { return !coordinator->entry(key); }));
    EXPECT_EQ(logged("reap take=" + key + " reason=clip-quiesced"), 1u);

    // The stored object is AAC, 16 kHz, one channel, as an independent reader sees it.
    const auto object = server.storage.object(owner, path);
    ASSERT_TRUE(object);
    testsupport::TemporaryDirectory scratch;
    const auto file = scratch.write("clip.m4a", *object);
    // Needs ffprobe on the machine. It prints the chosen fields as one comma-separated line.
    const auto probe = testsupport::runCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
        testsupport::shellWord(file.string()));
    EXPECT_EQ(probe.out, "aac,16000,1\n") << probe.err;

    // The clip row and the link checkpoint describe the same clip.
    const auto clip = clipRows()[0];
    EXPECT_EQ(clip.value("bytes", 0), static_cast<std::int64_t>(object->size()));
    EXPECT_EQ(clip.value("codec", ""), "aac");
    EXPECT_EQ(clip.value("bitrate", 0), 32000);
    // The duration comes from the size of the WAV: 1.5 s at 16 kHz is 24,000 samples, 48,000 bytes
    // after the 44-byte header, and 48,000 / 32,000 = 1.5.
    EXPECT_DOUBLE_EQ(clip.value("duration_sec", 0.0), 1.5);
    // Built from the path, the size and the duration checked above. Equal digests show that the
    // link step used the same values as the row, without the checkpoint holding the text itself.
    const std::string linkText = MacDurableTakeCoordinator::clipLinkText(key, *Uuid::parse(key), path, object->size(), 1.5);
    EXPECT_EQ(checkpoint(*entry, linkKind)->inputDigest, DurableTakeOutboxStore::contentHash(linkText));
    // Each stage's digest covers its own input: the encoded object for the upload, the WAV for the
    // encoding.
    EXPECT_EQ(checkpoint(*entry, uploadKind)->inputDigest, DurableTakeOutboxStore::contentHash(*object));
    EXPECT_EQ(checkpoint(*entry, encodeKind)->inputDigest, DurableTakeOutboxStore::contentHash(wav));

    // A finalized outbox: a new request is cleared without any work.
    request(*entry);
    EXPECT_FALSE(entry->clipRequest);
    EXPECT_FALSE(entry->clipTask);
}

// A sweep stops at a take whose clip runs; the run's end sweeps once more, so that a take that fell
// due meanwhile is not left waiting.
TEST_F(ClipWork, TheEndOfAClipRunSweepsOnceMore) {
    const auto entry = addTake(testing::toneWAV(0.5));
    testing::SweepWitness witness(*coordinator, *this);
    request(*entry);
    ASSERT_TRUE(entry->clipTask);
    ASSERT_TRUE(finish(*entry));
    ASSERT_TRUE(until([&] { return witness.sweeps() > 0; }));
    // Lets anything still queued run first, so that a second sweep would be counted before the
    // comparison with one.
    device->mainQueue.runUntilIdle();
    EXPECT_EQ(witness.sweeps(), 1u);
}

TEST_F(ClipWork, LinkTextMatchesAnIndependentComputation) {
    // Under a locale whose decimal point is a comma the duration still reads with a point.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string take = "0b5e2c1a-9f3d-4c6e-8a7b-1d2e3f4a5b6c";
    const std::string path = "clips/user-1/" + take + "/7c9e6679-7425-40de-944b-e07fc1f90ae7.m4a";
    nlohmann::json cases = nlohmann::json::array();
    std::vector<std::string> ours;
    // The sizes sit around the 44-byte header: 0 and 44 both give zero, and 0 would wrap if the
    // header were taken off an unsigned size without a floor. 45 leaves one byte, 0.000031 s;
    // 64,043 is one byte short of two seconds, 1.999969 s; 1,920,044 is one minute.
    for (const std::size_t wavBytes : {0, 44, 45, 32'044, 64'043, 1'920'044}) {
        const double duration = MacDurableTakeCoordinator::clipDurationSeconds(wavBytes);
        ours.push_back(MacDurableTakeCoordinator::clipLinkText(take, *Uuid::parse(take), path, 6'123, duration));
        cases.push_back({{"wav", wavBytes}});
    }
    // setlocale returns null when the locale is not installed and then changes nothing, so there
    // is nothing to put back; the comparison still runs, under the locale already set.
    if (previous) std::setlocale(LC_NUMERIC, "C");
    // The script gets only the WAV sizes and works out the durations itself, so a mistake in the
    // C++ formula cannot appear on both sides. The fields are joined by the unit separator, 0x1f.
    const auto printed = testsupport::runPythonChecker(
        R"(import json, sys
take = "0b5e2c1a-9f3d-4c6e-8a7b-1d2e3f4a5b6c"
path = "clips/user-1/" + take + "/7c9e6679-7425-40de-944b-e07fc1f90ae7.m4a"
for case in json.load(open(sys.argv[1])):
    duration = "%.6f" % (max(case["wav"] - 44, 0) / 32000)
    print(json.dumps("\x1f".join([take, take, path, "aac", "32000", "6123", duration])))
)",
        cases.dump());
    std::string expected;
    // Both sides are compared as JSON strings, one to a line, which writes the separator as a
    // visible escape and keeps the cases apart.
    for (const auto& text : ours) expected += nlohmann::json(text).dump() + "\n";
    EXPECT_EQ(printed, expected);
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the zero would become part of the escape.
    EXPECT_TRUE(ours[1].ends_with("\x1f" "0.000000"));
    EXPECT_TRUE(ours[3].ends_with("\x1f" "1.000000"));
}

// --- The gate ----------------------------------------------------------------------------------------

TEST_F(ClipWork, TheGateStartsNothingUntilTheTakeIsReady) {
    const std::string wav = testing::toneWAV(0.2);
    struct Case {
        const char* name;
        std::function<void(ClipRig&, Entry&)> arrange;
        // The defaults describe a refusal: an automatic run that starts no task and sets no wake.
        // A case names only what differs.
        DurableRetryTrigger trigger = DurableRetryTrigger::automatic;
        bool starts = false;
        bool wakes = false;
    };
    const std::vector<Case> cases = {
        {"ready", [](ClipRig&, Entry&) {}, DurableRetryTrigger::automatic, true},
        {"history not finalized", [](ClipRig&, Entry& e) { e.historyFinalized = false; }},
        {"no sync engine", [](ClipRig& rig, Entry&) { durableState(*rig.coordinator).syncEngine.reset(); }},
        {"another session generation", [](ClipRig&, Entry& e) { e.commitSessionGeneration = "older"; }},
        {"signed out", [](ClipRig& rig, Entry&) { durableState(*rig.coordinator).accountSession.reset(); }},
        {"no owner-bound session",
         [](ClipRig& rig, Entry&) { durableState(*rig.coordinator).accountSession->ownerID = "someone-else"; }},
        {"open clip operation not due yet",
         [](ClipRig& rig, Entry& e) {
             auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(e.outbox);
             file->begin("clip/encode", std::string(64, 'a'), DurableRetryTrigger::automatic, rig.clock.now());
             // Due an hour from now, so an automatic run must not start but leaves a wake for that
             // time.
             file->schedule("clip/encode", Disposition::waitingRetry, rig.clock.now() + 1h, "offline", false);
         },
         DurableRetryTrigger::automatic, false, true},
        {"open clip operation not due, manual retry",
         [](ClipRig& rig, Entry& e) {
             // The same open operation as in the case before. Only the trigger differs, and a
             // manual one does not wait for the next attempt.
             auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(e.outbox);
             file->begin("clip/encode", std::string(64, 'a'), DurableRetryTrigger::automatic, rig.clock.now());
             file->schedule("clip/encode", Disposition::waitingRetry, rig.clock.now() + 1h, "offline", false);
         },
         DurableRetryTrigger::manual, true},
        {"open clip operation failed for good",
         [](ClipRig& rig, Entry& e) {
             auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(e.outbox);
             file->begin("clip/encode", std::string(64, 'a'), DurableRetryTrigger::automatic, rig.clock.now());
             // No next attempt is given, so there is no time to wake at: the gate neither starts
             // nor arms anything.
             file->schedule("clip/encode", Disposition::permanentFailure, std::nullopt, "gone", true);
         }},
    };
    for (const auto& c : cases) {
        // The cases share one coordinator and some take its session or engine away. Both are put
        // back first, or later cases would be refused for the wrong reason. The session has to be
        // there before addTake, which reads its generation.
        signIn();
        durableState(*coordinator).syncEngine = device->engine;
        const auto entry = addTake(wav);
        c.arrange(*this, *entry);
        // Set directly, because requestClip would run the gate at once, before the case's own
        // trigger could be used.
        entry->clipRequest = Entry::ClipRequest{*Uuid::parse(entry->identity.takeID), wav};
        runClip(*entry, c.trigger);
        EXPECT_EQ(static_cast<bool>(entry->clipTask), c.starts) << c.name;
        EXPECT_EQ(static_cast<bool>(entry->retryWake), c.wakes) << c.name;
        EXPECT_TRUE(entry->clipRequest) << c.name << ": the request stays";
        // A started run is cancelled and waited for, so that it does not run on into the next
        // case. Without a task the wait ends at once.
        if (entry->clipTask) cancelTask(entry->clipTask->task);
        ASSERT_TRUE(finish(*entry)) << c.name;
        durableState(*coordinator).entries.erase(entry->identity.takeID);
    }
}

TEST_F(ClipWork, TheRequestWaitsForTheTextCheckpointsAndTheNextCallAfterThemStartsIt) {
    const auto entry = addTake(testing::toneWAV(0.2), 0s, std::nullopt, false);
    request(*entry);
    EXPECT_TRUE(entry->clipRequest);
    EXPECT_FALSE(entry->clipTask) << "the result is not finalized and there is no history checkpoint";
    // Only writes the outbox and starts nothing by itself; the clip begins with the next call of
    // the gate.
    finishText(*entry);
    runClip(*entry);
    ASSERT_TRUE(entry->clipTask);
    ASSERT_TRUE(finish(*entry));
    ASSERT_EQ(uploads().size(), 1u);
    expectLinked(*entry, pathOf(uploads()[0]));
}

TEST_F(ClipWork, RequestsForAnotherHistoryRowOrAnUnknownTakeAreIgnored) {
    const auto entry = addTake(testing::toneWAV(0.2));
    const auto& key = entry->identity.takeID;
    // A known take with a history row that is not its own, then a take nobody knows: neither may
    // leave a request on the entry.
    coordinator->requestClip(key, Uuid::random(), *entry->wav);
    coordinator->requestClip(Uuid::random().lowercaseString(), Uuid::random(), *entry->wav);
    EXPECT_FALSE(entry->clipRequest);
    // The take identifier in upper case names the same take and history row.
    std::string upper = key;
    for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    coordinator->requestClip(upper, *Uuid::parse(key), *entry->wav);
    EXPECT_TRUE(entry->clipRequest);
    EXPECT_TRUE(entry->clipTask);
    // A second request while the task runs replaces the request but starts no second task.
    const Uuid token = entry->clipTask->token;
    coordinator->requestClip(key, *Uuid::parse(key), "RIFF-other");
    EXPECT_EQ(entry->clipTask->token, token);
    EXPECT_EQ(entry->clipRequest->wav, "RIFF-other");
    ASSERT_TRUE(finish(*entry));
}

// The user's retry of a take whose text is done runs its clip, not the pipeline.
TEST_F(ClipWork, AManualRetryOfATakeWhoseTextIsDoneRunsItsClip) {
    const std::string wav = testing::toneWAV(0.2);
    const auto entry = addTake(wav);
    // The request is placed by hand so that no run has started before the retry.
    entry->clipRequest = Entry::ClipRequest{*Uuid::parse(entry->identity.takeID), wav};
    std::vector<std::string> retries;
    // Notes every take handed to the pipeline. The list has to stay empty, as this take's retry
    // belongs to its clip.
    durableState(*coordinator).onRetry = [&](const MacDurableWork& work) { retries.push_back(work.identity.takeID); };
    // The upper-case identifier has to find the entry that is stored under the lower-case one.
    coordinator->retryNow(Text::uppercased(entry->identity.takeID));
    EXPECT_TRUE(entry->clipTask);
    EXPECT_TRUE(retries.empty());
    ASSERT_TRUE(finish(*entry));
    EXPECT_EQ(uploads().size(), 1u);
}

TEST_F(ClipWork, ThirtyDaysAfterTheTakeAutomaticClipWorkStopsAndAManualRetryStillLinks) {
    const std::string wav = testing::toneWAV(0.3);
    // With no clip operation yet nothing is recorded.
    const auto fresh = addTake(wav, 2'592'000s);
    // The take is exactly 30 * 86,400 = 2,592,000 s old, so the limit itself already counts as
    // past.
    request(*fresh);
    EXPECT_FALSE(fresh->clipTask);
    EXPECT_FALSE(checkpoint(*fresh, encodeKind));

    // A day short of the window: an encoder failure is backed off; at the window it expires.
    const auto entry = addTake(wav, 2'592'000s - 10s);
    // This take is ten seconds younger than the limit.
    auto file = std::dynamic_pointer_cast<DurableTakeOutboxFileStore>(entry->outbox);
    // Opened by hand with the hash of the WAV, the same input digest that a real encoding records.
    file->begin(encodeKind, DurableTakeOutboxStore::contentHash(wav), DurableRetryTrigger::automatic, clock.now());
    file->schedule(encodeKind, Disposition::waitingRetry, clock.now() + 5s, "encodeFailed", false);
    request(*entry);
    EXPECT_FALSE(entry->clipTask);
    EXPECT_TRUE(entry->retryWake) << "not due yet: a wake at its next attempt";
    // Passes the next attempt, five seconds away, and brings the take to exactly 2,592,000 s. The
    // back-off is over, so only the window can be what stops the run.
    clock.advance(10s);
    request(*entry);
    EXPECT_FALSE(entry->clipTask);
    EXPECT_EQ(checkpoint(*entry, encodeKind)->retryDisposition, Disposition::automaticRetryExpired);
    EXPECT_EQ(checkpoint(*entry, encodeKind)->lastError, MacDurableTakeCoordinator::clipRetryWindowMessage);
    request(*entry);
    EXPECT_FALSE(entry->clipTask) << "an expired operation waits for the user";

    // The earlier refusals left the request on the entry, so the manual retry has audio to work
    // with.
    coordinator->retryNow(entry->identity.takeID);
    ASSERT_TRUE(entry->clipTask);
    ASSERT_TRUE(finish(*entry));
    ASSERT_EQ(uploads().size(), 1u);
    expectLinked(*entry, pathOf(uploads()[0]));
}

// --- Failures ------------------------------------------------------------------------------------------

TEST_F(ClipWork, AFailedStepIsBackedOffOnItsOwnOperationAndTheNextRunResumesThere) {
    struct Case {
        const char* name;
        std::string wav;
        std::function<void(ClipRig&)> fault;
        std::string kind;
        std::string error;
        // Counts the requests that reached storage, refused ones included, not the objects stored.
        std::size_t uploadsBefore; // uploads made by the failed run
    };
    const std::vector<Case> cases = {
        {"no audio to encode", std::string(44, '\0'), [](ClipRig&) {}, encodeKind, "encodeFailed", 0},
        {"storage refuses the upload", testing::toneWAV(0.4),
         [](ClipRig& rig) { rig.server.backend.goDown(test::Outage::failing); }, uploadKind, "uploadFailed", 1},
        {"the record push fails", testing::toneWAV(0.4),
         [](ClipRig& rig) {
             rig.server.rest.failWrite("dictation_clips", 0, test::ScriptedResponse::json(500, R"({"message":"down"})"));
         },
         linkKind, "uploadFailed", 1},
    };
    for (const auto& c : cases) {
        // uploads() reads every request since the last clearing, so without this the counts of
        // earlier cases would be added in.
        server.backend.clearRequests();
        const auto entry = addTake(c.wav);
        c.fault(*this);
        request(*entry);
        ASSERT_TRUE(finish(*entry)) << c.name;
        // Ends the outage of the second case before the next one needs the server.
        server.backend.restart();
        const auto failed = checkpoint(*entry, c.kind);
        ASSERT_TRUE(failed) << c.name;
        // A failed push carries the same error text as a failed upload, so it is the operation
        // looked up here that tells the two stages apart.
        EXPECT_EQ(failed->retryDisposition, Disposition::waitingRetry) << c.name;
        EXPECT_EQ(failed->attempts, 1) << c.name;
        // First attempt: the random share (1 here) of 10 s.
        EXPECT_EQ(failed->nextAttempt, addingSeconds(clock.now(), 10)) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(failed->lastError, c.error) << c.name;
        }
        EXPECT_TRUE(entry->retryWake) << c.name;
        EXPECT_TRUE(entry->clipRequest) << c.name;
        EXPECT_FALSE(entry->clipTask) << c.name;
        // The receipt is planned before the upload is sent, so a refused upload leaves one receipt
        // as well, and the two counts agree in every case.
        EXPECT_EQ(uploads().size(), c.uploadsBefore) << c.name;
        // The object (if any) keeps its receipt until a link adopts it.
        EXPECT_EQ(receiptPaths(*entry).size(), c.uploadsBefore) << c.name;
        durableState(*coordinator).entries.erase(entry->identity.takeID);
    }
}

TEST_F(ClipWork, AfterAFailedPushTheSameRecordIsPushedAgainWithoutASecondUpload) {
    const auto entry = addTake(testing::toneWAV(0.5));
    // Only one write is made to fail; the second push goes through without the rule being taken
    // back.
    server.rest.failWrite("dictation_clips", 0, test::ScriptedResponse::json(500, R"({"message":"down"})"));
    request(*entry);
    ASSERT_TRUE(finish(*entry));
    ASSERT_EQ(uploads().size(), 1u);
    const std::string path = pathOf(uploads()[0]);
    EXPECT_EQ(receiptPaths(*entry), std::vector<std::string>{path});

    // The wake's sweep runs the gate again once the back-off is over.
    clock.advance(10s);
    runClip(*entry);
    ASSERT_TRUE(entry->clipTask);
    ASSERT_TRUE(finish(*entry));
    EXPECT_EQ(uploads().size(), 1u) << "the stored upload response names the object";
    // Two pushes of the record for one upload: the retry repeated the link stage alone, as its two
    // attempts confirm.
    EXPECT_EQ(requests("POST", "/rest/v1/dictation_clips").size(), 2u);
    EXPECT_EQ(checkpoint(*entry, linkKind)->attempts, 2);
    expectLinked(*entry, path);
    EXPECT_TRUE(receiptPaths(*entry).empty());
}

// --- Cancellation at each point, then a new run ---------------------------------------------------------

TEST_F(ClipWork, ACancelledRunResumesWhereItStopped) {
    enum class Point { beforeEncodeLookup, whileEncoding, whileUploading, whilePushing };
    struct Case {
        const char* name;
        Point point;
        bool newPathOnResume; // the interrupted upload's receipt stays beside the linked one
        std::array<std::int64_t, 3> attempts; // of encode, upload and link once linked
    };
    const std::vector<Case> cases = {
        {"before the encode lookup", Point::beforeEncodeLookup, false, {1, 1, 1}},
        {"while encoding", Point::whileEncoding, false, {2, 1, 1}},
        {"while uploading", Point::whileUploading, true, {1, 2, 1}},
        {"after the record was committed", Point::whilePushing, false, {1, 1, 2}},
    };
    for (const auto& c : cases) {
        server.backend.clearRequests();
        const auto entry = addTake(testing::toneWAV(0.6));
        const auto& key = entry->identity.takeID;
        // Nothing for an operation that was never begun, which keeps "not reached yet" apart from
        // any real state.
        const auto state = [&](const std::string& kind) {
            const auto op = checkpoint(*entry, kind);
            return op ? std::optional<OpState>(op->state) : std::nullopt;
        };
        request(*entry);
        // A plain pointer into the handle held by the entry, valid only while that run is in
        // place.
        MacDurableCancellable* task = entry->clipTask->task.get();
        switch (c.point) {
        // The main queue has not run since the request, so the cancellation comes before the run
        // has opened the encode operation. That is why the encoding later shows a single attempt.
        case Point::beforeEncodeLookup: break;
        // An operation is marked attempted when it begins, so the wait ends with the stage open
        // and its result not yet stored.
        case Point::whileEncoding: ASSERT_TRUE(until([&] { return state(encodeKind) == OpState::attempted; })); break;
        case Point::whileUploading: ASSERT_TRUE(until([&] { return state(uploadKind) == OpState::attempted; })); break;
        case Point::whilePushing:
            // The server has written the row; its answer finds the task cancelled.
            server.rest.onWrite([task](const std::string& table, const std::string&) {
                if (table == "dictation_clips") task->cancel();
            });
            break;
        }
        // A deletion barrier keeps the task and hears when it has ended.
        const auto shared = dynamic_cast<MacDurableTakeCoordinator::ClipTaskHandle&>(*task).task();
        // What the run left when it ended: the sweep after its end resumes the clip at once.
        bool ended = false;
        std::optional<OpState> linkAtEnd;
        std::vector<std::string> plannedAtEnd;
        // The state is copied at the moment the run ends. By the time finish() returns, the
        // follow-up sweep may have started the next run and changed both the checkpoint and the
        // receipts.
        shared->whenEnded([&] {
            ended = true;
            linkAtEnd = state(linkKind);
            plannedAtEnd = receiptPaths(*entry);
        });
        // Waits on a thread of its own, because this one has to keep the main queue running for
        // the run to end.
        auto waited = std::async(std::launch::async, [shared] { shared->wait(); });
        // The push case is cancelled from the server's write callback instead.
        if (c.point != Point::whilePushing) task->cancel();
        ASSERT_TRUE(finish(*entry)) << c.name;
        EXPECT_TRUE(ended && shared->hasEnded()) << c.name;
        EXPECT_EQ(waited.wait_for(10s), std::future_status::ready) << c.name;
        // The callback holds the plain pointer to the first run's handle, so it goes once that run
        // has ended, and no later write can reach through it.
        server.rest.onWrite(nullptr);
        EXPECT_FALSE(entry->retryWake) << c.name << ": a cancellation records no failure";
        // Stages that the run had not reached have no checkpoint and are passed over.
        for (const auto& kind : {encodeKind, uploadKind, linkKind})
            if (const auto op = checkpoint(*entry, kind)) {
                EXPECT_EQ(op->retryDisposition, Disposition::ready) << c.name;
            }
        const auto planned = plannedAtEnd;
        if (c.point == Point::whilePushing) {
            EXPECT_TRUE(planned.empty()) << c.name << ": a committed record adopts its object";
            // The row exists on the server, but the run stopped before the link was finalized
            // locally. The resumed run therefore pushes the same record again, which gives the
            // link its second attempt.
            EXPECT_EQ(linkAtEnd, OpState::attempted) << c.name;
        }

        runClip(*entry);
        ASSERT_TRUE(finish(*entry)) << c.name;
        // This take's uploads (an earlier case's cancelled upload may land late).
        std::vector<test::RecordedRequest> all;
        for (const auto& upload : uploads())
            if (Text::lowercased(pathOf(upload)).find(Text::lowercased(key)) != std::string::npos) all.push_back(upload);
        ASSERT_FALSE(all.empty()) << c.name;
        if (c.newPathOnResume) {
            // The cancelled upload may still reach the server after the client gave up on it (its
            // receipt stays for the clean-up drain); the resumed run uploads once, to a path of its own.
            ASSERT_EQ(planned.size(), 1u) << c.name;
            std::vector<std::string> resumed;
            // Everything that is not the interrupted upload's path. That upload may or may not
            // have reached the server, so the total is not checked, only that exactly one other
            // path was used.
            for (const auto& upload : all)
                if (pathOf(upload) != planned[0]) resumed.push_back(pathOf(upload));
            ASSERT_EQ(resumed.size(), 1u) << c.name << ": every upload attempt has a path of its own";
            expectLinked(*entry, resumed[0]);
            EXPECT_EQ(receiptPaths(*entry), planned) << c.name << ": left for the clean-up drain";
        } else {
            expectLinked(*entry, pathOf(all.back()));
            EXPECT_EQ(all.size(), 1u) << c.name << ": one upload in all";
            EXPECT_TRUE(receiptPaths(*entry).empty()) << c.name;
        }
        // An interrupted stage counts its attempt again; the others ran once.
        EXPECT_EQ((std::array<std::int64_t, 3>{checkpoint(*entry, encodeKind)->attempts,
                                               checkpoint(*entry, uploadKind)->attempts,
                                               checkpoint(*entry, linkKind)->attempts}),
                  c.attempts)
            << c.name;
        durableState(*coordinator).entries.erase(key);
    }
}

TEST_F(ClipWork, ATaskDroppedWithItsCoordinatorStopsAndNoLongerHoldsUpItsWaiters) {
    const auto entry = addTake(testing::toneWAV(0.6));
    request(*entry);
    // The upload operation exists only after the encoding is done, so the coordinator goes away
    // with the link still to come.
    ASSERT_TRUE(until([&] { return checkpoint(*entry, uploadKind).has_value(); }));
    // This share outlives both the coordinator and the entry's handle, so the waiter has something
    // to wait on.
    const auto shared = dynamic_cast<MacDurableTakeCoordinator::ClipTaskHandle&>(*entry->clipTask->task).task();
    auto waited = std::async(std::launch::async, [shared] { shared->wait(); });
    restart(); // the old coordinator cancels its tasks; their answers find it gone
    // Cancelled by the time restart() returns, but not necessarily ended: the end may need the
    // main queue, which the next line runs.
    EXPECT_TRUE(shared->cancelled());
    ASSERT_TRUE(until([&] { return shared->hasEnded(); }));
    EXPECT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(checkpoint(*entry, linkKind)) << "nothing ran after the coordinator went";
}

// --- Playback audio -------------------------------------------------------------------------------------

TEST_F(ClipWork, PlaybackAudioIsWrittenOnceFromTheTakeAudio) {
    const auto entry = addTake(testing::toneWAV(0.25));
    const auto url = coordinator->materializeAudio(entry->identity.takeID);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, entry->takeDirectory / "playback.wav");
    EXPECT_EQ(testsupport::fileText(*url), *entry->wav);
    // The count of storage changes in progress has to return to zero, after a written file here
    // and after the refusals at the end.
    EXPECT_EQ(durableState(*coordinator).activeStorageMutations, 0);
    // An existing file is returned as it is.
    std::ofstream(*url, std::ios::binary | std::ios::trunc) << "kept";
    // The four bytes are no WAV and still come back untouched: an existing file is neither checked
    // nor written again.
    EXPECT_EQ(coordinator->materializeAudio(entry->identity.takeID), url);
    EXPECT_EQ(testsupport::fileText(*url), "kept");

    const auto silent = addTake(testing::toneWAV(0.1));
    // An entry without audio gives no path, and no empty file may be left behind, since the next
    // call would return it as it is.
    silent->wav.reset();
    EXPECT_EQ(coordinator->materializeAudio(silent->identity.takeID), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(silent->takeDirectory / "playback.wav"));
    EXPECT_EQ(coordinator->materializeAudio(Uuid::random().lowercaseString()), std::nullopt);
    EXPECT_EQ(durableState(*coordinator).activeStorageMutations, 0);
}

} // namespace
} // namespace scrivet
