#pragma once
// The state of one onboarding window: its step, what is known of the two permissions, the
// launch-at-login choice of the last step, and the practice take of the hotkey step. No Qt.
//
// Steps run welcome, microphone, accessibility, hotkey, done, forward only: advance() goes to the next
// step that needs the user, skipping a permission step whose permission is already granted (the skip
// cascades). While a permission step shows, the permissions are read every second (the poll); a grant
// it notices, or the answer of requestMicrophone(), shows at once and advances 0.7 s later. The
// practice take's text lands in the sandbox while the hotkey step shows; a take inserted into a
// non-blank sandbox is the success, which advances 0.8 s later. A scheduled advance remembers the step
// it was scheduled from and does nothing once the step has changed, so a "Continue" during the pause,
// or a grant noticed twice, never carries the user a step too far.
//
// Files: OnboardingModel.cpp (steps, permissions, the poll and the scheduled advances),
// OnboardingModelPractice.cpp (the practice take on the hotkey step).
//
// Thread safety: main thread only. The timers, the practice take's sink and its observer hold the
// model weakly.

#include "ScrivetMac/Onboarding/OnboardingStep.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class MainQueue;

// The microphone's authorization as the platform reports it.
enum class MicrophoneStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// A practice take's raw transcript and cleaned text.
struct PracticeResult {
    std::string raw;
    std::string cleaned;
    bool operator==(const PracticeResult&) const = default;
};

// The take controller as onboarding uses it: the sink of the practice take, that take's end, and the
// insertions it reports.
class OnboardingPracticeTake {
public:
    using Sink = std::function<void(const std::string& text)>;
    virtual ~OnboardingPracticeTake() = default;
    // An empty sink clears it: the next take's text goes to the focused application again.
    virtual void setOnboardingSink(Sink sink) = 0;
    virtual bool hasOnboardingSink() const = 0;
    // Cancels a take being recorded, or drops one being worked on, under `trigger`; nothing when idle.
    virtual void abandonOnboardingTake(std::string_view trigger) = 0;
    // `inserted` runs as the take state becomes "inserted" (before the last result is recorded);
    // observeInsertions answers the id stopObserving takes.
    virtual std::size_t observeInsertions(std::function<void()> inserted) = 0;
    virtual void stopObserving(std::size_t id) = 0;
    virtual std::optional<PracticeResult> lastResult() const = 0;
};

class DictationController;
// The practice take over the application's take controller.
std::unique_ptr<OnboardingPracticeTake> makeOnboardingPracticeTake(std::shared_ptr<DictationController> controller);

// Shared by the windows and the view; the finish and skip hooks may drop every other hold of it, so
// the view keeps one across their calls.
class OnboardingModel : public std::enable_shared_from_this<OnboardingModel> {
public:
    static constexpr Duration pollInterval = std::chrono::seconds(1);
    // From a noticed grant to the next step: the granted state shows meanwhile.
    static constexpr Duration grantPause = std::chrono::milliseconds(700);
    // From the practice take's success to the last step.
    static constexpr Duration practicePause = std::chrono::milliseconds(800);
    // The trigger a practice take is abandoned under when the hotkey step is left.
    static constexpr std::string_view sandboxTrigger = "onboarding-sandbox";

    // What onboarding asks of the platform and of the application. An empty question answers "not
    // determined" or false; an empty request answers false (the microphone) or at once (speech); an
    // empty action does nothing. The requests' answers come on the main thread.
    struct Hooks {
        std::function<MicrophoneStatus()> micStatus;
        std::function<void(std::function<void(bool granted)>)> requestMic;
        std::function<void(std::function<void()>)> requestSpeech;
        std::function<bool()> axTrusted;
        std::function<void()> promptAX;
        std::function<void()> openMicSettings;
        std::function<void()> openAXSettings;
        // Whether the two settings pages can be opened here (a tool that shows them is installed).
        std::function<bool()> canOpenMicSettings;
        std::function<bool()> canOpenAXSettings;
        std::function<void()> axGranted;
        std::function<void()> pointAtStatusItem;
        std::function<void()> finish;
        std::function<void()> skip;
    };

    // Reads the permissions (only micStatus and axTrusted are asked) and starts the poll when `startAt`
    // is a permission step. `practice` (null: no take controller, the sign-in note shows instead), the
    // clock and the queue outlive the model.
    static std::shared_ptr<OnboardingModel> make(OnboardingStep startAt, Hooks hooks, Clock& clock,
                                                 MainQueue& mainQueue, OnboardingPracticeTake* practice);
    ~OnboardingModel();
    OnboardingModel(const OnboardingModel&) = delete;
    // The clock and queue its views animate on.
    Clock& clock() const { return clock_; }
    MainQueue& mainQueue() const { return mainQueue_; }
    OnboardingModel& operator=(const OnboardingModel&) = delete;

    Observable<OnboardingStep> step;
    // The user refused the microphone; never cleared once set.
    Observable<bool> micDenied{false};
    Observable<bool> micGranted{false};
    Observable<bool> axGranted{false};
    Observable<bool> launchAtLogin{true};
    // What "Allow accessibility" achieved, or what the user can do instead; empty until it was pressed.
    Observable<std::string> accessibilityNote;

    // The hotkey step's practice: the sandbox field's text (the take's text replaces it, the user may
    // type into it), the success (set once, never cleared) and the take's raw and cleaned text then.
    Observable<std::string> sandboxText;
    Observable<bool> practiceSucceeded{false};
    Observable<std::optional<PracticeResult>> beforeAfter;

    const Hooks& hooks() const { return hooks_; }
    bool canOpenMicSettings() const { return hooks_.canOpenMicSettings && hooks_.canOpenMicSettings(); }
    bool canOpenAXSettings() const { return hooks_.canOpenAXSettings && hooks_.canOpenAXSettings(); }
    bool hasPracticeTake() const { return practice_ != nullptr; }

    // The next step that needs the user; at done nothing. Entering done points at the tray once.
    void advance();
    // Asks for the microphone, then for speech; a grant advances after the pause, a refusal sets
    // micDenied.
    void requestMicrophone();
    // The practice take landed: shows the success and advances after the pause.
    void markSuccess();

    bool isPolling() const { return pollTimer_ != nullptr; }
    // Stops the running poll only: the model goes on, and a later advance() to a permission step
    // polls again (the gallery holds its windows in the state they opened in this way).
    void stopPolling();
    bool hasScheduledAdvance() const { return advancePending_; }
    // The window is ending: stops the poll, drops a scheduled advance and stops following the
    // practice take, for good.
    void invalidatePollTimer();

private:
    OnboardingModel(OnboardingStep startAt, Hooks hooks, Clock& clock, MainQueue& mainQueue,
                    OnboardingPracticeTake* practice);

    MicrophoneStatus micStatus() const;
    bool axTrusted() const;
    void startPollingIfNeeded();
    void pollPermissions();
    // Stops the poll, then advances after `pause` unless the step has changed by then.
    void tickThenAdvance(Duration pause);
    void speechThenAdvance();

    // OnboardingModelPractice.cpp
    void enterPractice();
    void leavePractice();
    void stopFollowingPractice();
    void practiceInserted();

    Hooks hooks_;
    Clock& clock_;
    MainQueue& mainQueue_;
    OnboardingPracticeTake* practice_;
    std::unique_ptr<Clock::Timer> pollTimer_;
    std::unique_ptr<Clock::Timer> advanceTimer_;
    bool advancePending_ = false;
    bool ended_ = false;
    std::optional<std::size_t> insertionObserver_;
    SequenceChecker sequence_;
    WeakFactory<OnboardingModel> weak_; // last: the timers and the practice take reach the model through it
};

} // namespace scrivet
