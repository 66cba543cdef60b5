#include "ScrivetMac/Delegate/AppDelegate.hpp"
#include "ScrivetMac/Delegate/AppDelegateNeighbours.hpp"
#include "ScrivetMac/Delegate/ControllerOverlayTake.hpp"

#include "ScrivetMac/Account/SignInViewModel.hpp"
#include "ScrivetMac/Audio/AudioCapture.hpp"
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"
#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Controller/TakeHistory.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"
#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"
#include "ScrivetMac/Realtime/SonioxRoutingCache.hpp"
#include "ScrivetMac/Hotkey/HotkeyManager.hpp"
#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/LivePreviewPanel.hpp"
#include "ScrivetMac/Overlay/OverlayPanel.hpp"
#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"
#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/SyncEngineDashboardEngine.hpp"
#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"
#include "ScrivetMac/Slate/SlateStoreNotebook.hpp"
#include "ScrivetMac/Slate/SlateActions.hpp"

#include "Platform/Accessibility/AccessibilitySwitch.hpp"
#include "Platform/Hotkeys/GlobalShortcuts.hpp"
#include "Platform/Workspace/DesktopSettings.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/AccountData/SupabaseSync.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include <utility>

namespace scrivet {

// --- Sign-in state, settings ----------------------------------------------------------------------

bool AppDelegate::isSignedIn() const { return auth_->sessionManager()->isSignedIn(); }

std::optional<std::string> AppDelegate::currentUserId() const { return accountSession_->currentUserId(); }

Settings AppDelegate::settings() const { return store_->settings.value(); }

FormattingMode AppDelegate::cycleFormattingMode() { return store_->cycleFormattingMode(); }

// --- Windows --------------------------------------------------------------------------------------

void AppDelegate::openSignIn() { onboarding_->openSignIn(); }

void AppDelegate::openSignInToDictate() {
    signInAuth_->showNotice(std::string(SignInText::dictationNeedsSignIn));
    openSignIn();
}

void AppDelegate::closeSignIn() { onboarding_->closeSignIn(); }

bool AppDelegate::isSignInWindowVisible() const { return onboarding_->isSignInWindowVisible(); }

void AppDelegate::openDashboard(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm) {
    dashboard_->openDashboard(section, std::move(highlightTerm));
}

void AppDelegate::closeDashboard() { dashboard_->closeWindow(); }

void AppDelegate::presentNamePromptIfNeeded() { namePrompt_->presentNamePromptIfNeeded(); }

void AppDelegate::closeNamePrompt() { namePrompt_->closeForSignOut(); }

std::shared_ptr<AccountProfileSync> AppDelegate::syncEngine() const {
    const auto& engine = syncSession_->syncEngine();
    return engine ? syncEngineProfileSync(engine) : nullptr;
}

bool AppDelegate::isOnboardingOpen() const { return onboarding_->isOnboardingOpen(); }

void AppDelegate::openOnboarding(OnboardingStep step) { onboarding_->openOnboarding(step); }

// The chip's Undo would act on the account that is going.
void AppDelegate::dismissLearnedChip() { chip_->dismissAny(); }

// --- Overlays, Slate, command bar ------------------------------------------------------------------

void AppDelegate::showOverlay() { overlay_->show(); }

void AppDelegate::hideOverlay() { overlay_->hide(); }

// Made once, over the take as the overlays see it; it then follows the take's preview by itself.
void AppDelegate::ensureLivePreviewPanel() {
    if (livePreviewPanel_) return;
    livePreviewWindow_ = makeLivePreviewWindow();
    livePreviewPanel_ = std::make_unique<LivePreviewPanel>(*livePreviewWindow_, *screens_, *overlayTake_);
}

bool AppDelegate::isSlatePanelVisible() const { return slateActions_->isSlatePanelVisible(); }

void AppDelegate::orderOutSlate() { slateActions_->orderOutSlate(); }

void AppDelegate::openSlate(bool activate) { slateActions_->openSlate(activate); }

void AppDelegate::beginSlateDictation(bool handsFree) { slateActions_->beginSlateDictation(handsFree); }

void AppDelegate::hideCommandBarAtOnce() { commandBar_->hideCommandBarAtOnce(); }

void AppDelegate::endCommandInputDictating() { commandBar_->endCommandInputDictating(); }

void AppDelegate::refreshCommandBarVisibility() { commandBar_->refreshCommandBarVisibility(); }

// --- Permissions ----------------------------------------------------------------------------------

// The hold key's watch and the synthesized keys need XInput and XTest, the focused field's reads the
// accessibility bus; there is no prompt for them. The last answer, and a fresh read asked for the next.
bool AppDelegate::isTrustedForAccessibility() {
    permissionProbe_->resample();
    return permissionProbe_->states().accessibility;
}

void AppDelegate::promptForAccessibilityTrust() {
    if (std::exchange(noAccessibilityPromptLogged_, true)) return;
    log_.notice("no accessibility prompt on this desktop: the shortcuts wait for XInput 2 and XTest");
}

// The sound server gives any client that reaches it the microphone. The last answer, and a fresh read
// asked for the next.
bool AppDelegate::isMicrophoneAuthorized() {
    permissionProbe_->resample();
    return permissionProbe_->states().microphone;
}

void AppDelegate::requestMicrophonePermission(std::function<void(bool granted)> done) {
    capture_->requestMicPermission(std::move(done));
}

// Authorised exactly when the on-device model is installed: there is no prompt on this desktop.
void AppDelegate::requestSpeechPermission(std::function<void()> done) {
    PartialsRecognizer::requestPermission(*speechRecognition_, [done = std::move(done)](bool) { done(); });
}

// The switch's session-bus calls are bounded but may take their bound: they run on their own queue.
void AppDelegate::turnOnAccessibility(std::function<void(AccessibilitySwitchOutcome)> done) {
    accessibilitySwitchQueue_->post([toggle = accessibilitySwitch_, done = std::move(done)] {
        const auto outcome = toggle->turnOn();
        Log("com.scrivet.mac", "permissions").notice("accessibility switch " + Log::kv("outcome", toRaw(outcome)));
        done(outcome);
    });
}

bool AppDelegate::canOpenSettings(DesktopSettingsPage page) { return desktopSettings_->canOpen(page); }

void AppDelegate::openSettings(DesktopSettingsPage page) { (void)desktopSettings_->open(page); }

void AppDelegate::installFnTap() {
    if (hotkeys_) (void)hotkeys_->installFnTap();
}

// Activation brings the account's dictation languages in (none without a session).
void AppDelegate::pullDictationLanguages() {
    if (const auto engine = syncSession_->syncEngine()) engine->pullDictationLanguages([engine] {});
}

// --- Durable takes, routing hint --------------------------------------------------------------------

// Network paths, wakes and activation give the durable takes their next step (nothing while durable
// takes are switched off); a usable network path also ends the back-offs the takes wait out.
void AppDelegate::resumeDurableWork(const std::string& trigger) {
    if (!durableCoordinator_) return;
    log_.info("durable resume " + Log::kv("trigger", trigger));
    if (trigger == "path")
        durableCoordinator_->networkReturned();
    else
        durableCoordinator_->resume(DurableRetryTrigger::automatic);
}

// --- Account transitions ----------------------------------------------------------------------------

void AppDelegate::fenceAndPurgeDurability() { controller_->fenceAndPurgeDurability(); }

void AppDelegate::cancelRealtimeTake() { controller_->cancelRealtimeTake(); }

void AppDelegate::resetPipeline() { controller_->resetPipeline(); }

void AppDelegate::wipeRoutingCache() { routingCache_->wipe(); }

// The realtime takes' checkpoints hold the previous account's transcripts.
void AppDelegate::wipeRealtimeCheckpoints() { MacSonioxCheckpointStore::wipeAll(); }

void AppDelegate::wipeSlateStore() { slateStore_->store().wipeAll(); }

// The next account never sees the previous one's transforms, nor a refresh of them still on its way.
void AppDelegate::clearTransforms() { transformStore_->clear(); }

// The account's custom transforms are loaded on a worker as its session starts; a failed refresh keeps
// the cached list (the store logs it).
void AppDelegate::startSyncSession(bool rotateDurabilitySession) {
    syncSession_->startSyncSession(rotateDurabilitySession);
    if (!isSignedIn()) return;
    transformTasks_->spawn([store = transformStore_](const CancelToken& token) { store->refresh(token); });
}

void AppDelegate::stopSyncEngine() { syncSession_->stopSyncEngine(); }

void AppDelegate::dropSyncEngine() { syncSession_->dropSyncEngine(); }

void AppDelegate::requestSonioxHintRefresh(const std::string& trigger, bool bypassFloor) {
    syncSession_->requestSonioxHintRefresh(trigger, bypassFloor);
}

// --- The sync session's neighbours ----------------------------------------------------------------

// The engine reaches the history's clips, and the take controller learns from corrections for its
// account.
void AppDelegate::attachSyncEngine(std::weak_ptr<SyncEngine> engine, const std::string& ownerID,
                                   const Uuid& sessionGenerationID) {
    learningSync_ = makeLearningSyncEngine(engine);
    controller_->setSyncEngine(learningSync_);
    controller_->setCorrectionLearningAccount(ownerID, sessionGenerationID);
    history_->setSyncEngine(std::move(engine));
}

void AppDelegate::detachSyncEngine() {
    history_->setSyncEngine({});
    learningSync_.reset();
    controller_->setCorrectionLearningAccount(std::nullopt, std::nullopt);
}

void AppDelegate::setOnSonioxHintStale(std::function<void()> hook) { controller_->setSonioxHintStaleHandler(std::move(hook)); }

// Both do nothing while durability is off.
void AppDelegate::prewarmStorageAdmissionIfAging() { controller_->prewarmStorageAdmissionIfAging(); }

void AppDelegate::sweepSonioxCheckpointOrphansIfDue(Date now) { controller_->sweepSonioxCheckpointOrphansIfDue(now); }

std::shared_ptr<SlateStore> AppDelegate::slateStore() { return slateStore_->sharedStore(); }

// Blank notes an earlier session left behind go once the Slate's hooks reach the engine, so that
// their deletions are tombstoned.
void AppDelegate::sweepStaleDiscardableBlanks() { slateStore_->store().sweepStaleDiscardableBlanks(); }

void AppDelegate::observeProfileForNamePrompt() { namePrompt_->observeProfileForNamePrompt(); }

// --- Demo -------------------------------------------------------------------------------------------

void AppDelegate::setTakeState(const TakeState& state) { controller_->state.set(state); }

void AppDelegate::setListenNotice(std::optional<ListenNotice> notice) { controller_->listenNotice.set(std::move(notice)); }

void AppDelegate::setInputLevel(float level) { controller_->inputLevel.set(level); }

// A state written here (the demo's scripted take) may displace the slow-engage notice.
void AppDelegate::retireEngageEducationIfDisplaced() { controller_->retireEngageEducationIfDisplaced(); }

void AppDelegate::openDashboard() { openDashboard(std::nullopt, std::nullopt); }

// --- Termination ------------------------------------------------------------------------------------

// A take still recording is stopped as terminated (the microphone is released) and, when durable, sealed
// for recovery at the next launch.
void AppDelegate::prepareForTermination() { controller_->prepareForTermination(); }

} // namespace scrivet
