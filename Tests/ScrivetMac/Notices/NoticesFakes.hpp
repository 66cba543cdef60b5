/*
 * Builds a small application around the real notice handlers, so that a test can post a
 * notification and read what came of it. NoticesWorld makes the store, the session and the sync
 * engine first and installs the handlers on its notification center last. From there the handlers
 * work on the store, the panels and the fakes, which answer from public fields a test may set
 * beforehand. A test moves time with pass(), which also drains the main queue.
 */
#pragma once
// The application around the notice handlers: fakes of its host, take control and sync engine that
// write what is asked of them into one shared list of calls, in order; the real store, toast and
// learned-term chip over fake windows on a manual clock; a signed-in session whose lease the
// learning notices carry; and a real (never started) sync engine for the weak engine box.

#include "ScrivetMac/Notices/AppNotificationHandlers.hpp"

#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/ToastPanel.hpp"

#include "ScrivetCore/Account/SessionManager.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/DictationStats.hpp"
#include "ScrivetCore/Store/SyncEngine.hpp"
#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include "Support/AccountFakes.hpp"
#include "Support/OverlayFakes.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::noticestest {

using CallList = std::vector<std::string>;

class FakeSync final : public NoticesSyncEngine {
public:
    explicit FakeSync(CallList& calls) : calls_(calls) {}
    void pushSettings() override { calls_.push_back("sync.pushSettings"); }
    // Writes one line with the ids in the order given: ids a and b give "sync.removeTerms a b",
    // and an empty list gives the bare name. The answer is `removes`, whatever the ids are.
    bool removeTerms(const std::vector<EntryID>& ids) override {
        std::string line = "sync.removeTerms";
        for (const auto& id : ids) line += " " + id.raw;
        calls_.push_back(line);
        return removes;
    }
    void commitEdit(const EntryID& oldId, const EntryID& newId) override {
        calls_.push_back("sync.commitEdit " + oldId.raw + " " + newId.raw);
    }
    bool removes = true;

private:
    CallList& calls_;
};

class FakeHost final : public NoticesHost {
public:
    explicit FakeHost(CallList& calls) : calls_(calls) {}
    bool isSignedIn() const override { return signedIn; }
    void openSignIn() override { calls_.push_back("openSignIn"); }
    // `face` wins over `engine` when both are set. Both start null, so a fresh host answers null
    // although NoticesWorld has an engine of its own; a test must set one of these two fields for
    // the handlers to get a sync face.
    std::shared_ptr<NoticesSyncEngine> syncEngine() override {
        if (face) return face;
        return engine;
    }
    void applyShortcutSettings(const Settings& settings) override {
        calls_.push_back(std::string("applyShortcuts hold=") + (settings.holdToTalkFn ? "on" : "off"));
    }
    void refreshSlateView() override { calls_.push_back("refreshSlateView"); }
    void reconcileLaunchAtLogin() override { calls_.push_back("reconcileLaunchAtLogin"); }
    void refreshCommandBarVisibility() override { calls_.push_back("refreshCommandBar"); }
    void rebuildMenu() override { calls_.push_back("rebuildMenu"); }
    // The term follows a space even when it is empty, so an expected line without a term still
    // ends in a space.
    void openDashboard(DashboardSection section, const std::string& highlightTerm) override {
        calls_.push_back("openDashboard " + std::string(toRaw(section)) + " " + highlightTerm);
    }
    void forgetNamePromptWindow() override { calls_.push_back("forgetNamePrompt"); }
    void forgetOnboardingWindow() override { calls_.push_back("forgetOnboardingWindow"); }
    void forgetOnboardingModel() override { calls_.push_back("forgetOnboardingModel"); }

    bool signedIn = true;
    std::shared_ptr<FakeSync> engine;
    std::shared_ptr<NoticesSyncEngine> face; // the face over a real engine, before `engine`

private:
    CallList& calls_;
};

class FakeTakes final : public NoticesTakeControl {
public:
    explicit FakeTakes(CallList& calls) : calls_(calls) {}
    void setSoundsEnabled(bool enabled) override { calls_.push_back(std::string("sounds ") + (enabled ? "on" : "off")); }
    bool hasLivePreview() const override { return livePreview; }
    void endLivePreviewDisabled() override { calls_.push_back("endLivePreview disabled"); }
    void abandonOnboardingTake(std::string_view trigger) override {
        calls_.push_back("abandonOnboardingTake " + std::string(trigger));
    }
    void clearOnboardingSink() override { calls_.push_back("clearOnboardingSink"); }
    // A question, so it writes no line; it notes the address of the lease it was asked about. The
    // method is const, hence the mutable field.
    bool correctionLearningSessionMatches(const OwnerBoundTokenProvider& lease) const override {
        leaseAsked = &lease;
        return sessionMatches;
    }
    // Writes "undo" and the canonical of each entry in order. The other arguments are kept for
    // comparison, the latest call replacing the earlier one. The kept pointers share ownership, so
    // an engine handed in here lives until they are replaced or the fake goes.
    LearnedUndoResult undoLearnedEntries(const std::vector<DictionaryEntry>& entries, const Uuid& observationID,
                                         const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                         const std::shared_ptr<SyncEngine>& engine) override {
        std::string line = "undo";
        for (const auto& entry : entries) line += " " + entry.canonical;
        calls_.push_back(line);
        undoneObservation = observationID;
        undoneLease = sessionLease;
        undoneEngine = engine;
        return undoResult;
    }

    bool livePreview = false;
    bool sessionMatches = true;
    LearnedUndoResult undoResult = LearnedUndoRemoved{};
    mutable const OwnerBoundTokenProvider* leaseAsked = nullptr;
    std::optional<Uuid> undoneObservation;
    std::shared_ptr<OwnerBoundTokenProvider> undoneLease;
    std::shared_ptr<SyncEngine> undoneEngine;

private:
    CallList& calls_;
};

// A change feed that is never started (the engine only has to exist).
class IdleFeed final : public SyncEngine::ChangeFeed {
public:
    void start() override {}
    void stop() override {}
};

inline DictionaryEntry createdEntry(const std::string& canonical) {
    return DictionaryEntry({.canonical = canonical, .provenance = EntryProvenance::learned});
}

struct NoticesWorld {
    NoticesWorld() {
        Log::addSink(logs);
        AppStore::Options options;
        options.baseURL = folder.path() / "store";
        store = std::make_unique<AppStore>(std::move(options), clock, mainQueue, center, Calendar::utc());
        // The expiry is reckoned from the manual clock, so the token runs out after 24 hours of
        // that clock, not of real time.
        sessions = std::make_shared<SessionManager>(
            nullptr, AuthSession{"access", "refresh", "user-1", "zoe@example.com", clock.now() + std::chrono::hours(24)},
            nullptr, clock, nullptr, nullptr);

        // The environment holds the addresses of this world's clock, main queue and defaults, so
        // the engine has to be gone before they are; the destructor and the member order see to
        // that.
        SyncEngine::Environment environment;
        environment.clock = &clock;
        environment.mainQueue = &mainQueue;
        environment.worker = worker;
        environment.defaults = &defaults;
        environment.changeFeed = [](std::function<void()>) { return std::make_shared<IdleFeed>(); };
        engine = SyncEngine::create({"https://backend.test", "anon"}, std::make_shared<test::FakeTokens>(), *store,
                                    std::make_shared<test::ScriptedHttpClient>([](const HttpRequest&) {
                                        return test::reply(200, "[]");
                                    }),
                                    std::move(environment));

        handlers = AppNotificationHandlers::make({*store, host, takes, chip, toasts});
        handlers->install(center);
    }
    // The order matters. The handlers go before the engine they may reach; the engine is stopped
    // before the main queue is drained, so that what it had queued there runs while it still
    // exists. The empty job put through the serial worker waits for the jobs ahead of it, which
    // may use members about to be destroyed. The sink leaves last, so it still collects what the
    // shutdown logs.
    ~NoticesWorld() {
        handlers.reset();
        if (engine) engine->stop();
        mainQueue.runUntilIdle();
        engine.reset();
        worker->sync([] {});
        Log::removeSink(logs);
    }

    // A learning report under the signed-in session, with the engine in its box.
    TermsLearned learned(std::vector<std::string> terms, std::vector<std::string> created) {
        TermsLearned report;
        report.terms = std::move(terms);
        for (const auto& canonical : created) report.createdEntries.push_back(createdEntry(canonical));
        report.sessionLease = sessions->ownerBoundTokenProvider("user-1");
        report.observationID = observation;
        // The box holds the engine weakly, so a report kept by a test does not keep the engine
        // alive past the world's reset.
        report.syncEngineBox = std::make_shared<WeakSyncEngineBox>(engine);
        return report;
    }
    void postLearned(const TermsLearned& report) { center.post(AppNotification::scrivetTermsLearned, {}, report); }

    // Moves the clock in 1 ms steps, running what comes due on the main queue.
    void pass(Duration span) {
        // Small steps let a job that plans another one plan it from about the time it ran: a job
        // due at 2 ms and the one it plans 2 ms later both run within a 5 ms pass. The loop tests
        // before it advances, so a zero span does nothing, not even run what is already due.
        for (Duration done{}; done < span; done += std::chrono::milliseconds(1)) {
            clock.advance(std::chrono::milliseconds(1));
            mainQueue.runUntilIdle();
        }
    }
    // The last toast brought to the front, none when no toast showed.
    std::optional<ToastContent> shownToast() const { return ordersFront(toastWindow) ? std::optional(toastWindow.content) : std::nullopt; }
    bool chipShown() const { return ordersFront(chipWindow); }
    template <class Window>
    static bool ordersFront(const Window& window) {
        return std::find(window.events.begin(), window.events.end(), "front") != window.events.end();
    }
    std::vector<std::string> learningLines() const { return logs->messages("learning"); }
    std::vector<std::string> noticeLines() const { return logs->messages("notices"); }

    testsupport::TemporaryDirectory folder;
    ManualClock clock;
    RunLoop mainQueue;
    std::shared_ptr<SerialQueue> worker = std::make_shared<SerialQueue>("notices-test");
    std::shared_ptr<MemoryLogSink> logs = std::make_shared<MemoryLogSink>();
    NotificationCenter center;
    UserDefaults defaults{folder.path() / "defaults.json"};
    std::unique_ptr<AppStore> store;
    std::shared_ptr<SessionManager> sessions;
    std::shared_ptr<SyncEngine> engine;
    // One id per world, put in each report that learned() makes, so it can be compared with the id
    // that reaches undoLearnedEntries.
    Uuid observation = Uuid::random();

    testing::FakeScreens screens = testing::FakeScreens::twoScreens();
    testing::FakeToastWindow toastWindow;
    testing::FakeChipWindow chipWindow;
    ToastPanel toasts{toastWindow, screens, clock, mainQueue};
    LearnedChipPanel chip{chipWindow, screens, clock, mainQueue};

    // The fakes below bind a reference to this list, so it must be declared ahead of them and
    // thereby outlive them.
    CallList calls;
    FakeHost host{calls};
    FakeTakes takes{calls};
    std::shared_ptr<AppNotificationHandlers> handlers;
};

} // namespace scrivet::noticestest
