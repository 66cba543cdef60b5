// The ink text field and the row glyphs: which keys the field takes (a table, then real key events
// offscreen), its one automatic focus, how a row icon and a status glyph look per pointer and motion
// setting, the status glyph's explanation opening and closing, and their reference renderings.

#include "ScrivetMac/Widgets/InkFieldRules.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/RowGlyphs.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"
#include "ScrivetMac/Widgets/ViewTesting.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {
namespace {

// Works up from plain rules to drawn widgets. The decisions about keys, focus and looks are
// checked as tables without a widget, then two fields in a window and a lone status glyph receive
// real events. Last, glyphSheet builds one sheet that serves both the snapshot test and the switch
// to the dark scheme. The widgets are handed an appearance that each test or fixture creates
// before them, so it is destroyed after them.
TEST(InkFieldRulesTest, ReturnAndEscapeAloneAreTheFieldsOwn) {
    const std::vector<std::tuple<InkFieldKey, bool, InkFieldReaction>> cases = {
        {InkFieldKey::returnKey, false, InkFieldReaction::submit},
        {InkFieldKey::enter, false, InkFieldReaction::submit},
        {InkFieldKey::escape, false, InkFieldReaction::escape},
        {InkFieldKey::tab, false, InkFieldReaction::passOn},
        {InkFieldKey::backtab, false, InkFieldReaction::passOn},
        {InkFieldKey::other, false, InkFieldReaction::passOn},
        {InkFieldKey::returnKey, true, InkFieldReaction::passOn}, // Ctrl+Return reaches the window's shortcut
        {InkFieldKey::escape, true, InkFieldReaction::passOn},
    };
    for (const auto& [key, modifier, expected] : cases)
        EXPECT_EQ(inkFieldReaction(key, modifier), expected) << int(key) << (modifier ? " with a modifier" : "");
}

// The one chance is spent by a successful take, not by being asked: in the first case the ask
// outside a window answers false and the next one, inside a window, still gets the focus. After
// that the answer stays false, even when the field leaves the window and comes back, as in the
// second case.
TEST(InkFieldRulesTest, AutoFocusIsTakenOnceAndOnlyInAWindow) {
    // (auto-focus, in a window at each ask) → the answers in turn.
    const std::vector<std::tuple<bool, std::vector<bool>, std::vector<bool>>> cases = {
        {true, {false, true, true, true}, {false, true, false, false}},
        {true, {true, false, true}, {true, false, false}},
        {false, {true, true}, {false, false}},
    };
    for (const auto& [autoFocus, inWindow, expected] : cases) {
        // A fresh object for each case, because it remembers that the focus was taken.
        AutoFocusOnce focus{autoFocus};
        std::vector<bool> answers;
        for (const bool each : inWindow) answers.push_back(focus.takeFocus(each));
        EXPECT_EQ(answers, expected);
    }
}

// The arguments of rowIconLook are hovered and reduced motion. Reduced motion only takes away the
// growth to 1.08; the darker ink and the plate still come with the pointer. A status glyph has no
// motion argument since its scale stays 1.0 either way.
TEST(RowGlyphLooksTest, LightUpUnderThePointerAndGrowOnlyWithMotion) {
    const std::vector<std::tuple<RowGlyphLook, RowGlyphLook>> cases = {
        {rowIconLook(false, false), {DS::ink45, false, 1.0}},
        {rowIconLook(true, false), {DS::ink70, true, 1.08}},
        {rowIconLook(true, true), {DS::ink70, true, 1.0}},
        {rowIconLook(false, true), {DS::ink45, false, 1.0}},
        {statusGlyphLook(false), {DS::ink45, false, 1.0}},
        {statusGlyphLook(true), {DS::ink70, true, 1.0}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(std::get<0>(cases[i]), std::get<1>(cases[i])) << i;

    // The second member is showing, so {false, true} is an open explanation without a hover.
    // Leaving resets the whole state, which means it also closes an explanation that a click had
    // opened.
    StatusGlyphState glyph;
    glyph.clicked();
    EXPECT_EQ(glyph, (StatusGlyphState{false, true})) << "a click opens the explanation";
    glyph.clicked();
    EXPECT_TRUE(glyph.showing) << "and never closes it";
    glyph.entered();
    glyph.left();
    EXPECT_EQ(glyph, StatusGlyphState{});
}

// A window with two ink fields side by side, the second taking the focus by itself.
class InkTextFieldTest : public ::testing::Test {
protected:
    // Only the first field gets callbacks, so the second stands for a field nobody listens to.
    // Both belong to the window, which deletes them.
    InkTextFieldTest() {
        auto* row = new QHBoxLayout(&window);
        first = new InkTextField("Term (e.g. Kubernetes)", appearance, &window);
        second = new InkTextField("Sounds like (comma-separated)", appearance, &window);
        second->setAutoFocus(true);
        row->addWidget(first);
        row->addWidget(second);
        first->onSubmit = [this] { ++submits; };
        first->onEscape = [this] { ++escapes; };
    }

    // The order of these members matters: Qt needs the application before the first QWidget is
    // constructed, and the appearance is declared before the window so that it outlives the
    // fields.
    QApplication& application = testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    QWidget window;
    InkTextField* first = nullptr;
    InkTextField* second = nullptr;
    int submits = 0;
    int escapes = 0;
};

TEST_F(InkTextFieldTest, ReturnAndEscapeCallTheCallerAndTypeNothingWhileTabMovesOn) {
    window.show();
    // Keyboard focus belongs to the active window, so without this hasFocus() could not be relied
    // on below.
    QApplication::setActiveWindow(&window);
    test::typeText(first, QStringLiteral("Zoë"));
    test::pressKey(first, Qt::NoModifier, Qt::Key_Return);
    // The keypad's Enter carries KeypadModifier, which must not count as a modifier here: it
    // submits like Return, making two submits in all.
    test::pressKey(first, Qt::KeypadModifier, Qt::Key_Enter);
    test::pressKey(first, Qt::NoModifier, Qt::Key_Escape);
    EXPECT_EQ(submits, 2);
    EXPECT_EQ(escapes, 1);
    EXPECT_EQ(first->text(), QStringLiteral("Zoë"));

    test::pressKey(first, Qt::ControlModifier, Qt::Key_Return); // left to the window's shortcut
    EXPECT_EQ(submits, 2);

    // The second field takes the focus by itself when the window is shown. Moving it to the first
    // makes the check after Tab prove that the key did the work.
    first->setFocus();
    ASSERT_TRUE(first->hasFocus());
    test::pressKey(first, Qt::NoModifier, Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus()) << "Tab keeps moving the focus";
    EXPECT_EQ(first->text(), QStringLiteral("Zoë"));

    // A field without callbacks takes the keys all the same.
    test::typeText(second, QStringLiteral("kube"));
    test::pressKey(second, Qt::NoModifier, Qt::Key_Return);
    EXPECT_EQ(second->text(), QStringLiteral("kube"));
}

TEST_F(InkTextFieldTest, TakesTheFocusOnceWhenFirstShownInAWindow) {
    window.show();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(second->hasFocus());
    first->setFocus();
    second->hide();
    second->show(); // shown again: the focus stays where the user put it
    EXPECT_TRUE(first->hasFocus());

    // Echoing the bound text back leaves an equal text (and its caret) alone.
    test::typeText(first, QStringLiteral("Łódź"));
    // Typing leaves the caret at the end, 4, and replacing the text would put it there again; a
    // caret at 1 shows whether the text was rewritten.
    first->setCursorPosition(1);
    first->setTextIfDifferent("Łódź");
    EXPECT_EQ(first->cursorPosition(), 1);
    first->setTextIfDifferent("Lodz");
    EXPECT_EQ(first->text(), QStringLiteral("Lodz"));
}

// The popover pointer doubles as the state: it is null until the explanation opens and null again
// once the pointer leaves. The leave comes before the press, so the click is seen to open the
// explanation from closed. The same press is then sent twice to show that it does not toggle.
TEST(StatusGlyphTest, ThePointerOpensAndClosesTheExplanationAndAClickOpensIt) {
    testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    QWidget window;
    auto* glyph = new StatusGlyph("pin.fill", 10, "Pinned: always replaced, even when the AI is unsure.", appearance, &window);
    window.show();
    EXPECT_EQ(glyph->popover(), nullptr);
    EXPECT_EQ(glyph->accessibleName().toStdString(), "Pinned: always replaced, even when the AI is unsure.");

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(glyph, &enter);
    ASSERT_NE(glyph->popover(), nullptr);
    EXPECT_LE(glyph->popover()->width(), 260);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(glyph, &leave);
    EXPECT_EQ(glyph->popover(), nullptr);

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(glyph, &press);
    EXPECT_NE(glyph->popover(), nullptr);
    QApplication::sendEvent(glyph, &press);
    EXPECT_NE(glyph->popover(), nullptr) << "a second click does not close it";
}

// The pieces in a row: an ink field with text and one with its placeholder on a plate, the row icons
// at rest and hovered (with and without motion), and a status glyph.
// On the window's background of the scheme at each paint.
class Backdrop final : public QWidget {
public:
    explicit Backdrop(const Appearance& appearance) : appearance_(appearance) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), qColor(windowBackground(appearance_.colorScheme())));
    }

private:
    // Held by reference so that a changed scheme is seen at the next paint; the appearance must
    // outlive the backdrop.
    const Appearance& appearance_;
};

// Builds the sheet without showing it. The appearance is only passed through, so the caller has to
// keep it alive as long as the sheet.
std::shared_ptr<QWidget> glyphSheet(const Appearance& appearance) {
    auto sheet = std::make_shared<Backdrop>(appearance);
    auto* column = new QVBoxLayout(sheet.get());
    column->setContentsMargins(12, 12, 12, 12);
    auto* plate = new FieldPlate(10, appearance, sheet.get());
    auto* inset = new QHBoxLayout(plate);
    inset->setContentsMargins(8, 6, 8, 6);
    auto* filled = new InkTextField("Term (e.g. Kubernetes)", appearance, plate);
    filled->setText(QStringLiteral("Zoë Müller"));
    inset->addWidget(filled);
    inset->addWidget(new InkTextField("Sounds like (comma-separated)", appearance, plate));
    column->addWidget(plate);
    // Made without a parent; addLayout below hands it to the column. The icons get the sheet as
    // their parent directly, so they are owned from the start.
    auto* icons = new QHBoxLayout();
    for (const char* symbol : {"pencil", "trash"}) {
        icons->addWidget(new RowIcon(symbol, symbol, appearance, sheet.get()));
        auto* hovered = new RowIcon(symbol, symbol, appearance, sheet.get());
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        // sendEvent delivers before it returns, so an event on the stack is enough. It puts the
        // second icon of each pair into its hovered state without a real pointer.
        QApplication::sendEvent(hovered, &enter);
        icons->addWidget(hovered);
    }
    icons->addWidget(new StatusGlyph("pin.fill", 10, "Pinned", appearance, sheet.get()));
    icons->addStretch();
    column->addLayout(icons);
    // A set size keeps the rendering's dimensions from depending on the size the layout would ask
    // for.
    sheet->resize(420, 90);
    return sheet;
}

TEST(RowPiecesTest, ReferenceRenderings) {
    testsupport::offscreenApplication();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const bool reduce : {false, true}) {
            // A new appearance and sheet for each of the four combinations, so no hover or scheme
            // carries over from the previous one.
            testsupport::FakeAppearance appearance;
            appearance.scheme = scheme;
            appearance.reduce = reduce;
            auto sheet = glyphSheet(appearance);
            // Each combination has its own reference: dark with reduced motion, for example, gives
            // row-pieces-still-dark.
            const std::string name = std::string("row-pieces") + (reduce ? "-still" : "") +
                                     (scheme == ColorScheme::dark ? "-dark" : "-light");
            EXPECT_TRUE(testsupport::matchesSnapshot(*sheet, SCRIVET_WIDGETS_SNAPSHOTS, name, 1));
        }
    }
}

TEST(RowPiecesTest, FollowTheDesktopIntoTheDarkScheme) {
    testsupport::offscreenApplication();
    // The maker must build its sheet on the appearance it is given, not on one of its own, or the
    // switch would never reach the widgets.
    EXPECT_TRUE(test::followsASwitchToDark([](const Appearance& a) { return glyphSheet(a); }));
}

} // namespace
} // namespace scrivet
