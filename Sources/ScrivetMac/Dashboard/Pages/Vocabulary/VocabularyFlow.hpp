#pragma once
// The vocabulary page's actions over its state: committing the picks of a suggestion cluster,
// dismissing one, marking a group of due reviews done, the reward pill of a commit that earned points
// (2.4 s on the clock, each pill its own wait), and the removal of a committed word after its
// question. Each change is optimistic: a cluster is busy while its request runs and hidden once it
// went through; a review group's words are hidden while their marks are sent, one after the other.
//
// Answers that arrive after the flow went (the page hid) change nothing; the marks of a review group
// still go out one after the other, since the application refetches the due reviews after each.
//
// Thread safety: main thread only; every answer of the actions arrives on the main queue.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularySection.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WeakFactory.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace scrivet {

class MainQueue;

class VocabularyFlow {
public:
    static constexpr Duration rewardShown = std::chrono::milliseconds(2400);

    // `changed` runs after every change of the section's state.
    static std::shared_ptr<VocabularyFlow> make(VocabularyActions& actions, Clock& clock, MainQueue& mainQueue,
                                                std::function<void()> changed);
    VocabularyFlow(VocabularyActions& actions, Clock& clock, MainQueue& mainQueue, std::function<void()> changed);

    const VocabularySection& section() const { return section_; }
    // Applies a change to the section (the store's values and the flags, as the page reads them),
    // then tells the page.
    template <class F>
    void update(F&& apply) {
        apply(section_);
        changed_();
    }

    // Nothing while the cluster is busy or no word is picked; a reward hides the cluster and shows its
    // points, none leaves the card as it was.
    void commit(const InsightCluster& cluster, const std::vector<std::string>& words);
    // Nothing while the cluster is busy; the cluster hides once the dismissal went through.
    void dismiss(const InsightCluster& cluster);
    // Hides the group's words not hidden yet and sends one mark per item, each after the previous
    // answered, with the word as the item holds it; a group whose words are all hidden sends nothing.
    void markReviewed(const ReviewGroup& group);

    // The removal question: asked for an item, answered "Remove" (the word is retired, the question
    // closes at once) or closed.
    void requestRemoval(const VocabItem& item);
    void confirmRemoval();
    void cancelRemoval();

private:
    void showReward(std::int64_t points, bool variety);

    VocabularyActions& actions_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::function<void()> changed_;
    VocabularySection section_;
    std::vector<std::unique_ptr<Clock::Timer>> rewardTimers_;
    WeakFactory<VocabularyFlow> weak_{this};
};

} // namespace scrivet
