#pragma once
// What the recording overlay's pill shows, without Qt: the layout (full, micro, education), the title
// and body lines, the trailing group's status (elapsed time, a notice or the discard confirmation),
// and the view's own state: when listening started, the pending discard confirmation and its 2 s
// revert, and the 0.4 s before a slow microphone shows the preparing look. Timers run on the injected
// clock. The widget (Overlay/Panels) draws it and calls the two button actions.
//
// Main thread only.

#include "ScrivetMac/Overlay/GlyphModels.hpp"
#include "ScrivetMac/Overlay/OverlayTake.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class MainQueue;

class OverlayViewModel {
public:
    enum class Layout { full, micro, education };

    static constexpr Duration preparingDelay = std::chrono::milliseconds(400);
    static constexpr Duration confirmRevertDelay = std::chrono::seconds(2);
    static constexpr Duration discardConfirmAfter = std::chrono::seconds(30);
    static constexpr const char* doneTrigger = "hud-done";
    static constexpr const char* discardTrigger = "hud-discard";

    // Appears at once: a take already listening starts the clock now.
    OverlayViewModel(OverlayTake& take, Clock& clock, MainQueue& mainQueue);
    ~OverlayViewModel();
    OverlayViewModel(const OverlayViewModel&) = delete;
    OverlayViewModel& operator=(const OverlayViewModel&) = delete;

    // Runs whenever what the view shows changed: the take, a timer, a click, the clock's tick.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    // The take's state, except that the first 0.4 s of preparing show as listening.
    OverlayTakeState displayState() const;
    OverlayTakeState takeState() const { return take_.state(); }
    bool showsEducation() const;
    Layout layout() const;
    std::string title() const;
    std::string bodyText() const;
    // The body line as drawn: "Finalizing transcript…" while transcribing, a space when empty.
    std::string bodyLine() const;
    std::string educationText() const { return take_.educationCopy(); }
    float inputLevel() const { return take_.inputLevel(); }

    // The trailing group: shown while listening with a start time.
    bool showsTrailingGroup() const;
    // Its status item: the confirmation, the elapsed time or the notice's text.
    std::string statusText() const;
    bool statusIsElapsedTime() const;

    void discardTapped();
    void doneTapped();

    std::optional<Date> startedAt() const { return startedAt_; }
    bool confirmDiscard() const { return confirmDiscard_; }
    bool slowPreparing() const { return slowPreparing_; }

    static std::string elapsed(Date since, Date now);
    static std::string noticeText(const OverlayListenNotice& notice, const std::string& educationCopy);
    static std::string modeName(FormattingMode mode);
    // The glyph's stage of a state's phase.
    static OrbStage orbStage(OverlayTakeState::Phase phase);
    static std::string modeDescription(FormattingMode mode);

private:
    void takeChanged();
    void preparingKeyChanged(bool preparing);
    void displayedListeningChanged(bool listening);
    void setStartedAt(std::optional<Date> at);
    void cancelRevert();
    void changed();
    bool displayedListening() const;

    OverlayTake& take_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::size_t observation_ = 0;
    std::function<void()> onChange_;

    std::optional<Date> startedAt_;
    bool confirmDiscard_ = false;
    std::unique_ptr<Clock::Timer> confirmRevert_;
    bool slowPreparing_ = false;
    std::unique_ptr<Clock::Timer> preparingTask_;
    std::unique_ptr<Clock::Timer> elapsedTick_;

    bool lastPreparing_ = false;
    bool lastListening_ = false;
    SequenceChecker main_;
};

} // namespace scrivet
