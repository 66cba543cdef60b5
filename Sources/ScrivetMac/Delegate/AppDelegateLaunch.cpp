#include "ScrivetMac/Delegate/AppDelegate.hpp"

#include "ScrivetMac/CommandBar/CommandBarWiring.hpp"
#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Account/SignInAuth.hpp"
#include "ScrivetMac/Onboarding/OnboardingView.hpp"
#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"
#include "ScrivetMac/Delegate/ControllerOverlayTake.hpp"
#include "ScrivetMac/Gallery/UIGallery.hpp"
#include "ScrivetMac/Instance/SingleInstance.hpp"
#include "ScrivetMac/Notices/AppNotificationHandlers.hpp"
#include "ScrivetMac/Services/DictionaryServiceProvider.hpp"
#include "ScrivetMac/Services/Linux/ServicesBusAdaptor.hpp"
#include "ScrivetMac/Triggers/AppURL.hpp"
#include "ScrivetMac/Launch/LoginLaunch.hpp"
#include "ScrivetMac/Controller/PostTakeHooks.hpp"
#include "ScrivetMac/Tray/StatusItem.hpp"
#include "ScrivetMac/Slate/SlateStoreNotebook.hpp"
#include "ScrivetMac/Slate/SlateActions.hpp"

#include "Platform/Hotkeys/GlobalShortcuts.hpp"
#include "Platform/Linux/Appearance/DesktopAppearance.hpp"
#include "Platform/Linux/Display/X11Connection.hpp"
#include "Platform/Linux/Instance/DBusInstanceBus.hpp"
#include "Platform/Linux/Instance/ExecutablePath.hpp"
#include "Platform/Linux/Instance/QuitSignals.hpp"
#include "Platform/Linux/Memory/QuietTrimmer.hpp"
#include "Platform/Linux/Memory/WorkingSet.hpp"
#include "Platform/LoginItem/LoginItem.hpp"

#include "ScrivetCore/Account/AuthStore.hpp"
#include "ScrivetCore/Model/LatencyBenchmark.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/TaskGroup.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QObject>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>

namespace scrivet {
namespace {

// A take's pages go after the on-device model's release (two quiet minutes), with what it freed.
constexpr Duration quietTrimAfterTake = std::chrono::seconds(135);

// The object path of the desktop services ("Add to Dictionary") on the session bus.
constexpr const char* servicesObjectPath = "/com/scrivet/mac/Services";

// The URLs among the arguments: what the desktop's scheme handler passes (`scrivet %u`).
std::vector<std::string> urlArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> urls;
    for (const auto& argument : arguments)
        if (isURLArgument(argument)) urls.push_back(argument);
    return urls;
}

} // namespace

bool isURLArgument(const std::string& argument) {
    return !argument.starts_with("-") && argument.find("://") != std::string::npos;
}

bool AppDelegate::applicationDidFinishLaunching() {
    // A second copy hands its launch over before it shows a tray icon or grabs the shortcuts, which the
    // running copy holds.
    const LaunchRoad road = launchRoad(launch_.arguments);
    if (road == LaunchRoad::normal && !runHandOff()) return false;

    // Menus and controls.
    statusItem_->setupStatusItem(buildStatusMenu(menuState(), keyLayout()));
    noteTrayShown();
    if (triggers_) {
        triggers_->wireHotkeys();
        triggers_->observeState();
    }
    // The bar follows the state observer: a take that starts hides it.
    commandBar_->setupCommandBar(launch_.arguments);

    // Application notifications.
    notificationTokens_.push_back(notifications_->addObserver(
        AppNotification::scrivetSignedIn, [this](const NotificationCenter::UserInfo&) { transitions_->handleSignedIn(); }));
    notificationTokens_.push_back(notifications_->addObserver(
        AppNotification::scrivetSessionExpired, [this](const NotificationCenter::UserInfo& info) {
            const auto found = info.find("userId");
            transitions_->handleSessionExpired(found == info.end() ? std::nullopt
                                                                   : std::optional<std::string>(found->second));
        }));
    // A view's refresh request reaches the running session's engine; without one it does nothing.
    notificationTokens_.push_back(notifications_->addObserver(
        AppNotification::scrivetProfileRefreshRequested, [this](const NotificationCenter::UserInfo&) {
            if (const auto engine = syncSession_->syncEngine()) engine->refreshUserProfile([engine] {});
        }));
    notificationTokens_.push_back(notifications_->addObserver(
        AppNotification::scrivetInsightsRefreshRequested, [this](const NotificationCenter::UserInfo&) {
            if (const auto engine = syncSession_->syncEngine()) engine->refreshInsights([engine] {});
        }));
    notices_->install(*notifications_);
    slateActions_->observeNotifications(*notifications_);

    startDurableWakeups();

    // The post-take hooks, and the Slate's automatic titles through them.
    postTakeHooks_->install(*controller_);
    slateStore_->store().titleFetcher = postTakeHooks_->titleFetcher();

    if (road == LaunchRoad::gallery) {
        runGallery();
    } else if (road == LaunchRoad::demo) {
        demo_ = std::make_unique<DemoMode>(DemoMode::Dependencies{store_.get(), this, &clock_, mainQueue_.get(), {}});
        demo_->run(launch_.environment);
    } else {
        runNormalRoad();
    }
    std::function<void()> cancelWakeups;
    if (wakeups_) cancelWakeups = [this] { wakeups_->cancel(); };
    termination_ = std::make_unique<TerminationSequence>(
        TerminationTargets{instanceBus_.get(), this, std::move(cancelWakeups), &slateStore_->termination()});
    installQuitHandlers();
    permissions_->applicationDidBecomeActive();
    return true;
}

bool AppDelegate::runHandOff() {
    const auto urls = urlArguments(launch_.arguments);
    instanceBus_ = DBusInstanceBus::connect({
        .activate = [this] { activateFromDuplicateLaunch(); },
        .openURL = [this](const std::string& url) { openURLs({url}); },
    });
    if (instanceBus_) {
        // One request goes over: the first URL, or an activation.
        const InstanceRequest request{urls.empty() ? std::nullopt : std::optional<std::string>(urls.front())};
        if (runSingleInstanceHandOff(*instanceBus_, clock_, launch_.executable, request) == HandOffOutcome::handedOff) {
            handedOff_ = true;
            return false;
        }
        registerServices();
    } else {
        log_.error("no session bus: a second launch will not find this one");
    }
    // Alone: this copy handles its own URLs once launched.
    if (!urls.empty()) mainQueue_->post([this, urls] { openURLs(urls); });
    return true;
}

void AppDelegate::runNormalRoad() {
    const bool loginLaunch = isLoginItemLaunch(launch_.arguments);
    reconcileLaunchAtLogin();
    const LaunchPlan plan = planNormalLaunch({
        .onboardingCompleted = store_->settings.value().onboardingCompleted,
        .microphoneAuthorized = isMicrophoneAuthorized(),
        .accessibilityTrusted = isTrustedForAccessibility(),
        .signedIn = isSignedIn(),
        .loginItemLaunch = loginLaunch,
        // Resolved as a release build: never a benchmark launch in the application as built.
        .latencyBenchmark = LatencyBenchmarkRunConfiguration::resolve(launch_.environment, false).has_value(),
    });
    if (plan.requestPermissions) permissions_->requestPermissions();
    if (plan.startSyncSession) startSyncSession(false);
    switch (plan.window) {
    case LaunchPlan::Window::none: break;
    case LaunchPlan::Window::onboarding: openOnboarding(plan.onboardingStep); break;
    case LaunchPlan::Window::dashboard: openDashboard(DashboardSection::overview, std::nullopt); break;
    case LaunchPlan::Window::signIn: openSignIn(); break;
    }
    startQuietTrims();
}

void AppDelegate::startQuietTrims() {
    // The trim reads the process's map and unmaps page ranges: tens to hundreds of milliseconds on a
    // loaded machine, on a worker rather than the main thread. It touches nothing of the application.
    // A take after a trim maps the pages back on a worker while the user speaks.
    trimTasks_ = std::make_unique<TaskScope>("com.scrivet.mac.trims");
    workingSet_ = std::make_unique<WorkingSetTrimmer>();
    const auto milliseconds = [this](std::uint64_t since) { return double(clock_.uptimeNanos() - since) / 1e6; };
    QuietTrimmer::Options options;
    options.afterTake = quietTrimAfterTake;
    options.trim = [this, milliseconds] {
        trimTasks_->spawn([this, milliseconds](const CancelToken&) {
            const auto started = clock_.uptimeNanos();
            const auto trim = workingSet_->trim();
            char line[200];
            std::snprintf(line, sizeof line,
                          "working set trimmed mappings=%zu resident_mb=%.1f dropped_mb=%.1f runs=%zu took_ms=%.1f",
                          trim.mappings, trim.residentKiB / 1024.0, trim.droppedKiB / 1024.0, trim.letGo.size(),
                          milliseconds(started));
            log_.info(line);
        });
    };
    options.prefetch = [this, milliseconds] {
        trimTasks_->spawn([this, milliseconds](const CancelToken&) {
            const auto started = clock_.uptimeNanos();
            const auto mappedKiB = workingSet_->prefetch();
            char line[120];
            std::snprintf(line, sizeof line, "working set prefetched mb=%.1f took_ms=%.1f", mappedKiB / 1024.0,
                          milliseconds(started));
            log_.info(line);
        });
    };
    quietTrimmer_ = std::make_unique<QuietTrimmer>(clock_, *mainQueue_, std::move(options));
    using Idle = DictationController::State::Idle;
    quietTrimStateID_ = controller_->state.subscribe([this](const TakeState& was, const TakeState& now) {
        if (was.is<Idle>() == now.is<Idle>()) return;
        if (now.is<Idle>()) quietTrimmer_->takeEnded();
        else quietTrimmer_->takeStarted();
    });
    if (!controller_->state.value().is<Idle>()) quietTrimmer_->takeStarted();
    quietTrimmer_->launched();
}

void AppDelegate::reconcileLaunchAtLogin() {
    if (!loginItem_) return;
    if (const auto enabled = scrivet::reconcileLaunchAtLogin(store_->settings.value().launchAtLogin, *loginItem_)) {
        // The setting follows the login item in memory only, so the next launch tries again.
        Settings shown = store_->settings.value();
        shown.launchAtLogin = *enabled;
        store_->settings.set(shown);
    }
}

void AppDelegate::registerServices() {
    servicesObject_ = std::make_unique<QObject>();
    new ServicesBusAdaptor(servicesObject_.get(), *dictionaryService_); // owned by the object
    if (!QDBusConnection::sessionBus().registerObject(servicesObjectPath, servicesObject_.get(),
                                                      QDBusConnection::ExportAdaptors))
        log_.error("the dictionary service could not be registered on the session bus");
}

void AppDelegate::installQuitHandlers() {
    quitSignals_ = QuitSignals::install([this] { quit(); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qtContext_.get(), [this] { applicationWillTerminate(); });
}

void AppDelegate::quit() { QCoreApplication::quit(); }

void AppDelegate::noteTrayShown() {
    // The tray gives the icon a place once it has embedded it: that moment goes to the log, measured
    // from the launch (a tray that never embeds it is logged after 10 s).
    const auto started = clock_.uptimeNanos();
    auto* timer = new QTimer(qtContext_.get());
    timer->start(5);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, started] {
        const auto elapsed = (clock_.uptimeNanos() - started) / 1'000'000;
        const bool shown = !statusItem_->trayIcon().geometry().isEmpty();
        if (!shown && elapsed < 10'000) return;
        log_.notice(std::string(shown ? "event=tray_shown" : "event=tray_not_shown") + " after_ms=" + std::to_string(elapsed));
        timer->deleteLater();
    });
}

void AppDelegate::applicationWillTerminate() {
    if (termination_) termination_->run();
}

void AppDelegate::activateFromDuplicateLaunch() {
    permissions_->applicationDidBecomeActive();
    switch (windowForDuplicateLaunch(isSignedIn())) {
    case ReopenWindow::dashboard: openDashboard(DashboardSection::overview, std::nullopt); break;
    case ReopenWindow::signIn: openSignIn(); break;
    case ReopenWindow::none: break;
    }
}

void AppDelegate::applicationShouldHandleReopen() {
    permissions_->applicationDidBecomeActive();
    switch (windowForReopen(launchRoad(launch_.arguments) == LaunchRoad::gallery, isSignedIn())) {
    case ReopenWindow::dashboard: openDashboard(DashboardSection::overview, std::nullopt); break;
    case ReopenWindow::signIn: openSignIn(); break;
    case ReopenWindow::none: break;
    }
}

void AppDelegate::runGallery() {
    if (const auto scheme = GalleryModes::forcedScheme(launch_.environment)) appearance_->forceColorScheme(*scheme);
    gallery_ = std::make_unique<UIGallery>(UIGallery::Dependencies{
        .store = *store_,
        .slate = slateStore_->sharedStore(),
        .scratchParent = IsolatedStore::scratchParent(launch_.environment, std::filesystem::temp_directory_path()),
        .clock = clock_,
        .mainQueue = *mainQueue_,
        .appearance = *appearance_,
        .layout = keyLayout(),
        .out = std::cout,
        .makeDashboardWindow = [this](DashboardRouter& router, AccountCardActions& account, DashboardPageActions actions) {
            return makeDashboardWindow(router, account, actions);
        },
        .makeSignInWindow = [this] { return makeSignInWindowHandle(*signInAuth_, *appearance_); },
        .makeOnboardingWindow = [this](OnboardingViewInputs inputs) { return makeOnboardingWindow(std::move(inputs)); },
        .practice = practice_.get(),
        // The sheet's controllers share the gallery's store and sessions; nothing records, pastes or
        // keeps takes for them.
        .makeController =
            [this] {
                return DictationController::make(
                    {.mainQueue = mainQueue_.get(), .clock = &clock_, .store = store_.get(), .sessions = auth_->sessionManager()});
            },
        .overlayTake = [](std::shared_ptr<DictationController> controller) -> std::unique_ptr<OverlayTake> {
            return std::make_unique<ControllerOverlayTake>(std::move(controller));
        },
    });
    gallery_->run(GalleryModes::mode(launch_.arguments));
}

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    if (triggers_) triggers_->openURLs(urls);
}

int runDesktopApplication(AppLaunch launch, std::ostream& err) {
    constexpr int unavailable = 69; // EX_UNAVAILABLE
    constexpr int cannotCreate = 73; // EX_CANTCREAT
    // Qt ends the process when its platform cannot start: look at the display first.
    const auto display = launch.environment.find("DISPLAY");
    if (display == launch.environment.end() || display->second.empty()) {
        err << "scrivet: DISPLAY is not set: the tray application needs an X11 desktop\n";
        return unavailable;
    }
    if (!X11Connection::open(display->second.c_str())) {
        err << "scrivet: cannot open the X display " << display->second << '\n';
        return unavailable;
    }
    static int argc = 3;
    static char name[] = "scrivet", platform[] = "-platform", xcb[] = "xcb";
    static char* argv[] = {name, platform, xcb, nullptr};
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false); // the tray stays when a window closes
    QApplication::setApplicationVersion(QStringLiteral(SCRIVET_VERSION)); // the settings page's "Version"
    // Qt converts and scales large images in slices on its global pool, one thread a core by default,
    // each kept half a minute: two threads do it for a tray app's windows and leave soon after.
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    QThreadPool::globalInstance()->setExpiryTimeout(5'000);
    if (launch.executable.empty()) launch.executable = ownExecutablePath().value_or("");
    std::unique_ptr<AppDelegate> delegate;
    try {
        delegate = std::make_unique<AppDelegate>(std::move(launch), makeDesktopCommandBarPanels);
    } catch (const IsolatedStore::FolderRefused& refused) {
        err << "scrivet: " << refused.what() << '\n';
        return cannotCreate;
    }
    if (!delegate->applicationDidFinishLaunching()) return 0;
    return QApplication::exec();
}

} // namespace scrivet
