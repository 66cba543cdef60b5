// The status menu's undo of the last take's clean-up: the cleaned text gives way to the raw transcript
// in the field the take went into, wherever the focus is now (on the tray's menu, when the undo comes
// from it), or the raw text goes to the clipboard; when there is nothing to take back the overlay says so.

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Controller/TriggerTrace.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <utility>

namespace scrivet {

void DictationController::undoLast() {
    mainChecker_.assertOnSequence("DictationController::undoLast");
    const State& current = state.value();
    if (isRecording.value() || current.is<State::Preparing>() || current.isInProgress()) return;
    // Asked for from the menu, the undo says why it cannot rather than nothing at all.
    const auto cannot = [this](const char* reason, const char* why) {
        TriggerTrace::log(std::string("undo result=nothing reason=") + reason);
        setState(State::error(why));
        scheduleIdleReset(1.6);
    };
    if (!lastResult_ || !deps_.inserter) {
        cannot("no-take", "Nothing to undo");
        return;
    }
    const LastResult last = *std::exchange(lastResult_, std::nullopt);
    if (Text::canonicalEquals(last.raw, last.cleaned)) {
        cannot("cleanup-unchanged", "Nothing to undo — the cleanup changed nothing");
        return;
    }
    if (!last.element) {
        concludeUndo(last, deps_.inserter->replaceTrailing(last.cleaned, last.raw));
        return;
    }
    const auto patience = static_cast<std::uint64_t>(std::chrono::nanoseconds(undoPatience).count());
    swapForUndo(last, generation_, monotonicNanos() + patience);
}

void DictationController::swapForUndo(const LastResult& last, std::int64_t generation, std::uint64_t giveUpAt) {
    undoRetry_.reset();
    if (generation != generation_) {
        // A new take began: its text, not this one's, ends the field now.
        TriggerTrace::log("undo result=dropped reason=new-take");
        return;
    }
    const auto swap = deps_.inserter->swapTrailing(*last.element, last.cleaned, last.raw);
    if (swap == TextInserter::TrailingSwap::unanswered && monotonicNanos() < giveUpAt) {
        // The field's application has not answered (one that answers accessibility on its busy main
        // thread can keep it waiting): ask again shortly.
        WeakRef<DictationController> weak = weak_.weak();
        undoRetry_ = clock_.schedule(undoRetrySpacing, std::nullopt, *deps_.mainQueue,
                                     [weak, last, generation, giveUpAt] {
                                         if (auto* self = weak.get())
                                             self->swapForUndo(last, generation, giveUpAt);
                                     });
        return;
    }
    const bool swapped = swap == TextInserter::TrailingSwap::swapped;
    if (!swapped) deps_.inserter->leaveOnClipboard(last.raw);
    concludeUndo(last, swapped);
}

void DictationController::concludeUndo(const LastResult& last, bool swapped) {
    TriggerTrace::log(std::string("undo result=") + (swapped ? "swapped" : "copied") +
                      " field=" + (last.element ? "inserted-into" : "focused"));
    setState(swapped ? State::inserted(last.raw) : State::copiedToClipboard(last.raw));
    scheduleIdleReset(1.6);
}

} // namespace scrivet
