// The dictionary page shown offscreen over a real store: what each state shows (no terms, the list, a
// search without results, the edit sheet, the fix-suggestion card), the user's acts through the real
// widgets (adding with the warning, searching, the row's pencil, trash and double click, the sheet's
// save and delete, the card's answers), the flash of the router's term on the manual clock, and the
// page's reference renderings in both schemes.

#include "ScrivetMac/Dashboard/Dashboard.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryFakes.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPageView.hpp"
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionarySuggestionsCardView.hpp"
#include "ScrivetMac/Dashboard/Pages/PagesWorld.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/NoticeLine.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "Support/WidgetSnapshots.hpp"

#include "ScrivetCore/Store/TermNotices.hpp"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// A fixture over the shared PagesWorld: the page is built once on the world's router and on
// fixActions, each test puts it into host with show(), and the two lists collect what the page
// announces. Tests fill the store first, act through the named widgets, then compare the store,
// the lists and what host shows.
class DictionaryPageTest : public ::testing::Test, protected PagesWorld {
protected:
    DictionaryPageTest() {
        // Each committed edit is kept as "old → new" in order of arrival, so a test can compare
        // the ids of an added or changed term as one string.
        notifications.addObserver(AppNotification::scrivetTermEditCommitted,
                                  NotificationCenter::Observer([this](const NotificationCenter::UserInfo& info) {
                                      edits.push_back(info.at("old") + " → " + info.at("new"));
                                  }));
        // The id to delete travels as the notification's object, not in its info. The pointer form
        // of any_cast gives null for another type instead of throwing, so a wrong object shows up
        // as a readable mismatch in deletions.
        notifications.addObserver(AppNotification::scrivetTermDeleteRequested,
                                  NotificationCenter::ObjectObserver([this](const NotificationCenter::UserInfo&,
                                                                            const std::any& object) {
                                      const auto* id = std::any_cast<EntryID>(&object);
                                      deletions.push_back(id ? id->raw : "(not an EntryID)");
                                  }));
        // One fixed size keeps the row rectangles used by clickRow and the size of the reference
        // renderings the same in each run.
        host.resize(820, 560);
    }

    // Tests call this again after page->hide() and take the returned reference anew rather than
    // keeping the one from before the hide.
    DictionaryPageView& show() { return showPage<DictionaryPageView>(*page, host); }
    // Moving the clock alone is not enough: the work that has fallen due runs when the queue is
    // drained, so both steps belong together and in this order.
    void advance(Duration by) {
        clock.advance(by);
        mainQueue->runUntilIdle();
    }
    // Finds a widget of the shown page by its object name. Names such as "Delete" or "note" can
    // occur in several suggestion rows, so tests look those up from their row instead of from
    // host.
    template <class T = QWidget>
    T* child(const char* name) {
        return test::namedChild<T>(host, name);
    }
    bool shows(const char* name) { return showsChild(host, name); }
    void click(const char* name) { child<QAbstractButton>(name)->click(); }
    // The text goes after what the field already holds: "netties" followed by "x" leaves
    // "nettiesx". To replace a text, clear the field first.
    void type(const char* name, const char* text) { test::typeText(child(name), QString::fromUtf8(text)); }
    // A click (or a double click) at the centre of a part of a listed row.
    void clickRow(std::size_t position, DictionaryListView::Part part, bool twice = false) {
        // Looked up by name at each click, so the page has to be shown before; the cast relies on
        // that name belonging to a DictionaryPageView.
        auto& list = static_cast<DictionaryPageView*>(host.findChild<QWidget*>(QStringLiteral("page.dictionary")))->list();
        // The rectangle is taken in the viewport's coordinates, which is why the events below are
        // sent to the viewport and not to the list itself.
        const QPointF at = QRectF(list.partRect(position, part)).center();
        // Qt reports the second press of a double click as MouseButtonDblClick, so the sequence
        // for twice begins with a whole single click, as it does with a real mouse.
        for (const auto type : twice ? std::vector{QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}
                                     : std::vector{QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, list.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list.viewport(), &event);
        }
    }
    // The canonical spellings in the order the dictionary holds them, which need not be the order
    // the list shows.
    std::vector<std::string> storedCanonicals() const {
        std::vector<std::string> out;
        for (const auto& each : store->dictionary.value().all()) out.push_back(each.canonical);
        return out;
    }

    // Declared before page because page is made with it, and members are built in this order and
    // destroyed in reverse. The page works on this very object: tests set its owner and read its
    // fetches after the page exists.
    FakeFixActions fixActions;
    std::unique_ptr<DashboardPage> page = makeDictionaryPage(inputs(router), fixActions);
    QWidget host;
    std::vector<std::string> edits;
    std::vector<std::string> deletions;
};

TEST_F(DictionaryPageTest, WithNoTermsItShowsTheFormAndNoTermsYetButNoSearchRow) {
    show();
    EXPECT_TRUE(shows("addForm"));
    EXPECT_TRUE(shows("noTerms"));
    EXPECT_FALSE(shows("search"));
    EXPECT_FALSE(shows("terms"));
    EXPECT_FALSE(shows("fixSuggestions"));
    EXPECT_FALSE(shows("warning"));
}

// Follows one entry from the form to the store: the warning, two attempts without a term, then the
// real addition with its trimming, its notification and the emptied form.
TEST_F(DictionaryPageTest, AddingWarnsOfACommonVariantTrimsAndEmptiesTheForm) {
    auto& view = show();
    type("newVariants", "kubectl, Water , cooper netties");
    // Of the three variants just "Water" is named, trimmed of the space before the comma and in
    // the case it was typed.
    EXPECT_EQ(child<NoticeLine>("warning")->message(),
              "“Water” is a common word, so Velmora won’t blind-replace it — it’s only fixed when the AI is confident from "
              "context.") << "the warning shows while the term is still empty";
    test::pressKey(child("newVariants"), Qt::NoModifier, Qt::Key_Return); // Return alone adds nothing
    // With no term the button adds nothing either, and the typed variants stay in the field for
    // the next attempt.
    click("add");
    EXPECT_TRUE(storedCanonicals().empty());
    EXPECT_EQ(child<InkTextField>("newVariants")->text().toStdString(), "kubectl, Water , cooper netties");

    type("newTerm", "  Kubernetes ");
    // On macOS Qt reports the Command key as ControlModifier, so this is Command-Return pressed in
    // the term field.
    test::pressKey(child("newTerm"), Qt::ControlModifier, Qt::Key_Return);
    ASSERT_EQ(storedCanonicals(), std::vector<std::string>{"Kubernetes"});
    // The text is split at the commas and each part trimmed, with its case kept: "kubectl, Water ,
    // cooper netties" becomes three variants. The warned word is stored as well; the warning does
    // not block it.
    EXPECT_EQ(store->dictionary.value().all()[0].variants, (std::vector<std::string>{"kubectl", "Water", "cooper netties"}));
    EXPECT_EQ(child<InkTextField>("newTerm")->text(), QString());
    EXPECT_EQ(child<InkTextField>("newVariants")->text(), QString());
    EXPECT_FALSE(shows("warning"));
    EXPECT_TRUE(shows("terms"));
    EXPECT_EQ(view.list().rowCount(), 1u);
    // An addition is announced like an edit, with the same id on both sides. The id carries the
    // trimmed term in lower case: "  Kubernetes " gives term:kubernetes.
    EXPECT_EQ(edits, std::vector<std::string>{"term:kubernetes → term:kubernetes"});
}

TEST_F(DictionaryPageTest, ASearchWithoutResultsKeepsTheSearchRowAndClearingBringsTheListBack) {
    store->addManualTerm("Kubernetes", {"cooper netties"}, false);
    store->addManualTerm("Łódź", {}, false);
    auto& view = show();
    EXPECT_FALSE(shows("clearSearch"));
    type("search", "netties");
    EXPECT_EQ(view.list().rowCount(), 1u) << "a variant alone finds its entry";
    // The field now reads "nettiesx", which neither entry contains. The search row has to stay in
    // this state, or the user could not get back to the list.
    type("search", "x");
    EXPECT_TRUE(shows("noMatch"));
    EXPECT_FALSE(shows("terms"));
    EXPECT_TRUE(shows("search"));
    EXPECT_TRUE(shows("sort"));
    const auto* noMatch = child("noMatch");
    // The message quotes the whole query, so the test looks for "nettiesx" within its typographic
    // quotes.
    EXPECT_NE(noMatch->findChildren<QLabel*>().front()->text().toStdString().find("“nettiesx”"), std::string::npos);
    click("clearSearch");
    EXPECT_EQ(child<InkTextField>("search")->text(), QString());
    EXPECT_EQ(view.list().rowCount(), 2u);
}

// The page keeps its search index from a hide to the next show, and makes it again only for another
// dictionary: a change made while the page was hidden shows at the next show, searchable.
TEST_F(DictionaryPageTest, AShowAfterAHideListsTheDictionaryAsItIsThen) {
    store->addManualTerm("Kubernetes", {"cooper netties"}, false);
    store->addManualTerm("Łódź", {}, false);
    EXPECT_EQ(show().list().rowCount(), 2u);
    page->hide();
    EXPECT_EQ(show().list().rowCount(), 2u) << "unchanged";
    page->hide();
    // Changed while no view is shown, so the next show has to compare the store's dictionary with
    // the one its index was made from.
    store->addManualTerm("Zoë Müller", {"zoey mueller"}, false);
    auto& view = show();
    EXPECT_EQ(view.list().rowCount(), 3u);
    type("search", "mueller");
    EXPECT_EQ(view.list().rowCount(), 1u) << "the new entry's variant is searched";
    page->hide();
    // One of the three entries is removed by setting a whole new dictionary. Two rows at the next
    // show also prove that the query "mueller" did not outlive the hide, since it matched a single
    // row.
    auto fewer = store->dictionary.value().all();
    fewer.erase(fewer.begin());
    store->dictionary.set(UserDictionary(std::move(fewer)));
    EXPECT_EQ(show().list().rowCount(), 2u);
}

TEST_F(DictionaryPageTest, TheSortPickerListsTheThreeOrdersAndReordersTheList) {
    // The entries are set so that the orders can be told apart. By date alpha is newest and Zoë
    // Müller, the one learned term, is oldest. A to Z puts alpha before Kubernetes, which takes a
    // comparison that ignores case, as a capital K sorts before a small a by code.
    store->dictionary.set(UserDictionary({termEntry("Zoë Müller", termDay, EntryProvenance::learned),
                                          termEntry("alpha", termDay + 2h), termEntry("Kubernetes", termDay + 1h)}));
    auto& view = show();
    // The row at the top, as its edit sheet names it.
    const auto first = [&] {
        clickRow(0, DictionaryListView::Part::pencil);
        const auto canonical = child<InkTextField>("canonical")->text().toStdString();
        // Cancel closes the sheet without a change, so the helper can be used again after each new
        // order.
        click("cancel");
        return canonical;
    };
    EXPECT_EQ(first(), "alpha");
    const std::vector<std::pair<std::string, std::string>> orders = {
        {"A to Z", "alpha"}, {"Learned first", "Zoë Müller"}, {"Newest", "alpha"}};
    for (const auto& [name, top] : orders) {
        // The menu is asked for in each round, so its tick belongs to the order in force at that
        // moment.
        auto menu = view.sortMenu();
        std::vector<std::string> titles;
        QAction* chosen = nullptr;
        for (auto* action : menu->actions()) {
            titles.push_back(action->text().toStdString() + (action->isChecked() ? " ✓" : ""));
            if (action->text().toStdString() == name) chosen = action;
        }
        EXPECT_EQ(titles.size(), 3u);
        // Just the first six letters are compared, because in the first round the title is
        // followed by the tick.
        EXPECT_EQ(titles[0].substr(0, 6), "Newest");
        ASSERT_NE(chosen, nullptr) << name;
        chosen->trigger();
        EXPECT_EQ(first(), top) << name;
        EXPECT_NE(child<QAbstractButton>("sort")->text().toStdString().find(name), std::string::npos);
    }
    // The loop ended on Newest, the menu's first action, so that is where the tick must be.
    EXPECT_EQ(view.sortMenu()->actions()[0]->isChecked(), true) << "the current order is ticked";
}

TEST_F(DictionaryPageTest, TheTrashDeletesAtOnceAndThePencilOrADoubleClickOpensTheSheet) {
    // This entry is added with true where the others pass false; at the end pinnedReplacement must
    // still be set after the sheet has saved.
    store->addManualTerm("tessellate", {"tessa late", "tesla"}, true);
    store->addManualTerm("Łódź", {}, false);
    show();
    clickRow(0, DictionaryListView::Part::trash); // newest first: Łódź
    // The trash posts a request and leaves the store to whoever observes it. Nothing deletes here,
    // so Łódź stays at row 0 and tessellate is still found at row 1 below.
    EXPECT_EQ(deletions, std::vector<std::string>{"term:łódź"});
    EXPECT_FALSE(shows("termEditSheet"));

    clickRow(1, DictionaryListView::Part::row, true);
    ASSERT_TRUE(shows("termEditSheet"));
    EXPECT_EQ(child<InkTextField>("canonical")->text().toStdString(), "tessellate");
    EXPECT_EQ(child<InkTextField>("variants")->text().toStdString(), "tessa late, tesla");
    click("cancel");
    EXPECT_FALSE(shows("termEditSheet"));

    clickRow(1, DictionaryListView::Part::pencil);
    ASSERT_TRUE(shows("termEditSheet"));
    // Cleared first because type() appends. The variants field is left as it is, so ", the"
    // extends "tessa late, tesla" to three variants.
    child<InkTextField>("canonical")->clear();
    type("canonical", "Tessellate");
    type("variants", ", the");
    // The sheet words its warning differently from the form above the list, and here too the
    // warned word is saved with the rest.
    EXPECT_NE(child<NoticeLine>("sheetWarning")->message().find("“the” is a common word, so Velmora never blind-replaces it"),
              std::string::npos);
    click("save");
    EXPECT_FALSE(shows("termEditSheet"));
    // Changing just the capital keeps the id, as term:tessellate is in lower case for both
    // spellings. The save therefore updates the entry in place and is announced with the same id
    // on both sides.
    const auto saved = store->dictionary.value()[EntryID("term:tessellate")];
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->canonical, "Tessellate");
    EXPECT_EQ(saved->variants, (std::vector<std::string>{"tessa late", "tesla", "the"}));
    EXPECT_TRUE(saved->pinnedReplacement);
    EXPECT_EQ(edits.back(), "term:tessellate → term:tessellate");
}

TEST_F(DictionaryPageTest, TheSheetAsksBeforeDeletingAndReportsASaveTheStoreRefused) {
    store->addManualTerm("Kubernetes", {}, false);
    show();
    clickRow(0, DictionaryListView::Part::pencil);
    // The first click merely asks: the delete button gives way to the question with its keep and
    // confirm buttons, and no request is posted yet.
    click("deleteTerm");
    EXPECT_TRUE(shows("confirmDelete"));
    EXPECT_FALSE(shows("deleteTerm"));
    click("keep");
    EXPECT_FALSE(shows("confirmDelete"));
    EXPECT_TRUE(deletions.empty());

    // Unlike a change of capitals, "K8s" is a different term from the one that id term:kubernetes
    // was made of.
    child<InkTextField>("canonical")->clear();
    type("canonical", "K8s");
    click("save"); // a rename the store does not admit
    // A refused save must leave the sheet open with its error, so that the user's text is not
    // lost.
    EXPECT_TRUE(shows("termEditSheet"));
    EXPECT_EQ(child<NoticeLine>("error")->message(), "Couldn’t save safely. The existing term was kept; please try again.");

    click("deleteTerm");
    click("confirmDelete");
    // The request names the stored entry, although the field still reads "K8s". A single element
    // also shows that the earlier "keep" posted nothing.
    EXPECT_EQ(deletions, std::vector<std::string>{"term:kubernetes"});
    EXPECT_FALSE(shows("termEditSheet"));
}

TEST_F(DictionaryPageTest, TheRoutersTermIsClearedAfterTheFlashEvenWhenThePageWentMeanwhile) {
    store->addManualTerm("Zoë Müller", {}, false);
    router.setHighlightTerm("zoë müller"); // not exactly any term: it stays
    show();
    // Far longer than a flash, so a term that is still set afterwards was not matched at all: the
    // comparison heeds case.
    advance(5s);
    EXPECT_EQ(router.highlightTerm(), "zoë müller");

    router.setHighlightTerm("Zoë Müller");
    // The flash is split around the hide: 600 ms with the page shown and 600 ms without it. The
    // term must be cleared after these 1200 ms although the view that showed it has gone.
    advance(600ms);
    page->hide();
    advance(600ms);
    EXPECT_EQ(router.highlightTerm(), std::nullopt);
}

// On the window's clock the highlight's border comes in and goes out along the smooth curve: the
// row drawn in between differs from both ends, and at its end it is drawn as without any highlight.
TEST_F(DictionaryPageTest, TheHighlightComesAndGoesOnTheClock) {
    // Ties the motion inside host to the manual clock, so advance() decides how far an animation
    // has come and real time plays no part.
    setMotionClock(host, clock, *mainQueue);
    host.show();
    store->addManualTerm("Zoë Müller", {}, false);
    auto& view = show();
    QWidget* rows = view.list().viewport();
    // The top 40 points of the list, which hold its one row. Each call draws afresh, so images
    // from different clock times can be compared.
    const auto drawn = [&] { return rows->grab(QRect(0, 0, rows->width(), 40)).toImage(); };
    const QImage plain = drawn();
    router.setHighlightTerm("Zoë Müller");
    EXPECT_EQ(drawn(), plain) << "the highlight starts from none";
    // 110 ms falls inside the fade-in; with the next 120 ms the clock is 230 ms on and the
    // highlight is fully drawn. The middle image must match neither end.
    advance(110ms);
    const QImage between = drawn();
    advance(120ms);
    const QImage lit = drawn();
    EXPECT_NE(between, plain);
    EXPECT_NE(between, lit);
    EXPECT_NE(lit, plain);
    advance(1200ms); // the flash ends: the router's term is cleared, and the border fades out
    EXPECT_EQ(router.highlightTerm(), std::nullopt);
    // The clock jumped in one step, so the fade-out has just begun and the border is still
    // visible; the 300 ms below outlast it.
    EXPECT_NE(drawn(), plain);
    advance(300ms);
    EXPECT_EQ(drawn(), plain);
}

// On the window's clock the stale note fades in, and 2.5 s later the stale row fades out where it
// stands along the smooth curve before the list closes up.
TEST_F(DictionaryPageTest, AStaleRowFadesOutOnTheClock) {
    setMotionClock(host, clock, *mainQueue);
    host.show();
    const DictionaryFixOwner ada{"user-ada", "5B3F0C1E-0000-4000-8000-000000000001"};
    // The fake account and the router must name the same owner before the page is shown, as the
    // fetch is made for that owner at the show.
    fixActions.owner = ada;
    router.setFixSuggestionOwner(ada);
    show();
    ASSERT_EQ(fixActions.fetches.size(), 1u);
    // Answers the fetch by hand: the second half of the recorded pair is its completion, and a
    // null exception means success.
    fixActions.fetches[0].second({fixSuggestion("s1", "Kubernets", DictionaryFixSuggestion::Spelling{"Kubernetes"}),
                                  fixSuggestion("s2", "water", DictionaryFixSuggestion::Everyday{})},
                                 nullptr);
    auto* list = host.findChild<QWidget*>(QStringLiteral("fixSuggestionRows"));
    ASSERT_NE(list, nullptr);
    // Gives -1 when the widget or its effect is missing. That lies outside the range 0 to 1, so a
    // missing fade cannot pass for a real opacity.
    const auto opacity = [&](QWidget* widget) {
        auto* effect = widget ? qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect()) : nullptr;
        return effect ? effect->opacity() : -1.0;
    };
    child("fixRow.s1")->findChild<QAbstractButton*>(QStringLiteral("Fix"))->click();
    // No event loop runs in the test, so widgets given to deleteLater stay until their deletion is
    // delivered here. Without this a lookup by name could find a row that has already been
    // replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fixActions.answers[0].done("stale", nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* note = child("fixRow.s1")->findChild<QLabel*>(QStringLiteral("note"));
    EXPECT_NEAR(opacity(note), 0, 1e-9) << "the note comes in fading";
    const int tall = list->height();
    advance(2500ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QWidget* stale = child("fixRow.s1");
    ASSERT_NE(stale, nullptr) << "still there, fading out";
    advance(55ms);
    // 55 ms into the fade the curve has covered 0.378138 of its way, so the opacity should be
    // about 0.622; a linear fade would be judged by another number.
    EXPECT_NEAR(opacity(stale), 1 - 0.378138, 0.02);
    // The row fades in place: the list keeps its height until the row is gone.
    EXPECT_EQ(list->height(), tall);
    advance(200ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Delivers the remaining posted events, among them the layout requests, so that the height
    // below is measured after the list has been laid out again.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(host.findChild<QWidget*>(QStringLiteral("fixRow.s1")), nullptr);
    EXPECT_LT(list->height(), tall) << "the list closes up";
    EXPECT_NE(child("fixRow.s2"), nullptr);
}

TEST_F(DictionaryPageTest, TheCardShowsTheLiveAccountsSuggestionsAndAnswersOneAtATime) {
    const DictionaryFixOwner ada{"user-ada", "5B3F0C1E-0000-4000-8000-000000000001"};
    fixActions.owner = ada;
    router.setFixSuggestionOwner(ada);
    store->addManualTerm("Kubernets", {}, false);
    show();
    ASSERT_EQ(fixActions.fetches.size(), 1u);
    // The fetch is out but unanswered, and until it succeeds there is no card, not even an empty
    // one.
    EXPECT_FALSE(shows("fixSuggestions"));
    fixActions.fetches[0].second({fixSuggestion("s1", "Kubernets", DictionaryFixSuggestion::Spelling{"Kubernetes"}),
                                  fixSuggestion("s2", "water", DictionaryFixSuggestion::Everyday{})},
                                 nullptr);
    ASSERT_TRUE(shows("fixSuggestions"));
    auto* spelling = child("fixRow.s1");
    auto* everyday = child("fixRow.s2");
    // Lists a row's buttons in child order and marks the disabled ones, so one comparison covers
    // which answers a kind of suggestion offers, their order and whether they can be pressed.
    const auto buttons = [](QWidget* row) {
        std::vector<std::string> names;
        for (auto* button : row->findChildren<QAbstractButton*>()) names.push_back(button->objectName().toStdString() + (button->isEnabled() ? "" : " (off)"));
        return names;
    };
    EXPECT_EQ(buttons(spelling), (std::vector<std::string>{"Fix", "Keep", "Delete"}));
    EXPECT_EQ(buttons(everyday), (std::vector<std::string>{"Delete", "Keep"}));

    spelling->findChild<QAbstractButton*>(QStringLiteral("Fix"))->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // While the answer for s1 is under way, the buttons of the other row are off, so a second
    // answer cannot start before done is called.
    EXPECT_EQ(buttons(child("fixRow.s2")), (std::vector<std::string>{"Delete (off)", "Keep (off)"}));
    ASSERT_EQ(fixActions.answers.size(), 1u);
    fixActions.answers[0].done("stale", nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(child("fixRow.s1")->findChild<QLabel*>(QStringLiteral("note"))->text().toStdString(),
              DictionaryFixSuggestionsState::staleNote);
    // This test sets no motion clock, so the stale row is gone as soon as the 2.5 s are over,
    // without the fade seen in the test before.
    advance(2500ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(host.findChild<QWidget*>(QStringLiteral("fixRow.s1")), nullptr);

    // Another account: the card goes at once and that account's list is fetched.
    const DictionaryFixOwner bea{"user-bea", "5B3F0C1E-0000-4000-8000-000000000002"};
    // The fake account changes before the router, so that whoever hears the router's change finds
    // both already naming bea.
    fixActions.owner = bea;
    router.setFixSuggestionOwner(bea);
    EXPECT_FALSE(shows("fixSuggestions"));
    ASSERT_EQ(fixActions.fetches.size(), 2u);
    EXPECT_EQ(fixActions.fetches[1].first, bea);
}

// Few rows show without a scroll bar; many stop the list at 170 points and scroll.
TEST_F(DictionaryPageTest, TheCardsListStopsGrowingAt170Points) {
    std::vector<std::string> answered;
    // The card is tested by itself, without page or store: its answers arrive in this callback and
    // are kept as "id answer".
    DictionarySuggestionsCardView view(appearance, [&](const std::string& id, DictionaryFixAnswer answer) {
        answered.push_back(id + " " + std::string(toRaw(answer)));
    }, nullptr);
    view.resize(760, 400);
    DictionarySuggestionsCard card;
    card.state.owner = DictionaryFixOwner{"user-ada", "G1"};
    card.state.items = {fixSuggestion("s0", "water", DictionaryFixSuggestion::Everyday{})};
    view.setCard(card);
    auto* rows = view.findChild<QScrollArea*>(QStringLiteral("fixSuggestionRows"));
    ASSERT_NE(rows, nullptr);
    EXPECT_LT(rows->height(), 170);
    EXPECT_EQ(rows->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // Adds seven to the first suggestion, eight in all, enough to pass the limit. The scroll area
    // found above is used again after the second setCard, so the card must keep it and change just
    // its rows.
    for (int i = 1; i < 8; ++i)
        card.state.items.push_back(fixSuggestion("s" + std::to_string(i), "Kubernets" + std::to_string(i),
                                                 DictionaryFixSuggestion::Spelling{"Kubernetes"}));
    view.setCard(card);
    EXPECT_EQ(rows->height(), 170);
    EXPECT_EQ(rows->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    view.findChild<QWidget*>(QStringLiteral("fixRow.s3"))->findChild<QAbstractButton*>(QStringLiteral("Delete"))->click();
    EXPECT_EQ(answered, std::vector<std::string>{"s3 delete"});
}

// A loaded page with its card, warning and open sheet, built light and drawn after a switch to dark,
// draws as one built dark: no colour is baked in when the view is made.
TEST_F(DictionaryPageTest, FollowsTheDesktopIntoTheDarkScheme) {
    // Builds the page's state directly, without the store, so that everything that carries colour
    // is visible at once: list, highlight, warning, card and sheet.
    DictionaryPageModel model;
    model.terms = DictionaryTermIndex(UserDictionary({termEntry("Kubernetes", termDay, EntryProvenance::learned, {"kube"}),
                                                      termEntry("Łódź", termDay + 1h)})
                                          .allShared());
    model.newVariants = "the";
    model.highlightTerm = "Łódź";
    // Both owners are set to the same account, since the card belongs to the live account's
    // suggestions.
    model.fixSuggestionOwner = model.fixState.owner = DictionaryFixOwner{"user-ada", "G1"};
    model.fixState.items = {fixSuggestion("s1", "Kubernets", DictionaryFixSuggestion::Spelling{"Kubernetes"})};
    model.editing = TermEditSheet::opening(model.terms.entries()[0]);
    const auto look = model.look();
    // The builder is called with the scheme to build for, and the look is taken once beforehand,
    // so the views compared differ in nothing but their scheme.
    EXPECT_TRUE(test::followsASwitchToDark([&](const Appearance& scheme) {
        auto view = std::make_shared<DictionaryPageView>(scheme, DictionaryPageView::Acts{}, nullptr);
        view->resize(820, 560);
        view->setLook(look);
        return std::shared_ptr<QWidget>(view);
    }));
}

// The page's main states, light and dark.
TEST_F(DictionaryPageTest, ReferenceRenderings) {
    const DictionaryFixOwner ada{"user-ada", "5B3F0C1E-0000-4000-8000-000000000001"};
    // Draws one state in both schemes. The scheme is set before arrange because the view is made
    // during it, and store, fake and router are reset so that nothing carries over from the
    // previous picture.
    const auto render = [&](const std::string& state, const std::function<void()>& arrange) {
        for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
            appearance.scheme = scheme;
            store->dictionary.set(UserDictionary{});
            // Assigned in place, as the page keeps using this object. The recorded fetches and
            // answers are emptied too, so back() below means the current round.
            fixActions = FakeFixActions{};
            router.setFixSuggestionOwner(std::nullopt);
            router.setHighlightTerm(std::nullopt);
            arrange();
            // Handling one layout request can post another, for instance from a child to its
            // parent, so a single round might draw a half-settled page.
            for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents(); // the layouts asked for
            const std::string name = "dictionary-" + state + (scheme == ColorScheme::dark ? "-dark" : "-light");
            EXPECT_TRUE(testsupport::matchesSnapshot(host, SCRIVET_DASHBOARD_PAGES_TESTS "/Dictionary/Snapshots", name, 1)) << name;
            // The old view is hidden and then really deleted, so that the lookups by name in the
            // next round find the new one.
            page->hide();
            deleteLeftViews();
        }
    };
    const auto loaded = [&] {
        // The dates rise by an hour per entry, so with newest first the rows are PostgreSQL 16,
        // Łódź, Zoë Müller and Kubernetes.
        store->dictionary.set(UserDictionary({
            termEntry("Kubernetes", termDay, EntryProvenance::manual, {"cooper netties", "kuber nettis"}),
            termEntry("Zoë Müller", termDay + 1h, EntryProvenance::learned),
            termEntry("Łódź", termDay + 2h, EntryProvenance::imported, {"wootch"}),
            termEntry("PostgreSQL 16", termDay + 3h, EntryProvenance::learned, {"post gress"}),
        }));
    };
    render("empty", [&] { show(); });
    render("loaded", [&] {
        loaded();
        router.setHighlightTerm("Zoë Müller");
        show();
        type("newVariants", "kube, the");
    });
    render("no-match", [&] {
        loaded();
        show();
        type("search", "Zürich");
    });
    render("sheet", [&] {
        loaded();
        show();
        // Row 2 is Zoë Müller, which has no variants, so the field then holds just ", water", and
        // the sheet is drawn with its warning for a common word.
        clickRow(2, DictionaryListView::Part::pencil);
        type("variants", ", water");
    });
    render("card", [&] {
        loaded();
        fixActions.owner = ada;
        router.setFixSuggestionOwner(ada);
        show();
        fixActions.fetches.back().second({fixSuggestion("s1", "Kubernets", DictionaryFixSuggestion::Spelling{"Kubernetes"}),
                                          fixSuggestion("s2", "kubernetes", DictionaryFixSuggestion::Duplicate{"Kubernetes"}),
                                          fixSuggestion("s3", "water", DictionaryFixSuggestion::Everyday{})},
                                         nullptr);
        // The first answer is ended with an error before the next button is pressed, because the
        // other rows are off while one is under way. The Keep on s1 is left unanswered, so the
        // picture holds both a failed row and a waiting one.
        child("fixRow.s3")->findChild<QAbstractButton*>(QStringLiteral("Delete"))->click();
        fixActions.answers.back().done("", std::make_exception_ptr(std::runtime_error("offline")));
        child("fixRow.s1")->findChild<QAbstractButton*>(QStringLiteral("Keep"))->click();
        // Removes the rows that were replaced by these answers before the picture is taken.
        deleteLeftViews();
    });
}

// In the real window: the router's term flashes when the dictionary shows it.
TEST_F(DictionaryPageTest, TheDictionaryFlashesTheRoutersTermWhenItShowsIt) {
    // The least a Dashboard asks of its host: signed in, and no prompts. The local name hides the
    // fixture's host widget, which this test does not use.
    struct Host final : DashboardHost {
        bool isSignedIn() const override { return true; }
        void openSignIn() override {}
        void presentNamePromptIfNeeded() override {}
    } host;
    store->addManualTerm("Zoë Müller", {}, false);
    // The window is made on the dashboard's own router, so this test sets and reads the term there
    // and not on the fixture's router.
    Dashboard dashboard(host, [this](DashboardRouter& onRouter) { return makeWindow(onRouter); }, false);
    // A term set while another section is shown stays until the dictionary shows it.
    dashboard.openDashboard(DashboardSection::history, std::nullopt);
    dashboard.router().setHighlightTerm("Zoë Müller");
    clock.advance(std::chrono::seconds(5));
    mainQueue->runUntilIdle();
    EXPECT_EQ(dashboard.router().highlightTerm(), "Zoë Müller");
    dashboard.router().setSection(DashboardSection::dictionary);
    // The flash is counted from when the dictionary shows the term, not from when it was set: five
    // seconds under history changed nothing, and 1200 ms here clear it.
    clock.advance(std::chrono::milliseconds(1200));
    mainQueue->runUntilIdle();
    EXPECT_EQ(dashboard.router().highlightTerm(), std::nullopt);

    // An opening with a term the dictionary does not hold leaves it set.
    dashboard.openDashboard(std::nullopt, "Łódź");
    // A term without an entry starts no flash, so there is nothing that would clear it, however
    // long the clock runs.
    clock.advance(std::chrono::seconds(5));
    mainQueue->runUntilIdle();
    EXPECT_EQ(dashboard.router().highlightTerm(), "Łódź");
}

} // namespace
} // namespace scrivet
