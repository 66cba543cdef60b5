/*
 * Runs the store against a real folder, a clock the tests move by hand and a main queue they drain
 * themselves. A test usually writes files first, then opens the store, which loads, repairs and
 * trims them, and afterwards checks both the published values and the files. The central path is
 * that of a durable take: it may be projected as a pending row, is completed once, and is counted
 * in the statistics under its take ID. History is written before statistics, and write failures
 * can be switched on for each. The remaining tests cover the audio archive, settings, dictionary
 * edits and sign-out.
 */
#include "ScrivetCore/Store/AppStore.hpp"

#include "ScrivetCore/Dictionary/UserDictionaryFile.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionUpkeep.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "StoreTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryDirectory;
using State = HistoryItem::DurabilityState;

// A fixed 44 bytes plus 32000 for each second, so 1.5 seconds make 48044 bytes. Every byte is
// zero, which leaves the length as the only thing that tells one duration from another.
std::string wavOfSeconds(double seconds) { return std::string(44 + std::size_t(seconds * 32000), '\0'); }

// Lists one level only, folders included. With the error_code overload a missing folder gives an
// empty set instead of an exception, so "no files" and "no folder" look the same here.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.insert(entry.path().filename());
    return names;
}

// Records what the store asks of the realtime context suppression.
class FakeSuppression final : public SonioxContextSuppressionUpkeep {
public:
    // Ids in the order of the clear calls, repeats included.
    std::vector<std::string> cleared;
    // One set for each prune call. A call without a set is recorded as an empty one, so it cannot
    // be told from pruning to no entries at all.
    std::vector<std::set<std::string>> pruned;
    int wipes = 0;
    bool clear(const EntryID& id, Date) override {
        cleared.push_back(id.raw);
        return true;
    }
    // The ids are copied into an ordered set of plain strings, which tests can compare with a
    // literal.
    void prune(const std::optional<std::unordered_set<EntryID>>& valid, Date) override {
        std::set<std::string> ids;
        if (valid)
            for (const auto& id : *valid) ids.insert(id.raw);
        pruned.push_back(ids);
    }
    void clearAffirmed(const std::vector<DictionaryEntry>&, const UserDictionary&) override {}
    void wipe() override { ++wipes; }
};

class AppStoreTest : public testing::StoreFixture {
protected:
    // Held by the fixture as well as handed to the store, so a test can read the calls after the
    // store has made them.
    std::shared_ptr<FakeSuppression> suppression = std::make_shared<FakeSuppression>();

    // Assigned in the constructor, before a test body can call open(), so that each store opened
    // here reports to the fake.
    AppStoreTest() { upkeep = suppression; }

    // A finished take whose raw and cleaned texts are equal and whose recording has the given
    // length. raw is copied first, because the next line moves the text away.
    static AppStore::TakeResult take(std::string cleaned, double seconds = 2.0) {
        AppStore::TakeResult result;
        result.raw = cleaned;
        result.cleaned = std::move(cleaned);
        result.wav = wavOfSeconds(seconds);
        return result;
    }

    // Gives no value for a missing file, which lets tests check that nothing was written.
    // statsFile below dereferences the result and so needs the file to exist.
    std::optional<std::string> file(std::string_view name) const { return AtomicFile::read(folder.path() / name); }
    DictationStats statsFile() const { return parseJson(*file("stats.json")).get<DictationStats>(); }
};

TEST_F(AppStoreTest, FirstLaunchInAnEmptyFolderWritesNothing) {
    const auto store = open();
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_EQ(store->settings.value(), Settings());
    EXPECT_EQ(store->stats.value(), DictationStats{});
    // Opening creates the archive folder and nothing else: defaults live in memory until a change
    // gives a reason to write them.
    EXPECT_EQ(filesIn(folder.path()), (std::set<std::string>{"history"}));
    EXPECT_TRUE(filesIn(folder.path() / "history").empty());
}

// One damaged row costs only that row; the file is copied aside and no recording is deleted,
// since the damaged row may be the one that named it.
TEST_F(AppStoreTest, DamagedHistoryRowIsSkippedCopiedAsideAndTheArchiveIsNotReconciled) {
    HistoryItem good;
    good.id = Uuid::random();
    good.cleaned = "kept row";
    good.date = clock.now();
    good.wavRelPath = good.id.uppercaseString() + ".wav";
    auto bad = Json(good);
    // Another id than the good row's, so that the two differ in more than the damage. Dropping
    // usedLLM on the next line is what makes this row impossible to decode.
    bad["id"] = Uuid::random().uppercaseString();
    bad.erase("usedLLM");
    const auto original = StoreFiles::encode(Json::array({Json(good), bad}));
    folder.write("history.json", original);
    folder.write("history/" + *good.wavRelPath, "a");
    folder.write("history/ORPHAN.wav", "b");
    folder.write("history/ORPHAN.m4a", "c");

    const auto store = open();
    ASSERT_EQ(store->history.value().size(), 1u);
    // The expected row takes the same trip through JSON text as the loaded one, so anything the
    // text form changes, such as the precision of a date, is the same on both sides.
    EXPECT_EQ(store->history.value()[0], parseJson(dumpJson(Json(good))).get<HistoryItem>());
    EXPECT_EQ(store->skippedHistoryRows(), 1u);
    // The good row's WAV and both orphans are still there.
    EXPECT_EQ(filesIn(folder.path() / "history").size(), 3u);
    // The copy holds the file byte for byte as it was, damaged row included. Its suffix is the
    // fixture clock's time with dashes in place of the colons.
    EXPECT_EQ(*file("history.json.corrupt-2026-03-01T12-00-00Z"), original);

    // A clean load afterwards reconciles.
    store->appendHistory(take("next"));
    // The append rewrote history.json from the rows in memory, without the damaged one. This load
    // therefore decodes all rows and can delete the recordings that none of them names.
    const auto reopened = open();
    EXPECT_EQ(reopened->skippedHistoryRows(), 0u);
    EXPECT_FALSE(filesIn(folder.path() / "history").contains("ORPHAN.wav"));
    EXPECT_FALSE(filesIn(folder.path() / "history").contains("ORPHAN.m4a"));
    EXPECT_TRUE(filesIn(folder.path() / "history").contains(*good.wavRelPath));
}

TEST_F(AppStoreTest, UndecodableFilesAreCopiedAsideBeforeDefaultsReplaceThem) {
    // Valid JSON of the wrong shape: an object where a list is expected, and below it a text where
    // the settings hold a flag. Parsing succeeds and decoding fails.
    folder.write("history.json", "{\"not\":\"a list\"}");
    folder.write("settings.json", R"({"playSounds":"loud"})");
    folder.write("history/ORPHAN.wav", "b");
    const auto store = open();
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_EQ(store->settings.value(), Settings());
    // With the whole list unreadable there are no rows to tell which recordings are in use, so the
    // archive is left alone.
    EXPECT_TRUE(filesIn(folder.path() / "history").contains("ORPHAN.wav"));
    EXPECT_EQ(*file("settings.json.corrupt-2026-03-01T12-00-00Z"), R"({"playSounds":"loud"})");
    EXPECT_EQ(*file("history.json.corrupt-2026-03-01T12-00-00Z"), "{\"not\":\"a list\"}");
}

TEST_F(AppStoreTest, MissingStatisticsAreRebuiltFromHistoryWithCompletedDurableTakesMarked) {
    // One completed durable take and one plain row without a duration. No stats.json is written,
    // and its absence is what starts the rebuild.
    std::vector<HistoryItem> rows(2);
    rows[0].id = Uuid::random();
    rows[0].cleaned = "three words here";
    rows[0].date = *Iso8601::parse("2026-02-27T10:00:00Z");
    rows[0].duration = 4;
    rows[0].durabilityState = State::completed;
    rows[0].durabilityTakeID = "TAKE-A";
    rows[1].id = Uuid::random();
    rows[1].cleaned = "two words";
    rows[1].date = *Iso8601::parse("2026-02-26T10:00:00Z");
    folder.write("history.json", StoreFiles::encode(Json(rows)));
    const auto store = open();
    const auto& stats = store->stats.value();
    // The words are 3 + 2, counted from the cleaned texts and put on each row's own day; the
    // seconds come from the first row alone.
    EXPECT_EQ(stats.totalWords, 5);
    EXPECT_DOUBLE_EQ(stats.totalSeconds, 4);
    EXPECT_EQ(stats.dailyWords, (std::map<std::string, std::int64_t>{{"2026-02-26", 2}, {"2026-02-27", 3}}));
    EXPECT_EQ(stats.durableTakeCounts.size(), 1u);
    // Take IDs are kept in lower case, so "TAKE-A" is remembered as "take-a". Marking it keeps a
    // later completion of the same take from being counted twice.
    EXPECT_TRUE(stats.durableTakeCounts.contains("take-a"));
    EXPECT_EQ(statsFile(), stats);
}

TEST_F(AppStoreTest, LoadForgetsDurableTakesCountedMoreThan32DaysAgo) {
    const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
    DictationStats stats;
    stats.totalWords = 9;
    // The "edge" take is exactly 32 × 86400 = 2,764,800 seconds old and stays: only an age beyond
    // the limit is forgotten. That leaves two of the three.
    stats.durableTakeCounts = {{"old", now - 33 * 86400.0}, {"recent", now - 31 * 86400.0}, {"edge", now - 2'764'800}};
    folder.write("stats.json", StoreFiles::encode(Json(stats)));
    const auto store = open();
    EXPECT_EQ(store->stats.value().durableTakeCounts.size(), 2u);
    EXPECT_FALSE(store->stats.value().durableTakeCounts.contains("old"));
    EXPECT_EQ(statsFile(), store->stats.value());

    // Nothing to forget: the file is not rewritten.
    const auto before = std::filesystem::last_write_time(folder.path() / "stats.json");
    folder.write("stats.json", StoreFiles::encode(Json(store->stats.value())));
    // Dating the file an hour back makes any write by the next open visible, as that would give it
    // a newer time.
    std::filesystem::last_write_time(folder.path() / "stats.json", before - 1h);
    open();
    EXPECT_EQ(std::filesystem::last_write_time(folder.path() / "stats.json"), before - 1h);
}

TEST_F(AppStoreTest, CompletionIsCountedOnceAndASecondCompletionChangesNothing) {
    const auto store = open();
    int mutations = 0;
    store->onHistoryMutate = [&] { ++mutations; };
    const auto id = Uuid::random();
    // The take ID has to be the text of the row's own UUID. Another one is refused before anything
    // changes, so the hook stays silent.
    EXPECT_FALSE(store->completePendingHistory(id, "other-take", take("nope")));
    EXPECT_EQ(mutations, 0);

    // No pending row was projected for this id, so the completion creates the row itself. The take
    // ID is accepted in upper case and stored in lower case.
    EXPECT_TRUE(store->completePendingHistory(id, id.uppercaseString(), take("hello durable world", 1.5)));
    ASSERT_EQ(store->history.value().size(), 1u);
    const auto row = store->history.value()[0];
    EXPECT_EQ(row.durabilityState, State::completed);
    EXPECT_EQ(row.durabilityProtected, true);
    EXPECT_EQ(row.durabilityTakeID, id.lowercaseString());
    EXPECT_EQ(row.originPlatform, "linux");
    EXPECT_EQ(row.wavRelPath, id.uppercaseString() + ".wav");
    EXPECT_DOUBLE_EQ(*row.duration, 1.5);
    EXPECT_EQ(store->stats.value().totalWords, 3);

    clock.advance(1min);
    // The take is already completed, so the call returns false and its text is dropped: the row,
    // the word count and the file keep the first result.
    EXPECT_FALSE(store->completePendingHistory(id, id.lowercaseString(), take("changed text")));
    EXPECT_EQ(store->history.value()[0], row);
    EXPECT_EQ(store->stats.value().totalWords, 3);
    EXPECT_EQ(mutations, 2);
    const auto onDisk = decodeHistoryRows(*file("history.json"));
    ASSERT_EQ(onDisk.items.size(), 1u);
    EXPECT_EQ(onDisk.items[0].cleaned, "hello durable world");
}

TEST_F(AppStoreTest, CompletionOfAPendingRowKeepsItsIdentityAndAudio) {
    const auto id = Uuid::random();
    HistoryItem pending;
    pending.id = id;
    pending.date = *Iso8601::parse("2026-02-28T23:30:00Z");
    pending.durabilityTakeID = id.lowercaseString();
    pending.durabilityState = State::failed;
    pending.durabilityAttempts = 3;
    pending.durabilityLastError = "timeout";
    pending.wavRelPath = "EXISTING.wav";
    pending.duration = 7;
    pending.taught = true;
    folder.write("history.json", StoreFiles::encode(Json::array({Json(pending)})));
    folder.write("history/EXISTING.wav", wavOfSeconds(7));
    folder.write("stats.json", "{}"); // no rebuild from the history at load
    const auto store = open();
    EXPECT_TRUE(store->completePendingHistory(id, id.uppercaseString(), take("done now", 1)));
    // The pending row keeps its own recording, date and taught flag; the completion supplies the
    // text and clears the attempts, the error and the next attempt.
    const auto& row = store->history.value()[0];
    EXPECT_EQ(row.durabilityState, State::completed);
    EXPECT_FALSE(row.durabilityAttempts || row.durabilityLastError || row.durabilityNextAttempt);
    EXPECT_EQ(row.wavRelPath, "EXISTING.wav");
    EXPECT_EQ(row.taught, true);
    EXPECT_EQ(row.date, pending.date);
    // The words go to the day of the row, 28 February, and not to 1 March, the day of the
    // completion. The seconds are likewise the row's 7, not the 1 of the take's recording.
    EXPECT_EQ(store->stats.value().dailyWords, (std::map<std::string, std::int64_t>{{"2026-02-28", 2}}));
    EXPECT_DOUBLE_EQ(store->stats.value().totalSeconds, 7);
}

TEST_F(AppStoreTest, FailedHistoryWriteRollsTheCompletionBack) {
    const auto store = open();
    const auto id = Uuid::random();
    int mutations = 0;
    store->onHistoryMutate = [&] { ++mutations; };
    failHistoryWrites = true;
    // The row was already in the list when the write failed, so it has to be taken out again.
    // Otherwise the store would show a completion that is not on disk.
    EXPECT_THROW(store->completePendingHistory(id, id.lowercaseString(), take("lost")), std::runtime_error);
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_EQ(store->stats.value(), DictationStats{});
    EXPECT_EQ(mutations, 0);

    failHistoryWrites = false;
    failStatsWrites = true;
    // By now the history is on disk and only the statistics fail. The count is rolled back while
    // the row stays, and the exception tells the caller that the completion is not finished.
    EXPECT_THROW(store->completePendingHistory(id, id.lowercaseString(), take("kept row")), std::runtime_error);
    EXPECT_EQ(store->history.value().size(), 1u); // the history stays written
    EXPECT_EQ(store->stats.value(), DictationStats{});
    EXPECT_EQ(mutations, 0);
    // No echo was armed: a plain call with the same numbers counts.
    failStatsWrites = false;
    store->recordDictationStats(2, 2.0, clock.now());
    EXPECT_EQ(store->stats.value().totalWords, 2);
}

// A completion counts its take itself, and the caller may then report the same dictation through
// the plain call. The store arms an echo with the take's words and seconds, which absorbs that one
// call so that the words are not counted twice.
TEST_F(AppStoreTest, TheEchoSwallowsOneMatchingPlainCallWithinTheSameTurn) {
    const auto store = open();
    struct Case { double plainSeconds; bool drainFirst; std::int64_t expectedWords; };
    // The completion has already counted 2 words. An equal call is swallowed and leaves 2; one
    // that is off by 0.00001 seconds counts and gives 4; so does an equal one after the queue was
    // drained. A difference of 0.0000005 seconds still matches, so the tolerance lies between the
    // two.
    const std::vector<Case> cases{{2.0, false, 2}, {2.0 + 1e-5, false, 4}, {2.0, true, 4}, {2.0 + 5e-7, false, 2}};
    for (const auto& c : cases) {
        // Each case starts from an empty history and zero statistics, so the expected words do not
        // build up from one case to the next.
        store->clearHistory();
        auto reset = DictationStats{};
        store->stats.set(reset);
        const auto id = Uuid::random();
        ASSERT_TRUE(store->completePendingHistory(id, id.lowercaseString(), take("two words", 2.0)));
        // The echo lasts only until the main queue next runs, so draining it here stands for a
        // plain call that arrives in a later turn.
        if (c.drainFirst) mainQueue.runUntilIdle();
        store->recordDictationStats(2, c.plainSeconds, clock.now());
        EXPECT_EQ(store->stats.value().totalWords, c.expectedWords) << c.plainSeconds << " " << c.drainFirst;
        mainQueue.runUntilIdle();
        // The echo is gone now: the next plain call counts.
        store->recordDictationStats(2, 2.0, clock.now());
        EXPECT_EQ(store->stats.value().totalWords, c.expectedWords + 2) << c.plainSeconds;
    }
}

TEST_F(AppStoreTest, ZeroWordEchoIsConsumedWithoutCounting) {
    const auto store = open();
    const auto id = Uuid::random();
    // Three spaces hold no words and the recording has no length, yet the echo is armed with 0 and
    // 0 and absorbs the empty call below.
    ASSERT_TRUE(store->completePendingHistory(id, id.lowercaseString(), take("   ", 0)));
    store->recordDictationStats(0, 0, clock.now());
    EXPECT_EQ(store->stats.value().totalWords, 0);
    store->recordDictationStats(3, 1, clock.now());
    EXPECT_EQ(store->stats.value().totalWords, 3);
    mainQueue.runUntilIdle();
}

TEST_F(AppStoreTest, DurableTakesAreRememberedFor32Days) {
    const auto store = open();
    const auto id = Uuid::random();
    ASSERT_TRUE(store->completePendingHistory(id, id.lowercaseString(), take("one two", 1)));
    EXPECT_EQ(store->stats.value().totalWords, 2);
    clock.advance(31 * 24h);
    // After 31 days the take is still remembered, so completing it again adds nothing.
    store->completePendingHistory(id, id.lowercaseString(), take("one two", 1));
    EXPECT_EQ(store->stats.value().totalWords, 2);
    clock.advance(2 * 24h);
    // After 33 days the memory has lapsed and the same take counts again, 2 + 2 = 4. The row has
    // been completed all along, so it is the record in the statistics that prevents double
    // counting, not the state of the row.
    store->completePendingHistory(id, id.lowercaseString(), take("one two", 1));
    EXPECT_EQ(store->stats.value().totalWords, 4);
    EXPECT_EQ(statsFile(), store->stats.value());
    mainQueue.runUntilIdle();
}

TEST_F(AppStoreTest, RowCapKeeps200UnprotectedRowsAndEveryProtectedOne) {
    std::vector<HistoryItem> rows;
    for (int i = 0; i < 203; ++i) {
        HistoryItem row;
        row.id = Uuid::random();
        row.cleaned = "row " + std::to_string(i);
        row.date = clock.now() - std::chrono::minutes(i);
        // One protected row near the top and one at the very end: the first shows that protected
        // rows take no place under the cap, the second that age does not remove them.
        if (i == 1 || i == 202) {
            row.durabilityState = i == 1 ? State::queued : State::completed;
            row.durabilityProtected = true;
            row.durabilityTakeID = row.id.lowercaseString();
        }
        rows.push_back(row);
    }
    folder.write("history.json", StoreFiles::encode(Json(rows)));
    const auto store = open();
    const auto& loaded = store->history.value();
    // Of the 203 rows 201 are unprotected, one more than the cap allows. The oldest of those, row
    // 201, is dropped, which leaves row 202 directly behind row 200.
    ASSERT_EQ(loaded.size(), 202u); // 200 unprotected + 2 protected
    EXPECT_EQ(loaded.back().cleaned, "row 202");
    EXPECT_EQ(loaded[199].cleaned, "row 199");
    EXPECT_EQ(loaded[200].cleaned, "row 200");
    // The trimmed list is written back during the load, without waiting for the next change.
    EXPECT_EQ(decodeHistoryRows(*file("history.json")).items.size(), 202u);

    store->appendHistory(take("newest"));
    EXPECT_EQ(store->history.value().size(), 202u);
    EXPECT_EQ(store->history.value()[0].cleaned, "newest");
    // The new row makes 201 unprotected ones again, so the oldest goes. The others moved down by
    // one, which puts row 199 at index 200.
    EXPECT_EQ(store->history.value()[200].cleaned, "row 199"); // row 200 went
    EXPECT_EQ(store->history.value()[201].cleaned, "row 202");
}

TEST_F(AppStoreTest, AppendEvictsAudioBeyondTheCapAndDeletesItsFiles) {
    const auto store = open();
    std::vector<Uuid> ids;
    // Eleven takes against an archive that holds ten recordings. New rows go to the front, so the
    // first take ends up at the back.
    for (int i = 0; i < 11; ++i) ids.push_back(store->appendHistory(take("take " + std::to_string(i), 1)));
    const auto& rows = store->history.value();
    // Only the audio is evicted: the row stays, but without its path and duration, and the WAV
    // file is deleted.
    EXPECT_FALSE(rows.back().wavRelPath || rows.back().duration);
    EXPECT_FALSE(filesIn(store->audio().dir()).contains(ids[0].uppercaseString() + ".wav"));
    EXPECT_EQ(filesIn(store->audio().dir()).size(), 10u);
}

TEST_F(AppStoreTest, EditsAndDeletesRespectPendingRowsAndHooks) {
    const auto pendingID = Uuid::random();
    HistoryItem pending;
    pending.id = pendingID;
    pending.date = clock.now();
    pending.durabilityTakeID = "Take-P";
    pending.durabilityState = State::retrying;
    folder.write("history.json", StoreFiles::encode(Json::array({Json(pending)})));
    const auto store = open();
    std::vector<Uuid> deleted;
    std::vector<std::string> asked;
    int mutations = 0;
    store->onHistoryDelete = [&](const Uuid& id) { deleted.push_back(id); };
    store->onHistoryMutate = [&] { ++mutations; };
    const auto plain = store->appendHistory(take("plain row"));
    // The append called the hook too; from here only the edits are counted.
    mutations = 0;

    // A pending row has no finished text to edit, so the call is ignored. It sits at index 1
    // because the appended row went ahead of it.
    store->applyHistoryEdit(pendingID, "edited");
    EXPECT_EQ(store->history.value()[1].cleaned, "");
    store->applyHistoryEdit(plain, "Plain row.");
    EXPECT_EQ(store->history.value()[0].cleaned, "Plain row.");
    EXPECT_EQ(store->history.value()[0].taught, true);
    // Reprocessing replaces the text that the user had corrected, so the taught mark set by the
    // edit is removed again.
    store->applyReprocess(plain, "r", "re-run", true, std::nullopt);
    EXPECT_FALSE(store->history.value()[0].taught.has_value());
    EXPECT_EQ(mutations, 2);

    store->removeHistory(pendingID); // no delete hook: the row stays
    EXPECT_EQ(store->history.value().size(), 2u);
    // Returning true allows the pending row to go. The hook receives the take ID as the row spells
    // it, here with its mixed case.
    store->onPendingHistoryDelete = [&](const std::string& takeID) { asked.push_back(takeID); return true; };
    store->clearHistory();
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_EQ(asked, std::vector<std::string>{"Take-P"});
    EXPECT_EQ(deleted, std::vector<Uuid>{plain}); // the pending row was never synced
    EXPECT_TRUE(filesIn(store->audio().dir()).empty());
    EXPECT_TRUE(decodeHistoryRows(*file("history.json")).items.empty());
}

TEST_F(AppStoreTest, SettingsNoticeAndPulledLanguages) {
    int notices = 0;
    notifications.addObserver(AppNotification::scrivetSettingsChanged, [&](const auto&) { ++notices; });
    const auto store = open();
    auto next = store->settings.value();
    next.playSounds = false;
    store->settings.set(next);
    store->saveSettings();
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(parseJson(*file("settings.json")).get<Settings>(), next);

    // Neither call changes anything: an empty list is ignored, and "en" is already the current
    // choice.
    store->applyDictationLanguageIds({});
    store->applyDictationLanguageIds({"en"});
    EXPECT_EQ(notices, 1);
    // The unknown "zz" and the second "de" are dropped, which leaves one language. When nothing
    // known remains, as in the call further down, the store falls back to "en".
    store->applyDictationLanguageIds({"de", "zz", "de"});
    EXPECT_EQ(store->settings.value().dictationLanguageIds, std::vector<std::string>{"de"});
    EXPECT_EQ(parseJson(*file("settings.json")).get<Settings>().dictationLanguageIds, std::vector<std::string>{"de"});
    store->applyDictationLanguageIds({"zz"});
    EXPECT_EQ(store->settings.value().dictationLanguageIds, std::vector<std::string>{"en"});
    // Languages pulled from the server are written to the file but not announced, unlike a change
    // that goes through saveSettings.
    EXPECT_EQ(notices, 1);

    // A settings file that cannot be written: the notice still goes out.
    std::filesystem::remove(folder.path() / "settings.json");
    // A folder of the same name stands where the file should go, which makes the write fail
    // without any injected error.
    std::filesystem::create_directory(folder.path() / "settings.json");
    store->saveSettings();
    EXPECT_EQ(notices, 2);
}

TEST_F(AppStoreTest, CachedClipIsLinkedAndReconciledAway) {
    const auto store = open();
    // No row has this id, so nothing could refer to the clip and no file is written.
    EXPECT_FALSE(store->cacheDownloadedM4A(Uuid::random(), "aac").has_value());
    EXPECT_TRUE(filesIn(store->audio().dir()).empty());
    const auto id = store->appendHistory(take("with clip"));
    const auto url = store->cacheDownloadedM4A(id, "aac");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->filename(), id.uppercaseString() + ".m4a");
    EXPECT_EQ(store->history.value()[0].m4aRelPath, id.uppercaseString() + ".m4a");
    EXPECT_TRUE(store->hasClip(store->history.value()[0]));
}

TEST_F(AppStoreTest, PendingRowOfADurableTakeFromProjectionToRelease) {
    const auto store = open();
    int mutations = 0;
    std::vector<std::string> retries;
    store->onHistoryMutate = [&] { ++mutations; };
    store->onPendingHistoryRetry = [&](const std::string& takeID) { retries.push_back(takeID); };
    const auto id = Uuid::random();
    const auto takeID = id.uppercaseString();
    const auto created = *Iso8601::parse("2026-02-28T08:00:00Z");

    // The row's id is taken from the take ID, so a text that is not a UUID cannot become a row and
    // is ignored.
    store->projectPendingHistory("not-a-uuid", wavOfSeconds(1), created, "Editor", "clean", State::queued, 0,
                                 std::nullopt, std::nullopt);
    EXPECT_TRUE(store->history.value().empty());

    store->projectPendingHistory(takeID, wavOfSeconds(3), created, "Editor", "clean", State::queued, 0, std::nullopt,
                                 std::string(600, 'e'));
    ASSERT_EQ(store->history.value().size(), 1u);
    auto row = store->history.value()[0];
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.date, created);
    EXPECT_EQ(row.durabilityTakeID, id.lowercaseString());
    // The error text of 600 characters is cut to 512 before it is stored.
    EXPECT_EQ(row.durabilityLastError->size(), 512u);
    EXPECT_EQ(row.durabilityProtected, true);
    EXPECT_DOUBLE_EQ(*row.duration, 3);
    EXPECT_FALSE(row.modifiedAt.has_value());

    // Projected again: the state fields change, the recording is not archived again.
    std::filesystem::remove(store->audio().dir() / *row.wavRelPath);
    // The WAV was deleted by hand just before, so a second archiving would put a file back into
    // the empty folder. The missing error argument clears the old error text.
    store->projectPendingHistory(takeID, wavOfSeconds(1), created, "Editor", "clean", State::playbackOnly, 0,
                                 std::nullopt, std::nullopt);
    EXPECT_EQ(store->history.value()[0].durabilityState, State::playbackOnly);
    EXPECT_FALSE(store->history.value()[0].durabilityLastError.has_value());
    EXPECT_TRUE(filesIn(store->audio().dir()).empty());

    const auto next = clock.now() + 30s;
    store->updatePendingHistory(id.lowercaseString(), State::queued, 2, next, "timed out");
    row = store->history.value()[0];
    EXPECT_EQ(row.durabilityAttempts, 2);
    EXPECT_EQ(row.durabilityNextAttempt, next);
    // Asked with the upper-case spelling, the store finds the row and hands the hook the
    // lower-case ID stored in it.
    store->retryPendingHistory(takeID);
    EXPECT_EQ(retries, std::vector<std::string>{id.lowercaseString()});
    EXPECT_FALSE(store->hasDurableCompletionReceipt(takeID));
    EXPECT_EQ(mutations, 0); // pending rows are not synced

    // Finalized while pending: still protected by its state.
    store->markDurabilityFinalized(takeID);
    // Finalizing removes the explicit mark, but a row in a pending state is protected by that
    // state, so it still cannot be evicted before it is completed.
    EXPECT_FALSE(store->history.value()[0].durabilityProtected.has_value());
    EXPECT_TRUE(store->history.value()[0].isDurabilityEvictionProtected());

    ASSERT_TRUE(store->completePendingHistory(id, takeID, take("finally done")));
    EXPECT_TRUE(store->hasDurableCompletionReceipt(takeID));
    const auto completed = store->history.value()[0];
    // Updates that arrive late must not undo a finished take. The failure report, the new
    // projection and the discard all find a completed row and leave it exactly as it was.
    store->updatePendingHistory(takeID, State::failed, 9, std::nullopt, "late failure");
    store->projectPendingHistory(takeID, wavOfSeconds(1), created, "Editor", "clean", State::queued, 0, std::nullopt,
                                 std::nullopt);
    store->discardPendingDurabilityProjection(takeID);
    EXPECT_EQ(store->history.value(), std::vector<HistoryItem>{completed});

    store->markDurabilityFinalized(takeID);
    retries.clear();
    // There is nothing left to retry for a completed take, so the hook is not called.
    store->retryPendingHistory(takeID);
    EXPECT_TRUE(retries.empty());
    mainQueue.runUntilIdle();
}

TEST_F(AppStoreTest, ReceiptNeedsTheStatisticsCountToo) {
    const auto id = Uuid::random();
    HistoryItem row;
    row.id = id;
    row.date = clock.now();
    row.durabilityTakeID = id.lowercaseString();
    row.durabilityState = State::completed;
    folder.write("history.json", StoreFiles::encode(Json::array({Json(row)})));
    // An existing file, even an empty object, prevents the rebuild that would have marked the take
    // as counted. The row says completed and the statistics know nothing of it, so there is no
    // receipt.
    folder.write("stats.json", "{}");
    const auto store = open();
    EXPECT_FALSE(store->hasDurableCompletionReceipt(id.uppercaseString()));
}

TEST_F(AppStoreTest, DiscardingAPendingRowRemovesItsRecording) {
    const auto store = open();
    const auto id = Uuid::random();
    store->projectPendingHistory(id.lowercaseString(), wavOfSeconds(1), clock.now(), "Slate", "polished",
                                 State::failed, 1, std::nullopt, "gone");
    ASSERT_EQ(filesIn(store->audio().dir()).size(), 1u);
    // The row was projected under the lower-case ID and is found by the upper-case one. Row,
    // recording and file entry go together, so no orphan is left in the archive.
    store->discardPendingDurabilityProjection(id.uppercaseString());
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_TRUE(filesIn(store->audio().dir()).empty());
    EXPECT_TRUE(decodeHistoryRows(*file("history.json")).items.empty());
}

TEST_F(AppStoreTest, ManualTermIsWrittenAndAnnounced) {
    std::vector<NotificationCenter::UserInfo> edits;
    notifications.addObserver(AppNotification::scrivetTermEditCommitted, [&](const auto& info) { edits.push_back(info); });
    const auto store = open();
    // The surrounding spaces are trimmed, and the entry's id is "term:" followed by the lower-case
    // text.
    store->addManualTerm("  Kubernetes ", {"cube netties"}, false);
    const auto id = std::string("term:kubernetes");
    ASSERT_EQ(edits.size(), 1u);
    // An added term is announced as an edit with the same old and new id; the two differ only for
    // a rename.
    EXPECT_EQ(edits[0], (NotificationCenter::UserInfo{{"old", id}, {"new", id}}));
    EXPECT_EQ(suppression->cleared, std::vector<std::string>{id});
    const auto onDisk = UserDictionaryFile(folder.path()).load().dictionary;
    EXPECT_TRUE(onDisk[EntryID(id)].has_value());
}

TEST_F(AppStoreTest, EditTermInPlaceRenameAndRefusals) {
    const auto store = open();
    store->addManualTerm("Zoe", {}, false);
    store->addManualTerm("Atlas", {}, false);
    // Turns "Zoe" into a learned entry with a low score, so that the edits below show when an
    // entry is taken over as the user's own.
    auto learned = store->dictionary.value();
    learned.update(EntryID("term:zoe"), [](DictionaryEntry& e) {
        e.provenance = EntryProvenance::learned;
        e.score = 0.4;
    });
    store->dictionary.set(learned);

    // Refused: text that is blank after trimming, and an id that is not in the dictionary.
    EXPECT_FALSE(store->editTerm(EntryID("term:zoe"), " \t ", {}, false));
    EXPECT_FALSE(store->editTerm(EntryID("term:nobody"), "Nobody", {}, false));

    // Unchanged text: same id, provenance and score stay.
    EXPECT_EQ(store->editTerm(EntryID("term:zoe"), "Zoe", {}, false), EntryID("term:zoe"));
    EXPECT_EQ(store->dictionary.value()[EntryID("term:zoe")]->provenance, EntryProvenance::learned);
    // Only the case changes: same id, the entry becomes the user's own.
    EXPECT_EQ(store->editTerm(EntryID("term:zoe"), "ZOE", {}, false), EntryID("term:zoe"));
    const auto edited = *store->dictionary.value()[EntryID("term:zoe")];
    EXPECT_EQ(edited.canonical, "ZOE");
    EXPECT_EQ(edited.provenance, EntryProvenance::manual);
    EXPECT_GE(edited.score, 1.0);

    // A rename without the sync session's admission is refused.
    EXPECT_FALSE(store->editTerm(EntryID("term:zoe"), "Atlas", {}, false));
    // The refused rename has neither removed the old entry nor merged it into the one that already
    // has the new name.
    EXPECT_EQ(store->dictionary.value().entries().size(), 2u);
    std::vector<std::string> admitted;
    store->admitDictionaryRename = [&](const EntryID& id) { admitted.push_back(id.raw); return true; };
    // The new name belongs to an existing entry, so the two become one under "term:atlas", with
    // the variants given here. The admission hook is asked with the old id, the one that is about
    // to disappear.
    EXPECT_EQ(store->editTerm(EntryID("term:zoe"), "Atlas", {"at las"}, true), EntryID("term:atlas"));
    EXPECT_EQ(admitted, std::vector<std::string>{"term:zoe"});
    EXPECT_EQ(store->dictionary.value().entries().size(), 1u);
    EXPECT_EQ(store->dictionary.value()[EntryID("term:atlas")]->variants, std::vector<std::string>{"at las"});
    // After the rename the suppression records are pruned to the ids still in the dictionary,
    // which drops whatever was held for "term:zoe".
    EXPECT_EQ(suppression->pruned.back(), std::set<std::string>{"term:atlas"});
}

TEST_F(AppStoreTest, FormattingModeWritesAndAnnouncesOnlyChanges) {
    int notices = 0;
    notifications.addObserver(AppNotification::scrivetSettingsChanged, [&](const auto&) { ++notices; });
    const auto store = open();
    // Polished is already the current mode, so the call is no change: it sends no notice and does
    // not even create the file.
    store->setFormattingMode(FormattingMode::polished);
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(file("settings.json").has_value());
    store->setFormattingMode(FormattingMode::structured);
    // Cycling goes from structured to clean and counts as a change of its own, which makes the
    // second notice.
    EXPECT_EQ(store->cycleFormattingMode(), FormattingMode::clean);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(parseJson(*file("settings.json")).get<Settings>().formattingMode, FormattingMode::clean);
}

TEST_F(AppStoreTest, SignOutWipesLeaveNothingBehind) {
    const auto store = open();
    store->addManualTerm("Zoë", {}, false);
    // Put there by hand so that the listing below can show that the dictionary wipe removes this
    // file too.
    folder.write("dictionary-delete-intents.json", "{}");
    const auto id = Uuid::random();
    // Besides the row and the statistics this arms an echo for 2 words and 2 seconds. The queue is
    // deliberately not drained, so only the wipe can remove the echo.
    ASSERT_TRUE(store->completePendingHistory(id, id.lowercaseString(), take("two words", 2)));
    store->appendHistory(take("plain"));
    ASSERT_TRUE(store->cacheDownloadedM4A(id, "aac"));
    int deletes = 0;
    store->onHistoryDelete = [&](const Uuid&) { ++deletes; };

    store->wipeDictionaryForSignOut();
    store->wipeHistoryAndStatsForSignOut();
    EXPECT_TRUE(store->dictionary.value().entries().empty());
    EXPECT_TRUE(store->history.value().empty());
    EXPECT_EQ(store->stats.value(), DictationStats{});
    EXPECT_EQ(suppression->wipes, 1);
    // Signing out clears this device only. Calling the delete hook for the wiped rows would report
    // them as deletions by the user.
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(filesIn(folder.path()), (std::set<std::string>{"history"}));
    EXPECT_TRUE(filesIn(store->audio().dir()).empty());

    // The echo armed before the wipe is gone: a plain record with its numbers counts.
    store->recordDictationStats(2, 2, clock.now());
    EXPECT_EQ(store->stats.value().totalWords, 2);
    mainQueue.runUntilIdle();
}

} // namespace
} // namespace scrivet
