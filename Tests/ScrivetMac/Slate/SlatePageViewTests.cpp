// The Slate page's widget offscreen over a real store: clicks and typing reach the model (rows,
// search, chips, the collection field, the title, the footer, Command-Return, the popovers' Restore,
// presets and status line), the note body made anew for each selected note, a switch to dark at the
// next paint, and the reference renderings of the library with a selected note, the empty library,
// the versions popover and a failed refinement, light and dark.

#include "SlateViewModelTesting.hpp"
#include "ScrivetMac/Slate/SlatePageView.hpp"
#include "ScrivetMac/Slate/SlatePopoverViews.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtGui/QMouseEvent>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace scrivet::slatetest {
namespace {

// A body that shows which note it was made for.
SlateNoteBodyFactory labelBodies(std::vector<Uuid>& made) {
    // The vector is captured by reference, so it must outlive each view that holds this factory.
    // The fixture's member does, because the views are locals of the test bodies. Each call adds
    // one id, so the vector's length and order show when the page built a body and for which note.
    return [&made](QWidget* parent, const Uuid& id) -> QWidget* {
        made.push_back(id);
        // The widget passed in becomes the label's parent and so its owner; nothing here deletes
        // it.
        auto* body = new QLabel(QStringLiteral("body"), parent);
        body->setObjectName(QStringLiteral("body"));
        return body;
    };
}

// The store, model and clock come from SlatePageFixture as a base, so test bodies can use store,
// model and advance() directly. A test fills the store first and then makes its view as a local,
// which is destroyed before the model and the appearance it was given.
class SlatePageViewTest : public ::testing::Test, protected SlatePageFixture {
protected:
    // Qt needs its application object before the first widget is made, and this constructor runs
    // ahead of each test body.
    SlatePageViewTest() { testsupport::offscreenApplication(); }

    std::unique_ptr<SlatePageView> makeView() {
        auto view = std::make_unique<SlatePageView>(*model, appearance, labelBodies(bodies), nullptr);
        view->resize(620, 440);
        view->show(); // what is made for a later state must show in a shown page
        return view;
    }
    template <class W> W* named(QWidget& view, const char* name) { return test::namedChild<W>(view, name); }
    // findChildren() searches all levels and returns hidden buttons too, so the filter drops those
    // that exist but are not shown. The result keeps Qt's child order, and the tests index into
    // it: chip 2 is "Archived" while there are no collections, and the first collection once there
    // is one.
    std::vector<QAbstractButton*> visibleButtons(QWidget& view, const char* name) {
        std::vector<QAbstractButton*> found;
        for (auto* button : view.findChildren<QAbstractButton*>(QString::fromLatin1(name)))
            if (button->isVisible()) found.push_back(button);
        return found;
    }
    std::vector<std::string> visibleTexts(QWidget& view, const char* name) {
        std::vector<std::string> texts;
        for (auto* button : visibleButtons(view, name)) texts.push_back(button->text().toStdString());
        return texts;
    }

    testsupport::FakeAppearance appearance;
    std::vector<Uuid> bodies;
};

TEST_F(SlatePageViewTest, RowsSearchAndChipsDriveTheList) {
    const Uuid apples = note("Apples and pears");
    // The gap gives the two notes different times, so the newest-first order expected below does
    // not hang on a tie.
    advance(60);
    const Uuid list = note("Shopping list");
    // With no active note in the store, the page has to pick one itself; the single recorded body
    // shows that it took the top row and built nothing else first.
    store->setActiveNoteID(std::nullopt);
    auto view = makeView();
    EXPECT_EQ(visibleTexts(*view, "row"), (std::vector<std::string>{"Shopping list", "Apples and pears"}));
    EXPECT_EQ(visibleTexts(*view, "chip"), (std::vector<std::string>{"All", "Inbox", "Archived"}));
    EXPECT_EQ(bodies, std::vector<Uuid>{list}) << "the library's first note is shown";
    EXPECT_TRUE(named<QWidget>(*view, "body")->isVisible());

    visibleButtons(*view, "row")[1]->click();
    QApplication::processEvents();
    EXPECT_EQ(store->activeNoteID(), apples);
    EXPECT_EQ(bodies, (std::vector<Uuid>{list, apples}));
    // The note has text but no title: the field stays empty behind its placeholder, while the row
    // above took its words from the text.
    EXPECT_EQ(named<QLineEdit>(*view, "title")->text(), "");
    EXPECT_EQ(named<QLineEdit>(*view, "title")->placeholderText(), "Untitled");

    // Upper-case "PEAR" finds "pears", so the search ignores case and matches inside the text.
    test::typeText(named<QLineEdit>(*view, "search"), QStringLiteral("PEAR"));
    EXPECT_EQ(visibleTexts(*view, "row"), std::vector<std::string>{"Apples and pears"});
    // The test leaves the search text in the field, yet the message expected below is about the
    // empty archive and not about a search without results.
    visibleButtons(*view, "chip")[2]->click(); // Archived
    QApplication::processEvents();
    EXPECT_TRUE(visibleButtons(*view, "row").empty());
    EXPECT_EQ(named<QLabel>(*view, "emptyScope")->text(), "No archived notes");
}

TEST_F(SlatePageViewTest, CollectionFieldCreatesAndFilesFromTheMoveMenu) {
    const Uuid id = note("To be filed");
    auto view = makeView();
    EXPECT_FALSE(named<QWidget>(*view, "collectionName")->isVisible());
    named<QAbstractButton>(*view, "newCollection")->click();
    auto* field = named<QLineEdit>(*view, "collectionName");
    ASSERT_TRUE(field->isVisible());
    EXPECT_EQ(field->placeholderText(), "Collection name");
    EXPECT_FALSE(named<QAbstractButton>(*view, "collectionCommit")->isEnabled());
    // The spaces around the name test the trimming: "  Work " enables the button, and the store
    // then holds "Work".
    test::typeText(field, QStringLiteral("  Work "));
    EXPECT_TRUE(named<QAbstractButton>(*view, "collectionCommit")->isEnabled());
    test::pressKey(field);
    QApplication::processEvents();
    ASSERT_EQ(store->collections().size(), 1u);
    EXPECT_EQ(store->collections()[0].name, "Work");
    EXPECT_FALSE(field->isVisible());
    // A collection's chip goes between "Inbox" and "Archived", which is why index 2 means "Work"
    // in the rest of this test.
    EXPECT_EQ(visibleTexts(*view, "chip"), (std::vector<std::string>{"All", "Inbox", "Work", "Archived"}));

    // The move menu lists the model's items and files the note with them.
    named<QAbstractButton>(*view, "moveMenu")->click();
    auto* menu = view->findChild<QMenu*>(QStringLiteral("moveTo"));
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> items;
    // Separators are actions as well and count in the indices: 0 is "Inbox / none", 1 a separator,
    // and 2 "Work", the one triggered below.
    for (auto* action : menu->actions()) items.push_back(action->isSeparator() ? "---" : action->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Inbox / none", "---", "Work", "---", "New collection…"}));
    menu->actions()[2]->trigger();
    // Triggering an action from code does not close its menu as a click would, so the test closes
    // it.
    menu->close();
    QApplication::processEvents();
    EXPECT_EQ(store->collectionID(id), store->collections()[0].id);
    EXPECT_EQ(named<QAbstractButton>(*view, "moveMenu")->text(), "Work");
    EXPECT_EQ(visibleTexts(*view, "row"), std::vector<std::string>{"To be filed"});

    // A collection's chip offers "Rename…" and "Delete".
    const auto chipMenu = [&] {
        // Emitting the signal takes the place of a right click and runs whatever the page
        // connected to it for this chip.
        Q_EMIT visibleButtons(*view, "chip")[2]->customContextMenuRequested(QPoint(2, 2));
        QMenu* opened = nullptr;
        for (auto* each : view->findChildren<QMenu*>())
            if (each->objectName().isEmpty() && each->isVisible()) opened = each;
        return opened;
    };
    auto* chipActions = chipMenu();
    ASSERT_NE(chipActions, nullptr);
    ASSERT_EQ(chipActions->actions().size(), 2);
    EXPECT_EQ(chipActions->actions()[0]->text(), "Rename…");
    chipActions->actions()[0]->trigger();
    chipActions->close();
    QApplication::processEvents();
    // Renaming uses the same field as creating: it is filled with the current name, and its
    // placeholder and button text change to match.
    EXPECT_EQ(field->text(), "Work");
    EXPECT_EQ(field->placeholderText(), "Rename collection");
    EXPECT_EQ(named<QAbstractButton>(*view, "collectionCommit")->text(), "Save");
    // The menu is opened anew while the rename is still pending, so this deletes the very
    // collection whose name is in the field.
    chipActions = chipMenu();
    ASSERT_NE(chipActions, nullptr);
    chipActions->actions()[1]->trigger();
    chipActions->close();
    QApplication::processEvents();
    EXPECT_TRUE(store->collections().empty());
    EXPECT_EQ(visibleTexts(*view, "chip"), (std::vector<std::string>{"All", "Inbox", "Archived"}));
}

TEST_F(SlatePageViewTest, HeaderAndFooterActOnTheShownNote) {
    const Uuid id = note("Send this");
    auto view = makeView();
    auto* title = named<QLineEdit>(*view, "title");
    test::typeText(title, QStringLiteral("Zoë"));
    // The title reaches the store as it is typed, with no Return and no loss of focus in between.
    EXPECT_EQ(store->note(id)->title, "Zoë");
    EXPECT_EQ(named<QAbstractButton>(*view, "insert")->toolTip(),
              "Paste this note into the app you came from (Ctrl+Return)");

    named<QAbstractButton>(*view, "copy")->click();
    // The list holds the note's text alone; the title "Zoë" set above is not part of what is
    // copied, nor of what is inserted further down.
    EXPECT_EQ(copied, std::vector<std::string>{"Send this"});
    EXPECT_EQ(named<QAbstractButton>(*view, "copy")->text(), "Copied ✓");
    // The label goes back by the test clock, not by real time, so it changes only when advance()
    // is called.
    advance(1.4);
    EXPECT_EQ(named<QAbstractButton>(*view, "copy")->text(), "Copy");

    // The shortcut has to work from a line edit and from the note body alike, so it is sent once
    // to each and two insertions are expected.
    test::pressKey(title, Qt::ControlModifier, Qt::Key_Return);
    test::pressKey(named<QWidget>(*view, "body"), Qt::ControlModifier, Qt::Key_Return);
    EXPECT_EQ(inserted, (std::vector<std::string>{"Send this", "Send this"}));

    named<QAbstractButton>(*view, "pin")->click();
    EXPECT_TRUE(store->isPinned(id));
    EXPECT_EQ(named<QAbstractButton>(*view, "pin")->toolTip(), "Unpin");
    // This was the only note, so deleting it leaves the page nothing to select and the "noNote"
    // view must take over.
    named<QAbstractButton>(*view, "delete")->click();
    QApplication::processEvents();
    EXPECT_EQ(store->note(id), nullptr);
    EXPECT_TRUE(named<QWidget>(*view, "noNote")->isVisible());
}

TEST_F(SlatePageViewTest, PopoversRestoreRunAndReportTheRun) {
    const Uuid id = note("first text");
    // After 700 seconds the edit counts as a version of its own, which gives the popover an older
    // text to restore.
    advance(700);
    store->update(id, "second text");
    auto view = makeView();

    named<QAbstractButton>(*view, "history")->click();
    ASSERT_NE(view->versionsPopover(), nullptr);
    auto restores = view->versionsPopover()->findChildren<QAbstractButton*>(QStringLiteral("restore"));
    // There are two versions but one button: the newest already holds the note's text, so only
    // "first text" can be restored.
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_TRUE(restores[0]->isVisible());
    restores[0]->click();
    QApplication::processEvents();
    EXPECT_EQ(store->note(id)->text, "first text");
    ASSERT_NE(view->versionsPopover(), nullptr) << "the popover stays open";
    // Restoring adds a version instead of going back to the old one: the original, the edit and
    // now the restored copy make three.
    EXPECT_EQ(view->versionsPopover()->rows().size(), 3u) << "the restored version on top";
    view->versionsPopover()->hide(); // a click outside
    QApplication::processEvents();
    // Hiding the popover must also clear the flag in the model, or the next draw would find the
    // state still asking for it.
    EXPECT_FALSE(model->state().showVersions);
    EXPECT_EQ(view->versionsPopover(), nullptr);

    named<QAbstractButton>(*view, "refine")->click();
    auto* refine = view->refinePopover();
    ASSERT_NE(refine, nullptr);
    // The chip's own title is "Make a list"; the request has to carry the full instruction behind
    // it.
    refine->findChild<QAbstractButton*>(QStringLiteral("preset-1"))->click();
    EXPECT_EQ(refineRequests.back().instruction, "Turn this into a bullet list");
    EXPECT_FALSE(refine->findChild<QAbstractButton*>(QStringLiteral("preset-0"))->isEnabled());
    EXPECT_EQ(named<QAbstractButton>(*view, "refine")->text(), "Refining…");
    // An empty answer stands for a failed run. The popover stays open with the status line, so the
    // same pointer serves for the second try.
    answerRefine(std::nullopt);
    EXPECT_EQ(refine->findChild<QLabel*>(QStringLiteral("status"))->text(), "COULDN'T REFINE — TRY AGAIN");
    test::typeText(refine->findChild<QLineEdit*>(QStringLiteral("instruction")), QStringLiteral("  Formal\t"));
    test::pressKey(refine->findChild<QLineEdit*>(QStringLiteral("instruction")));
    // The typed "  Formal\t" goes out without its leading spaces and trailing tab.
    EXPECT_EQ(refineRequests.back().instruction, "Formal");
    answerRefine("First text.");
    QApplication::processEvents();
    EXPECT_EQ(view->refinePopover(), nullptr) << "applied: the popover closes";
    EXPECT_EQ(store->note(id)->text, "First text.");
}

TEST_F(SlatePageViewTest, TheSidebarSlidesInAndOutOnTheClock) {
    auto view = makeView();
    auto* clip = named<QWidget>(*view, "sidebarClip");
    EXPECT_EQ(clip->width(), SlatePageView::sidebarWidth) << "the first draw shows it at once";
    named<QAbstractButton>(*view, "sidebarToggle")->click();
    // The click only starts the slide. The width is worked out from the clock, which has not moved
    // yet.
    EXPECT_EQ(clip->width(), SlatePageView::sidebarWidth) << "nothing moves before the first frame";
    advance(0.11);
    // progress() gives the share of the movement done after 0.11 s. The sidebar is closing, so
    // what is left to see is one minus that share.
    const double halfway = 1 - DS::Motion::smooth.progress(0.11);
    // The tolerance is a tenth of the full width, about 18 pixels of 176, which leaves room for
    // whole pixels and frame times.
    EXPECT_NEAR(clip->width(), SlatePageView::sidebarWidth * halfway, SlatePageView::sidebarWidth * 0.1);
    // The sidebar is moved, not squeezed: with the clip at 88 of 176 pixels its x would be -88,
    // and its right edge still meets the clip's.
    EXPECT_EQ(named<QWidget>(*view, "sidebar")->x() + SlatePageView::sidebarWidth, clip->width())
        << "the sidebar keeps its width against the clip's trailing edge";
    // At 0.23 s in all the slide is over, and the clip is hidden rather than left at zero width.
    advance(0.12);
    EXPECT_FALSE(clip->isVisible());
    named<QAbstractButton>(*view, "sidebarToggle")->click();
    advance(0.3);
    EXPECT_TRUE(clip->isVisible());
    EXPECT_EQ(clip->width(), SlatePageView::sidebarWidth);
}

// Every chip and the new-collection button lie inside the sidebar whatever its width and however
// many collections there are: the chips wrap rather than run out of reach.
TEST_F(SlatePageViewTest, EveryChipAndTheNewCollectionButtonStayInReach) {
    note("Filed");
    // The long names make the chips too wide for one line in a narrow sidebar, so wrapping is
    // really put to use.
    store->createCollection("Quarterly planning");
    store->createCollection("Receipts and invoices");
    auto view = makeView();
    for (const int width : {SlatePageView::sidebarMinimumWidth, SlatePageView::sidebarWidth,
                            SlatePageView::sidebarMaximumWidth}) {
        view->setSidebarWidth(width);
        QApplication::processEvents();
        auto* sidebar = named<QWidget>(*view, "sidebar");
        auto buttons = visibleButtons(*view, "chip");
        // "All", "Inbox", the two collections and "Archived" make five. Checking the count first
        // keeps a hidden chip from slipping past the loop below.
        ASSERT_EQ(buttons.size(), 5u) << width;
        buttons.push_back(named<QAbstractButton>(*view, "newCollection"));
        for (auto* button : buttons) {
            // The frame is mapped into the sidebar's coordinates because the chips may sit inside
            // nested widgets; contains() then asks that the whole button fits, not just its
            // corner.
            const QRect frame(button->mapTo(sidebar, QPoint(0, 0)), button->size());
            EXPECT_TRUE(button->isVisible()) << width << " " << button->text().toStdString();
            EXPECT_TRUE(QRect(0, 0, width, sidebar->height()).contains(frame))
                << width << ": " << button->text().toStdString() << " at " << frame.x() << "+" << frame.width();
        }
        const auto* search = named<QWidget>(*view, "search");
        const auto* chips = named<QWidget>(*view, "chips");
        // The top of the chips is compared with the bottom edge of the search field, so a wrapped
        // block may grow downwards but not up over the field.
        EXPECT_GE(chips->mapTo(sidebar, QPoint(0, 0)).y(), search->mapTo(sidebar, QPoint(0, search->height())).y())
            << "the chips stay under the search field";
    }
}

TEST_F(SlatePageViewTest, TheCollectionFieldTakesTheFocusAsItOpens) {
    note("A note");
    const std::string work = store->createCollection("Work");
    auto view = makeView();
    auto* field = named<QLineEdit>(*view, "collectionName");
    named<QAbstractButton>(*view, "newCollection")->click();
    // focusWidget() on the view names the child that last asked for focus, even in a window that
    // is not active, so this test needs no activation.
    EXPECT_EQ(view->focusWidget(), field) << "typed text goes into the new field";
    named<QAbstractButton>(*view, "newCollection")->click(); // closed again
    // Moving the focus away first matters: otherwise the check after the rename could pass on
    // focus left from before.
    named<QLineEdit>(*view, "search")->setFocus();
    model->beginRename(work, "Work");
    EXPECT_EQ(view->focusWidget(), field) << "a rename opens it with the focus too";
    named<QLineEdit>(*view, "search")->setFocus();
    // The field is open already, and the new name makes the page draw again; that must not pull
    // the focus from where the user put it.
    model->setNewCollectionName("Wor");
    EXPECT_EQ(view->focusWidget(), named<QLineEdit>(*view, "search")) << "only opening takes the focus";
}

TEST_F(SlatePageViewTest, TheSidebarIsASplitColumnResizedBetweenItsBounds) {
    auto view = makeView();
    auto* clip = named<QWidget>(*view, "sidebarClip");
    auto* handle = named<QWidget>(*view, "sidebarHandle");
    ASSERT_TRUE(handle->isVisible());
    EXPECT_EQ(clip->width(), 176) << "it starts at its ideal width";
    const auto drag = [&](int dx) {
        const QPoint from = handle->rect().center();
        QMouseEvent press(QEvent::MouseButtonPress, from, handle->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        const QPoint to = from + QPoint(dx, 0);
        // As in real Qt input, a move names no button as its cause but reports the left one as
        // held.
        QMouseEvent move(QEvent::MouseMove, to, handle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, handle->mapToGlobal(to), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
        QApplication::processEvents();
    };
    struct Case {
        int dx;
        int width;
    };
    // The drags build on one another: 176 + 50 = 226; 226 - 100 = 126 stops at 150; 150 + 500 =
    // 650 stops at 280; 280 - 56 = 224. The last case shows that a drag starts from the width on
    // screen, not from where the pointer went past the bound.
    for (const Case c : {Case{50, 226}, Case{-100, 150}, Case{500, 280}, Case{-56, 224}}) {
        drag(c.dx);
        EXPECT_EQ(clip->width(), c.width) << c.dx;
        EXPECT_EQ(named<QWidget>(*view, "sidebar")->width(), c.width) << c.dx;
    }
    named<QAbstractButton>(*view, "sidebarToggle")->click();
    advance(0.3);
    EXPECT_FALSE(handle->isVisible()) << "a closed sidebar has no edge to drag";
    named<QAbstractButton>(*view, "sidebarToggle")->click();
    advance(0.3);
    // The slide must end at the dragged 224, not at the default 176.
    EXPECT_EQ(clip->width(), 224) << "it opens at the width the user gave it";
}

// Ctrl+Return inserts the shown note from anywhere in the page's window, and with no focus at all;
// an empty note inserts nothing.
TEST_F(SlatePageViewTest, ControlReturnInsertsFromAnyFocus) {
    const Uuid id = note("Send this");
    auto view = makeView();
    view->activateWindow();
    QApplication::setActiveWindow(view.get());
    // Widgets take the keyboard focus only in an active window, so the test waits for activation
    // before it moves the focus about.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // The collection field must be visible before it can take the focus in the loop below.
    named<QAbstractButton>(*view, "newCollection")->click();
    const std::pair<const char*, QWidget*> focuses[] = {
        {"search", named<QWidget>(*view, "search")},
        {"collection field", named<QWidget>(*view, "collectionName")},
        {"title", named<QWidget>(*view, "title")},
        {"no focus", nullptr},
    };
    for (const auto& [what, focus] : focuses) {
        inserted.clear();
        if (focus) focus->setFocus();
        else if (auto* focused = QApplication::focusWidget()) focused->clearFocus();
        QWidget* target = focus ? focus : view.get();
        // The main Return key and the keypad's Enter are different keys in Qt; both must work,
        // hence two insertions per focus.
        for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(target, key, Qt::ControlModifier);
        EXPECT_EQ(inserted, (std::vector<std::string>{"Send this", "Send this"})) << what;
    }
    store->update(id, "");
    inserted.clear();
    QTest::keyClick(named<QWidget>(*view, "search"), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(inserted.empty());
}

TEST_F(SlatePageViewTest, ThePageFollowsASwitchToDark) {
    note("A note with text");
    // The helper hands in its own appearance, so the view must be built on that one and not on the
    // fixture's.
    EXPECT_TRUE(test::followsASwitchToDark([this](const Appearance& desktop) {
        auto view = std::make_shared<SlatePageView>(*model, desktop, labelBodies(bodies), nullptr);
        view->resize(620, 440);
        return view;
    }));
}

TEST_F(SlatePageViewTest, ThePopoversFollowASwitchToDark) {
    const Uuid id = note("first");
    advance(700);
    store->update(id, "second");
    // A failed run leaves the status line showing, so its colours are checked in the switch as
    // well.
    model->runRefine(id, "Tidy this up");
    answerRefine(std::nullopt);
    EXPECT_TRUE(test::followsASwitchToDark([&](const Appearance& desktop) {
        auto popover = std::make_shared<VersionsPopoverView>(desktop, nullptr, nullptr, nullptr);
        popover->setRows(VersionsPopover::rows(*store->note(id), clock.now()));
        return popover;
    }));
    EXPECT_TRUE(test::followsASwitchToDark([&](const Appearance& desktop) {
        return std::make_shared<RefinePopoverView>(model->state(), desktop, nullptr, nullptr, nullptr);
    }));
}

// --- Reference renderings ---

struct Rendering {
    const char* name;
    // Runs on a new fixture before the view is made, so the first draw already finds the finished
    // state.
    std::function<void(SlatePageFixture&)> setUp;
    // Which widget is compared: the page, or a popover that setUp must have opened. Entries that
    // leave it out get the page.
    enum class Shot { page, versions, refine } shot = Shot::page;
};

TEST(SlatePageRendering, MainStatesMatchTheirReferenceRenderings) {
    testsupport::offscreenApplication();
    // At the time of the picture the notes are 90, 3790 and 4090 seconds old, since each advance()
    // ages everything made before it. The active note is set outright so that the selection does
    // not depend on the calls before it.
    const auto library = [](SlatePageFixture& f) {
        const Uuid groceries = f.note("Groceries\n- Äpfel\n- Crème fraîche");
        f.store->setPinned(groceries, true);
        f.advance(300);
        f.store->capture("Call Zoë about the Müller account");
        f.advance(3700);
        const Uuid plan = f.note("Plan for Tuesday");
        f.store->rename(plan, "Tuesday plan");
        f.store->createCollection("Work");
        f.store->setActiveNoteID(plan);
        f.advance(90);
    };
    const std::vector<Rendering> renderings = {
        {"slate-library", library},
        {"slate-empty", [](SlatePageFixture&) {}},
        {"slate-versions",
         [](SlatePageFixture& f) {
             // The second argument is the text as heard, which differs from the kept one, so the
             // picture includes a heard line beside the dictated version.
             const Uuid id = f.store->appendDictation("met with ada at nine", std::string("met with ada at 9"), std::nullopt);
             f.advance(700);
             f.store->update(id, "Met with Ada at nine.");
             f.advance(120);
             f.model->openVersions(id);
         },
         Rendering::Shot::versions},
        {"slate-refine-failed",
         [](SlatePageFixture& f) {
             const Uuid id = f.note("some rough notes");
             // The popover is opened before the run, and the failure leaves it open to be drawn.
             f.model->openRefine(id);
             f.model->runRefine(id, "Tidy this up");
             f.answerRefine(std::nullopt);
         },
         Rendering::Shot::refine},
    };
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const auto& rendering : renderings) {
            SCOPED_TRACE(rendering.name);
            // A fixture for each picture keeps pins, collections and open popovers out of the next
            // one. It and the appearance are declared ahead of the view and so outlive it.
            SlatePageFixture f;
            testsupport::FakeAppearance appearance;
            appearance.scheme = scheme;
            rendering.setUp(f);
            // A blank body keeps the note's editor out of the pictures, which then depend on the
            // page alone.
            SlatePageView view(*f.model, appearance, [](QWidget* parent, const Uuid&) -> QWidget* {
                return new QWidget(parent);
            }, nullptr);
            view.resize(620, 440);
            // This view is never shown, so the draw is asked for directly; the popovers are
            // fetched after it.
            view.redraw();
            QWidget* shot = &view;
            if (rendering.shot == Rendering::Shot::versions) shot = view.versionsPopover();
            if (rendering.shot == Rendering::Shot::refine) shot = view.refinePopover();
            ASSERT_NE(shot, nullptr);
            const std::string name = std::string(rendering.name) + (scheme == ColorScheme::dark ? "-dark" : "-light");
            EXPECT_TRUE(testsupport::matchesSnapshot(*shot, SCRIVET_SLATE_SNAPSHOTS, name, 1.0));
            // Hiding comes after the comparison because it also closes the popover in the model.
            if (shot != &view) shot->hide();
        }
    }
}

} // namespace
} // namespace scrivet::slatetest
