// The settings page's custom transforms: the sheet's caps and counter in user-perceived characters,
// its save condition, the section's limit of 8, the texts of failed writes, the flow's saves (one at a
// time, the sheet closed only by its own save going through, kept open with what was typed when it
// failed), deletes without a question, answers after the section went dropped; and the section made
// for the page offscreen, with its reference renderings.

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsTransforms.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsTransformsView.hpp"
#include "ScrivetMac/Widgets/NoticeLine.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "ScrivetCore/Support/Concurrency.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>

#include "SettingsFakes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace scrivet {
namespace {

using namespace settingstest;

std::string repeated(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// The fixed part of the id lacks one digit of the 36 characters, so n has to stay between 0 and 9.
// Two calls with the same n give equal values, which the tests rely on when they compare whole
// lists.
CustomTransform transform(int n) {
    return {"00000000-0000-4000-8000-00000000000" + std::to_string(n), "Bulletize " + std::to_string(n),
            "Make this a bulleted list", n};
}

TEST(TransformEditSheet, CapsCountInUserPerceivedCharactersNeverBytes) {
    struct Case {
        std::string typed;
        // Also picks the field under test in the loop below: 80 goes to the name, any other limit
        // to the prompt.
        std::size_t limit;
        std::size_t kept; // characters
    };
    // "e" + combining acute is one character of three bytes; a family emoji is one of many bytes.
    const std::string accented = "e\u0301";
    // Five code points, three emoji of four bytes and two joiners of three, make 18 bytes. 499 of
    // them are 8982 bytes yet one character short of the prompt's 500, so nothing may be cut.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const Case cases[] = {
        {repeated("a", 600), 500, 500},
        {repeated(accented, 501), 500, 500},
        {repeated(family, 499), 500, 499},
        {repeated("ß", 81), 80, 80},
    };
    for (const auto& c : cases) {
        // The label is cut by bytes and may end inside an emoji; it only names the case in a
        // failure's output.
        SCOPED_TRACE(c.typed.substr(0, 12));
        auto sheet = TransformEditSheet::adding();
        if (c.limit == 80) {
            sheet.setName(c.typed);
            EXPECT_EQ(Text::graphemeCount(sheet.name), c.kept);
            EXPECT_TRUE(c.typed.starts_with(sheet.name)) << "the beginning is kept";
        } else {
            sheet.setPrompt(c.typed);
            EXPECT_EQ(Text::graphemeCount(sheet.prompt), c.kept);
            EXPECT_TRUE(c.typed.starts_with(sheet.prompt));
            // The counter shows what was kept, not what was typed: 600 letters read "500/500", 499
            // families "499/500".
            EXPECT_EQ(sheet.counter(), std::to_string(c.kept) + "/500");
        }
    }
}

TEST(TransformEditSheet, SavesOnlyANameAndAPromptThatAreNotBlank) {
    struct Case {
        const char* name;
        const char* prompt;
        bool canSave;
    };
    // Blank goes beyond ASCII: a prompt of an em space (U+2003) and a line break cannot be saved.
    // Spaces around a real name do no harm.
    const Case cases[] = {
        {"Bulletize", "Make a list", true}, {"  Bulletize \n", "Make a list", true}, {" \n\t", "Make a list", false},
        {"Bulletize", "", false},           {"Bulletize", "\u2003\n", false},       {"", "", false},
    };
    for (const auto& c : cases) {
        auto sheet = TransformEditSheet::adding();
        sheet.setName(c.name);
        sheet.setPrompt(c.prompt);
        EXPECT_EQ(sheet.canSave(), c.canSave) << "name=\"" << c.name << "\" prompt=\"" << c.prompt << "\"";
    }
    const auto editing = TransformEditSheet::editingTransform(transform(1));
    EXPECT_EQ(editing.title, "Edit transform");
    EXPECT_EQ(editing.name, "Bulletize 1");
    EXPECT_EQ(TransformEditSheet::adding().title, "New transform");
}

TEST(TransformsSection, TheLimitOfEightAndTheTextsOfFailedWrites) {
    TransformsSection section;
    // Seven entries, one below the limit, still allow adding and show no text; the eighth, pushed
    // below, already closes it.
    for (int n = 0; n < 7; ++n) section.transforms.push_back(transform(n));
    EXPECT_TRUE(section.canAdd());
    EXPECT_EQ(section.limitText(), std::nullopt);
    section.transforms.push_back(transform(7));
    EXPECT_FALSE(section.canAdd());
    EXPECT_EQ(section.limitText(), "You've reached the limit of 8.");

    // A WriteError carries a sentence meant for the user, so its message is shown word for word.
    // Other exceptions, like the runtime_error below, give way to the fallback the caller passes,
    // and "connection reset" never reaches the page.
    const auto refused = std::make_exception_ptr(TransformStore::WriteError("You can have up to 8 custom transforms."));
    EXPECT_EQ(TransformsSection::failureText(refused, TransformsSection::saveFailed),
              "You can have up to 8 custom transforms.");
    const auto network = std::make_exception_ptr(std::runtime_error("connection reset"));
    EXPECT_EQ(TransformsSection::failureText(network, TransformsSection::saveFailed), "Couldn't save — try again.");
    EXPECT_EQ(TransformsSection::failureText(network, TransformsSection::deleteFailed), "Couldn't delete — try again.");
}

// The flow's redraw callback holds this world's address, so a world stays where it was made: a
// copy would share the flow and still count into the original. The flow is declared last because
// it is built on actions, and so it is destroyed first.
struct FlowWorld {
    FakeTransformActions actions;
    int redraws = 0;
    std::shared_ptr<TransformsFlow> flow = TransformsFlow::make(actions, [this] { ++redraws; });
    // Reads through the flow, so it must not be called once a test has reset it.
    const TransformsSection& section() const { return flow->section(); }
};

TEST(TransformsFlow, ASaveRunsOnceAndClosesItsSheetOnlyWhenItWentThrough) {
    FlowWorld world;
    world.flow->openNew();
    world.flow->editName("  Bulletize ");
    world.flow->editPrompt("Make this a list");
    world.flow->commit();
    world.flow->commit(); // Ctrl+Return while the save runs
    // The double spaces are the typed ones: "create " is followed by "  Bulletize " and then " /
    // ". A second entry here would mean that the second commit had started another save.
    EXPECT_EQ(world.actions.calls, (std::vector<std::string>{"create   Bulletize  / Make this a list"}))
        << "the texts go as typed (the store trims them), once";
    EXPECT_TRUE(world.section().sheet->saving);

    // Answering with an exception fails the pending save. The sheet has to come back editable,
    // with saving off, or the commit further down would be ignored like the doubled one above.
    world.actions.answer(std::make_exception_ptr(TransformStore::WriteError("You can have up to 8 custom transforms.")));
    ASSERT_TRUE(world.section().sheet.has_value()) << "a failed save keeps the sheet";
    EXPECT_FALSE(world.section().sheet->saving);
    EXPECT_EQ(world.section().sheet->name, "  Bulletize ");
    EXPECT_EQ(world.section().errorMessage, "You can have up to 8 custom transforms.");

    world.flow->commit();
    // The list is set before the answer because the section is expected to show it right after the
    // save, with no reload asked for by the test.
    world.actions.list = {transform(1)};
    world.actions.answer();
    EXPECT_FALSE(world.section().sheet.has_value());
    EXPECT_EQ(world.section().errorMessage, std::nullopt) << "the next write that went through clears the line";
    EXPECT_EQ(world.section().transforms, world.actions.list);
}

TEST(TransformsFlow, ACancelledSheetsSaveStillReportsButNeverClosesTheNextSheet) {
    FlowWorld world;
    world.flow->openEdit(transform(1));
    world.flow->editPrompt("Translate to French");
    world.flow->commit();
    // Closing the sheet does not withdraw the write under way: its answer arrives below, when
    // another sheet is already open.
    world.flow->closeSheet();
    world.flow->openNew();
    world.flow->editName("Shorter");
    world.actions.answer(std::make_exception_ptr(std::runtime_error("timed out")));
    // A sheet opened on an existing transform commits as an update under that transform's id. The
    // name was not edited and goes along unchanged.
    EXPECT_EQ(world.actions.calls.front(), "update 00000000-0000-4000-8000-000000000001 Bulletize 1 / Translate to French");
    EXPECT_EQ(world.section().errorMessage, "Couldn't save — try again.");
    // The late failure belongs to the first sheet. The new one keeps its own text and is not
    // marked as saving, while the error line, which belongs to the section, still changes.
    ASSERT_TRUE(world.section().sheet.has_value());
    EXPECT_EQ(world.section().sheet->name, "Shorter");
    EXPECT_FALSE(world.section().sheet->saving);
}

TEST(TransformsFlow, DeletesAskNothingRunSideBySideAndReportEach) {
    FlowWorld world;
    world.actions.list = {transform(1), transform(2)};
    world.flow->reload();
    world.flow->remove(transform(1));
    world.flow->remove(transform(2));
    // Both requests are out before either is answered, unlike saves, where a second commit is
    // ignored. The reload above leaves no entry in calls.
    EXPECT_EQ(world.actions.calls.size(), 2u);
    world.actions.answer(std::make_exception_ptr(std::runtime_error("offline")));
    EXPECT_EQ(world.section().errorMessage, "Couldn't delete — try again.");
    EXPECT_EQ(world.section().transforms.size(), 2u) << "the row stays";
    // What remains once the second delete has gone through: transform 1, whose own delete failed,
    // is still there. The success also clears the earlier error.
    world.actions.list = {transform(1)};
    world.actions.answer();
    EXPECT_EQ(world.section().errorMessage, std::nullopt);
    EXPECT_EQ(world.section().transforms, world.actions.list);
}

TEST(TransformsFlow, AnAnswerAfterTheSectionWentIsDropped) {
    FlowWorld world;
    world.flow->remove(transform(1));
    // Taken after remove, so that redraws caused by starting the delete do not count; only the
    // late answer could raise the number.
    const int before = world.redraws;
    world.flow.reset();
    world.actions.answer(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(world.redraws, before);
}

class TransformsSectionViewTest : public ::testing::Test, protected testsupport::PageWorld {
protected:
    // Scheme and list have to be set before this call, since the height is fixed from the size
    // hint of that moment. The section gets no parent, so the unique_ptr alone owns it, and a
    // second call destroys the previous one.
    QWidget& make() {
        section.reset(makeTransformsSection(appearance, actions, nullptr));
        section->resize(560, section->sizeHint().height());
        section->show();
        return *section;
    }
    template <class T = QWidget>
    T* child(const char* name) {
        return test::namedChild<T>(*section, name);
    }

    FakeTransformActions actions;
    // Declared after actions so that it is destroyed first: the view observes actions and has to
    // sign off while they still exist.
    std::unique_ptr<QWidget> section;
};

TEST_F(TransformsSectionViewTest, AddingThroughTheSheetAndTheLimitOfTheAddButton) {
    make();
    EXPECT_TRUE(child("empty")->isVisible());
    EXPECT_TRUE(child<QAbstractButton>("add")->isEnabled());
    child<QAbstractButton>("add")->click();
    // The factory's result is held as a plain QWidget, and the cast is unchecked; it holds only as
    // long as makeTransformsSection builds a TransformsSectionView.
    auto* sheet = static_cast<TransformsSectionView*>(section.get())->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(test::namedChild<QAbstractButton>(*sheet, "save")->isEnabled());
    test::typeText(test::namedChild<QWidget>(*sheet, "name"), QStringLiteral("Bulletize"));
    test::namedChild<QPlainTextEdit>(*sheet, "prompt")->setPlainText(QString(600, QChar('x')));
    // The cap works on the editor itself: 600 characters set at once leave 500 in the widget, and
    // the same 500 go out with the save.
    EXPECT_EQ(test::namedChild<QPlainTextEdit>(*sheet, "prompt")->toPlainText().size(), 500);
    EXPECT_EQ(test::namedChild<QLabel>(*sheet, "counter")->text(), QStringLiteral("500/500"));
    test::pressKey(test::namedChild<QWidget>(*sheet, "prompt"), Qt::ControlModifier);
    ASSERT_EQ(actions.calls.size(), 1u);
    EXPECT_EQ(actions.calls[0], "create Bulletize / " + std::string(500, 'x'));
    EXPECT_FALSE(test::namedChild<QAbstractButton>(*sheet, "save")->isVisible()) << "the busy mark stands in for Save";

    std::vector<CustomTransform> eight;
    for (int n = 0; n < 8; ++n) eight.push_back(transform(n));
    // The list changes while the save is still unanswered, so the Add button and the limit text
    // must follow the observed list and not wait for the sheet.
    actions.changeList(eight);
    EXPECT_FALSE(child<QAbstractButton>("add")->isEnabled());
    EXPECT_EQ(child<QLabel>("limit")->text(), QStringLiteral("You've reached the limit of 8."));
    actions.answer();
    EXPECT_EQ(static_cast<TransformsSectionView*>(section.get())->sheet(), nullptr);

    section.reset();
    EXPECT_TRUE(actions.observers.empty());
}

TEST_F(TransformsSectionViewTest, ReferenceRenderings) {
    std::vector<CustomTransform> eight;
    for (int n = 0; n < 8; ++n) eight.push_back(transform(n));
    // One row with a prompt far longer than the others' and an umlaut in its name. Its id ends in
    // 22, so it stays distinct from the neighbours' 00 to 07.
    eight[2] = {"00000000-0000-4000-8000-000000000022", "Auf Französisch",
                "Translate to French, keep names and numbers as they are, and keep the tone of the original: formal "
                "stays formal, casual stays casual.",
                2};
    for (const bool full : {false, true}) {
        for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
            appearance.scheme = scheme;
            actions.list = full ? eight : std::vector<CustomTransform>{};
            make();
            if (full) {
                // The first row's trash, answered by a network failure: the error line shows.
                section->findChildren<QAbstractButton*>(QStringLiteral("delete")).front()->click();
                actions.answer(std::make_exception_ptr(std::runtime_error("offline")));
            }
            const std::string name = std::string("settings-transforms-") + (full ? "full" : "empty");
            EXPECT_TRUE(matchesSectionReference(*section, scheme, name)) << name;
            // The sheet is rendered in the empty passes only, because with eight transforms the
            // Add button is disabled and the click would open nothing.
            if (!full) {
                child<QAbstractButton>("add")->click();
                auto* sheet = static_cast<TransformsSectionView*>(section.get())->sheet();
                test::typeText(test::namedChild<QWidget>(*sheet, "name"), QStringLiteral("Bulletize"));
                test::namedChild<QPlainTextEdit>(*sheet, "prompt")->setPlainText(QStringLiteral("Make this a bulleted list"));
                sheet->resize(460, sheet->sizeHint().height());
                // The scheme goes into the name here, whereas matchesSectionReference above is
                // handed it as an argument.
                const std::string sheetName =
                    std::string("settings-transform-sheet") + (scheme == ColorScheme::dark ? "-dark" : "-light");
                EXPECT_TRUE(testsupport::matchesSnapshot(*sheet, SCRIVET_DASHBOARD_PAGES_TESTS "/Settings/Snapshots", sheetName, 1)) << sheetName;
            }
        }
    }
}

} // namespace
} // namespace scrivet
