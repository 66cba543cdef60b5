#pragma once
// The state of one onboarding window: its page, the permissions it shows, the launch-at-login choice
// of its last page, and the text of the practice take. No Qt.
//
// The pages run welcome, microphone, accessibility, hotkey, done. While a permission page is shown the
// model reads both permissions through its hooks every second (the poll timer); the moment it sees the
// Accessibility trust arrive it calls `axGranted`. Arriving at the hotkey page installs the practice
// take's sink on the take controller, so the practice take's text lands here and not in another
// application. Continue on the last page calls `finish`; skip calls `skip`.
//
// Thread safety: main thread only. The timer and the sink hold the model weakly.

#include "ScrivetMac/Onboarding/OnboardingStep.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Observable.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class MainQueue;

// The take controller as onboarding uses it: the sink of the practice take, and that take's end.
class OnboardingPracticeTake {
public:
    using Sink = std::function<void(const std::string& text)>;
    virtual ~OnboardingPracticeTake() = default;
    // An empty sink clears it: the next take's text goes to the focused application again.
    virtual void setOnboardingSink(Sink sink) = 0;
    virtual bool hasOnboardingSink() const = 0;
    // Cancels a take being recorded, or drops one being worked on, under `trigger`; nothing when idle.
    virtual void abandonOnboardingTake(std::string_view trigger) = 0;
};

class DictationController;
// The practice take over the application's take controller.
std::unique_ptr<OnboardingPracticeTake> makeOnboardingPracticeTake(std::shared_ptr<DictationController> controller);

// Shared by the windows and the view; continuing past the last step and skipping hold the model
// themselves, since their hook may drop every other hold of it.
class OnboardingModel : public std::enable_shared_from_this<OnboardingModel> {
public:
    static constexpr Duration pollInterval = std::chrono::seconds(1);

    // What onboarding asks of the platform and of the application. Empty hooks do nothing (and the
    // questions answer false). The answers of `requestMic` and `requestSpeech` come on the main thread.
    struct Hooks {
        std::function<bool()> micStatus; // the microphone is authorized
        std::function<void(std::function<void(bool granted)>)> requestMic;
        std::function<void(std::function<void()>)> requestSpeech;
        std::function<bool()> axTrusted;
        std::function<void()> promptAX;
        std::function<void()> openMicSettings;
        std::function<void()> openAXSettings;
        std::function<void()> axGranted;
        std::function<void()> pointAtStatusItem;
        std::function<void()> finish;
        std::function<void()> skip;
    };

    // Reads the permissions and starts the poll when `startAt` is a permission page. `practice` (may be
    // null) and the clock and queue outlive the model.
    static std::shared_ptr<OnboardingModel> make(OnboardingStep startAt, Hooks hooks, Clock& clock,
                                                 MainQueue& mainQueue, OnboardingPracticeTake* practice);
    OnboardingModel(const OnboardingModel&) = delete;
    OnboardingModel& operator=(const OnboardingModel&) = delete;

    Observable<OnboardingStep> step;
    Observable<bool> launchAtLogin{true};
    Observable<bool> microphoneAuthorized{false};
    Observable<bool> accessibilityTrusted{false};
    // The last practice take's text; empty until one arrives.
    Observable<std::string> practiceText;

    const Hooks& hooks() const { return hooks_; }

    bool canGoBack() const { return step.value() != OnboardingStep::welcome; }
    void goBack();
    // The next page; on the last page, `finish`.
    void goContinue();
    void skip();

    // Reads both permissions through the hooks; calls `axGranted` when the trust has just arrived.
    void refreshPermissions();

    bool isPolling() const { return pollTimer_ != nullptr; }
    // Stops the permission poll for good: the window is ending.
    void invalidatePollTimer();

private:
    OnboardingModel(OnboardingStep startAt, Hooks hooks, Clock& clock, MainQueue& mainQueue,
                    OnboardingPracticeTake* practice);
    void enterStep(OnboardingStep next);
    void stepArrived();

    Hooks hooks_;
    Clock& clock_;
    MainQueue& mainQueue_;
    OnboardingPracticeTake* practice_;
    std::unique_ptr<Clock::Timer> pollTimer_;
    bool pollInvalidated_ = false;
    SequenceChecker sequence_;
    WeakFactory<OnboardingModel> weak_; // last: the poll and the practice sink reach the model through it
};

// What a page of the placeholder window shows.
struct OnboardingPage {
    std::string title;
    std::string line;
    // The permission pages: whether it is granted.
    std::optional<bool> granted;
    std::string continueLabel;
    bool backEnabled = false;
    bool operator==(const OnboardingPage&) const = default;
};

struct OnboardingPageInputs {
    OnboardingStep step = OnboardingStep::welcome;
    bool microphoneAuthorized = false;
    bool accessibilityTrusted = false;
    bool signedIn = false;
    std::string toggleLabel; // "Ctrl+Shift+D"
    std::optional<std::string> holdLabel; // "Right Ctrl" while hold-to-talk is on
    std::string practiceText;
};

OnboardingPage onboardingPage(const OnboardingPageInputs& inputs);

// "Granted" or "Not granted".
std::string_view grantText(bool granted);

} // namespace scrivet
