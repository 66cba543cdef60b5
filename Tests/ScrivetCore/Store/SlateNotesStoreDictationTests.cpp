#include "SlateNotesStoreTesting.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include "Support/ChildProcess.hpp"

#include <gmock/gmock.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <functional>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivet::testing {
namespace {

using ::testing::ElementsAre;
using Label = SlateStore::VersionLabel;
using Origin = SlateStore::Origin;

class SlateDictationTests : public SlateStoreFixture {
protected:
    // A note with text and a title, made through the editor's operations, a second later than the last.
    Uuid titled(const std::string& title, const std::string& text = "text") {
        advance(1);
        const Uuid id = noteWith(text);
        store->rename(id, title);
        return id;
    }
    std::vector<Label> labels(const Uuid& id) {
        std::vector<Label> result;
        for (const auto& version : store->note(id)->versions) result.push_back(version.label);
        return result;
    }
    std::size_t countOrigin(Origin origin) {
        return static_cast<std::size_t>(std::count_if(store->notes().begin(), store->notes().end(),
                                                       [&](const auto& note) { return note.origin == origin; }));
    }
    void settle() {
        store->flushPendingSave();
        hooks.clear();
        writes.clear();
        syncs.clear();
    }
};

// --- Live dictation ---------------------------------------------------------------------------------

TEST_F(SlateDictationTests, PlainDictationGoesToTheTargetTheEditorOrANewNote) {
    const Uuid open = titled("Open", "first");
    settle();

    // No target: a new note at the top, active, with one dictated version holding text and transcript.
    const auto made = store->applyDictation("hello there", "hello there um", std::nullopt);
    ASSERT_TRUE(made);
    EXPECT_NE(*made, open);
    EXPECT_EQ(store->notes().front().id, *made);
    EXPECT_EQ(store->activeNoteID(), made);
    const auto& fresh = store->notes().front();
    EXPECT_EQ(fresh.origin, Origin::dictated);
    EXPECT_EQ(fresh.text, "hello there");
    ASSERT_EQ(fresh.versions.size(), 1u);
    EXPECT_EQ(fresh.versions[0].label, Label::dictated);
    EXPECT_EQ(fresh.versions[0].raw, "hello there um");
    EXPECT_EQ(notesOnDisk(), store->notes()); // written at once
    EXPECT_THAT(hooks, ElementsAre("mutate"));

    // The target is open and the editor takes the text: the store changes nothing itself.
    store->setActiveNoteID(open);
    std::vector<std::string> inserted;
    bool accepts = true;
    store->insertAtCursor = [&](const std::string& text) {
        inserted.push_back(text);
        return accepts;
    };
    settle();
    const auto notesBefore = store->notes();
    EXPECT_EQ(store->applyDictation("at the caret", "raw", open), open);
    EXPECT_THAT(inserted, ElementsAre("at the caret"));
    EXPECT_EQ(store->notes(), notesBefore);
    EXPECT_TRUE(hooks.empty());
    EXPECT_EQ(notesWrites(), 0);

    // The editor refuses: appended after a blank line with a dictated version.
    accepts = false;
    EXPECT_EQ(store->applyDictation("appended", "appended raw", open), open);
    EXPECT_EQ(store->note(open)->text, "first\n\nappended");
    EXPECT_EQ(store->note(open)->versions.back().raw, "appended raw");
    EXPECT_EQ(labels(open).back(), Label::dictated);

    // A target that is gone: a new note with a new id.
    const Uuid gone = Uuid::random();
    const auto other = store->applyDictation("lost target", std::nullopt, gone);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, gone);
    EXPECT_EQ(store->note(*other)->text, "lost target");
}

TEST_F(SlateDictationTests, DictationJoinsAfterExactlyOneBlankLineAndTurnsACaughtNoteDictated) {
    struct Case {
        std::string before;
        std::string joined;
    };
    const std::vector<Case> cases = {
        {"", "milk"},
        {"eggs", "eggs\n\nmilk"},
        {"eggs\n\n", "eggs\n\n\n\nmilk"},
        {" eggs ", " eggs \n\nmilk"},
    };
    for (const auto& c : cases) {
        const Uuid id = store->capture(c.before);
        store->setActiveNoteID(std::nullopt);
        EXPECT_EQ(store->appendDictation("milk", "raw milk", id), id);
        EXPECT_EQ(store->note(id)->text, c.joined) << c.before;
        EXPECT_EQ(store->note(id)->origin, Origin::dictated);
        EXPECT_EQ(store->activeNoteID(), id);
        EXPECT_THAT(labels(id), ElementsAre(Label::created, Label::dictated));
    }
}

TEST_F(SlateDictationTests, SpokenCommandsLandTheBodyAndRecordTheWholeTake) {
    const Uuid groceries = titled("Groceries", "eggs");
    const Uuid target = titled("Other", "other");

    EXPECT_EQ(store->applyDictation("Add to groceries: milk", "add to groceries milk", target), groceries);
    EXPECT_EQ(store->note(groceries)->text, "eggs\n\nmilk");
    EXPECT_EQ(store->note(groceries)->versions.back().raw, "add to groceries milk");
    EXPECT_EQ(store->activeNoteID(), groceries);

    const auto unmatched = store->applyDictation("Add to hardware: nails", "raw", target);
    ASSERT_TRUE(unmatched);
    EXPECT_NE(*unmatched, target);
    EXPECT_EQ(store->note(*unmatched)->text, "nails");

    const auto blank = store->applyDictation("New note", "new note", target);
    ASSERT_TRUE(blank);
    EXPECT_EQ(store->note(*blank)->text, "");
    ASSERT_EQ(store->note(*blank)->versions.size(), 1u);
    EXPECT_EQ(store->note(*blank)->versions[0].label, Label::dictated);

    // No separator: plain dictation into the target, or a new note without one.
    EXPECT_EQ(store->applyDictation("add to groceries", "raw", target), target);
    EXPECT_EQ(store->note(target)->text, "other\n\nadd to groceries");
    const auto plain = store->applyDictation("add to groceries", "raw", std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_NE(*plain, groceries);
    EXPECT_EQ(store->note(groceries)->text, "eggs\n\nmilk");
}

TEST_F(SlateDictationTests, AChecklistConvertsTheTargetAndNeverAnotherNoteWhenTheTargetIsGone) {
    EXPECT_EQ(store->applyDictation("Make this a checklist", "raw", std::nullopt), std::nullopt);
    EXPECT_TRUE(store->notes().empty());

    const Uuid plain = titled("Plain", "bread\nbutter");
    const Uuid pinned = titled("Pinned", "keep\nthis");
    store->setPinned(pinned, true);
    store->setActiveNoteID(plain);
    settle();

    // A named target that was deleted converts nothing.
    const auto before = store->notes();
    EXPECT_EQ(store->applyDictation("Make this a checklist", "raw", Uuid::random()), std::nullopt);
    EXPECT_EQ(store->notes(), before);

    // The target: converted through the editor's path, the active note kept, saved after the debounce.
    EXPECT_EQ(store->applyDictation("Make this a checklist", "raw", plain), plain);
    EXPECT_EQ(store->note(plain)->text, "- [ ] bread\n- [ ] butter");
    EXPECT_EQ(labels(plain).back(), Label::edited);
    EXPECT_EQ(store->activeNoteID(), plain);
    EXPECT_EQ(notesWrites(), 0);
    advance(0.5);
    EXPECT_EQ(notesWrites(), 1);

    // No target at all: the first note in display order, the pinned one.
    EXPECT_EQ(store->applyDictation("Make this a checklist", "raw", std::nullopt), pinned);
    EXPECT_EQ(store->note(pinned)->text, "- [ ] keep\n- [ ] this");
}

// --- Caught notes -----------------------------------------------------------------------------------

TEST_F(SlateDictationTests, TheFiftyFirstCaughtNoteEvictsTheLeastRecentlyModifiedUnpinnedOne) {
    const Uuid pinnedCaught = store->capture("pinned");
    store->setPinned(pinnedCaught, true);
    const Uuid dictated = store->appendDictation("dictated", std::nullopt, std::nullopt);
    std::vector<Uuid> caught;
    for (int i = 0; i < 50; ++i) {
        advance(1);
        caught.push_back(store->capture("caught " + std::to_string(i)));
    }
    // The oldest one is touched again, so the second oldest is now the least recently modified.
    advance(1);
    store->update(caught[0], "touched");
    store->setActiveNoteID(caught[1]);
    settle();

    advance(1);
    const Uuid newest = store->capture("newest");
    EXPECT_EQ(store->note(caught[1]), nullptr);
    EXPECT_EQ(countOrigin(Origin::captured), 51u); // 50 unpinned and the pinned one
    EXPECT_NE(store->note(pinnedCaught), nullptr);
    EXPECT_NE(store->note(dictated), nullptr);
    EXPECT_NE(store->note(caught[0]), nullptr);
    EXPECT_EQ(store->notes().front().id, newest);
    EXPECT_EQ(store->activeNoteID(), std::nullopt); // the evicted note was open
    EXPECT_THAT(hooks, ElementsAre("delete " + caught[1].lowercaseString(), "mutate"));
    EXPECT_EQ(notesOnDisk(), store->notes());
}

TEST_F(SlateDictationTests, CaughtNotesOfTheSameMomentGoFromTheBottomAndASyncSurplusGoesAtOnce) {
    // The clock stands still: every candidate ties, so the lowest in the list goes first.
    std::vector<SlateNoteRecord> records;
    std::vector<std::string> ids;
    const Date at = *Iso8601::parse("2026-02-01T00:00:00Z");
    for (int i = 0; i < 53; ++i) {
        const Uuid id = Uuid::random();
        ids.push_back(id.lowercaseString());
        records.push_back({id.lowercaseString(), "", "manual", "synced " + std::to_string(i), "captured", false, at, at});
    }
    store->applySyncMerge(records);
    settle();
    store->capture("one more");
    EXPECT_THAT(hooks, ElementsAre("delete " + ids[52], "delete " + ids[51], "delete " + ids[50],
                                   "delete " + ids[49], "mutate"));
    EXPECT_EQ(countOrigin(Origin::captured), 50u);
}

TEST_F(SlateDictationTests, ClearingRemovesUnpinnedCaughtNotesOnlyAndForgetsAnOpenOne) {
    const Uuid kept = store->capture("pinned");
    store->setPinned(kept, true);
    settle();
    store->clearCaptured(); // nothing to remove, still written
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_TRUE(hooks.empty());

    const Uuid first = store->capture("first");
    const Uuid becameDictated = store->capture("second");
    store->appendDictation("more", std::nullopt, becameDictated);
    const Uuid last = store->capture("last");
    store->setActiveNoteID(first);
    settle();
    store->clearCaptured();
    EXPECT_THAT(hooks, ElementsAre("delete " + last.lowercaseString(), "delete " + first.lowercaseString()));
    EXPECT_EQ(store->activeNoteID(), std::nullopt);
    EXPECT_NE(store->note(kept), nullptr);
    EXPECT_NE(store->note(becameDictated), nullptr);
    EXPECT_EQ(store->notes().size(), 2u);

    const Uuid another = store->capture("another");
    store->setActiveNoteID(becameDictated);
    store->clearCaptured();
    EXPECT_EQ(store->note(another), nullptr);
    EXPECT_EQ(store->activeNoteID(), becameDictated);
}

// --- Durable takes ----------------------------------------------------------------------------------

TEST_F(SlateDictationTests, ADurableTakeLandsOnceWhateverTheCaseOfItsIdAndItsNoteBearsTheId) {
    const std::string take = "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B";
    const Uuid deleted = Uuid::random();
    const auto landed = store->applyDurableDictation("hello", "raw hello", deleted, take);
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed->lowercaseString(), Text::lowercased(take));
    EXPECT_EQ(store->activeNoteID(), landed);
    EXPECT_THAT(store->note(*landed)->appliedDurableTakeIDs, ElementsAre(Text::lowercased(take)));
    EXPECT_THAT(syncs, ElementsAre("file", "folder"));
    EXPECT_EQ(notesOnDisk(), store->notes());

    store->update(*landed, "edited since");
    settle();
    const auto before = store->notes();
    EXPECT_EQ(store->applyDurableDictation("hello", "raw hello", deleted, Text::lowercased(take)), landed);
    EXPECT_EQ(store->notes(), before);
    EXPECT_TRUE(hooks.empty());
    EXPECT_TRUE(syncs.empty());

    EXPECT_EQ(store->applyDurableDictation("hello", "raw", deleted, "not-a-take"), std::nullopt);
    EXPECT_EQ(store->notes(), before);
}

// The open note's editor takes a durable take at its caret: the note bears the take, holds a dictated
// version with what was heard, and is written durably; a failed write undoes the insertion, and an editor
// that left the note unchanged gets the take appended.
TEST_F(SlateDictationTests, ADurableTakeIntoTheOpenNoteLandsAtTheCaretOnceAndDurably) {
    const Uuid open = titled("Plan", "Call  today");
    store->setActiveNoteID(open);
    settle();
    bool editorWrites = true;
    store->insertAtCursor = [&](const std::string& text) {
        if (editorWrites) store->update(open, "Call " + text + " today");
        return true;
    };
    const std::string take = Uuid::random().lowercaseString();
    EXPECT_EQ(store->applyDurableDictation("Zoë", "zoe", open, take), open);
    EXPECT_EQ(store->note(open)->text, "Call Zoë today");
    EXPECT_THAT(store->note(open)->appliedDurableTakeIDs, ElementsAre(take));
    EXPECT_EQ(store->note(open)->versions.back().label, Label::dictated);
    EXPECT_EQ(store->note(open)->versions.back().raw, "zoe");
    EXPECT_THAT(syncs, ElementsAre("file", "folder"));
    EXPECT_EQ(notesOnDisk(), store->notes());
    // Replayed: nothing more.
    settle();
    EXPECT_EQ(store->applyDurableDictation("Zoë", "zoe", open, take), open);
    EXPECT_EQ(store->note(open)->text, "Call Zoë today");
    EXPECT_TRUE(syncs.empty());

    // The write fails: the note is as it was, so the take lands afresh later.
    store->update(open, "Call  today");
    settle();
    const auto before = store->notes();
    failFolderSync = true;
    EXPECT_EQ(store->applyDurableDictation("Ada", "ada", open, Uuid::random().lowercaseString()), std::nullopt);
    EXPECT_EQ(store->notes(), before);
    failFolderSync = false;

    // The editor wrote nothing into this note: appended, never lost.
    editorWrites = false;
    EXPECT_EQ(store->applyDurableDictation("Ada", "ada", open, Uuid::random().lowercaseString()), open);
    EXPECT_EQ(store->note(open)->text, "Call  today\n\nAda");
}

TEST_F(SlateDictationTests, DurableCommandsLandInTheirNoteOrTheTakeIdNote) {
    const Uuid groceries = titled("Groceries", "eggs");
    const Uuid other = titled("Other", "one\ntwo");
    const auto take = [] { return Uuid::random(); };

    const Uuid t1 = take();
    EXPECT_EQ(store->applyDurableDictation("Add to groceries: milk", "raw", other, t1.lowercaseString()), groceries);
    EXPECT_EQ(store->note(groceries)->text, "eggs\n\nmilk");
    EXPECT_THAT(store->note(groceries)->appliedDurableTakeIDs, ElementsAre(t1.lowercaseString()));

    const Uuid t2 = take();
    EXPECT_EQ(store->applyDurableDictation("Add to hardware: nails", "raw", other, t2.lowercaseString()), t2);
    EXPECT_EQ(store->note(t2)->text, "nails");

    const Uuid t3 = take();
    EXPECT_EQ(store->applyDurableDictation("New note", "raw", other, t3.lowercaseString()), t3);
    EXPECT_EQ(store->note(t3)->text, "");
    EXPECT_TRUE(store->note(t3)->versions.empty());

    // A checklist whose target is gone leaves an empty note with the take's id and converts nothing.
    const auto before = *store->note(other);
    const Uuid t4 = take();
    EXPECT_EQ(store->applyDurableDictation("Make this a checklist", "raw", Uuid::random(), t4.lowercaseString()), t4);
    EXPECT_EQ(store->note(t4)->text, "");
    EXPECT_EQ(*store->note(other), before);

    const Uuid t5 = take();
    EXPECT_EQ(store->applyDurableDictation("Make this a checklist", "checklist raw", other, t5.lowercaseString()), other);
    EXPECT_EQ(store->note(other)->text, "- [ ] one\n- [ ] two");
    EXPECT_EQ(store->note(other)->versions.back().label, Label::edited);
    EXPECT_EQ(store->note(other)->versions.back().raw, "checklist raw");
    EXPECT_THAT(store->note(other)->appliedDurableTakeIDs, ElementsAre(t5.lowercaseString()));
    EXPECT_EQ(store->activeNoteID(), other);
    EXPECT_EQ(notesOnDisk(), store->notes());
}

TEST_F(SlateDictationTests, AChecklistTakeOnAnEmptyStoreLeavesAnEmptyNoteWithTheTakeId) {
    const Uuid take = Uuid::random();
    EXPECT_EQ(store->applyDurableDictation("Make this a checklist", "raw", Uuid::random(), take.lowercaseString()), take);
    ASSERT_EQ(store->notes().size(), 1u);
    EXPECT_TRUE(store->notes().front().versions.empty());
}

TEST_F(SlateDictationTests, WhenTheFolderCannotBeSyncedEveryDurableLandingFailsAndLeavesTheStateAsItWas) {
    const Uuid groceries = titled("Groceries", "eggs");
    const Uuid caught = store->capture("caught");
    store->setActiveNoteID(groceries);
    settle();
    failFolderSync = true;
    const auto before = store->notes();
    const std::vector<std::pair<std::string, Uuid>> takes = {
        {"plain words", caught},         {"plain words", Uuid::random()},    {"New note about lunch", caught},
        {"Add to groceries: milk", caught}, {"Make this a checklist", groceries}, {"Make this a checklist", Uuid::random()},
    };
    for (const auto& [text, target] : takes) {
        EXPECT_EQ(store->applyDurableDictation(text, "raw", target, Uuid::random().lowercaseString()), std::nullopt)
            << text;
        EXPECT_EQ(store->notes(), before) << text;
        EXPECT_EQ(store->activeNoteID(), groceries) << text;
    }
    EXPECT_TRUE(hooks.empty());

    // The failed take left no trace: it lands afresh once the folder can be synced.
    failFolderSync = false;
    const std::string take = Uuid::random().lowercaseString();
    EXPECT_EQ(store->applyDurableDictation("plain words", "raw", caught, take), caught);
    EXPECT_EQ(store->note(caught)->origin, Origin::dictated);
    EXPECT_EQ(notesOnDisk(), store->notes());
}

TEST_F(SlateDictationTests, ADurableLandingLeavesAWaitingDebouncedSaveToRun) {
    const Uuid id = noteWith("typing");
    store->flushPendingSave();
    store->update(id, "typing more");
    writes.clear();
    store->applyDurableDictation("durable", "raw", id, Uuid::random().lowercaseString());
    EXPECT_EQ(notesWrites(), 1);
    EXPECT_TRUE(store->hasPendingSave());
    advance(0.5);
    EXPECT_EQ(notesWrites(), 2);
}

// --- Seen from outside -----------------------------------------------------------------------------

// Whether a tracer is attached to this process.
bool traced() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) != 0;
    return false;
}

// Under strace, a child lands a durable take and then says so: the file is renamed into place, then
// the file and its folder are synced, all before the landing returns.
TEST_F(SlateDictationTests, StraceSeesTheFileAndTheFolderSyncedBeforeADurableLandingReturns) {
    if (testsupport::runCommand("command -v strace").status != 0) GTEST_SKIP() << "no strace";
    store.reset();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < 1000 && !traced(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ManualClock childClock{*Iso8601::parse("2026-03-01T12:00:00Z")};
        RunLoop childQueue;
        auto notes = SlateNotesStore::create({folder.path(), 0.5, {}, {}}, childClock, childQueue);
        notes->applyDurableDictation("Zoë", "raw", Uuid::random(), Uuid::random().lowercaseString());
        const char marker[] = "landing-returned";
        const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (sink < 0 || ::write(sink, marker, sizeof marker - 1) < 0) ::_exit(2);
        ::_exit(0);
    }
    testsupport::TemporaryDirectory scratch;
    const auto out = scratch.path() / "trace";
    const auto run = testsupport::runCommand("strace -qq -y -e trace=fsync,rename,renameat,renameat2,write -p " +
                                             std::to_string(child) + " -o " + testsupport::shellWord(out.string()));
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.err;

    std::vector<std::string> lines;
    std::istringstream trace(testsupport::fileText(out));
    for (std::string line; std::getline(trace, line);) lines.push_back(line);
    const std::string file = (folder.path() / SlateFiles::notesFile).string();
    const std::string dir = folder.path().string();
    const auto at = [&](auto predicate, std::size_t from) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (predicate(lines[i])) return i;
        return lines.size();
    };
    const auto renamed = at([&](const std::string& l) { return l.starts_with("rename") && l.find(file) != std::string::npos; }, 0);
    const auto fileSynced = at([&](const std::string& l) { return l.starts_with("fsync(") && l.find("<" + file + ">") != std::string::npos; }, renamed);
    const auto folderSynced = at([&](const std::string& l) { return l.starts_with("fsync(") && l.find("<" + dir + ">") != std::string::npos; }, fileSynced);
    const auto returned = at([&](const std::string& l) { return l.find("landing-returned") != std::string::npos; }, 0);
    EXPECT_LT(renamed, fileSynced) << testsupport::fileText(out);
    EXPECT_LT(fileSynced, folderSynced) << testsupport::fileText(out);
    EXPECT_LT(folderSynced, returned) << testsupport::fileText(out);
    EXPECT_LT(returned, lines.size()) << testsupport::fileText(out);
}

// --- A process killed while it saves ----------------------------------------------------------------

// The child of the test below, a fresh process: lands durable takes, dictation and caught takes in a
// loop and reports each durable take once it returned, until it is killed. A fresh process rather than
// a fork, since a forked child of this threaded program has none of the shared pool's threads that
// the store's background writes run on.
TEST(SlateDictationKillChild, LandsTakesUntilKilled) {
    const char* folder = std::getenv("SCRIVET_SLATE_KILL_FOLDER");
    const char* report = std::getenv("SCRIVET_SLATE_KILL_PIPE");
    if (!folder || !report) GTEST_SKIP() << "run by SlateDictationTests.AProcessKilledWhileSaving…";
    const int reportTo = std::atoi(report);
    ManualClock childClock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop childQueue;
    auto notes = SlateNotesStore::create({folder, 0.5, {}, {}}, childClock, childQueue);
    std::optional<Uuid> last;
    for (int i = 0; i < 400; ++i) {
        childClock.advance(std::chrono::duration_cast<Duration>(std::chrono::seconds(1)));
        const std::string take = Uuid::random().lowercaseString();
        const auto landed = notes->applyDurableDictation("Zoë's café at 12 rue de l'Église, take " + std::to_string(i),
                                                         "raw", last.value_or(Uuid::random()), take);
        if (landed) {
            last = landed;
            if (::write(reportTo, take.data(), take.size()) != static_cast<ssize_t>(take.size())) ::_exit(1);
        }
        notes->applyDictation("Añadir to the list: crème fraîche", std::nullopt, last);
        notes->capture("caught " + std::to_string(i));
    }
    ::pause();
}

// A child lands takes in a loop (above) and is killed at a random moment after a few reported takes.
// The file then decodes and holds every reported take.
TEST_F(SlateDictationTests, AProcessKilledWhileSavingLeavesAFileThatDecodesWithEveryReportedTake) {
    store.reset();
    std::mt19937 random(4711);
    std::set<std::string> reported;
    for (int round = 0; round < 10; ++round) {
        int pipeEnds[2];
        ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
        ::fcntl(pipeEnds[1], F_SETFD, 0); // the child's end stays open across its exec
        const pid_t child = testsupport::spawnTest("SlateDictationKillChild.LandsTakesUntilKilled",
                                                   {"SCRIVET_SLATE_KILL_FOLDER=" + folder.path().string(),
                                                    "SCRIVET_SLATE_KILL_PIPE=" + std::to_string(pipeEnds[1])});
        ::fcntl(pipeEnds[1], F_SETFD, FD_CLOEXEC);
        ASSERT_GT(child, 0);
        ::close(pipeEnds[1]);
        // Wait for a few reported takes, then kill somewhere inside the following work.
        const int wanted = 1 + static_cast<int>(random() % 6);
        std::string buffer(36, '\0');
        for (int i = 0; i < wanted; ++i) {
            ASSERT_EQ(::read(pipeEnds[0], buffer.data(), buffer.size()), 36);
            reported.insert(buffer);
        }
        ::usleep(static_cast<useconds_t>(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Takes reported before the kill are durable too.
        while (::read(pipeEnds[0], buffer.data(), buffer.size()) == 36) reported.insert(buffer);
        ::close(pipeEnds[0]);

        const auto bytes = AtomicFile::read(folder.path() / SlateFiles::notesFile);
        ASSERT_TRUE(bytes) << "round " << round;
        std::vector<SlateStore::Note> onDisk;
        ASSERT_NO_THROW(onDisk = SlateFiles::decodeNotes(*bytes)) << "round " << round;
        std::set<std::string> applied;
        for (const auto& note : onDisk) applied.insert(note.appliedDurableTakeIDs.begin(), note.appliedDurableTakeIDs.end());
        for (const auto& take : reported) EXPECT_TRUE(applied.contains(take)) << "round " << round << " take " << take;
    }
}

} // namespace
} // namespace scrivet::testing
