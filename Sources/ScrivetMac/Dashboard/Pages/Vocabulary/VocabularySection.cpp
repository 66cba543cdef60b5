/*
 * Derives what the page shows from the store's values and the page's view state, without keeping
 * any result: the filters, the suggestions form and the block order are worked out again at each
 * call. A change to the hidden ids, the reviewed words or the flags therefore shows as soon as the
 * page asks again. blocks() rests on the review filter, while visibleClusters() and digest() apply
 * one shared test to clusters and have to stay in step. Only the flags touch the user defaults,
 * read whole and written by difference.
 */
#include "ScrivetMac/Dashboard/Pages/Vocabulary/VocabularySection.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <algorithm>
#include <unordered_map>

namespace scrivet {

VocabularyFlags VocabularyFlags::read(const UserDefaults& defaults) {
    VocabularyFlags flags;
    // The fallback is the member's own initial value, so the defaults stand in the struct alone.
    flags.guideDismissed = defaults.boolean(guideDismissedKey).value_or(flags.guideDismissed);
    flags.reviewExpanded = defaults.boolean(reviewExpandedKey).value_or(flags.reviewExpanded);
    flags.buildingExpanded = defaults.boolean(buildingExpandedKey).value_or(flags.buildingExpanded);
    flags.adoptedExpanded = defaults.boolean(adoptedExpandedKey).value_or(flags.adoptedExpanded);
    return flags;
}

// With only reviewExpanded turned from true to false, one key is written. An unchanged flag whose
// key is missing stays missing and goes on following the struct's default.
void VocabularyFlags::write(UserDefaults& defaults, const VocabularyFlags& before) const {
    const auto put = [&](std::string_view key, bool now, bool was) {
        if (now != was) defaults.setBoolean(key, now);
    };
    put(guideDismissedKey, guideDismissed, before.guideDismissed);
    put(reviewExpandedKey, reviewExpanded, before.reviewExpanded);
    put(buildingExpandedKey, buildingExpanded, before.buildingExpanded);
    put(adoptedExpandedKey, adoptedExpanded, before.adoptedExpanded);
}

std::vector<PhraseGroup> groupVocabByPhrase(const std::vector<VocabItem>& items) {
    const auto spaceOrTab = [](char32_t c) { return c == U' ' || c == U'\t'; };
    std::vector<PhraseGroup> groups;
    std::unordered_map<std::string, std::size_t> indexOfKey;
    for (const auto& item : items) {
        auto phrase = Text::trimmed(item.replaces.value_or(""), +spaceOrTab);
        // The prefixes keep a word without a phrase apart from an equal phrase: "w:big" and
        // "p:big" are two cells. Items replacing " Very good" and "very good" share "p:very good",
        // and the cell keeps the first spelling, "Very good".
        auto key = phrase.empty() ? "w:" + Text::lowercased(item.word) : "p:" + Text::lowercased(phrase);
        // groups.size() is the index the new group is about to get, and it is ignored when the key
        // is known. The map copies the key here, so moving it into the group below leaves the
        // map's copy intact. Indices stay valid when the vector grows, as pointers would not.
        auto [it, added] = indexOfKey.try_emplace(key, groups.size());
        if (added) groups.push_back({std::move(key), std::move(phrase), {}});
        groups[it->second].items.push_back(item);
    }
    return groups;
}

std::string phraseContext(std::string_view phrase, bool adopted) {
    if (phrase.empty()) return adopted ? "You use these now \u2713" : "building toward it";
    return adopted ? "Moved past \u201C" + std::string(phrase) + "\u201D \u2713" : "instead of \u201C" + std::string(phrase) + "\u201D";
}

std::string removeTooltip(const VocabItem& item) {
    return "Remove \u201C" + item.word + "\u201D \u2014 drops off your list and won't be suggested again";
}

std::string removalMessage(const VocabItem& item) {
    return "\u201C" + item.word +
           "\u201D will drop off your list and won't be suggested again. Any points you've already earned stay.";
}

std::string growthSubtitle(const InsightsSummary& summary) {
    // Tested first, so a list with words under way but none adopted still gets the invitation, not
    // a count.
    if (summary.adopted.empty()) return "Pick a word, practice it, and watch this grow as it becomes part of how you write.";
    if (summary.building.size() == 1) return "1 more on the way in your list below.";
    if (summary.building.empty()) return "Words that now show up in your dictation on their own.";
    return std::to_string(summary.building.size()) + " more on the way in your list below.";
}

ProgressHeaderLook progressHeader(const VocabProgress& progress, Date now) {
    return {
        .streak = std::to_string(progress.effectiveStreak(weekFloor(now))),
        .best = std::to_string(progress.bestStreak),
        .points = std::to_string(progress.points),
        .firstPointsHint = progress.points == 0,
    };
}

std::vector<InsightCluster> VocabularySection::visibleClusters() const {
    std::vector<InsightCluster> out;
    if (!insights) return out;
    // digest() repeats this test; were the two to differ, the block could take its clusters form
    // with no card to show.
    for (const auto& cluster : insights->clusters)
        if (!cluster.suggested.empty() && !hiddenClusterIDs.contains(cluster.id)) out.push_back(cluster);
    return out;
}

std::vector<ReviewItem> VocabularySection::visibleReviews() const {
    std::vector<ReviewItem> out;
    // Only the review's word is lower-cased here, so reviewedWords has to hold lower-cased words
    // for a mark to match.
    for (const auto& review : dueReviews)
        if (!reviewedWords.contains(Text::lowercased(review.word))) out.push_back(review);
    return out;
}

SuggestionsForm VocabularySection::digest(const InsightSet& set) const {
    // A set the backend never generated says nothing yet, whatever clusters it holds.
    if (!set.generatedAt) return SuggestionsForm::learning;
    // With two clusters, one without suggestions and one hidden, nothing is visible and the answer
    // is allCaughtUp; so is a generated set with no clusters.
    const bool anyVisible = std::any_of(set.clusters.begin(), set.clusters.end(), [&](const InsightCluster& cluster) {
        return !cluster.suggested.empty() && !hiddenClusterIDs.contains(cluster.id);
    });
    return anyVisible ? SuggestionsForm::clusters : SuggestionsForm::allCaughtUp;
}

std::vector<VocabularyBlock> VocabularySection::blocks() const {
    std::vector<VocabularyBlock> out{VocabularyBlock::header};
    if (!flags.guideDismissed) out.push_back(VocabularyBlock::guide);
    out.push_back(VocabularyBlock::growthMirror);
    out.push_back(VocabularyBlock::progress);
    // The block goes once the last due review is marked, since the groups are made from the
    // visible reviews.
    if (!reviewGroups().empty()) out.push_back(VocabularyBlock::reviewQueue);
    out.push_back(VocabularyBlock::vocabularyList);
    out.push_back(insights ? VocabularyBlock::suggestions : VocabularyBlock::loading);
    return out;
}

} // namespace scrivet
