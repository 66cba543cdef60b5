#pragma once
// The delegate's faces towards the parts that hold the application weakly or name its operations
// differently: the dashboard's actions and the notification handlers. Private to the delegate's files.

#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Notices/AppNotificationHandlers.hpp"
#include "ScrivetMac/Shell/DashboardActions.hpp"
#include "ScrivetMac/Shell/LoginLaunch.hpp"
#include "ScrivetMac/Shell/SyncEngineDashboardEngine.hpp"

#include "Platform/LoginItem/LoginItem.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"

namespace scrivet {

// The dashboard's actions reach the application through this neighbour, held weakly by them.
struct AppDelegate::DashboardNeighbour final : DashboardDelegate, DashboardTakeController {
    explicit DashboardNeighbour(AppDelegate& app) : app(app) {}
    AppDelegate& app;

    AppStore& store() override { return *app.store_; }
    // The running session's engine, with a backend client over the same account's token source.
    std::shared_ptr<DashboardEngine> syncEngine() override {
        const auto& engine = app.syncSession_->syncEngine();
        if (!engine) return nullptr;
        if (engine != engineSeen) {
            engineSeen = engine;
            const auto user = app.currentUserId();
            auto tokens = user ? app.auth_->sessionManager()->ownerBoundTokenProvider(*user) : nullptr;
            face = tokens ? std::make_shared<SyncEngineDashboardEngine>(
                                engine, std::make_shared<SupabaseSync>(app.auth_->config(), tokens, app.http_, app.clock_),
                                app.worker_, *app.mainQueue_)
                          : nullptr;
        }
        return face;
    }
    std::shared_ptr<SyncEngine> engineSeen;
    std::shared_ptr<DashboardEngine> face;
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

// The notification handlers' view of the application and its take controller.
struct AppDelegate::NoticesNeighbour final : NoticesHost, NoticesTakeControl {
    explicit NoticesNeighbour(AppDelegate& app) : app(app) {}
    AppDelegate& app;

    bool isSignedIn() const override { return app.isSignedIn(); }
    void openSignIn() override { app.openSignIn(); }
    std::shared_ptr<NoticesSyncEngine> syncEngine() override {
        const auto& engine = app.syncSession_->syncEngine();
        return engine ? makeNoticesSyncEngine(engine) : nullptr;
    }
    void applyShortcutSettings(const Settings& settings) override {
        if (app.triggers_) app.triggers_->applyShortcutSettings(settings);
    }
    void refreshSlateView() override {}
    void reconcileLaunchAtLogin() override { app.reconcileLaunchAtLogin(); }
    void refreshCommandBarVisibility() override { app.refreshCommandBarVisibility(); }
    void rebuildMenu() override { app.rebuildMenu(); }
    void openDashboard(DashboardSection section, const std::string& highlightTerm) override {
        app.openDashboard(section, highlightTerm);
    }
    // The name prompt forgets its own window when it closes.
    void forgetNamePromptWindow() override {}
    void forgetOnboardingWindow() override {}
    void forgetOnboardingModel() override {}

    void setSoundsEnabled(bool enabled) override { app.controller_->sounds.enabled = enabled; }
    bool hasLivePreview() const override { return app.controller_->livePreview() != nullptr; }
    void endLivePreviewDisabled() override {
        app.controller_->endLivePreview(LivePreviewController::EndReason::disabled);
    }
    void abandonOnboardingTake(std::string_view trigger) override { app.controller_->abandonOnboardingTake(trigger); }
    void clearOnboardingSink() override { app.controller_->onboardingSink = nullptr; }
    // Correction learning arrives with the learning of edits: no learned terms to undo until then.
    bool correctionLearningSessionMatches(const OwnerBoundTokenProvider&) const override { return false; }
    LearnedUndoResult undoLearnedEntries(const std::vector<DictionaryEntry>&, const Uuid&,
                                         const std::shared_ptr<OwnerBoundTokenProvider>&,
                                         const std::shared_ptr<SyncEngine>&, std::string& outcome) override {
        outcome = "skipped";
        return LearnedUndoSkipped{};
    }
};

} // namespace scrivet
