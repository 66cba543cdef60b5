#pragma once
// How much the user dictates ("stats.json"): words and seconds in total, words per calendar day, and
// the durable takes already counted; and the pure arithmetic over them (word count, day keys,
// back-fill from history, words per minute, streak, heatmap).

#include "ScrivetCore/Support/Date.hpp"

#include "ScrivetCore/Support/Json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

struct DictationStats {
    std::int64_t totalWords = 0;
    double totalSeconds = 0;
    std::map<std::string, std::int64_t> dailyWords;     // day key → words
    std::map<std::string, double> durableTakeCounts;   // lower-cased take id → Unix seconds when counted

    bool operator==(const DictationStats&) const = default;
};

// The four keys; on reading each is optional (absent or null gives zero or empty) and others are
// ignored; a wrongly typed value throws ScrivetError decoding.
void to_json(Json& j, const DictationStats& stats);
void from_json(const Json& j, DictationStats& stats);

// A day of the proleptic Gregorian calendar.
struct CivilDay {
    int year = 1970;
    int month = 1;
    int day = 1;
    bool operator==(const CivilDay&) const = default;
    CivilDay addingDays(int days) const;
};

// The user's calendar: the Gregorian calendar in the process's time zone (TZ, read when the
// calendar is made), or UTC.
class Calendar {
public:
    static Calendar current();
    static Calendar utc();
    // The day `date` falls on in this calendar's time zone; nothing beyond the system's range.
    std::optional<CivilDay> day(Date date) const;
    // The same time of day `days` calendar days away (negative: before): across a change of the
    // clocks it is a day of 23 or 25 hours, not 24. Nothing where the calendar yields no date.
    std::optional<Date> addingDays(Date date, int days) const;

private:
    explicit Calendar(bool local) : local_(local) {}
    bool local_;
};

namespace StatsMath {

// Runs of characters that are neither white space nor line breaks.
std::int64_t wordCount(std::string_view text);

// "%04d-%02d-%02d" of the day; a component the calendar cannot give is 0.
std::string dayKey(const CivilDay& day);
std::string dayKey(Date date, const Calendar& calendar);

struct BackfillRow {
    std::string cleaned;
    std::optional<double> duration;
    Date date;
};
// Statistics rebuilt from history rows: every row's words into the totals and its day (a day of rows
// without words still gets its key), every duration into the seconds; no durable takes.
DictationStats backfill(const std::vector<BackfillRow>& rows, const Calendar& calendar);

// The nearest integer, halves away from zero, held to the 64-bit range; not a number gives 0.
std::int64_t roundedSaturating(double value);

// Words over minutes, halves away from zero; 0 below one second or for no words.
std::int64_t estimatedWPM(std::int64_t words, double seconds);

// Consecutive days with a key, ending today or, when today has none yet, yesterday.
std::int64_t streak(const std::set<std::string>& days, Date today, const Calendar& calendar);

// weeks × 7 cells, oldest first and today last: that day's words or 0. Empty for weeks ≤ 0.
std::vector<std::int64_t> heatmapCells(const std::map<std::string, std::int64_t>& daily, int weeks, Date today,
                                       const Calendar& calendar);

} // namespace StatsMath
} // namespace scrivet
