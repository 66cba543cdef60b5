#pragma once
// The application's sign-in and onboarding windows: when they are made, reused and closed, the hooks
// onboarding is given, and what ending onboarding does.
//
// The sign-in window is made at the first openSignIn() and kept for the process; every opening centres
// it and brings it to the front. Onboarding has at most one window and one model at a time:
// openOnboarding() replaces an open one (whose closing then reports nothing), completeOnboarding()
// (the last page's finish, or skip) ends it, and the user's close button reports to the application's
// window-closing handling. Before any of the three lets go of the practice take's sink, a practice
// take still recording or being worked on is abandoned with "onboarding-close": without its sink its
// text would be typed into whatever application has the focus.
//
// Thread safety: main thread only. The hooks and the window's close action hold this object weakly
// and do nothing once it is gone.

#include "ScrivetMac/Hotkey/KeyLabels.hpp"
#include "ScrivetMac/Hotkey/ShortcutConfig.hpp"
#include "ScrivetMac/Onboarding/OnboardingModel.hpp"
#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace scrivet {

class PermissionHost;
class MainQueue;

// What the windows use of the application besides its permissions.
class OnboardingHost {
public:
    virtual ~OnboardingHost() = default;
    virtual bool isSignedIn() const = 0;
    virtual Settings settings() const = 0;
    // Stores `settings` and saves them (the file, then the settings notice).
    virtual void saveSettings(const Settings& settings) = 0;
    // The dashboard on the page it last showed, nothing highlighted.
    virtual void openDashboard() = 0;
    // Briefly points at the tray icon.
    virtual void flashStatusItemPointer() = 0;
    // The user closed the onboarding window: the application's window-closing handling (it calls
    // releaseOnboarding() among its steps).
    virtual void onboardingWindowWillClose() = 0;
};

// The sign-in window, made once.
class SignInWindowHandle {
public:
    virtual ~SignInWindowHandle() = default;
    // Brings the application forward, centres the window and makes it key and front.
    virtual void present() = 0;
    // Orders the window out; the next present() shows it again as it was.
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
};

// One onboarding window.
class OnboardingWindow {
public:
    virtual ~OnboardingWindow() = default;
    // Brings the application forward, centres the window and makes it key and front.
    virtual void present() = 0;
    // Closes the window; a window closed this way reports nothing.
    virtual void close() = 0;
    // Where it stands on the desktop with its frame (y down) while it shows; none while hidden.
    virtual std::optional<WindowFrame> frame() const = 0;
};

// What the onboarding window's view is built with.
struct OnboardingViewInputs {
    std::shared_ptr<OnboardingModel> model;
    std::function<bool()> signedIn; // false once the windows are gone
    ShortcutConfig shortcuts;
    bool holdEnabled = true;
    KeyLabels::LayoutText layout; // may be empty
    // The window's close button, pressed by the user.
    std::function<void()> onClose;
};

class OnboardingWindows {
public:
    // The trigger a practice take is abandoned under.
    static constexpr std::string_view closeTrigger = "onboarding-close";
    static constexpr int contentWidth = 520;
    static constexpr int contentHeight = 640;

    using SignInWindowFactory = std::function<std::unique_ptr<SignInWindowHandle>()>;
    using OnboardingWindowFactory = std::function<std::unique_ptr<OnboardingWindow>(OnboardingViewInputs)>;

    // Everything but the factories outlives the windows.
    struct Dependencies {
        OnboardingHost& host;
        // The permissions, the hold-to-talk key's watch and the menu rebuild.
        PermissionHost& permissions;
        OnboardingPracticeTake& practice;
        Clock& clock;
        MainQueue& mainQueue;
        SignInWindowFactory makeSignInWindow;
        OnboardingWindowFactory makeOnboardingWindow;
        KeyLabels::LayoutText layout;
    };
    static std::shared_ptr<OnboardingWindows> make(Dependencies dependencies);
    OnboardingWindows(const OnboardingWindows&) = delete;
    OnboardingWindows& operator=(const OnboardingWindows&) = delete;

    void openSignIn();
    // Orders the sign-in window out (a session began); it stays for the next opening.
    void closeSignIn();
    bool isSignInWindowVisible() const;
    bool hasSignInWindow() const { return signIn_ != nullptr; }

    // A fresh window and model at `step`, replacing an open one.
    void openOnboarding(OnboardingStep step);
    // Ends onboarding: marks it completed, rebuilds the menu, closes the window, then opens the
    // dashboard when signed in, else sign-in.
    void completeOnboarding();
    // The user closed the window: stops the poll and forgets the window and the model.
    void releaseOnboarding();

    bool isOnboardingOpen() const { return onboardingWindow_ != nullptr; }
    // The open onboarding window's place, which the recording overlay keeps clear of; none without one.
    std::optional<WindowFrame> onboardingWindowFrame() const {
        return onboardingWindow_ ? onboardingWindow_->frame() : std::nullopt;
    }
    const std::shared_ptr<OnboardingModel>& onboardingModel() const { return onboardingModel_; }

    // The step rule of resuming setup, on the current permissions.
    OnboardingStep resumeStep() const;

private:
    explicit OnboardingWindows(Dependencies dependencies);

    // The hooks of the window numbered `window`: they act only while it is the open one.
    OnboardingModel::Hooks makeHooks(std::size_t window);
    // Logs the opening, each step and the practice take's landing (its length only) of `model`.
    void followInLog(OnboardingModel& model, std::size_t window);
    // The `finish` hook: a changed launch-at-login choice is saved, then onboarding ends.
    void finishOnboarding();
    // Abandons a practice take that would lose its sink, then clears the sink.
    void endPracticeTake();
    // Closes the window, kept alive until the main queue's next turn: it may be the caller.
    void retireOnboardingWindow();

    Dependencies deps_;
    SequenceChecker main_;
    Log log_{"shell", "onboarding"};
    std::unique_ptr<SignInWindowHandle> signIn_;
    std::unique_ptr<OnboardingWindow> onboardingWindow_;
    std::shared_ptr<OnboardingModel> onboardingModel_;
    // Counts the onboarding windows opened; a window's close action acts only while it is the open one.
    std::size_t windows_ = 0;
    // Last: the model's hooks, the view's inputs and the permission answers reach the windows through it.
    WeakFactory<OnboardingWindows> weak_{this};
};

} // namespace scrivet
