/*
 * Holds the instruction card's state and tells the view about changes through `onChange`. The
 * setters compare first and stay silent when nothing differs, which stops the view's write-back
 * from going round in circles; `reset` notifies regardless. Focus travels separately, through
 * `onFocus`.
 */
#include "ScrivetMac/CommandBar/CommandInputModel.hpp"

#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Transforms/SelectionTransform.hpp"

#include <utility>

namespace scrivet {

void CommandInputModel::changed() {
    if (onChange) onChange();
}

void CommandInputModel::setInstruction(std::string_view text) {
    sequence_.assertOnSequence("CommandInputModel::setInstruction");
    // A write of the text already held is no edit: the hint stays.
    if (text == instruction_) return;
    // The cap counts graphemes, so an emoji made of several code points counts once and is not
    // split. A 501st character typed at the end gives back the 500 already held, yet `changed()`
    // still runs: that is what makes the view replace its longer text.
    auto capped = Text::graphemeCount(text) > maximumInstructionLength
                      ? Text::graphemePrefix(text, maximumInstructionLength)
                      : std::string(text);
    needsSelection_ = false;
    instruction_ = std::move(capped);
    changed();
}

void CommandInputModel::setDictating(bool value) {
    if (dictating_ == value) return;
    dictating_ = value;
    changed();
}

void CommandInputModel::setNeedsSelection(bool value) {
    sequence_.assertOnSequence("CommandInputModel::setNeedsSelection");
    if (needsSelection_ == value) return;
    needsSelection_ = value;
    // Clearing the flag does not hand the focus back.
    if (value && onFocus) onFocus(false);
    changed();
}

void CommandInputModel::setTitle(std::string title) {
    if (title_ == title) return;
    title_ = std::move(title);
    changed();
}

void CommandInputModel::setPlaceholder(std::string placeholder) {
    if (placeholder_ == placeholder) return;
    placeholder_ = std::move(placeholder);
    changed();
}

void CommandInputModel::reset() {
    instruction_.clear();
    dictating_ = false;
    needsSelection_ = false;
    changed();
}

// The reset comes first so that nothing of the last opening remains. One opening can call
// `onChange` up to three times, fewer when the title or placeholder already matches.
void CommandInputModel::openForInstruction() {
    reset();
    setTitle(std::string(CommandInputText::title));
    setPlaceholder(std::string(CommandInputText::placeholder));
}

void CommandInputModel::openForFollowUp() {
    reset();
    setTitle(std::string(CommandInputText::followUpTitle));
    setPlaceholder(std::string(CommandInputText::followUpPlaceholder));
}

bool CommandInputModel::canApply() const { return !dictating_ && !Text::trimmedView(instruction_).empty(); }

CommandInputStatus CommandInputModel::status() const {
    // Listening wins when both flags are set.
    if (dictating_) return CommandInputStatus::listening;
    if (needsSelection_) return CommandInputStatus::needsSelection;
    return CommandInputStatus::none;
}

MicToggleLook CommandInputModel::micLook() const {
    if (dictating_) return {"stop.fill", true, 0.92, "Stop dictating"};
    return {"mic.fill", false, 0.14, "Dictate the instruction"};
}

bool CommandInputModel::submit(const std::function<void()>& onApply) const {
    if (!canApply()) return false;
    if (onApply) onApply();
    return true;
}

void CommandInputModel::shown() {
    if (onFocus) onFocus(true);
}

} // namespace scrivet
