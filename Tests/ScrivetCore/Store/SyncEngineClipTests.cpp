// The sync engine's clip records and clip actions against the loopback test backend, on a manual
// clock: the clip mutation queue in call order through failures, record-and-verify, deleteClipNow,
// two devices converging on recorded and deleted clips, and a pass with nothing changed.

#include "ScrivetCore/Store/SyncEngineTesting.hpp"

#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Support/ScrivetError.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::RecordedRequest;
using test::ScriptedResponse;
using testsupport::TemporaryDirectory;

constexpr const char* user = test::SyncTestBackend::userId;
constexpr const char* clipsPath = "/rest/v1/dictation_clips";
// deleteClipNow calls this procedure, while flushClipsPendingDeletes posts its tombstones as rows
// to clipsPath. A test can therefore make one way of deleting fail and leave the other working.
constexpr const char* tombstonePath = "/rest/v1/rpc/tombstone_dictation_clip";

// The ids are in lower case, the form the engine reports them in even when it is given upper case.
// Their first two characters differ because clip() builds the history id from them.
const std::string clipA = "0a0a0a0a-0000-4000-8000-00000000000a";
const std::string clipB = "0b0b0b0b-0000-4000-8000-00000000000b";
const std::string clipC = "0c0c0c0c-0000-4000-8000-00000000000c";
const std::string clipX = "0d0d0d0d-0000-4000-8000-00000000000d";

// The generation id is the same for each clip, so the path depends on the clip id alone and a test
// can work out the expected path again at any point.
std::string generationPath(const std::string& clip) {
    return ClipStorage::generationPath(user, clip, "9f9f9f9f-0000-4000-8000-000000000001");
}

using test::waitFor;

// The engine answers through callbacks. The helpers here start one operation, drive the device
// until its callback has run and return the result, so a test reads as a sequence of finished
// steps. Tests that need several operations queued at once call the engine directly instead.
class SyncEngineClipTest : public test::SyncEngineFixture {
protected:
    // Two calls with the same id give equal records as long as the clock has not moved, which lets
    // a test rebuild a recorded clip and change one field of it. The history id ends in the clip
    // id's first two characters: for clipA, ten zeros and then "0a".
    DictationClipRecord clip(const std::string& id, std::string path = {}) const {
        DictationClipRecord record;
        record.id = id;
        record.historyID = "1e1e1e1e-0000-4000-8000-0000000000" + id.substr(0, 2);
        record.storagePath = path.empty() ? generationPath(id) : std::move(path);
        record.codec = "aac";
        record.bitrate = ClipStorage::bitRate;
        record.bytes = 4096;
        record.durationSec = 2.5;
        record.createdAt = clock.now();
        record.modifiedAt = clock.now();
        return record;
    }

    static bool record(test::SyncDevice& device, const DictationClipRecord& record,
                       std::shared_ptr<TokenProvider> tokens = nullptr) {
        std::optional<bool> committed;
        device.engine->recordClipAndPushNow(record, std::move(tokens), [&](bool result) { committed = result; });
        waitFor(device, [&] { return committed.has_value(); });
        // A callback that was not heard counts as a failed recording, so a test that expects a
        // commit fails here instead of reading an empty optional.
        return committed.value_or(false);
    }

    static SyncEngine::ClipDeletion deleteClip(test::SyncDevice& device, const std::string& id,
                                               std::shared_ptr<TokenProvider> tokens) {
        std::optional<SyncEngine::ClipDeletion> heard;
        device.engine->deleteClipNow(id, std::move(tokens), [&](SyncEngine::ClipDeletion result) { heard = result; });
        waitFor(device, [&] { return heard.has_value(); });
        // An unheard deletion becomes a failure with its own text, "unheard", which errorText then
        // shows apart from the errors the engine reports.
        return heard.value_or(SyncEngine::ClipDeletion::failure(std::make_exception_ptr(std::runtime_error("unheard"))));
    }

    // The callback carries no result, so tests judge a full pass by the state it leaves on the
    // device and the server. It covers more than pull() below: pending deletions are flushed as
    // well.
    static void fullPass(test::SyncDevice& device) {
        bool done = false;
        device.engine->pullAndMerge([&] { done = true; });
        waitFor(device, [&] { return done; });
    }

    static bool pull(test::SyncDevice& device) {
        std::optional<bool> merged;
        device.engine->clipsPullMerge([&](bool result) { merged = result; });
        waitFor(device, [&] { return merged.has_value(); });
        return merged.value_or(false);
    }

    static void flush(test::SyncDevice& device) {
        bool done = false;
        device.engine->flushClipsPendingDeletes([&] { done = true; });
        waitFor(device, [&] { return done; });
    }

    // This reads the backend's table directly, so looking at a row adds nothing to the recorded
    // requests that tests count. A deleted clip is still found, as its tombstone is a row with
    // deleted set; nullopt means the id has no row at all.
    std::optional<nlohmann::json> serverRow(const std::string& id) const {
        for (const auto& row : server.rest.rows("dictation_clips", user))
            if (row.value("id", std::string()) == id) return row;
        return std::nullopt;
    }

    // The posted clip rows' ids, one list per upsert request, in arrival order.
    std::vector<std::vector<std::string>> clipUpserts() const {
        std::vector<std::vector<std::string>> upserts;
        for (const auto& request : server.backend.requests()) {
            // Requests are taken whatever the server answered, so a push that failed is listed
            // too. Tombstones posted by a flush have the same method and path and would also
            // appear.
            if (request.method != "POST" || request.path != clipsPath) continue;
            std::vector<std::string> ids;
            for (const auto& row : nlohmann::json::parse(request.body)) ids.push_back(row.value("id", std::string()));
            upserts.push_back(ids);
        }
        return upserts;
    }
};

// The result must be a failed one, as there has to be an exception to rethrow. Tests stream this
// into assertions, where googletest evaluates it only once the check has failed.
std::string errorText(const SyncEngine::ClipDeletion& result) {
    try {
        std::rethrow_exception(result.error());
    } catch (const std::exception& error) {
        return error.what();
    }
}

// The exception is copied into the holder because it need not outlive the catch block, and the
// returned pointer points into that copy. The holder must be empty on entry: when the error has
// another type it is left as it was, and an old value in it would be returned as a match.
template <class Error>
const Error* errorAs(const SyncEngine::ClipDeletion& result, std::optional<Error>& holder) {
    try {
        std::rethrow_exception(result.error());
    } catch (const Error& error) {
        holder = error;
    } catch (...) {
    }
    return holder ? &*holder : nullptr;
}

std::set<std::string> ids(std::initializer_list<std::string> list) { return {list.begin(), list.end()}; }

TEST_F(SyncEngineClipTest, FreshEngineHasNoLiveClips) {
    test::SyncDevice device(server, clock, folder.path() / "device");
    EXPECT_TRUE(device.engine->liveClipIDs().empty());
    EXPECT_TRUE(device.engine->clips().empty());
    EXPECT_FALSE(device.engine->clipStoragePath(clipA).has_value());
}

TEST_F(SyncEngineClipTest, MutationsRunInCallOrderAndAFailureDoesNotStopTheNext) {
    test::SyncDevice device(server, clock, folder.path() / "device");
    // The second clip upsert fails, and so does every clip tombstone procedure call.
    server.rest.failWrite("dictation_clips", 1, ScriptedResponse::json(500, R"({"message":"down"})"));
    // The route stays in place for the whole test, so X's deletion cannot succeed through the
    // procedure. The flush near the end still gets through because it posts to the clips table.
    server.backend.route("POST", tombstonePath, ScriptedResponse::json(503, R"({"message":"busy"})"));

    std::vector<std::string> heard;
    // Optionals keep "not heard yet" apart from false, which matters for B, whose expected answer
    // is false.
    std::optional<bool> a, b, c;
    std::optional<SyncEngine::ClipDeletion> x;
    auto& engine = *device.engine;
    // The four calls are made without waiting in between, so they are all queued before the first
    // has finished. Each callback adds its letter to heard, which gives the order of completion.
    engine.recordClipAndPushNow(clip(clipA), nullptr, [&](bool ok) {
        a = ok;
        heard.push_back("a");
    });
    engine.deleteClipNow(clipX, device.tokens, [&](SyncEngine::ClipDeletion result) {
        x = result;
        heard.push_back("x");
    });
    engine.recordClipAndPushNow(clip(clipB), nullptr, [&](bool ok) {
        b = ok;
        heard.push_back("b");
    });
    engine.recordClipAndPushNow(clip(clipC), nullptr, [&](bool ok) {
        c = ok;
        heard.push_back("c");
    });
    // Each entry changed the local state before its mutation was queued.
    EXPECT_EQ(engine.liveClipIDs(), ids({clipA, clipB, clipC}));
    // X was never recorded on this device, yet its id is pending as soon as the call returns,
    // before any answer from the server.
    EXPECT_TRUE(engine.clipsPendingDeletes().contains(clipX));
    waitFor(device, [&] { return heard.size() == 4; });

    EXPECT_EQ(heard, (std::vector<std::string>{"a", "x", "b", "c"}));
    EXPECT_EQ(a, true);
    ASSERT_TRUE(x.has_value());
    ASSERT_FALSE(x->succeeded());
    std::optional<ScrivetError> error;
    ASSERT_NE(errorAs(*x, error), nullptr) << errorText(*x);
    ASSERT_TRUE(error->is<ScrivetError::Http>()) << error->text();
    EXPECT_EQ(error->as<ScrivetError::Http>()->status, 503);
    // Each answer belongs to its own push. B hears false although its row reaches the server a
    // moment later with C's push, and that later push is what commits it.
    EXPECT_EQ(b, false);
    EXPECT_EQ(c, true);

    // The pushes went out one after the other, each with the snapshot its entry took: B's failed,
    // and C's (which held B as well) put B on the server.
    EXPECT_EQ(clipUpserts(), (std::vector<std::vector<std::string>>{{clipA}, {clipA, clipB}, {clipA, clipB, clipC}}));
    // clipUpserts leaves out the procedure calls, so both kinds of request are put in one list
    // here. X's call has to stand between the pushes of A and B, which shows that deletions and
    // recordings share one queue.
    const auto requests = server.backend.requests();
    std::vector<std::string> mutations;
    for (const auto& request : requests)
        if (request.method == "POST" && (request.path == clipsPath || request.path == tombstonePath))
            mutations.push_back(request.path);
    EXPECT_EQ(mutations, (std::vector<std::string>{clipsPath, tombstonePath, clipsPath, clipsPath}));
    for (const auto& id : {clipA, clipB, clipC}) {
        ASSERT_TRUE(serverRow(id).has_value()) << id;
        EXPECT_EQ(engine.committedClipStoragePath(id), generationPath(id)) << id;
        EXPECT_TRUE(engine.clipsPushFingerprints().contains(id)) << id;
    }
    // The stored map has to equal the one in memory, so that a later engine for this user starts
    // with the same knowledge of what has been pushed.
    EXPECT_EQ(device.defaults.stringMap(SyncEngine::clipsPushFingerprintsKeyFor(std::string(user))),
              engine.clipsPushFingerprints());

    // The failed deletion stayed pending (and stored); the next flush writes its tombstone, without a
    // storage path: the engine never knew the clip's.
    EXPECT_EQ(device.defaults.stringArray(SyncEngine::clipsPendingDeletesKey), std::vector<std::string>{clipX});
    flush(device);
    EXPECT_TRUE(engine.clipsPendingDeletes().empty());
    EXPECT_TRUE(engine.recentlyDeletedClipIDs().contains(clipX));
    EXPECT_EQ(device.defaults.stringArray(SyncEngine::clipsPendingDeletesKey), std::vector<std::string>{});
    // The server had no row for X before. The flush creates one that is nothing but a tombstone,
    // so other devices can learn of the deletion.
    const auto tombstone = serverRow(clipX);
    ASSERT_TRUE(tombstone.has_value());
    EXPECT_EQ(tombstone->value("deleted", false), true);
    EXPECT_FALSE(tombstone->contains("storage_path")) << tombstone->dump();
}

TEST_F(SyncEngineClipTest, ADeletionQueuedWhileTheServerWasDownKeepsTheRowsPathAndDeletesItsObject) {
    test::SyncDevice device(server, clock, folder.path() / "device");
    // The clip has to be committed first: the server then holds a row with a path, and the test
    // can check that the deletion leaves that path alone.
    ASSERT_TRUE(record(device, clip(clipA)));
    server.storage.put(user, generationPath(clipA), "audio");
    server.backend.goDown();
    EXPECT_FALSE(deleteClip(device, clipA, device.tokens).succeeded());
    EXPECT_TRUE(device.engine->clipsPendingDeletes().contains(clipA));

    server.backend.restart();
    // The upsert that recorded clipA went to the same path as the tombstone will. Without
    // clearing, it would be collected below as a second row and the count of one would fail.
    server.backend.clearRequests();
    flush(device);
    EXPECT_TRUE(device.engine->clipsPendingDeletes().empty());
    // The tombstone names the row's own object, or none: never the legacy path in its place.
    std::vector<nlohmann::json> tombstones;
    for (const auto& request : server.backend.requests())
        if (request.method == "POST" && request.path == clipsPath)
            for (const auto& row : nlohmann::json::parse(request.body)) tombstones.push_back(row);
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0].value("deleted", false), true);
    if (tombstones[0].contains("storage_path")) {
        EXPECT_EQ(tombstones[0]["storage_path"], generationPath(clipA));
    }
    const auto row = serverRow(clipA);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->value("deleted", false), true);
    EXPECT_EQ(row->value("storage_path", std::string()), generationPath(clipA));
    // The flush finishes the whole deletion: it removes the audio object as well as marking the
    // row, although the deleteClipNow call that started it had failed.
    EXPECT_FALSE(server.storage.object(user, generationPath(clipA)).has_value());
}

TEST_F(SyncEngineClipTest, RecordingFailsWhenTheServerKeepsTheRowUnderAnotherStoragePath) {
    test::SyncDevice device(server, clock, folder.path() / "device");
    // This handler accepts the push but stores the row under a different path. The 201 tells the
    // engine the upsert worked, so the recording can fail only through what the engine reads back
    // afterwards.
    server.backend.route("POST", clipsPath, [this](const RecordedRequest& request) {
        for (auto row : nlohmann::json::parse(request.body)) {
            row["storage_path"] = "clips/user-1/" + row.value("id", std::string()) + "/moved.m4a";
            server.rest.write("dictation_clips", user, row);
        }
        return ScriptedResponse::text(201, "");
    });
    EXPECT_FALSE(record(device, clip(clipA)));

    // The push itself went through; the record stays for a later push, its fingerprint untouched.
    ASSERT_TRUE(serverRow(clipA).has_value());
    EXPECT_EQ(device.engine->liveClipIDs(), ids({clipA}));
    EXPECT_EQ(device.engine->clipStoragePath(clipA), generationPath(clipA));
    EXPECT_FALSE(device.engine->clipsPushFingerprints().contains(clipA));
    // A committed path needs a push fingerprint that matches the row. The local record and its
    // path are there, but without the fingerprint the clip does not count as committed.
    EXPECT_FALSE(device.engine->committedClipStoragePath(clipA).has_value());
}

// The read-back covers the whole table, page after page: a row past the first pages is found, and a
// tombstone of it on the last page still fails the recording.
TEST_F(SyncEngineClipTest, TheReadBackOfARecordingReadsEveryPageOfALargeTable) {
    // Two full pages and 100 rows more make three pages. The clip recorded in each case adds one
    // row to the last page, so the third page is far from full and no fourth is needed.
    for (int i = 0; i < 2 * SupabaseSync::syncPageLimit + 100; ++i) {
        char id[40];
        // Zero padding to twelve digits makes the ids sort by number. They all start with
        // "00000000", so in id order clipA and clipB come after every one of them, on the last
        // page. The text takes 36 characters and its terminator, which fits in the 40.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        server.rest.write("dictation_clips", user, {{"id", id}, {"storage_path", generationPath(id)}, {"deleted", false}});
    }
    struct Case {
        const char* name;
        bool tombstoned;
        bool committed;
    };
    for (const auto& c : {Case{"live", false, true}, Case{"tombstoned", true, false}}) {
        SCOPED_TRACE(c.name);
        test::SyncDevice device(server, clock, folder.path() / c.name);
        // c is captured by value because the backend keeps the handler after this statement. The
        // second case's route takes the place of the first one's.
        server.backend.route("POST", clipsPath, [this, c](const RecordedRequest& request) {
            for (const auto& row : nlohmann::json::parse(request.body)) {
                server.rest.write("dictation_clips", user, row);
                // The tombstone is written before the 201 goes out, so the row is already deleted
                // when the engine reads it back, as if another device had removed it in between.
                if (c.tombstoned) server.rest.write("dictation_clips", user, {{"id", row["id"]}, {"deleted", true}});
            }
            return ScriptedResponse::text(201, "");
        });
        server.backend.clearRequests();
        // Each case records its own clip. With a shared id, the second case would start from the
        // row that the first one left live on the server.
        const auto id = c.tombstoned ? clipB : clipA;
        EXPECT_EQ(record(device, clip(id)), c.committed);
        EXPECT_EQ(device.engine->committedClipStoragePath(id).has_value(), c.committed);
        std::size_t pages = 0;
        // The comparison adds 1 for each GET of the clips table and 0 for anything else. The
        // requests were cleared just before the recording, so the sum is the number of pages its
        // read-back fetched.
        for (const auto& request : server.backend.requests())
            pages += request.method == "GET" && request.path == clipsPath;
        EXPECT_EQ(pages, 3u);
    }
}

TEST_F(SyncEngineClipTest, RecordingFailsWhenTheServerTombstonedTheRow) {
    test::SyncDevice device(server, clock, folder.path() / "device");
    server.backend.route("POST", clipsPath, [this](const RecordedRequest& request) {
        for (const auto& row : nlohmann::json::parse(request.body)) {
            server.rest.write("dictation_clips", user, row);
            server.rest.write("dictation_clips", user, {{"id", row["id"]}, {"deleted", true}});
        }
        return ScriptedResponse::text(201, "");
    });
    EXPECT_FALSE(record(device, clip(clipA)));
    EXPECT_FALSE(device.engine->committedClipStoragePath(clipA).has_value());
    EXPECT_TRUE(device.engine->clipsPushFingerprints().empty());

    // With the server back to normal, recording it again (upper-case id) commits it.
    test::routeClipTombstone(server.backend, server.auth, server.rest);
    // The handler now stores what was posted and nothing more. For the recording below to commit,
    // the posted row has to take the place of the tombstone left by the first attempt.
    server.backend.route("POST", clipsPath, [this](const RecordedRequest& request) {
        for (const auto& row : nlohmann::json::parse(request.body)) server.rest.write("dictation_clips", user, row);
        return ScriptedResponse::text(201, "");
    });
    auto upper = clip(clipA);
    upper.id = Text::uppercased(upper.id);
    EXPECT_TRUE(record(device, upper));
    // One live id after two recordings shows that the upper-case id was folded onto the existing
    // clip and did not become a second one.
    EXPECT_EQ(device.engine->liveClipIDs(), ids({clipA}));
    EXPECT_EQ(device.engine->committedClipStoragePath(clipA), generationPath(clipA));
}

TEST_F(SyncEngineClipTest, DeleteClipNowTombstonesTheRowAndGivesTheStoragePathToDelete) {
    test::SyncDevice device(server, clock, folder.path() / "device");
    auto& engine = *device.engine;
    ASSERT_TRUE(record(device, clip(clipA)));
    // B is not touched by the deletions that succeed. It shows that they remove one clip only, and
    // it is the live clip on which the refused deletions are tried later.
    ASSERT_TRUE(record(device, clip(clipB)));

    // A known clip: the server resolves its row's path; the clip leaves every local set but the
    // recently deleted one.
    auto deleted = deleteClip(device, Text::uppercased(clipA), device.tokens);
    ASSERT_TRUE(deleted.succeeded()) << errorText(deleted);
    // The result of a successful deletion is the storage path whose object is now to be deleted.
    // It comes from the row, so it is the generation path and not the legacy one.
    EXPECT_EQ(deleted.take(), generationPath(clipA));
    EXPECT_EQ(serverRow(clipA)->value("deleted", false), true);
    EXPECT_EQ(engine.liveClipIDs(), ids({clipB}));
    EXPECT_TRUE(engine.clipsPendingDeletes().empty());
    EXPECT_TRUE(engine.recentlyDeletedClipIDs().contains(clipA));
    EXPECT_FALSE(engine.clipsPushFingerprints().contains(clipA));
    EXPECT_EQ(device.defaults.stringArray(SyncEngine::clipsPendingDeletesKey), std::vector<std::string>{});

    // A clip the engine does not know: the user's legacy path is the fallback the server answers.
    deleted = deleteClip(device, clipX, device.tokens);
    ASSERT_TRUE(deleted.succeeded()) << errorText(deleted);
    EXPECT_EQ(deleted.take(), ClipStorage::legacyPath(user, clipX));
    const auto requests = server.backend.requests();
    // Deleting clipA called the same procedure earlier, so the search runs from the end to find
    // the call for clipX. The check after it guards the dereference of last.
    auto last = std::find_if(requests.rbegin(), requests.rend(), [](const auto& r) { return r.path == tombstonePath; });
    ASSERT_NE(last, requests.rend());
    EXPECT_EQ(nlohmann::json::parse(last->body),
              (nlohmann::json{{"p_id", clipX}, {"p_fallback_storage_path", ClipStorage::legacyPath(user, clipX)}}));

    // A row whose path belongs to someone else: refused, and the id stays pending.
    server.rest.write("dictation_clips", user,
                      {{"id", clipC}, {"storage_path", "clips/user-2/" + clipC + ".m4a"}, {"deleted", false}});
    deleted = deleteClip(device, clipC, device.tokens);
    std::optional<ClipStorage::ClipError> clipError;
    ASSERT_NE(errorAs(deleted, clipError), nullptr) << errorText(deleted);
    EXPECT_EQ(*clipError, ClipStorage::ClipError::invalidOwnedPath());
    // In contrast to the refusal below, this one comes after the deletion was queued, so the id is
    // kept in memory and in the defaults for another try.
    EXPECT_TRUE(engine.clipsPendingDeletes().contains(clipC));
    EXPECT_EQ(device.defaults.stringArray(SyncEngine::clipsPendingDeletesKey), std::vector<std::string>{clipC});

    // Tokens that are not bound to an owner: refused before any change.
    const auto before = server.backend.requests().size();
    deleted = deleteClip(device, clipB, device.manager);
    // The holder still contains the invalidOwnedPath from clipC, the same value that is expected
    // here. Without the reset, an error of another type would pass as this one.
    clipError.reset();
    ASSERT_NE(errorAs(deleted, clipError), nullptr) << errorText(deleted);
    EXPECT_EQ(*clipError, ClipStorage::ClipError::invalidOwnedPath());
    EXPECT_EQ(engine.liveClipIDs(), ids({clipB}));
    EXPECT_FALSE(engine.clipsPendingDeletes().contains(clipB));
    // An unchanged request count shows that the refusal was decided on the device. The same count
    // is used again below for the stopped engine, which must not send anything either.
    EXPECT_EQ(server.backend.requests().size(), before);

    // A stopped engine: cancelled, nothing changes.
    engine.stop();
    deleted = deleteClip(device, clipB, device.tokens);
    std::optional<ScrivetError> error;
    ASSERT_NE(errorAs(deleted, error), nullptr) << errorText(deleted);
    EXPECT_EQ(*error, ScrivetError::cancelled());
    EXPECT_EQ(engine.liveClipIDs(), ids({clipB}));
    EXPECT_EQ(server.backend.requests().size(), before);
    // Recording on a stopped engine still answers its callback, with false, so a caller waiting
    // for the result is not left hanging.
    EXPECT_FALSE(record(device, clip(clipX)));
}

TEST_F(SyncEngineClipTest, ClipsRecordedAndDeletedOnTwoDevicesConvergeAndADeletedClipNeverReturns) {
    test::SyncDevice first(server, clock, folder.path() / "first");
    test::SyncDevice second(server, clock, folder.path() / "second");
    int firstChanges = 0;
    first.engine->setOnClipsChanged([&] { ++firstChanges; });

    ASSERT_TRUE(record(first, clip(clipA)));
    ASSERT_TRUE(record(first, clip(clipB)));
    ASSERT_TRUE(record(second, clip(clipC)));
    fullPass(first);
    fullPass(second);
    EXPECT_EQ(first.engine->liveClipIDs(), ids({clipA, clipB, clipC}));
    EXPECT_EQ(second.engine->liveClipIDs(), ids({clipA, clipB, clipC}));
    // The listener counts changes that come from the server. Recording A and B does not fire it;
    // the one call is for the pass that brought in clipC.
    EXPECT_EQ(firstChanges, 1);

    // Each device deletes one clip the other recorded.
    ASSERT_TRUE(deleteClip(second, clipA, second.tokens).succeeded());
    ASSERT_TRUE(deleteClip(first, clipC, first.tokens).succeeded());
    // The first round carries each deletion to the other device. The second has to leave
    // everything as it is, which shows that no device pushes a deleted clip back from its own
    // state.
    for (int round = 0; round < 2; ++round) {
        fullPass(first);
        fullPass(second);
        EXPECT_EQ(first.engine->liveClipIDs(), ids({clipB}));
        EXPECT_EQ(second.engine->liveClipIDs(), ids({clipB}));
    }
    // Again one call was added, for clipA disappearing through a pull. The device's own deletion
    // of clipC does not count, and neither does the second round, which changes nothing.
    EXPECT_EQ(firstChanges, 2);
    // Whole records are compared here, so the devices have to agree on each field of clipB and not
    // just on which clips are live.
    EXPECT_EQ(first.engine->clips(), second.engine->clips());

    // A stale device writes the deleted rows back live: the engines that deleted them keep them out
    // for their whole life.
    for (const auto& id : {clipA, clipC})
        server.rest.write("dictation_clips", user,
                          {{"id", id}, {"storage_path", generationPath(id)}, {"deleted", false}});
    // The merge reports success even though it leaves a row out: ignoring a clip this engine has
    // deleted is a normal result. Each engine is checked only for the clip it deleted itself.
    EXPECT_TRUE(pull(second));
    EXPECT_TRUE(pull(first));
    EXPECT_FALSE(second.engine->liveClipIDs().contains(clipA));
    EXPECT_FALSE(first.engine->liveClipIDs().contains(clipC));
}

TEST_F(SyncEngineClipTest, APassWithNothingChangedSendsNoUpsert) {
    test::SyncDevice first(server, clock, folder.path() / "first");
    ASSERT_TRUE(record(first, clip(clipA)));
    ASSERT_TRUE(record(first, clip(clipB)));
    fullPass(first);
    // The count is taken after a full pass, so anything that pass still had to send is part of the
    // baseline and the three passes below have to add nothing.
    const auto upserts = server.count("POST", clipsPath);

    fullPass(first);
    // A new device's full pull seeds the fingerprints of every row it took as it came.
    test::SyncDevice second(server, clock, folder.path() / "second");
    fullPass(second);
    // The second pass is the real check. If the first had taken the rows without their
    // fingerprints, both would look unpushed here and be sent.
    fullPass(second);
    EXPECT_EQ(second.engine->liveClipIDs(), ids({clipA, clipB}));
    EXPECT_EQ(server.count("POST", clipsPath), upserts);
    // This device never posted clipB, yet it has a committed path for it: a row pulled from the
    // server counts as committed just like one pushed to it.
    EXPECT_EQ(second.engine->committedClipStoragePath(clipB), generationPath(clipB));
}

TEST_F(SyncEngineClipTest, DeletionsPendingFromAnEarlierRunAreShieldedAndFlushedByTheFullPass) {
    server.rest.write("dictation_clips", user, {{"id", clipA}, {"storage_path", generationPath(clipA)}, {"deleted", false}});
    server.rest.write("dictation_clips", user, {{"id", clipB}, {"storage_path", generationPath(clipB)}, {"deleted", false}});
    test::SyncDevice device(server, clock, folder.path() / "device");
    device.defaults.setStringArray(SyncEngine::clipsPendingDeletesKey, {clipA});
    // The device already has an engine, made before the pending id was stored. Pending deletions
    // are loaded when an engine is created, so a new one is needed to act as the next run.
    device.createEngine();
    EXPECT_TRUE(device.engine->recentlyDeletedClipIDs().contains(clipA));

    fullPass(device);
    // clipA was live on the server when the pass began. It stays out of the live set because ids
    // loaded as pending also count as recently deleted, and those are kept out of a merge.
    EXPECT_EQ(device.engine->liveClipIDs(), ids({clipB}));
    EXPECT_TRUE(device.engine->clipsPendingDeletes().empty());
    EXPECT_EQ(serverRow(clipA)->value("deleted", false), true);
    // This engine never knew the row's path: the tombstone leaves it as it was.
    EXPECT_EQ(serverRow(clipA)->value("storage_path", std::string()), generationPath(clipA));
}

// Each take's push carries the rows not yet pushed in their current form and nothing else; the rows
// pushed before keep their fingerprints, and one whose fingerprint no longer matches goes again.
TEST_F(SyncEngineClipTest, ATakePushesOnlyRowsNotCommittedAndKeepsTheOthersCommitted) {
    test::SyncDevice device(server, clock, folder.path() / "device");
    auto& engine = *device.engine;
    for (const auto& id : {clipA, clipB, clipC}) ASSERT_TRUE(record(device, clip(id)));
    // Each recording was waited for, so the earlier rows were committed before the next snapshot
    // was taken and each push holds one id. Recordings queued together would send the uncommitted
    // ones again.
    EXPECT_EQ(clipUpserts(), (std::vector<std::vector<std::string>>{{clipA}, {clipB}, {clipC}}));
    const auto committed = engine.clipsPushFingerprints();
    ASSERT_EQ(committed.size(), 3u);

    auto changed = clip(clipA);
    changed.bytes = 8192;
    // B's stored fingerprint stops matching its row (a push answered for an older form of it).
    engine.applyPushedClipFingerprints({{clipB, "older"}}, {engine.clips()[1]});
    // The fingerprint "older" was stored because the row had not changed since the snapshot, but
    // it does not match what the row gives now. That leaves clipB with an entry and still not
    // committed.
    ASSERT_FALSE(engine.committedClipStoragePath(clipB).has_value());

    struct Step {
        DictationClipRecord record;
        std::vector<std::string> sent;
    };
    // The first step sends B for its stale fingerprint and A for its new size, with the clip just
    // recorded last. That push commits both, so the second step sends X alone; C is in neither.
    for (const auto& step : {Step{changed, {clipB, clipA}}, Step{clip(clipX), {clipX}}}) {
        ASSERT_TRUE(record(device, step.record)) << step.record.id;
        EXPECT_EQ(clipUpserts().back(), step.sent) << step.record.id;
        for (const auto& id : {clipA, clipB, clipC, step.record.id})
            EXPECT_EQ(engine.committedClipStoragePath(id), generationPath(id)) << id;
    }
    // C's fingerprint is the same as before, since no later push carried it. A's has to differ,
    // because the byte count went from 4096 to 8192 and is part of what the fingerprint covers.
    EXPECT_EQ(engine.clipsPushFingerprints().at(clipC), committed.at(clipC));
    EXPECT_NE(engine.clipsPushFingerprints().at(clipA), committed.at(clipA));
    EXPECT_EQ(engine.clipsPushFingerprints().size(), 4u);
    EXPECT_EQ(device.defaults.stringMap(SyncEngine::clipsPushFingerprintsKeyFor(std::string(user))),
              engine.clipsPushFingerprints());
    EXPECT_EQ(serverRow(clipA)->value("bytes", 0), 8192);
}

TEST_F(SyncEngineClipTest, PushedFingerprintsAreKeptOnlyForRowsUnchangedSinceTheirSnapshot) {
    test::SyncDevice device(server, clock, folder.path() / "device");
    auto& engine = *device.engine;
    ASSERT_TRUE(record(device, clip(clipA)));
    ASSERT_TRUE(record(device, clip(clipB)));
    const auto kept = engine.clipsPushFingerprints().at(clipB);

    // A's row changed while a push of the old version was in flight: its entry goes; B is not in
    // the snapshot and keeps its entry.
    auto old = clip(clipA);
    // One differing field is enough: 1 byte in the snapshot against 4096 in the live row makes the
    // engine treat the row as changed since the push began.
    old.bytes = 1;
    engine.applyPushedClipFingerprints({{clipA, "pushed"}}, {old});
    EXPECT_FALSE(engine.clipsPushFingerprints().contains(clipA));
    EXPECT_EQ(engine.clipsPushFingerprints().at(clipB), kept);
    EXPECT_FALSE(engine.committedClipStoragePath(clipA).has_value());

    // An unchanged row takes the pushed fingerprint; one the push did not answer loses its entry.
    engine.applyPushedClipFingerprints({{clipA, "pushed"}}, {engine.clips()[0], engine.clips()[1]});
    // The fingerprint is stored as it was given, without comparing it with the row. That is why
    // the push below still sends clipA although it has an entry.
    EXPECT_EQ(engine.clipsPushFingerprints().at(clipA), "pushed");
    EXPECT_FALSE(engine.clipsPushFingerprints().contains(clipB));
    EXPECT_EQ(device.defaults.stringMap(SyncEngine::clipsPushFingerprintsKeyFor(std::string(user))),
              engine.clipsPushFingerprints());

    // The next push sends both again.
    const auto upserts = clipUpserts().size();
    bool pushed = false;
    engine.clipsPushNow([&] { pushed = true; });
    waitFor(device, [&] { return pushed; });
    ASSERT_EQ(clipUpserts().size(), upserts + 1);
    EXPECT_EQ(clipUpserts().back(), (std::vector<std::string>{clipA, clipB}));
    // The real push replaced the made-up "pushed" with a fingerprint that matches the row, so the
    // clip has a committed path again.
    EXPECT_EQ(engine.committedClipStoragePath(clipA), generationPath(clipA));
}

} // namespace
} // namespace scrivet
