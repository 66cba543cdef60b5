// The account, memory and remembered-facts sections as the page's factories make them offscreen over
// a real store: what each shows from the profile and the facts, the user's acts through the real
// widgets (the name saved once with Return, the memory's Revert, Save and "Saved" on the manual clock,
// the facts' delete question, editor and add field), the subscriptions ended with the widget, and the
// sections' reference renderings in both schemes.

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "SettingsFakes.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsSections.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using namespace settingstest;

// Makes one settings section at a time from the page's own factories and works it through its real
// widgets. What a section shows comes from the store's profile and facts; what the user does ends
// up in the fakes, which record each call and keep its answer until the test gives it. That lets a
// test look at the state in between, such as a name still being saved. Time moves only through
// advance(), and rows that are rebuilt need settle() before they are looked up again.
class SettingsSectionsViewTest : public ::testing::Test, protected testsupport::PageWorld {
protected:
    // The factories are given the fakes, so the fakes must be declared before them: members are
    // built in the order of declaration.
    SettingsSectionsViewTest()
        : factories(settingsSectionFactories(inputs(router), SettingsPageActions{settings, facts, &transforms})) {}

    QWidget& make(const SettingsSectionSlots::Make& factory) {
        // Made without a parent, so the pointer is the section's only owner. The new section is
        // built before the old one is deleted, so for a moment both follow the store.
        section.reset(factory(nullptr));
        section->resize(560, section->sizeHint().height());
        section->show();
        return *section;
    }
    template <class T = QWidget>
    T* child(const char* name) {
        return test::namedChild<T>(*section, name);
    }
    // A widget that does not exist counts as not shown, so a false result does not tell a hidden
    // widget from one never made.
    bool shows(const char* name) {
        auto* found = section->findChild<QWidget*>(QString::fromUtf8(name));
        return found && found->isVisibleTo(section.get());
    }
    std::string label(const char* name) { return child<QLabel>(name)->text().toStdString(); }
    void advance(Duration by) {
        clock.advance(by);
        // Work that a due timer puts on the main queue has run by the time this returns.
        mainQueue->runUntilIdle();
    }
    void settle() {
        // Handling an event can post another, such as a layout inside a layout, hence several
        // rounds.
        for (int round = 0; round < 3; ++round) QCoreApplication::sendPostedEvents();
        // No event loop runs here, so deferred deletes have to be asked for by type; otherwise
        // replaced rows could still be found by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ::testing::AssertionResult snapshot(const std::string& name) {
        return matchesSectionReference(*section, appearance.scheme, name);
    }

    FakeSettingsActions settings;
    FakeFactActions facts;
    FakeTransformActions transforms;
    SettingsSectionSlots factories;
    // Declared last so that it is destroyed first, while the fakes it calls still exist.
    std::unique_ptr<QWidget> section;
};

TEST_F(SettingsSectionsViewTest, TheNameIsSavedOnceWithReturnAndTheRowFollowsTheProfile) {
    make(factories.account);
    EXPECT_EQ(label("noName"), "Add your name");
    EXPECT_EQ(label("email"), "ada@example.com");
    EXPECT_FALSE(shows("caption"));
    child<QAbstractButton>("edit")->click();
    ASSERT_TRUE(shows("nameField"));
    // The spaces around the name check that it is trimmed before it is saved.
    test::typeText(child("nameField"), QStringLiteral("  Ada Lovelace "));
    test::pressKey(child("nameField"));
    // The first save has not been answered yet, so this second Return must not start another.
    test::pressKey(child("nameField"));
    EXPECT_EQ(settings.names, (std::vector<std::string>{"Ada Lovelace"})) << "a Return while the name saves is ignored";
    EXPECT_TRUE(shows("busy"));
    // The profile changes before the save answers, so the row already has the new name when the
    // field closes.
    store->userProfile.set(UserProfile{"Ada Lovelace", ""});
    settings.nameDone[0]();
    EXPECT_FALSE(shows("nameField"));
    EXPECT_EQ(label("name"), "Ada Lovelace");
    EXPECT_TRUE(shows("caption"));
    section.reset();
    // A subscription that outlived the section would reach a deleted widget here.
    store->userProfile.set(UserProfile{"Ada", ""}); // nobody listens any more
}

TEST_F(SettingsSectionsViewTest, TheMemoryEditorRevertsSavesAndShowsSavedForItsTime) {
    store->userProfile.set(UserProfile{"Ada", "Name: Ada"});
    make(factories.memory);
    auto* editor = child<QPlainTextEdit>("memory");
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Name: Ada"));
    EXPECT_FALSE(shows("revert"));
    // Save stays off while the text equals the stored memory.
    EXPECT_FALSE(child<QAbstractButton>("save")->isEnabled());
    editor->setPlainText(QStringLiteral("Name: Ada\nWorks at Fernhill Analytics"));
    EXPECT_TRUE(shows("revert"));
    child<QAbstractButton>("revert")->click();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Name: Ada"));
    editor->setPlainText(QStringLiteral("Name: Ada\nWorks at Fernhill Analytics"));
    child<QAbstractButton>("save")->click();
    ASSERT_EQ(settings.memories.size(), 1u);
    // With the stored memory now equal to the text, the editor has nothing unsaved when the answer
    // arrives.
    store->userProfile.set(UserProfile{"Ada", "Name: Ada\nWorks at Fernhill Analytics"});
    settings.memoryDone[0](true);
    EXPECT_EQ(label("status"), "Saved");
    // Long enough for "Saved" to have run out; the test does not pin the exact moment.
    advance(1600ms);
    EXPECT_FALSE(shows("status"));
}

TEST_F(SettingsSectionsViewTest, FactsAskBeforeDeletingEditInPlaceAndKeepAnAddThatWasNotStored) {
    store->userFacts.set(sampleFacts());
    make(factories.memoryFacts);
    EXPECT_FALSE(shows("empty"));
    auto* row = child("fact.a1");
    // The first click only asks. The row is rebuilt as the question, so it is looked up again
    // after settle(), and one delete is recorded only after the confirmation.
    test::namedChild<QAbstractButton>(*row, "delete")->click();
    settle();
    test::namedChild<QAbstractButton>(*child("fact.a1"), "confirmDelete")->click();
    EXPECT_EQ(facts.calls, (std::vector<std::string>{"delete a1"}));
    facts.answers[0](true);

    test::namedChild<QAbstractButton>(*child("fact.q1"), "edit")->click();
    settle();
    auto* field = child<QLineEdit>("editField");
    EXPECT_EQ(field->text(), QStringLiteral("Manager is Tomasz Wójcik"));
    // Escape closes the editor without saving the text.
    test::pressKey(field, Qt::NoModifier, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shows("editField"));

    test::typeText(child("addField"), QStringLiteral("I founded Larkspur Labs"));
    test::pressKey(child("addField"));
    EXPECT_EQ(facts.calls.back(), "add I founded Larkspur Labs");
    // An add that was not stored keeps the typed text and shows a note, so the user loses nothing
    // and can try again.
    facts.addAnswers[0](FactChangeOutcome::notStored);
    EXPECT_EQ(child<QLineEdit>("addField")->text(), QStringLiteral("I founded Larkspur Labs"));
    EXPECT_TRUE(shows("addNote"));

    store->userFacts.set(std::vector<UserFact>{});
    settle();
    EXPECT_TRUE(shows("empty"));
}

TEST_F(SettingsSectionsViewTest, ReferenceRenderings) {
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        // The round before left a profile with a name, so it is cleared for the dark round.
        store->userProfile.set(std::nullopt);
        make(factories.account);
        EXPECT_TRUE(snapshot("settings-account-no-name"));
        // The section is not made again: it redraws from the profile it follows.
        store->userProfile.set(UserProfile{"Zoë van Dijk", "Name: Zoë van Dijk"});
        EXPECT_TRUE(snapshot("settings-account-named"));

        make(factories.memory);
        // Differs from the profile's memory by the second line, which makes the editor dirty.
        child<QPlainTextEdit>("memory")->setPlainText(QStringLiteral("Name: Zoë van Dijk\nWorks at Fernhill Analytics"));
        EXPECT_TRUE(snapshot("settings-memory-dirty"));

        store->userFacts.set(sampleFacts());
        make(factories.memoryFacts);
        EXPECT_TRUE(snapshot("settings-facts-list"));
        test::namedChild<QAbstractButton>(*child("fact.p1"), "delete")->click();
        settle();
        EXPECT_TRUE(snapshot("settings-facts-delete-question"));
        // The question on the other row is still unanswered when this editor opens.
        test::namedChild<QAbstractButton>(*child("fact.q1"), "edit")->click();
        EXPECT_TRUE(snapshot("settings-facts-editing"));
    }
}

} // namespace
} // namespace scrivet
