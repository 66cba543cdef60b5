#pragma once
// What the dashboard's pages and its sidebar can ask of the application, one narrow interface each:
// the history page (teach, process again, playback, refresh), the Slate page, the overview's
// unfinished-setup card, the settings page (the account's e-mail, name and memory text) with its
// remembered facts, the dictionary's fix suggestions, the vocabulary coaching, and the sidebar's
// account card (the e-mail and signing out). `DashboardActions` answers them all over the application.
//
// Every action holds the application weakly: once it is gone an action does nothing and answers its
// neutral value (false, nothing, an empty list; a cancellation error for the two fix-suggestion
// calls). An action that calls the sync engine answers the same neutral value while no sync session
// runs. Asynchronous answers arrive through a completion on the main queue. Only the actions that
// read nothing but an answer are `const`.
//
// Thread safety: main thread only. Process-again reads and decodes the recording on the worker queue
// and comes back to the main queue before it touches the controller or the store.

#include "ScrivetMac/Controller/ReprocessResult.hpp"
#include "ScrivetMac/Onboarding/OnboardingStep.hpp"

#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/Account/AuthSession.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Transforms/CustomTransform.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {

class AppStore;
class AudioArchive;
class MainQueue;
class TransformStore;
class WorkQueue;

// A row's cached recording: the archive's WAV file when it is there, else its AAC clip; nothing
// otherwise. Names that would leave the archive are never used.
struct CachedRecording {
    std::filesystem::path file;
    bool isClip = false;
};
std::optional<CachedRecording> cachedRecording(const AudioArchive& audio, const HistoryItem& item);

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
    // Puts a note's text on the clipboard.
    virtual void copySlateText(const std::string& text) = 0;
    virtual void refineSlateNote(const std::string& text, const std::string& instruction,
                                 std::function<void(std::optional<std::string>)> done) = 0;
    virtual void toggleSlateDictation(const Uuid& noteID) = 0;

    virtual bool microphoneAuthorized() const = 0;
    virtual bool accessibilityTrusted() const = 0;
    virtual void openOnboarding(OnboardingStep step) = 0;

    // Saves the account's name; `done` hears the end (the saved name is not passed on).
    virtual void saveAccountName(const std::string& name, std::function<void()> done) = 0;
    // The user's custom transforms; none where the application has no store of them.
    virtual std::shared_ptr<TransformStore> transformStore() = 0;
    // Reloads the account's transforms off the main thread; `done` runs on the main queue once the reload
    // ended, whether it replaced the list or failed (then the list stays).
    virtual void refreshTransforms(std::function<void()> done) = 0;
    virtual void signOut() = 0;
    // Orders the dashboard window out, when there is one.
    virtual void closeDashboardWindow() = 0;
};

// The history page.
class HistoryActions {
public:
    using Done = std::function<void()>;
    using ReprocessCompletion = std::function<void(std::optional<std::pair<std::string, std::string>>)>;
    using ClipCompletion = std::function<void(std::optional<std::filesystem::path>)>;
    virtual ~HistoryActions() = default;
    // The terms the dictionary learned from the user's correction of an inserted text.
    virtual std::vector<std::string> teach(const std::string& inserted, const std::string& final) = 0;
    // Runs the item's recording through recognition and clean-up again: the archived WAV when it is
    // there, else the AAC clip decoded to canonical WAV; a new transcript replaces the row's texts and
    // is answered as (raw, cleaned). Nothing (and the row unchanged) when neither file is there or can
    // be read or decoded, when the controller answers nothing, or when the application went away.
    virtual void reprocess(const HistoryItem& item, ReprocessCompletion done) = 0;
    // A local audio file of the item, downloaded first when needed.
    virtual void ensureClip(const HistoryItem& item, ClipCompletion done) = 0;
    // One sync refresh with the account.
    virtual void refreshHistory(Done done) = 0;
};

// The Slate page.
class SlatePageActions {
public:
    virtual ~SlatePageActions() = default;
    virtual void onSlateInsert(const std::string& text) = 0;
    virtual void onSlateCopy(const std::string& text) = 0;
    virtual void onSlateRefine(const std::string& text, const std::string& instruction,
                               std::function<void(std::optional<std::string>)> done) = 0;
    virtual void onSlateDictate(const Uuid& noteID) = 0;
};

// The overview page's unfinished-setup card.
class OverviewActions {
public:
    virtual ~OverviewActions() = default;
    // Onboarding at the first missing permission, else at the welcome page.
    virtual void onResumeSetup() = 0;
};

// The settings page's account and memory sections.
class SettingsActions {
public:
    using Done = std::function<void()>;
    using Completion = std::function<void(bool)>;
    virtual ~SettingsActions() = default;
    // The signed-in account's address; none while nobody is signed in.
    virtual std::optional<std::string> accountEmail() const = 0;
    virtual void onSaveName(const std::string& name, Done done) = 0;
    // Through the sync session; without one the text goes into the local profile and the answer is
    // false.
    virtual void onSaveMemory(const std::string& text, Completion done) = 0;
};

// How a change of the remembered facts ended: not stored (nothing sent, or the request failed), stored
// and the profile rebuilt and fetched again, or stored without the rebuild or the fetch (the session
// stopped meanwhile, or the follow-up failed): the change is in the account, the list shows it later.
enum class FactChangeOutcome { notStored, stored, storedNotRefreshed };

// The settings page's remembered facts. Delete, pin and add send nothing while no session runs or it
// stopped; delete and pin answer true only when the change was stored and the follow-up went through,
// add answers which of the three it was, so that an added fact is never taken for a lost one.
class FactActions {
public:
    using Completion = std::function<void(bool)>;
    using AddCompletion = std::function<void(FactChangeOutcome)>;
    virtual ~FactActions() = default;
    virtual void editFact(const std::string& id, const std::string& fact, Completion done) = 0;
    virtual void deleteFact(const std::string& id, Completion done) = 0;
    virtual void pinFact(const std::string& id, Completion done) = 0;
    virtual void addFact(const std::string& fact, AddCompletion done) = 0;
};

// The settings page's custom transforms over the application's transform store. The store's network
// calls run on the worker; each completion runs once on the main queue with the error the store threw
// (a TransformStore::WriteError carries the text the user sees), or none when the write went through.
// Without a store the list is empty, observers are not kept and a write hears a CancellationError.
class TransformActions {
public:
    using Completion = std::function<void(std::exception_ptr error)>;
    virtual ~TransformActions() = default;
    virtual std::vector<CustomTransform> transforms() const = 0;
    // Reloads the list from the account; `done` runs on the main queue once the reload ended, whether it
    // replaced the list or failed (then the list stays), at once without a store.
    virtual void refreshTransforms(std::function<void()> done) = 0;
    // `changed` runs on the main queue after each change of the list, until it is removed; 0 when
    // there is no store.
    virtual std::size_t addTransformsObserver(std::function<void()> changed) = 0;
    virtual void removeTransformsObserver(std::size_t id) = 0;
    virtual void createTransform(const std::string& name, const std::string& prompt, Completion done) = 0;
    virtual void updateTransform(const CustomTransform& transform, const std::string& name, const std::string& prompt,
                                 Completion done) = 0;
    virtual void deleteTransform(const CustomTransform& transform, Completion done) = 0;
};

// The dictionary page's fix suggestions: without a session the calls hear a CancellationError.
class FixSuggestionActions {
public:
    virtual ~FixSuggestionActions() = default;
    virtual std::optional<DictionaryFixOwner> fixSuggestionOwner() const = 0;
    virtual void fetchFixSuggestions(const DictionaryFixOwner& owner,
                                     DashboardEngine::FixSuggestionsCompletion done) const = 0;
    virtual void answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer, const DictionaryFixOwner& owner,
                                     DashboardEngine::FixAnswerCompletion done) = 0;
};

// The vocabulary coaching page.
class VocabularyActions {
public:
    using Done = std::function<void()>;
    using Completion = std::function<void(bool)>;
    using RewardCompletion = DashboardEngine::RewardCompletion;
    virtual ~VocabularyActions() = default;
    virtual void onCommitVocab(const std::string& word, const std::optional<std::string>& replaces,
                               const std::string& insightId, Completion done) = 0;
    virtual void onCommitPicks(const std::string& insightId, const std::vector<std::string>& words,
                               RewardCompletion done) = 0;
    virtual void onCommitCut(const std::string& insightId, const std::string& filler, RewardCompletion done) = 0;
    virtual void onDismissInsight(const std::string& insightId, Completion done) = 0;
    virtual void onDismissTighten(const std::string& id, Done done) = 0;
    virtual void onRetireVocab(const std::string& word, const std::string& kind, Done done) = 0;
    virtual void onMarkReviewed(const std::string& word, Completion done) = 0;
};

// The sidebar's account card.
class AccountCardActions {
public:
    virtual ~AccountCardActions() = default;
    // The signed-in account's address; none while nobody is signed in.
    virtual std::optional<std::string> accountEmail() const = 0;
    // Signs out, then orders the dashboard window out (it stays for the next opening).
    virtual void onSignOut() = 0;
};

// Every action of the dashboard over the application, handed to each page as its own interface.
class DashboardActions final : public HistoryActions,
                               public SlatePageActions,
                               public OverviewActions,
                               public SettingsActions,
                               public FactActions,
                               public TransformActions,
                               public FixSuggestionActions,
                               public VocabularyActions,
                               public AccountCardActions {
public:
    using Done = std::function<void()>;
    using Completion = std::function<void(bool)>;
    using RewardCompletion = DashboardEngine::RewardCompletion;

    // `worker` reads and decodes recordings; `mainQueue` brings their results back.
    DashboardActions(std::weak_ptr<DashboardDelegate> delegate, std::shared_ptr<WorkQueue> worker,
                     MainQueue& mainQueue);

    // HistoryActions
    std::vector<std::string> teach(const std::string& inserted, const std::string& final) override;
    void reprocess(const HistoryItem& item, ReprocessCompletion done) override;
    void ensureClip(const HistoryItem& item, ClipCompletion done) override;
    void refreshHistory(Done done) override;

    // SlatePageActions
    void onSlateInsert(const std::string& text) override;
    void onSlateCopy(const std::string& text) override;
    void onSlateRefine(const std::string& text, const std::string& instruction,
                       std::function<void(std::optional<std::string>)> done) override;
    void onSlateDictate(const Uuid& noteID) override;

    // OverviewActions
    void onResumeSetup() override;

    // SettingsActions and AccountCardActions
    std::optional<std::string> accountEmail() const override;
    void onSaveName(const std::string& name, Done done) override;
    void onSaveMemory(const std::string& text, Completion done) override;
    void onSignOut() override;

    // FactActions
    void editFact(const std::string& id, const std::string& fact, Completion done) override;
    void deleteFact(const std::string& id, Completion done) override;
    void pinFact(const std::string& id, Completion done) override;
    void addFact(const std::string& fact, AddCompletion done) override;

    // TransformActions
    std::vector<CustomTransform> transforms() const override;
    void refreshTransforms(std::function<void()> done) override;
    std::size_t addTransformsObserver(std::function<void()> changed) override;
    void removeTransformsObserver(std::size_t id) override;
    void createTransform(const std::string& name, const std::string& prompt,
                         TransformActions::Completion done) override;
    void updateTransform(const CustomTransform& transform, const std::string& name, const std::string& prompt,
                         TransformActions::Completion done) override;
    void deleteTransform(const CustomTransform& transform, TransformActions::Completion done) override;

    // FixSuggestionActions
    std::optional<DictionaryFixOwner> fixSuggestionOwner() const override;
    void fetchFixSuggestions(const DictionaryFixOwner& owner,
                             DashboardEngine::FixSuggestionsCompletion done) const override;
    void answerFixSuggestion(const std::string& id, DictionaryFixAnswer answer, const DictionaryFixOwner& owner,
                             DashboardEngine::FixAnswerCompletion done) override;

    // VocabularyActions
    void onCommitVocab(const std::string& word, const std::optional<std::string>& replaces,
                       const std::string& insightId, Completion done) override;
    void onCommitPicks(const std::string& insightId, const std::vector<std::string>& words,
                       RewardCompletion done) override;
    void onCommitCut(const std::string& insightId, const std::string& filler, RewardCompletion done) override;
    void onDismissInsight(const std::string& insightId, Completion done) override;
    void onDismissTighten(const std::string& id, Done done) override;
    void onRetireVocab(const std::string& word, const std::string& kind, Done done) override;
    void onMarkReviewed(const std::string& word, Completion done) override;

    // The fact statuses and the category of an added fact.
    static constexpr const char* rejectedStatus = "rejected";
    static constexpr const char* pinnedStatus = "pinned";
    static constexpr const char* addedFactCategory = "uncategorized";

private:
    // The delegate and its running engine, when both are there.
    std::shared_ptr<DashboardEngine> engine() const;
    // A fact request (`send`) then the follow-up, with the stopped checks before and after.
    void changeFact(std::function<void(DashboardEngine&, Completion)> send, AddCompletion done) const;

    std::shared_ptr<TransformStore> transformStore() const;
    // Runs `write` on the worker against the store and answers what it threw on the main queue.
    void writeTransforms(std::function<void(TransformStore&)> write, TransformActions::Completion done);

    std::weak_ptr<DashboardDelegate> delegate_;
    std::shared_ptr<WorkQueue> worker_;
    MainQueue& mainQueue_;
    // The transform observers: each one's store and whether it is still wanted (checked on the main
    // queue, as a change may already be on its way when it is removed).
    struct TransformsObserver {
        std::weak_ptr<TransformStore> store;
        std::shared_ptr<bool> wanted;
    };
    std::map<std::size_t, TransformsObserver> transformsObservers_;
};

} // namespace scrivet
