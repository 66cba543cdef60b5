/*
 * Fills a fresh `AppStore` and `SlateNotesStore` with the gallery's sample data and checks the
 * figures and texts the screens derive from it. The first fixture opens a store in a temporary
 * folder, hooks its history callback and seeds it once, so its tests only read the result. A
 * manual clock fixed at one instant and a UTC calendar make day keys, streaks and totals
 * repeatable. The slate fixture leaves opening and seeding to each test, because the tests use
 * different folders and seeds.
 */
#include "ScrivetMac/Gallery/GallerySeed.hpp"

#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Dashboard/Insights.hpp"
#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace scrivet {
namespace {

namespace fs = std::filesystem;

// A store in its own folder over a manual clock, in UTC days; seeded once.
class GallerySeedTest : public ::testing::Test {
protected:
    // The callback has to be in place before seeding, since the count of history changes is made
    // while `seed` runs.
    GallerySeedTest() {
        store = openStore();
        store->onHistoryMutate = [this] { ++historyMutations; };
        GallerySeed::seed(*store, now);
    }
    std::unique_ptr<AppStore> openStore() {
        // The path is the same on each call, so a second call opens the files the first store
        // wrote.
        return std::make_unique<AppStore>(AppStore::Options{home.path() / "ScrivetUIPreview", {}, {}, {}}, clock,
                                          mainQueue, notifications, Calendar::utc());
    }
    std::string dayKey(int daysBack) const {
        // In UTC each day has exactly 24 hours, so stepping back by whole multiples of 24 hours
        // lands on the same time of an earlier day and skips none.
        return StatsMath::dayKey(now - std::chrono::hours(24) * daysBack, Calendar::utc());
    }

    testsupport::TemporaryDirectory home;
    // `clock` is initialised from this value, so it must stay declared before it.
    const Date now = *Iso8601::parse("2026-03-11T15:20:00Z");
    ManualClock clock{now};
    RunLoop mainQueue;
    NotificationCenter notifications;
    // Declared after the clock, queue and notification center it is built with, so it is destroyed
    // before them.
    std::unique_ptr<AppStore> store;
    int historyMutations = 0;
};

// The heatmap's shade of a day's words, as the overview draws it.
double shade(std::int64_t words) {
    // Each limit belongs to the shade above it: 49 words give 0.16 and 50 give 0.28. The seeded
    // days reach at most 396 words, so the 0.70 shade does not occur in the test below.
    if (words < 1) return 0.08;
    if (words < 50) return 0.16;
    if (words < 150) return 0.28;
    if (words < 400) return 0.45;
    return 0.70;
}

TEST_F(GallerySeedTest, TheActivityGivesTheOverviewsFigures) {
    const DictationStats stats = store->stats.value();
    // The seed covers 84 days, 0 to 83 days back. Nine of them are quiet and have no entry at all,
    // rather than an entry of zero, which leaves 75.
    ASSERT_EQ(stats.dailyWords.size(), 75u);
    EXPECT_EQ(stats.totalWords, 16'062);
    // The quiet days, every ninth from four days back.
    for (int daysBack : {4, 13, 22, 31, 40, 49, 58, 67, 76}) EXPECT_FALSE(stats.dailyWords.contains(dayKey(daysBack)));
    // The sampled days fit 40 plus 37 words per day back, with the second part wrapping at 360.
    // Ten days back that is 370, which wraps to 10 and gives 50; 83 days back 3071 wraps to 191
    // and gives 231.
    EXPECT_EQ(stats.dailyWords.at(dayKey(0)), 40);
    EXPECT_EQ(stats.dailyWords.at(dayKey(1)), 77);
    EXPECT_EQ(stats.dailyWords.at(dayKey(10)), 50);
    EXPECT_EQ(stats.dailyWords.at(dayKey(83)), 231);
    const auto busiest = std::max_element(stats.dailyWords.begin(), stats.dailyWords.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(*busiest, (std::pair<const std::string, std::int64_t>(dayKey(68), 396)));

    // Typing the words at 35 a minute, less the time spoken: 331 minutes, "≈5h 31m saved".
    const double minutesSaved = std::round(double(stats.totalWords) / 35 - stats.totalSeconds / 60);
    // 16,062 words at 35 a minute take about 459 minutes to type. Spoken at about 126 words a
    // minute they take about 127.5, which leaves 331 after rounding.
    EXPECT_EQ(minutesSaved, 5 * 60 + 31);
    EXPECT_EQ(StatsMath::estimatedWPM(stats.totalWords, stats.totalSeconds), 126);
    std::set<std::string> days;
    for (const auto& [day, words] : stats.dailyWords) days.insert(day);
    // Today and the three days before it have words and the fourth day back is quiet, so the
    // streak stops at 4.
    EXPECT_EQ(StatsMath::streak(days, now, Calendar::utc()), 4);

    // Doubles are usable as keys here because `shade` returns one of five fixed literals, so equal
    // shades compare exactly equal. The counts add up to 84 cells, twelve weeks of seven days, and
    // the nine palest ones are the quiet days.
    std::map<double, int> shades;
    for (const auto words : StatsMath::heatmapCells(stats.dailyWords, 12, now, Calendar::utc())) ++shades[shade(words)];
    EXPECT_EQ(shades, (std::map<double, int>{{0.08, 9}, {0.16, 3}, {0.28, 20}, {0.45, 52}}));
}

TEST_F(GallerySeedTest, TermsHistoryAndProfileAreWrittenAsTheUsersWouldBe) {
    const auto& entries = store->dictionary.value().entries();
    std::vector<double> learnedScores;
    int manual = 0;
    for (const auto& [id, entry] : entries) {
        if (entry.provenance == EntryProvenance::manual) ++manual;
        // Manual entries are only counted; the score and the creation time are checked for learned
        // ones alone.
        if (entry.provenance != EntryProvenance::learned) continue;
        learnedScores.push_back(entry.score);
        EXPECT_EQ(entry.createdAt, now);
    }
    // The entries are walked in the order of their ids, which says nothing about the scores, so
    // these are sorted before the comparison.
    std::sort(learnedScores.begin(), learnedScores.end());
    EXPECT_EQ(manual, 2);
    EXPECT_EQ(learnedScores, (std::vector<double>{0.69, 0.74, 0.82}));

    const auto& history = store->history.value();
    ASSERT_EQ(history.size(), 3u);
    // All three rows carry the same date, so their order can't be read from the dates and is
    // pinned by the texts at both ends and the app name in the middle.
    EXPECT_EQ(history.front().cleaned, "Meeting with Maren Okafor at 3 about the roadmap.");
    EXPECT_EQ(history.back().cleaned, "Let's ship the new dictation feature to Kubernetes today.");
    EXPECT_EQ(history[1].appName, "Mail");
    for (const auto& row : history) {
        EXPECT_TRUE(row.usedLLM);
        EXPECT_EQ(row.date, now);
        EXPECT_FALSE(row.wavRelPath.has_value());
    }
    // One change is reported for each of the three rows, so seeding writes them one at a time.
    EXPECT_EQ(historyMutations, 3);
    ASSERT_TRUE(store->userProfile.value().has_value());
    EXPECT_EQ(store->userProfile.value()->displayName, GallerySeed::displayName);

    // Everything the store keeps on disk comes back in a store opened afresh.
    const auto reopened = openStore();
    EXPECT_EQ(reopened->stats.value(), store->stats.value());
    EXPECT_EQ(reopened->history.value().size(), 3u);
    EXPECT_EQ(reopened->dictionary.value().entries().size(), 5u);
}

TEST_F(GallerySeedTest, CoachingHoldsThreeReviewGroupsTheProgressAndFactsInEveryState) {
    const auto groups = ReviewGroup::grouped(store->dueReviews.value());
    // Four reviews are due but form three groups, because "compelling" and "vivid" share the first
    // one.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].words(), (std::vector<std::string>{"compelling", "vivid"}));
    std::vector<std::int64_t> stages;
    for (const auto& review : store->dueReviews.value()) stages.push_back(review.reviewStage);
    // The stages are compared as a list, so the order of the due reviews matters as well as their
    // values.
    EXPECT_EQ(stages, (std::vector<std::int64_t>{1, 2, 1, 0}));

    const auto summary = InsightsSummary::derive(store->vocabulary.value());
    EXPECT_EQ(summary.committedCount, 2);
    EXPECT_EQ(summary.adoptedCount, 3);

    const VocabProgress progress = store->vocabProgress.value();
    EXPECT_EQ(progress.points, 145);
    EXPECT_EQ(progress.bestStreak, 5);
    // The current streak depends on the week it is asked for, so it is measured from the week of
    // the fixed clock. It is lower than the best streak, which lets a screen show two different
    // numbers.
    EXPECT_EQ(progress.effectiveStreak(weekFloor(now)), 3);

    ASSERT_TRUE(store->insights.value().has_value());
    const InsightSet& insights = *store->insights.value();
    EXPECT_EQ(insights.generatedAt, Iso8601::format(now));
    ASSERT_EQ(insights.clusters.size(), 2u);
    EXPECT_EQ(insights.clusters[1].suggested, (std::vector<std::string>{"solid", "clear", "effective"}));

    ASSERT_TRUE(store->userFacts.value().has_value());
    // Sets record which values occur and not how often, so facts can be added without breaking the
    // test as long as each status and confidence still appears and no new one does.
    std::set<std::string> statuses;
    std::set<std::int64_t> confidences;
    for (const auto& fact : *store->userFacts.value()) {
        statuses.insert(fact.status);
        confidences.insert(fact.confidence);
    }
    EXPECT_EQ(statuses, (std::set<std::string>{"pinned", "active", "proposed"}));
    EXPECT_EQ(confidences, (std::set<std::int64_t>{1, 2, 3}));
}

// The word count is a pure function of the day, so no store is needed. Day -1 lies in the future
// and gives 0, as the quiet days do.
TEST(GallerySeedActivityTest, QuietDaysAndTheWordsOfEachDay) {
    struct Case {
        int daysBack;
        std::int64_t words;
    };
    for (const auto& c : std::vector<Case>{{0, 40}, {1, 77}, {2, 114}, {4, 0}, {13, 0}, {76, 0}, {68, 396}, {83, 231},
                                           {-1, 0}}) {
        EXPECT_EQ(GallerySeed::activityWords(c.daysBack), c.words) << c.daysBack;
    }
}

class GallerySlateSeedTest : public ::testing::Test {
protected:
    std::shared_ptr<SlateNotesStore> openSlate(const fs::path& folder) {
        // The folder is created before the store is opened on it. Each test passes its own
        // subfolder, so libraries in the same temporary folder do not mix.
        fs::create_directories(folder);
        return SlateNotesStore::create({.baseURL = folder}, clock, mainQueue);
    }
    testsupport::TemporaryDirectory home;
    ManualClock clock{*Iso8601::parse("2026-03-11T15:20:00Z")};
    RunLoop mainQueue;
};

TEST_F(GallerySlateSeedTest, TheLibraryHoldsAPinnedFiledStandupACaughtNoteAndAnArchivedRetro) {
    const auto slate = openSlate(home.path() / "library");
    // Seeding returns the id of the standup note, which is the one that received the dictation, so
    // the checks below can find it without searching by title.
    const Uuid dictated = GallerySeed::seedSlateNotes(*slate);
    ASSERT_EQ(slate->notes().size(), 3u);
    const auto* standup = slate->note(dictated);
    ASSERT_NE(standup, nullptr);
    EXPECT_EQ(standup->title, "Standup");
    EXPECT_TRUE(standup->text.starts_with("# Standup\n- ship the Slate panel\n"));
    EXPECT_TRUE(standup->text.ends_with("dictionary pass.\n\nRemember to send the invoice before Friday."));
    EXPECT_TRUE(slate->isPinned(dictated));
    const auto work = slate->collectionID(dictated);
    // A note holds its collection as an optional id; the name has to be looked up through the
    // store.
    ASSERT_TRUE(work.has_value());
    EXPECT_EQ(slate->collection(*work)->name, "Work");

    int caught = 0, archived = 0;
    // The loop checks text and title on the matching notes, and the counters then prove that
    // exactly one note matched each condition. Without them the loop could pass with no match at
    // all.
    for (const auto& note : slate->notes()) {
        if (note.origin == SlateStore::Origin::captured) {
            ++caught;
            EXPECT_EQ(note.text, "This dictation couldn't be inserted into the focused app.");
        }
        if (slate->isArchived(note.id)) {
            ++archived;
            EXPECT_EQ(note.title, "Q1 retro");
        }
    }
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(archived, 1);

    // A store opened on a new folder must start empty, which shows that the three notes come from
    // the seeding and not from opening.
    const auto empty = openSlate(home.path() / "empty");
    EXPECT_TRUE(empty->notes().empty());
    EXPECT_TRUE(empty->collections().empty());
}

TEST_F(GallerySlateSeedTest, TheDashboardsNoteGetsTheDictationAfterABlankLine) {
    const auto slate = openSlate(home.path() / "dashboard");
    GallerySeed::seedDashboardNotes(*slate);
    ASSERT_EQ(slate->notes().size(), 1u);
    EXPECT_EQ(slate->notes().front().title, "Standup");
    // The whole text is compared, so the blank line is part of the rule: the dictation follows the
    // last list item after two line breaks and adds none at its end.
    EXPECT_EQ(slate->notes().front().text, "# Standup\n- ship the Dashboard\n- [ ] email Priya about the beta\n\n"
                                           "Remember to send the invoice before Friday.");
}

} // namespace
} // namespace scrivet
