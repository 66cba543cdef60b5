/*
 * Asks a signed-in account without a display name for one, and saves the answer. Each profile
 * change in the store posts a check to the main queue; a check that passes its conditions opens a
 * window whose submit action closes it and posts the save. The save runs in a chain: display name,
 * then dictionary terms, then memory text, with the first and last going through the sync session
 * if there is one and straight into the store otherwise. Work that comes back later reaches the
 * prompt through a weak link and is matched against a counter or the account key before it acts.
 */
#include "ScrivetMac/Account/AccountNamePrompt.hpp"

#include "ScrivetCore/Account/AccountIdentity.hpp"
#include "ScrivetCore/Model/EntryID.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <utility>

namespace scrivet {

namespace {

class SyncEngineProfileSync final : public AccountProfileSync {
public:
    explicit SyncEngineProfileSync(std::shared_ptr<SyncEngine> engine) : engine_(std::move(engine)) {}
    void updateDisplayName(const std::string& name, Completion done) override {
        engine_->updateDisplayName(name, std::move(done));
    }
    void updateProfileText(const std::string& text, Completion done) override {
        engine_->updateProfileText(text, std::move(done));
    }

private:
    std::shared_ptr<SyncEngine> engine_;
};

} // namespace

std::shared_ptr<AccountProfileSync> syncEngineProfileSync(std::shared_ptr<SyncEngine> engine) {
    // A null engine gives a null result, so a caller testing the pointer sees "no session" instead
    // of an adapter that would fail on its first call.
    if (!engine) return nullptr;
    return std::make_shared<SyncEngineProfileSync>(std::move(engine));
}

std::shared_ptr<AccountNamePrompt> AccountNamePrompt::make(Dependencies dependencies) {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<AccountNamePrompt>(new AccountNamePrompt(std::move(dependencies)));
}

// The queue is read from deps_, not from the moved-from parameter. This relies on deps_ being
// declared before main_ and weak_, since members are initialized in declaration order.
AccountNamePrompt::AccountNamePrompt(Dependencies dependencies)
    : deps_(std::move(dependencies)), main_(deps_.mainQueue), weak_(this, deps_.mainQueue) {}

AccountNamePrompt::~AccountNamePrompt() {
    // The store outlives the prompt, so the subscription has to be taken back here.
    cancelProfileObservation();
    if (window_) std::exchange(window_, nullptr)->close();
}

std::string AccountNamePrompt::namePromptKey(const std::optional<std::string>& userId) {
    // An empty id is treated like a missing one: "u1" gives "scrivet.namePromptSeen.u1", while
    // both "" and no id give "scrivet.namePromptSeen.anon".
    const bool known = userId && !userId->empty();
    return std::string(markerPrefix) + (known ? *userId : std::string("anon"));
}

std::optional<std::string> AccountNamePrompt::accountKey() const {
    if (!deps_.host.isSignedIn()) return std::nullopt;
    return namePromptKey(deps_.host.currentUserId());
}

// --- The prompt ---------------------------------------------------------------------------------

void AccountNamePrompt::observeProfileForNamePrompt() {
    main_.assertOnSequence("AccountNamePrompt::observeProfileForNamePrompt");
    cancelProfileObservation();
    const auto observation = ++observation_;
    // The store announces a profile before it takes effect: the check runs on the main queue after.
    auto check = [weak = weak_.weak(), observation, &queue = deps_.mainQueue] {
        queue.post([weak, observation] {
            // The number drops checks queued under an earlier observation. The subscription test
            // is needed as well, because cancelling does not change the number: a check still
            // queued at sign-out is stopped by it.
            if (auto* self = weak.get(); self && self->observation_ == observation && self->subscription_)
                self->presentNamePromptIfNeeded();
        });
    };
    // The delivered values are ignored; the check reads the store when it runs, so several quick
    // changes are all judged by the latest profile.
    subscription_ = deps_.store.userProfile.subscribe(
        [check](const std::optional<UserProfile>&, const std::optional<UserProfile>&) { check(); });
    // The current profile is delivered too.
    check();
}

void AccountNamePrompt::cancelProfileObservation() {
    if (!subscription_) return;
    deps_.store.userProfile.unsubscribe(*subscription_);
    subscription_.reset();
}

void AccountNamePrompt::presentNamePromptIfNeeded() {
    main_.assertOnSequence("AccountNamePrompt::presentNamePromptIfNeeded");
    const auto& host = deps_.host;
    // These returns leave the marker unset, so a later check can still open the prompt, for
    // example once onboarding has closed.
    if (!host.isSignedIn() || window_ || host.isOnboardingOpen() || host.isSignInWindowVisible()) return;
    const auto key = namePromptKey(host.currentUserId());
    if (deps_.defaults.boolean(key).value_or(false)) return;
    // No profile yet: decided when it arrives, so no marker now.
    const auto& profile = deps_.store.userProfile.value();
    if (!profile) return;
    const auto name = AccountIdentity::normalizedName(profile->displayName);
    // Set whether or not a prompt follows: an account with a name is never asked on this computer.
    deps_.defaults.setBoolean(key, true);
    if (!name.empty()) return;
    openPrompt();
}

void AccountNamePrompt::openPrompt() {
    // The actions of a prompt that is no longer the open one do nothing.
    const auto shown = ++prompts_;
    // Gives the prompt only while the window these actions were made for is still open. If prompt
    // 1 was dismissed and prompt 2 is showing, a late action from 1 compares 1 with 2 and gets
    // null.
    auto current = [weak = weak_.weak(), shown]() -> AccountNamePrompt* {
        auto* self = weak.get();
        return self && self->window_ && self->prompts_ == shown ? self : nullptr;
    };
    NamePromptActions actions;
    actions.onSubmit = [current](const std::string& name) {
        auto* self = current();
        if (!self) return;
        // The window is gone before the save begins.
        self->dismiss();
        self->deps_.mainQueue.post([weak = self->weak_.weak(), name] {
            if (auto* prompt = weak.get()) prompt->saveAccountName(name);
        });
    };
    actions.onSkip = [current] {
        if (auto* self = current()) self->dismiss();
    };
    actions.onClose = [current] {
        if (auto* self = current()) self->namePromptWindowWillClose();
    };
    window_ = deps_.makeWindow ? deps_.makeWindow(std::move(actions)) : nullptr;
    // Reached when there is no factory or it returned nothing. window_ stays null, so the prompt
    // does not count as open.
    if (!window_) {
        log_.error("name prompt not shown reason=no-window");
        return;
    }
    window_->present();
}

void AccountNamePrompt::dismiss() {
    // window_ is emptied before close() runs, so an action fired during closing finds no open
    // prompt and does nothing. The window itself is destroyed at the end of this statement.
    if (window_) std::exchange(window_, nullptr)->close();
}

void AccountNamePrompt::namePromptWindowWillClose() {
    main_.assertOnSequence("AccountNamePrompt::namePromptWindowWillClose");
    // The window is already closing by itself here, so it is only released and close() is not
    // called.
    window_.reset();
}

void AccountNamePrompt::closeForSignOut() {
    main_.assertOnSequence("AccountNamePrompt::closeForSignOut");
    dismiss();
    cancelProfileObservation();
}

// --- Saving a name ------------------------------------------------------------------------------

void AccountNamePrompt::saveAccountName(const std::string& name, SaveCompletion done) {
    main_.assertOnSequence("AccountNamePrompt::saveAccountName");
    // Replacing an empty completion once lets the later steps call it without testing it.
    if (!done) done = [](const std::optional<std::string>&) {};
    auto normalized = AccountIdentity::normalizedName(name);
    if (normalized.empty()) return done(std::nullopt);

    if (const auto engine = deps_.host.syncEngine()) {
        // The account key is taken now, when the save starts, and compared again in the
        // completion. The completion ignores its flag, so the remaining steps follow even when the
        // backend did not take the name.
        engine->updateDisplayName(normalized, [weak = weak_.weak(), normalized, account = accountKey(),
                                               done](bool) {
            auto* self = weak.get();
            if (!self) return;
            // Signing out makes the key empty and another user changes it; either way the terms
            // and memory text must not be written. The caller is told that nothing was saved.
            if (self->accountKey() != account) {
                self->log_.notice("account name save stopped reason=account-changed");
                return done(std::nullopt);
            }
            self->saveDictionaryAndMemory(normalized, done);
        });
        return;
    }
    const auto& current = deps_.store.userProfile.value();
    // A whole profile is applied, so the existing text is carried over; otherwise setting the name
    // would erase it.
    deps_.store.applyUserProfile(UserProfile{normalized, current ? current->profile : std::string()});
    saveDictionaryAndMemory(normalized, done);
}

void AccountNamePrompt::saveDictionaryAndMemory(const std::string& name, const SaveCompletion& done) {
    auto& store = deps_.store;
    // Terms already there (by id, whatever their case or provenance) are left as they are.
    for (const auto& term : AccountIdentity::dictionaryTermsForName(name))
        if (!store.dictionary.value()[EntryID::forTerm(term)]) store.addManualTerm(term, {}, false);

    const auto current = store.userProfile.value();
    // The name is seeded into the existing memory text, or into an empty one when no profile is
    // there.
    auto seeded = AccountIdentity::seedName(name, current ? current->profile : std::string());
    // The session is read again: it may have ended or been replaced while the display name was sent.
    if (const auto engine = deps_.host.syncEngine()) {
        // No account check is needed in this completion: nothing is written after it, it only
        // reports the name.
        engine->updateProfileText(seeded, [name, done](bool) { done(name); });
        return;
    }
    // Keeps the display name the store holds now and uses the given one only when there is no
    // profile.
    store.applyUserProfile(UserProfile{current ? current->displayName : name, std::move(seeded)});
    done(name);
}

} // namespace scrivet
