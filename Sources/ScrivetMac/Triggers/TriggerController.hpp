#pragma once
// What the take triggers use of the take controller, and its implementation over the real one.

#include "ScrivetMac/Controller/TakeModel.hpp"

#include "ScrivetCore/Audio/CaptureTelemetry.hpp"
#include "ScrivetCore/Model/Models.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace scrivet {

class DictationController;

// Thread safety: main thread only, as the controller.
class TriggerController {
public:
    using StateObserver = std::function<void(const TakeState& state, const std::optional<ListenNotice>& notice)>;

    virtual ~TriggerController() = default;

    virtual bool isRecording() const = 0;
    virtual ControllerTakeDestination takeDestination() const = 0;
    // A command-bar dictation is in progress (the controller has a command input sink).
    virtual bool hasCommandInputSink() const = 0;

    virtual void start(const ControllerTakeDestination& destination, std::string_view trigger) = 0;
    virtual void stop(std::string_view trigger) = 0;
    virtual void cancelDictation(std::string_view trigger, CaptureTakeOutcome outcome) = 0;
    virtual void flashMode(FormattingMode mode) = 0;

    // Calls `observer` with the current state and listen notice, then with both after every change
    // of either, until this object is gone.
    virtual void observeState(StateObserver observer) = 0;
};

std::unique_ptr<TriggerController> makeTriggerController(std::shared_ptr<DictationController> controller);

} // namespace scrivet
