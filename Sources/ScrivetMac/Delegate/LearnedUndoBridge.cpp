/*
 * Passes an undo of learned entries to the take controller and turns the variant that comes back,
 * alternative by alternative, into the notices' result type. It keeps no state of its own.
 */
#include "ScrivetMac/Delegate/LearnedUndoBridge.hpp"

#include "ScrivetMac/Controller/LearningSyncEngine.hpp"

#include <type_traits>

namespace scrivet {

LearnedUndoResult noticesUndoResult(DictationController::LearnedUndoResult result) {
    return std::visit(
        [](auto&& undone) -> LearnedUndoResult {
            using Undone = std::decay_t<decltype(undone)>;
            // The final else takes whatever the three tests don't name, so an alternative added to
            // the controller's variant would compile and be reported as skipped until it gets a
            // branch here.
            if constexpr (std::is_same_v<Undone, DictationController::LearnedUndoRemoved>)
                return LearnedUndoRemoved{std::move(undone.canonicals)};
            else if constexpr (std::is_same_v<Undone, DictationController::LearnedUndoAlreadyAbsent>)
                return LearnedUndoAlreadyAbsent{};
            else if constexpr (std::is_same_v<Undone, DictationController::LearnedUndoFailed>)
                return LearnedUndoFailed{};
            else
                return LearnedUndoSkipped{};
        },
        std::move(result));
}

LearnedUndoResult undoLearnedThroughController(DictationController& controller,
                                               const std::vector<DictionaryEntry>& entries, const Uuid& observationID,
                                               const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                               const std::shared_ptr<SyncEngine>& engine) {
    // Without an engine the controller is still called, with a null learning engine.
    const auto learning = engine ? makeLearningSyncEngine(engine) : nullptr;
    return noticesUndoResult(controller.undoLearnedEntries(entries, observationID, sessionLease, learning));
}

} // namespace scrivet
