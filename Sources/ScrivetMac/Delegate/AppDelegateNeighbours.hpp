#pragma once
// The delegate's faces towards the parts that hold the application weakly or name its operations
// differently: the dashboard's (DashboardNeighbour), the notification handlers' (NoticesNeighbour), the
// Slate's (SlateNeighbour), onboarding's (OnboardingNeighbour) and the command bar's
// (CommandBarNeighbour). Private to the delegate's files.

#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "ScrivetMac/CommandBar/CommandBarWiring.hpp"
#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Delegate/LearnedUndoBridge.hpp"
#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"
#include "ScrivetMac/Notices/AppNotificationHandlers.hpp"
#include "ScrivetMac/Services/AddToDictionary.hpp"
#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"
#include "ScrivetMac/Tray/StatusItemPointerWindow.hpp"
#include "ScrivetMac/Tray/StatusItem.hpp"
#include "ScrivetMac/Slate/SlateStoreNotebook.hpp"
#include "ScrivetMac/Slate/SlateActions.hpp"
#include "ScrivetMac/Slate/SlatePageWindow.hpp"
#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Launch/LoginLaunch.hpp"
#include "ScrivetMac/Dashboard/SyncEngineDashboardEngine.hpp"

#include "Platform/Linux/Appearance/DesktopAppearance.hpp"
#include "Platform/Linux/Sound/PulseAudioFilePlayer.hpp"
#include "Platform/LoginItem/LoginItem.hpp"
#include "Platform/Pasteboard/Pasteboard.hpp"
#include "Platform/Workspace/Workspace.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/ClipStorage.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QApplication>

#include <signal.h>
#include <unistd.h>

namespace scrivet {

// The dashboard's actions reach the application through this neighbour, held weakly by them; its pages
// read the take controller's state, the permissions and the shortcut manager's recorder pause here, and
// the history page plays its recordings and copies its texts here.
struct AppDelegate::DashboardNeighbour final : DashboardDelegate,
                                               DashboardTakeController,
                                               DashboardTakeState,
                                               DashboardPermissions,
                                               ShortcutRecording,
                                               HistoryDesktop {
    explicit DashboardNeighbour(AppDelegate& app) : app(app) {}
    AppDelegate& app;

    AppStore& store() override { return *app.store_; }
    // The running session's engine, with a backend client over the same account's token source; made
    // at each call, so nothing here keeps an engine (and its account's data) past the session.
    std::shared_ptr<DashboardEngine> syncEngine() override {
        const auto& engine = app.syncSession_->syncEngine();
        const auto user = app.currentUserId();
        auto tokens = engine && user ? app.auth_->sessionManager()->ownerBoundTokenProvider(*user) : nullptr;
        if (!tokens) return nullptr;
        return std::make_shared<SyncEngineDashboardEngine>(
            engine, std::make_shared<SupabaseSync>(app.auth_->config(), tokens, app.http_, app.clock_), app.worker_,
            *app.mainQueue_);
    }
    DashboardTakeController& controller() override { return *this; }
    std::optional<AuthSession> currentSession() const override { return app.auth_->sessionManager()->current(); }
    void insertFromSlate(const std::string& text) override { app.slateActions_->insertFromSlate(text); }
    void copySlateText(const std::string& text) override {
        app.insertion_->pasteboard().setContents(Pasteboard::plainTextContents(text));
    }
    void refineSlateNote(const std::string& text, const std::string& instruction,
                         std::function<void(std::optional<std::string>)> done) override {
        app.slateActions_->refineSlateNote(text, instruction, std::move(done));
    }
    void toggleSlateDictation(const Uuid& noteID) override { app.slateActions_->toggleSlateDictation(noteID); }
    // Also the pages' DashboardPermissions.
    bool microphoneAuthorized() const override { return app.isMicrophoneAuthorized(); }
    bool accessibilityTrusted() const override { return app.isTrustedForAccessibility(); }
    bool speechRecognitionAuthorized() const override { return app.permissionProbe_->states().speechRecognition; }
    void resample() override { app.permissionProbe_->resample(); }
    std::size_t addObserver(std::function<void()> changed) override {
        return app.permissionProbe_->addObserver(std::move(changed));
    }
    void removeObserver(std::size_t id) override { app.permissionProbe_->removeObserver(id); }
    void turnOnAccessibility(std::function<void(AccessibilitySwitchOutcome)> done) override {
        app.turnOnAccessibility(std::move(done));
    }
    bool canOpenSettings(DesktopSettingsPage page) const override { return app.canOpenSettings(page); }
    void openSettings(DesktopSettingsPage page) override { app.openSettings(page); }
    void openOnboarding(OnboardingStep step) override { app.openOnboarding(step); }
    void saveAccountName(const std::string& name, std::function<void()> done) override {
        app.namePrompt_->saveAccountName(name, [done = std::move(done)](const std::optional<std::string>&) {
            if (done) done();
        });
    }
    std::shared_ptr<TransformStore> transformStore() override { return app.transformStore_; }
    void signOut() override { app.transitions_->signOut(); }
    void closeDashboardWindow() override { app.closeDashboard(); }

    // The take controller's part: a corrected history row teaches the dictionary through the
    // controller's learning ladder, which answers the learned terms (held ones first); past audio is
    // run again and a past clip found by the controller.
    std::vector<std::string> teach(const std::string& inserted, const std::string& final) override {
        return app.controller_->teach(inserted, final);
    }
    void reprocess(std::string wav, const std::optional<std::string>& language,
                   std::function<void(std::optional<ReprocessResult>)> done) override {
        app.controller_->reprocess(std::move(wav), language, std::move(done));
    }
    void ensureClipCached(const HistoryItem& item,
                          std::function<void(std::optional<std::filesystem::path>)> done) override {
        app.controller_->ensureClipCached(item, std::move(done));
    }

    // DashboardTakeState
    bool recordingIntoSlate() const override {
        return app.controller_->takeDestination().asSlate() != nullptr && app.controller_->isRecording.value();
    }
    Observable<bool>& isRecording() override { return app.controller_->isRecording; }

    // ShortcutRecording: without an X server there are no global chords to release.
    void beginShortcutRecording(const Uuid& recorder) override {
        if (app.hotkeys_) app.hotkeys_->beginShortcutRecording(recorder);
    }
    void endShortcutRecording(const Uuid& recorder) override {
        if (app.hotkeys_) app.hotkeys_->endShortcutRecording(recorder);
    }

    // The settings page reloads the account's transforms on the transforms' own tasks, which the
    // delegate cancels and joins before the store goes; the page hears of it on the main queue.
    void refreshTransforms(std::function<void()> done) override {
        app.transformTasks_->spawn(
            [store = app.transformStore_, &queue = *app.mainQueue_, done = std::move(done)](const CancelToken& token) {
                store->refresh(token);
                queue.post(done);
            });
    }

    // HistoryDesktop: recordings play through the sound server, the player made with the history page;
    // an AAC clip is decoded to canonical WAV first, on a queue of the page's player alone, so that a
    // long decode holds up neither the window nor the application's worker.
    AudioFilePlayer& recordings() override {
        if (!recordings_)
            recordings_ = std::make_unique<PulseAudioFilePlayer>(
                [](std::string_view clip) { return ClipStorage::decodeAAC(clip, AppStore::wavSampleRate); });
        return *recordings_;
    }
    std::shared_ptr<WorkQueue> recordingsWorker() override {
        return std::make_shared<SerialQueue>("com.scrivet.mac.history.recordings");
    }
    void copyText(const std::string& text) override { copySlateText(text); }

    std::unique_ptr<PulseAudioFilePlayer> recordings_;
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
    void refreshSlateView() override { app.slateActions_->settingsChanged(); }
    void reconcileLaunchAtLogin() override { app.reconcileLaunchAtLogin(); }
    void refreshCommandBarVisibility() override { app.refreshCommandBarVisibility(); }
    void rebuildMenu() override { app.rebuildMenu(); }
    void openDashboard(DashboardSection section, const std::string& highlightTerm) override {
        app.openDashboard(section, highlightTerm);
    }
    // The name prompt forgets its own window when it closes.
    void forgetNamePromptWindow() override {}
    // Releasing onboarding forgets its window and stops its model's poll together.
    void forgetOnboardingWindow() override { app.onboarding_->releaseOnboarding(); }
    void forgetOnboardingModel() override {}

    void setSoundsEnabled(bool enabled) override { app.controller_->setSoundsEnabled(enabled); }
    bool hasLivePreview() const override { return app.controller_->livePreview() != nullptr; }
    void endLivePreviewDisabled() override {
        app.controller_->endLivePreview(LivePreviewController::EndReason::disabled);
    }
    void abandonOnboardingTake(std::string_view trigger) override { app.controller_->abandonOnboardingTake(trigger); }
    void clearOnboardingSink() override { app.controller_->setOnboardingSink(nullptr); }
    bool correctionLearningSessionMatches(const OwnerBoundTokenProvider& lease) const override {
        return app.controller_->learning().correctionLearningSessionMatches(lease);
    }
    LearnedUndoResult undoLearnedEntries(const std::vector<DictionaryEntry>& entries, const Uuid& observationID,
                                         const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                         const std::shared_ptr<SyncEngine>& engine) override {
        return undoLearnedThroughController(*app.controller_, entries, observationID, sessionLease, engine);
    }
};

// The Slate's actions' view of the application.
struct AppDelegate::SlateNeighbour final : SlateHost {
    explicit SlateNeighbour(AppDelegate& app) : app(app) {}
    AppDelegate& app;

    bool isSignedIn() const override { return app.isSignedIn(); }
    bool isOnboardingOpen() const override { return app.isOnboardingOpen(); }
    void openSignIn() override { app.openSignIn(); }
    void releaseHoldClaim() override {
        if (app.hotkeys_) app.hotkeys_->releaseHoldClaim();
    }
    std::string slateHotkeyLabel() const override {
        return KeyLabels::displayText(app.store_->settings.value().slateChord, app.keyLayout());
    }
    std::unique_ptr<SlateWindow> makeSlateWindow(SlateView view) override {
        SlateNotesStore& slate = app.slateStore_->store();
        return std::make_unique<SlatePageWindow>(
            SlatePageWindow::Dependencies{slate, app.clock_, *app.mainQueue_, app.defaults_.get(), *app.appearance_,
                                          [this](const std::string& text) { copyToClipboard(text); },
                                          {}},
            std::move(view));
    }
    bool isApplicationActive() const override { return QApplication::activeWindow() != nullptr; }
    std::optional<RunningApplication> frontmostApplication() const override {
        return app.insertion_->workspace().frontmostApplication();
    }
    std::int32_t ownProcessID() const override { return static_cast<std::int32_t>(::getpid()); }
    bool isRunning(const RunningApplication& application) const override {
        return application.pid > 0 && ::kill(application.pid, 0) == 0;
    }
    void activateApplication(const RunningApplication& application) override {
        if (!app.insertion_->workspace().activate(application))
            app.log_.notice("slate return: no window of pid=" + std::to_string(application.pid) + " to activate");
    }
    TextInserter::Result insertText(const std::string& text) override {
        return app.insertion_->inserter().insert(text).first;
    }
    void copyToClipboard(const std::string& text) override {
        app.insertion_->pasteboard().setContents(Pasteboard::plainTextContents(text));
    }
    void showToast(const std::string& message, const std::string& symbol) override { app.showToast(message, symbol); }
    // Over the session manager: each request carries the account signed in at that time.
    std::shared_ptr<NoteRefiner> makeRefiner() override { return app.slateRefiner_; }
};

// What the sign-in and onboarding windows use of the application besides its permissions.
struct AppDelegate::OnboardingNeighbour final : OnboardingHost {
    explicit OnboardingNeighbour(AppDelegate& app) : app(app) {}
    AppDelegate& app;

    bool isSignedIn() const override { return app.isSignedIn(); }
    Settings settings() const override { return app.settings(); }
    void saveSettings(const Settings& settings) override {
        app.store_->settings.set(settings);
        app.store_->saveSettings();
    }
    void openDashboard() override { app.openDashboard(std::nullopt, std::nullopt); }
    void flashStatusItemPointer() override {
        app.statusItem_->flashStatusItemPointer(
            [appearance = app.appearance_.get()] { return makeStatusItemPointerWindow(*appearance); }, app.clock_,
            *app.mainQueue_);
    }
    void onboardingWindowWillClose() override { app.notices_->windowWillClose(ClosingWindow::onboarding); }
};

// The command bar's view of the application and of the take controller.
struct AppDelegate::CommandBarNeighbour final : CommandBarHost, CommandTakeControl {
    explicit CommandBarNeighbour(AppDelegate& app) : app(app) {}
    AppDelegate& app;

    bool isSignedIn() const override { return app.isSignedIn(); }
    void openSignIn() override { app.openSignIn(); }
    bool contextAwareFormatting() const override { return app.store_->settings.value().contextAwareFormatting; }
    std::optional<DestinationContext> readContext() override { return app.insertion_->contextReader().read(); }
    void showToast(const std::string& message, const std::string& symbol) override { app.showToast(message, symbol); }
    void releaseHoldClaim() override {
        if (app.hotkeys_) app.hotkeys_->releaseHoldClaim();
    }
    std::int32_t ownProcessID() const override { return static_cast<std::int32_t>(::getpid()); }
    // On the command bar's worker; the inserter lives as long as the delegate, which drains that
    // worker before anything of it goes.
    std::optional<std::string> copySelection(std::uint64_t timeoutMs, const CancelToken& token) override {
        return app.insertion_->inserter().copySelection(timeoutMs, token);
    }
    std::optional<std::string> selectedText(std::int32_t pid) override {
        return app.insertion_->inserter().selectedText(pid);
    }
    bool insertByPaste(const std::string& text) override {
        return app.insertion_->inserter().insert(text).first == TextInserter::Result::insertedViaPaste;
    }
    void copyToClipboard(const std::string& text) override {
        app.insertion_->pasteboard().setContents(Pasteboard::plainTextContents(text));
    }

    bool showCommandBar() const override { return app.store_->settings.value().showCommandBar; }
    bool onboardingCompleted() const override { return app.store_->settings.value().onboardingCompleted; }
    void turnOffCommandBar() override {
        Settings next = app.store_->settings.value();
        next.showCommandBar = false;
        app.store_->settings.set(std::move(next));
        app.store_->saveSettings(); // announces the change, whose handler refreshes the bar
    }
    bool isSlatePanelVisible() const override { return app.isSlatePanelVisible(); }
    void orderOutSlate() override { app.orderOutSlate(); }
    void openSlate(bool activate) override { app.openSlate(activate); }
    void openDashboard(DashboardSection section) override { app.openDashboard(section, std::nullopt); }
    void addToDictionary(const std::optional<std::string>& selection) override {
        AddToDictionary::commit(selection, *app.store_, [this](const std::string& message, const std::string& symbol) {
            app.showToast(message, symbol);
        });
    }

    bool isIdle() const override { return app.controller_->state.value().is<DictationController::State::Idle>(); }
    bool isRecording() const override { return app.controller_->isRecording.value(); }
    void startFocusedAppTake(std::string_view trigger) override {
        app.controller_->start(ControllerTakeDestination::focusedApp(), trigger);
    }
    void stop(std::string_view trigger) override { app.controller_->stop(trigger); }
    void cancel(std::string_view trigger) override {
        app.controller_->cancelDictation(trigger, CaptureTakeOutcome::cancelled);
    }
    void setCommandInputSink(std::function<void(const std::string&)> sink) override {
        app.controller_->setCommandInputSink(std::move(sink));
    }
    bool hasCommandInputSink() const override { return app.controller_->hasCommandInputSink(); }
    void setCommandTake(bool command) override { app.controller_->setCommandTake(command); }
};

} // namespace scrivet
