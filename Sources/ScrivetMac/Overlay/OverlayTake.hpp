#pragma once
// The take as the overlays see it: the controller's state, listen notice, input level, the live
// preview's display and the engage-education hint, observed through this narrow interface; and the
// two calls the overlay's buttons make. The take controller implements it; tests use a fake.

#include "ScrivetCore/Model/Models.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// The controller's state, one case with the text or style that goes with it. A take that ends without
// a failure but without its text typed has a look of its own: its text saved in the History or the
// Slate (`saved`), its recording kept to be finished later (`kept`), or no speech heard (`noSpeech`).
struct OverlayTakeState {
    enum class Phase {
        listening, cleaning, inserted, copiedToClipboard, error, modeChanged, idle, preparing, transcribing,
        saved, kept, noSpeech
    };
    Phase phase = Phase::idle;
    std::string text; // the partial, cleaned, inserted or copied text, or the error's or notice's message
    FormattingMode mode = FormattingMode::clean; // modeChanged only
    bool operator==(const OverlayTakeState&) const = default;
};

struct OverlayListenNotice {
    enum class Kind { stillThere, twoMinutesLeft, bluetoothFallback, micFallback, slowEngage };
    Kind kind = Kind::stillThere;
    int level = 0; // stillThere only
    bool operator==(const OverlayListenNotice&) const = default;
};

// The live preview: the cleaned words so far and the raw words after them.
struct OverlayPreviewDisplay {
    std::string cleaned;
    std::string rawTail;
    bool operator==(const OverlayPreviewDisplay&) const = default;
};

// Main thread only: reads, calls and notifications.
class OverlayTake {
public:
    virtual ~OverlayTake() = default;
    virtual OverlayTakeState state() const = 0;
    virtual std::optional<OverlayListenNotice> listenNotice() const = 0;
    virtual float inputLevel() const = 0;            // 0 to 1
    virtual std::string educationCopy() const = 0;   // the engage-education hint
    virtual std::optional<OverlayPreviewDisplay> previewDisplay() const = 0;
    // The display cut to `maxCharacters`: leading words dropped, an ellipsis in front.
    virtual OverlayPreviewDisplay clipped(const OverlayPreviewDisplay& display, std::size_t maxCharacters) const = 0;

    virtual void stop(std::string_view trigger) = 0;
    virtual void cancelDictation(std::string_view trigger) = 0; // the capture outcome "cancelled"

    // `changed` runs after any of the values above but the input level changed (that one is read on the
    // view's display frames); returns an id for unobserve().
    virtual std::size_t observe(std::function<void()> changed) = 0;
    virtual void unobserve(std::size_t id) = 0;
};

} // namespace scrivet
