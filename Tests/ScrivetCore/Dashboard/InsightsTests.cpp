/*
 * Checks the data rules behind the insights page: reading single records, grouping review items
 * into cards, summing up chosen words, deciding whether a streak still counts, and finding the
 * week it is measured from. Review items with the same weak word are merged, and a card then picks
 * the item that can give a practice prompt. The week key from weekFloor has the same form as the
 * one effectiveStreak compares with. That key must not depend on the local time zone, so one test
 * changes TZ for the whole process and puts it back.
 */
#include "ScrivetCore/Dashboard/Insights.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

ReviewItem review(std::string word, std::optional<std::string> replaces, std::string sentence = "",
                  std::optional<std::string> span = std::nullopt) {
    return {std::move(word), std::move(replaces), std::move(sentence), std::move(span), 0, std::nullopt};
}

TEST(InsightRecords, RegisterAnchoringAndIdentities) {
    InsightCluster cluster;
    // "formal" is a level without a register, so index 1 gives nothing just as an index outside
    // the list does. Levels are matched in any letter case, whereas claimScope below has to match
    // exactly.
    cluster.levels = {"Elevated", "formal", "EVERYDAY"};
    EXPECT_EQ(cluster.registerFor(0), "elevated");
    EXPECT_EQ(cluster.registerFor(1), std::nullopt);
    EXPECT_EQ(cluster.registerFor(2), "everyday");
    EXPECT_EQ(cluster.registerFor(3), std::nullopt);
    EXPECT_EQ(cluster.registerFor(-1), std::nullopt);
    EXPECT_FALSE(cluster.isExampleAnchored());
    cluster.claimScope = "Example_Only";
    EXPECT_FALSE(cluster.isExampleAnchored());
    cluster.claimScope = "example_only";
    EXPECT_TRUE(cluster.isExampleAnchored());

    VocabItem item;
    item.word = "Lucid";
    EXPECT_EQ(item.identity(), "word:lucid");
    EXPECT_FALSE(item.isCut());
    item.kind = "cut";
    EXPECT_TRUE(item.isCut());
    // Lowering the word has to work beyond ASCII; otherwise "Öde" would keep its capital in the
    // identity.
    EXPECT_EQ(review("Öde", std::nullopt).identity(), "öde");
}

TEST(ReviewGroups, MergeByTrimmedCaselessWeakWordAndKeepSoloItemsPositional) {
    // " good " and "Good" both reduce to "good" and share a card. The merged card stands where its
    // first item stood, so "Stellar" moves up past "solid" while the other cards keep their order.
    const std::vector<ReviewItem> items{
        review("Superb", "Good"), review("solid", std::nullopt), review("Stellar", " good "),
        review("brisk", "  "), review("vivid", "nice"),
    };
    const auto groups = ReviewGroup::grouped(items);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].items, (std::vector<ReviewItem>{items[0], items[2]}));
    EXPECT_EQ(groups[0].identity(), "superb+stellar");
    EXPECT_EQ(groups[0].words(), (std::vector<std::string>{"Superb", "Stellar"}));
    EXPECT_EQ(groups[1].items, std::vector<ReviewItem>{items[1]});
    EXPECT_EQ(groups[2].items, std::vector<ReviewItem>{items[3]}); // blank weak word: a card of its own
    EXPECT_EQ(groups[3].items, std::vector<ReviewItem>{items[4]});
    EXPECT_TRUE(ReviewGroup::grouped({}).empty());
    // Two items without a weak word never share a card, even with equal words.
    EXPECT_EQ(ReviewGroup::grouped({review("a", std::nullopt), review("a", std::nullopt)}).size(), 2u);
}

TEST(ReviewGroups, ReplacesAndPrimaryTakeTheFirstItemThatHasOne) {
    ReviewGroup group{{review("a", " "), review("b", std::nullopt, "I was nervous.", "nervous"),
                       review("c", " Good ", "It went well.", "went")}};
    // The blank weak word of the first item is skipped, and the one found is returned as stored,
    // spaces and capital included.
    EXPECT_EQ(group.replaces(), " Good ");
    // Comparing addresses shows that primary refers to an item inside the group and does not copy
    // it. Such a reference is good only as long as the group and its item list stay unchanged.
    EXPECT_EQ(&group.primary(), &group.items[1]);
    // A span that is not in the sentence gives no prompt, so the choice moves on to the next item
    // that has one.
    group.items[1].exampleSpan = "absent";
    EXPECT_EQ(&group.primary(), &group.items[2]);
    group.items.pop_back();
    EXPECT_EQ(&group.primary(), &group.items[0]); // none has a prompt: the first
    EXPECT_EQ(group.replaces(), std::nullopt);
    // An empty group has no first item to fall back on, so primary throws.
    EXPECT_THROW((void)ReviewGroup{}.primary(), std::out_of_range);
}

VocabItem vocab(std::string word, VocabStatus status, std::string committedAt, std::optional<std::string> adoptedAt = {}) {
    VocabItem item;
    item.word = std::move(word);
    item.status = status;
    item.committedAt = std::move(committedAt);
    item.adoptedAt = std::move(adoptedAt);
    return item;
}

TEST(InsightsSummary, SortsBothListsAndRoundsTheRate) {
    const auto c = VocabStatus::committed;
    const auto a = VocabStatus::adopted;
    // Committed words are ordered by committedAt and adopted ones by adoptedAt, newest first, with
    // a missing date last. The tie goes by identity, which is in small letters: "word:apt"
    // precedes "word:lucid", while the raw words would put the capital L first. Retired and
    // dismissed words are in neither list and not in the rate, so it is 3 / (3 + 3) = 0.5.
    const std::vector<VocabItem> items{
        vocab("Lucid", c, "2026-03-01T10:00:00Z"),
        vocab("brisk", c, "2026-03-02T10:00:00Z"),
        vocab("apt", c, "2026-03-01T10:00:00Z"), // ties with Lucid: identity order
        vocab("gone", VocabStatus::retired, "2026-03-09T10:00:00Z"),
        vocab("never", VocabStatus::dismissed, "2026-03-09T10:00:00Z"),
        vocab("undated", a, "2026-01-01", std::nullopt),
        vocab("vivid", a, "2026-01-01", "2026-02-01"),
        vocab("terse", a, "2026-01-01", "2026-02-03"),
    };
    const auto summary = InsightsSummary::derive(items);
    auto words = [](const std::vector<VocabItem>& list) {
        std::vector<std::string> out;
        for (const auto& item : list) out.push_back(item.word);
        return out;
    };
    EXPECT_EQ(words(summary.building), (std::vector<std::string>{"brisk", "apt", "Lucid"}));
    EXPECT_EQ(words(summary.adopted), (std::vector<std::string>{"terse", "vivid", "undated"}));
    EXPECT_EQ(summary.committedCount, 3);
    EXPECT_EQ(summary.adoptedCount, 3);
    EXPECT_DOUBLE_EQ(summary.adoptionRate, 0.5);

    struct RateCase {
        int committed, adopted;
        double rate;
    };
    // The rate is rounded to two places: 2 of 3 gives 0.67 and 1 of 3 gives 0.33. With no words at
    // all it is 0, not a division by zero.
    for (const auto& r : {RateCase{0, 0, 0.0}, RateCase{1, 2, 0.67}, RateCase{1, 1, 0.5}, RateCase{2, 1, 0.33},
                          RateCase{0, 3, 1.0}}) {
        std::vector<VocabItem> list;
        for (int i = 0; i < r.committed; ++i) list.push_back(vocab("c" + std::to_string(i), c, ""));
        for (int i = 0; i < r.adopted; ++i) list.push_back(vocab("a" + std::to_string(i), a, "", "x"));
        const auto s = InsightsSummary::derive(list);
        EXPECT_DOUBLE_EQ(s.adoptionRate, r.rate) << r.committed << "/" << r.adopted;
        EXPECT_EQ(s.committedCount, r.committed);
        EXPECT_EQ(s.adoptedCount, r.adopted);
    }
}

TEST(VocabProgress, EffectiveStreakHoldsFromTheWeekKeyOn) {
    struct Case {
        std::optional<std::string> lastActionWeek;
        std::int64_t expected;
    };
    // The given week itself still counts, and so does a later one; one day earlier, or no week at
    // all, gives 0. Keys are written year first with leading zeros, so their text order is also
    // their date order.
    for (const auto& c : {Case{"2025-12-29", 4}, Case{"2026-01-05", 4}, Case{"2025-12-28", 0}, Case{std::nullopt, 0}}) {
        const VocabProgress progress{10, 4, 6, c.lastActionWeek};
        EXPECT_EQ(progress.effectiveStreak("2025-12-29"), c.expected) << c.lastActionWeek.value_or("none");
    }
}

Date utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
    using namespace std::chrono;
    // Built from calendar arithmetic alone. Going through mktime would bring in the TZ setting,
    // the very thing the time zone test varies.
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

TEST(WeekFloor, IsTheMondayOfThePreviousIsoWeek) {
    EXPECT_EQ(weekFloor(utc(2025, 1, 15, 12)), "2025-01-06");
    EXPECT_EQ(weekFloor(utc(2026, 1, 7)), "2025-12-29");
    EXPECT_EQ(weekFloor(utc(2026, 1, 5)), "2025-12-29");            // Monday 00:00: seven days back
    EXPECT_EQ(weekFloor(utc(2026, 1, 4, 23, 59, 59)), "2025-12-22"); // Sunday: thirteen days back
    // The epoch was a Thursday, so its week began on 29 December 1969 and the result is a week
    // before that. Day counts are negative there, and the weekday arithmetic has to round down,
    // not towards zero.
    EXPECT_EQ(weekFloor(utc(1970, 1, 1)), "1969-12-22");
}

// Every day of 2020–2030 at three times of day against Python's ISO calendar, under several TZ
// values: the key never depends on the machine's time zone.
TEST(WeekFloor, MatchesPythonsIsoCalendarInEveryTimeZone) {
    std::map<std::string, std::string> expected;
    // The macro has to expand to a quoted string, since it is joined to "python3 " by literal
    // concatenation.
    std::FILE* pipe = ::popen("python3 " SCRIVET_WEEK_FLOOR_REFERENCE, "r");
    ASSERT_NE(pipe, nullptr);
    // Sixteen bytes hold the fifteen characters the scan format allows plus the closing zero.
    char day[16], key[16];
    while (std::fscanf(pipe, "%15s %15s", day, key) == 2) expected[day] = key;
    ASSERT_EQ(::pclose(pipe), 0);
    // Eleven years of 365 days plus the leap days of 2020, 2024 and 2028 make 4018. A script that
    // stopped early would otherwise pass with fewer days compared.
    ASSERT_EQ(expected.size(), 4018u);

    const char* saved = std::getenv("TZ");
    // Copied because setenv may overwrite or free the text getenv points to. After this the
    // pointer itself only tells whether TZ was set at all.
    const std::string savedTZ = saved ? saved : "";
    // The zones lie on both sides of UTC, from eleven hours behind to fourteen ahead, and one is
    // off by a half hour. Near midnight a key made from local time would fall on another day.
    for (const char* tz : {"UTC", "America/Los_Angeles", "Pacific/Kiritimati", "Asia/Kolkata", "Pacific/Pago_Pago"}) {
        ::setenv("TZ", tz, 1);
        ::tzset();
        int mismatches = 0;
        for (const auto& [dayText, keyText] : expected) {
            int y = 0;
            unsigned m = 0, d = 0;
            ASSERT_EQ(std::sscanf(dayText.c_str(), "%d-%u-%u", &y, &m, &d), 3);
            // The counter rises only on a mismatch, and only the first four are printed. The total
            // is checked after the loop, so later ones still fail the test.
            for (auto [h, mi, s] : {std::tuple{0, 0, 0}, std::tuple{12, 0, 0}, std::tuple{23, 59, 59}})
                if (weekFloor(utc(y, m, d, h, mi, s)) != keyText && ++mismatches < 5)
                    ADD_FAILURE() << tz << " " << dayText << " " << h << ":" << mi << " expected " << keyText;
        }
        EXPECT_EQ(mismatches, 0) << tz;
    }
    if (saved) ::setenv("TZ", savedTZ.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(InsightsGuide, HoldsTheThreeStepsWithTheirTypography) {
    EXPECT_EQ(InsightsGuide::title, "How this works");
    ASSERT_EQ(InsightsGuide::steps.size(), 3u);
    EXPECT_EQ(InsightsGuide::steps[0].title, "Pick a sharper word");
    EXPECT_NE(InsightsGuide::steps[0].detail.find("overuse \xE2\x80\x94 pick"), std::string_view::npos);
    EXPECT_EQ(InsightsGuide::steps[1].title, "Practice it");
    // The literal is split after \x9C because a hex escape takes in as many hex digits as follow,
    // and the A of "Adopted" is one. Joined up, the two would form a different escape.
    EXPECT_EQ(InsightsGuide::steps[2].detail,
              "When you start using a word naturally in your dictation, it moves to \xE2\x80\x9C" "Adopted.\xE2\x80\x9D");
}

} // namespace
} // namespace scrivet
