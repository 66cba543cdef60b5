/*
 * Builds the application's parts in one constructor and hands each the earlier ones it works with:
 * queues and stores first, then account, audio capture and the take controller, then overlays,
 * shortcuts, onboarding, dashboard and the sync session. Many parts get a reference, a raw pointer
 * or a smart pointer copied at that moment, so the order of construction carries meaning, and a
 * step moved up may hand over a null. Shared state such as the main queue, clock, HTTP client and
 * account store runs through nearly all of it. The destructor stops work in its own order before
 * the members themselves go. Small adapters let the post-take hooks, dashboard and command bar
 * reach the delegate without owning it.
 */
#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "ScrivetMac/Delegate/AppDelegateNeighbours.hpp"
#include "ScrivetMac/Delegate/ControllerOverlayTake.hpp"
#include "Platform/Linux/MainQueue/QtMainQueue.hpp"
#include "ScrivetMac/Realtime/MacSonioxCheckpointStore.hpp"
#include "ScrivetMac/Realtime/MacSonioxTakeCoordinatorFactory.hpp"
#include "ScrivetMac/Realtime/SonioxHintRefreshGate.hpp"
#include "ScrivetMac/Realtime/SonioxRoutingCache.hpp"

#include "ScrivetMac/Controller/BackendTakePipeline.hpp"
#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Controller/TakeHistory.hpp"
#include "ScrivetMac/Durability/MacDestinationLease.hpp"
#include "ScrivetMac/Durability/MacDurableTakeCoordinator.hpp"
#include "ScrivetMac/Audio/AudioCapture.hpp"
#include "ScrivetMac/Audio/PartialsRecognizer.hpp"
#include "ScrivetMac/Hotkey/HotkeyManager.hpp"
#include "ScrivetMac/Insertion/Linux/DesktopInsertion.hpp"
#include "ScrivetMac/Notices/AppNotificationHandlers.hpp"
#include "ScrivetMac/Instance/SingleInstance.hpp"
#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/LivePreviewPanel.hpp"
#include "ScrivetMac/Overlay/OverlayPanel.hpp"
#include "ScrivetMac/Overlay/OverlayViewModel.hpp"
#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"
#include "ScrivetMac/Overlay/ToastPanel.hpp"
#include "ScrivetMac/Services/DictionaryServiceProvider.hpp"
#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"
#include "ScrivetMac/Gallery/UIGallery.hpp"
#include "ScrivetMac/Dashboard/Pages/SectionPages.hpp"
#include "ScrivetMac/Account/LocalAccountData.hpp"
#include "ScrivetMac/Controller/PostTakeHooks.hpp"
#include "ScrivetMac/Tray/StatusItem.hpp"
#include "ScrivetMac/Account/NamePromptView.hpp"
#include "ScrivetMac/Account/SignInAuth.hpp"
#include "ScrivetMac/Onboarding/OnboardingView.hpp"
#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"
#include "ScrivetMac/Delegate/BackendNoteRefiner.hpp"
#include "ScrivetMac/Delegate/BackendNoteTitler.hpp"
#include "ScrivetMac/Slate/SlateStoreNotebook.hpp"
#include "ScrivetMac/Slate/SlateActions.hpp"

#include "Platform/Linux/Appearance/DesktopAppearance.hpp"
#include "Platform/Linux/Memory/QuietTrimmer.hpp"
#include "Platform/Linux/Memory/WorkingSet.hpp"
#include "Platform/Linux/Accessibility/AccessibilityBus.hpp"
#include "Platform/Linux/Audio/PulseAudioHardware.hpp"
#include "Platform/Linux/Instance/DBusInstanceBus.hpp"
#include "Platform/Linux/Instance/QuitSignals.hpp"
#include "Platform/Linux/LoginItem/AutostartEntry.hpp"
#include "Platform/Linux/LoginItem/AutostartLoginItem.hpp"
#include "Platform/Linux/PrimarySelection/QtPrimarySelection.hpp"
#include "Platform/Linux/Sound/PulseSoundPlayer.hpp"
#include "Platform/Linux/Speech/OnDeviceSpeechRecognition.hpp"
#include "Platform/Linux/Workspace/DesktopSettingsTools.hpp"
#include "Platform/Linux/X11/X11GlobalShortcuts.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Account/SupabaseAuth.hpp"
#include "ScrivetCore/Backend/BackendProvider.hpp"
#include "ScrivetCore/Backend/LatencyBenchmarkTransport.hpp"
#include "ScrivetCore/Model/LatencyBenchmark.hpp"
#include "ScrivetCore/Model/LatencyReportSlot.hpp"
#include "ScrivetCore/Net/HttpClient.hpp"
#include "ScrivetCore/Net/WebSocketClient.hpp"
#include "ScrivetCore/Pipeline/Soniox/SonioxContextSuppressionStore.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SonioxContextSuppressionStoreUpkeep.hpp"
#include "ScrivetCore/Store/DeviceKeySaltStore.hpp"
#include "ScrivetCore/Store/EngageEducationDefaultsStore.hpp"
#include "ScrivetCore/Store/QaHoleDefaults.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SupportDir.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"
#include "ScrivetCore/Transforms/TransformStore.hpp"

#include <atomic>
#include <QObject>

namespace scrivet {
namespace {

// The latency benchmark's run label, resolved as a release build: the application never has one.
std::optional<std::string> latencyBenchmarkRunLabel(const ProcessEnvironment& environment) {
    // The false argument stands for the release build, whatever build this is. The function is
    // handed to isolatedStoreBaseURL as a callback, so an empty result is how it learns that there
    // is no benchmark run.
    const auto configuration = LatencyBenchmarkRunConfiguration::resolve(environment, false);
    if (!configuration) return std::nullopt;
    return configuration->runLabel;
}

// The per-take latency trace's switch, as LatencyInstrumentation::isEnabled reads it from the process.
bool latencyTraceSwitchedOn(const std::map<std::string, std::string>& environment) {
    // The lookup uses find because the map is const and a missing name must read as off. Just the
    // exact text "1" switches the trace on: "true", "0", " 1" and an empty value all leave it off.
    const auto found = environment.find("VELMORA_LATENCY_TRACE");
    return found != environment.end() && found->second == "1";
}

} // namespace

// The post-take hooks' view of the application: the delegate while it lives.
struct AppDelegate::Hooks final : PostTakeHookHost {
    // Copies the shared pointer at once, so slateRefiner_ must be set before the hooks are made. A
    // refiner assigned to the delegate later would not be seen here, and an early construction
    // would leave liveRefiner null for applyLiveAutoTransform to dereference.
    explicit Hooks(AppDelegate& app) : app(app), liveRefiner(app.slateRefiner_) {}
    AppDelegate& app;
    // Read on the take's worker: set here once and never changed.
    const std::shared_ptr<NoteRefiner> liveRefiner;

    bool isSignedIn() const override { return app.isSignedIn(); }
    // Read from the settings at each call, so a changed choice counts from the next time the hooks
    // ask.
    std::string autoApplyTransformSetting() const override { return app.settings().autoApplyTransform; }
    // From the list the last refresh cached. An id the list lacks (deleted elsewhere, or the list not
    // loaded yet) leaves the take untransformed: logged once for each such id in a row.
    std::optional<std::string> customTransformPrompt(const std::string& id) const override {
        // A hit also clears the remembered id. If the same transform disappears from the cache
        // later, that new loss is logged again instead of being taken for the old one.
        if (auto found = app.transformStore_->transform(id)) {
            unknownLogged.reset();
            return std::move(found->prompt);
        }
        // An empty optional differs from every string, so the first unknown id is logged, even an
        // empty one. For the ids A, A, B, A the log gets three lines: the second A is skipped, and
        // the last one counts again because B replaced it.
        if (unknownLogged != id) {
            unknownLogged = id;
            // The id is cut to 64 characters to bound the log line. The cached count helps to tell
            // a list that is still empty from one that lacks just this id.
            app.log_.notice("auto transform unknown " + Log::kv("id", id.substr(0, 64)) + " " +
                            Log::kv("cached", app.transformStore_->transforms().size()) + " text=untransformed");
        }
        return std::nullopt;
    }
    // The id last logged as unknown; main thread.
    mutable std::optional<std::string> unknownLogged;
    // A durable take's transform runs under the take's own account, whoever is signed in now.
    std::shared_ptr<NoteRefiner> makeRefiner(std::shared_ptr<TokenProvider> tokens) override {
        // Makes a new client for each call, tied to the token source passed in. Using liveRefiner
        // here would send the request under the session manager's current account instead.
        return std::make_shared<BackendNoteRefiner>(app.auth_->config(), std::move(tokens), app.http_, app.clock_);
    }
    // The title client over the backend, with the session manager as its token source.
    std::shared_ptr<NoteTitler> makeTitler() override {
        return std::make_shared<BackendNoteTitler>(app.auth_->config(), app.auth_->sessionManager(), app.http_,
                                                   app.clock_);
    }
    // The built-in transform by its wire name, a custom one as "custom" with its prompt as the instruction.
    std::string applyLiveAutoTransform(const std::string& text, const std::optional<DestinationContext>& context,
                                       const PostCleanupTransform& resolution, const CancelToken& token) override {
        // Uses the refiner copied at construction and reads no delegate member, which is what lets
        // it run on the take's worker while the main thread works with the delegate.
        return refineBy(*liveRefiner, text, resolution, context, token);
    }
};

std::unique_ptr<OnboardingWindow> AppDelegate::makeOnboardingWindow(OnboardingViewInputs inputs) const {
    // The scrivet:: prefix is needed: inside the class the plain name finds this member function,
    // which hides the free function of the same name.
    return scrivet::makeOnboardingWindow(std::move(inputs), *appearance_);
}

// Called through the factory lambda given to dashboard_, so the members it dereferences must be
// set by the time a window is made. Only shortcuts_ may be null here, and the key lookup checks
// for that.
std::unique_ptr<DashboardViewWindow> AppDelegate::makeDashboardWindow(DashboardRouter& router, AccountCardActions& account,
                                                                      DashboardPageActions actions) {
    // One neighbour object fills four roles here: take state, permissions, shortcut recording and
    // history desktop. The input device callback holds its own share of the capture, while the key
    // callback holds just the delegate and must not be called after it is gone.
    DashboardPageInputs pageInputs{
        .store = *store_,
        .router = router,
        .notifications = *notifications_,
        .slate = slateStore_->store(),
        .takeState = *dashboardNeighbour_,
        .defaults = *defaults_,
        .clock = clock_,
        .mainQueue = *mainQueue_,
        .appearance = *appearance_,
        .permissions = *dashboardNeighbour_,
        .shortcutRecording = *dashboardNeighbour_,
        .historyDesktop = *dashboardNeighbour_,
        .inputDevices = [capture = capture_] { return capture->inputDevices(); },
        .keyLayout = keyLayout(),
        // A recorded key is read by the X server's keymap; without one no key is stored.
        .storedKeyCode = [this](std::uint32_t native) -> std::optional<std::uint32_t> {
            // Checked at each call because shortcuts_ stays null when no X server answered at
            // launch. The empty result then tells the page that the key cannot be stored.
            return shortcuts_ ? shortcuts_->storedKeyCode(native) : std::nullopt;
        },
    };
    // The pages are made while the window's inputs are filled in, and pageInputs is moved from in
    // that step, so it must not be used afterwards.
    return std::make_unique<DashboardViewWindow>(DashboardViewWindow::Inputs{
        .router = router,
        .store = *store_,
        .account = account,
        .appearance = *appearance_,
        .pages = makeDashboardPages(std::move(pageInputs), actions),
        .defaults = defaults_.get(),
        .clock = &clock_,
        .mainQueue = mainQueue_.get(),
    });
}

// The order below follows who needs whom. Before moving a line, check which members its arguments
// read: many are dereferenced or copied on the spot, and a smart pointer copied while null stays
// null in the part that received it.
AppDelegate::AppDelegate(AppLaunch launch, CommandBarPanelsMaker makeCommandBarPanels)
    : launch_(std::move(launch)) {
    qtContext_ = std::make_unique<QObject>();
    // Comes before the stores, capture, controller and panels, which take the queue by reference
    // or raw pointer and so rely on it outliving them.
    mainQueue_ = std::make_unique<QtMainQueue>();
    worker_ = std::make_shared<SerialQueue>("com.scrivet.mac.worker");
    notifications_ = std::make_shared<NotificationCenter>();
    http_ = makeCurlHttpClient();
    appearance_ = std::make_unique<DesktopAppearance>();
    supportFolder_ = SupportDir::url(SupportDir::applicationSupport(launch_.environment));
    // Empty when the launch asks for no isolated folder. That one value then steers the defaults
    // file, the store folder and the account store, so a change to it moves all three together.
    storeBase_ = isolatedStoreBaseURL(launch_.arguments, launch_.environment, std::filesystem::temp_directory_path(),
                                      latencyBenchmarkRunLabel);
    // The gallery's windows keep their frames and flags beside its stores, never in the user's defaults.
    defaults_ = std::make_unique<UserDefaults>(launchRoad(launch_.arguments) == LaunchRoad::gallery && storeBase_
                                                   ? *storeBase_ / "defaults.json"
                                                   : UserDefaults::standardFile(launch_.environment));
    routingCache_ = std::make_shared<SonioxRoutingCache>();
    hintGate_ = std::make_unique<SonioxHintRefreshGate>();

    // The store's files, the realtime context suppression and the Slate's notes share one folder.
    const std::filesystem::path storeFolder = storeBase_ ? *storeBase_ : SupportDir::url();
    // One suppression store: learning and the sync engine clear and prune it through the store, the
    // realtime route reads its snapshot and the passive evidence records into it.
    auto suppression = SonioxContextSuppressionStoreUpkeep::open(storeFolder);
    // The options are moved into the store below, so each field has to be set before that line.
    AppStore::Options storeOptions;
    storeOptions.baseURL = storeFolder;
    storeOptions.sonioxContextSuppression = suppression;
    store_ = std::make_unique<AppStore>(std::move(storeOptions), clock_, *mainQueue_, *notifications_);
    // Gets storeBase_ as it stands, which may be empty, while the stores above and below get
    // storeFolder with its fallback already applied.
    auth_ = AuthStore::create({.config = BackendConfig::resolved(),
                               .http = http_,
                               .clock = &clock_,
                               .mainQueue = mainQueue_.get(),
                               .notifications = notifications_,
                               .sessionStore = nullptr,
                               .baseURL = storeBase_});
    // Has to run before history_ and the controller are made, since both receive a copy of
    // durableCoordinator_. It also comes before the reads of benchmarkDurabilityRoot_ and
    // durableRetry_ further down.
    buildDurableTakes();

    // The controller gets raw pointers into this object, and several callbacks capture its
    // address. It must therefore stay the same object for as long as the controller can call them.
    insertion_ = std::make_unique<DesktopInsertion>(clock_, *mainQueue_, clock_);
    // The device-pair keys keep their salt in the user defaults, so per-device state survives a relaunch.
    capture_ = AudioCapture::make({std::make_shared<PulseAudioHardware>(clock_), &clock_, mainQueue_.get(),
                                   std::make_shared<OpaqueDeviceKey>(std::make_shared<DeviceKeySaltStore>(*defaults_)),
                                   {}, QaHoleDefaults::requestReader(*defaults_), nullptr, {}});
    // The Slate's notes live beside the other store files.
    slateStore_ = std::make_shared<SlateStoreNotebook>(
        SlateNotesStore::create({.baseURL = storeFolder}, clock_, *mainQueue_));
    // Takes the store, queue and clock as raw pointers but shares the session manager, HTTP client
    // and durable coordinator. It is made before the controller, which receives it among its
    // dependencies.
    history_ = TakeHistory::make({.store = store_.get(),
                                  .mainQueue = mainQueue_.get(),
                                  .clock = &clock_,
                                  .sessions = auth_->sessionManager(),
                                  .config = auth_->config(),
                                  .http = http_,
                                  .durability = durableCoordinator_,
                                  .encode = {}});
    // The on-device recognizer loads its model on its own thread at the first take.
    speechRecognition_ = OnDeviceSpeechRecognition::make(launch_.environment, clock_);
    // Gathers all that the controller is made from. Raw pointers and captured addresses in here
    // are borrowed from the delegate's members; the shared pointers keep their objects alive on
    // their own.
    DictationController::Dependencies controllerDependencies{
        .mainQueue = mainQueue_.get(),
        .clock = &clock_,
        .store = store_.get(),
        .sessions = auth_->sessionManager(),
        .capture = capture_,
        .partials = PartialsRecognizer::make(*speechRecognition_),
        .makePipeline = makeBackendTakePipelineFactory(
            {auth_->config(), http_, &clock_,
             [cache = routingCache_]() -> std::shared_ptr<MacSonioxRoutingCache> { return cache; }, std::nullopt}),
        .finishing = nullptr,
        .soundPlayer = std::make_shared<PulseSoundPlayer>(),
        .durability = durableCoordinator_,
        .sonioxRouting = routingCache_,
        // Used only for a durable take whose route decision attempts the realtime route; its folders
        // live in the support folder's "soniox-takes".
        .makeSonioxCoordinator = makeMacSonioxTakeCoordinatorFactory({auth_->config(), http_, &clock_, std::nullopt, {}}),
        .accessibility = &insertion_->accessibility(),
        .workspace = &insertion_->workspace(),
        .readDestinationContext = [insertion = insertion_.get()] { return insertion->contextReader().read(); },
        .captureDestinationLease =
            [insertion = insertion_.get(), &clock = clock_](const CancelToken& token) {
                // A reader is made for each call and holds no state between calls. What the later
                // check compares against is therefore carried wholly by the lease that this
                // capture returned.
                return MacDestinationLeaseReader(insertion->accessibility(), insertion->workspace(), clock)
                    .capture(token);
            },
        .leaseStillCurrent =
            [insertion = insertion_.get(), &clock = clock_](const MacDestinationLease& lease) {
                // Reads the same accessibility and workspace objects as the capture did, so both
                // answers describe the same desktop.
                return MacDestinationLeaseReader(insertion->accessibility(), insertion->workspace(), clock)
                    .isStillCurrent(lease);
            },
        .inserter = &insertion_->inserter(),
        .keys = &insertion_->keys(),
        .slate = slateStore_,
        .history = history_,
        .notifications = notifications_.get(),
        .contextSuppression = [suppression] { return suppression->store().snapshot(); },
        .latencyTraceEnabled = latencyTraceSwitchedOn(launch_.environment),
        .platform = "linux",
        .engageEducationStore = std::make_shared<EngageEducationDefaultsStore>(*defaults_),
        .fieldAccess = &insertion_->fieldAccess(),
        .sweepSonioxCheckpointOrphans = MacSonioxCheckpointStore::sweepOrphans,
    };
    // The durable coordinator's acknowledge and delete requests, and its retries.
    controllerDependencies.backendConfig = auth_->config();
    // The benchmark's own session is preferred when the launch environment configures one.
    // Otherwise the pointer is null and the shared HTTP client takes its place, so the controller
    // gets a session either way.
    controllerDependencies.backendSession = LatencyBenchmarkTransport::sessionIfConfigured(launch_.environment);
    if (!controllerDependencies.backendSession) controllerDependencies.backendSession = http_;
    controllerDependencies.benchmarkDurabilityRoot = benchmarkDurabilityRoot_;
    controllerDependencies.durableRetry = durableRetry_;
    // The dependencies are moved in here, so every field assigned one by one above has to come
    // earlier. A field set after this line would not reach the controller.
    controller_ = DictationController::make(std::move(controllerDependencies));
    // Each arbiter question gets its own client whose token source is the account lease.
    controller_->setMakeProposer([config = auth_->config(), http = http_,
                                  clock = &clock_](const std::shared_ptr<OwnerBoundTokenProvider>& lease) {
        // The provider is bound to the lease handed in for this question, not to the session
        // manager, so a change of account does not silently move the question to another user's
        // tokens.
        return std::make_shared<BackendProvider>(config, lease, http, *clock);
    });
    // Wraps the controller for the shortcut triggers and the Slate's actions, which both get a
    // reference to it and so must be made later.
    triggerController_ = makeTriggerController(controller_);

    // Sits between the controller and the command bar: the overlay's take adapter needs
    // controller_, and buildCommandBar dereferences screens_. The notice handlers near the end
    // also need the chip and toast made here.
    buildOverlays();

    // May give null. The launch then goes on without global shortcuts: hotkeys_ stays null too,
    // the triggers are made with that null pointer, and the accessibility read below answers
    // false.
    shortcuts_ = X11GlobalShortcuts::connect(clock_, *mainQueue_);
    if (!shortcuts_) log_.error("no X server for the global shortcuts: they stay off");
    if (shortcuts_) hotkeys_ = std::make_unique<HotkeyManager>(*shortcuts_, clock_, *mainQueue_);
    // The menu's start/stop item and the links need no shortcut manager.
    triggers_ = TakeTriggers::make({*triggerController_, *this, hotkeys_.get(), clock_, *mainQueue_});
    // Both callbacks go back through the delegate, so the status item must not call them once the
    // delegate has begun to go.
    statusItem_ = std::make_unique<StatusItem>(
        *appearance_, [this](StatusMenuAction action, const std::string& object) { menuAction(action, object); },
        [this] { applicationShouldHandleReopen(); });

    // The shortcut trust (XInput 2.2 and XTest) with the accessibility bus answering; the sound server
    // answering a fresh connection; the on-device speech model installed. Read once here, then again on
    // the probe's own queue whenever asked (its end waits for a read in flight).
    permissionProbe_ = std::make_unique<PermissionProbe>(
        PermissionReads{
            .microphone = [&clock = clock_] { return PulseAudioHardware::serverAnswers(clock, std::chrono::seconds(1)); },
            .accessibility =
                [shortcuts = shortcuts_.get(), insertion = insertion_.get()] {
                    // The null check comes first and short-circuits, so without an X server the
                    // answer is false and neither the shortcuts nor the accessibility bus is
                    // asked.
                    return shortcuts != nullptr && shortcuts->isTrusted() && insertion->isAccessibilityAvailable();
                },
            .speechRecognition =
                [speech = speechRecognition_.get()] {
                    // This desktop's seam answers at once (no prompt); a later answer counts at the next read.
                    auto authorized = std::make_shared<std::atomic<bool>>(false);
                    // The callback owns a share of the flag. If the answer comes after this read
                    // has returned, it still writes to live memory; with a plain local variable it
                    // would write to a dead stack slot.
                    speech->requestAuthorization([authorized](SpeechAuthorization status) {
                        authorized->store(status == SpeechAuthorization::authorized);
                    });
                    // Gives the authorized answer only if it has already arrived. The flag starts
                    // as false, so a read that got no answer yet counts as not authorized.
                    return authorized->load();
                },
        },
        std::make_shared<SerialQueue>("com.scrivet.mac.permissions"), *mainQueue_);
    permissions_ = std::make_unique<PermissionsActivation>(*this, clock_, *mainQueue_, supportFolder_);
    accessibilitySwitch_ = std::make_shared<BusAccessibilitySwitch>(AccessibilityBusEnvironment::ofProcess().sessionBusAddress,
                                                                    clock_, std::chrono::seconds(2));
    accessibilitySwitchQueue_ = std::make_shared<SerialQueue>("com.scrivet.mac.accessibility-switch");
    desktopSettings_ = std::make_unique<DesktopSettingsTools>();
    // Without a usable path no login item is made, and loginItem_ stays null. Code that uses it
    // has to check for that.
    if (const auto entry = AutostartEntry::path(getenv("XDG_CONFIG_HOME"), getenv("HOME")))
        loginItem_ = std::make_unique<AutostartLoginItem>(*entry, launch_.executable);
    // Must come before hooks_ and buildCommandBar, which each copy this pointer. The session
    // manager is its token source, in contrast to the refiners that Hooks::makeRefiner binds to
    // one take's tokens.
    slateRefiner_ = std::make_shared<BackendNoteRefiner>(auth_->config(), auth_->sessionManager(), http_, clock_);
    // The user's custom transforms, over the session manager: each request carries the account signed
    // in when it goes.
    transformStore_ = std::make_shared<TransformStore>(auth_->config(), auth_->sessionManager(), http_, clock_);
    transformTasks_ = std::make_unique<TaskScope>("com.scrivet.mac.transforms");
    // Copies slateRefiner_ during construction and reaches transformStore_ through the delegate,
    // so both are set just above.
    hooks_ = std::make_shared<Hooks>(*this);
    postTakeHooks_ = PostTakeHooks::make(hooks_, *mainQueue_);

    accountSession_ = makeAccountSession(auth_);
    localData_ = std::make_unique<LocalAccountData>(*store_, *defaults_, LatencyReportSlot::shared(),
                                                    SupportDir::applicationSupport(launch_.environment));
    // The delegate itself fills four of the six roles. The session and the local data are separate
    // objects and are dereferenced here, so they must be made first.
    transitions_ = std::make_unique<AccountTransitions>(
        AccountTransitions::Neighbours{*this, *accountSession_, *this, *this, *this, *localData_});
    signInAuth_ = std::make_unique<AuthStoreSignIn>(auth_);
    practice_ = makeOnboardingPracticeTake(controller_);
    onboardingNeighbour_ = std::make_unique<OnboardingNeighbour>(*this);
    // Until this line onboarding_ is null, and the overlay's keep-clear callback, installed
    // earlier, reports no area to avoid. The windows themselves come from the two factory
    // callbacks, which read the delegate's members when called.
    onboarding_ = OnboardingWindows::make({
        .host = *onboardingNeighbour_,
        .permissions = *this,
        .practice = *practice_,
        .clock = clock_,
        .mainQueue = *mainQueue_,
        .makeSignInWindow = [this] { return makeSignInWindowHandle(*signInAuth_, *appearance_); },
        .makeOnboardingWindow = [this](OnboardingViewInputs inputs) { return makeOnboardingWindow(std::move(inputs)); },
        .layout = keyLayout(),
    });
    slateNeighbour_ = std::make_unique<SlateNeighbour>(*this);
    slateActions_ = SlateActions::make({*slateNeighbour_, *triggerController_, *slateStore_, clock_, *mainQueue_, worker_});
    // Runs this late because it copies slateRefiner_ and transformStore_ and dereferences screens_
    // and insertion_, all made above.
    buildCommandBar(makeCommandBarPanels);

    // Made before the actions and the window factory, as both use it. makeDashboardWindow passes
    // the same object to the pages in several roles.
    dashboardNeighbour_ = std::make_shared<DashboardNeighbour>(*this);
    dashboardActions_ = std::make_shared<DashboardActions>(dashboardNeighbour_, worker_, *mainQueue_);
    dashboard_ = std::make_unique<Dashboard>(
        *this,
        [this](DashboardRouter& router) {
            // Runs when the dashboard asks for a window, not here. The same actions object serves
            // the account card and the pages, so both act through one worker and one neighbour.
            return makeDashboardWindow(router, *dashboardActions_, DashboardPageActions::of(*dashboardActions_));
        },
        launchRoad(launch_.arguments) == LaunchRoad::demo);
    namePrompt_ = AccountNamePrompt::make({*this, *store_, *defaults_, *mainQueue_, qtNamePromptWindows(*appearance_)});

    // Needs dashboard_ for its router, and borrows the durable coordinator and the hint gate
    // without owning them. The routing cache is the one the controller uses, so what the session
    // puts there is visible to the takes.
    syncSession_ = SyncSession::make({
        .sessions = auth_->sessionManager(),
        .store = *store_,
        .router = dashboard_->router(),
        .controller = *this,
        .host = *this,
        .durable = durableCoordinator_.get(),
        .gate = *hintGate_,
        .routingCache = routingCache_,
        .makeEngine = SyncSession::engineFactory(auth_->config(), *store_, http_,
                                                 {&clock_, mainQueue_.get(), worker_, defaults_.get(), {}, notifications_.get()},
                                                 makeBeastWebSocketClient()),
        .fetchHint = SyncSession::backendHintFetch(auth_->config(), http_, clock_, DictationController::sonioxAppBuild()),
        .clock = clock_,
        .mainQueue = *mainQueue_,
    });

    noticesNeighbour_ = std::make_unique<NoticesNeighbour>(*this);
    // Dereferences chip_ and toast_, so buildOverlays must have run. The destructor calls
    // uninstall explicitly while these targets still exist.
    notices_ = AppNotificationHandlers::make({*store_, *noticesNeighbour_, *noticesNeighbour_, *chip_, *toast_});

    primarySelection_ = std::make_unique<QtPrimarySelection>();
    dictionaryService_ = std::make_unique<DictionaryServiceProvider>(
        *store_, *primarySelection_, *mainQueue_,
        [this](const std::string& message, const std::string& symbol) { showToast(message, symbol); });
}

// Stops work from the outside in: first what can start something new, then the controller, then
// the services it was given. Leaving this to the members' own destruction would tie the order to
// their declaration order in the class.
AppDelegate::~AppDelegate() {
    // Nothing of the application may run once its parts start to go.
    qtContext_.reset();
    // The trimmer's presence marks that there is a subscription to remove. It is removed while the
    // controller is still there and before the trimmer goes, so that a state change cannot reach a
    // destroyed trimmer.
    if (quietTrimmer_) controller_->state.unsubscribe(quietTrimStateID_);
    quietTrimmer_.reset();
    if (trimTasks_) trimTasks_->shutdown();
    if (wakeups_) wakeups_->cancel();
    // The hooks hold a plain reference to the delegate, and others may share ownership of them, so
    // they are shut down explicitly instead of relying on their destructor.
    if (postTakeHooks_) postTakeHooks_->shutdown();
    if (transformTasks_) transformTasks_->shutdown();
    demo_.reset();
    // The bar's copies and requests are cancelled, and its worker drained while what they use lives.
    commandBar_.reset();
    // The bar was handed a copy of this pointer, so it is released first. The reset ends the queue
    // only once no other copy is left.
    commandBarWorker_.reset();
    slateActions_.reset();
    // Borrowed the router, the gate and the raw durable pointer, so it goes here in the body,
    // while all of them still exist.
    syncSession_.reset();
    // Each token is given back to the same centre, so a notification posted during the remaining
    // steps does not call into a delegate that is half gone.
    for (const auto token : notificationTokens_) notifications_->removeObserver(token);
    if (notices_) notices_->uninstall();
    // Goes before the controller's shutdown, so that a shortcut cannot start a take on a
    // controller that is already closing.
    triggers_.reset();
    // The controller was given the history, the capture and the account's session manager. It is
    // shut down before them, so its last work still finds them usable; the account store comes
    // last because the history uses its sessions too.
    if (controller_) controller_->shutdown();
    if (history_) history_->shutdown();
    if (capture_) capture_->settle();
    if (auth_) auth_->shutdown();
}

void AppDelegate::buildCommandBar(const CommandBarPanelsMaker& makePanels) {
    // An empty maker leaves panels null, and the wiring is still built with that null pointer. The
    // references passed to a real maker are the delegate's own members, which the destructor
    // outlives by resetting the bar in its body.
    std::shared_ptr<CommandBarPanels> panels =
        makePanels ? makePanels({clock_, *mainQueue_, *screens_, *appearance_, insertion_->accessibility()}) : nullptr;
    commandBarNeighbour_ = std::make_unique<CommandBarNeighbour>(*this);
    // The bar has its own serial queue, so its work does not wait behind requests on worker_, and
    // the destructor can drop it separately.
    commandBarWorker_ = std::make_shared<SerialQueue>("com.scrivet.mac.commandbar");
    // The closure holds its own share of the refiner, so a request still running keeps it alive.
    // The arguments pass through unchanged, including the cancel token, which is how a cancelled
    // request reaches the refiner.
    RefineFunction refine = [refiner = slateRefiner_](const std::string& text, const std::optional<std::string>& instruction,
                                                      const std::string& transform,
                                                      const std::optional<DestinationContext>& context,
                                                      const CancelToken& token) {
        return refiner->refine(text, instruction, transform, context, token);
    };
    commandBar_ = std::make_unique<CommandBarWiring>(CommandBarWiring::Dependencies{
        *commandBarNeighbour_, *commandBarNeighbour_, insertion_->workspace(), std::move(panels), transformStore_,
        std::move(refine), clock_, *mainQueue_, commandBarWorker_});
}

// Each object is built on references to the ones before it: the take adapter feeds the view model,
// the window draws from the view model, and the panel drives the window. Swapping two of these
// lines would dereference a null pointer.
void AppDelegate::buildOverlays() {
    screens_ = makeDesktopScreens();
    overlayTake_ = std::make_unique<ControllerOverlayTake>(controller_);
    overlayView_ = std::make_unique<OverlayViewModel>(*overlayTake_, clock_, *mainQueue_);
    overlayWindow_ = makeOverlayWindow(*overlayView_, clock_, *mainQueue_, *appearance_);
    overlay_ = std::make_unique<OverlayPanel>(*overlayWindow_, *screens_, *overlayTake_, clock_, *mainQueue_);
    // Onboarding's buttons sit where the overlay would during and after the practice take.
    overlay_->setKeepClear([this]() -> std::optional<PanelRect> {
        // The frame is asked for at each call, so the area follows the window as it moves. There
        // is no area both before onboarding_ exists and while it reports no window frame.
        const auto frame = onboarding_ ? onboarding_->onboardingWindowFrame() : std::nullopt;
        if (!frame) return std::nullopt;
        return PanelRect{double(frame->x), double(frame->y), double(frame->width), double(frame->height)};
    });
    toastWindow_ = makeToastWindow(*appearance_);
    toast_ = std::make_unique<ToastPanel>(*toastWindow_, *screens_, clock_, *mainQueue_);
    chipWindow_ = makeLearnedChipWindow(*appearance_);
    // The motion setting is passed as a callback and not as a value, so a change on the desktop
    // can count for a later chip without making the panel anew.
    chip_ = std::make_unique<LearnedChipPanel>(*chipWindow_, *screens_, clock_, *mainQueue_,
                                               [appearance = appearance_.get()] { return appearance->reduceMotion(); });
    // The live preview's panel is made by ensureLivePreviewPanel (the state observer asks at launch).
}

void AppDelegate::showToast(const std::string& message, const std::string& symbol) { toast_->show(message, symbol); }

} // namespace scrivet
