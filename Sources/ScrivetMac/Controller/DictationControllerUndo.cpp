#include "ScrivetMac/Controller/DictationController.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <utility>

namespace scrivet {

void DictationController::undoLast() {
    mainChecker_.assertOnSequence("DictationController::undoLast");
    const State& current = state.value();
    if (isRecording.value() || current.is<State::Preparing>() || current.isInProgress()) return;
    // Asked for from the menu, the undo says why it cannot rather than nothing at all.
    const auto cannot = [this](const char* why) {
        setState(State::error(why));
        scheduleIdleReset(1.6);
    };
    if (!lastResult_ || !deps_.inserter) return cannot("Nothing to undo");
    const LastResult last = *std::exchange(lastResult_, std::nullopt);
    if (Text::canonicalEquals(last.raw, last.cleaned)) return cannot("Nothing to undo — the cleanup changed nothing");
    // The undo takes back the clean-up, not the dictation: the cleaned text gives way to the raw one, in
    // the field it went into wherever the focus is now (on the tray's menu, when the undo comes from it).
    const bool replaced = last.element ? deps_.inserter->replaceTrailing(last.element, last.cleaned, last.raw)
                                       : deps_.inserter->replaceTrailing(last.cleaned, last.raw);
    setState(replaced ? State::inserted(last.raw) : State::copiedToClipboard(last.raw));
    scheduleIdleReset(1.6);
}

} // namespace scrivet
