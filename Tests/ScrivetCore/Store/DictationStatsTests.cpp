/*
 * Checks the word statistics as pure calculations, then their JSON form, then their day arithmetic
 * under a real time zone. The StatsMath tests pass in the calendar and the current time, so their
 * results do not depend on the machine's zone or clock. Day keys link the parts: backfill groups
 * words under them, and the streak and the heatmap look days up by them. The New York tests switch
 * the process's own zone, so they take Calendar::current() after the fixture has set TZ, and
 * compare its days with the date command or with fixed instants.
 */
#include "ScrivetCore/Store/DictationStats.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "Support/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <numeric>
#include <cstdlib>
#include <ctime>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// The parse result is dereferenced without a check, so pass well-formed ISO 8601 text.
Date at(std::string_view iso) { return *Iso8601::parse(iso); }

TEST(StatsMath, WordCount) {
    // Words are runs between whitespace, and Unicode spaces count as whitespace: the no-break
    // space, line separator, next line and ideographic space split the fifth text into 5 words.
    // Apostrophes, commas and hyphens do not split, so "Zoë's café, déjà-vu!" has 3.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"  two\n\twords  ", 2}, {"", 0}, {"\n\n", 0}, {"one", 1}, {"a\u00A0b\u2028c\u0085d\u3000e", 5},
        {"Zoë's café, déjà-vu!", 3}, {"line\r\nbreak\vtab\fform", 4}, {"\u200Bzero-width", 1}};
    for (const auto& [text, words] : cases) EXPECT_EQ(StatsMath::wordCount(text), words) << text;
}

TEST(StatsMath, DayKeys) {
    EXPECT_EQ(StatsMath::dayKey(CivilDay{2024, 3, 7}), "2024-03-07");
    // Years are padded to four digits, which keeps the text order of the keys equal to the date
    // order.
    EXPECT_EQ(StatsMath::dayKey(CivilDay{999, 12, 31}), "0999-12-31");
    EXPECT_EQ(StatsMath::dayKey(CivilDay{7, 1, 2}), "0007-01-02");
    EXPECT_EQ(StatsMath::dayKey(at("2024-03-07T23:59:59Z"), Calendar::utc()), "2024-03-07");
    EXPECT_EQ(StatsMath::dayKey(at("2024-03-08T00:00:00Z"), Calendar::utc()), "2024-03-08");
    EXPECT_EQ((CivilDay{2024, 3, 1}.addingDays(-1)), (CivilDay{2024, 2, 29}));
    EXPECT_EQ((CivilDay{2023, 1, 1}.addingDays(-1)), (CivilDay{2022, 12, 31}));
    EXPECT_EQ((CivilDay{2100, 2, 28}.addingDays(1)), (CivilDay{2100, 3, 1}));
}

TEST(StatsMath, EstimatedWordsPerMinute) {
    struct Case { std::int64_t words; double seconds; std::int64_t wpm; };
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    // The rate is 60 × words / seconds, with halves rounded up: 5 words in 120 s give 2.5, so 3.
    // Less than one second, a NaN duration or a count of zero or below gives 0.
    for (const auto& c : std::vector<Case>{{150, 60, 150}, {150, 0.99, 0}, {1, 1, 60}, {5, 120, 3}, {0, 60, 0},
                                           {-4, 60, 0}, {10, std::nan(""), 0}, {7, 120, 4}, {1, 1e300, 0},
                                           // 60 × the largest count overflows: it saturates
                                           {most, 1, most}})
        EXPECT_EQ(StatsMath::estimatedWPM(c.words, c.seconds), c.wpm) << c.words << " in " << c.seconds;
}

TEST(StatsMath, RoundingSaturatesAtTheEndsOfTheRange) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max(), min = std::numeric_limits<std::int64_t>::min();
    struct Case { double value; std::int64_t rounded; };
    // Halves round away from zero and NaN becomes 0. Converting a double outside the int64 range
    // is undefined in C++, so the limits matter: 9223372036854775808.0 is 2^63, one above the
    // maximum, and saturates, while 2^63 - 1024, the largest double below it, must come through
    // unchanged.
    for (const auto& c : std::vector<Case>{{0.5, 1}, {-0.5, -1}, {2.4999, 2}, {-2.5, -3}, {std::nan(""), 0},
                                           {1e300, max}, {-1e300, min}, {HUGE_VAL, max}, {-HUGE_VAL, min},
                                           {9223372036854775808.0, max}, {-9223372036854775808.0, min},
                                           {9223372036854774784.0, 9223372036854774784}})
        EXPECT_EQ(StatsMath::roundedSaturating(c.value), c.rounded) << c.value;
}

TEST(StatsMath, StreakEndsTodayOrYesterday) {
    const auto today = at("2024-03-07T12:00:00Z");
    const auto utc = Calendar::utc();
    EXPECT_EQ(StatsMath::streak({"2024-03-07", "2024-03-06", "2024-03-05"}, today, utc), 3);
    // A day without words so far does not break the streak: counting then starts from yesterday.
    // With the latest key two days back the streak is 0, and a gap ends the count.
    EXPECT_EQ(StatsMath::streak({"2024-03-06", "2024-03-05"}, today, utc), 2);
    EXPECT_EQ(StatsMath::streak({"2024-03-05", "2024-03-04"}, today, utc), 0);
    EXPECT_EQ(StatsMath::streak({"2024-03-07", "2024-03-05"}, today, utc), 1);
    EXPECT_EQ(StatsMath::streak({"2024-03-01", "2024-02-29", "2024-02-28"}, at("2024-03-01T01:00:00Z"), utc), 3);
    EXPECT_EQ(StatsMath::streak({}, today, utc), 0);
}

TEST(StatsMath, HeatmapCellsOldestFirstTodayLast) {
    const auto today = at("2024-03-07T12:00:00Z");
    const std::map<std::string, std::int64_t> daily{{"2024-03-07", 42}, {"2024-03-06", 7}, {"2023-12-15", 9},
                                                     {"2023-12-14", 99}};
    // Twelve weeks make 84 cells, and cell i stands for the day 83 - i days before today. 14
    // December falls just outside, so its 99 is missing from the sum: 42 + 7 + 9 = 58.
    const auto cells = StatsMath::heatmapCells(daily, 12, today, Calendar::utc());
    ASSERT_EQ(cells.size(), 84u);
    EXPECT_EQ(cells[83], 42);
    EXPECT_EQ(cells[82], 7);
    EXPECT_EQ(cells[0], 9); // 83 days before 7 March 2024 is 15 December 2023
    EXPECT_EQ(std::accumulate(cells.begin(), cells.end(), std::int64_t(0)), 58);
    EXPECT_TRUE(StatsMath::heatmapCells(daily, 0, today, Calendar::utc()).empty());
    EXPECT_TRUE(StatsMath::heatmapCells(daily, -3, today, Calendar::utc()).empty());
}

TEST(StatsMath, BackfillFromHistoryRows) {
    EXPECT_EQ(StatsMath::backfill({}, Calendar::utc()), DictationStats{});
    // The two rows of 7 March add up to 3 + 2 = 5 words. The blank row has no duration and adds no
    // seconds, yet its day still gets an entry of 0.
    const auto stats = StatsMath::backfill({{"three words here", 2.5, at("2024-03-07T10:00:00Z")},
                                            {"  ", std::nullopt, at("2024-03-06T10:00:00Z")},
                                            {"two more", 1.0, at("2024-03-07T11:00:00Z")}},
                                           Calendar::utc());
    EXPECT_EQ(stats.totalWords, 5);
    EXPECT_DOUBLE_EQ(stats.totalSeconds, 3.5);
    EXPECT_EQ(stats.dailyWords, (std::map<std::string, std::int64_t>{{"2024-03-06", 0}, {"2024-03-07", 5}}));
    EXPECT_TRUE(stats.durableTakeCounts.empty());
}

TEST(DictationStats, FileFormAndTolerantReading) {
    DictationStats stats;
    stats.totalWords = 1234;
    stats.totalSeconds = 456.5;
    stats.dailyWords = {{"2024-03-07", 34}};
    stats.durableTakeCounts = {{"a1b2", 1709800000.25}};
    EXPECT_EQ(Json(stats).get<DictationStats>(), stats);
    EXPECT_EQ(dumpJson(Json(stats)),
              R"({"dailyWords":{"2024-03-07":34},"durableTakeCounts":{"a1b2":1709800000.25},"totalSeconds":456.5,"totalWords":1234})");

    // Missing keys and nulls take the default value and unknown keys are ignored, but a present
    // value of the wrong type throws, even a fraction where a whole count belongs.
    const auto onlyWords = parseJson(R"({"totalWords":12,"extra":"x"})").get<DictationStats>();
    EXPECT_EQ(onlyWords.totalWords, 12);
    EXPECT_EQ(onlyWords.totalSeconds, 0);
    EXPECT_TRUE(onlyWords.dailyWords.empty() && onlyWords.durableTakeCounts.empty());
    EXPECT_EQ(parseJson(R"({"totalSeconds":null,"dailyWords":null})").get<DictationStats>(), DictationStats{});
    for (const char* bad : {R"([])", R"({"totalWords":"12"})", R"({"totalWords":1.5})", R"({"dailyWords":[]})",
                            R"({"dailyWords":{"2024-01-01":"3"}})", R"({"durableTakeCounts":{"x":true}})"})
        EXPECT_THROW(parseJson(bad).get<DictationStats>(), ScrivetError) << bad;
}

// The process's own calendar under New York time agrees with date(1) on every hour across both
// daylight-saving changes of 2024 and across midnight.
class NewYorkCalendar : public ::testing::Test {
protected:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", "America/New_York", 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // Empty when TZ was not set, in which case TearDown removes the variable instead of setting it
    // to an empty text.
    std::optional<std::string> saved_;
};

// Runs one shell loop over all times and returns one YYYY-MM-DD line per time, in the given order.
// The @ form of a time needs GNU date.
std::string dateCommandDayKeys(const std::vector<std::int64_t>& times) {
    std::string script = "for t in";
    for (const auto t : times) script += " " + std::to_string(t);
    script += "; do TZ=America/New_York date -d @$t +%F; done";
    return testsupport::runCommand(script).out;
}

TEST_F(NewYorkCalendar, DayKeysAgreeWithDateAcrossMidnightAndDaylightSaving) {
    const auto calendar = Calendar::current();
    std::vector<std::int64_t> times;
    for (const auto* day : {"2024-03-09T00:00:00Z", "2024-11-02T00:00:00Z", "2024-12-31T00:00:00Z"}) {
        const auto start = std::chrono::duration_cast<std::chrono::seconds>(at(day).time_since_epoch()).count();
        // Even hours are sampled at their first second and odd hours at their last. This hits both
        // sides of a midnight in daylight time, which is 04:00 UTC: hour 51 of the first window
        // gives 03:59:59 on 11 March and hour 52 gives 04:00:00.
        for (std::int64_t hour = 0; hour < 72; ++hour) times.push_back(start + hour * 3600 + (hour % 2 ? 3599 : 0));
    }
    std::string ours;
    for (const auto t : times) ours += StatsMath::dayKey(Date{std::chrono::seconds(t)}, calendar) + "\n";
    const auto reference = dateCommandDayKeys(times);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(ours, reference);
    // 04:30 UTC is still the evening before in New York.
    EXPECT_EQ(StatsMath::dayKey(at("2024-07-04T03:30:00Z"), calendar), "2024-07-03");
    // The day before the spring change is one calendar day, though only 23 hours long.
    EXPECT_EQ(StatsMath::streak({"2024-03-10", "2024-03-09"}, at("2024-03-11T03:00:00Z"), calendar), 2);
}

// Stepping by calendar days keeps the time of day: across the spring change the day before noon is 23
// hours back, across the autumn change 25; in UTC every step is 24 hours.
TEST_F(NewYorkCalendar, AddingDaysKeepsTheTimeOfDayAcrossDaylightSaving) {
    const auto local = Calendar::current();
    const struct {
        const char* from;
        int days;
        const char* to;
    } cases[] = {
        {"2024-03-10T16:00:00Z", -1, "2024-03-09T17:00:00Z"}, // noon EDT, then noon EST
        {"2024-11-03T17:00:00Z", -1, "2024-11-02T16:00:00Z"}, // noon EST, then noon EDT
        {"2024-03-12T16:30:00.250Z", -3, "2024-03-09T17:30:00.250Z"},
        {"2024-03-01T05:00:00Z", 0, "2024-03-01T05:00:00Z"},
        {"2024-02-28T17:00:00Z", 2, "2024-03-01T17:00:00Z"},
    };
    for (const auto& c : cases) {
        const auto moved = local.addingDays(at(c.from), c.days);
        ASSERT_TRUE(moved.has_value()) << c.from;
        EXPECT_EQ(*moved, at(c.to)) << c.from << " " << c.days;
    }
    EXPECT_EQ(Calendar::utc().addingDays(at("2024-03-10T16:00:00Z"), -1), at("2024-03-09T16:00:00Z"));
}

} // namespace
} // namespace scrivet
