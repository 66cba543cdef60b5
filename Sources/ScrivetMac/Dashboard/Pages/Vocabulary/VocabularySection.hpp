#pragma once
// The vocabulary coaching page ("Elevate") without Qt: what the page shows over the store's insights,
// committed words, progress and due reviews, and the view state its actions change (clusters hidden or
// busy, reviews marked, the reward shown, the word waiting for its removal). The four flags the page
// keeps in the user defaults (`VocabularyFlags`), the page's order of blocks, the suggestions block's
// three forms, the growth mirror, the list of words grouped by the phrase they replace, and the
// progress header's numbers with the streak shown against the week floor.
//
// Thread safety: values and pure functions; the page uses them on the main thread.

#include "ScrivetCore/AccountData/DashboardValues.hpp"
#include "ScrivetCore/Dashboard/Insights.hpp"
#include "ScrivetCore/Support/Date.hpp"
#include "ScrivetCore/Support/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

class UserDefaults;

// The page's flags in the user defaults: read at each show, written at each change.
struct VocabularyFlags {
    static constexpr std::string_view guideDismissedKey = "scrivet.insightsGuideDismissed";
    static constexpr std::string_view reviewExpandedKey = "scrivet.elevate.reviewExpanded";
    static constexpr std::string_view buildingExpandedKey = "scrivet.elevate.buildingExpanded";
    static constexpr std::string_view adoptedExpandedKey = "scrivet.elevate.adoptedExpanded";

    bool guideDismissed = false;
    bool reviewExpanded = true;
    bool buildingExpanded = true;
    bool adoptedExpanded = false;
    bool operator==(const VocabularyFlags&) const = default;

    // Each flag from its key; a missing key or a value that is no Bool keeps the default.
    static VocabularyFlags read(const UserDefaults& defaults);
    // Writes the flags that differ from `before`.
    void write(UserDefaults& defaults, const VocabularyFlags& before) const;
};

// The blocks of the page, top to bottom.
enum class VocabularyBlock { header, guide, growthMirror, progress, reviewQueue, vocabularyList, suggestions, loading };

// What the suggestions block shows for an insight set.
enum class SuggestionsForm { learning, allCaughtUp, clusters };

// One cell of the words list: the words that replace one phrase (or one word without a phrase).
struct PhraseGroup {
    std::string key;    // "p:" + the phrase lower-cased, or "w:" + the word lower-cased
    std::string phrase; // the first item's phrase as trimmed; empty for a word without one
    std::vector<VocabItem> items;
    bool operator==(const PhraseGroup&) const = default;
};

// Groups a list (building or adopted) by the phrase its words replace, trimmed of spaces and tabs,
// ignoring case; groups in the order of their first items.
std::vector<PhraseGroup> groupVocabByPhrase(const std::vector<VocabItem>& items);
// The caption of a phrase cell.
std::string phraseContext(std::string_view phrase, bool adopted);

// The remove control's tooltip and the removal question's message, with the word as stored.
std::string removeTooltip(const VocabItem& item);
std::string removalMessage(const VocabItem& item);

// The growth mirror's line under its heading.
std::string growthSubtitle(const InsightsSummary& summary);

// The progress header's card.
struct ProgressHeaderLook {
    std::string streak; // the shown streak: 0 once a whole ISO week (UTC) passed without a commit
    std::string best;
    std::string points;
    bool firstPointsHint = false; // no points yet: the line inviting the first pick
    bool operator==(const ProgressHeaderLook&) const = default;
};
ProgressHeaderLook progressHeader(const VocabProgress& progress, Date now);

// The points popover's table: explanatory text, the backend decides what a commit earns.
struct PointRow {
    std::string_view value;
    std::string_view label;
};
inline constexpr PointRow pointRows[] = {
    {"+10", "Commit to a suggested word"},
    {"+5", "When the word you pick is shorter or more concise"},
    {"+5", "Variety bonus \u2014 commit two alternatives for one suggestion"},
    {"+25", "When it sticks: the word starts showing up in your dictation on its own"},
};

// The reward pill's moment: a new id for every reward, so two rewards of one size are two changes.
struct RewardMoment {
    Uuid id;
    std::int64_t points = 0;
    bool variety = false;
    bool operator==(const RewardMoment&) const = default;

    std::string pointsText() const { return "+" + std::to_string(points) + " pts"; }
    std::string_view caption() const { return variety ? "Variety bonus!" : "Nice pick"; }
};

// The page's state: the store's coaching values as last published and the page's own view state.
struct VocabularySection {
    // The store's values.
    std::optional<InsightSet> insights;
    std::vector<VocabItem> vocabulary;
    VocabProgress vocabProgress;
    std::vector<ReviewItem> dueReviews;

    // The view state, fresh at each show.
    std::set<std::string> hiddenClusterIDs;
    std::set<std::string> busyClusterIDs;
    std::set<std::string> reviewedWords; // lower-cased
    std::optional<RewardMoment> reward;
    std::optional<VocabItem> pendingRemoval;
    VocabularyFlags flags;

    // The set's clusters with suggestions, less those hidden here.
    std::vector<InsightCluster> visibleClusters() const;
    // The due reviews, less those whose lower-cased word was marked here.
    std::vector<ReviewItem> visibleReviews() const;
    std::vector<ReviewGroup> reviewGroups() const { return ReviewGroup::grouped(visibleReviews()); }
    InsightsSummary summary() const { return InsightsSummary::derive(vocabulary); }
    // The suggestions block's form for the set (the page shows the loading card while there is none).
    SuggestionsForm digest(const InsightSet& set) const;
    std::vector<VocabularyBlock> blocks() const;
    bool busy(const std::string& clusterID) const { return busyClusterIDs.contains(clusterID); }
};

} // namespace scrivet
