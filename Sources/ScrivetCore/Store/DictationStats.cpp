/*
 * Keeps dictation totals and does the calendar work behind them. JSON decoding rebuilds a
 * DictationStats whole before handing it over, while backfill builds one from history rows. The
 * day-based functions meet in the text form of dayKey: backfill writes under it, and streak and
 * heatmapCells look days up by it. Calendar turns an instant into a CivilDay in its zone, and
 * stepping from day to day then runs on plain day numbers, so changes of the clocks cannot skip or
 * repeat a day.
 */
#include "ScrivetCore/Store/DictationStats.hpp"

#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/Text.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace scrivet {
namespace {

// Reads an object of named values through one of the JsonField readers. An absent or null key
// gives an empty map, but any other non-object throws.
template <class T, class Read>
std::map<std::string, T> readMap(const Json& j, std::string_view key, Read read) {
    std::map<std::string, T> out;
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return out;
    if (!it->is_object()) throw ScrivetError::decoding("\"" + std::string(key) + "\" is not an object");
    for (const auto& [name, value] : it->items()) {
        // The readers look a value up by key in an object, so each entry is wrapped in a one-key
        // holder. Their error would then name "value", which is why the catch below throws a new
        // one naming the real entry.
        const Json holder{{"value", value}};
        try {
            out.emplace(name, read(holder, "value"));
        } catch (const ScrivetError&) {
            throw ScrivetError::decoding("\"" + std::string(key) + "\" holds a wrongly typed value at \"" + name + "\"");
        }
    }
    return out;
}

// Days since 1970-01-01 of a civil date, and back (the usual era-based conversion).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last: January and February belong to
    // the year before. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted by 399 first to get the floor
    // and keep yoe within 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

CivilDay civilFromDays(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365. Day 1460 of an era is the leap
    // day that ends its fourth year: (1460 - 1) / 365 = 3, still year index 3.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month index counted from March: day 306 gives 1532 / 153 = 10, which the line for m turns
    // into January.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return CivilDay{int(y + (m <= 2)), int(m), int(d)};
}

} // namespace

void to_json(Json& j, const DictationStats& stats) {
    Json durable = Json::object();
    for (const auto& [id, when] : stats.durableTakeCounts) durable[id] = requireFinite(when, "durableTakeCounts");
    j = Json{{"totalWords", stats.totalWords},
             {"totalSeconds", requireFinite(stats.totalSeconds, "totalSeconds")},
             {"dailyWords", stats.dailyWords},
             {"durableTakeCounts", std::move(durable)}};
}

void from_json(const Json& j, DictationStats& out) {
    JsonField::requireObject(j, "statistics");
    // Decodes into a local, so a throw halfway leaves the caller's value as it was.
    DictationStats stats;
    stats.totalWords = JsonField::optionalInteger(j, "totalWords").value_or(0);
    stats.totalSeconds = JsonField::optionalNumber(j, "totalSeconds").value_or(0);
    stats.dailyWords = readMap<std::int64_t>(j, "dailyWords", JsonField::integer);
    stats.durableTakeCounts = readMap<double>(j, "durableTakeCounts", JsonField::number);
    out = std::move(stats);
}

// Goes through the day number so that months, years and leap days roll over: 2024-03-01 minus one
// day is 2024-02-29.
CivilDay CivilDay::addingDays(int days) const { return civilFromDays(daysFromCivil(year, unsigned(month), unsigned(day)) + days); }

Calendar Calendar::current() {
    ::tzset();
    return Calendar(true);
}

Calendar Calendar::utc() { return Calendar(false); }

std::optional<CivilDay> Calendar::day(Date date) const {
    // Rounds down, not toward zero: half a second before 1970 is second -1, which lies on the
    // previous day.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if ((local_ ? ::localtime_r(&time, &parts) : ::gmtime_r(&time, &parts)) == nullptr) return std::nullopt;
    return CivilDay{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::optional<Date> Calendar::addingDays(Date date, int days) const {
    const auto whole = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch());
    // The part below a second is never negative because of the floor. It is set aside, as std::tm
    // holds whole seconds, and added back at the end.
    const auto fraction = date.time_since_epoch() - whole;
    const std::time_t time = static_cast<std::time_t>(whole.count());
    std::tm parts{};
    if ((local_ ? ::localtime_r(&time, &parts) : ::gmtime_r(&time, &parts)) == nullptr) return std::nullopt;
    // May leave the month's range, which mktime and timegm normalise: January 31 plus 1 is January
    // 32, read as February 1.
    parts.tm_mday += days;
    parts.tm_isdst = -1; // the zone decides whether that day keeps summer time
    const std::time_t moved = local_ ? ::mktime(&parts) : ::timegm(&parts);
    if (moved == static_cast<std::time_t>(-1)) return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(moved)) +
                std::chrono::duration_cast<Date::duration>(fraction));
}

namespace StatsMath {

std::int64_t wordCount(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size();) {
        // The loop has no step of its own and relies on decodeAt moving i past the character.
        const char32_t cp = Text::decodeAt(text, i);
        const bool separator = Text::isWhiteSpace(cp) || Text::isNewline(cp);
        if (!separator && !inWord) ++words;
        inWord = !separator;
    }
    return words;
}

std::string dayKey(const CivilDay& day) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", day.year, day.month, day.day);
    return buffer;
}

std::string dayKey(Date date, const Calendar& calendar) {
    // A date without a day gets the key "0000-00-00", so backfill still counts its words.
    return dayKey(calendar.day(date).value_or(CivilDay{0, 0, 0}));
}

DictationStats backfill(const std::vector<BackfillRow>& rows, const Calendar& calendar) {
    DictationStats stats;
    for (const auto& row : rows) {
        const auto words = wordCount(row.cleaned);
        stats.totalWords += words;
        stats.dailyWords[dayKey(row.date, calendar)] += words;
        if (row.duration) stats.totalSeconds += *row.duration;
    }
    return stats;
}

std::int64_t roundedSaturating(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double beyond the range; every double below it converts exactly after rounding.
    constexpr double limit = 9223372036854775808.0;
    const double rounded = std::round(value);
    // Both bounds are tested before the cast, since converting an out-of-range double to an
    // integer is undefined. The lower test is strict because -2^63 itself fits.
    if (rounded >= limit) return std::numeric_limits<std::int64_t>::max();
    if (rounded < -limit) return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(rounded);
}

std::int64_t estimatedWPM(std::int64_t words, double seconds) {
    // Written as a negated comparison so that a NaN duration also gives 0. 150 words in 90 seconds
    // are 150 / 1.5 = 100.
    if (!(seconds >= 1) || words <= 0) return 0;
    return roundedSaturating(double(words) / (seconds / 60));
}

std::int64_t streak(const std::set<std::string>& days, Date today, const Calendar& calendar) {
    const auto start = calendar.day(today);
    if (!start) return 0;
    CivilDay current = *start;
    // Steps back once at most: with neither today nor yesterday present the loop ends at once and
    // the streak is 0.
    if (!days.contains(dayKey(current))) current = current.addingDays(-1);
    std::int64_t count = 0;
    while (days.contains(dayKey(current))) {
        ++count;
        current = current.addingDays(-1);
    }
    return count;
}

std::vector<std::int64_t> heatmapCells(const std::map<std::string, std::int64_t>& daily, int weeks, Date today,
                                       const Calendar& calendar) {
    std::vector<std::int64_t> cells;
    const auto start = calendar.day(today);
    if (weeks <= 0 || !start) return cells;
    const int n = weeks * 7;
    cells.reserve(std::size_t(n));
    // For one week the offsets run from 6 down to 0, so the first cell is six days ago and the
    // last is today.
    for (int offset = n - 1; offset >= 0; --offset) {
        const auto it = daily.find(dayKey(start->addingDays(-offset)));
        cells.push_back(it == daily.end() ? 0 : it->second);
    }
    return cells;
}

} // namespace StatsMath
} // namespace scrivet
