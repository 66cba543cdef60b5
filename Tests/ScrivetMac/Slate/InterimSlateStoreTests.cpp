// The in-memory Slate store: a caught text kept as a note, dictation appended to its target (a new
// note when the target is gone), a durable take applied once, the untouched blank dropped at quit,
// the sync merge reading hostile ids, and the sign-out wipe.

#include "ScrivetMac/Slate/InterimSlateStore.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <gtest/gtest.h>

namespace scrivet::slatetest {
namespace {

// Records the store's three ways of reporting separately: the mutation hook, the deletion hook
// with its ids, and the observers. Keeping them apart matters because a sync merge must not call
// the hooks, while a wipe must still reach the observers.
class InterimSlateStoreTest : public ::testing::Test {
protected:
    InterimSlateStoreTest() {
        store.onMutate = [this] { ++mutations; };
        store.onDelete = [this](const Uuid& id) { deleted.push_back(id); };
        store.addObserver([this] { ++changes; });
    }
    // A missing note reads as "(none)", which keeps it distinct from a note whose text is empty.
    std::string textOf(const Uuid& id) const {
        for (const auto& n : store.notes()) {
            if (n.id == id) return n.text;
        }
        return "(none)";
    }

    ManualClock clock;
    InterimSlateStore store{clock};
    int mutations = 0;
    int changes = 0;
    std::vector<Uuid> deleted;
};

TEST_F(InterimSlateStoreTest, ACaughtTextBecomesACapturedNoteAndBlankTextNone) {
    const auto id = store.capture("Rendez-vous à 14 h avec Zoë, 12 rue de l'Église");
    ASSERT_TRUE(id);
    EXPECT_EQ(textOf(*id), "Rendez-vous à 14 h avec Zoë, 12 rue de l'Église");
    const auto records = store.syncRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].origin, "captured");
    // Sync records carry the id in lower case, whereas the quit interface hands it out in upper
    // case.
    EXPECT_EQ(records[0].id, id->lowercaseString());
    // The manual clock is not advanced in this test, so the times can be compared exactly.
    EXPECT_EQ(records[0].createdAt, clock.now());
    EXPECT_EQ(mutations, 1);
    EXPECT_FALSE(store.activeNoteID()) << "a caught note does not take over the active note";

    // Text made only of whitespace gives no id and adds no note, so the count below stays at one.
    EXPECT_FALSE(store.capture(" \n\t"));
    EXPECT_EQ(store.notes().size(), 1u);
}

// The joining rule is a single space between old and new text, left out when the note is empty or
// already ends with a line break. The receiving note is the named one, else the active one, else a
// new one, so that dictated text is never dropped for want of a target.
TEST_F(InterimSlateStoreTest, DictationIsAppendedToItsTargetOrGetsANoteOfItsOwn) {
    struct Case {
        const char* name;
        std::string existing;   // the text of the note that is active and targeted; none when "-"
        bool targetGone;        // the target was deleted before the take finished
        bool targetGiven;       // the take names its note
        std::string cleaned;
        std::string expected;   // the receiving note's text
        std::size_t notes;      // notes afterwards
    };
    const std::vector<Case> cases = {
        {"appended after a space", "Einkaufsliste:", false, true, "Äpfel und Brötchen", "Einkaufsliste: Äpfel und Brötchen", 1},
        {"after a line end as it is", "Liste\n", false, true, "Milch", "Liste\nMilch", 1},
        {"into a blank note", "", false, true, "Bonjour", "Bonjour", 1},
        {"no target: the active note", "Notes", false, false, "more", "Notes more", 1},
        {"target gone: a new note", "Old", true, true, "kept anyway", "kept anyway", 1},
        {"no target, nothing active: a new note", "-", false, false, "first words", "first words", 1},
    };
    for (const auto& c : cases) {
        InterimSlateStore s{clock};
        std::optional<Uuid> target;
        if (c.existing != "-") {
            target = s.newNote();
            s.setText(*target, c.existing);
        }
        // The "-" case has no note and gets a random id only to fill the variable; it is not
        // passed on, because that case names no target.
        const Uuid named = target.value_or(Uuid::random());
        if (c.targetGone) {
            // Only an empty note can be discarded, so the text is cleared first. "Old" is then
            // gone, and the single note expected afterwards is the newly made one.
            s.setText(named, "");
            s.discardIfUntouchedBlank(named);
        }
        const auto got = s.applyDictation(c.cleaned, "raw", c.targetGiven ? std::optional(named) : std::nullopt);
        ASSERT_TRUE(got) << c.name;
        // Whichever note took the text is active afterwards, a newly made one included.
        EXPECT_EQ(s.activeNoteID(), got) << c.name;
        EXPECT_EQ(s.notes().size(), c.notes) << c.name;
        for (const auto& n : s.notes()) {
            if (n.id == *got) {
                EXPECT_EQ(n.text, c.expected) << c.name;
            }
        }
        // Only a target that still exists must be the one returned; in the other cases a different
        // id is right.
        if (!c.targetGone && c.targetGiven) {
            EXPECT_EQ(*got, named) << c.name;
        }
    }
}

TEST_F(InterimSlateStoreTest, ADurableTakeIsAppliedOncePerTake) {
    const Uuid note = store.newNote();
    const auto first = store.applyDurableDictation("Zweiter Absatz", "raw", note, "6F1C2A44-0B8E-4B7A-9C55-1D2E3F405162");
    // The same take id in lower case. Ids are compared without regard to case, so this counts as a
    // repeat: the note's id is returned again and the text is not appended a second time.
    const auto again = store.applyDurableDictation("Zweiter Absatz", "raw", note, "6f1c2a44-0b8e-4b7a-9c55-1d2e3f405162");
    EXPECT_EQ(first, note);
    EXPECT_EQ(again, note);
    EXPECT_EQ(textOf(note), "Zweiter Absatz");
    // A different take on the same note is appended as usual. Its id is not a UUID, so take ids
    // need not be.
    store.applyDurableDictation("dritter", "raw", note, "another-take");
    EXPECT_EQ(textOf(note), "Zweiter Absatz dritter");
}

TEST_F(InterimSlateStoreTest, QuitDropsOnlyAnUntouchedBlankNoteOfThisSession) {
    auto& quit = store.termination();
    EXPECT_FALSE(quit.hasPendingSave());
    EXPECT_FALSE(quit.activeNoteID());

    // A blank new note is dropped, its deletion reported.
    const Uuid blank = store.newNote();
    ASSERT_EQ(quit.activeNoteID(), blank.uppercaseString());
    // The quit interface works with ids as strings and accepts either case: upper case here, lower
    // case further down.
    quit.discardIfUntouchedBlank(*quit.activeNoteID());
    EXPECT_TRUE(store.notesEmpty());
    EXPECT_FALSE(store.activeNoteID());
    EXPECT_EQ(deleted, std::vector<Uuid>{blank});

    // A note with text, and a blank note that came from sync, stay; an unreadable id does nothing.
    const Uuid typed = store.newNote();
    store.setText(typed, "Ideen für Montag");
    quit.discardIfUntouchedBlank(typed.lowercaseString());
    SlateNoteRecord synced;
    synced.id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // A merge replaces the whole list, so the typed note's own record has to be passed in again or
    // it would vanish.
    store.applySyncMerge({store.syncRecords()[0], synced});
    // This note is blank as well, but it was not created in this session, and that alone keeps it.
    quit.discardIfUntouchedBlank(synced.id);
    quit.discardIfUntouchedBlank("not-a-note");
    EXPECT_EQ(store.notes().size(), 2u);
    // Still the one deletion from the first part; none of the three later calls reported another.
    EXPECT_EQ(deleted.size(), 1u);
}

// The merged records become the complete list: a local note missing from them is dropped, and with
// it the active note.
TEST_F(InterimSlateStoreTest, TheSyncMergeRebuildsTheNotesAndDropsUnreadableIds) {
    const Uuid local = store.newNote();
    store.setText(local, "local");
    const int mutationsBefore = mutations;
    SlateNoteRecord a;
    a.id = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    a.text = "von anderswo";
    SlateNoteRecord bad;
    // Not a UUID, so the record is skipped while the rest of the merge goes on.
    bad.id = "../../etc/passwd";
    bad.text = "x";
    SlateNoteRecord duplicate = a;
    duplicate.text = "second copy";
    // The unreadable record comes first, to show that it does not stop the others. Of two records
    // with the same id the first wins, so "second copy" is not used.
    store.applySyncMerge({bad, a, duplicate});
    ASSERT_EQ(store.notes().size(), 1u);
    EXPECT_EQ(store.notes()[0].text, "von anderswo");
    // The id arrived in upper case and comes out in lower case, so one note has one spelling in
    // the sync records.
    EXPECT_EQ(store.syncRecords()[0].id, "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    EXPECT_FALSE(store.activeNoteID()) << "the active note was dropped by the merge";
    EXPECT_EQ(mutations, mutationsBefore) << "a merge calls no hook";
}

// The memory of applied takes has to go with the notes. If it survived, "take-1" would count as
// done and its text would not be stored again.
TEST_F(InterimSlateStoreTest, WipeAllForgetsEverythingIncludingAppliedTakes) {
    const Uuid note = store.newNote();
    store.applyDurableDictation("text", "raw", note, "take-1");
    store.applyMetaMerge({SlateNoteMeta{.noteID = "ABC"}});
    store.applyCollectionMerge({SlateCollectionRecord{"c1", "Work", {}}});
    const int changesBefore = changes;
    store.wipeAll();
    EXPECT_TRUE(store.notesEmpty());
    EXPECT_TRUE(store.collections().empty());
    EXPECT_TRUE(store.meta().empty());
    EXPECT_FALSE(store.activeNoteID());
    // Observers must hear of the wipe at least once; the exact number of calls is left open.
    EXPECT_GT(changes, changesBefore);
    // The same take is applied again after the wipe: it lands in a new note.
    const auto again = store.applyDurableDictation("text", "raw", note, "take-1");
    ASSERT_TRUE(again);
    // The old note no longer exists, so the named target counts as gone and the text gets a new
    // note with a new id.
    EXPECT_NE(*again, note);
    EXPECT_EQ(textOf(*again), "text");
}

} // namespace
} // namespace scrivet::slatetest
