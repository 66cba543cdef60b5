// The Slate page's model over a real store: the sidebar's contents and empty states, the selection
// and its fallback, the untouched blank let go, "Clear captured", new notes in a collection scope, the
// sidebar's remembered state, the collection field, the move menu, the timestamps, the footer and the
// refinement's outcomes.

#include "SlateViewModelTesting.hpp"

#include "ScrivetCore/Slate/SlateTimestamp.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivet::slatetest {
namespace {

using Scope = SlateStore::LibraryScope;
using Content = SlateViewModel::SidebarContent;

// Drives a Slate page model over a real store and checks the outcome both in what the model
// reports and in the store itself. The fixture is a protected base, so a test body uses model,
// store and clock directly, and googletest builds a new object for each test. Tests that run
// through a table make a separate SlatePageFixture for each row, so that notes, scope and popover
// state of one row can't reach the next. Time stands still until advance() moves the clock and
// drains the queue, and a refinement stays in flight until answerRefine() calls the held callback.
class SlateViewModelTest : public ::testing::Test, protected SlatePageFixture {
protected:
    std::vector<std::string> titles() const {
        std::vector<std::string> titles;
        for (const auto& row : model->rows()) titles.push_back(row.title);
        return titles;
    }
    // Gives the title of the first highlighted row, or nothing when no row is highlighted. The
    // selection doesn't depend on the filter, so a selected note that the scope or search hides
    // leaves the list without a highlight.
    std::optional<std::string> highlighted() const {
        for (const auto& row : model->rows())
            if (row.highlighted) return row.title;
        return std::nullopt;
    }
};

// --- The sidebar ---

TEST_F(SlateViewModelTest, SidebarShowsTheEmptyLibraryTheEmptyScopeOrTheList) {
    // A row sets up the store and the filter, then names the expected content. emptyScopeText is
    // compared in the rows that show a list too, because that text follows the scope alone:
    // archived has its own wording, and the other scopes used here share one.
    struct Case {
        const char* name;
        bool withNotes;
        bool archiveOne;
        bool scopeIsCollection;
        Scope scope;
        std::string query;
        Content content;
        std::string emptyScopeText;
    };
    const std::vector<Case> cases = {
        {"empty store, all", false, false, false, Scope::all(), "", Content::emptyLibrary, "Nothing here yet"},
        {"empty store, archived and a search", false, false, false, Scope::archived(), "x", Content::emptyLibrary,
         "No archived notes"},
        {"notes, all", true, false, false, Scope::all(), "", Content::list, "Nothing here yet"},
        {"notes, search without a match", true, false, false, Scope::all(), "zebra", Content::emptyScope,
         "Nothing here yet"},
        {"notes, a collection holding none", true, false, true, Scope::all(), "", Content::emptyScope,
         "Nothing here yet"},
        {"notes, none archived", true, false, false, Scope::archived(), "", Content::emptyScope, "No archived notes"},
        {"notes, archived search without a match", true, true, false, Scope::archived(), "zebra",
         Content::emptyScope, "No archived notes"},
        {"notes, one archived", true, true, false, Scope::archived(), "", Content::list, "No archived notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlatePageFixture f;
        if (c.withNotes) {
            const Uuid a = f.note("Apples and pears");
            f.note("Shopping list");
            // The archived note leaves the other one in the library, so the archived rows with a
            // note test the filter and not an empty store.
            if (c.archiveOne) f.store->setArchived(a, true);
        }
        Scope scope = c.scope;
        // A collection's id exists only once the store has made it, so the table can't hold this
        // scope and carries a flag instead. No note is moved into it, which makes it the
        // collection holding none.
        if (c.scopeIsCollection) scope = Scope::collection(f.store->createCollection("Work"));
        f.model->chooseScope(scope);
        f.model->setQuery(c.query);
        EXPECT_EQ(f.model->sidebarContent(), c.content);
        EXPECT_EQ(f.model->emptyScopeText(), c.emptyScopeText);
        // Ties the two answers together: rows exist exactly when the content is the list, so both
        // empty states must come with no rows at all.
        EXPECT_EQ(f.model->rows().empty(), c.content != Content::list);
    }
}

// The notes are made at 0 s, 120 s and 180 s, and the rows are read at 210 s. Sorted by time alone
// the first would come last; its pin puts it on top, and the other two follow newest first.
TEST_F(SlateViewModelTest, RowsListPinnedFirstThenNewestWithTitlesAndCaughtMarks) {
    const Uuid older = note("First line of an older note\nmore");
    advance(120);
    note("Newer");
    advance(60);
    const Uuid caught = store->capture("A caught take");
    // Pinning happens 180 s after the note was written and must not count as an edit. The row is
    // read 210 s after the writing and says 3 minutes; had the pin renewed the time, it would be
    // 30 s old and say less than a minute.
    store->setPinned(older, true);
    advance(30);

    const auto rows = model->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].title, "First line of an older note");
    EXPECT_TRUE(rows[0].pinned);
    EXPECT_EQ(rows[0].timestamp, "3 minutes ago");
    EXPECT_EQ(rows[1].id, caught);
    EXPECT_TRUE(rows[1].caught);
    EXPECT_EQ(rows[1].timestamp, "less than a minute ago");
    EXPECT_EQ(rows[2].title, "Newer");
    EXPECT_FALSE(rows[2].caught || rows[2].pinned);
}

// The selection is worked out on reading: the active note if the store still has it, otherwise the
// first note of the unfiltered order. The expected fallback is both pinned and archived, so it
// leads that order although the All list would hide it.
TEST_F(SlateViewModelTest, WithoutAnActiveNoteTheWholeLibrarysFirstNoteIsSelected) {
    const Uuid pinnedArchived = note("Pinned but archived");
    store->setPinned(pinnedArchived, true);
    store->setArchived(pinnedArchived, true);
    advance(10);
    const Uuid plain = note("Plain note");
    // Making notes can leave one active, and an active note would hide the fallback tested here.
    store->setActiveNoteID(std::nullopt);

    // The first of the unfiltered order, archived notes included, whatever the scope and search.
    ASSERT_NE(model->selected(), nullptr);
    EXPECT_EQ(model->selected()->id, pinnedArchived);
    model->setQuery("plain");
    EXPECT_EQ(model->selected()->id, pinnedArchived);
    // The search finds the plain note while the selection stays on the pinned one, so no row may
    // be highlighted. In the archived scope with the search cleared, the selected note is listed
    // again and gets its highlight back.
    EXPECT_EQ(highlighted(), std::nullopt) << "the selected note is not in the list";
    model->chooseScope(Scope::archived());
    model->setQuery("");
    EXPECT_EQ(highlighted(), "Pinned but archived");

    // An active note wins; one that left the store falls back again.
    model->selectNote(plain);
    EXPECT_EQ(model->selected()->id, plain);
    store->deleteNote(plain);
    EXPECT_EQ(model->selected()->id, pinnedArchived);
    EXPECT_EQ(store->activeNoteID(), std::nullopt) << "the selection rule writes nothing";
}

// Crosses the two ways of leaving a blank, selecting another note and the page disappearing, with
// nothing running, a take recording or a refinement in flight. The blank goes when nothing runs
// and stays in the four other rows.
TEST_F(SlateViewModelTest, AnUntouchedBlankGoesWhenTheSelectionMovesOrThePageGoesUnlessATakeOrRefinementRuns) {
    struct Case {
        const char* name;
        bool byDisappearing;
        bool dictating;
        bool refining;
        bool discarded;
    };
    const std::vector<Case> cases = {
        {"another note selected", false, false, false, true},
        {"another note selected while a Slate take records", false, true, false, false},
        {"another note selected while a refinement runs", false, false, true, false},
        {"the page goes", true, false, false, true},
        {"the page goes while a Slate take records", true, true, false, false},
        {"the page goes while a refinement runs", true, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlatePageFixture f;
        const Uuid written = f.note("Written");
        const Uuid blank = f.model->newNote();
        ASSERT_NE(blank, written);
        // The model asks for this flag through a callback that reads the fixture's field, so
        // setting it after the model was built still takes effect.
        f.dictating = c.dictating;
        // The refinement runs on the written note, not on the blank, so a refinement of another
        // note is enough to keep the blank. It is never answered, so it is still in flight when
        // the selection moves or the page goes.
        if (c.refining) f.model->runRefine(written, "Tidy this up");
        if (c.byDisappearing) f.model->disappeared();
        else f.model->selectNote(written);
        // The left side is true when the note is gone, so one comparison covers the rows that
        // discard and those that keep. The written note must survive in both.
        EXPECT_EQ(f.store->note(blank) == nullptr, c.discarded);
        EXPECT_NE(f.store->note(written), nullptr);
    }
}

TEST_F(SlateViewModelTest, ABlankWithTextOrFromAnEarlierLaunchStaysWhenTheSelectionMoves) {
    const Uuid first = note("First");
    const Uuid typed = model->newNote();
    // The text goes straight into the store, past the model. The model therefore has to look at
    // the note's present text when the selection moves; remembering that it made a blank would
    // delete written words.
    store->update(typed, "now written");
    model->selectNote(first);
    EXPECT_NE(store->note(typed), nullptr);

    // The first appearance of a page discards nothing, even over an active blank.
    const Uuid blank = model->newNote();
    // A second page over the same store, made while the first page's blank is still active.
    // Building it must not treat that note as one it has moved away from.
    auto second = make(SlateViewModel::panelSidebar);
    EXPECT_NE(store->note(blank), nullptr);
}

// A caught note has two pins, one on its record and one in the organisation, and setPinned changes
// the latter. The button's visibility goes by the record, whereas clearing respects the
// organisation's pin, so the pinned note survives and the unpinned one is deleted.
TEST_F(SlateViewModelTest, ClearCapturedShowsForAnUnpinnedCaughtRecordAndKeepsOrganisationPinnedNotes) {
    EXPECT_FALSE(model->showsClearCaptured()) << "empty store";
    note("Manual");
    EXPECT_FALSE(model->showsClearCaptured());
    const Uuid kept = store->capture("Pinned in the organisation");
    store->setPinned(kept, true);
    EXPECT_TRUE(model->showsClearCaptured()) << "the record's own pin is false";
    const Uuid gone = store->capture("Unpinned");
    model->clearCaptured();
    EXPECT_NE(store->note(kept), nullptr);
    EXPECT_EQ(store->note(gone), nullptr);
}

// The scope at the moment of creation decides where the note will go, but the filing waits for the
// first text. An untouched blank can thus be let go without ever having been part of a collection.
TEST_F(SlateViewModelTest, NewNoteInACollectionScopeIsFiledOnceItHasContent) {
    struct Case {
        const char* name;
        std::optional<Scope> scope; // none: the collection's own scope
        bool filed;
    };
    const std::vector<Case> cases = {
        {"collection", std::nullopt, true},
        {"all", Scope::all(), false},
        {"inbox", Scope::inbox(), false},
        {"archived", Scope::archived(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlatePageFixture f;
        const std::string work = f.store->createCollection("Work");
        f.model->chooseScope(c.scope.value_or(Scope::collection(work)));
        const Uuid id = f.model->newNote();
        EXPECT_EQ(f.store->activeNoteID(), id);
        EXPECT_EQ(f.store->collectionID(id), std::nullopt) << "a blank is not filed yet";
        // Nothing calls the model here: the store's own update has to bring about the filing.
        f.store->update(id, "Now it has text");
        // collectionID() is optional, and an empty optional never equals a string, so an unfiled
        // note compares as false and matches the rows where filed is false.
        EXPECT_EQ(f.store->collectionID(id) == work, c.filed);
    }
}

// The two hosts use separate defaults keys and opposite starting values. One toggle of each
// therefore ends with the panel open and the dashboard closed, and a shared key would fail one of
// the two checks.
TEST_F(SlateViewModelTest, EachHostRemembersItsOwnSidebarState) {
    EXPECT_TRUE(model->state().sidebarOpen) << "the dashboard's starts open";
    auto panel = make(SlateViewModel::panelSidebar);
    EXPECT_FALSE(panel->state().sidebarOpen) << "the panel's starts closed";

    panel->toggleSidebar();
    model->toggleSidebar();
    EXPECT_EQ(defaults.boolean("slateSidebarOpen"), true);
    EXPECT_EQ(defaults.boolean("slateSidebarOpenEmbedded"), false);

    // Reads the file into a new object, which proves that the toggles reached the disk and not
    // just the UserDefaults in memory.
    UserDefaults reread(defaults.file());
    EXPECT_EQ(reread.boolean("slateSidebarOpen"), true);
    // New models must take the stored value over their starting one: the panel would otherwise be
    // closed and the dashboard open.
    EXPECT_TRUE(make(SlateViewModel::panelSidebar)->state().sidebarOpen);
    EXPECT_FALSE(make(SlateViewModel::embeddedSidebar)->state().sidebarOpen);
}

TEST_F(SlateViewModelTest, HeaderTextsCarryTheShortcut) {
    EXPECT_EQ(model->headerHint(), "Ctrl+Alt+S · hold to dictate");
    EXPECT_EQ(model->newNoteHelp(), "New note — hold Ctrl+Alt+S (or click in) and dictate");
    EXPECT_EQ(model->emptyLibraryText(), "Hold Ctrl+Alt+S and speak — your words land here. Dictations that can't be "
                                         "inserted are saved automatically.");
    EXPECT_EQ(model->sidebarToggleHelp(), "Hide notes");
    model->toggleSidebar();
    EXPECT_EQ(model->sidebarToggleHelp(), "Show all notes");
}

// --- The collection filter ---

TEST_F(SlateViewModelTest, ChipsListAllInboxEachCollectionAndArchivedWithTheActiveOne) {
    const std::string work = store->createCollection("Work");
    // A collection may have an empty name. Its chip is labelled Untitled, while the chip's last
    // field keeps the stored name, here an empty string; the built-in scopes have no value there.
    const std::string unnamed = store->createCollection("");
    model->chooseScope(Scope::collection(unnamed));
    const std::vector<SlateScopeChip> expected = {
        {"All", Scope::all(), false, std::nullopt},
        {"Inbox", Scope::inbox(), false, std::nullopt},
        {"Work", Scope::collection(work), false, "Work"},
        {"Untitled", Scope::collection(unnamed), true, ""},
        {"Archived", Scope::archived(), false, std::nullopt},
    };
    EXPECT_EQ(model->chips(), expected);

    // Deleting the chosen collection removes its chip at once; no chip is active and its notes go to
    // the inbox.
    const Uuid filed = note("Filed");
    // Gives the collection a note before it is deleted, so that the inbox check at the end can
    // show the note outlived its collection.
    store->moveToCollection(filed, unnamed);
    model->deleteCollection(unnamed);
    const auto chips = model->chips();
    EXPECT_EQ(chips.size(), 4u);
    EXPECT_TRUE(std::ranges::none_of(chips, [](const SlateScopeChip& chip) { return chip.active; }));
    // The scope still points at the deleted collection. The store isn't empty, so the page shows
    // the empty scope rather than the empty library.
    EXPECT_EQ(model->sidebarContent(), Content::emptyScope);
    model->chooseScope(Scope::inbox());
    EXPECT_EQ(model->rows().size(), 1u);
}

TEST_F(SlateViewModelTest, CollectionFieldCreatesTrimmedNamesAndIgnoresBlankOnes) {
    struct Case {
        std::string typed;
        std::optional<std::string> created; // none: nothing is created and the field stays open
    };
    // Blanks are cut from both ends and kept inside the name, so the two spaces in the last row
    // stay. The no-break space counts as a blank as well; it takes two bytes in UTF-8, so trimming
    // can't go by single ASCII bytes.
    const std::vector<Case> cases = {
        {"  Ideas\t", "Ideas"}, {"", std::nullopt}, {" \t ", std::nullopt}, {"\u00a0Draft", "Draft"},
        {"Two  words", "Two  words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        SlatePageFixture f;
        f.model->toggleAddingCollection();
        f.model->setNewCollectionName(c.typed);
        EXPECT_EQ(f.model->canCommitCollectionField(), c.created.has_value());
        f.model->commitCollectionField();
        const auto& collections = f.store->collections();
        // Committing a blank name changes nothing at all: the field stays open with the text
        // exactly as typed, untrimmed, for the user to carry on.
        if (!c.created) {
            EXPECT_TRUE(collections.empty());
            EXPECT_TRUE(f.model->state().addingCollection);
            EXPECT_EQ(f.model->state().newCollectionName, c.typed);
            continue;
        }
        ASSERT_EQ(collections.size(), 1u);
        EXPECT_EQ(collections[0].name, *c.created);
        EXPECT_EQ(f.model->state().scope, Scope::collection(collections[0].id));
        EXPECT_FALSE(f.model->state().addingCollection);
        EXPECT_EQ(f.model->state().newCollectionName, "");
    }
}

// A rename is held by renamingID and not by the scope or by the field being open. Both change here
// between beginRename and the commit, and the new name must still land on Work.
TEST_F(SlateViewModelTest, RenameOpensTheFieldOnTheCollectionAndSurvivesClosingTheField) {
    const std::string work = store->createCollection("Work");
    const std::string home = store->createCollection("Home");
    model->beginRename(work, "Work");
    EXPECT_EQ(model->state().scope, Scope::collection(work));
    EXPECT_TRUE(model->state().addingCollection);
    EXPECT_EQ(model->state().newCollectionName, "Work");
    EXPECT_EQ(model->collectionFieldPlaceholder(), "Rename collection");
    EXPECT_EQ(model->collectionFieldButton(), "Save");

    // Closed and reopened with the new-collection button, the field still renames Work.
    model->setNewCollectionName("Office");
    model->toggleAddingCollection();
    // Moves the scope to the other collection, so a commit that renamed whatever is in scope would
    // hit Home and fail the checks below.
    model->chooseScope(Scope::collection(home));
    model->toggleAddingCollection();
    EXPECT_EQ(model->state().newCollectionName, "Office");
    model->commitCollectionField();
    EXPECT_EQ(store->collection(work)->name, "Office");
    EXPECT_EQ(store->collections().size(), 2u);
    EXPECT_EQ(model->state().scope, Scope::collection(home)) << "a rename leaves the scope";
    EXPECT_EQ(model->state().renamingID, std::nullopt);
    EXPECT_EQ(model->collectionFieldPlaceholder(), "Collection name");
    EXPECT_EQ(model->collectionFieldButton(), "Add");
}

// A sign-out wipes the store; the page that stays (the floating window's) starts afresh for the next
// account, its sidebar as the user left it.
TEST_F(SlateViewModelTest, AWipedStoreStartsThePagesOwnStateAfresh) {
    note("The first account's note");
    const std::string work = store->createCollection("Work");
    model->chooseScope(Scope::collection(work));
    model->setQuery("first");
    model->beginRename(work, "Work");
    model->setNewCollectionName("Office");
    // Moves the sidebar away from its starting value: the embedded one starts open and is now
    // closed. Without this, a reset to the default would look the same as a state left alone.
    model->toggleSidebar();
    const bool sidebarOpen = model->state().sidebarOpen;
    // The page is told nothing directly; it has to learn of the wipe from the store and drop its
    // scope, search and half-typed rename. Those belong to the old contents, and the renamed
    // collection no longer exists.
    store->wipeAll();
    EXPECT_EQ(model->state().scope, Scope::all());
    EXPECT_EQ(model->state().query, "");
    EXPECT_FALSE(model->state().addingCollection);
    EXPECT_EQ(model->state().newCollectionName, "");
    EXPECT_EQ(model->state().renamingID, std::nullopt);
    EXPECT_EQ(model->state().sidebarOpen, sidebarOpen);
    ASSERT_FALSE(model->chips().empty());
    EXPECT_TRUE(model->chips().front().active) << "\"All\" is the active chip again";

    // Later changes of the next account's store leave the page's state alone.
    model->chooseScope(Scope::archived());
    note("The next account's note");
    EXPECT_EQ(model->state().scope, Scope::archived());
}

TEST_F(SlateViewModelTest, RenamingToTheSameNameClosesTheFieldAndChangesNothing) {
    const std::string work = store->createCollection("Work");
    int orgChanges = 0;
    // Installed after the collection was made, so the count covers the rename alone and must stay
    // at zero.
    store->onOrgMutate = [&] { ++orgChanges; };
    const auto before = store->collections();
    model->beginRename(work, "Work");
    model->commitCollectionField();
    EXPECT_FALSE(model->state().addingCollection);
    EXPECT_EQ(store->collections(), before);
    EXPECT_EQ(orgChanges, 0);
}

// --- The detail's header and move menu ---

TEST_F(SlateViewModelTest, MoveMenuNamesTheNotesCollectionAndChecksIt) {
    using Kind = SlateMoveItem::Kind;
    // Flattens a menu to one string per entry, the title and symbol or a dashed line for a
    // divider, so that order, wording and the check mark are compared in one go.
    const auto shape = [](const SlateMoveMenu& menu) {
        std::vector<std::string> items;
        for (const auto& item : menu.items) items.push_back(item.kind == Kind::divider ? "---" : item.title + " " + item.symbol);
        return items;
    };
    const Uuid id = note("A note");
    auto menu = model->moveToMenu(id);
    EXPECT_EQ(menu.label, "Inbox");
    EXPECT_FALSE(menu.filed);
    EXPECT_EQ(shape(menu), (std::vector<std::string>{"Inbox / none checkmark", "---", "New collection… folder.badge.plus"}));

    const std::string work = store->createCollection("Work");
    const std::string unnamed = store->createCollection("");
    // Entry 0 takes the note out of its collection, entry 1 is a divider, and the collections
    // follow in the order they were made: Work is 2 and the unnamed one 3. A menu without
    // collections drops their section together with its divider.
    model->chooseMoveItem(id, model->moveToMenu(id).items[3]); // the unnamed collection
    menu = model->moveToMenu(id);
    EXPECT_EQ(menu.label, "Untitled");
    EXPECT_TRUE(menu.filed);
    EXPECT_EQ(shape(menu), (std::vector<std::string>{"Inbox / none tray", "---", "Work folder", "Untitled checkmark",
                                                     "---", "New collection… folder.badge.plus"}));

    // A collection that went counts as none.
    model->deleteCollection(unnamed);
    menu = model->moveToMenu(id);
    EXPECT_EQ(menu.label, "Inbox");
    EXPECT_FALSE(menu.filed);
    EXPECT_EQ(menu.items[0].symbol, "checkmark");

    // The menu is built again after the deletion, and entry 2 is Work. Choosing entry 0 afterwards
    // unfiles the note, which the store reports as no collection.
    model->chooseMoveItem(id, model->moveToMenu(id).items[2]);
    EXPECT_EQ(store->collectionID(id), work);
    model->chooseMoveItem(id, model->moveToMenu(id).items[0]);
    EXPECT_EQ(store->collectionID(id), std::nullopt);
}

// Choosing the new-collection entry only prepares the move: the note's id waits in
// pendingMoveNoteID until the field is committed. The commit then creates the collection, files
// the note, shows the new scope and clears the waiting id.
TEST_F(SlateViewModelTest, NewCollectionFromTheMoveMenuOpensTheSidebarAndFilesTheNote) {
    auto panel = make(SlateViewModel::panelSidebar); // starts closed
    const Uuid id = note("To be filed");
    const std::string old = store->createCollection("Old");
    // Leaves the field in the middle of a rename. If the menu entry kept renamingID, the commit
    // below would rename Old to Projects instead of creating a collection.
    panel->beginRename(old, "Old");
    panel->setNewCollectionName("leftover");

    panel->chooseMoveItem(id, panel->moveToMenu(id).items.back());
    EXPECT_TRUE(panel->state().sidebarOpen);
    EXPECT_EQ(defaults.boolean("slateSidebarOpen"), true);
    EXPECT_TRUE(panel->state().addingCollection);
    EXPECT_EQ(panel->state().newCollectionName, "");
    EXPECT_EQ(panel->state().renamingID, std::nullopt);
    EXPECT_EQ(panel->state().pendingMoveNoteID, id);

    panel->setNewCollectionName("Projects");
    panel->commitCollectionField();
    ASSERT_EQ(store->collections().size(), 2u);
    const std::string projects = store->collections()[1].id;
    EXPECT_EQ(store->collection(old)->name, "Old");
    EXPECT_EQ(store->collectionID(id), projects);
    EXPECT_EQ(panel->state().scope, Scope::collection(projects));
    EXPECT_EQ(panel->state().pendingMoveNoteID, std::nullopt);
    EXPECT_EQ(panel->rows().size(), 1u);
}

// Symbol and help text describe what the next click will do, so they change as soon as the store's
// state does. Each button is read before and after its toggle.
TEST_F(SlateViewModelTest, HeaderButtonsToggleArchivePinAndDelete) {
    const Uuid id = note("Note");
    EXPECT_EQ(model->archiveButton(id).symbol, "archivebox");
    EXPECT_EQ(model->archiveButton(id).help, "Archive — hides it from All");
    EXPECT_EQ(model->pinButton(id).help, "Pin — pinned notes stay out of Clear captured");
    model->toggleArchived(id);
    model->togglePinned(id);
    EXPECT_TRUE(store->isArchived(id));
    EXPECT_TRUE(store->isPinned(id));
    EXPECT_EQ(model->archiveButton(id).symbol, "tray.and.arrow.up");
    EXPECT_EQ(model->archiveButton(id).help, "Unarchive");
    EXPECT_TRUE(model->archiveButton(id).strong);
    EXPECT_EQ(model->pinButton(id).symbol, "pin.fill");
    EXPECT_EQ(model->pinButton(id).help, "Unpin");

    model->rename(id, "");
    EXPECT_EQ(store->note(id)->title, "");
    model->rename(id, "  Spaced  ");
    EXPECT_EQ(store->note(id)->title, "  Spaced  ") << "the field's text is stored as it stands";
    model->deleteNote(id);
    EXPECT_EQ(store->note(id), nullptr);
}

TEST_F(SlateViewModelTest, TimestampIsRelativeWithinAnHourThenAbsolute) {
    const auto at = [&](double secondsBeforeNow) {
        return clock.now() - std::chrono::duration_cast<Duration>(std::chrono::duration<double>(secondsBeforeNow));
    };
    // The age of the last edit picks the form: 3,599 s is relative and rounds down to 59 minutes,
    // 3,600 s is absolute, even though both notes were made 7,200 s ago. The edit is left out when
    // it lies within a minute of the creation: 3,650 s and 3,620 s before noon are 10:59:10 and
    // 10:59:40. The year appears for a date outside the current one.
    struct Case {
        const char* name;
        double createdAgo;
        double modifiedAgo;
        std::string expected;
    };
    // Now is 2026-03-01 12:00 UTC.
    const std::vector<Case> cases = {
        {"just now", 10, 10, "Edited less than a minute ago"},
        {"3,599 s", 7200, 3599, "Edited 59 minutes ago"},
        {"3,600 s", 7200, 3600, "Created Mar 1, 10:00 AM · Edited Mar 1, 11:00 AM"},
        {"over an hour, edited within the minute it was made", 3650, 3620, "Created Mar 1, 10:59 AM"},
        {"made and edited within a minute", 2 * 86400 + 50, 2 * 86400 + 20, "Created Feb 27, 11:59 AM"},
        {"edited another day", 3 * 86400, 86400, "Created Feb 26, 12:00 PM · Edited Feb 28, 12:00 PM"},
        {"made an earlier year", 100 * 86400, 7200, "Created Nov 21, 2025, 12:00 PM · Edited Mar 1, 10:00 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The note is never put in the store, so the label has to come from its two times and the
        // clock alone.
        SlateStore::Note note;
        note.createdAt = at(c.createdAgo);
        note.modifiedAt = at(c.modifiedAgo);
        EXPECT_EQ(model->detailTimestamp(note), c.expected);
    }
    SlateStore::Note caught;
    caught.origin = SlateStore::Origin::captured;
    EXPECT_EQ(SlateViewModel::caughtMarker(caught), "Caught — couldn't insert ·");
    for (auto origin : {SlateStore::Origin::manual, SlateStore::Origin::dictated}) {
        caught.origin = origin;
        EXPECT_EQ(SlateViewModel::caughtMarker(caught), "");
    }
}

// --- The footer ---

TEST_F(SlateViewModelTest, FooterButtonsFollowTheNotesTextAndVersions) {
    // Any text enables the buttons, even blanks and line breaks; only a zero-length text disables
    // them.
    struct Case {
        std::string text;
        bool enabled;
    };
    for (const auto& c : std::vector<Case>{{"", false}, {" \n ", true}, {"words", true}}) {
        SCOPED_TRACE(c.text);
        SlateStore::Note note;
        note.text = c.text;
        EXPECT_EQ(SlateViewModel::insertEnabled(note), c.enabled);
        EXPECT_EQ(model->refineEnabled(note), c.enabled);
    }
    const Uuid blank = model->newNote();
    EXPECT_FALSE(SlateViewModel::versionsEnabled(*store->note(blank)));
    // The actions are called without going through a button, as a keyboard shortcut does, so they
    // must check the note themselves and not rely on a disabled button.
    model->insert(blank);
    model->openVersions(blank);
    model->openRefine(blank);
    EXPECT_TRUE(inserted.empty()) << "Command-Return on an empty note inserts nothing";
    EXPECT_FALSE(model->state().showVersions || model->state().showRefine);

    const Uuid id = note("Send me");
    model->insert(id);
    model->openVersions(id);
    EXPECT_EQ(inserted, std::vector<std::string>{"Send me"});
    EXPECT_TRUE(model->state().showVersions);
}

// Each copy starts its own timer of 1.4 s, and a later copy neither stops nor extends an earlier
// one. The copies are made at 0, 1.0 and 1.4 s, so their timers end at 1.4, 2.4 and 2.8 s.
TEST_F(SlateViewModelTest, CopyConfirmsForOnePointFourSecondsFromTheFirstTimer) {
    const Uuid id = note("Copy me");
    model->copy(id);
    EXPECT_EQ(copied, std::vector<std::string>{"Copy me"});
    EXPECT_TRUE(model->state().copied);
    advance(1.0);
    model->copy(id);
    advance(0.39);
    EXPECT_TRUE(model->state().copied);
    advance(0.01);
    EXPECT_FALSE(model->state().copied) << "the first timer ended";
    // The second copy's timer is still running: it ends first and clears the third's confirmation.
    model->copy(id);
    // Reaches 2.39 s, just before the second copy's timer ends. The next step to 2.40 s clears the
    // confirmation 1.0 s after the third copy.
    advance(0.99);
    EXPECT_TRUE(model->state().copied);
    advance(0.01);
    EXPECT_FALSE(model->state().copied);
    // Passes 2.80 s, where the third timer ends and finds the confirmation already cleared.
    advance(1.0);
    EXPECT_FALSE(model->state().copied);
}

// --- Refinement ---

TEST_F(SlateViewModelTest, RefinementAppliesOnlyOverTheTextThatWasSent) {
    // Each row does something to the note between the request and the answer. An answer is applied
    // if the note still holds the text that was sent; a changed or deleted note is a conflict, and
    // no answer is a failure. Conflict and failure leave the popover open so that the outcome can
    // be seen.
    struct Case {
        const char* name;
        std::function<void(SlatePageFixture&, const Uuid&)> meanwhile;
        std::optional<std::string> answer;
        bool failed;
        bool conflict;
        bool popoverOpen;
        std::string text; // the note's text afterwards ("-" when deleted)
        int newVersions; // a typed edit within 600 s rewrites the last typed version
    };
    const auto nothing = [](SlatePageFixture&, const Uuid&) {};
    const std::vector<Case> cases = {
        {"applied", nothing, "Tidy text.", false, false, false, "Tidy text.", 1},
        {"no answer", nothing, std::nullopt, true, false, true, "tidy  text", 0},
        {"the same text", nothing, "tidy  text", false, false, false, "tidy  text", 0},
        {"edited meanwhile", [](SlatePageFixture& f, const Uuid& id) { f.store->update(id, "tidy  text, more"); },
         "Tidy text.", false, true, true, "tidy  text, more", 0},
        {"deleted meanwhile", [](SlatePageFixture& f, const Uuid& id) { f.store->deleteNote(id); }, "Tidy text.",
         false, true, true, "-", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SlatePageFixture f;
        const Uuid id = f.note("tidy  text");
        // Taken after the note got its text, so the version made by that first writing isn't
        // counted as the refinement's. An answer equal to the text closes the popover but adds no
        // version.
        const auto versionsBefore = f.store->note(id)->versions.size();
        f.model->openRefine(id);
        ASSERT_TRUE(f.model->state().showRefine);
        f.model->runRefine(id, "Tidy this up");
        EXPECT_TRUE(f.model->state().refining);
        // The note has text, so it is the request in flight that disables refining here.
        EXPECT_FALSE(f.model->refineEnabled(*f.store->note(id)));
        // The text is sent exactly as it stands, with its two spaces. The later comparison with
        // the note depends on that, since a tidied copy would look like an edit.
        EXPECT_EQ(f.refineRequests, (std::vector<SlatePageFixture::RefineRequest>{{"tidy  text", "Tidy this up"}}));
        c.meanwhile(f, id);
        f.answerRefine(c.answer);
        const auto& state = f.model->state();
        EXPECT_FALSE(state.refining);
        EXPECT_EQ(state.refineFailed, c.failed);
        EXPECT_EQ(state.refineConflict, c.conflict);
        EXPECT_EQ(state.showRefine, c.popoverOpen);
        // The lookup is null in the row that deletes the note. The dash stands for that, and the
        // versions are compared only when the note is there.
        const auto* after = f.store->note(id);
        EXPECT_EQ(after ? after->text : "-", c.text);
        if (after) {
            EXPECT_EQ(after->versions.size(), versionsBefore + c.newVersions);
        }
    }
}

TEST_F(SlateViewModelTest, ReopeningTheRefinePopoverClearsTheLastOutcome) {
    const Uuid id = note("Some text");
    model->runRefine(id, "Make this shorter");
    // The answer takes effect during the call, so the state can be read at once without running
    // the queue.
    answerRefine(std::nullopt);
    EXPECT_TRUE(model->state().refineFailed);
    model->closeRefine();
    model->openRefine(id);
    EXPECT_FALSE(model->state().refineFailed);
    EXPECT_TRUE(model->state().showRefine);
}

TEST_F(SlateViewModelTest, ARefinementAnsweredAfterThePageWentIsDropped) {
    const Uuid id = note("Some text");
    model->runRefine(id, "Tidy this up");
    // Destroys the model while the fixture still holds its callback. The answer must then neither
    // touch the dead model nor change the note, although the note's text still equals what was
    // sent and would otherwise be replaced.
    model.reset();
    answerRefine("Changed");
    EXPECT_EQ(store->note(id)->text, "Some text");
}

} // namespace
} // namespace scrivet::slatetest
