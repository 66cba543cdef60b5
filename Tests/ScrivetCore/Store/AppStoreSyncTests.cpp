// The store's synced history (projection and merge application), the server's usage days, the
// account data, and the realtime route's suppression store serving the store's upkeep.

#include "ScrivetCore/Store/AppStore.hpp"

#include "ScrivetCore/AccountData/DictationClipRecord.hpp"
#include "ScrivetCore/AccountData/HistoryRecord.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppressionStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionStoreUpkeep.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/AtomicFile.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "StoreTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryDirectory;
using State = HistoryItem::DurabilityState;

// Adds the history file and fixed dates to the shared store fixture. A test seeds the files, calls
// open(), applies a merge or usage days, and then compares the store's values with what is on
// disk.
class AppStoreSyncTest : public testing::StoreFixture {
protected:

    // Writes `rows` as the history file (and a WAV for each row that names one) before the store opens.
    void seedHistory(const std::vector<HistoryItem>& rows) {
        folder.write("history.json", StoreFiles::encode(Json(rows)));
        for (const auto& row : rows)
            if (row.wavRelPath) folder.write("history/" + *row.wavRelPath, "RIFF");
    }

    // Decodes the file itself and not the store's list, so a test can tell a change that was
    // written from one held in memory. The file has to exist, because the read result is
    // dereferenced unchecked.
    std::vector<HistoryItem> historyFile() const {
        return parseJson(*AtomicFile::read(folder.path() / "history.json")).get<std::vector<HistoryItem>>();
    }

    // The text has to be a valid timestamp, since the parsed optional is dereferenced without a
    // check.
    Date at(std::string_view iso) const { return *Iso8601::parse(iso); }
};

// Makes an ordinary row: with no take ID and no durability state it counts as synced, not as
// pending. Tests turn it into a pending row by setting those two fields.
HistoryItem row(Date date, std::string cleaned) {
    HistoryItem item;
    item.id = Uuid::random();
    item.date = date;
    // Copied before the move below; in the other order raw would get the moved-from text.
    item.raw = cleaned;
    item.cleaned = std::move(cleaned);
    return item;
}

// Both dates are the same and the id is the lower-case UUID text, which is what the projection
// gives for a bare row. The record therefore serves as input to merges and as the expected result
// of a projection.
HistoryRecord recordOf(const Uuid& id, Date date, std::string cleaned) {
    HistoryRecord rec;
    rec.id = id.lowercaseString();
    rec.raw = cleaned;
    rec.cleaned = std::move(cleaned);
    rec.createdAt = date;
    rec.modifiedAt = date;
    return rec;
}

// --- Projection -----------------------------------------------------------------------------------

TEST_F(AppStoreSyncTest, ProjectionCarriesOrdinaryRowsWithDefaultsAndLeavesPendingRowsAndLocalFieldsOut) {
    auto full = row(at("2026-03-01T10:00:00Z"), "full row");
    full.usedLLM = true;
    full.modifiedAt = at("2026-03-01T11:00:00Z");
    full.mode = "email";
    full.appName = "Mail";
    full.taught = true;
    full.duration = 3.5;
    full.audioClipID = "clip-1";
    full.promptTerms = std::vector<std::string>{"Zoë"};
    full.hintTerms = std::vector<std::string>{"Kubernetes"};
    full.originPlatform = "linux";
    full.originDeviceName = "studio";
    // From here on the row gets fields that stay on this device: the recording's path, the
    // language and the durability state. The expected record below is built without them.
    full.wavRelPath = full.id.uppercaseString() + ".wav";
    full.language = "de";
    full.durabilityTakeID = full.id.lowercaseString();
    // A completed take is projected like an ordinary row even while it is still protected; only
    // the failed one below is held back.
    full.durabilityState = State::completed;
    full.durabilityProtected = true;

    const auto bare = row(at("2026-03-01T09:00:00Z"), "bare row");
    // This row is the newest and is seeded first, so if the projection let it through it would
    // show up as records[0] and the count would be three.
    auto pending = row(at("2026-03-01T11:30:00Z"), "");
    pending.durabilityTakeID = pending.id.lowercaseString();
    pending.durabilityState = State::failed;
    seedHistory({pending, full, bare});

    const auto store = open();
    const auto records = store->historySyncRecords();
    ASSERT_EQ(records.size(), 2u);

    HistoryRecord expectedFull;
    expectedFull.id = full.id.lowercaseString();
    expectedFull.raw = "full row";
    expectedFull.cleaned = "full row";
    expectedFull.usedLLM = true;
    expectedFull.createdAt = full.date;
    expectedFull.modifiedAt = *full.modifiedAt;
    expectedFull.mode = "email";
    expectedFull.appName = "Mail";
    expectedFull.taught = true;
    expectedFull.durationSec = 3.5;
    expectedFull.audioClipID = "clip-1";
    expectedFull.promptTerms = {"Zoë"};
    expectedFull.hintTerms = {"Kubernetes"};
    expectedFull.originPlatform = "linux";
    expectedFull.originDeviceName = "studio";
    EXPECT_EQ(records[0], expectedFull);

    // Absent fields: modifiedAt from the date, mode "clean", empty texts and lists, no duration.
    EXPECT_EQ(records[1], recordOf(bare.id, bare.date, "bare row"));
    // recordOf does not set a mode, so the equality above would hold for whatever default the
    // record type has. This line pins the actual text.
    EXPECT_EQ(records[1].mode, "clean");
}

// --- Merge application ------------------------------------------------------------------------------

TEST_F(AppStoreSyncTest, MergeUpdatesByIdKeepingThisDevicesFieldsAndWhatTheRecordLeavesEmpty) {
    auto local = row(at("2026-03-01T10:00:00Z"), "old text");
    local.appName = "Mail";
    local.originPlatform = "linux";
    local.originDeviceName = "studio";
    local.duration = 4.25;
    local.audioClipID = "clip-1";
    local.promptTerms = std::vector<std::string>{"Zoë"};
    local.hintTerms = std::vector<std::string>{"Kubernetes"};
    local.taught = true;
    local.wavRelPath = local.id.uppercaseString() + ".wav";
    local.language = "fr";
    local.mode = "email";
    seedHistory({local});
    const auto store = open();
    int mutations = 0;
    store->onHistoryMutate = [&] { ++mutations; };

    // Upper-case id text of the local UUID; every "empty" field of the record.
    auto rec = recordOf(local.id, at("2026-03-01T10:00:00Z"), "new text");
    rec.id = local.id.uppercaseString();
    rec.modifiedAt = at("2026-03-01T12:00:00Z");
    rec.usedLLM = true;
    rec.mode = "note";
    store->applyHistorySyncMerge({rec});

    // A single row shows that the record's upper-case id was matched to the local row as a UUID;
    // an unmatched record would have become a row of its own.
    ASSERT_EQ(store->history.value().size(), 1u);
    const auto& item = store->history.value()[0];
    // Starting from the local row and changing only what the merge may touch lets one comparison
    // cover the kept fields as well as the replaced ones.
    auto expected = local;
    expected.raw = "new text";
    expected.cleaned = "new text";
    expected.usedLLM = true;
    expected.modifiedAt = rec.modifiedAt;
    expected.mode = "note";
    expected.audioClipID.reset(); // an empty link clears
    expected.promptTerms.reset();
    expected.hintTerms.reset();
    expected.taught.reset(); // false reads as absent, not false
    EXPECT_EQ(item, expected); // app name, origin, duration, WAV and language kept
    EXPECT_EQ(historyFile(), store->history.value());
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "history" / *local.wavRelPath));
    EXPECT_EQ(mutations, 0); // a merge schedules no push by itself
}

// Here no local row can supply a value. An empty text or list, a false flag and a missing duration
// in the record must each become an absent field in the new row, not an empty or false one.
TEST_F(AppStoreSyncTest, MergeMakesNewRowsWithAbsentFieldsForEmptyValues) {
    const auto store = open();
    const auto id = Uuid::random();
    auto bare = recordOf(id, at("2026-03-01T08:00:00Z"), "from the phone");
    const auto id2 = Uuid::random();
    auto full = recordOf(id2, at("2026-03-01T09:00:00Z"), "from the laptop");
    full.appName = "Slack";
    full.taught = true;
    full.durationSec = 2.5;
    full.audioClipID = "clip-2";
    full.promptTerms = {"Zoë"};
    full.originPlatform = "macos";
    full.originDeviceName = "laptop";
    store->applyHistorySyncMerge({bare, full});

    const auto& rows = store->history.value();
    // Rows are ordered newest first whatever the order of the records: the 09:00 record was passed
    // second and comes out as rows[0].
    ASSERT_EQ(rows.size(), 2u);
    HistoryItem expectedFull;
    expectedFull.id = id2;
    expectedFull.raw = expectedFull.cleaned = "from the laptop";
    expectedFull.date = full.createdAt;
    expectedFull.modifiedAt = full.modifiedAt;
    expectedFull.mode = "clean";
    expectedFull.appName = "Slack";
    expectedFull.taught = true;
    expectedFull.duration = 2.5;
    expectedFull.audioClipID = "clip-2";
    expectedFull.promptTerms = std::vector<std::string>{"Zoë"};
    expectedFull.originPlatform = "macos";
    expectedFull.originDeviceName = "laptop";
    EXPECT_EQ(rows[0], expectedFull);

    HistoryItem expectedBare;
    expectedBare.id = id;
    expectedBare.raw = expectedBare.cleaned = "from the phone";
    expectedBare.date = bare.createdAt;
    expectedBare.modifiedAt = bare.modifiedAt;
    expectedBare.mode = "clean";
    EXPECT_EQ(rows[1], expectedBare); // no duration, taught, app name, link, terms or origin
}

// A merge replaces the ordinary rows with the records it is given, while pending rows are this
// device's own and survive it. The four seeded rows cover a pending row with a record, a pending
// row without one, and an ordinary row of each kind.
TEST_F(AppStoreSyncTest, PendingRowWinsOverItsRecordAndOrdinaryRowsWithoutARecordLeave) {
    const Date noon = at("2026-03-01T12:00:00Z");
    auto failed = row(noon, "");
    failed.durabilityTakeID = failed.id.lowercaseString();
    failed.durabilityState = State::failed;
    failed.durabilityAttempts = 3;
    failed.durabilityLastError = "offline";
    failed.durabilityProtected = true;
    auto queued = row(at("2026-02-01T12:00:00Z"), "");
    queued.durabilityTakeID = queued.id.lowercaseString();
    queued.durabilityState = State::queued;
    const auto gone = row(at("2026-03-01T11:00:00Z"), "deleted elsewhere");
    const auto kept = row(at("2026-03-01T10:00:00Z"), "kept");
    seedHistory({failed, gone, kept, queued});
    const auto store = open();

    // The failed take's id comes back from the server with other text; two new records share the
    // pending row's date and keep their merged order after it; a record without a UUID is skipped.
    const auto twinA = Uuid::random();
    const auto twinB = Uuid::random();
    auto invalid = recordOf(Uuid::random(), noon, "not a uuid");
    invalid.id = "row-17";
    store->applyHistorySyncMerge({recordOf(twinA, noon, "twin a"), recordOf(failed.id, noon, "synced version"),
                                  invalid, recordOf(kept.id, kept.date, "kept"), recordOf(twinB, noon, "twin b")});

    const auto& rows = store->history.value();
    std::vector<Uuid> order;
    for (const auto& item : rows) order.push_back(item.id);
    // The failed row and both twins share 12:00, so the pending row leads and the twins follow in
    // merged order. The kept row of 10:00 comes next and the queued one of 1 February last. The
    // 11:00 row had no record and left, and "row-17" made no row.
    EXPECT_EQ(order, (std::vector<Uuid>{failed.id, twinA, twinB, kept.id, queued.id}));
    // Equality with the seeded row shows that neither the text "synced version" nor any other part
    // of the record reached the pending take.
    EXPECT_EQ(rows[0], failed);
    EXPECT_EQ(rows[4], queued);
    EXPECT_EQ(historyFile(), rows);

    // An empty merge leaves the pending rows alone.
    store->applyHistorySyncMerge({});
    // The kept row goes as well this time, since the empty list holds no record for it.
    EXPECT_EQ(store->history.value(), (std::vector<HistoryItem>{failed, queued}));
}

// Enough rows of one date that an unstable sort would reorder them.
TEST_F(AppStoreSyncTest, RowsOfEqualDateKeepPendingFirstThenTheMergedOrder) {
    const Date noon = at("2026-03-01T12:00:00Z");
    auto pending = row(noon, "");
    pending.durabilityTakeID = pending.id.lowercaseString();
    // Playback-only is a pending state too, so the row survives a merge that has no record for it
    // and leads the others of its date.
    pending.durabilityState = State::playbackOnly;
    seedHistory({pending});
    const auto store = open();
    std::vector<HistoryRecord> merged;
    std::vector<Uuid> expected{pending.id};
    for (int i = 0; i < 60; ++i) {
        const auto id = Uuid::random();
        // Every third record is older; the rest share the pending row's date.
        merged.push_back(recordOf(id, i % 3 == 0 ? noon - std::chrono::hours(1) : noon, "take " + std::to_string(i)));
        if (i % 3 != 0) expected.push_back(id);
    }
    // The 20 older records follow the 40 of noon, also in merged order. The expected list is the
    // pending row, takes 1, 2, 4, 5 and so on to 59, then takes 0, 3, 6 and so on to 57.
    for (int i = 0; i < 60; i += 3) expected.push_back(Uuid::parse(merged[std::size_t(i)].id).value());
    store->applyHistorySyncMerge(merged);
    std::vector<Uuid> order;
    for (const auto& item : store->history.value()) order.push_back(item.id);
    EXPECT_EQ(order, expected);
}

TEST_F(AppStoreSyncTest, RepeatedRecordOfOneIdMakesOneRowTheFirst) {
    const auto store = open();
    const auto id = Uuid::random();
    auto first = recordOf(id, at("2026-03-01T10:00:00Z"), "first");
    auto second = recordOf(id, at("2026-03-01T11:00:00Z"), "second");
    // The second record is an hour newer and spells the id in upper case. Neither matters: ids are
    // compared as UUIDs, and the place in the list decides, not the date.
    second.id = id.uppercaseString();
    store->applyHistorySyncMerge({first, second});
    ASSERT_EQ(store->history.value().size(), 1u);
    EXPECT_EQ(store->history.value()[0].cleaned, "first");
}

TEST_F(AppStoreSyncTest, LargeMergeIsTrimmedToTheCapBesidePendingRowsAndAFailedWriteKeepsTheList) {
    auto pending = row(at("2025-01-01T00:00:00Z"), ""); // older than every record: stays past the cap
    pending.durabilityTakeID = pending.id.lowercaseString();
    pending.durabilityState = State::retrying;
    // An ordinary row with a recording that the merge pushes beyond the cap, and a protected one.
    auto capped = row(at("2025-06-01T00:00:00Z"), "old take");
    capped.wavRelPath = capped.id.uppercaseString() + ".wav";
    auto shielded = row(at("2024-12-01T00:00:00Z"), "finishing take");
    shielded.modifiedAt = shielded.date; // so that its record changes nothing
    shielded.mode = "clean";
    shielded.wavRelPath = shielded.id.uppercaseString() + ".wav";
    shielded.durabilityTakeID = shielded.id.lowercaseString();
    shielded.durabilityState = State::completed;
    shielded.durabilityProtected = true;
    seedHistory({capped, shielded, pending});
    const auto store = open();
    std::vector<HistoryRecord> merged{recordOf(capped.id, capped.date, "old take"),
                                      recordOf(shielded.id, shielded.date, "finishing take")};
    // One minute apart going back from 12:00, so take 0 is the newest, take 199 is from 08:41 and
    // take 249 from 07:51. All of them are newer than the three seeded rows.
    for (int i = 0; i < 250; ++i)
        merged.push_back(recordOf(Uuid::random(), at("2026-03-01T12:00:00Z") - std::chrono::minutes(i),
                                  "take " + std::to_string(i)));
    // Set only after the store has opened, so that the load is not affected and the merge is the
    // first write to fail.
    failHistoryWrites = true;
    store->applyHistorySyncMerge(merged);

    const auto& rows = store->history.value();
    // The cap of 200 counts neither the pending row nor the protected one, so both come on top of
    // it. Takes 200 to 249 and the old ordinary row fall out.
    ASSERT_EQ(rows.size(), AppStore::historyRowCap + 2);
    EXPECT_EQ(rows.front().cleaned, "take 0");
    EXPECT_EQ(rows[AppStore::historyRowCap - 1].cleaned, "take 199");
    EXPECT_EQ(rows[AppStore::historyRowCap], pending);
    // Rows past the cap keep the date order: the pending row is from January 2025 and the
    // protected one from December 2024.
    EXPECT_EQ(rows.back(), shielded);
    // The recording goes with the row that left the list, even though the history file could not
    // be written. The protected row keeps its recording because the row itself stays.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "history" / *capped.wavRelPath));
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "history" / *shielded.wavRelPath));
    EXPECT_EQ(historyFile(), (std::vector<HistoryItem>{capped, shielded, pending})); // the old file stays
}

TEST_F(AppStoreSyncTest, ServerDurationMustBePositiveAndFiniteToReplaceTheKnownOne) {
    auto local = row(at("2026-03-01T10:00:00Z"), "take");
    local.duration = 4.0;
    seedHistory({local});
    const auto store = open();
    // Infinity passes a plain "greater than zero" test and NaN fails every ordered comparison, so
    // each needs its own case beside zero and a negative number.
    for (const double seconds : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        auto rec = recordOf(local.id, local.date, "take");
        rec.durationSec = seconds;
        store->applyHistorySyncMerge({rec});
        EXPECT_EQ(store->history.value()[0].duration, 4.0) << seconds;
    }
    auto rec = recordOf(local.id, local.date, "take");
    rec.durationSec = 6.5;
    store->applyHistorySyncMerge({rec});
    EXPECT_EQ(store->history.value()[0].duration, 6.5);
    EXPECT_EQ(historyFile(), store->history.value());
}

// --- Usage days -----------------------------------------------------------------------------------

TEST_F(AppStoreSyncTest, UsageDaysReplaceTheTotalsAndKeepTheRecentTakeMemory) {
    // The take memory holds its times as seconds since the epoch in a double, so the ages below
    // are plain subtractions of 86400 seconds per day.
    const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
    DictationStats old;
    old.totalWords = 999;
    old.totalSeconds = 99;
    old.dailyWords = {{"2026-01-01", 999}};
    // The two ages lie on either side of the 32 days for which a counted take is remembered: 31
    // days stays, 33 days is forgotten.
    old.durableTakeCounts = {{"recent", now - 31 * 86400.0}, {"stale", now - 33 * 86400.0}};
    folder.write("stats.json", StoreFiles::encode(Json(old)));
    const auto store = open();
    // Opening the store may itself write the statistics, since it forgets the stale take. The
    // reset leaves only the writes of applyUsageStats to be counted.
    statsWrites = 0;

    const std::vector<UsageDay> days{{"2026-03-01", 120, 4, 60.5}, {"2026-02-28", 0, 1, 3},
                                     {"2026-02-27", -5, 1, -2},    {"2026-03-01", 30, 1, 9.5},
                                     {"2026-02-20", 10, 1, std::nan("")}};
    store->applyUsageStats(days);
    DictationStats expected;
    // Words are 120 + 30 + 10 = 160, with the -5 counted as zero. Seconds are 60.5 + 3 + 9.5 = 73,
    // with -2 and NaN counted as zero. The old 999 words are replaced, not added to.
    expected.totalWords = 160;
    expected.totalSeconds = 73;
    // The two entries for 1 March are summed to 150. Days that end up with no words, here 27 and
    // 28 February, get no entry, although the 3 seconds of the 28th do count above.
    expected.dailyWords = {{"2026-03-01", 150}, {"2026-02-20", 10}};
    expected.durableTakeCounts = {{"recent", now - 31 * 86400.0}};
    EXPECT_EQ(store->stats.value(), expected);
    EXPECT_EQ(parseJson(*AtomicFile::read(folder.path() / "stats.json")).get<DictationStats>(), expected);
    // The whole list makes one write, not one for each day.
    EXPECT_EQ(statsWrites, 1);

    store->applyUsageStats(days); // the same days again: nothing to write
    EXPECT_EQ(statsWrites, 1);

    store->applyUsageStats({}); // no usage: zero totals, the take memory stays
    expected.totalWords = 0;
    expected.totalSeconds = 0;
    expected.dailyWords.clear();
    EXPECT_EQ(store->stats.value(), expected);
    EXPECT_EQ(statsWrites, 2);
}

TEST_F(AppStoreSyncTest, UsageDaysSaturateHostileCountsAndAFailedWriteKeepsThemInMemory) {
    const auto store = open();
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    failStatsWrites = true;
    // The same day twice at the largest value: a plain sum would overflow the signed 64-bit
    // integer, once for the day and once for the total. Both must stop at the maximum instead.
    store->applyUsageStats({{"2026-03-01", most, 1, 1}, {"2026-03-01", most, 1, 1}});
    EXPECT_EQ(store->stats.value().totalWords, most);
    EXPECT_EQ(store->stats.value().dailyWords.at("2026-03-01"), most);
    EXPECT_EQ(store->stats.value().totalSeconds, 2);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "stats.json"));

    failStatsWrites = false;
    // Each call replaces the totals, so the saturated values do not linger: the file that can now
    // be written holds 5.
    store->applyUsageStats({{"2026-03-01", 5, 1, 1}});
    EXPECT_EQ(parseJson(*AtomicFile::read(folder.path() / "stats.json")).get<DictationStats>().totalWords, 5);
}

// --- Account data ---------------------------------------------------------------------------------

TEST_F(AppStoreSyncTest, AccountDataStartsEmptyAndAnEqualProfilePublishesNothing) {
    const auto store = open();
    EXPECT_EQ(store->userProfile.value(), std::nullopt);
    EXPECT_EQ(store->userFacts.value(), std::nullopt);
    EXPECT_EQ(store->insights.value(), std::nullopt);
    EXPECT_TRUE(store->vocabulary.value().empty());
    EXPECT_EQ(store->vocabProgress.value(), VocabProgress::empty());
    EXPECT_TRUE(store->tighten.value().empty());
    EXPECT_TRUE(store->dueReviews.value().empty());

    // Collects each published value, so that the test sees how often a change was announced and
    // not only the final state.
    std::vector<std::optional<UserProfile>> published;
    store->userProfile.subscribe([&](const auto&, const auto& next) { published.push_back(next); });
    store->applyUserProfile(std::nullopt);
    EXPECT_TRUE(published.empty());
    const UserProfile ada{"Ada", "Name: Ada"};
    store->applyUserProfile(ada);
    store->applyUserProfile(UserProfile{"Ada", "Name: Ada"});
    store->applyUserProfile(UserProfile{"Ada", "Name: Ada\nWrites in German"});
    store->applyUserProfile(std::nullopt);
    // Five calls make three publications: the first null equals the initial state, and the
    // repeated profile equals the one just set.
    EXPECT_EQ(published, (std::vector<std::optional<UserProfile>>{ada, UserProfile{"Ada", "Name: Ada\nWrites in German"},
                                                                   std::nullopt}));
    EXPECT_EQ(store->userProfile.value(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "profile.json"));
}

// --- The route's suppression store as the store's upkeep ----------------------------------------------

TEST_F(AppStoreSyncTest, RouteSuppressionStoreServesTheStoresUpkeepOnItsFile) {
    const auto file = folder.path() / SonioxContextSuppressionUpkeep::filename;
    const auto route = std::make_shared<SonioxContextSuppressionStore>(file);
    const Date now = clock.now();
    for (const auto* term : {"Foo", "Bar", "Baz"}) {
        // Two landings under different second arguments, both within the last two hours, are
        // enough to suppress a term; the assertion on "Foo" below confirms this before the upkeep
        // is tried.
        route->recordAdverseLanding(EntryID::forTerm(term), "e1", now - 2h);
        route->recordAdverseLanding(EntryID::forTerm(term), "e2", now - 1h);
    }
    // Builds a fresh store on the same file at each call, so the checks see what was saved and not
    // what the route holds in memory.
    const auto onDisk = [&] { return SonioxContextSuppressionStore(file).snapshot(); };
    ASSERT_TRUE(onDisk().isSuppressed(EntryID::forTerm("Foo")));
    SonioxContextSuppressionStoreUpkeep upkeep(route);

    // Pruning to the living entries drops the others, in memory and in the file.
    upkeep.prune(std::unordered_set<EntryID>{EntryID::forTerm("Foo"), EntryID::forTerm("Bar")}, now);
    EXPECT_FALSE(onDisk().records.contains("term:baz"));
    EXPECT_TRUE(onDisk().isSuppressed(EntryID::forTerm("Bar")));
    upkeep.prune(std::nullopt, now); // no set: every record stays
    EXPECT_TRUE(onDisk().isSuppressed(EntryID::forTerm("Bar")));

    // The store clears a manual term's suppression through the upkeep; sign-out deletes the file.
    this->upkeep = std::make_shared<SonioxContextSuppressionStoreUpkeep>(route);
    // Opened only now, once the fixture's upkeep is in place for the store to use. That member is
    // assigned through this-> because the local upkeep above hides its name.
    const auto store = open();
    store->addManualTerm("Foo", {}, false);
    // The route and the store share one suppression object, so the change must show both in its
    // memory and in the file, while "Bar" stays suppressed.
    EXPECT_FALSE(route->snapshot().isSuppressed(EntryID::forTerm("Foo")));
    EXPECT_FALSE(onDisk().isSuppressed(EntryID::forTerm("Foo")));
    EXPECT_TRUE(onDisk().isSuppressed(EntryID::forTerm("Bar")));
    store->wipeDictionaryForSignOut();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(route->suppressedCount(), 0);
}

} // namespace
} // namespace scrivet
