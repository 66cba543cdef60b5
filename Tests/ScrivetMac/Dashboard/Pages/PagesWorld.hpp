#pragma once
// What the page tests share: the application around the pages (a store and a Slate store in a fresh
// folder, the seams' fakes, actions without an application, each answering its neutral value), the
// inputs over them and the real window over the real pages.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/SectionPages.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>

#include <memory>
#include <string>
#include <vector>

namespace scrivet {

struct FakeTakeState final : DashboardTakeState {
    bool intoSlate = false;
    Observable<bool> recording{false};
    bool recordingIntoSlate() const override { return intoSlate; }
    Observable<bool>& isRecording() override { return recording; }
};

struct FakePermissions final : DashboardPermissions {
    bool microphoneAuthorized() const override { return true; }
    bool accessibilityTrusted() const override { return true; }
};

struct FakeShortcutRecording final : ShortcutRecording {
    std::vector<std::string> calls;
    void beginShortcutRecording(const Uuid& recorder) override { calls.push_back("begin " + recorder.uppercaseString()); }
    void endShortcutRecording(const Uuid& recorder) override { calls.push_back("end " + recorder.uppercaseString()); }
};

// Stores in a fresh folder, the seams' fakes and actions without an application (each answers its
// neutral value), and the inputs over them.
class PagesWorld {
public:
    PagesWorld() {
        testsupport::offscreenApplication();
        AppStore::Options options;
        options.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(options), clock, *mainQueue, notifications, Calendar::utc());
        slate = SlateNotesStore::create({.baseURL = folder.path() / "slate"}, clock, *mainQueue);
    }

    DashboardPageInputs inputs(DashboardRouter& onRouter) {
        return {
            .store = *store,
            .router = onRouter,
            .notifications = notifications,
            .slate = *slate,
            .takeState = takeState,
            .defaults = defaults,
            .clock = clock,
            .mainQueue = *mainQueue,
            .appearance = appearance,
            .permissions = permissions,
            .shortcutRecording = shortcuts,
            .inputDevices = [] { return std::vector<InputDevice>{{"mic-1", "Built-in Microphone"}}; },
            .keyLayout = {},
        };
    }

    std::unique_ptr<DashboardViewWindow> makeWindow(DashboardRouter& onRouter) {
        auto window = std::make_unique<DashboardViewWindow>(DashboardViewWindow::Inputs{
            .router = onRouter,
            .store = *store,
            .account = actions,
            .appearance = appearance,
            .pages = makeDashboardPages(inputs(onRouter), DashboardPageActions::of(actions)),
        });
        widget = window->widget();
        return window;
    }

    QWidget* view(DashboardSection section) const {
        return widget->findChild<QWidget*>(QStringLiteral("page.") + qText(toRaw(section)));
    }
    // A label's text, or "(hidden)" when it is not shown.
    std::string text(QWidget* within, const char* name) const {
        auto* found = within ? within->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return found && found->isVisibleTo(within) ? found->text().toStdString() : "(hidden)";
    }
    std::string detail(DashboardSection section) const { return text(view(section), "pageDetail"); }
    std::string hint() const { return text(view(DashboardSection::slate), "hint"); }
    void setSlateChord(KeyChord chord) {
        auto settings = store->settings.value();
        settings.slateChord = chord;
        store->settings.set(settings);
    }
    static void deleteLeftViews() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    testsupport::TemporaryDirectory folder;
    ManualClock clock;
    std::shared_ptr<RunLoop> mainQueue = std::make_shared<RunLoop>();
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    std::shared_ptr<SlateNotesStore> slate;
    UserDefaults defaults{folder.path() / "defaults.json"};
    testsupport::FakeAppearance appearance;
    FakeTakeState takeState;
    FakePermissions permissions;
    FakeShortcutRecording shortcuts;
    DashboardActions actions{std::weak_ptr<DashboardDelegate>(), mainQueue, *mainQueue};
    DashboardRouter router;
    QWidget* widget = nullptr;
};

} // namespace scrivet
