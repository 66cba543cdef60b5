#pragma once
// The tray application's delegate: it owns, for the life of the process, the stores, the take
// controller, the overlays, the status item, the shortcuts, the windows, the account transitions and
// the desktop services, builds them at construction (starting nothing), and wires them together at
// launch. Every narrow host interface the parts ask of the application is answered here.
//
// Files:
//   AppDelegate.cpp        construction of the owned objects
//   AppDelegateLaunch.cpp  the launch roads, the single-instance hand-off, reopen and termination
//   AppDelegateMenu.cpp    the status menu's state and its actions
//   AppDelegateHosts.cpp   the answers to the parts' host interfaces
//   AppDelegateDurableTakes.cpp  the durable take coordinator behind its switch, and its wake-ups
//
// Thread safety: main thread only; what other threads deliver comes through the main queue.

#include "ScrivetMac/Launch/LaunchPlan.hpp"
#include "ScrivetMac/Demo/DemoMode.hpp"
#include "ScrivetMac/Sync/SyncSession.hpp"
#include "ScrivetMac/Account/AccountTransitions.hpp"
#include "ScrivetMac/Dashboard/Dashboard.hpp"
#include "ScrivetMac/Launch/PermissionProbe.hpp"
#include "ScrivetMac/Launch/PermissionsActivation.hpp"
#include "ScrivetMac/Tray/StatusMenuModel.hpp"
#include "ScrivetMac/Triggers/TakeTriggers.hpp"
#include "ScrivetMac/Instance/Termination.hpp"
#include "ScrivetMac/Account/AccountNamePrompt.hpp"
#include "ScrivetMac/Durability/DurableWakeups.hpp"
#include "ScrivetMac/Delegate/DesktopCommandBarPanels.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;

namespace scrivet {

class QuietTrimmer;
class WorkingSetTrimmer;

class AccessibilitySwitch;
class AccountCardActions;
class DesktopSettings;
class SerialQueue;
class AppStore;
class CommandBarWiring;
class AudioCapture;
class AuthStore;
class AuthStoreSignIn;
class Clock;
class ControllerOverlayTake;
class MacDurableRetryServices;
class MacDurableTakeCoordinator;
class DashboardActions;
struct DashboardPageActions;
class DashboardViewWindow;
class DesktopAppearance;
class DesktopInsertion;
class DictationController;
class DictionaryServiceProvider;
class DBusInstanceBus;
class GlobalShortcuts;
class HotkeyManager;
class HttpClient;
class AppNotificationHandlers;
class LearnedChipPanel;
class LearningSyncEngine;
class LearnedChipWindow;
class LivePreviewPanel;
class LivePreviewWindow;
class LoginItemService;
class NoteRefiner;
class NotificationCenter;
class OverlayPanel;
class OverlayViewModel;
class PanelScreens;
class PanelWindow;
class PostTakeHooks;
class PrimarySelection;
class QuitSignals;
class SlateStoreNotebook;
class SpeechRecognition;
class OnboardingPracticeTake;
class OnboardingWindow;
class OnboardingWindows;
struct OnboardingViewInputs;
class SlateActions;
class StatusItem;
class TakeHistory;
class ToastPanel;
class ToastWindow;
class TriggerController;
class UserDefaults;
class WorkQueue;
class SonioxHintRefreshGate;
class SonioxRoutingCache;
class SystemEvents;
class MainQueue;
class TaskScope;
class TransformStore;
class UIGallery;

// A test's switch: the D-Bus address where its stand-ins for NetworkManager and logind answer. Unset,
// the network path and the wake-ups come from the system bus.
inline constexpr std::string_view systemEventsTestBus = "SCRIVET_TEST_SYSTEM_EVENTS_BUS";

// What the process hands the application.
struct AppLaunch {
    std::vector<std::string> arguments; // without the program's name
    std::map<std::string, std::string> environment;
    // The executable, symbolic links resolved (the single-instance check and the login item use it).
    std::string executable;
};

class AppDelegate final : public TriggerHost,
                          public ActivationHost,
                          public DashboardHost,
                          public AccountWindows,
                          public AccountTakeControl,
                          public AccountCaches,
                          public AccountSyncSession,
                          public NamePromptHost,
                          public SyncTakeController,
                          public SyncSessionHost,
                          public DemoHost,
                          public TerminationController,
                          public WakeupTargets {
public:
    // Needs the QApplication and the X display. Builds the owned objects; starts nothing. The command
    // bar's windows come from `makeCommandBarPanels` (the tray application's launch passes the desktop's);
    // without it the bar is not built (logged once).
    explicit AppDelegate(AppLaunch launch, CommandBarPanelsMaker makeCommandBarPanels = nullptr);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch sequence; false when the launch was handed to the running copy (the process ends).
    bool applicationDidFinishLaunching();
    // A second launch handed its activation here, or the user clicked the tray icon.
    void activateFromDuplicateLaunch();
    void applicationShouldHandleReopen();
    // URLs from a second launch or the desktop's scheme handler.
    void openURLs(const std::vector<std::string>& urls);
    // Runs the termination steps once, whichever way the quit came.
    void applicationWillTerminate();

    // --- Windows and menu -------------------------------------------------------------------------
    void openDashboard(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm);
    void openSignIn() override;
    void closeSignIn() override;
    void openOnboarding(OnboardingStep step);
    void closeDashboard() override;
    void rebuildMenu() override;
    void menuAction(StatusMenuAction action, const std::string& representedObject);
    void showToast(const std::string& message, const std::string& symbol);

    // --- TriggerHost ----------------------------------------------------------------------------------
    void openSignInToDictate() override;
    bool isSignedIn() const override;
    bool isOnboardingOpen() const override;
    Settings settings() const override;
    FormattingMode cycleFormattingMode() override;
    bool isSlatePanelVisible() const override;
    void orderOutSlate() override;
    void openSlate(bool activate) override;
    void beginSlateDictation(bool handsFree) override;
    void ensureLivePreviewPanel() override;
    void showOverlay() override;
    void hideOverlay() override;
    void hideCommandBarAtOnce() override;
    void endCommandInputDictating() override;
    void refreshCommandBarVisibility() override;

    // --- ActivationHost -------------------------------------------------------------------------------
    bool isTrustedForAccessibility() override;
    void promptForAccessibilityTrust() override;
    bool isMicrophoneAuthorized() override;
    void requestMicrophonePermission(std::function<void(bool granted)> done) override;
    void requestSpeechPermission(std::function<void()> done) override;
    void turnOnAccessibility(std::function<void(AccessibilitySwitchOutcome)> done) override;
    bool canOpenSettings(DesktopSettingsPage page) override;
    void openSettings(DesktopSettingsPage page) override;
    void installFnTap() override;
    void pullDictationLanguages() override;
    void resumeDurableWork(const std::string& trigger) override;

    // --- WakeupTargets (with resumeDurableWork above and prewarmStorageAdmissionIfAging below) ---------
    void requestSonioxHintRefresh(const std::string& trigger, bool bypassFloor) override;

    // --- DashboardHost, NamePromptHost ----------------------------------------------------------------
    void presentNamePromptIfNeeded() override;
    std::optional<std::string> currentUserId() const override;
    bool isSignInWindowVisible() const override;
    std::shared_ptr<AccountProfileSync> syncEngine() const override;

    // --- AccountWindows, AccountTakeControl, AccountCaches, AccountSyncSession -----------------------
    void dismissLearnedChip() override;
    void closeNamePrompt() override;
    void fenceAndPurgeDurability() override;
    void cancelRealtimeTake() override;
    void resetPipeline() override;
    void wipeRoutingCache() override;
    void wipeRealtimeCheckpoints() override;
    void wipeSlateStore() override;
    void clearTransforms() override;
    void startSyncSession(bool rotateDurabilitySession) override;
    void stopSyncEngine() override;
    void dropSyncEngine() override;

    // --- SyncTakeController, SyncSessionHost ---------------------------------------------------------
    void attachSyncEngine(std::weak_ptr<SyncEngine> engine, const std::string& ownerID,
                          const Uuid& sessionGenerationID) override;
    void detachSyncEngine() override;
    void setOnSonioxHintStale(std::function<void()> hook) override;
    void prewarmStorageAdmissionIfAging() override;
    void sweepSonioxCheckpointOrphansIfDue(Date now) override;
    std::shared_ptr<SlateStore> slateStore() override;
    void sweepStaleDiscardableBlanks() override;
    void observeProfileForNamePrompt() override;

    // --- DemoHost -------------------------------------------------------------------------------------
    void setTakeState(const TakeState& state) override;
    void setListenNotice(std::optional<ListenNotice> notice) override;
    void setInputLevel(float level) override;
    void retireEngageEducationIfDisplaced() override;
    void openDashboard() override;

    // --- TerminationController ------------------------------------------------------------------------
    void prepareForTermination() override;

    // For the tests and the benchmarks.
    AppStore& store() { return *store_; }
    AuthStore& auth() { return *auth_; }
    DictationController& controller() { return *controller_; }
    StatusItem* statusItem() { return statusItem_.get(); }
    LearnedChipPanel& learnedChip() { return *chip_; }
    // Made once ensureLivePreviewPanel was asked (the state observer asks at launch).
    const LivePreviewPanel* livePreviewPanel() const { return livePreviewPanel_.get(); }
    SlateActions& slateActions() { return *slateActions_; }
    // Listening while durable takes are drained in the background.
    const DurableWakeups* durableWakeups() const { return wakeups_.get(); }
    bool handedOff() const { return handedOff_; }
    // The user's custom transforms as the last refresh cached them.
    const TransformStore& transformStore() const { return *transformStore_; }
    // The command bar's side of the application (its bar absent until launch, and in the gallery,
    // demo and command-line launches).
    CommandBarWiring& commandBar() { return *commandBar_; }
    // --- Durable takes: the coordinator, none while durable takes are switched off ---
    MacDurableTakeCoordinator* durableCoordinator() const { return durableCoordinator_.get(); }

private:
    struct Hooks;
    struct DashboardNeighbour;
    struct NoticesNeighbour;
    struct SlateNeighbour;
    struct OnboardingNeighbour;
    struct CommandBarNeighbour;

    void buildOverlays();
    // The onboarding window's maker, shared by the onboarding windows and the gallery.
    std::unique_ptr<OnboardingWindow> makeOnboardingWindow(OnboardingViewInputs inputs) const;
    // A dashboard window over `router`, its account card answering `account`: the dashboard's one
    // window, and each of the gallery's.
    std::unique_ptr<DashboardViewWindow> makeDashboardWindow(DashboardRouter& router, AccountCardActions& account,
                                                             DashboardPageActions actions);
    // The "--gallery" launch: the appearance SCRIVET_APPEARANCE forces, then the gallery's mode.
    void runGallery();
    StatusMenuState menuState() const;
    // The key labels of the current keyboard layout, for the shortcuts' labels.
    KeyLabels::LayoutText keyLayout() const;
    void runNormalRoad();
    void startQuietTrims();
    // The login item made to follow the "launch at login" setting; a failed change shows in the setting.
    void reconcileLaunchAtLogin();
    bool runHandOff();
    void serveInstanceBus();
    void registerServices();
    void installQuitHandlers();
    void noteTrayShown();
    // Builds the command bar's wiring, starting nothing.
    void buildCommandBar(const CommandBarPanelsMaker& makePanels);
    void quit();

    AppLaunch launch_;
    Log log_{"com.scrivet.mac", "app"};
    // The clock: owned here and declared before everything it is handed to, so it outlives them.
    SystemClock clock_;
    // The main queue: owned here and declared before everything it is handed to, so it outlives them.
    std::unique_ptr<MainQueue> mainQueue_;
    std::shared_ptr<WorkQueue> worker_;
    std::shared_ptr<NotificationCenter> notifications_;
    std::shared_ptr<HttpClient> http_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<DesktopAppearance> appearance_;
    std::optional<std::filesystem::path> storeBase_;
    std::filesystem::path supportFolder_;

    std::unique_ptr<AppStore> store_;
    std::shared_ptr<AuthStore> auth_;
    std::unique_ptr<DesktopInsertion> insertion_;
    std::unique_ptr<SpeechRecognition> speechRecognition_;
    std::shared_ptr<AudioCapture> capture_;
    std::shared_ptr<TakeHistory> history_;
    std::shared_ptr<SlateStoreNotebook> slateStore_;
    std::unique_ptr<SlateNeighbour> slateNeighbour_;
    std::shared_ptr<SlateActions> slateActions_;
    std::shared_ptr<DictationController> controller_;
    // Lets go of the pages that only start-up or a take used, once it has been quiet a while.
    std::unique_ptr<QuietTrimmer> quietTrimmer_;
    std::size_t quietTrimStateID_ = 0;
    std::unique_ptr<TaskScope> trimTasks_; // the trims and prefetches, on a worker
    std::unique_ptr<WorkingSetTrimmer> workingSet_;
    // Learning's face over the account's sync engine; the controller holds it weakly.
    std::shared_ptr<LearningSyncEngine> learningSync_;
    std::unique_ptr<TriggerController> triggerController_;

    std::unique_ptr<PanelScreens> screens_;
    std::unique_ptr<ControllerOverlayTake> overlayTake_;
    std::unique_ptr<OverlayViewModel> overlayView_;
    std::unique_ptr<PanelWindow> overlayWindow_;
    std::unique_ptr<OverlayPanel> overlay_;
    std::unique_ptr<LivePreviewWindow> livePreviewWindow_;
    std::unique_ptr<LivePreviewPanel> livePreviewPanel_;
    std::unique_ptr<ToastWindow> toastWindow_;
    std::unique_ptr<ToastPanel> toast_;
    std::unique_ptr<LearnedChipWindow> chipWindow_;
    std::unique_ptr<LearnedChipPanel> chip_;
    bool noAccessibilityPromptLogged_ = false;

    std::unique_ptr<GlobalShortcuts> shortcuts_;
    std::unique_ptr<HotkeyManager> hotkeys_;
    std::shared_ptr<TakeTriggers> triggers_;
    std::unique_ptr<StatusItem> statusItem_;

    std::unique_ptr<PermissionsActivation> permissions_;
    // The permissions' one answer for the pages, onboarding, the menu and the status file.
    std::unique_ptr<PermissionProbe> permissionProbe_;
    std::unique_ptr<LoginItemService> loginItem_;
    // The desktop's accessibility switch (bounded session-bus calls, made on its own queue) and its
    // settings pages.
    std::shared_ptr<AccessibilitySwitch> accessibilitySwitch_;
    std::shared_ptr<SerialQueue> accessibilitySwitchQueue_;
    std::unique_ptr<DesktopSettings> desktopSettings_;
    std::shared_ptr<Hooks> hooks_;
    std::shared_ptr<PostTakeHooks> postTakeHooks_;
    // The refinement client over the session manager: the Slate's refine action and the live takes'
    // automatic transform (read off the main thread; set once at construction).
    std::shared_ptr<NoteRefiner> slateRefiner_;
    // The user's custom transforms: refreshed on a worker of transformTasks_ when a sync session
    // starts, cleared at sign-out; the post-take hooks read the cached list.
    std::shared_ptr<TransformStore> transformStore_;
    std::unique_ptr<TaskScope> transformTasks_;
    // The command bar: its view of the application, the queue its copies and requests wait on (its own,
    // so that a slow rewrite holds up nobody else), and the wiring with the bar and its flows.
    std::unique_ptr<CommandBarNeighbour> commandBarNeighbour_;
    std::shared_ptr<WorkQueue> commandBarWorker_;
    std::unique_ptr<CommandBarWiring> commandBar_;

    std::unique_ptr<AccountSession> accountSession_;
    std::unique_ptr<AccountLocalData> localData_;
    std::unique_ptr<AccountTransitions> transitions_;
    std::unique_ptr<AuthStoreSignIn> signInAuth_;
    std::unique_ptr<OnboardingPracticeTake> practice_;
    std::unique_ptr<OnboardingNeighbour> onboardingNeighbour_;
    std::shared_ptr<OnboardingWindows> onboarding_;
    std::shared_ptr<DashboardNeighbour> dashboardNeighbour_;
    std::shared_ptr<DashboardActions> dashboardActions_;
    std::unique_ptr<Dashboard> dashboard_;
    std::shared_ptr<AccountNamePrompt> namePrompt_;

    std::shared_ptr<SonioxRoutingCache> routingCache_;
    std::unique_ptr<SonioxHintRefreshGate> hintGate_;
    std::shared_ptr<SyncSession> syncSession_;
    std::unique_ptr<DemoMode> demo_;
    std::unique_ptr<UIGallery> gallery_;
    std::unique_ptr<NoticesNeighbour> noticesNeighbour_;
    std::shared_ptr<AppNotificationHandlers> notices_;

    std::unique_ptr<PrimarySelection> primarySelection_;
    std::unique_ptr<DictionaryServiceProvider> dictionaryService_;
    std::unique_ptr<QObject> servicesObject_;
    std::unique_ptr<DBusInstanceBus> instanceBus_;
    std::unique_ptr<QuitSignals> quitSignals_;
    std::unique_ptr<TerminationSequence> termination_;

    std::vector<std::size_t> notificationTokens_;
    bool handedOff_ = false;
    // The parent and receiver of the delegate's own Qt timers and connections: none of them outlives it.
    std::unique_ptr<QObject> qtContext_;

    // --- Durable takes (AppDelegateDurableTakes.cpp) ---
    // Builds the coordinator when durable takes are switched on; built after the
    // stores, before the history and the controller that use it.
    void buildDurableTakes();
    std::shared_ptr<MacDurableTakeCoordinator> durableCoordinator_;
    std::optional<std::filesystem::path> benchmarkDurabilityRoot_;
    std::shared_ptr<MacDurableRetryServices> durableRetry_;
    // The network path and wake-ups resume the durable takes when they are drained in the background:
    // made at launch, stopped at termination (and first in the destructor). Declared after the events
    // they listen to.
    void startDurableWakeups();
    std::unique_ptr<SystemEvents> systemEvents_;
    std::unique_ptr<DurableWakeups> wakeups_;
    // --- end of durable takes ---
};

// Whether a command-line argument is a URL the desktop's scheme handler passed (`scrivet %u`).
bool isURLArgument(const std::string& argument);

// The tray application: checks the display, makes the QApplication and the delegate, launches and runs
// the event loop. Its exit status.
int runDesktopApplication(AppLaunch launch, std::ostream& err);

} // namespace scrivet
