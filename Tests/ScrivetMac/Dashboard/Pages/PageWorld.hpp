#pragma once
// What the dashboard's pages are built with in tests and benchmarks: stores in a fresh folder, a manual
// clock and a main queue drained by hand, and the seams' fakes: the take controller's state, granted
// permissions (a test may take either away), a recorder pause that records its calls, and the history's
// desktop (recordings on the fake file player over the clock, opened on a worker queue the test runs,
// copied texts kept in order); a page shown in a card, and a label's text as shown. Widget programs only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/DashboardRouter.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/FakeAudioFilePlayer.hpp"
#include "Support/KitTesting.hpp"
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
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scrivet::testsupport {

struct FakeTakeState final : DashboardTakeState {
    bool intoSlate = false;
    Observable<bool> recording{false};
    // As the application answers: a Slate take counts only once `recording` holds the new value.
    bool followsRecording = false;
    bool recordingIntoSlate() const override { return intoSlate && (!followsRecording || recording.value()); }
    Observable<bool>& isRecording() override { return recording; }
};

// Every permission held until a test takes one away; a resample is counted, and answered when the test
// calls `answer` (the observers then hear of the change on the spot). Both settings tools installed
// until a test says otherwise; a switch turned on waits for the test to answer `pendingSwitch`, and the
// pages opened are kept in order.
struct GrantedPermissions final : DashboardPermissions {
    bool microphone = true;
    bool accessibility = true;
    bool speechRecognition = true;
    bool soundSettings = true;
    bool accessibilitySettings = true;
    int resamples = 0;
    std::function<void(AccessibilitySwitchOutcome)> pendingSwitch;
    std::vector<DesktopSettingsPage> opened;
    std::map<std::size_t, std::function<void()>> observers;
    std::size_t lastObserver = 0;

    bool microphoneAuthorized() const override { return microphone; }
    bool accessibilityTrusted() const override { return accessibility; }
    bool speechRecognitionAuthorized() const override { return speechRecognition; }
    void resample() override { ++resamples; }
    std::size_t addObserver(std::function<void()> changed) override {
        observers.emplace(++lastObserver, std::move(changed));
        return lastObserver;
    }
    void removeObserver(std::size_t id) override { observers.erase(id); }
    void turnOnAccessibility(std::function<void(AccessibilitySwitchOutcome)> done) override {
        pendingSwitch = std::move(done);
    }
    bool canOpenSettings(DesktopSettingsPage page) const override {
        return page == DesktopSettingsPage::sound ? soundSettings : accessibilitySettings;
    }
    void openSettings(DesktopSettingsPage page) override { opened.push_back(page); }
    void answer(bool mic, bool ax, bool speech) {
        microphone = mic;
        accessibility = ax;
        speechRecognition = speech;
        std::vector<std::size_t> ids;
        for (const auto& entry : observers) ids.push_back(entry.first);
        for (const auto id : ids)
            if (const auto found = observers.find(id); found != observers.end()) std::function<void()>(found->second)();
    }
};

struct FakeShortcutRecording final : ShortcutRecording {
    std::vector<std::string> calls;
    void beginShortcutRecording(const Uuid& recorder) override { calls.push_back("begin " + recorder.uppercaseString()); }
    void endShortcutRecording(const Uuid& recorder) override { calls.push_back("end " + recorder.uppercaseString()); }
};

class FakeHistoryDesktop final : public HistoryDesktop {
public:
    explicit FakeHistoryDesktop(const Clock& clock) : files(clock) {}

    AudioFilePlayer& recordings() override { return files; }
    std::shared_ptr<WorkQueue> recordingsWorker() override { return worker; }
    void copyText(const std::string& text) override { copied.push_back(text); }

    FakeAudioFilePlayer files;
    std::shared_ptr<test::RecordingQueue> worker = std::make_shared<test::RecordingQueue>();
    std::vector<std::string> copied;
};

class PageWorld {
public:
    PageWorld() {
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
            .historyDesktop = historyDesktop,
            .inputDevices = [] { return std::vector<InputDevice>{{"mic-1", "Built-in Microphone"}}; },
            .keyLayout = {},
        };
    }

    // Shows `page` in `card` at the card's size, as the window's card shows it, and lets its layouts
    // settle.
    static QWidget* showIn(DashboardPage& page, QWidget& card) {
        QWidget* view = page.show(&card);
        view->resize(card.size());
        view->show(); // the card may have been shown before this view was made
        card.show();
        QCoreApplication::processEvents();
        return view;
    }
    // A label's text, or "(hidden)" when it is not shown.
    static std::string text(QWidget* within, const char* name) {
        auto* found = within ? within->findChild<QLabel*>(QString::fromLatin1(name)) : nullptr;
        return found && found->isVisibleTo(within) ? found->text().toStdString() : "(hidden)";
    }

    // Runs the opens the history's player queued, on a thread of their own as on its worker, then what
    // they handed back to the main queue.
    void openRecordings() {
        historyDesktop.worker->runAllOnThread();
        mainQueue->runUntilIdle();
    }

    bool application = (offscreenApplication(), true); // before any widget
    TemporaryDirectory folder;
    ManualClock clock;
    std::shared_ptr<RunLoop> mainQueue = std::make_shared<RunLoop>();
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    std::shared_ptr<SlateNotesStore> slate;
    UserDefaults defaults{folder.path() / "defaults.json"};
    FakeAppearance appearance;
    FakeTakeState takeState;
    GrantedPermissions permissions;
    FakeShortcutRecording shortcuts;
    FakeHistoryDesktop historyDesktop{clock};
    DashboardRouter router;
};

} // namespace scrivet::testsupport
