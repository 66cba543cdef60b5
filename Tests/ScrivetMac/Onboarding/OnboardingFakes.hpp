/*
 * Stands in for what surrounds the onboarding windows, so that a test can drive them without a
 * desktop. Questions are answered from public fields; commands are written as strings into an
 * event list that the fakes share by reference. The permission requests do not answer by
 * themselves: they park their callback until the test calls it. OnboardingWorld wires the fakes
 * into real OnboardingWindows through two window factories, and build() may be called again to
 * swap in another practice take or other factories.
 */
#pragma once
// The application as the onboarding windows see it, recorded: one event list in call order for the
// host, the permissions, the practice take and the windows, a manual clock and a drained main queue.

#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"
#include "ScrivetMac/Onboarding/PermissionHost.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::onboardingtest {

using Events = std::vector<std::string>;

class FakePermissions final : public PermissionHost {
public:
    explicit FakePermissions(Events& events) : events_(events) {}
    bool isTrustedForAccessibility() override { return trusted; }
    void promptForAccessibilityTrust() override { events_.push_back("promptAX"); }
    bool isMicrophoneAuthorized() override { return microphone; }
    // The answer waits in `pendingMic` until the test calls it, which allows a late answer or
    // none; a second request replaces the first one's callback.
    void requestMicrophonePermission(std::function<void(bool)> done) override {
        events_.push_back("requestMic");
        pendingMic = std::move(done);
    }
    void requestSpeechPermission(std::function<void()> done) override {
        events_.push_back("requestSpeech");
        pendingSpeech = std::move(done);
    }
    void turnOnAccessibility(std::function<void(AccessibilitySwitchOutcome)> done) override {
        events_.push_back("turnOnAccessibility");
        pendingSwitch = std::move(done);
    }
    bool canOpenSettings(DesktopSettingsPage page) override {
        return page == DesktopSettingsPage::sound ? soundSettings : accessibilitySettings;
    }
    void openSettings(DesktopSettingsPage page) override { events_.push_back("openSettings " + std::string(toRaw(page))); }
    void installFnTap() override { events_.push_back("installFnTap"); }
    void rebuildMenu() override { events_.push_back("rebuildMenu"); }

    bool soundSettings = true;
    bool accessibilitySettings = true;
    std::function<void(AccessibilitySwitchOutcome)> pendingSwitch;
    bool trusted = true;
    bool microphone = true;
    std::function<void(bool)> pendingMic;
    std::function<void()> pendingSpeech;

private:
    Events& events_;
};

class FakePracticeTake final : public OnboardingPracticeTake {
public:
    explicit FakePracticeTake(Events& events) : events_(events) {}
    // The event is chosen before the move, while `next` still tells a real sink from an empty one;
    // passing an empty sink is the way to clear it.
    void setOnboardingSink(Sink next) override {
        events_.push_back(next ? "sink set" : "sink cleared");
        sink = std::move(next);
    }
    bool hasOnboardingSink() const override { return static_cast<bool>(sink); }
    // The line tells the state at the moment of the call, such as "abandon onboarding-sandbox
    // (recording) (sink set)", so a test can see whether the take was ended before its sink was
    // taken away. The sink is left alone; the recording flag drops.
    void abandonOnboardingTake(std::string_view trigger) override {
        events_.push_back("abandon " + std::string(trigger) + (recording ? " (recording)" : "") +
                          (sink ? " (sink set)" : " (no sink)"));
        recording = false;
    }
    // Ids count up from 1 and are not reused, so stopping an observer twice cannot remove a newer
    // one.
    std::size_t observeInsertions(std::function<void()> inserted) override {
        observers[++lastObserver] = std::move(inserted);
        return lastObserver;
    }
    void stopObserving(std::size_t id) override { observers.erase(id); }
    std::optional<PracticeResult> lastResult() const override { return result; }

    // A take that lands as the controller lands one: the text into the sink, the state announced as
    // inserted, then the result recorded.
    void deliver(const std::string& text, std::optional<PracticeResult> landed = std::nullopt) {
        if (sink) sink(text);
        announceInserted();
        // Observers called by announceInserted() still find the previous lastResult(), so code
        // that wants this take's texts has to read them later. Without `landed`, both texts of the
        // result are the delivered text.
        result = landed ? landed : PracticeResult{text, text};
    }
    void announceInserted() {
        // The copy lets an observer add or remove observers while the loop runs; one removed in
        // this round is still called in it.
        const auto current = observers;
        for (const auto& [id, observer] : current) observer();
    }

    Sink sink;
    bool recording = false;
    std::map<std::size_t, std::function<void()>> observers;
    std::size_t lastObserver = 0;
    std::optional<PracticeResult> result;

private:
    Events& events_;
};

class FakeSignInWindow final : public SignInWindowHandle {
public:
    explicit FakeSignInWindow(Events& events) : events_(events) {}
    void present() override {
        visible = true;
        events_.push_back("signIn present");
    }
    void close() override {
        visible = false;
        events_.push_back("signIn close");
    }
    bool isVisible() const override { return visible; }
    bool visible = false;

private:
    Events& events_;
};

class FakeOnboardingWindow final : public OnboardingWindow {
public:
    // In the initializer, the `inputs` on the right is the parameter, which is moved into the
    // member; in the body the same name would mean the emptied parameter. `alive` is the caller's
    // counter, raised here and lowered in the destructor, so it has to outlive the window.
    FakeOnboardingWindow(Events& events, OnboardingViewInputs inputs, int number, int& alive)
        : inputs(std::move(inputs)), events_(events), number_(number), alive_(alive) {
        ++alive_;
    }
    ~FakeOnboardingWindow() override { --alive_; }
    void present() override { events_.push_back("onboarding " + std::to_string(number_) + " present"); }
    void close() override { events_.push_back("onboarding " + std::to_string(number_) + " close"); }
    std::optional<WindowFrame> frame() const override { return WindowFrame{380, 65, 522, 670}; }

    OnboardingViewInputs inputs;

private:
    Events& events_;
    int number_;
    int& alive_;
};

class FakeOnboardingHost final : public OnboardingHost {
public:
    explicit FakeOnboardingHost(Events& events) : events_(events) {}
    bool isSignedIn() const override { return signedIn; }
    Settings settings() const override { return stored; }
    void saveSettings(const Settings& settings) override {
        stored = settings;
        ++saves;
        events_.push_back("saveSettings");
    }
    void openDashboard() override { events_.push_back("openDashboard"); }
    void flashStatusItemPointer() override { events_.push_back("flashPointer"); }
    // The event goes in before the callback runs, so whatever the callback causes is listed after
    // it.
    void onboardingWindowWillClose() override {
        events_.push_back("windowWillClose");
        if (onWindowWillClose) onWindowWillClose();
    }

    bool signedIn = true;
    Settings stored;
    int saves = 0;
    std::function<void()> onWindowWillClose;

private:
    Events& events_;
};

// The windows over the fakes. The last onboarding window made is `window` (its inputs hold the hooks'
// model and the close action); `windowsAlive` counts those not yet destroyed.
struct OnboardingWorld {
    OnboardingWorld() { build(); }

    // (Re)makes the windows over `practiceTake` (the fake when none) and the given window factories
    // (the fakes when empty).
    void build(OnboardingPracticeTake* practiceTake = nullptr, OnboardingWindows::SignInWindowFactory signInFactory = {},
               OnboardingWindows::OnboardingWindowFactory onboardingFactory = {}) {
        if (!signInFactory) {
            signInFactory = [this] {
                ++signInWindowsMade;
                auto made = std::make_unique<FakeSignInWindow>(events);
                // A borrowed pointer: ownership goes to the caller with the returned handle, so
                // this must not be used once that window is released. The same goes for `window`
                // below.
                signIn = made.get();
                return made;
            };
        }
        if (!onboardingFactory) {
            onboardingFactory = [this](OnboardingViewInputs inputs) {
                // Windows are numbered from 1 in the order made, across rebuilds as well, since
                // build() resets no counter; the first one writes "onboarding 1 present".
                auto made = std::make_unique<FakeOnboardingWindow>(events, std::move(inputs), ++onboardingWindowsMade,
                                                                   windowsAlive);
                window = made.get();
                return made;
            };
        }
        // On a rebuild the new windows are made before the assignment lets go of the old ones, so
        // both exist for a moment.
        windows = OnboardingWindows::make({
            .host = host,
            .permissions = permissions,
            .practice = practiceTake ? *practiceTake : practice,
            .clock = clock,
            .mainQueue = mainQueue,
            .makeSignInWindow = std::move(signInFactory),
            .makeOnboardingWindow = std::move(onboardingFactory),
            .layout = {},
        });
        // The application's close handling releases the window, as the delegate's does.
        host.onWindowWillClose = [this] { windows->releaseOnboarding(); };
    }

    const std::shared_ptr<OnboardingModel>& model() const { return windows->onboardingModel(); }

    // Declared first, so that windows destroyed with the main queue or the windows still count.
    Events events;
    int signInWindowsMade = 0;
    int onboardingWindowsMade = 0;
    int windowsAlive = 0;
    FakeOnboardingHost host{events};
    FakePermissions permissions{events};
    FakePracticeTake practice{events};
    ManualClock clock;
    RunLoop mainQueue;
    // Declared after the fakes, the clock and the queue it is built over, so that it is destroyed
    // before them.
    std::shared_ptr<OnboardingWindows> windows;
    FakeSignInWindow* signIn = nullptr;
    FakeOnboardingWindow* window = nullptr;
};

} // namespace scrivet::onboardingtest
