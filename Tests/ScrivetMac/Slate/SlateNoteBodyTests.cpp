// The open note's body offscreen over a store in a temporary folder: each line's look by a table;
// Return continuing, splitting and ending lists with one report per change and no undo step of its
// own; a click on a checkbox marker toggling the item through the store while a click on its text
// places the caret; the caret kept out of markers; a text changed in the store replacing the editor's
// and keeping the caret; nothing changed during an input-method composition; dictation landing at
// the caret through the store's hook, and appended once the body is gone; the formatting buttons; the
// dictation button; and reference renderings of a styled note in both schemes.

#include "SlateNotebookTesting.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Slate/SlateEditorBridge.hpp"
#include "ScrivetMac/Slate/SlateLiveEditor.hpp"
#include "ScrivetMac/Slate/SlateMarkdownStyler.hpp"
#include "ScrivetMac/Slate/SlateMicButton.hpp"
#include "ScrivetMac/Slate/SlateNoteBody.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/WidgetSnapshots.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <QtGui/QInputMethodEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scrivet::slatetest {
namespace {

using Format = SlateFormatting::Block;

TEST(SlateLineStyle, EachKindOfLineHasItsLook) {
    using F = SlateLineStyle::Font;
    struct Case {
        std::string line;
        SlateLineStyle style;
    };
    const Case cases[] = {
        {"# Title", {F::heading1, false, std::nullopt, false}},
        {"## Title", {F::heading2, false, std::nullopt, false}},
        {"  ### Title", {F::heading3, false, std::nullopt, false}},
        {"#### Title", {F::body, false, std::nullopt, false}},
        {"- apples", {F::body, true, Utf16Range{0, 2}, false}},
        {"  * pears", {F::body, true, Utf16Range{2, 2}, false}},
        {"  9. nine", {F::body, true, Utf16Range{2, 3}, false}},
        {"- [ ] milk", {F::body, true, Utf16Range{0, 6}, false}},
        {"- [X] eggs", {F::body, true, Utf16Range{0, 6}, true}},
        {"3) item", {F::body, false, std::nullopt, false}},
        {"***", {F::divider, false, std::nullopt, false}},
        {"plain", {F::body, false, std::nullopt, false}},
        {"", {F::body, false, std::nullopt, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(SlateLineStyle::of(c.line), c.style) << c.line;
}

TEST(SlateMicButton, LooksPerState) {
    const auto idle = SlateMicButton::look(false), recording = SlateMicButton::look(true);
    EXPECT_EQ(idle.symbol, Symbol::micFill);
    EXPECT_EQ(idle.symbolTone, DS::ink70);
    EXPECT_EQ(idle.fill, DS::ink05);
    EXPECT_EQ(idle.help, "Dictate into this note");
    EXPECT_EQ(recording.symbol, Symbol::stopFill);
    EXPECT_EQ(recording.symbolTone, DS::inkInverse);
    EXPECT_EQ(recording.fill, DS::ink100);
    EXPECT_EQ(recording.help, "Stop dictating");
}

class SlateNoteBodyTest : public ::testing::Test {
protected:
    SlateNoteBodyTest() { testsupport::offscreenApplication(); }

    // A body over a new note holding `text`, shown at a fixed size, its edits counted.
    SlateNoteBody& open(const std::string& text) {
        id = store.newNote();
        store.update(id, text);
        body = std::make_unique<SlateNoteBody>(store, id, appearance, [this](const Uuid& note) { dictated.push_back(note); });
        body->resize(420, 320);
        body->show();
        auto inner = editor().onEdit;
        editor().onEdit = [this, inner](const std::string& t) {
            ++edits;
            inner(t);
        };
        return *body;
    }
    SlateLiveEditor& editor() { return body->editor(); }
    std::string stored() { return store.note(id)->text; }
    void select(std::int64_t location, std::int64_t length = 0) {
        QTextCursor cursor(editor().document());
        cursor.setPosition(int(location));
        cursor.setPosition(int(location + length), QTextCursor::KeepAnchor);
        editor().setTextCursor(cursor);
    }
    int caret() { return editor().textCursor().position(); }

    // A change made in the body: the note's text and selection before, its text and caret after.
    struct Edit {
        std::string text;
        Utf16Range selection;
        std::string result;
        std::int64_t caret;
    };
    // Opens a note on the text, selects, acts, and checks the store, the editor, the caret and that
    // the change was reported once.
    void expectEdit(const Edit& edit, const std::function<void()>& act, const std::string& what) {
        open(edit.text);
        select(edit.selection.location, edit.selection.length);
        edits = 0;
        act();
        EXPECT_EQ(stored(), edit.result) << what;
        EXPECT_EQ(editor().text(), edit.result) << what;
        EXPECT_EQ(caret(), edit.caret) << what;
        EXPECT_EQ(edits, 1) << what << ": one report per change";
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, modifiers, k == Qt::Key_Return ? QStringLiteral("\r") : QString());
        QApplication::sendEvent(&editor(), &press);
    }
    void click(const QPoint& point) {
        QMouseEvent press(QEvent::MouseButtonPress, point, editor().viewport()->mapToGlobal(point), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(editor().viewport(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, point, editor().viewport()->mapToGlobal(point), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(editor().viewport(), &release);
    }
    // The middle of the characters from `from` to `to` in the viewport.
    QPoint pointBetween(int from, int to) {
        QTextCursor at(editor().document());
        at.setPosition(from);
        const QRect a = editor().cursorRect(at);
        at.setPosition(to);
        const QRect b = editor().cursorRect(at);
        return {(a.left() + b.left()) / 2, a.center().y()};
    }

    ManualClock clock;
    TestSlateNotebook notebook{clock};
    SlateNotesStore& store = notebook.notebook.store();
    testsupport::FakeAppearance appearance;
    Uuid id;
    std::unique_ptr<SlateNoteBody> body;
    std::vector<Uuid> dictated;
    int edits = 0;
};

TEST_F(SlateNoteBodyTest, ReturnContinuesSplitsAndEndsLists) {
    const std::pair<const char*, Edit> cases[] = {
        {"a checklist item continues unticked", {"- [x] milk", {10, 0}, "- [x] milk\n- [ ] ", 17}},
        {"a bullet continues", {"intro\n- eggs", {12, 0}, "intro\n- eggs\n- ", 15}},
        {"an ordered item counts on with its indentation", {"  9. nine", {9, 0}, "  9. nine\n  10. ", 16}},
        {"the middle of an item splits it", {"- butter", {5, 0}, "- but\n- ter", 8}},
        {"an empty item ends the list", {"- a\n- ", {6, 0}, "- a\n", 4}},
        {"an empty checkbox item ends the list", {"  - [ ] ", {8, 0}, "", 0}},
        {"a selection becomes a plain line feed", {"- abc", {2, 2}, "- \nc", 3}},
        {"a paragraph breaks plainly", {"plain", {5, 0}, "plain\n", 6}},
    };
    for (const auto& [what, edit] : cases) expectEdit(edit, [this] { key(Qt::Key_Return); }, what);
}

TEST_F(SlateNoteBodyTest, ListStylesTakeNoUndoStepOfTheirOwn) {
    // Return after an item: the new item inherits the hanging indent, which an empty item ("- ",
    // a paragraph once trimmed) does not have; the change joins the Return's undo step.
    open("- a");
    select(3);
    key(Qt::Key_Return);
    ASSERT_EQ(stored(), "- a\n- ");
    QTextDocument& document = *editor().document();
    EXPECT_EQ(document.findBlockByNumber(0).blockFormat().leftMargin(), SlateMarkdownStyler::hangingIndent);
    EXPECT_EQ(document.findBlockByNumber(1).blockFormat().leftMargin(), 0);
    editor().undo();
    EXPECT_EQ(stored(), "- a");
    EXPECT_FALSE(document.isUndoAvailable()) << "one undo took the Return and its style";
    editor().redo();
    EXPECT_EQ(stored(), "- a\n- ");
    EXPECT_EQ(document.findBlockByNumber(1).blockFormat().leftMargin(), 0);

    // Typing a line into a list item restyles it, and undoing the typing takes the style back.
    open("x");
    select(0);
    for (const auto& typed : {QStringLiteral("-"), QStringLiteral(" ")}) {
        QKeyEvent press(QEvent::KeyPress, typed == QStringLiteral("-") ? Qt::Key_Minus : Qt::Key_Space, Qt::NoModifier, typed);
        QApplication::sendEvent(&editor(), &press);
    }
    ASSERT_EQ(stored(), "- x");
    EXPECT_EQ(editor().document()->firstBlock().blockFormat().leftMargin(), SlateMarkdownStyler::hangingIndent);
    editor().undo();
    EXPECT_FALSE(editor().document()->isUndoAvailable()) << "the typing and its style were one step: " << stored();
    EXPECT_EQ(stored(), "x");
    EXPECT_EQ(editor().document()->firstBlock().blockFormat().leftMargin(), 0);

    // Typing after a move starts a new step.
    select(1);
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
    QApplication::sendEvent(&editor(), &typed);
    select(0);
    QApplication::sendEvent(&editor(), &typed);
    ASSERT_EQ(stored(), "yxy");
    editor().undo();
    EXPECT_EQ(stored(), "xy");
}

TEST_F(SlateNoteBodyTest, AClickOnACheckboxMarkerTogglesItThroughTheStore) {
    open("intro\n  - [ ] milk\n- [x] eggs");
    select(2);
    edits = 0;
    click(pointBetween(8, 11)); // on "- [ ] " of the indented item
    EXPECT_EQ(stored(), "intro\n  - [x] milk\n- [x] eggs");
    EXPECT_EQ(editor().text(), stored());
    EXPECT_EQ(caret(), 2) << "the click is taken: the caret stays";
    EXPECT_EQ(edits, 0) << "the store made the change; the editor only follows it";

    click(pointBetween(6, 7)); // on the indentation
    EXPECT_EQ(stored(), "intro\n  - [ ] milk\n- [x] eggs");
    click(pointBetween(20, 22)); // on the second item's marker, ticked with "x"
    EXPECT_EQ(stored(), "intro\n  - [ ] milk\n- [ ] eggs");

    click(pointBetween(15, 15) + QPoint(1, 0)); // on the item's text: an ordinary click
    EXPECT_EQ(stored(), "intro\n  - [ ] milk\n- [ ] eggs");
    EXPECT_EQ(caret(), 15);
}

TEST_F(SlateNoteBodyTest, TheCaretStaysOutOfMarkers) {
    open("top\n- item\n## Head");
    select(4); // the start of the list line
    EXPECT_EQ(caret(), 6);
    key(Qt::Key_Left);
    EXPECT_EQ(caret(), 3) << "stepping left out of the marker lands at the end of the line above";
    select(13);
    EXPECT_EQ(caret(), 14);
    select(5, 3); // a selection is left as it is
    EXPECT_EQ(editor().textCursor().selectionStart(), 5);
    EXPECT_EQ(editor().textCursor().selectionEnd(), 8);
}

TEST_F(SlateNoteBodyTest, AStoreChangeReplacesTheTextAndKeepsTheCaret) {
    open("alpha\nbeta");
    select(8);
    edits = 0;
    store.update(id, "alpha\nbeta");
    EXPECT_EQ(caret(), 8) << "the same text changes nothing";

    store.update(id, "zero\nalpha\nbeta gamma");
    EXPECT_EQ(editor().text(), "zero\nalpha\nbeta gamma");
    EXPECT_EQ(caret(), 8) << "the caret keeps its place";
    EXPECT_EQ(edits, 0) << "a text from the store is not reported back";
    EXPECT_FALSE(editor().document()->isUndoAvailable());

    select(5);
    store.update(id, "zero\n- alpha\nbeta gamma");
    EXPECT_EQ(caret(), 7) << "a caret that would fall in a new marker goes after it";
    EXPECT_EQ(editor().document()->findBlockByNumber(1).blockFormat().leftMargin(), SlateMarkdownStyler::hangingIndent);

    // Characters outside the basic plane and no-break spaces come back as they went in.
    const std::string wide = "\xF0\x9F\x98\x80 caf\xC3\xA9\xC2\xA0" "au lait\n- \xF0\x9F\x8D\x9E";
    store.update(id, wide);
    EXPECT_EQ(editor().text(), wide);
    select(editor().document()->characterCount() - 1);
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&editor(), &typed);
    EXPECT_EQ(stored(), wide + "a");
}

TEST_F(SlateNoteBodyTest, NothingChangesDuringAComposition) {
    open("- item");
    select(6);
    const QTextBlock block = editor().document()->firstBlock();
    const auto dimmed = [&] {
        const auto formats = block.layout()->formats();
        return formats.size() == 1 && formats[0].start == 0 && formats[0].length == 2;
    };
    ASSERT_TRUE(dimmed());
    edits = 0;

    QInputMethodEvent preedit(QStringLiteral("ni"), {});
    QApplication::sendEvent(&editor(), &preedit);
    EXPECT_TRUE(editor().composing());
    EXPECT_EQ(editor().text(), "- item");
    EXPECT_EQ(stored(), "- item");
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(caret(), 6);
    // The composition's own underline stays where the input method put it.
    EXPECT_NE(block.layout()->preeditAreaText(), QString());

    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\xE4\xBD\xA0"));
    QApplication::sendEvent(&editor(), &commit);
    EXPECT_FALSE(editor().composing());
    EXPECT_EQ(stored(), "- item\xE4\xBD\xA0");
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(dimmed()) << "the line is styled again";

    // A composition given up leaves the text as it was, styled again.
    QApplication::sendEvent(&editor(), &preedit);
    QInputMethodEvent cancel;
    QApplication::sendEvent(&editor(), &cancel);
    EXPECT_EQ(stored(), "- item\xE4\xBD\xA0");
    EXPECT_EQ(edits, 1);
    EXPECT_TRUE(dimmed());
}

TEST_F(SlateNoteBodyTest, DictationLandsAtTheCaretWhileTheBodyLives) {
    open("Hello world");
    store.setActiveNoteID(id);
    select(6);
    store.applyDictation("brave", "brave", id);
    EXPECT_EQ(stored(), "Hello brave world");
    EXPECT_EQ(caret(), 12);
    EXPECT_EQ(editor().text(), stored());

    // A newer body's hook stays when an older one goes.
    auto older = std::move(body);
    open("second");
    store.setActiveNoteID(id);
    older.reset();
    ASSERT_TRUE(store.insertAtCursor);
    select(0);
    store.applyDictation("first", "first", id);
    EXPECT_EQ(stored(), "first second");

    // Once the body is gone the store appends the dictation itself.
    body.reset();
    EXPECT_FALSE(store.insertAtCursor);
    store.applyDictation("third", "third", id);
    EXPECT_EQ(stored(), "first second\n\nthird");
}

TEST_F(SlateNoteBodyTest, FormattingButtonsRewriteTheSelectedLines) {
    const std::pair<Format, Edit> cases[] = {
        {Format::heading, {"# Title\nbody", {3, 0}, "Title\nbody", 5}},
        {Format::heading, {"Title\nbody", {0, 0}, "# Title\nbody", 7}},
        {Format::bullet, {"  1. one\n\nthree", {0, 15}, "  - one\n\n- three", 16}},
        {Format::numbered, {"- a\n- [x] b\nc", {0, 13}, "1. a\n2. b\n3. c", 14}},
        {Format::checklist, {"top\n\nend", {4, 0}, "top\n- [ ] \nend", 10}},
        {Format::bullet, {"plain\n", {6, 0}, "plain\n- ", 8}},
    };
    for (const auto& [format, edit] : cases) {
        const std::string what = std::string(toRaw(format)) + " on " + edit.text;
        expectEdit(edit, [this, format = format] { body->toolButton(format)->click(); }, what);
        editor().undo();
        EXPECT_EQ(stored(), edit.text) << what << ": one undo takes the command back";
    }
    for (const auto& tool : SlateNoteBody::toolButtons)
        EXPECT_EQ(body->toolButton(tool.block)->toolTip().toStdString(), tool.help);

    // A read-only editor refuses the change.
    open("line");
    editor().setReadOnly(true);
    body->applyFormatting(Format::bullet);
    EXPECT_EQ(stored(), "line");
}

// The usual way to start a list: a line, Return, a format button, then the item's text.
TEST_F(SlateNoteBodyTest, AFormatOnTheEmptyLastLineStartsTheListThere) {
    const auto type = [this](const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&editor(), &press);
        }
    };
    for (const auto& tool : SlateNoteBody::toolButtons) {
        open("");
        select(0);
        type(QStringLiteral("milk"));
        key(Qt::Key_Return);
        body->toolButton(tool.block)->click();
        type(QStringLiteral("eggs"));
        const std::string marker = tool.block == Format::checklist ? "- [ ] "
                                   : tool.block == Format::bullet  ? "- "
                                   : tool.block == Format::numbered ? "1. "
                                                                    : "# ";
        EXPECT_EQ(stored(), "milk\n" + marker + "eggs") << tool.help;
    }
}

TEST_F(SlateNoteBodyTest, TheDictationButtonAsksForATakeIntoThisNote) {
    open("note");
    auto* mic = body->micButton();
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->toolTip().toStdString(), "Dictate into this note");
    mic->click();
    EXPECT_EQ(dictated, std::vector<Uuid>{id});
    body->setDictating(true);
    EXPECT_EQ(mic->toolTip().toStdString(), "Stop dictating");
    mic->click();
    EXPECT_EQ(dictated, (std::vector<Uuid>{id, id}));

    SlateNoteBody withoutDictation(store, id, appearance);
    EXPECT_EQ(withoutDictation.micButton(), nullptr);
}

constexpr const char* styledNote = "# Groceries\n"
                                   "For the weekend market\n"
                                   "## Fruit\n"
                                   "- apples\n"
                                   "- pears, ripe enough to eat on Sunday and soft enough for the cake\n"
                                   "  1. first the cake\n"
                                   "### Dairy\n"
                                   "- [ ] milk\n"
                                   "- [x] eggs\n"
                                   "---\n"
                                   "#### not a heading";

TEST_F(SlateNoteBodyTest, MatchesItsReferenceRenderings) {
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        open(styledNote);
        select(0);
        editor().setCursorWidth(0); // no caret in the picture
        body->setDictating(scheme == ColorScheme::dark);
        // On the window's background, as the Slate shows it: the body draws none of its own.
        QWidget window;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, qColor(windowBackground(scheme)));
        window.setPalette(palette);
        window.resize(body->size());
        body->setParent(&window);
        body->move(0, 0);
        body->show();
        EXPECT_TRUE(testsupport::matchesSnapshot(window, SCRIVET_SLATE_SNAPSHOTS,
                                                 scheme == ColorScheme::dark ? "note-body-dark" : "note-body-light", 1));
        body->setParent(nullptr); // the fixture owns it
    }
}

TEST_F(SlateNoteBodyTest, FollowsASwitchToDark) {
    id = store.newNote();
    store.update(id, styledNote);
    EXPECT_TRUE(test::followsASwitchToDark([this](const Appearance& desktop) {
        auto made = std::make_shared<SlateNoteBody>(store, id, desktop, [](const Uuid&) {});
        made->resize(420, 320);
        made->show();
        made->editor().setCursorWidth(0);
        return made;
    }));
}

} // namespace
} // namespace scrivet::slatetest
