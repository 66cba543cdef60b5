// What a sync pull does to the notes store: which merged records change a note, when a "synced"
// version is added, and that a pull that brings nothing new neither writes nor tells the observers.

#include "SlateNotesStoreTesting.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <gmock/gmock.h>

#include <functional>

namespace scrivet::testing {
namespace {

using ::testing::ElementsAre;
using Label = SlateStore::VersionLabel;

// The tests put notes on disk with openWith(), call watch() and then apply records, so that the
// counts hold only what the pull itself caused.
class SlateSyncApplyTests : public SlateStoreFixture {
protected:
    // How often the store told its observer since the last watch().
    int published = 0;

    // Call it after openWith(), which replaces the store: an observer added earlier would belong
    // to the old one. openWith() resets the write counts but not the hooks, so these are cleared
    // here.
    void watch() {
        published = 0;
        hooks.clear();
        store->addObserver([this] { ++published; });
    }

    // A note with one "created" version of its text.
    static SlateStore::Note versioned(std::string text, double modified) {
        auto note = fileNote("Title", std::move(text), modified);
        note.versions.push_back({Uuid::random(), Label::created, note.text, std::nullopt, note.createdAt});
        return note;
    }

    // The record that matches the note exactly, so applying it unchanged brings nothing new. It
    // carries the note's own pin, unlike store->syncRecords(), which sends the pin as false.
    // Versions are not part of a record.
    static SlateNoteRecord recordOf(const SlateStore::Note& note) {
        return {note.id.lowercaseString(), note.title, note.titleSource, note.text, std::string(toRaw(note.origin)),
                note.pinned, note.createdAt, note.modifiedAt};
    }
};

// Each case starts from an exact record and alters one thing. The fields themselves are compared,
// not just the date: the rename and the pin leave modifiedAt as it was and are still written.
TEST_F(SlateSyncApplyTests, OnlyTextTitlePinAndDateChangeANoteAndOnlyATextChangeAddsAVersion) {
    const Date later = *ReferenceDate::fromSeconds(5000);
    const struct {
        const char* name;
        std::function<void(SlateNoteRecord&)> change;
        // Expected both as one write and as one call of the observer; false means neither.
        bool written;
        bool syncedVersion;
    } cases[] = {
        {"identical", [](SlateNoteRecord&) {}, false, false},
        {"origin only", [](SlateNoteRecord& r) { r.origin = "dictated"; }, false, false},
        {"unknown origin only", [](SlateNoteRecord& r) { r.origin = "teleported"; }, false, false},
        {"creation date only", [&](SlateNoteRecord& r) { r.createdAt = later; }, false, false},
        {"rename", [](SlateNoteRecord& r) { r.title = "Renamed"; r.titleSource = "auto"; }, true, false},
        {"pin only", [](SlateNoteRecord& r) { r.pinned = true; }, true, false},
        {"date only", [&](SlateNoteRecord& r) { r.modifiedAt = later; }, true, false},
        {"text", [&](SlateNoteRecord& r) { r.text = "remote text"; r.modifiedAt = later; }, true, true},
    };
    for (const auto& c : cases) {
        // A fresh note and store for each case, so that no change carries over into the next one.
        const auto local = versioned("local text", 100);
        openWith({local});
        watch();
        auto record = recordOf(local);
        c.change(record);
        store->applySyncMerge({record});
        const auto& note = store->notes().at(0);
        EXPECT_EQ(notesWrites(), c.written ? 1 : 0) << c.name;
        EXPECT_EQ(published, c.written ? 1 : 0) << c.name;
        // The hooks report local changes. Merging a pull must not call them, or what came from
        // sync would look like an edit made here.
        EXPECT_TRUE(hooks.empty()) << c.name;
        EXPECT_EQ(note.origin, SlateStore::Origin::manual) << c.name; // an origin alone changes nothing
        EXPECT_EQ(note.createdAt, local.createdAt) << c.name;
        if (!c.written) {
            // Compares the whole note, versions included, so a version added without need would
            // show here too.
            EXPECT_EQ(note, local) << c.name;
            continue;
        }
        EXPECT_EQ(note.title, record.title) << c.name;
        EXPECT_EQ(note.titleSource, record.titleSource) << c.name;
        EXPECT_EQ(note.pinned, record.pinned) << c.name;
        EXPECT_EQ(note.modifiedAt, record.modifiedAt) << c.name;
        // The file already matches although the clock was not advanced, so a merge is written at
        // once and not after the typing delay.
        EXPECT_EQ(notesOnDisk().at(0), note) << c.name;
        if (c.syncedVersion) {
            // The "created" version from versioned() and the new "synced" one.
            ASSERT_THAT(note.versions.size(), 2u) << c.name;
            EXPECT_EQ(note.versions[1].label, Label::synced);
            EXPECT_EQ(note.versions[1].text, "remote text");
            EXPECT_EQ(note.versions[1].at, later); // the record's date, not the local clock
            EXPECT_FALSE(note.versions[1].raw);
        } else {
            // Title, pin and date are not kept in the history, so changing them must not push
            // older texts out of it.
            EXPECT_EQ(note.versions, local.versions) << c.name;
        }
    }
}

TEST_F(SlateSyncApplyTests, ARemoteTextChangeOnANoteWithTwentyVersionsKeepsTheLatestTwenty) {
    auto local = fileNote("", "v19", 100);
    for (int i = 0; i < 20; ++i)
        local.versions.push_back({Uuid::random(), Label::edited, "v" + std::to_string(i), std::nullopt,
                                  *ReferenceDate::fromSeconds(i)});
    openWith({local});
    auto record = recordOf(local);
    record.text = "remote";
    record.modifiedAt = *ReferenceDate::fromSeconds(200);
    store->applySyncMerge({record});
    const auto& versions = store->notes().at(0).versions;
    ASSERT_EQ(versions.size(), 20u);
    // The synced version is the 21st, so v0 goes and v1 comes first. A further snapshot of the
    // local text would have pushed out v1 as well; none is needed, since v19 already holds that
    // text.
    EXPECT_EQ(versions.front().text, "v1");
    EXPECT_EQ(versions.back().label, Label::synced);
    EXPECT_EQ(versions.back().at, record.modifiedAt);
}

TEST_F(SlateSyncApplyTests, TheSameNotesInAnotherOrderKeepTheStoredOrderAndWriteNothing) {
    const auto a = versioned("a", 10), b = versioned("b", 20), c = versioned("c", 30);
    openWith({a, b, c});
    watch();
    // All three notes are known and unchanged, just listed as c, a, b. The order of the records
    // alone is not a change.
    store->applySyncMerge({recordOf(c), recordOf(a), recordOf(b)});
    EXPECT_EQ(notesWrites(), 0);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(store->notes(), (std::vector<SlateStore::Note>{a, b, c}));

    // A record repeated in place of a dropped note is no same list: the note goes.
    store->applySyncMerge({recordOf(a), recordOf(b), recordOf(b)});
    // Three records meet three stored notes and each id is known, so neither the count nor a
    // lookup of each record shows that c is missing. The second record of b does not make a second
    // note.
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(store->notes(), (std::vector<SlateStore::Note>{a, b}));
}

TEST_F(SlateSyncApplyTests, ANewRecordBecomesANoteWithOneSyncedVersionAndAnEmptyListEmptiesTheStore) {
    const auto local = versioned("mine", 10);
    openWith({local});
    // Made active so that the test can follow it through both merges: it stays active while its
    // note exists and is cleared once the note is gone.
    store->setActiveNoteID(local.id);
    const Uuid arriving = Uuid::random();
    const Date at = *ReferenceDate::fromSeconds(900);
    store->applySyncMerge({recordOf(local),
                           {Text::uppercased(arriving.lowercaseString()), "Phone", "auto", "from the phone", "captured",
                            false, *ReferenceDate::fromSeconds(800), at},
                           {Uuid::random().lowercaseString(), "", "manual", "", "teleported", false, at, at}});
    ASSERT_EQ(store->notes().size(), 3u);
    const auto& made = store->notes()[1];
    // The record's id came in upper case; ids are compared by value, not by their letters.
    EXPECT_EQ(made.id, arriving);
    EXPECT_EQ(made.origin, SlateStore::Origin::captured);
    EXPECT_EQ(made.createdAt, *ReferenceDate::fromSeconds(800));
    ASSERT_EQ(made.versions.size(), 1u);
    EXPECT_EQ(made.versions[0].label, Label::synced);
    // The version takes the record's change date, 900, and not its creation date, 800.
    EXPECT_EQ(made.versions[0].at, at);
    EXPECT_TRUE(made.appliedDurableTakeIDs.empty());
    EXPECT_EQ(store->notes()[2].origin, SlateStore::Origin::manual); // an unknown origin
    EXPECT_EQ(store->activeNoteID(), local.id);

    watch();
    // An empty list is a result like any other: it means that no note is left, not that nothing
    // was received.
    store->applySyncMerge({});
    EXPECT_TRUE(store->notesEmpty());
    EXPECT_FALSE(store->activeNoteID());
    EXPECT_EQ(published, 1);
    // The file stays and holds an empty list. It has to exist, because without a notes file the
    // next start would migrate a legacy file lying beside it.
    EXPECT_TRUE(std::filesystem::exists(folder.path() / SlateFiles::notesFile));
    EXPECT_TRUE(notesOnDisk().empty());
}

TEST_F(SlateSyncApplyTests, RecordsCarryNoPinAndALowerCaseId) {
    auto pinned = versioned("pinned", 10);
    // The note is pinned twice over, by its own flag here and by its organisation row below, and
    // the record still says false.
    pinned.pinned = true;
    openWith({pinned}, {}, {{pinned.id.lowercaseString(), std::nullopt, SlateNoteMeta::epoch, true, SlateNoteMeta::epoch, false,
                             SlateNoteMeta::epoch}});
    const auto records = store->syncRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].pinned);
    EXPECT_EQ(records[0].id, pinned.id.lowercaseString());
    // Shows that this id contains letters, so that the check above really tells lower case from
    // upper case.
    EXPECT_NE(records[0].id, pinned.id.uppercaseString());
}

TEST_F(SlateSyncApplyTests, AnOrganisationPullThatBringsNothingNewWritesAndPublishesNothing) {
    const auto note = versioned("n", 10);
    const std::vector<SlateCollectionRecord> collections = {{"c1", "Home", SlateNoteMeta::epoch},
                                                            {"c2", "Work", *ReferenceDate::fromSeconds(5)}};
    openWith({note}, collections,
             {{note.id.lowercaseString(), "c1", *ReferenceDate::fromSeconds(3), true, *ReferenceDate::fromSeconds(4),
               false, SlateNoteMeta::epoch}});
    watch();
    // The periodic catch-up with an empty delta: the merges hand back what the store holds.
    std::vector<SlateNoteMeta> rows;
    // The store keeps rows in a map by note id, while the merge takes a plain list of them.
    for (const auto& [key, row] : store->meta()) rows.push_back(row);
    store->applyCollectionMerge(SlateCollectionMerge::merge(store->collections(), {}, {}, {}));
    store->applyMetaMerge(SlateMetaMerge::merge(rows, {}));
    store->applySyncMerge(SlateMerge::merge(store->syncRecords(), {}, {}, {}));
    EXPECT_EQ(orgWrites(), 0);
    EXPECT_EQ(notesWrites(), 0);
    // Three merges ran and each compared its result with what the store holds. Without that
    // comparison every periodic catch-up would rewrite both files.
    EXPECT_EQ(published, 0);

    // The same collections in another order are a change.
    store->applyCollectionMerge({collections[1], collections[0]});
    EXPECT_EQ(orgWrites(), 1);
    EXPECT_EQ(published, 1);
    // Unlike the notes, collections take over the order in which they were sent, so a new order
    // alone is written.
    EXPECT_EQ(store->collections()[0].id, "c2");
    EXPECT_TRUE(hooks.empty());
}

TEST_F(SlateSyncApplyTests, MetaRowsOfOneNoteInTwoLetterCasesLeaveTheLaterRow) {
    const Uuid id = Uuid::random();
    // The two rows disagree in all three fields. Merged by stamps they would give a pinned and
    // archived note, which matches neither row, so the checks can tell replacing from merging.
    // Reading the organisation file does merge such rows.
    const SlateNoteMeta upper{id.uppercaseString(), std::nullopt, SlateNoteMeta::epoch, true,
                              *ReferenceDate::fromSeconds(9), false, SlateNoteMeta::epoch};
    const SlateNoteMeta lower{id.lowercaseString(), "c1", *ReferenceDate::fromSeconds(1), false,
                              SlateNoteMeta::epoch, true, *ReferenceDate::fromSeconds(2)};
    watch();
    store->applyMetaMerge({upper, lower});
    ASSERT_EQ(store->meta().size(), 1u);
    EXPECT_EQ(store->meta().at(id.lowercaseString()), lower); // replaced whole, not merged by stamps
    // With the order turned round the other row wins, so position decides and not the letter case
    // or the stamps.
    store->applyMetaMerge({lower, upper});
    ASSERT_EQ(store->meta().size(), 1u);
    EXPECT_EQ(store->meta().at(id.lowercaseString()), upper); // kept as sent, its id not rewritten
    EXPECT_EQ(orgWrites(), 2);
    EXPECT_EQ(published, 2);
    // The same list again ends in the row already held, so nothing is written, although the list
    // also contains a row that differs from it.
    store->applyMetaMerge({lower, upper});
    EXPECT_EQ(orgWrites(), 2);
    EXPECT_TRUE(hooks.empty());
}

} // namespace
} // namespace scrivet::testing
