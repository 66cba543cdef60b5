// The undo of the last take from the status menu: the focused field's cleaned text gives way to the
// raw transcript once, or the raw text goes to the clipboard; nothing happens without a last result or
// while a take is under way.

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
            const auto text = pasteboard.plainText();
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
        take.cleaned = cleaned;
        take.usedLLM = true;
        take.wav = std::string(44 + 32'000, '\0');
        take.preTransformCleaned = cleaned;
        ASSERT_TRUE(controller->finishInsertion(take));
        advance(3000ms);
        settle();
        ASSERT_EQ(accessibility.field(field).value, "Dear Zoë, " + cleaned);
        ASSERT_EQ(controller->state.value(), State::idle());
    }
    std::string fieldValue() const { return accessibility.field(field).value.value_or(""); }
};

TEST_F(ControllerUndoTest, SwapsTheCleanedTextForTheRawOnceThenReturnsToIdle) {
    insertTake();
    pasteboard.copyFromElsewhere("kept");
    controller->undoLast();
    EXPECT_EQ(fieldValue(), "Dear Zoë, " + raw);
    EXPECT_EQ(controller->state.value(), State::inserted(raw));
    EXPECT_EQ(pasteboard.plainText(), "kept");
    EXPECT_FALSE(controller->lastResult().has_value());

    // A second undo does nothing, and the undo's state returns to idle after 1.6 s.
    controller->undoLast();
    EXPECT_EQ(fieldValue(), "Dear Zoë, " + raw);
    advance(1550ms);
    EXPECT_EQ(controller->state.value(), State::inserted(raw));
    advance(50ms);
    EXPECT_EQ(controller->state.value(), State::idle());
}

TEST_F(ControllerUndoTest, AFieldThatNoLongerEndsWithTheTextGetsTheRawTextOnTheClipboard) {
    struct Case {
        const char* name;
        std::function<void(ControllerUndoTest&)> change;
    };
    for (const Case& c : {Case{"edited", [](ControllerUndoTest& t) { t.accessibility.setValue(t.field, "Dear Zoë, see you"); }},
                          Case{"readOnly",
                               [](ControllerUndoTest& t) {
                                   auto other = t.accessibility.addField({.role = "AXTextArea", .subrole = std::nullopt,
                                                                          .value = "Dear Zoë, " + cleaned});
                                   t.accessibility.focus(other);
                               }}}) {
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
        accessibility.focus(field);
        accessibility.setValue(field, "Dear Zoë, ");
    }
}

TEST_F(ControllerUndoTest, NothingHappensWithoutALastResultOrWhileATakeIsUnderWay) {
    makeController();
    controller->undoLast();
    EXPECT_EQ(controller->state.value(), State::idle());
    EXPECT_EQ(fieldValue(), "Dear Zoë, ");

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
