#pragma once
// The first-run name prompt and the saving of the account's name.
//
// The prompt is decided once per account on this computer. presentNamePromptIfNeeded() stops while
// nobody is signed in, a prompt is open, onboarding is open or the sign-in window is visible, when the
// account's marker ("scrivet.namePromptSeen." + user id, "anon" without one) is already true, and
// while the store has no profile yet (no marker then). Otherwise it sets the marker first, and opens
// the prompt only when the profile's display name is blank. Skip, Continue and the close button all
// leave the marker set, so the prompt never comes back for that account.
//
// saveAccountName() normalizes the name (blank: nothing changes), saves it as the display name (through
// the sync session, else locally), adds the name's terms the dictionary lacks as the user's own, and
// writes the "Name: " line into the memory text (through the session read again, else locally). A save
// whose account is no longer the signed-in one when an engine call returns stops there: the rest of it
// would land in another account's data.
//
// Thread safety: main thread only. The window's actions, the engine's completions and the profile
// deliveries hold the prompt weakly and do nothing once it is gone.

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

class AppStore;
class MainQueue;
class SyncEngine;
class UserDefaults;

// The account's profile on the backend, reached through the running sync session. Each completion
// runs once on the main thread; its flag (whether the backend took the change) is not used here.
class AccountProfileSync {
public:
    using Completion = std::function<void(bool)>;
    virtual ~AccountProfileSync() = default;
    virtual void updateDisplayName(const std::string& name, Completion done) = 0;
    virtual void updateProfileText(const std::string& text, Completion done) = 0;
};

// The running engine's profile updates (each lands in the store when the backend took it).
std::shared_ptr<AccountProfileSync> syncEngineProfileSync(std::shared_ptr<SyncEngine> engine);

// What the prompt asks of the application.
class NamePromptHost {
public:
    virtual ~NamePromptHost() = default;
    virtual bool isSignedIn() const = 0;
    virtual std::optional<std::string> currentUserId() const = 0;
    virtual bool isOnboardingOpen() const = 0;
    virtual bool isSignInWindowVisible() const = 0;
    // The running sync session; none without one.
    virtual std::shared_ptr<AccountProfileSync> syncEngine() const = 0;
};

// One prompt's window, made with its three actions.
class NamePromptWindow {
public:
    virtual ~NamePromptWindow() = default;
    // Centres the window and brings it to the front; it takes the keyboard focus unless the user is in
    // another window of ours (typing a fact in Settings, say), whose keys must not land in the prompt:
    // then it shows without the focus, and the user clicks into it when ready.
    virtual void present() = 0;
    // Closes the window without reporting it: the owner's link is cut first.
    virtual void close() = 0;
};

struct NamePromptActions {
    std::function<void(const std::string& name)> onSubmit;
    std::function<void()> onSkip;
    // The window's close button.
    std::function<void()> onClose;
};

using NamePromptWindowFactory = std::function<std::unique_ptr<NamePromptWindow>(NamePromptActions actions)>;

class AccountNamePrompt {
public:
    static constexpr std::string_view markerPrefix = "scrivet.namePromptSeen.";

    // All but the factory outlive the prompt.
    struct Dependencies {
        NamePromptHost& host;
        AppStore& store;
        UserDefaults& defaults;
        MainQueue& mainQueue;
        NamePromptWindowFactory makeWindow;
    };
    static std::shared_ptr<AccountNamePrompt> make(Dependencies dependencies);
    ~AccountNamePrompt();
    AccountNamePrompt(const AccountNamePrompt&) = delete;
    AccountNamePrompt& operator=(const AccountNamePrompt&) = delete;

    // The marker's key: the prefix and the user id, or "anon" when it is missing or empty.
    static std::string namePromptKey(const std::optional<std::string>& userId);

    // Checks the prompt for the current profile and again after every assignment of the store's
    // profile, on the main queue once it has landed. Replaces the previous observation.
    void observeProfileForNamePrompt();
    void presentNamePromptIfNeeded();

    // The normalized name that was saved, or nothing when the name was blank or the save stopped.
    using SaveCompletion = std::function<void(const std::optional<std::string>& saved)>;
    void saveAccountName(const std::string& name, SaveCompletion done = {});

    // The window's close button: forgets the window; nothing is saved.
    void namePromptWindowWillClose();
    // Sign-out: closes an open prompt (nothing saved) and ends the profile observation.
    void closeForSignOut();

    bool isNamePromptOpen() const { return window_ != nullptr; }
    bool isObservingProfile() const { return subscription_.has_value(); }

private:
    explicit AccountNamePrompt(Dependencies dependencies);

    // Whose data a save writes: the signed-in account's marker key, none while signed out.
    std::optional<std::string> accountKey() const;
    void dismiss();
    void cancelProfileObservation();
    void openPrompt();
    // Steps after the display name: the dictionary terms, then the memory text.
    void saveDictionaryAndMemory(const std::string& name, const SaveCompletion& done);

    Dependencies deps_;
    SequenceChecker main_;
    Log log_{"shell", "name-prompt"};
    std::unique_ptr<NamePromptWindow> window_;
    std::optional<std::size_t> subscription_;
    // Profile deliveries posted under an older observation are dropped.
    std::size_t observation_ = 0;
    // Counts the prompts opened; a window's actions act only while theirs is the open one.
    std::size_t prompts_ = 0;
    // Last: the profile checks, the window's actions and the save's answer reach the prompt through it.
    WeakFactory<AccountNamePrompt> weak_;
};

} // namespace scrivet
