#pragma once
// The chip's Undo handed to the take controller: its undo runs through the account's engine and its
// result is read back in the notices' terms.

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Notices/AppNotificationHandlers.hpp"

#include <memory>
#include <vector>

namespace scrivet {

class SyncEngine;

// The controller's result as the chip's handler reads it: removed and failed are shown, an entry set
// that was already gone and an undo under another account are not.
LearnedUndoResult noticesUndoResult(DictationController::LearnedUndoResult result);

// Main thread only, like the controller. The controller writes the undo's one outcome line.
LearnedUndoResult undoLearnedThroughController(DictationController& controller,
                                               const std::vector<DictionaryEntry>& entries, const Uuid& observationID,
                                               const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                               const std::shared_ptr<SyncEngine>& engine);

} // namespace scrivet
