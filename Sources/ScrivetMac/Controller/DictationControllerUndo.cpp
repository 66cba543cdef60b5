#include "ScrivetMac/Controller/DictationController.hpp"

#include <utility>

namespace scrivet {

void DictationController::undoLast() {
    mainChecker_.assertOnSequence("DictationController::undoLast");
    if (!lastResult_ || !deps_.inserter) return;
    const State& current = state.value();
    if (isRecording.value() || current.is<State::Preparing>() || current.isInProgress()) return;
    // The undo takes back the clean-up, not the dictation: the cleaned text gives way to the raw one.
    const LastResult last = *std::exchange(lastResult_, std::nullopt);
    const bool replaced = deps_.inserter->replaceTrailing(last.cleaned, last.raw);
    setState(replaced ? State::inserted(last.raw) : State::copiedToClipboard(last.raw));
    scheduleIdleReset(1.6);
}

} // namespace scrivet
