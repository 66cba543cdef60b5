/*
 * Drives a notes store through its public operations and compares its state in memory with the
 * files on disk, the number of writes and the hooks called. Time moves only through advance(),
 * which steps a manual clock and runs the main queue, so the typing delay, the version window and
 * the sweep's age limit can be tested to the second. An edit of the text waits for that delay
 * while a rename or a new note is written at once, so tests flush before they count writes. Notes
 * that the editor's operations cannot produce are written to the file and loaded by a new store.
 */
#include "SlateNotesStoreTesting.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include "Support/ChildProcess.hpp"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>

#include <filesystem>
#include <random>

namespace scrivet::testing {
namespace {

using ::testing::ElementsAre;
using Label = SlateStore::VersionLabel;

// The labels in stored order, oldest version first, so that a whole history can be compared in one
// line.
std::vector<Label> labels(const SlateStore::Note& note) {
    std::vector<Label> result;
    for (const auto& version : note.versions) result.push_back(version.label);
    return result;
}

std::vector<std::string> titles(const std::vector<const SlateStore::Note*>& notes) {
    std::vector<std::string> result;
    for (const auto* note : notes) result.push_back(note->title);
    return result;
}

using SlateNotesStoreTests = SlateStoreFixture;

// --- Versions and saving ----------------------------------------------------------------------------

TEST_F(SlateNotesStoreTests, EditsCoalesceIntoOneEditedVersionPerSixHundredSecondsFromTheFirstEdit) {
    // The blank note has no version; its first text makes the first "edited" one, at second 0.
    const Uuid id = noteWith("first");
    // A copy, because the next edit changes the list that back() refers into.
    const auto firstVersion = store->note(id)->versions.back();

    advance(700);
    store->update(id, "second"); // 700 s after the edited version: a new one
    const auto second = store->note(id)->versions.back();
    EXPECT_NE(second.id, firstVersion.id);
    advance(100);
    store->update(id, "third"); // 100 s later: replaced in place, id and stamp kept
    const auto& versions = store->note(id)->versions;
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions.back().id, second.id);
    // The stamp must not move with the edit. If it did, someone typing without a pause would stay
    // in one version for ever and have no earlier text to go back to.
    EXPECT_EQ(versions.back().at, second.at);
    EXPECT_EQ(versions.back().text, "third");

    // The run began at second 700 and it is now 700 + 100 + 500 = 1300. A distance of exactly 600
    // already starts a new version.
    advance(500); // exactly 600 s after the run's first edit
    store->update(id, "fourth");
    EXPECT_EQ(store->note(id)->versions.size(), 3u);
}

TEST_F(SlateNotesStoreTests, AnEditAfterADictatedVersionAppendsAndTheTwentyFirstVersionDropsTheOldest) {
    SlateStore::Note note;
    note.id = Uuid::random();
    note.text = "spoken";
    note.origin = SlateStore::Origin::dictated;
    note.createdAt = note.modifiedAt = clock.now();
    // A dictated version that also keeps its raw text. It is written to the file because the
    // editor's operations used here make "edited" versions.
    note.versions.push_back({Uuid::random(), Label::dictated, "spoken", "spoken raw", clock.now()});
    folder.write(SlateFiles::notesFile, SlateFiles::encodeNotes({note}));
    store = open();

    // Well within the 600 seconds, but the last version is a dictated one. Replacing it in place
    // would lose what was spoken, so the edit is appended.
    advance(10);
    store->update(note.id, "spoken, edited");
    EXPECT_THAT(labels(*store->note(note.id)), ElementsAre(Label::dictated, Label::edited));

    // Each edit comes exactly 600 seconds after the one before, so each adds a version: 2 + 19 =
    // 21, one more than the limit of 20.
    for (int i = 0; i < 19; ++i) {
        advance(600);
        store->update(note.id, "edit " + std::to_string(i));
    }
    const auto& versions = store->note(note.id)->versions;
    ASSERT_EQ(versions.size(), 20u);
    EXPECT_EQ(versions.front().text, "spoken, edited"); // the dictated version went
    EXPECT_EQ(versions.back().text, "edit 18");
}

TEST_F(SlateNotesStoreTests, EditsAFewTenthsApartAreWrittenOnceAfterTheDebounceAndARenameCancelsTheWait) {
    const Uuid id = store->newNote();
    // newNote() has already written once, so the test counts from here.
    const int before = notesWrites();
    store->update(id, "a");
    advance(0.3);
    store->update(id, "ab");
    // The second edit starts the wait anew. This is 0.79 s after the first edit but 0.49 s after
    // the second; the last hundredth of a second below completes the half second and brings the
    // one write.
    advance(0.49);
    EXPECT_EQ(notesWrites(), before);
    EXPECT_TRUE(store->hasPendingSave());
    advance(0.01);
    EXPECT_EQ(notesWrites(), before + 1);
    EXPECT_EQ(notesOnDisk().front().text, "ab");

    store->update(id, "abc");
    // The rename writes at once and takes the waiting text "abc" along, so one write covers both
    // changes.
    store->rename(id, "Title");
    EXPECT_EQ(notesWrites(), before + 2);
    EXPECT_FALSE(store->hasPendingSave());
    // Long enough for the timer of the edit to have run out. Had the rename not cancelled it, a
    // second write would follow.
    advance(5);
    EXPECT_EQ(notesWrites(), before + 2);
    EXPECT_EQ(notesOnDisk().front().text, "abc");
}

TEST_F(SlateNotesStoreTests, FlushingWritesAWaitingSaveOnlyWhenOneWaits) {
    const Uuid id = store->newNote();
    const int before = notesWrites();
    // The new note was written when it was made, so nothing is waiting.
    store->flushPendingSave();
    EXPECT_EQ(notesWrites(), before);
    store->update(id, "typed just before quitting");
    store->flushPendingSave();
    EXPECT_EQ(notesWrites(), before + 1);
    EXPECT_EQ(notesOnDisk().front().text, "typed just before quitting");
}

TEST_F(SlateNotesStoreTests, AStoreReleasedWhileItsSaveWaitsWritesTheEditOnce) {
    const Uuid id = store->newNote();
    store->update(id, "pending");
    const int before = notesWrites();
    // The edit is still waiting for its delay. Releasing the store has to write it, because nobody
    // else holds the text.
    store.reset();
    EXPECT_EQ(notesWrites(), before + 1) << "the waiting save is written at release";
    EXPECT_EQ(notesOnDisk().front().text, "pending");
    // Runs the main queue past the time of the edit's timer, which has to cope with a store that
    // is gone.
    advance(1);
    EXPECT_EQ(notesWrites(), before + 1) << "and its timer writes nothing more";
}

// --- Note operations --------------------------------------------------------------------------------

TEST_F(SlateNotesStoreTests, NewNoteTwiceHandsOutTheSameBlankAndWritesOnce) {
    const Uuid first = store->newNote();
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_THAT(hooks, ElementsAre("mutate"));
    // The first note is still blank, so it is handed out again without a write or a hook.
    // Otherwise each call would leave one more empty note behind.
    const Uuid second = store->newNote();
    EXPECT_EQ(second, first);
    EXPECT_EQ(store->notes().size(), 1u);
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(hooks.size(), 1u);
    EXPECT_EQ(store->activeNoteID(), first);
}

TEST_F(SlateNotesStoreTests, UpdatingWithTheSameTextOrRenamingToTheSameTitleDoesNothing) {
    const Uuid id = noteWith("text");
    store->rename(id, "Title");
    // Leaves nothing waiting, so that a save seen further down can only come from the two calls
    // under test.
    store->flushPendingSave();
    const auto hooksBefore = hooks.size();
    const int writesBefore = notesWrites();
    // A copy to compare with: a repeated text must not add a version or change the last one.
    const auto versions = store->note(id)->versions;
    store->update(id, "text");
    store->rename(id, "Title");
    EXPECT_EQ(hooks.size(), hooksBefore);
    EXPECT_EQ(notesWrites(), writesBefore);
    EXPECT_FALSE(store->hasPendingSave());
    EXPECT_EQ(store->note(id)->versions, versions);
}

TEST_F(SlateNotesStoreTests, DeletingAnUnknownIdStillSavesAndReportsItAndDeletingTheActiveNoteClearsIt) {
    const Uuid kept = noteWith("kept");
    const Uuid unknown = Uuid::random();
    const int before = notesWrites();
    hooks.clear();
    // An unknown id is not ignored: the notes are written and onDelete is told, just as for a note
    // that exists. Only onDelete is called, not onMutate.
    store->deleteNote(unknown);
    EXPECT_EQ(notesWrites(), before + 1);
    EXPECT_THAT(hooks, ElementsAre("delete " + unknown.lowercaseString()));
    EXPECT_EQ(store->notes().size(), 1u);

    // newNote() had made this note the active one, and deleting an unknown id left that alone.
    EXPECT_EQ(store->activeNoteID(), kept);
    store->deleteNote(kept);
    EXPECT_FALSE(store->activeNoteID());
    EXPECT_TRUE(store->notesEmpty());
    EXPECT_TRUE(notesOnDisk().empty());
}

TEST_F(SlateNotesStoreTests, RestoreKeepsTheReplacedTextInTheHistory) {
    const Uuid id = noteWith("one");
    const Uuid firstVersion = store->note(id)->versions.front().id;
    // More than 600 seconds after the first text, so "two" becomes a version of its own and "one"
    // stays in the history.
    advance(700);
    store->update(id, "two");
    // The last version holds the current text: only a restored version is added.
    store->restore(id, firstVersion);
    EXPECT_EQ(store->note(id)->text, "one");
    EXPECT_THAT(labels(*store->note(id)), ElementsAre(Label::edited, Label::edited, Label::restored));
    EXPECT_EQ(notesOnDisk().front().text, "one");

    // A text the history does not hold (a sync merge left it without a version) gets a snapshot first.
    SlateStore::Note diverged = *store->note(id);
    diverged.text = "unversioned";
    folder.write(SlateFiles::notesFile, SlateFiles::encodeNotes({diverged}));
    // The new store reads the changed file before the old one is released. That works because
    // restore() had already saved: a save still waiting in the old store would overwrite the file.
    store = open();
    store->restore(id, firstVersion);
    const auto& versions = store->note(id)->versions;
    EXPECT_THAT(labels(*store->note(id)),
                ElementsAre(Label::edited, Label::edited, Label::restored, Label::edited, Label::restored));
    // The text that no version held comes just before the restored one, so this restore can be
    // undone too.
    EXPECT_EQ(versions[3].text, "unversioned");
    EXPECT_EQ(versions[4].text, "one");

    const auto count = versions.size();
    // A version that is not in the note's history changes nothing, and no snapshot is taken for it
    // either.
    store->restore(id, Uuid::random()); // no such version
    EXPECT_EQ(store->note(id)->versions.size(), count);
}

TEST_F(SlateNotesStoreTests, RefinementAppliesOnlyToTheTextItWasMadeFrom) {
    const Uuid id = noteWith("draft");
    // Writes the waiting edit first, so that the count below belongs to the refinements.
    store->flushPendingSave();
    const int before = notesWrites();
    // Refused because the text has moved on since the refinement was asked for; applying it would
    // overwrite what the user typed meanwhile.
    EXPECT_FALSE(store->applyRefinement(id, "an older text", "refined"));
    EXPECT_FALSE(store->applyRefinement(Uuid::random(), "draft", "refined"));
    EXPECT_EQ(store->note(id)->text, "draft");
    // True means that the note now holds the refined text, not that something was changed.
    EXPECT_TRUE(store->applyRefinement(id, "draft", "draft")); // already so: nothing written
    EXPECT_EQ(notesWrites(), before);
    EXPECT_TRUE(store->applyRefinement(id, "draft", "Refined draft."));
    EXPECT_EQ(store->note(id)->text, "Refined draft.");
    EXPECT_EQ(store->note(id)->versions.back().label, Label::refined);
    // Written at once, without the delay that follows typing.
    EXPECT_EQ(notesWrites(), before + 1);
}

TEST_F(SlateNotesStoreTests, SearchTrimsSpacesAndTabsIgnoresCaseAndListsPinnedNotesFirst) {
    // The four notes are one second apart, from this one, the oldest, to "groceries". Only this
    // one has a title, and its text does not contain "plan", so finding it shows that titles are
    // searched as well.
    const Uuid plan = noteWith("agenda");
    store->rename(plan, "weekly PLAN");
    advance(1);
    const Uuid body = noteWith("the plan for Zoë");
    advance(1);
    const Uuid newline = noteWith("plan\nnext");
    advance(1);
    const Uuid other = noteWith("groceries");

    // Newest first: the two untitled notes, from seconds 2 and 1, come before the titled one from
    // second 0.
    EXPECT_THAT(titles(store->displayNotes(" \tPlan  ")), ElementsAre("", "", "weekly PLAN"));
    // A line break is not trimmed, so this finds only the text in which "plan" ends a line.
    EXPECT_EQ(store->displayNotes("plan\n").size(), 1u);
    // Case is ignored beyond ASCII as well: Ë matches ë.
    EXPECT_EQ(store->displayNotes("ZOË").front()->id, body);
    EXPECT_TRUE(store->displayNotes("Untitled").empty());
    // Once trimmed, the search is empty, and an empty search lists every note.
    EXPECT_EQ(store->displayNotes("   ").size(), 4u);

    store->setPinned(plan, true); // the oldest, pinned: first
    const auto all = store->displayNotes("");
    // After the pinned note the others follow newest first: "groceries", "plan\nnext" and the note
    // for Zoë, which is therefore at index 3.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]->id, plan);
    EXPECT_EQ(all[1]->id, other);
    EXPECT_EQ(all[3]->id, body);
    (void)newline;
}

TEST_F(SlateNotesStoreTests, NotesChangedAtTheSameMomentListInStoredOrder) {
    // The clock does not move between the two notes, so their dates are equal and cannot decide
    // the order.
    const Uuid older = noteWith("first");
    const Uuid newer = noteWith("second");
    const auto listed = store->displayNotes("");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->id, newer); // stored first: new notes go to the front
    EXPECT_EQ(listed[1]->id, older);
}

TEST_F(SlateNotesStoreTests, TheSweepDeletesOnlyBlanksUnchangedForMoreThanADay) {
    const Uuid old = store->newNote();
    store->setActiveNoteID(std::nullopt);
    advance(2);
    // A second blank can only come from elsewhere: newNote would hand out the first again.
    SlateStore::Note younger = *store->note(old);
    younger.id = Uuid::random();
    younger.modifiedAt = clock.now();
    auto notes = store->notes();
    // Put in front, as newNote() does, and saved through the file so that the store opened next
    // has both blanks.
    notes.insert(notes.begin(), younger);
    folder.write(SlateFiles::notesFile, SlateFiles::encodeNotes(notes));
    store = open();
    hooks.clear();

    advance(86'399); // `old` is 86,401 s old, `younger` 86,399 s
    // The limit is 86,400 seconds: one blank is a second past it and the other a second short of
    // it. Deletions by the sweep are reported through onDelete like any other.
    store->sweepStaleDiscardableBlanks();
    EXPECT_THAT(hooks, ElementsAre("delete " + old.lowercaseString()));
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_EQ(store->notes().front().id, younger.id);
}

TEST_F(SlateNotesStoreTests, BlanksThatAreDictatedPinnedArchivedOrFiledAreNeverSwept) {
    // Four blanks that are old enough to be swept, each held back by one single reason, so that a
    // reason the sweep ignored would cost exactly one note.
    std::vector<SlateStore::Note> notes(4);
    for (auto& note : notes) {
        note.id = Uuid::random();
        note.createdAt = note.modifiedAt = clock.now();
    }
    notes[0].origin = SlateStore::Origin::dictated;
    folder.write(SlateFiles::notesFile, SlateFiles::encodeNotes(notes));
    store = open();
    // Pin, archive flag and collection are kept in organisation rows and not in the note, so the
    // sweep has to look there too.
    store->setPinned(notes[1].id, true);
    store->setArchived(notes[2].id, true);
    store->moveToCollection(notes[3].id, store->createCollection("Work"));
    // More than the 86,400 seconds after which a plain blank goes.
    advance(90'000);
    store->sweepStaleDiscardableBlanks();
    EXPECT_EQ(store->notes().size(), 4u);
}

TEST_F(SlateNotesStoreTests, OnlyABlankMadeInThisSessionIsDiscardedWhenLeft) {
    const Uuid made = store->newNote();
    // The note was made by this store and has neither title nor text, so leaving it removes it.
    store->discardIfUntouchedBlank(made);
    EXPECT_TRUE(store->notesEmpty());

    const Uuid titled = store->newNote();
    // A title alone is enough for a note to count as used, even without any text.
    store->rename(titled, "Keep me");
    store->discardIfUntouchedBlank(titled);
    ASSERT_EQ(store->notes().size(), 1u);

    // After a relaunch a blank from earlier is not this session's.
    const Uuid blank = store->newNote();
    // The new store loads the blank from the file but did not make it itself. It is therefore kept
    // here, and only its age can make the sweep remove it.
    store = open();
    store->discardIfUntouchedBlank(blank);
    EXPECT_EQ(store->notes().size(), 2u);
}

TEST_F(SlateNotesStoreTests, WipeAllEmptiesTheStoreRemovesBothFilesAndCallsNoHook) {
    const Uuid id = noteWith("secret");
    store->setPinned(id, true);
    store->createCollection("Private");
    hooks.clear();
    store->wipeAll();
    EXPECT_TRUE(store->notesEmpty());
    EXPECT_TRUE(store->collections().empty());
    EXPECT_TRUE(store->meta().empty());
    EXPECT_FALSE(store->activeNoteID());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / SlateFiles::notesFile));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / SlateFiles::orgFile));
    // onDelete is how the deletion of a note is reported. A wipe that called it would look as if
    // the user had deleted every note.
    EXPECT_TRUE(hooks.empty());
    advance(1); // the debounced save of the edit was cancelled
    EXPECT_FALSE(std::filesystem::exists(folder.path() / SlateFiles::notesFile));
}

// --- Organisation -----------------------------------------------------------------------------------

TEST_F(SlateNotesStoreTests, PinningStampsOnlyThePinAndPinningAgainWritesNothing) {
    const Uuid id = Uuid::random(); // no such note: rows are kept for any id
    store->setPinned(id, true);
    const auto& row = store->meta().at(id.lowercaseString());
    // Pin, collection and archive flag each have their own stamp. The two that were not touched
    // stay at the epoch, so they cannot win over a real change to them when rows are merged.
    EXPECT_EQ(row.pinnedModifiedAt, clock.now());
    EXPECT_EQ(row.collectionModifiedAt, SlateNoteMeta::epoch);
    EXPECT_EQ(row.archivedModifiedAt, SlateNoteMeta::epoch);
    EXPECT_EQ(orgWrites(), 1);
    // The value is already set, so neither the stamp nor the file changes and onOrgMutate is not
    // called again.
    store->setPinned(id, true);
    EXPECT_EQ(orgWrites(), 1);
    EXPECT_THAT(hooks, ElementsAre("org"));

    // The epoch is written as seconds before the reference date of 2001.
    const Json file = parseJson(*AtomicFile::read(folder.path() / SlateFiles::orgFile));
    EXPECT_EQ(file["meta"][0]["archivedModifiedAt"].get<double>(), -978'307'200.0);
    // An unfiled row leaves the key out and does not write null.
    EXPECT_FALSE(file["meta"][0].contains("collectionID"));
}

TEST_F(SlateNotesStoreTests, FilingComparesWithTheCollectionThatExists) {
    const Uuid id = noteWith("filed");
    const std::string work = store->createCollection("Work");
    const std::string upper = Text::uppercased(work);
    // The id is matched without regard to case, and the note then reads as filed under the
    // collection's own spelling.
    store->moveToCollection(id, upper);
    EXPECT_EQ(store->collectionID(id), work);
    const int writesAfterMove = orgWrites();
    // The same collection in the other spelling is no move, so nothing is written.
    store->moveToCollection(id, work);
    EXPECT_EQ(orgWrites(), writesAfterMove);

    // An unknown collection: the note reads as unfiled, and each move writes again.
    store->moveToCollection(id, "x");
    store->moveToCollection(id, "x");
    EXPECT_EQ(orgWrites(), writesAfterMove + 2);
    EXPECT_FALSE(store->collectionID(id));
    store->moveToCollection(id, std::nullopt); // already unfiled in effect
    EXPECT_EQ(orgWrites(), writesAfterMove + 2);
    // The row still names "x". Moving to no collection was compared with what collectionID()
    // gives, which was already nothing, so the row was left as it was.
    EXPECT_EQ(store->meta().at(id.lowercaseString()).collectionID, "x");
}

TEST_F(SlateNotesStoreTests, ANewNoteIsFiledIntoItsPendingCollectionAtItsFirstCharacter) {
    const std::string work = store->createCollection("Work");
    const std::string upper = Text::uppercased(work);
    // The collection is only remembered for now. Filing the blank at once would turn it into a
    // note that the sweep keeps.
    const Uuid id = store->newNote(upper);
    EXPECT_FALSE(store->collectionID(id)); // still a discardable blank
    // Separates making the note from typing in it: the stamp checked below belongs to the first
    // character.
    advance(3);
    store->update(id, "x");
    EXPECT_EQ(store->collectionID(id), work);
    EXPECT_EQ(store->meta().at(id.lowercaseString()).collectionModifiedAt, clock.now());

    const Uuid titled = store->newNote(work);
    // A title also ends the blank state, so it files the note just as text does.
    store->rename(titled, "Only a title");
    EXPECT_EQ(store->collectionID(titled), work);

    const Uuid left = store->newNote(work);
    // A blank that is dropped takes its pending collection with it, and the next note starts with
    // its own.
    store->discardIfUntouchedBlank(left);
    // No collection has this id, so the first text makes no row at all, unlike moveToCollection(),
    // which keeps an unknown id.
    const Uuid unknown = store->newNote("no-such-collection");
    store->update(unknown, "text");
    EXPECT_FALSE(store->meta().contains(unknown.lowercaseString()));
}

TEST_F(SlateNotesStoreTests, CollectionsAreRenamedOnlyWhenChangedAndDeletedWithTheirNotesLeftUnfiled) {
    const std::string a = store->createCollection("Ideas");
    const std::string b = store->createCollection("Ideas");
    // Names may repeat; a collection is known by its id alone.
    EXPECT_NE(a, b);
    const Uuid id = noteWith("idea");
    store->moveToCollection(id, a);
    const int before = orgWrites();
    // The same name and an unknown id are both passed over without a write.
    store->renameCollection(a, "Ideas");
    store->renameCollection("missing", "x");
    EXPECT_EQ(orgWrites(), before);
    store->renameCollection(a, "Better ideas");
    EXPECT_EQ(store->collections().front().name, "Better ideas");

    hooks.clear();
    store->deleteCollection(a);
    // The deletion is reported before the general change of the organisation.
    EXPECT_THAT(hooks, ElementsAre("collection-delete " + a, "org"));
    // Deleting a collection deletes none of its notes; they just read as unfiled.
    EXPECT_EQ(store->notes().size(), 1u);
    EXPECT_FALSE(store->collectionID(id));
    hooks.clear();
    // Unlike deleteNote(), deleting a collection that is already gone reports nothing.
    store->deleteCollection(a);
    EXPECT_TRUE(hooks.empty());
}

// --- Files ------------------------------------------------------------------------------------------

TEST_F(SlateNotesStoreTests, BothFilesReadBackAsTheyWereInTheDefinedForm) {
    const Uuid id = noteWith("body");
    store->rename(id, "Title");
    store->setArchived(id, true);
    store->moveToCollection(id, store->createCollection("Home"));
    // createCollection() and the move are saved at once; this covers whatever the edit may still
    // have waiting before a second store reads the files.
    store->flushPendingSave();
    const auto reopened = open();
    EXPECT_EQ(reopened->notes(), store->notes());
    EXPECT_EQ(reopened->collections(), store->collections());
    EXPECT_EQ(reopened->meta(), store->meta());

    const Json notes = parseJson(*AtomicFile::read(folder.path() / SlateFiles::notesFile));
    const Json& note = notes.at(0);
    // Ids are in upper case here, while the rows of the organisation file use lower case.
    EXPECT_EQ(note["id"], id.uppercaseString());
    EXPECT_EQ(note["titleSource"], "manual");
    // An empty list is written out, whereas a missing raw text leaves its key out. A reader has to
    // handle both.
    EXPECT_EQ(note["appliedDurableTakeIDs"], Json::array());
    EXPECT_FALSE(note["versions"][0].contains("raw"));
    // The file counts seconds from the start of 2001; adding the 978,307,200 seconds since 1970
    // gives Unix time.
    const double unix = note["createdAt"].get<double>() + 978'307'200.0;
    EXPECT_DOUBLE_EQ(unix, std::chrono::duration<double>(store->note(id)->createdAt.time_since_epoch()).count());
}

TEST_F(SlateNotesStoreTests, PythonReadsBothFilesWithReferenceDatesAndUpperCaseIds) {
    // A quarter second can be held exactly in binary, so the output can be compared as text, and
    // it shows that fractions of a second survive.
    advance(0.25);
    const Uuid id = noteWith("Zoë's list");
    store->setPinned(id, true);
    store->flushPendingSave();
    const auto run = testsupport::runPythonSource(R"(
import json, sys, datetime
def unix(seconds):
    return datetime.datetime.fromtimestamp(seconds + 978307200, datetime.timezone.utc).isoformat()
notes = json.load(open(sys.argv[1] + "/slate.json", encoding="utf-8"))
for note in notes:
    print(note["id"], unix(note["createdAt"]), len(note), note["text"], note["versions"][0]["label"])
org = json.load(open(sys.argv[1] + "/slate_org.json", encoding="utf-8"))
for row in org["meta"]:
    print(row["noteID"], unix(row["pinnedModifiedAt"]), unix(row["archivedModifiedAt"]), "collectionID" in row)
)", {folder.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The 10 is the number of keys in a note, so a key added to or dropped from the format fails
    // this test. The note that was never archived shows the epoch, 1970, for that stamp.
    EXPECT_EQ(run.out, id.uppercaseString() + " 2026-03-01T12:00:00.250000+00:00 10 Zoë's list edited\n" +
                           id.lowercaseString() + " 2026-03-01T12:00:00.250000+00:00 1970-01-01T00:00:00+00:00 False\n");
}

TEST_F(SlateNotesStoreTests, MissingOptionalKeysTakeTheirDefaultsAndMissingRequiredKeysFailTheWholeFile) {
    const std::string id = Uuid::random().lowercaseString();
    const std::string version = R"({"id":")" + Uuid::random().uppercaseString() +
                                R"(","label":"dictated","text":"t","raw":"tee","at":1.5})";
    // Builds a list with one note whose id is in lower case. Both arguments go in behind "origin"
    // and must bring their own leading comma, so that a case can add a key or leave the versions
    // out altogether.
    const auto note = [&](const std::string& extra, const std::string& versions) {
        return R"([{"id":")" + id + R"(","title":"","text":"t","createdAt":0,"modifiedAt":0.25,"pinned":false,)" +
               R"("origin":"dictated")" + extra + versions + "}]";
    };
    // The note has no "titleSource" and no "appliedDurableTakeIDs"; these are the keys with
    // defaults.
    const auto notes = SlateFiles::decodeNotes(note("", R"(,"versions":[)" + version + "]"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].titleSource, "manual");
    EXPECT_TRUE(notes[0].appliedDurableTakeIDs.empty());
    EXPECT_EQ(notes[0].versions[0].raw, "tee");
    EXPECT_EQ(Uuid::parse(id), notes[0].id);

    // decodeNotes() throws for a note it cannot read, while a store that opens such a file drops
    // the note and keeps the others. Here each text fails for one reason: versions missing or bad,
    // an id that is no UUID, an unknown origin, a date too large to represent, or an object where
    // the list should be.
    const std::vector<std::string> undecodable = {
        note("", ""),                                               // no versions
        note(R"(,"origin2":1)", R"(,"versions":[{"id":"x"}])"),     // a bad version
        R"([{"id":"not-a-uuid","title":"","text":"","createdAt":0,"modifiedAt":0,"pinned":false,"origin":"manual","versions":[]}])",
        R"([{"id":")" + id + R"(","title":"","text":"","createdAt":0,"modifiedAt":0,"pinned":false,"origin":"typed","versions":[]}])",
        R"([{"id":")" + id + R"(","title":"","text":"","createdAt":1e300,"modifiedAt":0,"pinned":false,"origin":"manual","versions":[]}])",
        R"({"notes":[]})",
    };
    for (const auto& bytes : undecodable) EXPECT_THROW(SlateFiles::decodeNotes(bytes), ScrivetError) << bytes;

    // The list of collections is fine, but "meta" is required too.
    EXPECT_THROW(SlateFiles::decodeOrganisation(R"({"collections":[]})"), ScrivetError);
}

TEST_F(SlateNotesStoreTests, RowsOfOneNoteInTheOrganisationFileReadAsOneMergedRow) {
    // The ids differ only in case, so both rows belong to one note. Each field is then decided by
    // its own stamp: the collection is tied at 5, the pin goes to the first row with 10 against 9,
    // and the archive flag to the second with 1 against 0. The result therefore mixes both rows.
    const auto org = SlateFiles::decodeOrganisation(
        R"({"collections":[],"meta":[)"
        R"({"noteID":"ABC","collectionID":"C1","collectionModifiedAt":5,"pinned":true,"pinnedModifiedAt":10,"archived":false,"archivedModifiedAt":0},)"
        R"({"noteID":"abc","collectionModifiedAt":5,"pinned":false,"pinnedModifiedAt":9,"archived":true,"archivedModifiedAt":1}]})");
    ASSERT_EQ(org.meta.size(), 1u);
    const auto& row = org.meta.at("abc");
    EXPECT_EQ(row.noteID, "abc");
    EXPECT_FALSE(row.collectionID); // equal stamps: the later row wins
    EXPECT_TRUE(row.pinned);
    EXPECT_TRUE(row.archived);
}

TEST_F(SlateNotesStoreTests, AnUndecodableFileIsMovedAsideBeforeTheStoreFirstWritesIt) {
    // Both files are unusable, one cut off in the middle and the other without "meta", so each can
    // be followed on its own.
    folder.write(SlateFiles::notesFile, "[{\"id\":");
    folder.write(SlateFiles::orgFile, "{\"collections\":[]}");
    store = open();
    EXPECT_TRUE(store->notesEmpty());
    store = open(); // reading alone changes nothing on disk
    const auto asideCount = [&] {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++count;
        return count;
    };
    EXPECT_EQ(asideCount(), 0);

    // Writes the notes file only, so the broken organisation file stays in its place for now.
    store->newNote();
    EXPECT_EQ(asideCount(), 1);
    EXPECT_EQ(notesOnDisk().size(), 1u);
    // The first write of the organisation file, which moves the second broken file aside.
    store->setPinned(store->notes().front().id, true);
    EXPECT_EQ(asideCount(), 2);
    store->createCollection("Again"); // moved aside once only
    EXPECT_EQ(asideCount(), 2);
}

TEST_F(SlateNotesStoreTests, AFailedWriteKeepsTheStateAndTheNextSaveWritesIt) {
    // Releases the fixture's store, so that only the one with the failing writer works in this
    // folder.
    store.reset();
    bool failing = true;
    SlateNotesStore::Options options;
    options.baseURL = folder.path();
    options.writeQueue = &inlineWrites;
    options.writer = [&](std::string_view data, const std::filesystem::path& file) {
        if (failing) throw std::runtime_error("disk full");
        StoreFiles::writeAtomically(data, file);
    };
    store = SlateNotesStore::create(std::move(options), clock, mainQueue);
    const Uuid id = store->newNote();
    // A failed write is not passed on to the caller; both operations succeed in memory, as the
    // title shows.
    store->rename(id, "Kept");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / SlateFiles::notesFile));
    EXPECT_EQ(store->note(id)->title, "Kept");
    failing = false;
    store->update(id, "now saved");
    // Writes everything, including the title set while writing failed. It also leaves nothing
    // waiting when the fixture later releases the store, whose writer refers to this test's local
    // variables.
    store->flushPendingSave();
    EXPECT_EQ(notesOnDisk().front().title, "Kept");
}

TEST_F(SlateNotesStoreTests, WipingWithAnUndecodableFileMovesItAsideInsteadOfDeletingIt) {
    folder.write(SlateFiles::notesFile, "{\"not\": \"notes\"}");
    store = open();
    // A wipe deletes the files the store could read. This one it could not, so its bytes are kept
    // under another name, and the notes file is gone either way.
    store->wipeAll();
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().starts_with("slate.json.corrupt-")) ++aside;
    EXPECT_EQ(aside, 1);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / SlateFiles::notesFile));
}

// --- Sync merges ------------------------------------------------------------------------------------

TEST_F(SlateNotesStoreTests, ASyncMergeRebuildsTheNotesInRecordOrderWithSyncedVersionsAndCallsNoHook) {
    // New notes go to the front, so syncRecords() lists these three in reverse: dropped, edited,
    // same.
    const Uuid same = noteWith("unchanged");
    const Uuid edited = noteWith("local text");
    const Uuid dropped = noteWith("gone elsewhere");
    store->flushPendingSave();
    const auto sameBefore = *store->note(same);
    auto records = store->syncRecords();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, dropped.lowercaseString());
    EXPECT_EQ(records[0].origin, "manual");

    const Uuid arrived = Uuid::random();
    const Date remoteAt = clock.now() + std::chrono::seconds(30);
    // Four records for four outcomes: a new note with an upper-case id and an unknown origin, a
    // note sent back unchanged, one changed elsewhere, and one whose id cannot be read and is left
    // out. The note "dropped" has no record and so disappears.
    const std::vector<SlateNoteRecord> merged = {
        {Text::uppercased(arrived.lowercaseString()), "From the phone", "manual", "remote body", "teleported", false,
         remoteAt, remoteAt},
        records[2],
        {edited.lowercaseString(), "", "manual", "remote text", "dictated", true, records[1].createdAt, remoteAt},
        {"not-a-uuid", "", "manual", "", "manual", false, remoteAt, remoteAt},
    };
    hooks.clear();
    // Taken after the flush, so the whole merge can be seen as a single write.
    const int writes = notesWrites();
    store->applySyncMerge(merged);
    EXPECT_TRUE(hooks.empty());
    EXPECT_EQ(notesWrites(), writes + 1);
    ASSERT_EQ(store->notes().size(), 3u);
    EXPECT_EQ(store->notes()[0].id, arrived);
    EXPECT_EQ(store->notes()[0].origin, SlateStore::Origin::manual); // an unknown origin
    EXPECT_THAT(labels(store->notes()[0]), ElementsAre(Label::synced));
    // The unchanged note moves from third to second place but keeps its history and dates, with no
    // synced version added.
    EXPECT_EQ(store->notes()[1], sameBefore);
    const auto& changedNote = store->notes()[2];
    EXPECT_EQ(changedNote.text, "remote text");
    // The origin is taken over here because the text changed too; a new origin alone would leave
    // the note as it is.
    EXPECT_EQ(changedNote.origin, SlateStore::Origin::dictated);
    EXPECT_TRUE(changedNote.pinned);
    EXPECT_EQ(changedNote.versions.back().label, Label::synced);
    EXPECT_EQ(changedNote.versions.back().at, remoteAt);
    EXPECT_FALSE(store->note(dropped));
    EXPECT_FALSE(store->activeNoteID()); // the active note was the dropped one

    // The records carry no pin: the record's own flag goes once, then nothing changes and nothing is written.
    store->applySyncMerge(store->syncRecords());
    EXPECT_FALSE(store->notes()[2].pinned);
    EXPECT_EQ(notesWrites(), writes + 2);
    // The store now gets back exactly what it holds, so repeated pulls come to rest and stop
    // writing.
    store->applySyncMerge(store->syncRecords());
    EXPECT_EQ(notesWrites(), writes + 2);

    store->applyMetaMerge({{Text::uppercased(same.lowercaseString()), std::nullopt, SlateNoteMeta::epoch, true,
                            remoteAt, false, SlateNoteMeta::epoch}});
    // The row came with an upper-case id and still applies to the note.
    EXPECT_TRUE(store->isPinned(same));
    EXPECT_TRUE(hooks.empty());
    EXPECT_TRUE(open()->isPinned(same));
}

// --- Property: random operations -------------------------------------------------------------------

TEST_F(SlateNotesStoreTests, AfterAnyOperationsTheFileDecodesToTheStateInMemoryAndNoNoteHasOverTwentyVersions) {
    // A fixed seed, so that a failing round comes back when the same program is run again.
    std::mt19937 random(20261214);
    const std::vector<std::string> texts = {"", "milk", "Crème brûlée for Zoë", "- [ ] eggs\n- [x] flour", "  ",
                                            std::string(300, 'a')};
    std::vector<std::string> collections;
    for (int round = 0; round < 600; ++round) {
        // Fetched anew in each round, since the operation before may have added, removed or
        // replaced notes.
        const auto& notes = store->notes();
        const auto pick = [&]() -> Uuid {
            // About one id in eight belongs to no note, so operations on unknown ids are mixed in.
            if (notes.empty() || random() % 8 == 0) return Uuid::random();
            return notes[random() % notes.size()].id;
        };
        // Six texts with three endings give 18 values, few enough that a note is often given the
        // text it already has. With a digit at the end, none of them is empty.
        const auto text = [&] { return texts[random() % texts.size()] + std::to_string(random() % 3); };
        // Thirteen equally likely values, two of which edit the text, so histories grow faster
        // than notes vanish.
        switch (random() % 13) {
        case 0: store->newNote(collections.empty() ? std::nullopt : std::optional(collections.front())); break;
        case 1:
        case 2: store->update(pick(), text()); break;
        case 3: store->rename(pick(), text()); break;
        case 4: store->deleteNote(pick()); break;
        case 5: {
            const Uuid id = pick();
            const auto* note = store->note(id);
            if (note && !note->versions.empty()) store->restore(id, note->versions[random() % note->versions.size()].id);
            break;
        }
        case 6: {
            const Uuid id = pick();
            const auto* note = store->note(id);
            // Passes the note's current text, because any other would be refused and the refined
            // version never made.
            store->applyRefinement(id, note ? note->text : "", text());
            break;
        }
        case 7: store->setPinned(pick(), random() % 2); break;
        case 8: collections.push_back(store->createCollection(text())); break;
        case 9: store->moveToCollection(pick(), collections.empty() ? std::nullopt : std::optional(collections.back())); break;
        case 10: store->sweepStaleDiscardableBlanks(); break;
        case 11: store->discardIfUntouchedBlank(pick()); break;
        // From 0 to 899 seconds, which falls on both sides of the 600-second window for versions.
        case 12: advance(static_cast<double>(random() % 900)); break;
        }
        // Edits wait for their delay, so without this the file could rightly lag behind the memory
        // it is compared with.
        store->flushPendingSave();
        // Every twentieth round and the last one compare the file and a freshly opened store with
        // memory; the limit of 20 versions below is checked after each round.
        if (round % 20 == 0 || round == 599) {
            ASSERT_EQ(notesOnDisk(), store->notes()) << "round " << round;
            const auto reopened = open();
            ASSERT_EQ(reopened->meta(), store->meta());
            ASSERT_EQ(reopened->collections(), store->collections());
        }
        for (const auto& note : store->notes()) ASSERT_LE(note.versions.size(), 20u);
    }
}

} // namespace
} // namespace scrivet::testing
