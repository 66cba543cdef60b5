#pragma once
// What the dashboard's view can ask of the application: history (teach, process again, playback,
// refresh), the Slate page, the unfinished-setup card, the account's e-mail, name and memory text,
// remembered facts, dictionary fix suggestions, the vocabulary coaching and signing out.
//
// Every action holds the application weakly: once it is gone an action does nothing and answers its
// neutral value (false, nothing, an empty list; a cancellation error for the two fix-suggestion
// calls). An action that calls the sync engine answers the same neutral value while no sync session
// runs. Asynchronous answers arrive through a completion on the main queue.
//
// Thread safety: main thread only. Process-again reads and decodes the recording on the worker queue
// and comes back to the main queue before it touches the controller or the store.

#include "ScrivetMac/Controller/ReprocessResult.hpp"
#include "ScrivetMac/Onboarding/OnboardingStep.hpp"

#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/Account/AuthSession.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {

class AppStore;
class MainQueue;
class WorkQueue;

// The running sync session as the dashboard uses it; every completion runs exactly once on the main
// queue.
class DashboardEngine {
public:
    using Done = std::function<void()>;
    using Completion = std::function<void(bool)>;
    using RewardCompletion = std::function<void(std::optional<VocabProgress::Reward>)>;
    using FixSuggestionsCompletion =
        std::function<void(std::vector<DictionaryFixSuggestion> suggestions, std::exception_ptr error)>;
    using FixAnswerCompletion = std::function<void(std::string status, std::exception_ptr error)>;

    virtual ~DashboardEngine() = default;

    virtual bool stopped() const = 0;
    virtual void refreshNow(Done done) = 0;
    virtual void updateProfileText(const std::string& text, Completion done) = 0;
    virtual void editUserFact(const std::string& id, const std::string& fact, Completion done) = 0;
    // The backend client's fact requests: true when the request went through, false when it threw.
    virtual void setUserFactStatus(const std::string& id, const std::string& status, Completion done) = 0;
    virtual void insertUserFact(const std::string& fact, const std::string& category, Completion done) = 0;
    // The server rebuilds the profile; profile and facts are fetched again.
    virtual void afterFactMutation(Completion done) = 0;
    virtual std::optional<DictionaryFixOwner> fixSuggestionOwner() const = 0;
    virtual void pendingFixSuggestions(const DictionaryFixOwner& owner, FixSuggestionsCompletion done) = 0;
    virtual void answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer, const DictionaryFixOwner& owner,
                                     FixAnswerCompletion done) = 0;
    virtual void commitVocab(const std::string& word, const std::optional<std::string>& replaces,
                             const std::string& insightId, Completion done) = 0;
    virtual void commitVocabPicks(const std::string& insightId, const std::vector<std::string>& words,
                                  RewardCompletion done) = 0;
    virtual void commitCut(const std::string& insightId, const std::string& filler, RewardCompletion done) = 0;
    virtual void dismissInsight(const std::string& insightId, Completion done) = 0;
    virtual void dismissTighten(const std::string& id, Done done) = 0;
    virtual void retireVocab(const std::string& word, const std::string& kind, Done done) = 0;
    virtual void markReviewed(const std::string& word, Completion done) = 0;
};

// The take controller as the dashboard uses it.
class DashboardTakeController {
public:
    virtual ~DashboardTakeController() = default;
    // The terms learned from the user's correction of an inserted text.
    virtual std::vector<std::string> teach(const std::string& inserted, const std::string& final) = 0;
    // Recognition and clean-up of canonical WAV bytes; nothing when the take gave no text.
    virtual void reprocess(std::string wav, const std::optional<std::string>& language,
                           std::function<void(std::optional<ReprocessResult>)> done) = 0;
    // A local audio file of the item, downloaded first when needed.
    virtual void ensureClipCached(const HistoryItem& item,
                                  std::function<void(std::optional<std::filesystem::path>)> done) = 0;
};

// The application as the dashboard's actions use it.
class DashboardDelegate {
public:
    virtual ~DashboardDelegate() = default;

    virtual AppStore& store() = 0;
    // The running sync session; none while signed out or before the session starts.
    virtual std::shared_ptr<DashboardEngine> syncEngine() = 0;
    virtual DashboardTakeController& controller() = 0;
    // The signed-in session; none while signed out.
    virtual std::optional<AuthSession> currentSession() const = 0;

    virtual void insertFromSlate(const std::string& text) = 0;
    virtual void refineSlateNote(const std::string& text, const std::string& instruction,
                                 std::function<void(std::optional<std::string>)> done) = 0;
    virtual void toggleSlateDictation(const Uuid& noteID) = 0;

    virtual bool microphoneAuthorized() const = 0;
    virtual bool accessibilityTrusted() const = 0;
    virtual void openOnboarding(OnboardingStep step) = 0;

    // Saves the account's name; `done` hears the end (the saved name is not passed on).
    virtual void saveAccountName(const std::string& name, std::function<void()> done) = 0;
    virtual void signOut() = 0;
    // Orders the dashboard window out, when there is one.
    virtual void closeDashboardWindow() = 0;
};

class DashboardActions {
public:
    using Done = std::function<void()>;
    using Completion = std::function<void(bool)>;
    using RewardCompletion = DashboardEngine::RewardCompletion;
    using ReprocessCompletion = std::function<void(std::optional<std::pair<std::string, std::string>>)>;

    // `worker` reads and decodes recordings; `mainQueue` brings their results back.
    DashboardActions(std::weak_ptr<DashboardDelegate> delegate, std::shared_ptr<WorkQueue> worker,
                     MainQueue& mainQueue);

    // History.
    std::vector<std::string> teach(const std::string& inserted, const std::string& final) const;
    // Runs the item's recording through recognition and clean-up again: the archived WAV when it is
    // there, else the AAC clip decoded to canonical WAV; a new transcript replaces the row's texts.
    // Nothing (and the row unchanged) when neither file is there or can be read or decoded, when the
    // controller answers nothing, or when the application went away meanwhile.
    void reprocess(const HistoryItem& item, ReprocessCompletion done) const;
    void ensureClip(const HistoryItem& item, std::function<void(std::optional<std::filesystem::path>)> done) const;
    void refreshHistory(Done done) const;

    // The Slate page.
    void onSlateInsert(const std::string& text) const;
    void onSlateRefine(const std::string& text, const std::string& instruction,
                       std::function<void(std::optional<std::string>)> done) const;
    void onSlateDictate(const Uuid& noteID) const;

    // Onboarding at the first missing permission, else at the welcome page.
    void onResumeSetup() const;

    // The account.
    std::optional<std::string> accountEmail() const;
    void onSaveName(const std::string& name, Done done) const;
    // Through the sync session; without one the text goes into the local profile and the answer is
    // false.
    void onSaveMemory(const std::string& text, Completion done) const;

    // Remembered facts. Delete, pin and add answer false at once, sending nothing, while no session
    // runs or it stopped; false when the request throws or the session stopped meanwhile.
    void editFact(const std::string& id, const std::string& fact, Completion done) const;
    void deleteFact(const std::string& id, Completion done) const;
    void pinFact(const std::string& id, Completion done) const;
    void addFact(const std::string& fact, Completion done) const;

    // Dictionary fix suggestions: without a session the calls hear a CancellationError.
    std::optional<DictionaryFixOwner> fixSuggestionOwner() const;
    void fetchFixSuggestions(const DictionaryFixOwner& owner, DashboardEngine::FixSuggestionsCompletion done) const;
    void answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer, const DictionaryFixOwner& owner,
                             DashboardEngine::FixAnswerCompletion done) const;

    // Vocabulary coaching.
    void onCommitVocab(const std::string& word, const std::optional<std::string>& replaces,
                       const std::string& insightId, Completion done) const;
    void onCommitPicks(const std::string& insightId, const std::vector<std::string>& words,
                       RewardCompletion done) const;
    void onCommitCut(const std::string& insightId, const std::string& filler, RewardCompletion done) const;
    void onDismissInsight(const std::string& insightId, Completion done) const;
    void onDismissTighten(const std::string& id, Done done) const;
    void onRetireVocab(const std::string& word, const std::string& kind, Done done) const;
    void onMarkReviewed(const std::string& word, Completion done) const;

    // Signs out, then orders the dashboard window out (it stays for the next opening).
    void onSignOut() const;

    // The fact statuses and the category of an added fact.
    static constexpr const char* rejectedStatus = "rejected";
    static constexpr const char* pinnedStatus = "pinned";
    static constexpr const char* addedFactCategory = "uncategorized";

private:
    // The delegate and its running engine, when both are there.
    std::shared_ptr<DashboardEngine> engine() const;
    // A fact request (`send`) then the follow-up, with the stopped checks before and after.
    void changeFact(std::function<void(DashboardEngine&, Completion)> send, Completion done) const;

    std::weak_ptr<DashboardDelegate> delegate_;
    std::shared_ptr<WorkQueue> worker_;
    MainQueue& mainQueue_;
};

} // namespace scrivet
