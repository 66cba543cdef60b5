// How the notes store comes to life from small folders: the files read entry by entry, the one-time
// migration of the legacy scratchpad, sign-out removing it; and writes that fail and are retried.

#include "SlateNotesStoreTesting.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include "Support/ChildProcess.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <set>

namespace scrivet::testing {
namespace {

using ::testing::ElementsAreArray;
using Label = SlateStore::VersionLabel;
using SlateLoadingTests = SlateStoreFixture;

// Made into std::string so that the tests can use the names as map keys, as set members and with
// +, as in notesFile + ".corrupt".
const std::string legacyFile(SlateFiles::legacyFile);
const std::string migratedFile(SlateFiles::migratedLegacyFile);
const std::string notesFile(SlateFiles::notesFile);
const std::string orgFile(SlateFiles::orgFile);

// Fixed ids, because the migration test compares them with the text a Python script prints.
// caughtID is lower case on purpose: it must be read, and written back in upper case.
const std::string firstID = "0F9C1D3E-2B4A-4C5D-8E6F-7A8B9C0D1E2F";
const std::string caughtID = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
const std::string emptyID = "2B3C4D5E-6F7A-4B9C-8D1E-2F3A4B5C6D7E";

// Three entries in file order: plain text, a caught take, an empty text.
const std::string legacyThree =
    R"([{"id":")" + firstID + R"(","text":"first","createdAt":10.5,"caught":false},)" +
    R"({"id":")" + caughtID + R"(","text":"caught take","createdAt":20,"caught":true,"extra":1},)" +
    R"({"id":")" + emptyID + R"(","text":"","createdAt":30,"caught":false}])";

// Builds one note object with a single version, both under fresh ids. The text is pasted in
// unescaped, so it must hold no quote or backslash. Origin and label are parameters so that a case
// can put an unknown word into either, which makes the store drop that note. "titleSource" and
// "appliedDurableTakeIDs" are left out; a note loads without them.
std::string noteJson(const std::string& text, const std::string& origin, const std::string& label) {
    return R"({"id":")" + Uuid::random().uppercaseString() + R"(","title":"","text":")" + text +
           R"(","createdAt":1,"modifiedAt":2,"pinned":false,"origin":")" + origin + R"(","versions":[{"id":")" +
           Uuid::random().uppercaseString() + R"(","label":")" + label + R"(","text":"t","at":1}]})";
}

// The names in a folder, with what follows ".corrupt-" cut off, since a test cannot know that
// ending: "slate.json.corrupt-x" becomes "slate.json.corrupt". Being a set, the result shows two
// such copies of one file as a single name.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        auto name = entry.path().filename().string();
        if (const auto aside = name.find(".corrupt-"); aside != std::string::npos) name = name.substr(0, aside) + ".corrupt";
        names.insert(name);
    }
    return names;
}

std::vector<std::string> textsOf(const std::vector<SlateStore::Note>& notes) {
    std::vector<std::string> texts;
    for (const auto& note : notes) texts.push_back(note.text);
    return texts;
}

// Each case gives the files to write, the texts expected in order and the names left afterwards. A
// notes file wins over the legacy file even when it is "[]" or broken, so the legacy entries
// cannot come back beside it. A legacy file that yields no note keeps its name and no notes file
// is made. In a notes file a bad note costs only itself.
TEST_F(SlateLoadingTests, EachFolderLoadsItsGoodNotesAndMigratesTheLegacyFileOnlyWithoutANotesFile) {
    const struct {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<std::string> texts;
        std::set<std::string> filesAfter;
    } cases[] = {
        {"no files", {}, {}, {}},
        {"legacy only", {{legacyFile, legacyThree}}, {"first", "caught take", ""}, {notesFile, migratedFile}},
        {"empty legacy list", {{legacyFile, "[]"}}, {}, {legacyFile}},
        {"legacy entry without caught",
         {{legacyFile, R"([{"id":")" + firstID + R"(","text":"x","createdAt":1}])"}}, {}, {legacyFile}},
        {"empty notes file beside legacy", {{notesFile, "[]"}, {legacyFile, legacyThree}}, {}, {notesFile, legacyFile}},
        {"one note of unknown origin among good ones",
         {{notesFile, "[" + noteJson("kept 1", "manual", "edited") + "," + noteJson("lost", "typed", "edited") + "," +
                          noteJson("kept 2", "captured", "synced") + "]"},
          {legacyFile, legacyThree}},
         {"kept 1", "kept 2"},
         {notesFile, legacyFile}},
        {"one note with an unknown version label",
         {{notesFile, "[" + noteJson("lost", "manual", "typed") + "," + noteJson("kept", "dictated", "refined") + "]"}},
         {"kept"},
         {notesFile}},
        {"notes file that is no JSON beside legacy", {{notesFile, "[{"}, {legacyFile, legacyThree}}, {}, {notesFile, legacyFile}},
    };
    for (const auto& c : cases) {
        // Releases the store of the previous case before the folder is cleared, so that it cannot
        // write into the next case's files.
        emptyFolder();
        for (const auto& [name, bytes] : c.files) folder.write(name, bytes);
        store = open();
        EXPECT_THAT(textsOf(store->notes()), ElementsAreArray(c.texts)) << c.name;
        EXPECT_TRUE(store->collections().empty()) << c.name;
        EXPECT_TRUE(store->meta().empty()) << c.name;
        EXPECT_FALSE(store->activeNoteID()) << c.name;
        // Dropping bad notes does not mark the store as changed, and a migration has already been
        // written by the time open() returns.
        EXPECT_FALSE(store->hasPendingSave()) << c.name;
        EXPECT_EQ(filesIn(folder.path()), c.filesAfter) << c.name;
        // In the migration case the first store read the legacy file and this one reads
        // slate.json, so both ways must give the same texts.
        EXPECT_EQ(textsOf(open()->notes()), textsOf(store->notes())) << c.name << ": reopened";
    }
}

// Legacy entries hold fewer fields than notes, so this fixes how the rest is filled in. "caught"
// decides the origin: true gives captured, false gives manual. The unknown key "extra" in the
// second entry does no harm.
TEST_F(SlateLoadingTests, MigratedEntriesBecomeUntitledNotesWithACreatedVersionAndPythonReadsTheirDates) {
    folder.write(legacyFile, legacyThree);
    store = open();
    const auto& notes = store->notes();
    ASSERT_EQ(notes.size(), 3u);
    for (const auto& note : notes) {
        EXPECT_EQ(note.title, "");
        EXPECT_EQ(note.titleSource, "manual");
        // A legacy entry has a single date, which serves as both creation and change date.
        EXPECT_EQ(note.modifiedAt, note.createdAt);
        EXPECT_FALSE(note.pinned);
        EXPECT_TRUE(note.appliedDurableTakeIDs.empty());
    }
    EXPECT_EQ(notes[0].id, Uuid::parse(firstID));
    EXPECT_EQ(notes[1].id, Uuid::parse(caughtID)); // a lower-case id is read too
    EXPECT_EQ(notes[0].origin, SlateStore::Origin::manual);
    EXPECT_EQ(notes[1].origin, SlateStore::Origin::captured);
    // Legacy dates already count seconds from the reference date, so 10.5 is taken over without
    // any shift.
    EXPECT_EQ(notes[0].createdAt, *ReferenceDate::fromSeconds(10.5));
    ASSERT_EQ(notes[0].versions.size(), 1u);
    EXPECT_EQ(notes[0].versions[0].label, Label::created);
    EXPECT_EQ(notes[0].versions[0].text, "first");
    EXPECT_EQ(notes[0].versions[0].at, notes[0].createdAt);
    EXPECT_TRUE(notes[2].versions.empty()); // an empty text has no version
    EXPECT_EQ(*AtomicFile::read(folder.path() / migratedFile), legacyThree); // renamed, not changed

    // A second JSON reader checks the file itself, so that an error made alike in the store's
    // encoder and decoder would still show.
    const auto run = testsupport::runPythonSource(R"(
import json, sys
notes = json.load(open(sys.argv[1] + "/slate.json", encoding="utf-8"))
for note in notes:
    print(note["id"], note["createdAt"], note["modifiedAt"], note["origin"], [v["label"] for v in note["versions"]])
)", {folder.path().string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The legacy file has 20 and Python prints 20.0, so the dates are written as floating-point
    // numbers. The id that came in lower case is now in upper case, and the note with empty text
    // has an empty version list.
    EXPECT_EQ(run.out, firstID + " 10.5 10.5 manual ['created']\n" + Text::uppercased(caughtID) +
                           " 20.0 20.0 captured ['created']\n" + emptyID + " 30.0 30.0 manual []\n");
}

TEST_F(SlateLoadingTests, SignOutDeletesTheLegacyFileUnderEitherNameSoTheNextAccountStartsEmpty) {
    // The two contents lead to the two names: three entries are migrated and their file is
    // renamed, while "[]" migrates nothing and stays under the legacy name. The wipe has to remove
    // either.
    for (const std::string& legacy : {legacyThree, std::string("[]")}) {
        emptyFolder();
        folder.write(legacyFile, legacy);
        store = open();
        // A pin is stored for any id, even one without a note, so this puts the organisation file
        // on disk for the wipe to remove as well.
        store->setPinned(Uuid::random(), true);
        store->wipeAll();
        EXPECT_TRUE(filesIn(folder.path()).empty()) << legacy;
        // The next store must find nothing to migrate, and opening it must not create a file.
        store = open();
        EXPECT_TRUE(store->notesEmpty()) << legacy;
        EXPECT_TRUE(filesIn(folder.path()).empty()) << legacy;
    }
}

// The collection "c2" has no name and the third row lacks "pinnedModifiedAt"; each is dropped
// alone. Of the two rows that stay, one has no "collectionID" key and the other has null there,
// and both read as unfiled.
TEST_F(SlateLoadingTests, OrganisationRowsAndCollectionsThatDoNotDecodeAreLeftOutAndTheRestStays) {
    const auto note = fileNote("n", "", 1);
    // Rows are looked up by the note's id in lower case, whereas slate.json holds ids in upper
    // case.
    const std::string id = note.id.lowercaseString();
    const std::string other = Uuid::random().lowercaseString();
    const std::string third = Uuid::random().lowercaseString();
    folder.write(notesFile, SlateFiles::encodeNotes({note}));
    folder.write(orgFile,
                 R"({"collections":[{"id":"c1","name":"Home","modifiedAt":1},{"id":"c2","modifiedAt":1}],"meta":[)"
                 R"({"noteID":")" + id + R"(","collectionModifiedAt":1,"pinned":true,"pinnedModifiedAt":2,"archived":false,"archivedModifiedAt":0},)"
                 R"({"noteID":")" + other + R"(","collectionID":null,"collectionModifiedAt":1,"pinned":false,"pinnedModifiedAt":2,"archived":true,"archivedModifiedAt":3},)"
                 R"({"noteID":")" + third + R"(","collectionID":"c1","collectionModifiedAt":1,"pinned":true,"archived":false,"archivedModifiedAt":0}]})");
    // Set up before open(), because dropped entries are logged while the files are read.
    ScopedMemoryLog log;
    store = open();
    EXPECT_EQ(store->collections(), (std::vector<SlateCollectionRecord>{{"c1", "Home", *ReferenceDate::fromSeconds(1)}}));
    ASSERT_EQ(store->meta().size(), 2u); // the row without "pinnedModifiedAt" is left out
    EXPECT_FALSE(store->meta().at(id).collectionID);
    EXPECT_TRUE(store->isPinned(note.id));
    EXPECT_FALSE(store->meta().at(other).collectionID);
    EXPECT_TRUE(store->meta().at(other).archived);
    EXPECT_FALSE(store->meta().contains(third));
    // One collection and one row make the count of 2.
    EXPECT_TRUE(log.sink().contains("entries dropped file=slate_org.json dropped=2"));

    // The file is moved aside, whole, before the store first replaces it.
    const std::string original = *AtomicFile::read(folder.path() / orgFile);
    // The first change to the organisation since loading, and so the first time the file is
    // replaced.
    store->setArchived(note.id, true);
    // Stays empty if no file was moved aside, in which case the comparison with the original bytes
    // fails.
    std::optional<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().filename().string().starts_with("slate_org.json.corrupt-")) aside = AtomicFile::read(entry.path());
    EXPECT_EQ(aside, original);
}

TEST_F(SlateLoadingTests, ABadNoteIsLoggedAndTheWholeFileIsMovedAsideBeforeTheFirstWrite) {
    // "typed" is not a known origin, so the second note cannot be decoded.
    const std::string bytes = "[" + noteJson("kept", "manual", "edited") + "," + noteJson("lost", "typed", "edited") + "]";
    folder.write(notesFile, bytes);
    ScopedMemoryLog log;
    store = open();
    EXPECT_TRUE(log.sink().contains("entries dropped file=slate.json dropped=1"));
    // A rename is saved at once, so the first write happens here and no clock has to be advanced.
    store->rename(store->notes().front().id, "Renamed");
    EXPECT_EQ(filesIn(folder.path()), (std::set<std::string>{notesFile, notesFile + ".corrupt"}));
    // The new file holds just the note that could be read. The lost one survives in the moved file
    // alone, which is why the move has to come before the write.
    EXPECT_THAT(textsOf(notesOnDisk()), ElementsAreArray({"kept"}));
}

TEST_F(SlateLoadingTests, AFailedWriteIsLoggedKeptDirtyAndWrittenByTheNextSaveOfEitherFileOrAtQuit) {
    ScopedMemoryLog log;
    // The fixture's writer now throws before it counts, so notesWrites() and orgWrites() count
    // successful writes only.
    failWrites = true;
    const Uuid id = store->newNote();
    EXPECT_TRUE(log.sink().contains("write failed file=slate.json error=\"disk full\""));
    // The failed save leaves the notes marked as unsaved. Without that mark the pin below would
    // write the organisation file alone and the new note would be lost at quit.
    EXPECT_TRUE(store->hasPendingSave());
    failWrites = false;
    store->setPinned(id, true); // an organisation save writes the dirty notes too
    EXPECT_EQ(orgWrites(), 1);
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(notesOnDisk().size(), 1u);
    EXPECT_FALSE(store->hasPendingSave());

    failWrites = true;
    store->createCollection("Home");
    EXPECT_TRUE(store->hasPendingSave());
    failWrites = false;
    store->flushPendingSave(); // at quit
    EXPECT_EQ(orgWrites(), 2);
    // Still 1: only the organisation was unsaved this time, so the flush leaves the notes file
    // alone.
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_EQ(open()->collections(), store->collections());
    EXPECT_FALSE(store->hasPendingSave());

    // A migration whose write failed keeps the legacy file until the notes are written.
    emptyFolder();
    folder.write(legacyFile, legacyThree);
    failWrites = true;
    store = open();
    // The entries are in memory but not yet in slate.json. Renaming the legacy file now would
    // leave no file from which the next start could load them.
    EXPECT_EQ(filesIn(folder.path()), std::set<std::string>{legacyFile});
    failWrites = false;
    store->flushPendingSave();
    EXPECT_EQ(filesIn(folder.path()), (std::set<std::string>{notesFile, migratedFile}));
    EXPECT_EQ(notesOnDisk(), store->notes());
}

TEST_F(SlateLoadingTests, RestoringTheOldestOfTwentyVersionsBringsBackItsText) {
    // The text differs from every version below, so restoring has to save it as a version first.
    auto note = fileNote("", "current, not yet versioned", 100);
    for (int i = 0; i < 20; ++i)
        note.versions.push_back({Uuid::random(), Label::edited, "v" + std::to_string(i), std::nullopt,
                                 *ReferenceDate::fromSeconds(i)});
    openWith({note});
    // The snapshot of the current text pushes the chosen version out of the last 20 before it is used.
    store->restore(note.id, note.versions.front().id);
    const auto& restored = *store->note(note.id);
    EXPECT_EQ(restored.text, "v0");
    // Twenty versions v0 to v19 plus the snapshot make 21, so v0 is dropped; the restored version
    // makes 21 again, so v1 is dropped. That leaves v2 to v19 at 0 to 17, the snapshot at 18 and
    // the restored version at 19. The text of v0 must therefore be copied before the first trim.
    ASSERT_EQ(restored.versions.size(), 20u);
    EXPECT_EQ(restored.versions[18].text, "current, not yet versioned");
    EXPECT_EQ(restored.versions[19].label, Label::restored);
    EXPECT_EQ(restored.versions[19].text, "v0");
    EXPECT_EQ(notesOnDisk().front().text, "v0");
}

} // namespace
} // namespace scrivet::testing
