/*
 * Turns what the page last heard of the store and the permissions into the finished texts and
 * heatmap cells its cards show. setHistory and resamplePermissions fill part of the section's
 * state, and the page writes the statistics and settings straight into their fields. look() then
 * reads that state without changing it and passes it through the static helpers. The time,
 * calendar, key layout and digit separator come in as arguments, so the same state and arguments
 * describe the same page.
 */
#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPage.hpp"

#include "ScrivetCore/Slate/SlateTimestamp.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace scrivet {

// Each test relies on those above it having failed, so the thresholds must stay ascending: 149
// words give 0.28, 150 give 0.45.
double OverviewHeatmap::opacity(std::int64_t words) {
    if (words < 1) return 0.08;
    if (words < 50) return 0.16;
    if (words < 150) return 0.28;
    if (words < 400) return 0.45;
    return 0.70;
}

double OverviewHeatmap::width() const {
    const auto columns = columnCount();
    // Zero columns are caught first because columns - 1 is unsigned and would wrap. With 84 cells
    // there are 12 columns: 12 × 11 + 11 × 3 = 165 points.
    return columns == 0 ? 0 : double(columns) * cell + double(columns - 1) * gap;
}

double OverviewHeatmap::height() const {
    // Only a grid of fewer than seven cells is shorter than a full column: 3 cells give 3 × 11 + 2
    // × 3 = 39 points, 7 or more give 95.
    const auto rows = std::min(cells.size(), daysPerColumn);
    return rows == 0 ? 0 : double(rows) * cell + double(rows - 1) * gap;
}

void OverviewSection::setHistory(const std::vector<HistoryItem>& history) {
    // The minimum keeps the end iterator inside a history shorter than three takes; an empty
    // history clears the list.
    recent.assign(history.begin(), history.begin() + std::ptrdiff_t(std::min(history.size(), recentCount)));
}

void OverviewSection::resamplePermissions(const DashboardPermissions& permissions) {
    axGranted = permissions.accessibilityTrusted();
    micGranted = permissions.microphoneAuthorized();
}

std::int64_t OverviewSection::minutesSaved(std::int64_t totalWords, double totalSeconds) {
    const double seconds = std::isfinite(totalSeconds) ? totalSeconds : 0;
    // 3500 words would take 100 minutes to type; spoken in 1200 seconds they took 20, which leaves
    // 80 minutes saved.
    const double minutes = double(totalWords) / double(typingWordsPerMinute) - seconds / 60;
    return std::max<std::int64_t>(0, StatsMath::roundedSaturating(minutes));
}

std::string OverviewSection::minutesSavedHero(std::int64_t minutes) {
    if (minutes < 60) return "≈" + std::to_string(minutes) + " min saved";
    const auto hours = std::to_string(minutes / 60);
    // Whole hours drop the minutes: 120 gives "≈2h saved", 80 gives "≈1h 20m saved".
    if (minutes % 60 == 0) return "≈" + hours + "h saved";
    return "≈" + hours + "h " + std::to_string(minutes % 60) + "m saved";
}

std::string OverviewSection::heroHint(const Settings& settings, const KeyLabels::LayoutText& layout) {
    std::string hint = "Press " + KeyLabels::displayText(settings.toggleChord, layout);
    if (settings.holdToTalkFn) hint += " (or tap " + std::string(KeyLabels::holdKeyLabel(settings.holdToTalkKey)) + ")";
    hint += " in any app and start talking. Hold " + KeyLabels::displayText(settings.slateChord, layout);
    hint += " to dictate into the Slate.";
    return hint;
}

std::string OverviewSection::wpmText(const DictationStats& stats) {
    const auto wpm = StatsMath::estimatedWPM(stats.totalWords, stats.totalSeconds);
    return wpm < 1 ? std::string(noValue) : std::to_string(wpm);
}

std::string OverviewSection::streakText(const DictationStats& stats, Date today, const Calendar& calendar) {
    std::set<std::string> days;
    // Only the day keys count here, not the words stored under them. The end hint merely speeds up
    // insertion of ascending keys; the set is the same in any order.
    for (const auto& entry : stats.dailyWords) days.insert(days.end(), entry.first);
    const auto streak = StatsMath::streak(days, today, calendar);
    return streak < 1 ? std::string(noValue) : std::to_string(streak);
}

std::optional<PermissionNotice> OverviewSection::permissionCard(bool micGranted, bool axGranted) {
    if (micGranted && axGranted) return std::nullopt;
    // Past the early return at least one permission is missing, so a granted microphone means
    // Accessibility is the one to name.
    const std::string_view subject = micGranted ? "Accessibility" : "Microphone";
    const std::string_view loss = micGranted ? "type into apps" : "hear you";
    return PermissionNotice{std::string(subject) + " access is missing",
                            "Dictation can't " + std::string(loss) + " until it's granted."};
}

std::string OverviewSection::recentCaption(const HistoryItem& item, Date now) {
    std::string caption;
    // The separator goes in only once the caption has text, so a skipped part leaves no stray dot.
    const auto add = [&](const std::string& part) {
        if (!caption.empty()) caption += " · ";
        caption += part;
    };
    if (item.appName && !item.appName->empty()) add("into " + *item.appName);
    if (const auto origin = item.originLabel()) add(*origin);
    add(SlateTimestamp::label(item.date, now));
    return caption;
}

std::string OverviewSection::groupedDigits(std::int64_t value, std::string_view separator) {
    // Through the unsigned magnitude, so that the smallest value has one too.
    const auto magnitude = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
    const auto digits = std::to_string(magnitude);
    std::string out = value < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the digits left, itself included, are a multiple of
        // three: in 12480 that is i = 2, giving "12,480". The test on i keeps one from leading the
        // number.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += separator;
        out += digits[i];
    }
    return out;
}

std::string OverviewSection::wordsAgainstTyping(std::int64_t totalWords, std::string_view groupSeparator) {
    return groupedDigits(totalWords, groupSeparator) + " words dictated · versus typing at " +
           std::to_string(typingWordsPerMinute) + " words a minute";
}

OverviewLook OverviewSection::look(Date now, const Calendar& calendar, const KeyLabels::LayoutText& layout,
                                   std::string_view groupSeparator) const {
    OverviewLook look;
    look.permission = permissionCard(micGranted, axGranted);
    look.heroEmpty = stats.totalWords == 0;
    if (look.heroEmpty) {
        look.heroTitle = emptyHeroTitle;
        look.heroDetail = heroHint(settings, layout);
    } else {
        look.heroTitle = minutesSavedHero(minutesSaved(stats.totalWords, stats.totalSeconds));
        look.heroDetail = wordsAgainstTyping(stats.totalWords, groupSeparator);
    }
    look.words = groupedDigits(stats.totalWords, groupSeparator);
    look.wpm = wpmText(stats);
    look.streak = streakText(stats, now, calendar);
    look.heatmap.cells = StatsMath::heatmapCells(stats.dailyWords, heatmapWeeks, now, calendar);
    look.showsSeeAll = !recent.empty();
    look.recent.reserve(recent.size());
    // The divider flag is evaluated before the row is appended, so it is false for the first row
    // and true for those after it.
    for (const auto& item : recent)
        look.recent.push_back({item.id, item.cleaned, recentCaption(item, now), !look.recent.empty()});
    return look;
}

} // namespace scrivet
