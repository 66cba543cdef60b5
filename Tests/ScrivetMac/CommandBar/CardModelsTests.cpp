// The instruction card's and the preview card's models: the 500-character cap counted in user-perceived
// characters, Generate's rule, the status slot and the dictate toggle, focus, the openings; the preview
// text area's clamp, the buttons a busy card still takes, hover with half-open frames and the looks.

#include "ScrivetMac/CommandBar/CommandInputModel.hpp"
#include "ScrivetMac/CommandBar/PolishPreviewModel.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scrivet {
namespace {

// Checks the state behind two cards, where the user types an instruction and where a result is
// previewed, with no window involved. Tests set a model's text and flags and read back what a view
// would draw: the kept text, the status, the look of a button, or whether an action is available.
// Actions run through the model, which refuses them in the wrong state and reports whether it ran
// them. Callbacks for focus and change are recorded, so that repeated or ineffective writes can be
// told from real ones.
std::string repeated(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

TEST(CommandInputModelTest, AnEditKeepsTheFirst500UserPerceivedCharacters) {
    const struct {
        const char* what;
        std::string typed;
        std::string kept;
    } cases[] = {
        {"600 letters", repeated("a", 600), repeated("a", 500)},
        {"exactly 500", repeated("b", 500), repeated("b", 500)},
        {"600 accented letters of two code points each", repeated("e\xCC\x81", 600), repeated("e\xCC\x81", 500)},
        {"600 flags of two regional indicators each", repeated("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 600),
         repeated("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 500)},
        {"a family emoji after 499 letters stays whole",
         repeated("x", 499) + "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" + "tail",
         repeated("x", 499) + "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"},
    };
    // Counting code points instead would keep only 250 of the accented letters or flags, as each
    // takes two, and could split the family emoji. That emoji counts as one: 499 letters and the
    // emoji make 500, so only the tail is cut.
    for (const auto& c : cases) {
        CommandInputModel model;
        model.setInstruction(c.typed);
        EXPECT_EQ(model.instruction(), c.kept) << c.what;
        EXPECT_LE(Text::graphemeCount(model.instruction()), 500u) << c.what;
    }
}

TEST(CommandInputModelTest, GenerateNeedsAnInstructionThatIsNotBlankAndNoDictation) {
    const struct {
        std::string instruction;
        bool dictating;
        bool canApply;
    } cases[] = {
        {"", false, false},           {" \n\t ", false, false}, {"\xE3\x80\x80", false, false}, // ideographic space
        {"make it formal", false, true}, {"make it formal", true, false}, {" x ", false, true},
    };
    // Blank means nothing but whitespace, the ideographic space included, while spaces around real
    // text, as in \" x \", don't block it. Dictation blocks even a usable instruction.
    for (const auto& c : cases) {
        CommandInputModel model;
        model.setInstruction(c.instruction);
        model.setDictating(c.dictating);
        EXPECT_EQ(model.canApply(), c.canApply) << c.instruction << c.dictating;
        int applied = 0;
        // submit checks the same rule itself, so the keyboard can't get past a disabled button;
        // its result tells the caller whether the callback ran.
        EXPECT_EQ(model.submit([&] { ++applied; }), c.canApply);
        EXPECT_EQ(applied, c.canApply ? 1 : 0) << "Return applies only what Generate would";
    }
}

TEST(CommandInputModelTest, StatusSlotAndTheDictateToggleFollowTheFlags) {
    const struct {
        bool dictating;
        bool needsSelection;
        CommandInputStatus status;
        std::string_view symbol;
    } cases[] = {
        {false, false, CommandInputStatus::none, "mic.fill"},
        {false, true, CommandInputStatus::needsSelection, "mic.fill"},
        {true, false, CommandInputStatus::listening, "stop.fill"},
        {true, true, CommandInputStatus::listening, "stop.fill"},
    };
    // When both flags are set, listening takes the single status slot and the selection hint waits
    // behind it. The text is empty in these cases, so it is dictation alone that hides the
    // placeholder.
    for (const auto& c : cases) {
        CommandInputModel model;
        model.setDictating(c.dictating);
        model.setNeedsSelection(c.needsSelection);
        EXPECT_EQ(model.status(), c.status);
        EXPECT_EQ(model.micLook().symbol, c.symbol);
        EXPECT_EQ(model.micLook().darkSymbol, c.dictating) << "a black stop symbol on a bright disc";
        EXPECT_EQ(model.showsPlaceholder(), !c.dictating);
    }
    CommandInputModel model;
    EXPECT_EQ(model.micLook().tooltip, "Dictate the instruction");
    model.setDictating(true);
    EXPECT_EQ(model.micLook().tooltip, "Stop dictating");
}

TEST(CommandInputModelTest, TheHintTakesTheFocusAndAnEditHidesIt) {
    CommandInputModel model;
    std::vector<bool> focus;
    int changes = 0;
    model.onFocus = [&](bool f) { focus.push_back(f); };
    model.onChange = [&] { ++changes; };
    model.shown();
    model.setInstruction("formal");
    model.setNeedsSelection(true);
    // Repeating the current value must neither move the focus again nor report a change; both
    // counts below depend on it.
    model.setNeedsSelection(true);
    EXPECT_EQ(model.instruction(), "formal") << "the hint leaves the text alone";
    model.setNeedsSelection(false);
    // True comes from showing the card and false from the hint appearing. Clearing the hint adds
    // no third entry.
    EXPECT_EQ(focus, (std::vector<bool>{true, false})) << "only the hint's appearing moves the focus";
    model.setNeedsSelection(true);
    // The edit and the hint's disappearance count as one change, not two.
    model.setInstruction("formal!");
    EXPECT_FALSE(model.needsSelection()) << "typing one character hides the hint";
    model.setNeedsSelection(true);
    model.setInstruction("formal!");
    EXPECT_TRUE(model.needsSelection()) << "writing the same text is no edit";
    // The six are: the first text, the hint on, off and on again, the edit that hides it, and the
    // hint's last appearance. Showing the card, the repeated hint and the unchanged text report
    // nothing.
    EXPECT_EQ(changes, 6);
}

TEST(CommandInputModelTest, EachOpeningResetsAndSetsItsTitleAndPlaceholder) {
    CommandInputModel model;
    EXPECT_EQ(model.title(), "Custom");
    EXPECT_EQ(model.placeholder(), "Tell Velmora what to change… e.g. make this more formal");
    // All three pieces of state are made non-default first, so the checks after the opening prove
    // that it clears each of them.
    model.setInstruction("shorter");
    model.setDictating(true);
    model.setNeedsSelection(true);
    model.openForFollowUp();
    EXPECT_EQ(model.instruction(), "");
    EXPECT_FALSE(model.dictating());
    EXPECT_FALSE(model.needsSelection());
    EXPECT_EQ(model.title(), "Follow up");
    EXPECT_EQ(model.placeholder(), "Tell Velmora how to revise it… e.g. make it shorter");
    model.reset();
    // Since a reset leaves the title alone, an opening has to set it; otherwise an instruction
    // card shown after a follow-up would still be named for the follow-up.
    EXPECT_EQ(model.title(), "Follow up") << "reset keeps the title";
    model.openForInstruction();
    EXPECT_EQ(model.title(), "Custom");
}

TEST(PolishPreviewModelTest, TheTextAreaGrowsFrom22To200) {
    const struct {
        double measured;
        double area;
    } cases[] = {{0, 22}, {-5, 22}, {21.9, 22}, {22, 22}, {120, 120}, {200, 200}, {200.1, 200}, {5000, 200}};
    // The measured height is used as it is between the bounds and clamped outside them, so a
    // measurement of zero or below still gives a usable 22.
    for (const auto& c : cases) EXPECT_EQ(PolishPreviewModel::textAreaHeight(c.measured), c.area) << c.measured;
}

TEST(PolishPreviewModelTest, ABusyCardTakesOnlyDiscardAndClose) {
    PolishPreviewModel model;
    std::vector<std::string> calls;
    // There is a callback for discard but none for close: pressing close runs the discard one.
    PolishPreviewActions actions{[&] { calls.push_back("replace"); }, [&] { calls.push_back("copy"); },
                                 [&] { calls.push_back("redo"); }, [&] { calls.push_back("follow"); },
                                 [&] { calls.push_back("discard"); }};
    for (bool busy : {false, true}) {
        // The busy pass reuses the same model and call list, so the list below holds both passes
        // in order.
        model.setBusy(busy);
        for (const auto& button : previewButtons) {
            const bool takes = !busy || button.action == PreviewAction::discard || button.action == PreviewAction::close;
            EXPECT_EQ(model.isEnabled(button.action), takes);
            EXPECT_EQ(model.press(button.action, actions), takes) << button.label << busy;
        }
    }
    // The idle pass gives the four other calls and then two discards, one each for discard and
    // close. The busy pass adds just two more discards.
    EXPECT_EQ(calls, (std::vector<std::string>{"replace", "copy", "redo", "follow", "discard", "discard", "discard",
                                               "discard"}));
    // The card is still busy here, which discard is allowed in, so false is due to the missing
    // callback alone.
    EXPECT_FALSE(model.press(PreviewAction::discard, {})) << "an unset callback runs nothing";
}

TEST(PolishPreviewModelTest, HoverUsesHalfOpenFramesAndEndsWhenThePointerLeaves) {
    PolishPreviewModel model;
    const BarRect replace{40, 300, 90, 30};
    const struct {
        std::optional<BarPoint> cursor;
        bool hovered;
    } cases[] = {{std::nullopt, false}, {BarPoint{40, 300}, true}, {BarPoint{129.9, 329.9}, true},
                 {BarPoint{130, 310}, false}, {BarPoint{50, 330}, false}};
    // The frame covers x from 40 up to but not including 130, and y from 300 up to but not
    // including 330. Its left and top edges count, its right and bottom ones don't, unlike the
    // action row's inclusive ranges.
    for (const auto& c : cases) {
        model.setCursor(c.cursor);
        EXPECT_EQ(model.hovered(replace), c.hovered);
    }
    EXPECT_EQ(PolishPreviewModel::look(PreviewButtonKind::primary, true), (PreviewButtonLook{1.0, 1.0, 1.08}));
    EXPECT_EQ(PolishPreviewModel::look(PreviewButtonKind::secondary, true), (PreviewButtonLook{0.20, 1.0, 1.08}));
    // For an icon, hovering raises each of the three numbers, as the next line shows; at rest the
    // last one is 1.0.
    EXPECT_EQ(PolishPreviewModel::look(PreviewButtonKind::icon, false), (PreviewButtonLook{0.08, 0.70, 1.0}));
    EXPECT_EQ(PolishPreviewModel::look(PreviewButtonKind::icon, true), (PreviewButtonLook{0.18, 1.0, 1.12}));
}

} // namespace
} // namespace scrivet
