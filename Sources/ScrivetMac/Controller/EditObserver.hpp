#pragma once
// Watches the field a take was pasted into for a short window, on its value and focus events and by
// polling, and hands back the last value in which the pasted text was still anchored at the end of
// the field. The window lengthens while the user keeps editing, up to 180 s from the start. The first
// reading waits until the target has taken the paste: a target that fetches the pasted text from us
// waits for our main thread, and a reading made from our main thread meanwhile waits for the target
// until it times out, holding the paste back as long. A reading
// that first shows the pasted text marks the paste's landing record; a field that was read yet never
// showed the text delivers no value but that fact (the paste brought something else, or nothing).
//
// Thread safety: main thread only (asserted); events and timers are delivered on the main queue.

#include "Platform/Accessibility/FieldAccess.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace scrivet {

class LandingEvidence;
class MainQueue;

class EditObserver {
public:
    static constexpr Duration pollInterval = std::chrono::milliseconds(1500);
    static constexpr double defaultWindow = 30.0;
    static constexpr double extensionAfterEdit = 15.0;
    static constexpr double longestObservation = 180.0;
    static constexpr std::size_t largestReadableValue = 100'000;
    // How often the target is looked at before the first reading, and how long at most.
    static constexpr Duration takenLookInterval = std::chrono::milliseconds(5);
    static constexpr Duration takenBound = std::chrono::seconds(1);

    EditObserver(FieldAccess& access, Clock& clock, MainQueue& mainQueue);
    ~EditObserver();
    EditObserver(const EditObserver&) = delete;
    EditObserver& operator=(const EditObserver&) = delete;

    // How an observation ended.
    struct Ending {
        std::optional<std::string> finalValue; // none when nothing anchored, or the field was too long to read
        // The field was read, but neither the paste's landing record nor any reading ever showed the
        // pasted text: there is nothing to learn from (no value is delivered then).
        bool textNeverLanded = false;
        bool operator==(const Ending&) const = default;
    };
    // Receives the ending at most once per observation; cleared before it is called. Not called when
    // the observation is stopped or replaced.
    std::function<void(const Ending& ending)> onFinalValue;

    // Starts a new observation of `element` (ending the previous one without delivering anything);
    // `window` in seconds, from now. `pasteTaken`, when given, tells whether the target has fetched the
    // paste: the field is first read once it has, or after takenBound.
    void observe(AccessibilityElementRef element, std::string insertedText, std::shared_ptr<LandingEvidence> landing,
                 double window, std::function<bool()> pasteTaken = {});
    // Ends the observation without delivering anything.
    void stop();

    bool isObserving() const { return element_ != nullptr; }
    const std::optional<Date>& deadlineAt() const { return deadlineAt_; }
    Date startedAt() const { return startedAt_; }

private:
    void begin(double window);
    void noteChanged();
    void handleEvent(FieldAccess::Event event);
    void startPollingAndDeadline(double window);
    void extendDeadline();
    void armDeadline(Date at);
    void finish();

    FieldAccess& access_;
    Clock& clock_;
    MainQueue& mainQueue_;
    SequenceChecker mainChecker_;

    std::unique_ptr<FieldAccess::Watch> watch_;
    AccessibilityElementRef element_;
    std::unique_ptr<Clock::Timer> deadlineTimer_;
    std::optional<Date> deadlineAt_;
    std::unique_ptr<Clock::Timer> pollTimer_;
    std::unique_ptr<Clock::Timer> takenTimer_; // looks for the paste's fetch before the first reading
    std::string insertedText_;
    Date startedAt_{};
    std::shared_ptr<LandingEvidence> landing_;
    std::optional<std::string> lastValue_;
    std::optional<std::string> lastAnchored_;
    bool sawEdit_ = false;
    bool loggedLanding_ = false;
};

} // namespace scrivet
