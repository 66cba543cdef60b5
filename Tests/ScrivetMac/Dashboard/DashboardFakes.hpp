/*
 * Lets dashboard code run without a real session, recognition or window, and makes the order of
 * calls across those parts comparable as plain strings. The fakes answer on the caller's stack
 * before the call returns, except for fact requests that a test defers. Plain queries such as
 * stopped() or isSignedIn() leave no entry in the list. DashboardWorld wires the parts together,
 * and a test then picks its scenario by setting the fakes' public fields.
 */
#pragma once
// The application, the sync session and the take controller as the dashboard sees them: every call
// is written into one shared list, and each asynchronous answer is given as set up (or held, so a
// test can change the world before it answers).

#include "ScrivetMac/Dashboard/Dashboard.hpp"
#include "ScrivetMac/Dashboard/DashboardActions.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scrivet::dashboardtest {

using CallList = std::vector<std::string>;

// Two separate switches decide the answers: requestSucceeds for the two fact requests, answer for
// the other Boolean completions. A fact that is stored while its follow-up fails is therefore
// requestSucceeds = true with answer = false.
class FakeEngine final : public DashboardEngine {
public:
    explicit FakeEngine(CallList& calls) : calls_(calls) {}

    bool isStopped = false;
    bool requestSucceeds = true;                 // the fact requests
    bool stopDuringRequest = false;              // the session stops while a fact request runs
    // Wins over stopDuringRequest: a held request returns before that flag is looked at, and
    // answerRequest() does not apply it.
    bool deferRequests = false;                  // a fact request answers when `answerRequest` says so
    bool answer = true;                          // every Boolean completion
    std::optional<VocabProgress::Reward> reward; // the reward completions
    std::optional<DictionaryFixOwner> owner;

    bool stopped() const override { return isStopped; }
    void refreshNow(Done done) override { note("refreshNow"); done(); }
    void updateProfileText(const std::string& text, Completion done) override {
        note("updateProfileText " + text); done(answer);
    }
    void editUserFact(const std::string& id, const std::string& fact, Completion done) override {
        note("editUserFact " + id + " " + fact); done(answer);
    }
    void setUserFactStatus(const std::string& id, const std::string& status, Completion done) override {
        note("setUserFactStatus " + id + " " + status); finishRequest(std::move(done));
    }
    void insertUserFact(const std::string& fact, const std::string& category, Completion done) override {
        note("insertUserFact " + fact + " " + category); finishRequest(std::move(done));
    }
    void afterFactMutation(Completion done) override { note("afterFactMutation"); done(answer); }
    std::optional<DictionaryFixOwner> fixSuggestionOwner() const override { return owner; }
    void pendingFixSuggestions(const DictionaryFixOwner& o, FixSuggestionsCompletion done) override {
        // The null exception pointer means success; the same single suggestion comes back whoever
        // the owner is.
        note("pendingFixSuggestions " + o.userID); done({DictionaryFixSuggestion{"s1", "Zoë", {}}}, nullptr);
    }
    // The chosen answer is left unnamed and unrecorded, so the list shows which suggestion and
    // owner arrived but not which answer was given.
    void answerFixSuggestion(const std::string& id, DictionaryFixAnswer, const DictionaryFixOwner& o,
                             FixAnswerCompletion done) override {
        note("answerFixSuggestion " + id + " " + o.userID); done("accepted", nullptr);
    }
    void commitVocab(const std::string& word, const std::optional<std::string>& replaces, const std::string& insightId,
                     Completion done) override {
        // A missing replacement is written as a dash: committing "succinct" for i1 gives
        // "commitVocab succinct - i1".
        note("commitVocab " + word + " " + replaces.value_or("-") + " " + insightId); done(answer);
    }
    void commitVocabPicks(const std::string& insightId, const std::vector<std::string>& words,
                          RewardCompletion done) override {
        // Only the number of words is noted, so one pick for i1 reads "commitVocabPicks i1 1".
        note("commitVocabPicks " + insightId + " " + std::to_string(words.size())); done(reward);
    }
    void commitCut(const std::string& insightId, const std::string& filler, RewardCompletion done) override {
        note("commitCut " + insightId + " " + filler); done(reward);
    }
    void dismissInsight(const std::string& insightId, Completion done) override {
        note("dismissInsight " + insightId); done(answer);
    }
    void dismissTighten(const std::string& id, Done done) override { note("dismissTighten " + id); done(); }
    void retireVocab(const std::string& word, const std::string& kind, Done done) override {
        note("retireVocab " + word + " " + kind); done();
    }
    void markReviewed(const std::string& word, Completion done) override {
        note("markReviewed " + word); done(answer);
    }

private:
    void note(std::string call) { calls_.push_back(std::move(call)); }
    void finishRequest(Completion done) {
        if (deferRequests) {
            pending_ = std::move(done);
            return;
        }
        // The flag turns before the completion runs, so a check the caller makes after its request
        // already sees the stopped session.
        if (stopDuringRequest) isStopped = true;
        done(requestSucceeds);
    }

public:
    // Answers the deferred fact request, as a worker's reply does once the caller has moved on.
    void answerRequest() {
        // The completion may hold the last reference to this engine, so it is moved to a local and
        // no member is touched after it runs. Setting the member to null makes a second call do
        // nothing, as a moved-from function has no defined content.
        auto done = std::move(pending_);
        pending_ = nullptr;
        if (done) done(requestSucceeds);
    }

private:
    // Room for one held request: a second deferred one would replace the first, whose completion
    // would then not run.
    Completion pending_;
    CallList& calls_;
};

class FakeController final : public DashboardTakeController {
public:
    explicit FakeController(CallList& calls) : calls_(calls) {}

    // Empty stands for a run that gave no text.
    std::optional<ReprocessResult> result;
    std::vector<std::string> reprocessedWAVs;
    std::function<void()> duringReprocess; // runs before the answer

    std::vector<std::string> teach(const std::string& inserted, const std::string& final) override {
        calls_.push_back("teach " + inserted + " → " + final);
        return {"Zoë"};
    }
    void reprocess(std::string wav, const std::optional<std::string>& language,
                   std::function<void(std::optional<ReprocessResult>)> done) override {
        calls_.push_back("reprocess " + language.value_or("-"));
        reprocessedWAVs.push_back(std::move(wav));
        // The hook runs before result is read, so it can still change the answer that is about to
        // be given.
        if (duringReprocess) duringReprocess();
        done(result);
    }
    void ensureClipCached(const HistoryItem& item,
                          std::function<void(std::optional<std::filesystem::path>)> done) override {
        calls_.push_back("ensureClipCached " + item.id.uppercaseString());
        // Only a path is made up, no file is written: a test may compare it but cannot read a clip
        // from it.
        done(std::filesystem::path("/clips") / (item.id.uppercaseString() + ".m4a"));
    }

private:
    CallList& calls_;
};

// One object plays both the application and the dashboard's host, so the sign-in gate and the
// account actions look at the same session and cannot disagree.
class FakeDelegate final : public DashboardDelegate, public DashboardHost {
public:
    FakeDelegate(CallList& calls, AppStore& store) : calls_(calls), store_(store), controller_(calls) {}

    std::shared_ptr<FakeEngine> engine;
    std::shared_ptr<DashboardEngine> liveEngine; // a real session's face, served before the fake
    std::optional<AuthSession> session;
    bool microphone = true;
    bool accessibility = true;
    // Not owned and not cleared when the dashboard goes, so the window may be closed through the
    // delegate only while that dashboard lives.
    Dashboard* dashboard = nullptr; // the window the sign-out closes
    std::shared_ptr<TransformStore> transforms; // none: the application keeps no custom transforms

    FakeController& fakeController() { return controller_; }

    // DashboardHost
    bool isSignedIn() const override { return session.has_value(); }
    void openSignIn() override { note("openSignIn"); }
    void presentNamePromptIfNeeded() override { note("presentNamePromptIfNeeded"); }

    // DashboardDelegate
    AppStore& store() override { return store_; }
    // Null when neither engine is set, which is how a test shows the application without a sync
    // session. The caller receives its own shared reference and may keep the engine after the
    // delegate drops it.
    std::shared_ptr<DashboardEngine> syncEngine() override {
        if (liveEngine) return liveEngine;
        return engine;
    }
    DashboardTakeController& controller() override { return controller_; }
    std::optional<AuthSession> currentSession() const override { return session; }
    void insertFromSlate(const std::string& text) override { note("insertFromSlate " + text); }
    void copySlateText(const std::string& text) override { note("copySlateText " + text); }
    void refineSlateNote(const std::string& text, const std::string& instruction,
                         std::function<void(std::optional<std::string>)> done) override {
        // The added mark proves the answer went through here: "Grüße" comes back as "Grüße!".
        note("refineSlateNote " + text + " / " + instruction); done(text + "!");
    }
    void toggleSlateDictation(const Uuid& noteID) override { note("toggleSlateDictation " + noteID.uppercaseString()); }
    bool microphoneAuthorized() const override { return microphone; }
    bool accessibilityTrusted() const override { return accessibility; }
    void openOnboarding(OnboardingStep step) override { note("openOnboarding " + std::to_string(int(step))); }
    void saveAccountName(const std::string& name, std::function<void()> done) override {
        note("saveAccountName " + name); done();
    }
    std::shared_ptr<TransformStore> transformStore() override { return transforms; }
    void refreshTransforms(std::function<void()> done) override {
        note("refreshTransforms");
        done();
    }
    // Drops the account and the fake engine together, so the next opening meets the sign-in gate;
    // liveEngine stays until the test that set it clears it.
    void signOut() override {
        note("signOut");
        session.reset();
        engine.reset();
    }
    void closeDashboardWindow() override {
        note("closeDashboardWindow");
        // Goes through the real dashboard, so a working close leaves two entries in order:
        // "closeDashboardWindow", then "window.close".
        if (dashboard) dashboard->closeWindow();
    }

private:
    void note(std::string call) { calls_.push_back(std::move(call)); }
    CallList& calls_;
    AppStore& store_;
    FakeController controller_;
};

// The window: counts what happens to it in the shared list.
class FakeWindow final : public DashboardWindow {
public:
    explicit FakeWindow(CallList& calls) : calls_(calls) {}
    void present() override { calls_.push_back("window.present"); }
    void close() override { calls_.push_back("window.close"); }

private:
    CallList& calls_;
};

// A store in a fresh folder, the fake application over it (signed out, no session) and the actions
// over that; the main queue is also the worker, so a test's runUntilIdle() finishes every action.
struct DashboardWorld {
    DashboardWorld() {
        AppStore::Options options;
        options.baseURL = folder.path() / "store";
        // The store takes the clock, the queue and the notifications from this object, so they are
        // declared above it and are destroyed after it.
        store = std::make_unique<AppStore>(std::move(options), clock, *mainQueue, notifications, Calendar::utc());
        delegate = std::make_shared<FakeDelegate>(calls, *store);
        // The actions do not keep the delegate alive: resetting the member below is how a test
        // makes the application go away.
        actions = std::make_shared<DashboardActions>(delegate, mainQueue, *mainQueue);
    }

    // Declared first and so removed last, once the store that writes into it is gone.
    testsupport::TemporaryDirectory folder;
    ManualClock clock;
    std::shared_ptr<RunLoop> mainQueue = std::make_shared<RunLoop>();
    NotificationCenter notifications;
    std::unique_ptr<AppStore> store;
    CallList calls;
    std::shared_ptr<FakeDelegate> delegate;
    std::shared_ptr<DashboardActions> actions;
};

} // namespace scrivet::dashboardtest
