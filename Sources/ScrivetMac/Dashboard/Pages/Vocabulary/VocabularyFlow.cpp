/*
 * Sends the vocabulary page's requests and keeps the section's state in step with their answers. A
 * request first marks its cluster busy or its words hidden, and the answer undoes that or hides
 * the cluster. State changes end in the `changed_` callback, mostly through update. Answers hold
 * the flow weakly and stop when it is gone; only the chain of review marks goes on without it.
 */
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularyFlow.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <utility>

namespace scrivet {

namespace {

// Sends the marks of `words` from `next` on, one after the other, then runs `finished`.
void sendMarks(VocabularyActions& actions, std::shared_ptr<const std::vector<std::string>> words, std::size_t next,
               std::function<void()> finished) {
    if (next >= words->size()) {
        finished();
        return;
    }
    const auto& word = (*words)[next];
    // The callback owns the word list and `finished`, so the chain needs no flow, but `actions` is
    // held by reference and must outlive it. The next mark goes out whatever the answer was.
    actions.onMarkReviewed(word, [&actions, words, next, finished = std::move(finished)](bool) mutable {
        sendMarks(actions, std::move(words), next + 1, std::move(finished));
    });
}

} // namespace

std::shared_ptr<VocabularyFlow> VocabularyFlow::make(VocabularyActions& actions, Clock& clock, MainQueue& mainQueue,
                                                     std::function<void()> changed) {
    return std::make_shared<VocabularyFlow>(actions, clock, mainQueue, std::move(changed));
}

VocabularyFlow::VocabularyFlow(VocabularyActions& actions, Clock& clock, MainQueue& mainQueue, std::function<void()> changed)
    : actions_(actions), clock_(clock), mainQueue_(mainQueue), changed_(std::move(changed)) {}

void VocabularyFlow::commit(const InsightCluster& cluster, const std::vector<std::string>& words) {
    if (words.empty() || section_.busy(cluster.id)) return;
    // Copied because the answer may come after the caller's cluster is gone.
    const std::string id = cluster.id;
    update([&](VocabularySection& section) { section.busyClusterIDs.insert(id); });
    const auto weak = weak_.weak();
    actions_.onCommitPicks(id, words, [weak, id](std::optional<VocabProgress::Reward> reward) {
        auto* const self = weak.get();
        if (!self) return;
        // Busy is cleared before the reward is looked at, so a commit without one leaves the card
        // usable again.
        self->update([&](VocabularySection& section) { section.busyClusterIDs.erase(id); });
        if (!reward) return; // not committed: the card stays usable
        // A reward of zero points shows no pill, yet the cluster is hidden all the same.
        self->showReward(reward->awarded, reward->variety);
        self->update([&](VocabularySection& section) { section.hiddenClusterIDs.insert(id); });
    });
}

void VocabularyFlow::dismiss(const InsightCluster& cluster) {
    if (section_.busy(cluster.id)) return;
    const std::string id = cluster.id;
    update([&](VocabularySection& section) { section.busyClusterIDs.insert(id); });
    const auto weak = weak_.weak();
    actions_.onDismissInsight(id, [weak, id](bool dismissed) {
        auto* const self = weak.get();
        if (!self) return;
        // Both sets change in one update, so no draw falls between them with the card free again
        // but not yet hidden.
        self->update([&](VocabularySection& section) {
            section.busyClusterIDs.erase(id);
            if (dismissed) section.hiddenClusterIDs.insert(id);
        });
    });
}

void VocabularyFlow::markReviewed(const ReviewGroup& group) {
    std::vector<std::string> fresh;
    for (const auto& item : group.items) {
        auto lowered = Text::lowercased(item.word);
        // Leaves out words that are already hidden and repeats within the group: "Vital" and
        // "vital" give one entry.
        if (!section_.reviewedWords.contains(lowered) && std::find(fresh.begin(), fresh.end(), lowered) == fresh.end())
            fresh.push_back(std::move(lowered));
    }
    if (fresh.empty()) return; // its marks are on their way already
    update([&](VocabularySection& section) { section.reviewedWords.insert(fresh.begin(), fresh.end()); });
    // The group's words are sent as it gives them, not in lower case, and not just the fresh ones;
    // `fresh` only governs the hiding.
    auto words = std::make_shared<std::vector<std::string>>(group.words());
    const auto weak = weak_.weak();
    sendMarks(actions_, std::move(words), 0, [weak, fresh = std::move(fresh)] {
        // The store's due reviews decide from here on.
        auto* const self = weak.get();
        if (!self) return;
        self->update([&](VocabularySection& section) {
            // Only the words this call hid are shown again; those hidden by an earlier group whose
            // marks are still under way stay hidden.
            for (const auto& word : fresh) section.reviewedWords.erase(word);
        });
    });
}

void VocabularyFlow::showReward(std::int64_t points, bool variety) {
    if (points < 1) return;
    // The random id tells apart two rewards with the same points and variety, which the check in
    // the timer depends on.
    const RewardMoment moment{Uuid::random(), points, variety};
    update([&](VocabularySection& section) { section.reward = moment; });
    const auto weak = weak_.weak();
    // With rewards at 0 s and 1 s, the first timer fires at 2.4 s, finds the second reward and
    // leaves it; the second clears it at 3.4 s.
    rewardTimers_.push_back(clock_.schedule(rewardShown, std::nullopt, mainQueue_, [weak, moment] {
        auto* const self = weak.get();
        // A newer reward replaced this one and keeps its own wait.
        if (!self || self->section_.reward != moment) return;
        self->update([](VocabularySection& section) { section.reward.reset(); });
    }));
}

void VocabularyFlow::requestRemoval(const VocabItem& item) {
    update([&](VocabularySection& section) { section.pendingRemoval = item; });
}

void VocabularyFlow::confirmRemoval() {
    // Takes the item out of the question before sending, so a second confirmation finds none and
    // retires nothing. This bypasses update, hence the direct changed_() below.
    auto item = std::exchange(section_.pendingRemoval, std::nullopt);
    // The word leaves the list when the store's vocabulary no longer holds it.
    if (item) actions_.onRetireVocab(item->word, item->kind, [] {});
    changed_();
}

void VocabularyFlow::cancelRemoval() {
    update([](VocabularySection& section) { section.pendingRemoval.reset(); });
}

} // namespace scrivet
