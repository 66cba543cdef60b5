/*
 * Tests the time labels: relative wording below one hour, a local date and time from then on. Both
 * times are passed in, so no result depends on the clock. The process time zone is fixed before
 * the first test, because the wall-clock helper and the C library comparison both read it.
 */
#include "ScrivetCore/Slate/SlateTimestamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

using namespace scrivet;
using namespace std::chrono_literals;

namespace {

// The labels are read in a fixed zone, set before the formatters are first made.
class SlateTimestampTest : public testing::Test {
protected:
    // Runs once, before the suite's first test. Changing the variable is not enough by itself:
    // tzset makes the C library take up the new zone.
    static void SetUpTestSuite() {
        setenv("TZ", "America/New_York", 1);
        tzset();
    }

    // A local wall-clock time in the zone above.
    static Date local(int year, int month, int day, int hour, int minute) {
        std::tm tm{};
        // The C structure counts years from 1900 and months from 0, so July 2026 is stored as 126
        // and 6.
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        // A negative value lets mktime work out whether daylight saving applies. With 0, noon in
        // July would be taken as standard time and come out an hour late.
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }
};

} // namespace

TEST_F(SlateTimestampTest, RecentDatesAreRelative) {
    const Date now = local(2026, 7, 15, 12, 0);
    struct Case {
        Duration ago;
        const char* label;
    };
    // Minutes are rounded down, so 119 seconds is still one minute. A date in the future, here
    // five minutes ahead, reads like the present moment.
    const Case cases[] = {
        {std::chrono::duration_cast<Duration>(59.9s), "less than a minute ago"},
        {0s, "less than a minute ago"},
        {-5min, "less than a minute ago"},
        {60s, "1 minute ago"},
        {119s, "1 minute ago"},
        {120s, "2 minutes ago"},
        {3599s, "59 minutes ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(SlateTimestamp::label(now - c.ago, now), c.label) << c.ago.count();
}

TEST_F(SlateTimestampTest, OlderDatesAreAbsoluteWithTheYearOnlyWhenItDiffers) {
    const Date now = local(2026, 7, 15, 12, 0);
    // Exactly 3600 seconds is the first age shown as a date; 3599 still reads "59 minutes ago".
    EXPECT_EQ(SlateTimestamp::label(now - 3600s, now), "Jul 15, 11:00 AM");
    EXPECT_EQ(SlateTimestamp::label(local(2026, 3, 4, 14, 5), now), "Mar 4, 2:05 PM");
    // Only 65 minutes lie between the two times, but they fall in different local years, so the
    // year is shown.
    EXPECT_EQ(SlateTimestamp::label(local(2025, 12, 31, 23, 0), local(2026, 1, 1, 0, 5)), "Dec 31, 2025, 11:00 PM");
    EXPECT_EQ(SlateTimestamp::absolute(local(2026, 1, 1, 0, 5), local(2026, 1, 1, 0, 5)), "Jan 1, 12:05 AM");
    // The year is the local one: 03:30 UTC on 1 January is still the old year in New York.
    EXPECT_EQ(SlateTimestamp::absolute(local(2025, 12, 31, 22, 30), local(2026, 6, 1, 9, 0)), "Dec 31, 2025, 10:30 PM");
}

TEST_F(SlateTimestampTest, AbsoluteAgreesWithTheCLibraryOnRandomDates) {
    std::mt19937_64 random(1214);
    const Date now = local(2026, 12, 14, 9, 30);
    for (int i = 0; i < 300; ++i) {
        // Any minute between 1971 and 2037.
        const std::time_t seconds = static_cast<std::time_t>(31536000 + random() % 2100000000ULL) / 60 * 60;
        const Date date = std::chrono::system_clock::from_time_t(seconds);
        std::tm tm{};
        localtime_r(&seconds, &tm);
        char buffer[64];
        const bool sameYear = tm.tm_year == 2026 - 1900;
        std::strftime(buffer, sizeof buffer, sameYear ? "%b %e, %I:%M %p" : "%b %e, %Y, %I:%M %p", &tm);
        // strftime pads the day and the hour; the labels do not.
        std::string expected = buffer;
        const auto strip = [&](std::size_t from, char pad) {
            if (expected[from] == pad) expected.erase(from, 1);
        };
        // The day starts at index 4, after the three-letter month and a space. This must happen
        // before the comma is looked up, since the erase moves the rest left: "Mar  4, 02:05 PM"
        // becomes "Mar 4, 02:05 PM".
        strip(4, ' ');
        // Searching from the end finds the comma before the hour, even when another one stands
        // before the year.
        const auto comma = expected.rfind(", ");
        strip(comma + 2, '0');
        EXPECT_EQ(SlateTimestamp::absolute(date, now), expected) << seconds;
    }
}
