// AppStore: statistics recording and the echo of a durable take counted just before.

#include "ScrivetCore/Store/AppStore.hpp"

#include "ScrivetCore/AccountData/DictationClipRecord.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/Text.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace scrivet {
namespace {

// Keeps the dictation totals, which grow by plain calls and by durable takes, or are replaced as a
// whole from a list of usage days. Durable takes are remembered by lowercased ID with the time
// they were counted, so a repeat within the memory period adds nothing. A short-lived echo links
// the two counting paths: completing a durable take arms it, and a matching plain call in the same
// main-queue turn uses it up.
double unixSeconds(Date date) { return std::chrono::duration<double>(date.time_since_epoch()).count(); }

// Server counts are summed without overflowing: a hostile row saturates the total instead.
std::int64_t saturatingAdd(std::int64_t total, std::int64_t words) {
    if (words <= 0) return total;
    // Subtracting from the maximum keeps the test itself from overflowing. With a total 3 below
    // the maximum and 5 words to add, the total exceeds maximum minus 5, so the maximum is
    // returned.
    if (total > std::numeric_limits<std::int64_t>::max() - words) return std::numeric_limits<std::int64_t>::max();
    return total + words;
}

// Negative or non-finite seconds count as none, so the totals stay finite in the file.
double countedSeconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

} // namespace

void AppStore::persistStatsDurably(const DictationStats& value) { statsWriter_(StoreFiles::encode(Json(value)), statsURL_); }

void AppStore::recordDictationStats(std::int64_t words, double seconds, Date date) {
    const double s = std::max(seconds, 0.0);
    // With an echo of 12 words and 3.5 seconds armed, a call with those figures uses it up and
    // counts nothing; a second such call counts normally. Seconds are compared with a tolerance
    // because they are floating point. The test precedes the word check so that an echo of zero
    // words is used up too.
    if (pendingDurableStatsEcho_ && pendingDurableStatsEcho_->words == words &&
        std::fabs(pendingDurableStatsEcho_->seconds - s) < 1e-6) {
        pendingDurableStatsEcho_.reset();
        ++pendingDurableStatsEchoToken_;
        return;
    }
    // A dictation without words adds no seconds either.
    if (words < 1) return;
    auto next = stats.value();
    next.totalWords += words;
    next.totalSeconds += s;
    next.dailyWords[StatsMath::dayKey(date, calendar_)] += words;
    stats.set(std::move(next));
    try {
        persistStatsDurably(stats.value());
    } catch (const std::exception& error) {
        Log("store", "stats").error("statistics write failed " + Log::kv("error", error.what()));
    }
}

// Returns true only when the take is counted for the first time. A write failure is thrown on
// after the old statistics are put back.
bool AppStore::recordDurableDictationStats(const std::string& takeID, std::int64_t words, double seconds, Date date,
                                           Date now) {
    const auto previous = stats.value();
    auto next = previous;
    const double cutoff = unixSeconds(now) - durableTakeMemorySeconds;
    const bool pruned =
        std::erase_if(next.durableTakeCounts, [&](const auto& entry) { return entry.second < cutoff; }) > 0;
    const auto key = Text::lowercased(takeID);
    const bool counted = next.durableTakeCounts.contains(key);
    // A known take normally ends here; if old entries were pruned, the shorter list is still
    // saved, with the totals unchanged.
    if (counted && !pruned) return false;
    if (!counted) {
        if (words >= 1) {
            next.totalWords += words;
            next.totalSeconds += std::max(seconds, 0.0);
            next.dailyWords[StatsMath::dayKey(date, calendar_)] += words;
        }
        // Set even for a take without words, since hasDurableCompletionReceipt looks for this key.
        // The time is that of counting, not the take's date, so an old take is remembered for the
        // full period.
        next.durableTakeCounts[key] = unixSeconds(now);
    }
    stats.set(std::move(next));
    try {
        persistStatsDurably(stats.value());
    } catch (...) {
        // Otherwise the key would remain in memory and a retry would take the take as counted.
        stats.set(previous);
        throw;
    }
    return !counted;
}

void AppStore::applyUsageStats(const std::vector<UsageDay>& days) {
    const auto& current = stats.value();
    DictationStats next;
    const double cutoff = unixSeconds(clock_.now()) - durableTakeMemorySeconds;
    // The day list knows nothing of take IDs, so these are the only part carried over; without
    // them a repeated completion would count again.
    next.durableTakeCounts = current.durableTakeCounts;
    std::erase_if(next.durableTakeCounts, [&](const auto& entry) { return entry.second < cutoff; });
    double seconds = 0;
    for (const auto& day : days) {
        next.totalWords = saturatingAdd(next.totalWords, day.words);
        seconds += countedSeconds(day.seconds);
        if (day.words > 0) next.dailyWords[day.day] = saturatingAdd(next.dailyWords[day.day], day.words);
    }
    // Finite days can still add up to infinity, which JSON cannot hold as a number.
    next.totalSeconds = std::isfinite(seconds) ? seconds : std::numeric_limits<double>::max();
    if (next == current) return;
    stats.set(std::move(next));
    try {
        persistStatsDurably(stats.value());
    } catch (const std::exception& error) {
        Log("store", "stats").error("statistics write failed " + Log::kv("error", error.what()));
    }
}

void AppStore::armDurableStatsEcho(std::int64_t words, double seconds) {
    pendingDurableStatsEcho_ = Echo{words, std::max(seconds, 0.0)};
    const auto token = ++pendingDurableStatsEchoToken_;
    // One turn of the main queue: the plain statistics call of the same turn sees the echo, later ones do not.
    mainQueue_.post([store = weak_.weak(), token] {
        // Arming again raises the token: if a clear was posted with token 5 and the current one is
        // 6, it leaves the newer echo alone. The weak reference lets the store go away before the
        // queue gets here.
        if (store && store->pendingDurableStatsEchoToken_ == token) store->pendingDurableStatsEcho_.reset();
    });
}

} // namespace scrivet
