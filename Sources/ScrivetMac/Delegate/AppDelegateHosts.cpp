#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Hotkey/HotkeyManager.hpp"
#include "ScrivetMac/Overlay/OverlayPanel.hpp"
#include "ScrivetMac/Shell/DashboardActions.hpp"
#include "ScrivetMac/UI/SignInWindow.hpp"

#include "Platform/Hotkeys/GlobalShortcuts.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"

#include <QWidget>

namespace scrivet {

// The dashboard's actions reach the application through this neighbour, held weakly by them.
struct AppDelegate::DashboardNeighbour final : DashboardDelegate, DashboardTakeController {
    explicit DashboardNeighbour(AppDelegate& app) : app(app) {}
    AppDelegate& app;

    AppStore& store() override { return *app.store_; }
    std::shared_ptr<DashboardEngine> syncEngine() override { return nullptr; }
    DashboardTakeController& controller() override { return *this; }
    std::optional<AuthSession> currentSession() const override { return app.auth_->sessionManager()->current(); }
    void insertFromSlate(const std::string&) override {}
    void refineSlateNote(const std::string&, const std::string&,
                         std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void toggleSlateDictation(const Uuid&) override {}
    bool microphoneAuthorized() const override { return app.isMicrophoneAuthorized(); }
    bool accessibilityTrusted() const override { return app.isTrustedForAccessibility(); }
    void openOnboarding(OnboardingStep step) override { app.openOnboarding(step); }
    void saveAccountName(const std::string& name, std::function<void()> done) override {
        app.namePrompt_->saveAccountName(name, [done = std::move(done)](const std::optional<std::string>&) {
            if (done) done();
        });
    }
    void signOut() override { app.transitions_->signOut(); }
    void closeDashboardWindow() override { app.closeDashboard(); }

    // The take controller's part: learning from a correction arrives with the learning of edits.
    std::vector<std::string> teach(const std::string&, const std::string&) override { return {}; }
    void reprocess(std::string, const std::optional<std::string>&,
                   std::function<void(std::optional<ReprocessResult>)> done) override {
        done(std::nullopt);
    }
    void ensureClipCached(const HistoryItem&, std::function<void(std::optional<std::filesystem::path>)> done) override {
        done(std::nullopt);
    }
};

// --- Sign-in state, settings ----------------------------------------------------------------------

bool AppDelegate::isSignedIn() const { return auth_->sessionManager()->isSignedIn(); }

std::optional<std::string> AppDelegate::currentUserId() const { return accountSession_->currentUserId(); }

Settings AppDelegate::settings() const { return store_->settings.value(); }

FormattingMode AppDelegate::cycleFormattingMode() { return store_->cycleFormattingMode(); }

// --- Windows --------------------------------------------------------------------------------------

void AppDelegate::openSignIn() { signInWindow_->open(); }

void AppDelegate::closeSignIn() { signInWindow_->close(); }

bool AppDelegate::isSignInWindowVisible() const {
    const QWidget* window = signInWindow_->window();
    return window && window->isVisible();
}

void AppDelegate::openDashboard(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm) {
    dashboard_->openDashboard(section, std::move(highlightTerm));
}

void AppDelegate::closeDashboard() { dashboard_->closeWindow(); }

void AppDelegate::presentNamePromptIfNeeded() { namePrompt_->presentNamePromptIfNeeded(); }

void AppDelegate::closeNamePrompt() { namePrompt_->closeForSignOut(); }

std::shared_ptr<AccountProfileSync> AppDelegate::syncEngine() const { return nullptr; }

bool AppDelegate::isOnboardingOpen() const { return false; }

void AppDelegate::openOnboarding(OnboardingStep) {}

void AppDelegate::dismissLearnedChip() {}

// --- Overlays, Slate, command bar ------------------------------------------------------------------

void AppDelegate::showOverlay() { overlay_->show(); }

void AppDelegate::hideOverlay() { overlay_->hide(); }

// The live preview's panel is built with the overlays and follows the take by itself.
void AppDelegate::ensureLivePreviewPanel() {}

bool AppDelegate::isSlatePanelVisible() const { return false; }

void AppDelegate::orderOutSlate() {}

void AppDelegate::openSlate(bool) {}

void AppDelegate::beginSlateDictation(bool) {}

// The command bar comes with its own issue: nothing of it exists yet.
void AppDelegate::hideCommandBarAtOnce() {}

void AppDelegate::endCommandInputDictating() {}

void AppDelegate::refreshCommandBarVisibility() {}

// --- Permissions ----------------------------------------------------------------------------------

// The hold key's watch and the synthesized keys need XInput and XTest; there is no prompt for them.
bool AppDelegate::isTrustedForAccessibility() { return shortcuts_ && shortcuts_->isTrusted(); }

void AppDelegate::promptForAccessibilityTrust() {}

// The sound server gives any client the microphone.
bool AppDelegate::isMicrophoneAuthorized() { return true; }

void AppDelegate::requestMicrophonePermission(std::function<void()> done) {
    capture_->requestMicPermission([done = std::move(done)](bool) { done(); });
}

// No on-device speech recognition here: nothing to ask for.
void AppDelegate::requestSpeechPermission(std::function<void()> done) { done(); }

void AppDelegate::installFnTap() {
    if (hotkeys_) (void)hotkeys_->installFnTap();
}

void AppDelegate::pullDictationLanguages() {}

// --- Durable takes, routing hint --------------------------------------------------------------------

// Durability is off until the durable-take coordinator lands: there is no durable work to resume.
void AppDelegate::resumeDurableWork(const std::string&) {}

void AppDelegate::requestSonioxHintRefresh(const std::string&, bool) {}

// --- Account transitions ----------------------------------------------------------------------------

void AppDelegate::fenceAndPurgeDurability() {}

void AppDelegate::cancelRealtimeTake() {}

void AppDelegate::resetPipeline() { controller_->resetPipeline(); }

void AppDelegate::wipeRoutingCache() {}

void AppDelegate::wipeRealtimeCheckpoints() {}

void AppDelegate::wipeSlateStore() {}

void AppDelegate::clearTransforms() {}

void AppDelegate::startSyncSession(bool) {}

void AppDelegate::stopSyncEngine() {}

void AppDelegate::dropSyncEngine() {}

// --- Termination ------------------------------------------------------------------------------------

void AppDelegate::prepareForTermination() {
    // Until takes are durable, a take still recording at quit is ended so the microphone is released.
    if (controller_->isRecording.value()) controller_->cancelDictation("app-terminate", CaptureTakeOutcome::terminated);
}

} // namespace scrivet
