// The undo of the last take from the status menu: the cleaned text gives way to the raw transcript once,
// in the field the take went into wherever the focus is now, or the raw text goes to the clipboard; the
// undo says why when there is nothing to undo, and does nothing while a take is under way.

#include "ControllerFixture.hpp"

namespace scrivet::test {
namespace {

using State = DictationController::State;
using namespace std::chrono_literals;

const std::string raw = "thanks for the notes jose";
const std::string cleaned = "Thanks for the notes, José.";

class ControllerUndoTest : public ControllerFixture {
public:
    ControllerUndoTest() {
        ownFinishing = true;
        field = accessibility.addField({.role = "AXTextArea", .subrole = std::nullopt, .settable = true});
        accessibility.focus(field);
        accessibility.setValue(field, "Dear Zoë, ");
        // The focused application pastes the clipboard's text at the end of the field.
        keys.onPost = [this](char letter) {
            const auto text = pasteboard.fetch();
            const auto value = accessibility.field(field).value;
            if (letter == 'v' && text && value) accessibility.setValue(field, *value + *text);
        };
    }

    // A take pasted into the field, its paste checks and clipboard restore over, back to idle.
    void insertTake() {
        makeController();
        TakeFinishing::Insertion take;
        take.generation = controller->generation();
        take.raw = raw;
        take.cleaned = cleanedText;
        take.usedLLM = true;
        take.wav = std::string(44 + 32'000, '\0');
        take.preTransformCleaned = cleanedText;
        ASSERT_TRUE(controller->finishInsertion(take));
        advance(3000ms);
        settle();
        ASSERT_EQ(accessibility.field(field).value, "Dear Zoë, " + cleanedText);
        ASSERT_EQ(controller->state.value(), State::idle());
    }
    std::string fieldValue() const { return accessibility.field(field).value.value_or(""); }

    std::string cleanedText = cleaned; // what the take's clean-up made of `raw`
    AccessibilityElementRef other;
};

TEST_F(ControllerUndoTest, SwapsTheCleanedTextForTheRawOnceThenReturnsToIdle) {
    insertTake();
    pasteboard.copyFromElsewhere("kept");
    controller->undoLast();
    EXPECT_EQ(fieldValue(), "Dear Zoë, " + raw);
    EXPECT_EQ(controller->state.value(), State::inserted(raw));
    EXPECT_EQ(pasteboard.plainText(), "kept");
    EXPECT_FALSE(controller->lastResult().has_value());
    advance(1550ms);
    EXPECT_EQ(controller->state.value(), State::inserted(raw));
    advance(50ms);
    EXPECT_EQ(controller->state.value(), State::idle());

    // A second undo has nothing to take back, and says so.
    controller->undoLast();
    EXPECT_EQ(fieldValue(), "Dear Zoë, " + raw);
    EXPECT_EQ(controller->state.value(), State::error("Nothing to undo"));
    advance(1600ms);
    EXPECT_EQ(controller->state.value(), State::idle());
}

// From the tray's menu the focus is on the menu (or on nothing) while the undo runs: the field the take
// went into is swapped all the same, and no other field is touched.
TEST_F(ControllerUndoTest, TheFieldTheTakeWentIntoIsSwappedWhereverTheFocusIs) {
    struct Case {
        const char* name;
        std::function<void(ControllerUndoTest&)> focusElsewhere;
    };
    for (const Case& c : {Case{"the menu has the focus", [](ControllerUndoTest& t) {
                                   t.accessibility.focus(t.accessibility.addField({.role = "AXMenuItem"}));
                               }},
                          Case{"nothing has the focus",
                               [](ControllerUndoTest& t) { t.accessibility.setFocus({nullptr, AccessibilityError::noValue}); }},
                          Case{"another field ends the same way", [](ControllerUndoTest& t) {
                                   t.other = t.accessibility.addField(
                                       {.role = "AXTextArea", .value = "Re: " + cleaned, .settable = true});
                                   t.accessibility.focus(t.other);
                               }}}) {
        SCOPED_TRACE(c.name);
        insertTake();
        pasteboard.copyFromElsewhere("kept");
        c.focusElsewhere(*this);
        controller->undoLast();
        EXPECT_EQ(fieldValue(), "Dear Zoë, " + raw);
        EXPECT_EQ(controller->state.value(), State::inserted(raw));
        EXPECT_EQ(pasteboard.plainText(), "kept");
        if (other) {
            EXPECT_EQ(accessibility.field(other).value, "Re: " + cleaned);
        }
        settle();
        accessibility.focus(field);
        accessibility.setValue(field, "Dear Zoë, ");
    }
}

TEST_F(ControllerUndoTest, AFieldThatCannotBeSwappedGetsTheRawTextOnTheClipboard) {
    struct Case {
        const char* name;
        std::function<void(ControllerUndoTest&)> change;
    };
    for (const Case& c : {Case{"edited", [](ControllerUndoTest& t) { t.accessibility.setValue(t.field, "Dear Zoë, see you"); }},
                          Case{"refuses the write", [](ControllerUndoTest& t) { t.accessibility.refuseWrites = true; }}}) {
        SCOPED_TRACE(c.name);
        insertTake();
        c.change(*this);
        const std::string before = fieldValue();
        controller->undoLast();
        EXPECT_EQ(fieldValue(), before);
        EXPECT_EQ(controller->state.value(), State::copiedToClipboard(raw));
        EXPECT_EQ(pasteboard.plainText(), raw);
        EXPECT_FALSE(controller->lastResult().has_value());
        settle();
        accessibility.refuseWrites = false;
        accessibility.focus(field);
        accessibility.setValue(field, "Dear Zoë, ");
    }
}

// An application that answers accessibility on its own busy thread may not answer at once: the field
// is asked again every 0.25 s for up to 2 s before the raw text goes to the clipboard instead.
TEST_F(ControllerUndoTest, AFieldWhoseApplicationAnswersLateIsAskedAgain) {
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> answersAfter; // none: never within the test
        std::chrono::milliseconds concludedBy;
        bool swapped;
    };
    const Case cases[] = {
        {"answers after 0.6 s", 600ms, 750ms, true},
        {"never answers", std::nullopt, std::chrono::duration_cast<std::chrono::milliseconds>(DictationController::undoPatience), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        insertTake();
        pasteboard.copyFromElsewhere("kept");
        accessibility.setValue(field, std::nullopt);
        controller->undoLast();
        EXPECT_EQ(controller->state.value(), State::idle()) << "nothing is concluded before the field answers";
        for (auto elapsed = 0ms; elapsed < c.concludedBy; elapsed += 50ms) {
            if (c.answersAfter && elapsed == *c.answersAfter) accessibility.setValue(field, "Dear Zoë, " + cleaned);
            advance(50ms);
        }
        if (c.swapped) {
            EXPECT_EQ(fieldValue(), "Dear Zoë, " + raw);
            EXPECT_EQ(controller->state.value(), State::inserted(raw));
            EXPECT_EQ(pasteboard.plainText(), "kept");
        } else {
            EXPECT_EQ(controller->state.value(), State::copiedToClipboard(raw));
            EXPECT_EQ(pasteboard.plainText(), raw);
        }
        settle();
        accessibility.setValue(field, "Dear Zoë, ");
    }

    // A take begun meanwhile ends the field with its own text: the undo gives up without a word.
    insertTake();
    pasteboard.copyFromElsewhere("kept");
    accessibility.setValue(field, std::nullopt);
    controller->undoLast();
    startTake();
    accessibility.setValue(field, "Dear Zoë, " + cleaned);
    advance(1000ms);
    EXPECT_EQ(fieldValue(), "Dear Zoë, " + cleaned);
    EXPECT_EQ(pasteboard.plainText(), "kept");
    EXPECT_TRUE(controller->isRecording.value());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    settle();
}

TEST_F(ControllerUndoTest, SaysWhyWhenThereIsNothingToUndoAndWaitsWhileATakeIsUnderWay) {
    makeController();
    controller->undoLast();
    EXPECT_EQ(controller->state.value(), State::error("Nothing to undo"));
    EXPECT_EQ(fieldValue(), "Dear Zoë, ");
    settle();

    // A take the clean-up left as it was heard has nothing to take back.
    cleanedText = raw;
    insertTake();
    controller->undoLast();
    EXPECT_EQ(controller->state.value(), State::error("Nothing to undo — the cleanup changed nothing"));
    EXPECT_EQ(fieldValue(), "Dear Zoë, " + raw);
    EXPECT_FALSE(controller->lastResult().has_value());
    settle();
    accessibility.setValue(field, "Dear Zoë, ");

    cleanedText = cleaned;
    insertTake();
    startTake();
    ASSERT_TRUE(controller->isRecording.value());
    const State recording = controller->state.value();
    controller->undoLast();
    EXPECT_EQ(controller->state.value(), recording);
    EXPECT_EQ(fieldValue(), "Dear Zoë, " + cleaned);
    EXPECT_TRUE(controller->lastResult().has_value());
    controller->cancelDictation("test", CaptureTakeOutcome::cancelled);
    settle();
}

} // namespace
} // namespace scrivet::test
