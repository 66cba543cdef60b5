// The notes store as the application's parts see it: the quit sequence drops only an untouched blank
// of this session and writes a waiting save, the window's edits reach the store, and what was written
// is there at the next launch.

#include "SlateNotebookTesting.hpp"

#include <gtest/gtest.h>

namespace scrivet::slatetest {
namespace {

class SlateStoreNotebookTest : public ::testing::Test {
protected:
    SlateStoreNotebookTest() { store.store().onDelete = [this](const Uuid& id) { deleted.push_back(id); }; }

    ManualClock clock;
    TestSlateNotebook notebook{clock};
    SlateStoreNotebook& store = notebook.notebook;
    std::vector<Uuid> deleted;
};

TEST_F(SlateStoreNotebookTest, QuitDropsOnlyAnUntouchedBlankOfThisSessionAndWritesAWaitingSave) {
    auto& quit = store.termination();
    EXPECT_FALSE(quit.activeNoteID());

    const Uuid blank = store.newNote();
    ASSERT_EQ(quit.activeNoteID(), blank.uppercaseString());
    quit.discardIfUntouchedBlank(*quit.activeNoteID());
    EXPECT_TRUE(store.notes().empty());
    EXPECT_FALSE(store.activeNoteID());
    EXPECT_EQ(deleted, std::vector<Uuid>{blank});

    // A typed note stays, an unreadable id does nothing; the edit's save waits until quit writes it.
    const Uuid typed = store.newNote();
    EXPECT_TRUE(store.setText(typed, "Ideen für Montag"));
    quit.discardIfUntouchedBlank(typed.lowercaseString());
    quit.discardIfUntouchedBlank("not-a-note");
    EXPECT_EQ(store.notes().size(), 1u);
    EXPECT_TRUE(quit.hasPendingSave());
    quit.save();
    EXPECT_FALSE(quit.hasPendingSave());

    // The next launch reads what was written.
    const auto reopened = SlateNotesStore::create({notebook.folder.path()}, clock, notebook.queue);
    ASSERT_EQ(reopened->notes().size(), 1u);
    EXPECT_EQ(reopened->notes()[0].text, "Ideen für Montag");
}

TEST_F(SlateStoreNotebookTest, UnknownNotesAreNeitherEditedNorMadeActive) {
    const Uuid id = store.newNote();
    EXPECT_FALSE(store.setText(Uuid::random(), "lost"));
    store.setActiveNoteID(Uuid::random());
    EXPECT_FALSE(store.activeNoteID());
    store.setActiveNoteID(id);
    EXPECT_EQ(store.activeNoteID(), id);
    EXPECT_EQ(store.notes(), (std::vector<SlateNote>{{id, ""}}));
}

} // namespace
} // namespace scrivet::slatetest
