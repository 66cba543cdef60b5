#pragma once
// The gallery dashboard windows' own actions, never the application's: Insert, the Slate's dictation and
// "Finish setup" do nothing (each logs once that the gallery does not run it), the settings page's
// account is the demonstration one, its name, memory text and fact changes report success at once and
// change nothing, the history's process-again and playback answer nothing, and the vocabulary's
// changes report success: a commit answers a demonstration reward (ten points a word, the variety
// bonus for more than one), so that the reward pill's flight and the card's leaving can be watched.
// No fix suggestions are offered.
//
// Main thread only.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <set>
#include <string>
#include <string_view>

namespace scrivet {

class GalleryDashboardActions final : public HistoryActions,
                                      public SlatePageActions,
                                      public OverviewActions,
                                      public SettingsActions,
                                      public FactActions,
                                      public FixSuggestionActions,
                                      public VocabularyActions,
                                      public AccountCardActions {
public:
    using Done = std::function<void()>;
    using Completion = std::function<void(bool)>;

    // Every page's actions answered by this one set; no custom transforms.
    DashboardPageActions pageActions() { return {*this, *this, *this, *this, *this, {*this, *this, nullptr}}; }

    // HistoryActions
    std::vector<std::string> teach(const std::string&, const std::string&) override { return {}; }
    void reprocess(const HistoryItem&, ReprocessCompletion done) override { done(std::nullopt); }
    void ensureClip(const HistoryItem&, ClipCompletion done) override { done(std::nullopt); }
    void refreshHistory(Done done) override { done(); }

    // SlatePageActions
    void onSlateInsert(const std::string&) override { inert("insert"); }
    void onSlateCopy(const std::string&) override { inert("copy"); }
    void onSlateRefine(const std::string&, const std::string&, std::function<void(std::optional<std::string>)> done) override {
        done(std::nullopt);
    }
    void onSlateDictate(const Uuid&) override { inert("dictate"); }

    // OverviewActions
    void onResumeSetup() override { inert("finish-setup"); }

    // SettingsActions and AccountCardActions
    std::optional<std::string> accountEmail() const override;
    void onSaveName(const std::string&, Done done) override { done(); }
    void onSaveMemory(const std::string&, Completion done) override { done(true); }
    void onSignOut() override { inert("sign-out"); }

    // FactActions
    void editFact(const std::string&, const std::string&, Completion done) override { done(true); }
    void deleteFact(const std::string&, Completion done) override { done(true); }
    void pinFact(const std::string&, Completion done) override { done(true); }
    void addFact(const std::string&, AddCompletion done) override { done(FactChangeOutcome::stored); }

    // FixSuggestionActions: no owner, so the page asks for none.
    std::optional<DictionaryFixOwner> fixSuggestionOwner() const override { return std::nullopt; }
    void fetchFixSuggestions(const DictionaryFixOwner&, DashboardEngine::FixSuggestionsCompletion done) const override;
    void answerFixSuggestion(const std::string&, DictionaryFixAnswer, const DictionaryFixOwner&,
                             DashboardEngine::FixAnswerCompletion done) override;

    // VocabularyActions
    void onCommitVocab(const std::string&, const std::optional<std::string>&, const std::string&, Completion done) override {
        done(true);
    }
    void onCommitPicks(const std::string&, const std::vector<std::string>& words, RewardCompletion done) override {
        done(VocabProgress::Reward{{}, 10 * std::int64_t(words.size()), words.size() > 1});
    }
    void onCommitCut(const std::string&, const std::string&, RewardCompletion done) override {
        done(VocabProgress::Reward{{}, 10, false});
    }
    void onDismissInsight(const std::string&, Completion done) override { done(true); }
    void onDismissTighten(const std::string&, Done done) override { done(); }
    void onRetireVocab(const std::string&, const std::string&, Done done) override { done(); }
    void onMarkReviewed(const std::string&, Completion done) override { done(true); }

private:
    // Logs once per action that the gallery does not run it.
    void inert(std::string_view action);

    std::set<std::string, std::less<>> logged_;
    Log log_{"com.scrivet.mac", "gallery"};
};

} // namespace scrivet
