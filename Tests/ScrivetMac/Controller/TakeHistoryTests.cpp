// The take history service over a real store and a signed-in sync engine on the loopback test
// backend: the durable and the new row, audio archive failures and trims, and the clip that is
// encoded, uploaded, recorded and linked (or not, when something on the way refuses).

#include "ScrivetCore/Store/SyncEngineTesting.hpp"
#include "ScrivetMac/Controller/ControllerFixture.hpp"
#include "ScrivetMac/Controller/TakeHistory.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/SpeechAudio.hpp"

#include "ScrivetCore/Audio/WAVEncoder.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Store/HistoryEviction.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using test::SyncTestBackend;

// Both are prefixes for requestsTo(): the first finds writes of clip records, the second finds
// transfers of the audio objects themselves, whose paths go on with the user id and the clip file
// name.
constexpr const char* clipsTable = "/rest/v1/dictation_clips";
constexpr const char* clipObjects = "/storage/v1/object/clips/";

using testsupport::speechWAV;

// A canonical header (data size 0) followed by `extra` bytes.
std::string wavOfBytes(std::size_t bytes) {
    // The argument is the total length, not the number of bytes after the header. resize() cuts or
    // pads to it: 0 gives an empty string, 44 the bare header, 45 the header and one data byte.
    // The size field in the header still says 0 in each case.
    std::string wav = WAVEncoder::encode({}, 16000, 1.0f);
    wav.resize(bytes, '\x01');
    return wav;
}

// The device's store is the sync engine's; the service writes into a store of its own on the same
// main queue, whose history writes a test can make fail.
class TakeHistoryTest : public test::SyncEngineFixture {
protected:
    TakeHistoryTest() {
        AppStore::Options options;
        options.baseURL = folder.path() / "takes";
        // The flag is read on each write, so a test can let some writes through and then flip it.
        // Throwing is how the writer reports a failure to the store.
        options.historyWriter = [this](std::string_view data, const std::filesystem::path& file) {
            if (failHistoryWrites) throw std::runtime_error("disk full");
            std::ofstream(file, std::ios::binary) << data;
        };
        // Sharing the device's main queue means that running that one queue drives the service,
        // this store and the sync engine together.
        store = std::make_unique<AppStore>(std::move(options), clock, device.mainQueue, device.notifications,
                                           Calendar::utc());
        store->onHistoryMutate = [this] { ++mutations; };
        make();
    }
    ~TakeHistoryTest() override {
        // The order matters: the service stops first, then the queue runs out what was already
        // posted, while the store and the device that those callbacks may touch are still alive.
        history->shutdown();
        device.settle();
    }

    // The service; `encode` stands in for FFmpeg when given.
    void make(TakeHistory::Encoder encode = {}) {
        // Tests call make() again to swap the encoder or to get a fresh service on the same store.
        // The old service is stopped before the new one takes over; on the constructor's call
        // there is none yet.
        if (history) history->shutdown();
        TakeHistory::Dependencies deps;
        deps.store = store.get();
        deps.mainQueue = &device.mainQueue;
        deps.clock = &clock;
        // The service and the sync engine read the same session manager, so clearing its session
        // signs out both at once.
        deps.sessions = device.manager;
        deps.config = server.config();
        deps.http = server.http;
        deps.durability = durability;
        deps.encode = std::move(encode);
        history = TakeHistory::make(std::move(deps));
        history->setSyncEngine(device.engine);
    }
    // An encoder that writes down what it was given and answers a short stand-in clip.
    TakeHistory::Encoder recordingEncoder() {
        return [this](std::string_view wav) {
            // The encoder may run on another thread than the test, so `encoded` is only touched
            // under this lock, here and in encoderCalls().
            std::lock_guard guard(encodedMutex);
            encoded.emplace_back(wav);
            // The answer carries the length of its input, so a 45-byte recording becomes "fake m4a
            // of 45" and a test can tell which recording was uploaded.
            return std::optional<std::string>("fake m4a of " + std::to_string(wav.size()));
        };
    }

    // Commits with fixed texts, terms, app, mode and language, which the new-row test checks one
    // by one. A refused commit fails the test but still returns a default Commit, so tests that
    // expect a refusal call commitHistory() directly.
    TakeHistory::Commit commit(const std::optional<std::string>& durableTakeID, const std::string& wav,
                               const std::string& cleaned = "Meet Zoë at Åsgatan 3") {
        const auto committed = history->commitHistory(durableTakeID, "meet zoe at asgatan three", cleaned, true, wav,
                                                      std::vector<std::string>{"Zoë"},
                                                      std::vector<std::string>{"Åsgatan"}, "Mail", "polished", "sv");
        EXPECT_TRUE(committed);
        return committed.value_or(TakeHistory::Commit{});
    }
    // Returns a copy, so the result shows the row as it was at the call and does not follow later
    // changes; tests look it up again after each step.
    std::optional<HistoryItem> row(const Uuid& id) const {
        for (const auto& item : store->history.value())
            if (item.id == id) return item;
        return std::nullopt;
    }
    // Runs the main queue until every clip has finished its way.
    void awaitClips() {
        // A timeout ends only this helper, not the calling test, whose own expectations still run.
        // Settling afterwards finishes work left on the queue before requests are counted.
        ASSERT_TRUE(device.mainQueue.runUntil([&] { return history->clipsInFlight() == 0; }, 30s));
        device.settle();
    }
    // Keeps the order of arrival, so front() is the earliest matching request since the last
    // clearRequests().
    std::vector<test::RecordedRequest> requestsTo(std::string_view method, std::string_view prefix) const {
        std::vector<test::RecordedRequest> found;
        for (auto& request : server.backend.requests())
            if (request.method == method && request.path.starts_with(prefix)) found.push_back(request);
        return found;
    }
    std::size_t encoderCalls() {
        std::lock_guard guard(encodedMutex);
        return encoded.size();
    }

    // Declaration order is part of the setup: members go away in reverse, so the service is
    // released before the mutex and list its encoder writes to, before the store it holds by plain
    // pointer, and before the device that owns the main queue.
    test::SyncDevice device{server, clock, folder.path() / "device"};
    bool failHistoryWrites = false;
    int mutations = 0;
    std::unique_ptr<AppStore> store;
    std::shared_ptr<test::FakeDurability> durability = std::make_shared<test::FakeDurability>();
    std::mutex encodedMutex;
    std::vector<std::string> encoded;
    std::shared_ptr<TakeHistory> history;
};

// --- History commit ---------------------------------------------------------------------------------

TEST_F(TakeHistoryTest, DurableIdentifierInEitherCaseCompletesItsRowOnceAndOtherIdentifiersMakeANewRow) {
    struct Case {
        std::string takeID;
        bool durable;
    };
    // Only the hyphenated 36-character form counts as a durable identifier, in any mix of cases.
    // Braces, missing hyphens, free text and the empty string fall back to a new row. The last
    // digits differ so that each case gets a row of its own.
    const std::vector<Case> cases = {
        {"6f9619ff-8b86-4011-b42d-00c04fc964ff", true},
        {"6F9619FF-8B86-4011-B42D-00C04FC964FE", true},
        {"6F9619FF-8b86-4011-B42D-00c04fc964fd", true},
        {"take-7", false},
        {"{6f9619ff-8b86-4011-b42d-00c04fc964fc}", false},
        {"6f9619ff8b864011b42d00c04fc964fb", false},
        {"", false},
    };
    const std::string wav = speechWAV(0.5);
    for (const auto& c : cases) {
        // Cleared for each case, so the expectations below see only the calls caused by this take.
        durability->calls.clear();
        const auto first = commit(c.takeID, wav);
        const auto item = row(first.id);
        ASSERT_TRUE(item) << c.takeID;
        EXPECT_TRUE(first.firstCompletion) << c.takeID;
        EXPECT_EQ(store->history.value().front().id, first.id) << c.takeID;
        if (!c.durable) {
            // A new id was drawn: the braced and the unhyphenated form must not be quietly read as
            // the UUID they resemble.
            EXPECT_NE(first.id.lowercaseString(), Text::lowercased(c.takeID)) << c.takeID;
            EXPECT_FALSE(item->durabilityTakeID) << c.takeID;
            EXPECT_TRUE(durability->calls.empty()) << c.takeID;
            continue;
        }
        EXPECT_EQ(first.id.lowercaseString(), Text::lowercased(c.takeID)) << c.takeID;
        EXPECT_EQ(item->durabilityTakeID, Text::lowercased(c.takeID)) << c.takeID;
        EXPECT_EQ(item->durabilityState, HistoryItem::DurabilityState::completed) << c.takeID;
        // The row id, the stored take id and the notification agree on lower case, whatever case
        // the caller used.
        EXPECT_EQ(durability->calls, std::vector<std::string>{"historyFinalized:" + Text::lowercased(c.takeID)})
            << c.takeID;
        // A repeated completion of the same take is no first completion and makes no second row.
        const auto rows = store->history.value().size();
        const auto again = commit(c.takeID, wav);
        EXPECT_EQ(again.id, first.id) << c.takeID;
        EXPECT_FALSE(again.firstCompletion) << c.takeID;
        EXPECT_EQ(store->history.value().size(), rows) << c.takeID;
    }
}

TEST_F(TakeHistoryTest, FailedDurableCompletionYieldsNothingAndTheTakeKeepsItsPendingRow) {
    const std::string takeID = "0a1b2c3d-0000-4000-8000-00000000abcd";
    const std::string wav = speechWAV(0.4);
    // Written while history writes still succeed; the flag is set only afterwards, so the failure
    // hits the completion and not the pending row.
    store->projectPendingHistory(takeID, wav, clock.now(), "Mail", "clean", HistoryItem::DurabilityState::retrying, 2,
                                 std::nullopt, "offline");
    durability->calls.clear();
    failHistoryWrites = true;
    EXPECT_FALSE(history->commitHistory(takeID, "raw", "cleaned", true, wav, std::nullopt, std::nullopt, "Mail",
                                        "clean", std::nullopt));
    // The durability side hears of a finished take only once its row is written. Had it been told
    // here, the take would count as finalized although its text was never stored.
    EXPECT_TRUE(durability->calls.empty());
    const auto pending = row(*Uuid::parse(takeID));
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->durabilityState, HistoryItem::DurabilityState::retrying);
    // The refused completion also leaves the row in memory untouched, not just the file.
    EXPECT_NE(pending->cleaned, "cleaned");
}

TEST_F(TakeHistoryTest, NewRowCarriesTheTakeItsArchivedAudioAndThisDevice) {
    const std::string wav = speechWAV(1.25);
    const auto committed = commit(std::nullopt, wav);
    EXPECT_TRUE(committed.firstCompletion);
    ASSERT_EQ(store->history.value().size(), 1u);
    const HistoryItem& item = store->history.value().front();
    EXPECT_EQ(item.id, committed.id);
    EXPECT_EQ(item.raw, "meet zoe at asgatan three");
    EXPECT_EQ(item.cleaned, "Meet Zoë at Åsgatan 3");
    EXPECT_TRUE(item.usedLLM);
    EXPECT_EQ(item.date, clock.now());
    EXPECT_EQ(item.modifiedAt, item.date);
    // 16,000 samples a second of two bytes each are 32,000 bytes a second, after a 44-byte header.
    // For this take 40,000 data bytes give 1.25 s.
    EXPECT_EQ(item.duration, (wav.size() - 44) / 32000.0);
    EXPECT_EQ(item.promptTerms, std::vector<std::string>{"Zoë"});
    EXPECT_EQ(item.hintTerms, std::vector<std::string>{"Åsgatan"});
    EXPECT_EQ(item.appName, "Mail");
    EXPECT_EQ(item.mode, "polished");
    EXPECT_EQ(item.language, "sv");
    EXPECT_EQ(item.originPlatform, "linux");
    EXPECT_EQ(item.originDeviceName, AppStore::originDeviceName());
    EXPECT_FALSE(item.taught);
    EXPECT_FALSE(item.audioClipID);
    EXPECT_FALSE(item.m4aRelPath);
    EXPECT_FALSE(item.durabilityTakeID || item.durabilityState || item.durabilityProtected);
    ASSERT_TRUE(item.wavRelPath);
    std::ifstream file(store->audio().dir() / *item.wavRelPath, std::ios::binary);
    // The archive holds the recording byte for byte, header included.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), wav);
    // Saving the audio and adding the row together count as one mutation.
    EXPECT_EQ(mutations, 1);
    EXPECT_TRUE(durability->calls.empty());
}

TEST_F(TakeHistoryTest, AudioArchiveFailureKeepsTheRowWithoutAudioAndAFailedWriteKeepsItInMemory) {
    // The archive folder is a file now: no recording can be saved.
    std::filesystem::remove_all(store->audio().dir());
    // A plain file in place of the folder makes every save below it fail, even for a user whom
    // folder permissions would not stop.
    std::ofstream(store->audio().dir()) << "not a folder";
    const auto first = commit(std::nullopt, speechWAV(0.3));
    ASSERT_TRUE(row(first.id));
    EXPECT_FALSE(row(first.id)->wavRelPath);
    // The duration goes with the archived recording: without a saved file the row has neither.
    EXPECT_FALSE(row(first.id)->duration);
    // The file is searched as plain text, and rows are written with upper-case ids, so the id is
    // looked up in that form.
    std::ifstream written(folder.path() / "takes" / "history.json");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(written), {}).find(first.id.uppercaseString()),
              std::string::npos);

    // The history file cannot be written either: the row still stands, first.
    failHistoryWrites = true;
    const auto second = commit(std::nullopt, speechWAV(0.3));
    // This differs from a durable take, where a failed write yields no commit at all. A new row
    // has no pending row to fall back on, so it is kept in memory and still counts as a first
    // completion.
    EXPECT_TRUE(second.firstCompletion);
    EXPECT_EQ(store->history.value().front().id, second.id);
    EXPECT_EQ(mutations, 2);
}

TEST_F(TakeHistoryTest, RowsAndRecordingsBeyondTheLimitsLeaveAndTheirFilesAreDeleted) {
    const std::string wav = wavOfBytes(44 + 640);
    std::vector<Uuid> ids;
    // The `<=` commits one row more than the cap, so exactly one row, the oldest, has to leave.
    for (std::size_t i = 0; i <= AppStore::historyRowCap; ++i) ids.push_back(commit(std::nullopt, wav).id);

    const auto& rows = store->history.value();
    ASSERT_EQ(rows.size(), AppStore::historyRowCap);
    EXPECT_FALSE(row(ids.front()));
    EXPECT_EQ(rows.front().id, ids.back());
    std::set<std::string> kept;
    for (const auto& item : rows)
        if (item.wavRelPath) kept.insert(*item.wavRelPath);
    std::set<std::string> onDisk;
    for (const auto& entry : std::filesystem::directory_iterator(store->audio().dir()))
        onDisk.insert(entry.path().filename().string());
    EXPECT_EQ(kept.size(), HistoryEviction::audioCap);
    // Comparing both sets catches errors in either direction: a file left behind by a trimmed row,
    // and a row that names a deleted file.
    EXPECT_EQ(onDisk, kept);
    // Recordings stay with the newest rows. If the cap were 3 and there were 10 ids, indexes 7 to
    // 9 would keep their audio, so index 7 is the last one kept and index 6 the first without. The
    // older row itself stays; only its recording is gone.
    EXPECT_TRUE(row(ids[ids.size() - HistoryEviction::audioCap])->wavRelPath);
    EXPECT_FALSE(row(ids[ids.size() - HistoryEviction::audioCap - 1])->wavRelPath);
}

// --- Clip archive -----------------------------------------------------------------------------------

TEST_F(TakeHistoryTest, ClipIsEncodedUploadedRecordedAndLinkedToItsRow) {
    const std::string wav = speechWAV(2.5);
    const auto committed = commit(std::nullopt, wav);
    // The call only starts the work, which awaitClips() then carries to its end. The row is
    // committed first because the finished clip is linked to it by id.
    history->archiveClip(committed.id, wav);
    awaitClips();

    const auto item = row(committed.id);
    ASSERT_TRUE(item && item->audioClipID);
    const std::string clipID = *item->audioClipID;
    // Parsing and printing gives the same text back, so the clip id is a well-formed UUID in lower
    // case; the storage path below is built from it unchanged.
    EXPECT_EQ(Uuid::parse(clipID)->lowercaseString(), clipID);
    const std::string storagePath = "clips/" + std::string(SyncTestBackend::userId) + "/" + clipID + ".m4a";
    const auto object = server.storage.object(SyncTestBackend::userId, storagePath);
    ASSERT_TRUE(object);
    EXPECT_EQ(server.storage.contentType(SyncTestBackend::userId, storagePath), "audio/mp4");
    // An MPEG-4 file opens with a four-byte box length, so the box type starts at offset 4.
    EXPECT_EQ(object->substr(4, 4), "ftyp"); // an MPEG-4 file

    // The record as the backend received it, read by Python's json.
    const auto pushes = requestsTo("POST", clipsTable);
    ASSERT_EQ(pushes.size(), 1u);
    // Printing the type beside each value tells 2.5 from "2.5" and False from 0, and sorting the
    // keys makes the field order irrelevant. As the whole output is compared, an extra or missing
    // field fails too.
    const auto fields = testsupport::runPythonChecker(R"(import json, sys
body = json.load(open(sys.argv[1]))
rows = body if isinstance(body, list) else [body]
assert len(rows) == 1, rows
row = rows[0]
for key in sorted(row):
    value = row[key]
    print(f"{key}={value!r}:{type(value).__name__}")
)",
                                                      pushes.front().body);
    const std::string stamp = Iso8601::formatFractional(clock.now());
    // `bytes` is the size of the stored, encoded object and not of the WAV, while the duration
    // comes from the WAV. Both stamps are equal because the test clock stands still.
    const std::string expected = "bitrate=32000:int\n"
                                 "bytes=" + std::to_string(object->size()) + ":int\n"
                                 "codec='aac':str\n"
                                 "created_at='" + stamp + "':str\n"
                                 "deleted=False:bool\n"
                                 "duration_sec=2.5:float\n" // 40,000 samples behind the header
                                 "history_id='" + committed.id.lowercaseString() + "':str\n"
                                 "id='" + clipID + "':str\n"
                                 "modified_at='" + stamp + "':str\n"
                                 "storage_path='" + storagePath + "':str\n";
    EXPECT_EQ(fields, expected);
}

TEST_F(TakeHistoryTest, RecordingWithoutAudioMakesNoClipAndOneByteMakesAClipOfThatLength) {
    make(recordingEncoder());
    struct Case {
        std::size_t bytes;
        bool clip;
    };
    // The header claims zero data bytes in these recordings, so the outcome rests on the real
    // length: up to 44 bytes there is nothing to encode, and the 45th byte is the first audio.
    for (const Case c : {Case{0, false}, Case{44, false}, Case{45, true}}) {
        server.backend.clearRequests();
        // `encoded` keeps growing over the cases, so only the difference belongs to this one.
        const std::size_t before = encoderCalls();
        const auto committed = commit(std::nullopt, wavOfBytes(c.bytes));
        history->archiveClip(committed.id, wavOfBytes(c.bytes));
        awaitClips();
        EXPECT_EQ(encoderCalls() - before, c.clip ? 1u : 0u) << c.bytes;
        const auto pushes = requestsTo("POST", clipsTable);
        EXPECT_EQ(pushes.size(), c.clip ? 1u : 0u) << c.bytes;
        EXPECT_EQ(row(committed.id)->audioClipID.has_value(), c.clip) << c.bytes;
        if (!c.clip || pushes.empty()) continue;
        const auto pushed = nlohmann::json::parse(pushes.front().body).at(0);
        // One data byte behind the header, (45 - 44) / 32000 s. The value is neither rounded to
        // zero nor raised to a whole sample.
        EXPECT_EQ(pushed.at("duration_sec").get<double>(), 1.0 / 32000) << c.bytes;
        EXPECT_EQ(pushed.at("bytes").get<std::int64_t>(), std::string("fake m4a of 45").size());
        EXPECT_EQ(requestsTo("POST", clipObjects).front().body, "fake m4a of 45");
    }
}

TEST_F(TakeHistoryTest, NoClipForASignedOutUserOrWithoutASyncEngineButTheRowAndItsAudioStay) {
    make(recordingEncoder());
    // The cases share one fixture and nothing is restored between them, so the user is still
    // signed out when the engine is taken away.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"signed out", [&] { device.manager->set(std::nullopt); }},
        {"no sync engine", [&] { history->setSyncEngine({}); }},
    };
    for (const auto& [name, arrange] : cases) {
        arrange();
        const std::string wav = speechWAV(0.5);
        const auto committed = commit(std::nullopt, wav);
        history->archiveClip(committed.id, wav);
        // Checked before the queue runs: the refusal falls inside archiveClip() itself and no clip
        // is ever under way.
        EXPECT_EQ(history->clipsInFlight(), 0u) << name;
        awaitClips();
        EXPECT_TRUE(row(committed.id)->wavRelPath) << name;
        EXPECT_FALSE(row(committed.id)->audioClipID) << name;
    }
    EXPECT_EQ(encoderCalls(), 0u);
    EXPECT_TRUE(requestsTo("POST", clipObjects).empty());
    EXPECT_TRUE(requestsTo("POST", clipsTable).empty());
}

TEST_F(TakeHistoryTest, ClipWhoseUploadOrRecordIsRefusedLeavesTheRowUnlinked) {
    make(recordingEncoder());
    struct Case {
        std::string name;
        std::function<void()> refuse;
        std::size_t recordPushes;
    };
    // The two push counts show the order of the steps: upload, then record, then link. A refused
    // record has been pushed once, after its upload went through; a refused upload never gets as
    // far as a push.
    const std::vector<Case> cases = {
        {"record not committed",
         [&] {
             server.rest.failWrite("dictation_clips", 0,
                                   test::ScriptedResponse::json(500, R"({"message":"database unavailable"})"));
         },
         1},
        {"upload refused",
         [&] {
             // This route stays in force for the rest of the test, so the case has to be the last
             // one.
             server.backend.route("*", std::string(clipObjects) + "*",
                                  test::ScriptedResponse::json(403, R"({"statusCode":"403","error":"Unauthorized"})"));
         },
         0}, // the storage refuses from here on
    };
    for (const auto& c : cases) {
        server.backend.clearRequests();
        c.refuse();
        const std::string wav = speechWAV(0.5);
        const auto committed = commit(std::nullopt, wav);
        history->archiveClip(committed.id, wav);
        awaitClips();
        EXPECT_EQ(requestsTo("POST", clipsTable).size(), c.recordPushes) << c.name;
        EXPECT_FALSE(row(committed.id)->audioClipID) << c.name;
        EXPECT_TRUE(row(committed.id)->wavRelPath) << c.name;
    }
}

TEST_F(TakeHistoryTest, ShutdownDropsTheClipsOnTheirWay) {
    // The encoder waits until the service has shut down: nothing is uploaded or linked afterwards.
    std::promise<void> shutDown;
    // A shared future can be copied into the encoder, which then holds its own handle on the
    // signal.
    auto released = shutDown.get_future().share();
    make([released](std::string_view) {
        released.wait();
        return std::optional<std::string>("late clip");
    });
    const std::string wav = speechWAV(0.5);
    const auto committed = commit(std::nullopt, wav);
    history->archiveClip(committed.id, wav);
    EXPECT_EQ(history->clipsInFlight(), 1u);
    // The release has to come from another thread: if shutdown() waits for the running encoder,
    // this thread could never open the gate after it. The short delay lets shutdown() begin first,
    // so the clip comes out late.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        shutDown.set_value();
    });
    // The fixture's destructor calls shutdown() once more on the same service, so a second call
    // must do no harm.
    history->shutdown();
    opener.join();
    device.settle();
    // After shutdown a new clip is not taken on either; the call returns and leaves nothing in
    // flight.
    history->archiveClip(committed.id, wav);
    device.settle();
    EXPECT_EQ(history->clipsInFlight(), 0u);
    EXPECT_FALSE(row(committed.id)->audioClipID);
    EXPECT_TRUE(requestsTo("POST", clipsTable).empty());
}

// --- Clip cache of a past row ------------------------------------------------------------------------

class TakeHistoryClipCacheTest : public TakeHistoryTest {
protected:
    TakeHistoryClipCacheTest() {
        Log::addSink(sink);
        // The base constructor has already made a service with the default encoder; this replaces
        // it, so these tests need no real encoding.
        make(recordingEncoder());
    }
    ~TakeHistoryClipCacheTest() override { Log::removeSink(sink); }

    // A row whose clip is in the account's storage and known to the sync engine, and whose archived
    // audio is gone from this device.
    HistoryItem cloudRow() {
        const std::string wav = speechWAV(0.5);
        const auto committed = commit(std::nullopt, wav);
        history->archiveClip(committed.id, wav);
        awaitClips();
        auto item = row(committed.id);
        EXPECT_TRUE(item && item->audioClipID);
        // Only the file goes. The returned item and the stored row still name it in wavRelPath, so
        // a lookup has to notice that the file is missing and cannot rely on the path being set.
        store->audio().remove(item->wavRelPath);
        return item.value_or(HistoryItem{});
    }
    // What ensureClipCached answered; none when it did not answer within 30 s.
    std::optional<std::optional<std::filesystem::path>> lookUp(const HistoryItem& item) {
        // The outer optional says whether an answer came at all, the inner one whether it holds a
        // path. This keeps "no clip" apart from "no reply in time".
        std::optional<std::optional<std::filesystem::path>> answer;
        history->ensureClipCached(item, [&](std::optional<std::filesystem::path> path) { answer = std::move(path); });
        device.mainQueue.runUntil([&] { return answer.has_value(); }, 30s);
        device.settle();
        return answer;
    }

    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
};

TEST_F(TakeHistoryClipCacheTest, LocalAudioFirstThenTheDownloadedClipCachedOnce) {
    struct Case {
        std::string name;
        std::function<void(HistoryItem&)> arrange;
        enum class Answer { wav, m4a, downloaded } answer;
    };
    // The cases follow the order of preference: the archived WAV, then the cached m4a, then a
    // download. Every row also has a clip in storage, so the first two prove that local audio wins
    // and not merely that it is found.
    const std::vector<Case> cases{
        {"archived WAV", [&](HistoryItem& item) { item.wavRelPath = store->audio().save(speechWAV(0.2), item.id); },
         Case::Answer::wav},
        {"WAV missing, m4a cached",
         [&](HistoryItem& item) {
             store->cacheDownloadedM4A(item.id, "cached m4a");
             // `item` is a copy made before the caching, so the new path has to be fetched from
             // the stored row.
             item.m4aRelPath = row(item.id)->m4aRelPath;
         },
         Case::Answer::m4a},
        {"cloud only", [](HistoryItem&) {}, Case::Answer::downloaded},
        {"cloud only, clip id in upper case",
         [](HistoryItem& item) { item.audioClipID = Text::uppercased(*item.audioClipID); }, Case::Answer::downloaded},
    };
    for (const auto& c : cases) {
        HistoryItem item = cloudRow();
        c.arrange(item);
        server.backend.clearRequests();
        const auto answer = lookUp(item);
        ASSERT_TRUE(answer && *answer) << c.name;
        const auto downloads = requestsTo("GET", clipObjects);
        switch (c.answer) {
        case Case::Answer::wav:
            EXPECT_EQ(**answer, store->audio().dir() / *item.wavRelPath) << c.name;
            EXPECT_TRUE(downloads.empty()) << c.name;
            break;
        case Case::Answer::m4a:
            EXPECT_EQ(**answer, store->audio().dir() / *item.m4aRelPath) << c.name;
            EXPECT_TRUE(downloads.empty()) << c.name;
            break;
        case Case::Answer::downloaded: {
            const std::string storagePath = "clips/" + std::string(SyncTestBackend::userId) + "/" +
                                            Text::lowercased(*item.audioClipID) + ".m4a";
            ASSERT_EQ(downloads.size(), 1u) << c.name;
            EXPECT_EQ(downloads[0].path, "/storage/v1/object/" + storagePath) << c.name;
            // Two names are in play: the cached file is named after the row id in upper case, the
            // stored object after the clip id in lower case.
            EXPECT_EQ(**answer, store->audio().dir() / (item.id.uppercaseString() + ".m4a")) << c.name;
            EXPECT_EQ(AtomicFile::read(**answer), server.storage.object(SyncTestBackend::userId, storagePath))
                << c.name;
            EXPECT_EQ(row(item.id)->m4aRelPath, item.id.uppercaseString() + ".m4a") << c.name;
            // The next lookup plays the cached clip without asking the storage again.
            server.backend.clearRequests();
            // The row is read again because `item` still lacks the m4a path; with the old copy the
            // lookup would not be told of the cached file.
            EXPECT_EQ(lookUp(*row(item.id)), answer) << c.name;
            EXPECT_TRUE(requestsTo("GET", clipObjects).empty()) << c.name;
            break;
        }
        }
        EXPECT_TRUE(sink->messages("history").empty()) << c.name;
    }
}

TEST_F(TakeHistoryClipCacheTest, NoClipGivesNoneAndOnlyADownloadOrCacheFailureIsLogged) {
    struct Case {
        std::string name;
        std::function<void(HistoryItem&)> arrange;
        bool downloadAsked;
        std::string line; // with the lower-case row id after it; empty: nothing logged
    };
    // Signing out comes last.
    const std::vector<Case> cases{
        {"empty clip id", [](HistoryItem& item) { item.audioClipID = ""; }, false, ""},
        {"no clip id", [](HistoryItem& item) { item.audioClipID.reset(); }, false, ""},
        {"clip unknown to the sync engine", [](HistoryItem& item) { item.audioClipID = Uuid::random().lowercaseString(); },
         false, ""},
        {"sync engine gone", [&](HistoryItem&) { history->setSyncEngine({}); }, false, ""},
        {"storage answers 404",
         [&](HistoryItem&) {
             // Only downloads are scripted, so the next case can still upload its clip in
             // cloudRow(). The answer stays until another call replaces it.
             server.storage.answerDownloads(
                 test::ScriptedResponse::json(404, R"({"statusCode":"404","error":"not_found"})"));
         },
         true, "clip download rejected status=404 row="},
        {"connection dropped",
         [&](HistoryItem&) {
             test::ScriptedResponse dropped;
             dropped.raw = "";
             server.storage.answerDownloads(dropped);
         },
         true, "clip download failed class=transport row="},
        {"cache folder unwritable",
         [&](HistoryItem&) {
             // Lifts the scripted answer, so the download succeeds and the failure lies in saving
             // the clip alone.
             server.storage.answerDownloads(std::nullopt);
             const auto dir = store->audio().dir();
             std::filesystem::remove_all(dir);
             std::ofstream(dir) << "not a folder";
         },
         true, "clip cache write failed row="},
        {"signed out", [&](HistoryItem&) { device.manager->set(std::nullopt); }, false, ""},
    };
    for (const auto& c : cases) {
        // A fresh service gets the sync engine back after the case that took it away. A signed-out
        // session is not restored, and cloudRow() would then get no clip.
        make(recordingEncoder());
        // Undoes the case that put a file in place of the archive folder; without the folder
        // cloudRow() could not archive its recording.
        if (const auto dir = store->audio().dir(); !std::filesystem::is_directory(dir)) {
            std::filesystem::remove(dir);
            std::filesystem::create_directories(dir);
        }
        HistoryItem item = cloudRow();
        c.arrange(item);
        server.backend.clearRequests();
        // Cleared after the row is set up, so only what the lookup itself logs is compared.
        sink->clear();
        const auto answer = lookUp(item);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_FALSE(*answer) << c.name;
        // A dropped connection may be tried once more.
        EXPECT_EQ(requestsTo("GET", clipObjects).empty(), !c.downloadAsked) << c.name;
        // The store reports its own failed write as well (by the upper-case id).
        std::vector<std::string> lines;
        // The service writes row ids in lower case and the store in upper case, so dropping
        // messages with the upper-case id leaves the service's own lines.
        for (const auto& message : sink->messages("history"))
            if (message.find(item.id.uppercaseString()) == std::string::npos) lines.push_back(message);
        std::vector<std::string> expected;
        if (!c.line.empty()) expected.push_back(c.line + item.id.lowercaseString());
        EXPECT_EQ(lines, expected) << c.name;
        // Holds after the failed cache write as well: the row must not point to an m4a that was
        // never saved.
        EXPECT_FALSE(row(item.id)->m4aRelPath) << c.name;
    }
}

TEST(HistoryPlaybackTrace, LinesGoToTheHistoryCategoryOfTheApplicationSubsystem) {
    auto sink = std::make_shared<MemoryLogSink>();
    Log::addSink(sink);
    HistoryPlaybackTrace::logger().error("playback failed reason=missing-file row=ABC");
    Log::removeSink(sink);
    // Comparing addresses shows that each call hands out the same logger object and not a new one.
    EXPECT_EQ(&HistoryPlaybackTrace::logger(), &HistoryPlaybackTrace::logger());
    EXPECT_EQ(HistoryPlaybackTrace::logger().subsystem(), "com.scrivet.mac");
    EXPECT_EQ(sink->messages("history"), std::vector<std::string>{"playback failed reason=missing-file row=ABC"});
}

} // namespace
} // namespace scrivet
