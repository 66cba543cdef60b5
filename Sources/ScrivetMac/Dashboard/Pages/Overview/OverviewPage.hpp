#pragma once
// The overview page, the dashboard's first: time saved against typing, words dictated, speed, day
// streak, twelve weeks of activity, the last three takes, and a card when a permission that dictation
// needs is missing. It reads the store's statistics, history and settings, the permissions (sampled at
// each show and whenever the window comes forward, never asked), the clock and the key labels; it
// writes only the router's section ("See all"), and its action resumes the setup.
//
// The model here has no Qt: what the page last heard of the store, the two permission flags, and the
// texts and cells the cards show (`OverviewLook`). OverviewPageView draws it.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"

#include "ScrivetCore/Store/DictationStats.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Store/Settings.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// The activity grid: one square per day, oldest first, seven days to a column, columns left to right.
struct OverviewHeatmap {
    static constexpr std::size_t daysPerColumn = 7;
    static constexpr double cornerRadius = 2.5;

    std::vector<std::int64_t> cells; // words per day, oldest first
    double cell = 11;                // a square's side in points
    double gap = 3;                  // between squares and between columns

    // The opacity of ink100 for a day's words: 0.08 below 1 (negatives too), then 0.16 from 1, 0.28
    // from 50, 0.45 from 150, 0.70 from 400.
    static double opacity(std::int64_t words);

    std::size_t columnCount() const { return (cells.size() + daysPerColumn - 1) / daysPerColumn; }
    // Column k holds the cells 7k to 7k + 6; a short last column sits at the top.
    std::size_t column(std::size_t index) const { return index / daysPerColumn; }
    std::size_t row(std::size_t index) const { return index % daysPerColumn; }
    // The top-left corner of a cell's square, in points from the grid's.
    double x(std::size_t index) const { return double(column(index)) * (cell + gap); }
    double y(std::size_t index) const { return double(row(index)) * (cell + gap); }
    // The grid's size in points: nothing for no cells.
    double width() const;
    double height() const;
};

// The card of a missing permission: the microphone's first, whatever Accessibility says.
struct PermissionNotice {
    std::string title;
    std::string message;
    bool operator==(const PermissionNotice&) const = default;
};

// One of the recent takes: its cleaned text (two lines at most) and its caption; every row after the
// first has a divider above it.
struct RecentRow {
    Uuid id;
    std::string text;
    std::string caption;
    bool dividerAbove = false;
    bool operator==(const RecentRow&) const = default;
};

// Everything the page's cards show.
struct OverviewLook {
    std::optional<PermissionNotice> permission; // none while both permissions are there
    bool heroEmpty = true;                      // nothing dictated yet
    std::string heroTitle;                      // the saved time, or "Speak, don't type."
    std::string heroDetail;                     // the words against typing, or the shortcut sentence
    std::string words;                          // the tiles' values
    std::string wpm;
    std::string streak;
    OverviewHeatmap heatmap;
    bool showsSeeAll = false; // any take at all
    std::vector<RecentRow> recent;
};

// The store's values as the page last heard them, and the permissions as last sampled.
struct OverviewSection {
    static constexpr DashboardSection section = DashboardSection::overview;
    static constexpr std::int64_t typingWordsPerMinute = 35;
    static constexpr int heatmapWeeks = 12;
    static constexpr std::size_t recentCount = 3;

    static constexpr std::string_view emptyHeroTitle = "Speak, don't type.";
    static constexpr std::string_view noValue = "—";
    static constexpr std::string_view wordsLabel = "Words dictated";
    static constexpr std::string_view wpmLabel = "Words / min";
    static constexpr std::string_view streakLabel = "Day streak";
    static constexpr std::string_view activityTitle = "Activity";
    static constexpr std::string_view recentTitle = "Recent dictations";
    static constexpr std::string_view seeAllLabel = "See all";
    static constexpr std::string_view recentEmpty = "Nothing yet — your last dictations will appear here.";
    static constexpr std::string_view finishSetupLabel = "Finish setup";

    DictationStats stats;
    std::vector<HistoryItem> recent; // the first takes of the store's history, newest first
    Settings settings;
    bool axGranted = false;
    bool micGranted = false;

    // Keeps the first three takes of the store's history.
    void setHistory(const std::vector<HistoryItem>& history);
    // Reads both permissions at the moment; never asks the user.
    void resamplePermissions(const DashboardPermissions& permissions);

    // Minutes saved against typing: words at 35 a minute less the seconds spoken, rounded (halves away
    // from zero), never below 0. Seconds that are not finite count as 0; the result saturates at the
    // 64-bit range instead of overflowing.
    static std::int64_t minutesSaved(std::int64_t totalWords, double totalSeconds);
    // "≈12 min saved", "≈1h 30m saved", "≈2h saved".
    static std::string minutesSavedHero(std::int64_t minutes);
    // The shortcut sentence of the empty hero, with the key names of KeyLabels.
    static std::string heroHint(const Settings& settings, const KeyLabels::LayoutText& layout);
    // Words a minute, "—" below 1 (under a second spoken, or nothing dictated).
    static std::string wpmText(const DictationStats& stats);
    // Consecutive days with a key, from today or yesterday; "—" for none.
    static std::string streakText(const DictationStats& stats, Date today, const Calendar& calendar);
    // The card while a permission is missing.
    static std::optional<PermissionNotice> permissionCard(bool micGranted, bool axGranted);
    // "into Mail · Linux · atelier · 5 minutes ago", parts that are absent skipped.
    static std::string recentCaption(const HistoryItem& item, Date now);
    // The hero's "12,480 words dictated · versus typing at 35 words a minute".
    static std::string wordsAgainstTyping(std::int64_t totalWords, std::string_view groupSeparator);
    // Decimal digits in groups of three joined by `separator`; a minus sign before negatives.
    static std::string groupedDigits(std::int64_t value, std::string_view separator);

    // `groupSeparator` is the current locale's digit group separator.
    OverviewLook look(Date now, const Calendar& calendar, const KeyLabels::LayoutText& layout,
                      std::string_view groupSeparator) const;
};

std::unique_ptr<DashboardPage> makeOverviewPage(DashboardPageInputs inputs, OverviewActions& actions);

} // namespace scrivet
