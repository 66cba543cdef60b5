// The settings page shown offscreen over a real store: the hosted sections signed in and out, what it
// asks for as it shows, the switches, pickers and language list through the real widgets (one write
// and one settings notice each), a shortcut recorded with key events carrying X keycodes, the
// recorder's session ended as the page hides, and the page's reference renderings in both schemes.

#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPageView.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "ScrivetMac/Dashboard/Pages/PagesWorld.hpp"

#include "Support/WidgetSnapshots.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

// Drives the settings page inside an offscreen host widget and checks what follows in the store's
// settings, in child widgets found by name and in counters fed by the notification centre. The
// fixture builds the page on its first show() and lends it the fakes below, so a test alters what
// the page reads by altering a fake. Showing the same page again takes a fixed order: hide it,
// call deleteLeftViews(), then show(). Shortcut tests send key events to the focused widget and
// follow recording sessions through openSessions(). The last test needs no page and looks at a
// bare view.
struct PageSettingsActions final : SettingsActions {
    // No value means signed out. The page keeps using this object, so a new value counts from the
    // next show.
    std::optional<std::string> email;
    std::optional<std::string> accountEmail() const override { return email; }
    // Both saves answer inside the call. The sections that would call them are plain labels in
    // this fixture.
    void onSaveName(const std::string&, Done done) override { done(); }
    void onSaveMemory(const std::string&, Completion done) override { done(false); }
};

// Each change answers at once as failed, so in these tests the facts change only when a test sets
// store->userFacts.
struct PageFactActions final : FactActions {
    void editFact(const std::string&, const std::string&, Completion done) override { done(false); }
    void deleteFact(const std::string&, Completion done) override { done(false); }
    void pinFact(const std::string&, Completion done) override { done(false); }
    void addFact(const std::string&, AddCompletion done) override { done(FactChangeOutcome::notStored); }
};

// The transforms as last loaded; a reload answers when the test says.
struct PageTransformList final : TransformActions {
    std::vector<CustomTransform> list;
    // Answers are kept after they run, so the size counts the reloads asked for since the test
    // began, and a test can run the same answer twice.
    std::vector<std::function<void()>> pending;
    std::vector<CustomTransform> transforms() const override { return list; }
    void refreshTransforms(std::function<void()> done) override { pending.push_back(std::move(done)); }
    // No observer is kept, so a change to list is not announced; the tests bring it to the page by
    // running a pending answer.
    std::size_t addTransformsObserver(std::function<void()>) override { return 0; }
    void removeTransformsObserver(std::size_t) override {}
    // The page only offers transforms to pick from, so a create, an update or a delete coming from
    // it fails the test.
    void createTransform(const std::string&, const std::string&, Completion) override { ADD_FAILURE(); }
    void updateTransform(const CustomTransform&, const std::string&, const std::string&, Completion) override {
        ADD_FAILURE();
    }
    void deleteTransform(const CustomTransform&, Completion) override { ADD_FAILURE(); }
};

// A section made by its factory: a label with the section's name.
SettingsSectionSlots::Make named(const char* text) {
    // The lambda keeps the pointer, not a copy of the text, so the text must outlive the factory.
    // String literals do.
    return [text](QWidget* parent) -> QWidget* {
        auto* made = new QLabel(QString::fromLatin1(text), parent);
        made->setMinimumHeight(40);
        return made;
    };
}

class SettingsPageTest : public ::testing::Test, protected PagesWorld {
protected:
    // The counters hold notices, not writes; tests check them beside the stored value to see that
    // one act gave one notice.
    SettingsPageTest() {
        notifications.addObserver(AppNotification::scrivetSettingsChanged,
                                  NotificationCenter::Observer([this](const NotificationCenter::UserInfo&) { ++saved; }));
        notifications.addObserver(AppNotification::scrivetProfileRefreshRequested,
                                  NotificationCenter::Observer([this](const NotificationCenter::UserInfo&) { ++profileRequests; }));
        // The reference renderings draw this widget, so its size is part of what they compare.
        host.resize(820, 640);
    }
    // The page goes first, while the host, the fakes and the world it uses still exist; the views
    // it left behind are deleted after it.
    ~SettingsPageTest() override {
        page.reset();
        deleteLeftViews();
    }

    SettingsPageView& show() {
        // The page is built once per test and reused by later shows, so anything that must be
        // fresh has to be read as it shows, not as it is made.
        if (!page) {
            auto pageInputs = inputs(router);
            // Turns the keycode of a key event into the code a chord stores: 27 becomes 15, while
            // 58 has no entry and gives nothing, which the recorder refuses.
            pageInputs.storedKeyCode = [](std::uint32_t native) -> std::optional<std::uint32_t> {
                // Evdev keycodes: D 40, R 27, Esc 9.
                switch (native) {
                case 40: return 2;
                case 27: return 15;
                case 9: return 53;
                default: return std::nullopt;
                }
            };
            // The labels go in by position, in the order of the slots' fields. Swapping two would
            // still compile and put a label in the wrong section.
            page = makeSettingsPage(pageInputs, {settingsActions, factActions, &transformList},
                                    {named("Account"), named("Memory"), named("Facts"), named("Permissions"), named("Transforms")});
        }
        return showPage<SettingsPageView>(*page, host);
    }
    template <class T = QWidget>
    T* child(const char* name) {
        return test::namedChild<T>(host, name);
    }
    bool shows(const char* name) { return showsChild(host, name); }
    // Goes through the button's own click(), so its signals fire as for a user; Qt ignores the
    // call on a disabled button.
    void click(const char* name) { child<QAbstractButton>(name)->click(); }
    // A key event as X delivers it: the keycode as its native scan code, the modifiers held before it.
    void key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, quint32 native) {
        QKeyEvent event(type, qtKey, modifiers, native, 0, 0);
        // Keys go to the focused widget, as from a window system, so a recorder gets them only
        // while its field has the focus. The event is handled before this returns, and a test can
        // check the result on its next line.
        QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &host, &event);
    }
    // Triggers the first row whose text matches exactly. A missing row marks the test as failed
    // but lets it run on.
    void choose(const char* picker, const std::string& title) {
        auto menu = child<SettingsPicker>(picker)->menu();
        for (auto* action : menu->actions())
            if (action->text().toStdString() == title) return action->trigger();
        ADD_FAILURE() << "no row " << title << " in " << picker;
    }
    // Dividers come out as a dash, so a comparison also checks where they stand.
    std::vector<std::string> titles(const char* picker) {
        std::vector<std::string> out;
        for (const auto& row : child<SettingsPicker>(picker)->rows()) out.push_back(row.divider ? "—" : row.title);
        return out;
    }
    // Adds one for each call that starts with "begin " and takes one off for any other, so begin,
    // end, begin gives 1. Zero means each recording begun has been ended.
    int openSessions() const {
        int open = 0;
        for (const auto& call : shortcuts.calls) open += call.starts_with("begin ") ? 1 : -1;
        return open;
    }

    PageSettingsActions settingsActions;
    PageFactActions factActions;
    PageTransformList transformList;
    std::unique_ptr<DashboardPage> page;
    QWidget host;
    int saved = 0;
    int profileRequests = 0;
};

TEST_F(SettingsPageTest, SignedOutItStartsWithThePermissionsAndSignedInTheAccountBlockFollowsTheFacts) {
    show();
    EXPECT_FALSE(shows("accountSection"));
    EXPECT_FALSE(shows("memorySection"));
    EXPECT_FALSE(shows("memoryFactsSection"));
    EXPECT_TRUE(shows("permissionsSection"));
    EXPECT_TRUE(shows("transformsSection"));

    settingsActions.email = "zoe@example.com";
    // The page must be shown anew here, because setting the e-mail announces nothing.
    page->hide();
    deleteLeftViews();
    show(); // the e-mail is read as the page shows
    EXPECT_TRUE(shows("accountSection"));
    EXPECT_TRUE(shows("memorySection")) << "facts not fetched yet";
    // Needs no new show: the page follows the store, and the facts section takes the place of the
    // memory section.
    store->userFacts.set(std::vector<SupabaseSync::UserFact>{});
    EXPECT_TRUE(shows("memoryFactsSection")) << "an empty list counts as fetched";
    EXPECT_FALSE(shows("memorySection"));
}

TEST_F(SettingsPageTest, EachShowAsksForTheProfileAndReloadsTheTransformsForTheAutoApplyRows) {
    transformList.list = {{"a1", "Tighten", "p", 0}};
    show();
    EXPECT_EQ(profileRequests, 1);
    ASSERT_EQ(transformList.pending.size(), 1u);
    // The rows come from the list as last loaded, before the reload has answered.
    EXPECT_EQ(titles("autoApply"), (std::vector<std::string>{"Off", "Improve", "Prompt Engineer", "—", "Tighten"}));
    transformList.list.push_back({"b2", "Pirate", "p", 1});
    transformList.pending.front()();
    EXPECT_EQ(titles("autoApply").back(), "Pirate") << "the reloaded list shows";
    page->hide();
    // This is the answer already run above, called a second time while the page is hidden.
    transformList.pending.front()(); // a reload answering after the page went changes nothing
    deleteLeftViews();
    show();
    EXPECT_EQ(profileRequests, 2);
    // The first, answered reload is still counted, so 2 means the second show asked exactly once.
    EXPECT_EQ(transformList.pending.size(), 2u);
    choose("autoApply", "Pirate");
    // The stored value is built from the transform's id, not its title, so "Pirate" is kept as
    // custom:b2.
    EXPECT_EQ(store->settings.value().autoApplyTransform, "custom:b2");
    transformList.list.clear();
    transformList.pending.back()();
    EXPECT_EQ(child<SettingsPicker>("autoApply")->current(), "") << "a deleted transform: no row chosen";
    EXPECT_EQ(store->settings.value().autoApplyTransform, "custom:b2") << "and the stored value stays";
}

TEST_F(SettingsPageTest, SwitchesWriteOnceEachAndHideTheRowsThatDependOnThem) {
    show();
    click("holdToTalkFn");
    EXPECT_EQ(saved, 1);
    EXPECT_FALSE(store->settings.value().holdToTalkFn);
    EXPECT_FALSE(shows("holdKey"));
    EXPECT_FALSE(shows("holdCaption"));
    click("enhanceEnabled");
    EXPECT_FALSE(shows("style.Polished"));
    click("learnFromEdits");
    EXPECT_FALSE(shows("aiTermProposer"));
    EXPECT_EQ(saved, 3);
    // Turning the switch back on shows the dependent row again with its old value: hiding a row
    // must not clear its setting.
    click("learnFromEdits");
    EXPECT_TRUE(shows("aiTermProposer"));
    EXPECT_TRUE(store->settings.value().aiTermProposer) << "kept while hidden";
    click("enhanceEnabled");
    click("style.Structured");
    EXPECT_EQ(store->settings.value().formattingMode, FormattingMode::structured);
    EXPECT_EQ(child<QLabel>("styleCaption")->text().toStdString(), "Fully formatted — headings, lists, structure");
    click("holdToTalkFn");
    choose("holdKey", "Right Alt");
    EXPECT_EQ(store->settings.value().holdToTalkKey, HoldToTalkKey::rightOption);
    // Only the first 14 characters are compared, which is exactly "Hold right Alt"; the rest of
    // the caption is left open.
    EXPECT_EQ(child<QLabel>("holdCaption")->text().toStdString().substr(0, 14), "Hold right Alt");
    // Eight acts, eight notices: hold-to-talk off, enhance off, learning off and on, enhance on,
    // the style, hold-to-talk on, the hold key.
    EXPECT_EQ(saved, 8);
}

TEST_F(SettingsPageTest, ADisconnectedMicrophoneStaysChosenUntilAutomaticIsPicked) {
    // Saved before the show, so the page meets a stored device that its device list does not
    // contain.
    saveSetting(*store, [](Settings& s) { s.micDeviceUID = "usb-headset"; });
    show();
    EXPECT_EQ(titles("input"), (std::vector<std::string>{"Automatic (system default)", "Built-in Microphone",
                                                         "Selected device (disconnected)"}));
    EXPECT_EQ(child<SettingsPicker>("input")->current(), "Selected device (disconnected)");
    choose("input", "Automatic (system default)");
    EXPECT_EQ(store->settings.value().micDeviceUID, "");
    // The extra row exists only while the stored device is missing from the list, so choosing
    // another row takes it from three rows to two.
    EXPECT_EQ(titles("input").size(), 2u) << "the disconnected row is gone";
}

TEST_F(SettingsPageTest, TheLanguageListSearchesAndTicksInTheOrderClicked) {
    show();
    auto* list = child<LanguageListView>("languages");
    test::typeText(child("languageSearch"), QStringLiteral("fren"));
    // The list holds the matches plus whatever is ticked: English in row 0, French in row 1.
    ASSERT_EQ(list->rows().size(), 2u) << "English stays as it is ticked";
    const auto clickRow = [&](int row) {
        // A point 5 pixels below the row's top edge: row 1 is hit at rowHeight + 5. The row
        // numbers are those of the filtered list, which changes after a click.
        const QPointF at(20, row * LanguageListView::rowHeight + 5);
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, list->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(list, &event);
        }
    };
    clickRow(1);
    EXPECT_EQ(store->settings.value().dictationLanguageIds, (std::vector<std::string>{"en", "fr"}));
    clickRow(0);
    EXPECT_EQ(store->settings.value().dictationLanguageIds, std::vector<std::string>{"fr"});
    ASSERT_EQ(list->rows().size(), 1u) << "English, unticked, does not match the search";
    // French is the only one ticked, so unticking it would leave nothing; the choice falls back to
    // English, which is a real change and the third write.
    clickRow(0);
    EXPECT_EQ(store->settings.value().dictationLanguageIds, std::vector<std::string>{"en"}) << "never empty";
    EXPECT_EQ(saved, 3);
    // English is row 0 again. Unticking it falls back to English, the value already stored, so the
    // count stays at 3.
    clickRow(0);
    EXPECT_EQ(saved, 3) << "unticking English alone writes nothing";
}

TEST_F(SettingsPageTest, AShortcutPressedWithXKeycodesIsStoredAndTheHotKeysComeBack) {
    auto& view = show();
    view.recorder(0).field().click();
    EXPECT_EQ(openSessions(), 1);
    EXPECT_EQ(view.recorder(0).field().text().toStdString(), "Press keys…");
    // The modifiers are those held before the press, so Ctrl itself arrives with none and the
    // recorder has to add the pressed key to get "Ctrl+Shift".
    key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 37);
    key(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier, 50);
    EXPECT_EQ(view.recorder(0).field().text().toStdString(), "Ctrl+Shift");
    key(QEvent::KeyPress, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier, 58);
    EXPECT_EQ(view.recorder(0).findChild<QLabel*>("error")->text().toStdString(), "That key can't be part of a shortcut.")
        << "a key no stored code names";
    // No new click on the field: the refused key left the recording open, and this one completes
    // it.
    key(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, 27);
    // Ctrl is stored as the command bit, and keycode 27 as 15 through the fixture's map.
    EXPECT_EQ(store->settings.value().toggleChord, (KeyChord{15, KeyChord::command | KeyChord::shift}));
    EXPECT_EQ(openSessions(), 0);
    EXPECT_EQ(saved, 1) << "only the accepted chord was written";
    EXPECT_EQ(view.recorder(0).field().text().toStdString(), "Ctrl+Shift+R");
    EXPECT_TRUE(view.recorder(0).resetButton().isVisibleTo(&view));

    view.recorder(1).field().click();
    // The same chord now belongs to the first recorder, so it is refused by name and this
    // recording stays open.
    key(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, 27);
    EXPECT_EQ(view.recorder(1).findChild<QLabel*>("error")->text().toStdString(),
              "Ctrl+Shift+R is already used by Start / stop dictation.");
    view.recorder(2).field().click();
    // Had the earlier recording stayed open, the count would be 2.
    EXPECT_EQ(openSessions(), 1) << "the second recorder ended the first";
    key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9);
    EXPECT_EQ(openSessions(), 0);

    view.recorder(0).resetButton().click();
    // With the default back, the chord no longer differs from it, so the reset button goes too.
    EXPECT_EQ(store->settings.value().toggleChord, ShortcutValidator::defaultToggle);
    EXPECT_FALSE(view.recorder(0).resetButton().isVisibleTo(&view));

    view.recorder(1).field().click();
    page->hide();
    EXPECT_EQ(openSessions(), 0) << "a recording ends with the page";
    deleteLeftViews();
}

TEST_F(SettingsPageTest, ReferenceRenderings) {
    transformList.list = {{"a1", "Tighten", "p", 0}};
    saveSetting(*store, [](Settings& s) {
        // The chord that keycode 27 with Ctrl and Shift gives, so the second recorder below finds
        // it taken.
        s.toggleChord = {15, KeyChord::command | KeyChord::shift};
        s.dictationLanguageIds = {"en", "fr"};
    });
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        const std::string suffix = scheme == ColorScheme::dark ? "-dark" : "-light";
        // Drawn once the layouts the last change asked for are done, as the event loop does before a paint.
        const auto matches = [&](const std::string& name) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            return testsupport::matchesSnapshot(host, SCRIVET_DASHBOARD_PAGES_TESTS "/Settings/Snapshots", name + suffix, 1);
        };
        // The round before left an e-mail set, so the dark round must clear it to start signed
        // out.
        settingsActions.email.reset();
        auto& signedOut = show();
        EXPECT_TRUE(matches("settings-signed-out"));
        signedOut.recorder(0).field().click();
        key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 37);
        signedOut.recorder(1).field().click(); // ends the first; its chord is refused as taken
        key(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier, 27);
        // A modifier alone completes no chord, so the second recorder is still recording when it
        // is drawn; the hide below ends it.
        key(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier, 64);
        EXPECT_TRUE(matches("settings-recording"));
        page->hide();
        deleteLeftViews();

        settingsActions.email = "zoe@example.com";
        show();
        EXPECT_TRUE(matches("settings-signed-in"));
        page->hide();
        deleteLeftViews();

        auto& languages = show();
        test::typeText(child("languageSearch"), QStringLiteral("an"));
        // The list is scrolled into view first, as the rendering holds only what fits in the host.
        languages.scrollTo("languageScroll");
        EXPECT_TRUE(matches("settings-languages"));
        page->hide();
        deleteLeftViews();
    }
}

TEST_F(SettingsPageTest, FollowsASwitchToDark) {
    EXPECT_TRUE(test::followsASwitchToDark([](const Appearance& shownIn) {
        // No acts, no hosted sections: only what the view draws itself is put through the switch.
        auto view = std::make_shared<SettingsPageView>(shownIn, SettingsPageView::Acts{}, SettingsSectionSlots{}, nullptr);
        SettingsPageModel model;
        model.version = "0.1.0";
        view->setLook(model.look());
        view->resize(700, 600);
        // The cast shares ownership, so the view lives as long as the returned pointer, and it
        // gives the lambda a plain widget pointer as its result.
        return std::static_pointer_cast<QWidget>(view);
    }));
}

} // namespace
} // namespace scrivet
