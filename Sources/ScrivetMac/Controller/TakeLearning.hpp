#pragma once
// What the take controller learns from the user's edits: the field observation after a paste and the
// learning ladder when its window closes, teaching from a history edit, the arbiter's question about an
// edit, the chip's undo of learned entries with its vetoes, and the passive reinforcement of a kept
// take. Its state (the learning account, the sync engine, the pending reinforcement, the vetoes) is its
// own; the controller owns it and hands it each take's evidence.
//
// Files:
//   TakeLearning.cpp              construction, the account, the observation and the learning ladder
//   TakeLearningUndo.cpp          the lease check, the undo of learned entries and its vetoes
//   TakeLearningReinforcement.cpp the pending reinforcement and the passive learning of a kept take
//   TakeLearningProposals.cpp     the arbiter's question about an edit and its application
//
// Thread safety: main thread (asserted); the arbiter's calls run on their own serial queue and hand
// their answer back through the main queue, which drops it once the learning has shut down.

#include "ScrivetMac/Controller/EditObserver.hpp"
#include "ScrivetMac/Controller/LearningSyncEngine.hpp"
#include "ScrivetMac/Controller/TakeModel.hpp"
#include "ScrivetMac/Insertion/TextInserter.hpp"

#include "ScrivetCore/Dictionary/DictionaryEntry.hpp"
#include "ScrivetCore/Learning/LearningEngine.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"
#include "ScrivetCore/Support/Uuid.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivet {

class AppStore;
class NotificationCenter;
class OwnerBoundTokenProvider;
class SessionManager;
class TermProposer;
struct TermProposerAnswer;
class UserDictionary;

class TakeLearning {
public:
    static constexpr double learningObservationWindow = 30.0;
    static constexpr double undoVetoTTL = 120.0;

    struct Dependencies {
        MainQueue* mainQueue = nullptr; // required
        Clock* clock = nullptr;         // required
        AppStore* store = nullptr; // absent: nothing is learned
        std::shared_ptr<SessionManager> sessions;
        NotificationCenter* notifications = nullptr; // absent: learned terms are not announced
        FieldAccess* fieldAccess = nullptr;          // absent: no edit is observed
    };

    explicit TakeLearning(Dependencies dependencies);
    ~TakeLearning();
    TakeLearning(const TakeLearning&) = delete;
    TakeLearning& operator=(const TakeLearning&) = delete;

    // Ends the observation and drops every posted step and timer; nothing of it runs afterwards.
    void shutdown();

    // --- The account and its seams ---------------------------------------------------------------------
    // The account learning belongs to; set by the application from the lease of the sync engine it
    // starts for an account, cleared at sign-out. Until both are set nothing is learned.
    void setCorrectionLearningAccount(std::optional<std::string> ownerID, std::optional<Uuid> generationID);
    const std::optional<std::string>& correctionLearningOwnerID() const { return correctionLearningOwnerID_; }
    const std::optional<Uuid>& correctionLearningGenerationID() const { return correctionLearningGenerationID_; }
    // The account's sync engine (none: learning saves locally only).
    void setSyncEngine(std::weak_ptr<LearningSyncEngine> engine);
    // The arbiter client of one question, with the account lease as its token source, so that a call
    // made after the account changed fails instead of using another account's token. Present enables
    // the arbiter (with the setting on).
    using ProposerFactory =
        std::function<std::shared_ptr<TermProposer>(const std::shared_ptr<OwnerBoundTokenProvider>& lease)>;
    void setMakeProposer(ProposerFactory make);
    // Sign-out: forgets the account and ends the observation of the last paste.
    void forgetAccount();

    // --- The observation of a paste and the learning ladder (TakeLearning.cpp) -------------------------
    // After a paste into a focused field: watches the field under the current account's lease, read
    // first once `pasteTaken` says the target fetched the paste; false when no observation started.
    bool startLearningObservation(const TextInserter::InsertionContext& context,
                                  std::shared_ptr<LandingEvidence> landing, std::function<bool()> pasteTaken = {});
    // Ends the edit observation of the last paste without a final value.
    void stopEditObservation();
    void observationWindowEnded(const std::string& inserted, const std::optional<std::string>& finalFieldValue,
                                const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease);
    void learnFromEdit(const std::string& inserted, const std::string& finalFieldValue,
                       const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease);
    // A history edit: learns from the whole corrected text; the learned terms.
    std::vector<std::string> teach(const std::string& inserted, const std::string& final);
    // Held entries' canonical forms, then the learned terms. `keptText`: the whole field when `final`
    // is only its end (learned terms kept there are not demoted).
    std::vector<std::string> runLearningLadder(const std::string& inserted, const std::string& final,
                                               bool requiresPassiveLearning,
                                               const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                               const std::optional<std::string>& keptText = std::nullopt);
    // The end of a field that learning compares with the pasted text: its last (inserted length + 40)
    // characters, widened back to the start of a word the cut would split.
    static std::string learningRegion(std::string_view finalValue, std::string_view inserted);
    EditObserver* editObserver() const { return editObserver_.get(); }

    // --- The arbiter's question (TakeLearningProposals.cpp) ----------------------------------------------
    // The arbiter question of a ladder run that held new entries.
    struct ArbiterQuestion {
        std::string inserted;
        std::string final;
        Uuid observationID;
        std::optional<std::string> takeEvidenceID;
        std::vector<DictionaryEntry> sameObservationCreatedEntries;
        std::vector<DictionaryEntry> held;
        bool requiresPassiveLearning = false;
        std::shared_ptr<TermProposer> proposer;
        std::shared_ptr<OwnerBoundTokenProvider> sessionLease;
        std::shared_ptr<LearningSyncEngine> syncEngine;
    };
    // Asks the arbiter about a ladder run's edit off the main thread and applies its answer on the main
    // thread, unless the account changed or the observation was undone meanwhile.
    void proposeTermsFromEdit(ArbiterQuestion question);

    // --- The chip's undo (TakeLearningUndo.cpp) ---------------------------------------------------------
    struct UndoVetoKey {
        Uuid sessionGenerationID;
        Uuid observationID;
        auto operator<=>(const UndoVetoKey&) const = default;
    };
    struct LearnedUndoRemoved {
        std::vector<std::string> canonicals;
        bool operator==(const LearnedUndoRemoved&) const = default;
    };
    struct LearnedUndoAlreadyAbsent {
        bool operator==(const LearnedUndoAlreadyAbsent&) const = default;
    };
    struct LearnedUndoStaleGeneration {
        bool operator==(const LearnedUndoStaleGeneration&) const = default;
    };
    struct LearnedUndoFailed {
        bool operator==(const LearnedUndoFailed&) const = default;
    };
    using LearnedUndoResult =
        std::variant<LearnedUndoRemoved, LearnedUndoAlreadyAbsent, LearnedUndoStaleGeneration, LearnedUndoFailed>;
    bool correctionLearningSessionMatches(const OwnerBoundTokenProvider& lease) const;
    bool isObservationUndone(const Uuid& observationID, const OwnerBoundTokenProvider& lease);
    LearnedUndoResult undoLearnedEntries(const std::vector<DictionaryEntry>& entries, const Uuid& observationID,
                                         const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                                         const std::shared_ptr<LearningSyncEngine>& durableSyncEngine);
    const std::map<UndoVetoKey, Date>& recentlyUndoneObservations() const { return recentlyUndoneObservations_; }

    // --- The pending learning of the last take (TakeLearningReinforcement.cpp) ---------------------------
    // Set, dropped, or fired after a delay.
    const std::optional<PendingReinforcement>& pendingReinforcement() const { return pendingReinforcement_; }
    void setPendingReinforcement(std::optional<PendingReinforcement> reinforcement);
    void cancelPendingReinforcement();
    void scheduleReinforceFallback(double seconds);
    // Runs the passive learning of the pending reinforcement once: with the field's final value the
    // accepted text confirms terms and address wins; without one the terms the raw transcript confirms.
    void firePendingReinforcement(const std::optional<std::string>& finalFieldValue);
    const std::optional<std::string>& currentTakeEvidenceID() const { return currentTakeEvidenceID_; }

private:
    // The passive learning steps of a fired reinforcement; each reads the store's dictionary afresh and
    // saves what it changed.
    bool reinforcementEligible() const;
    void saveLearnedDictionary(UserDictionary dictionary);
    void recordAdverseContextLanding(const PendingReinforcement& pending, const std::string& finalText);
    void mineCleanupConfusions(const PendingReinforcement& pending, const std::optional<std::string>& confirmedIn);
    void recordAddressWins(const PendingReinforcement& pending, const std::string& acceptedText);
    void recordRecoveredConfusions(const std::vector<ASRReconciler::Replacement>& pairs,
                                   const std::optional<std::string>& confirmedIn);
    void reinforceDictionary(const std::string& acceptedText, const std::vector<std::string>& excluding);
    void reinforceDictionaryUnobserved(const std::string& inserted, const std::string& raw,
                                       const std::vector<std::string>& excluding);
    // The arbiter's answer applied to a copy of the dictionary; whether anything was, the terms to
    // announce and the created entries.
    struct AppliedProposals {
        bool applied = false;
        std::vector<std::string> terms;
        std::vector<DictionaryEntry> created;
    };
    void concludeArbiterQuestion(const ArbiterQuestion& question, std::size_t candidateCount,
                                 const TermProposerAnswer& answer);
    AppliedProposals applyProposals(const ArbiterQuestion& question, const TermProposerAnswer& answer);
    void removeSubsumedFragments(const std::vector<DictionaryEntry>& fragments,
                                 const std::shared_ptr<LearningSyncEngine>& engine);
    // The terms-learned notice that shows the chip.
    void announceLearned(const std::vector<std::string>& terms, const std::vector<DictionaryEntry>& created,
                         const Uuid& observationID, const std::shared_ptr<OwnerBoundTokenProvider>& sessionLease,
                         const std::shared_ptr<LearningSyncEngine>& engine);

    Dependencies deps_;
    Clock& clock_;
    SequenceChecker mainChecker_;
    std::optional<std::string> correctionLearningOwnerID_;
    std::optional<Uuid> correctionLearningGenerationID_;
    std::weak_ptr<LearningSyncEngine> syncEngine_;
    ProposerFactory makeProposer_;
    std::unique_ptr<EditObserver> editObserver_;
    LearningEngine learner_;
    std::map<UndoVetoKey, Date> recentlyUndoneObservations_;
    std::optional<PendingReinforcement> pendingReinforcement_;
    std::optional<std::string> currentTakeEvidenceID_;
    std::unique_ptr<Clock::Timer> reinforceFallbackTask_;
    // The arbiter's calls, which block on the network, one at a time; stopped by shutdown().
    std::shared_ptr<SerialQueue> proposals_ = std::make_shared<SerialQueue>("term proposals");
    CancelSource proposalsCancel_;
    // Ended by shutdown(): the arbiter's answers and the fallback timer then find no learning.
    WeakFactory<TakeLearning> weak_{this, *deps_.mainQueue};
};

} // namespace scrivet
