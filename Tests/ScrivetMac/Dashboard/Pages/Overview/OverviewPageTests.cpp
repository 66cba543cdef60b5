// The overview page: its rules by tables (time saved, the hero and its shortcut sentence, speed,
// streak, digit groups, the permission card, the recent rows and their captions, the heatmap's columns
// and shades), then the page offscreen over a store in a fresh folder: it follows the store, samples the
// permissions at each show and refresh and draws each fresh reading, routes "See all" to the history and hands
// "Finish setup" to its action; and the main states' reference renderings.

#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPage.hpp"
#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPageView.hpp"

#include "ScrivetMac/Dashboard/Pages/PageWorld.hpp"

#include "Support/WidgetSnapshots.hpp"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

// Checks the page in two layers. The table tests hand plain values to the static rules and to
// look(), with the date, the UTC calendar and the digit separator passed in rather than taken from
// the machine. The fixture tests change the store or the permission readings, then find widgets by
// object name and read them. There shown() has to come before text(), visible() and click(),
// because it sets the view they search, and again after the page was hidden.
constexpr std::int64_t maxInt = std::numeric_limits<std::int64_t>::max();

// Raw and cleaned text are equal here. The parameter is moved from first, so raw is copied from
// item.cleaned; reading the parameter again would give an unspecified string. The random id lets a
// test match a row to its take.
HistoryItem take(std::string cleaned, Date date) {
    HistoryItem item;
    item.id = Uuid::random();
    item.cleaned = std::move(cleaned);
    item.raw = item.cleaned;
    item.date = date;
    return item;
}

// --- Rules -------------------------------------------------------------------------------------------

TEST(OverviewSectionTest, MinutesSavedAgainstTypingNeverBelowZeroAndNeverOverflowing) {
    struct Case {
        std::int64_t words;
        double seconds;
        std::int64_t minutes;
        const char* hero;
    };
    // Expected minutes are words / 35 − seconds / 60, rounded and held at zero or above. 3,500
    // words in 600 seconds give 100 − 10 = 90; 10 words in 120 seconds give about 0.3 − 2, which
    // becomes 0. From an hour on, the text drops a zero minute part: 120 reads 2h, 61 reads 1h 1m.
    const std::vector<Case> cases = {
        {70, 60, 1, "≈1 min saved"},
        {35, 30, 1, "≈1 min saved"}, // half a minute rounds away from zero
        {10, 120, 0, "≈0 min saved"},
        {3'500, 600, 90, "≈1h 30m saved"},
        {4'200, 0, 120, "≈2h saved"},
        {2'065, 0, 59, "≈59 min saved"},
        {2'100, 0, 60, "≈1h saved"},
        {2'135, 0, 61, "≈1h 1m saved"},
        // Seconds that are not finite count as none; the words still count.
        {70, std::nan(""), 2, "≈2 min saved"},
        {70, HUGE_VAL, 2, "≈2 min saved"},
        {70, -HUGE_VAL, 2, "≈2 min saved"},
        {0, std::nan(""), 0, "≈0 min saved"},
        // A damaged statistics file: far beyond the 64-bit range saturates instead of overflowing.
        {1, -1e300, maxInt, "≈153722867280912930h 7m saved"},
        {maxInt, 0, 263'524'915'338'707'872, "≈4392081922311797h 52m saved"}, // the double quotient
        {-3'500, 0, 0, "≈0 min saved"},
    };
    for (const auto& c : cases) {
        // The computed minutes, not the expected ones, go on into the hero text. A wrong quotient
        // therefore usually fails both checks of its row, while a failure of the second alone
        // points at the wording.
        const auto minutes = OverviewSection::minutesSaved(c.words, c.seconds);
        EXPECT_EQ(minutes, c.minutes) << c.words << " words in " << c.seconds << " s";
        EXPECT_EQ(OverviewSection::minutesSavedHero(minutes), c.hero) << c.words << " words in " << c.seconds << " s";
    }
}

TEST(OverviewSectionTest, TheHeroSaysSpeakDontTypeUntilAWordIsDictated) {
    OverviewSection section;
    // Five minutes of speech but no words: the word count decides whether the hero is empty, not
    // the time spoken.
    section.stats.totalSeconds = 300;
    const auto empty = section.look(ManualClock().now(), Calendar::utc(), {}, ",");
    EXPECT_TRUE(empty.heroEmpty);
    EXPECT_EQ(empty.heroTitle, "Speak, don't type.");
    EXPECT_EQ(empty.heroDetail, OverviewSection::heroHint(section.settings, {}));

    section.stats.totalWords = 12'480;
    section.stats.totalSeconds = 3'600;
    const auto dictated = section.look(ManualClock().now(), Calendar::utc(), {}, ",");
    EXPECT_FALSE(dictated.heroEmpty);
    EXPECT_EQ(dictated.heroTitle, "≈4h 57m saved"); // 12,480 ÷ 35 − 60 = 296.6 minutes
    EXPECT_EQ(dictated.heroDetail, "12,480 words dictated · versus typing at 35 words a minute");
    EXPECT_EQ(dictated.words, "12,480");
    // The separator is an argument of look(), so the grouping inside the sentence changes with it
    // while the section stays as it was.
    EXPECT_EQ(section.look(ManualClock().now(), Calendar::utc(), {}, ".").heroDetail,
              "12.480 words dictated · versus typing at 35 words a minute");
}

TEST(OverviewSectionTest, TheShortcutSentenceNamesTheKeysAsTheUserPressesThem) {
    struct Case {
        bool hold;
        HoldToTalkKey key;
        KeyChord toggle;
        const char* sentence;
    };
    // Without a layout, key code 2 is labelled D, 3 is F and 1 is S. The modifiers are labelled
    // for a PC keyboard: command reads Ctrl, option reads Alt and control reads Super.
    const KeyChord ctrlShiftD{2, KeyChord::command | KeyChord::shift};
    // The part in brackets belongs to hold-to-talk and names its key: globe reads Right Ctrl,
    // rightOption reads Right Alt. The third row still has a key set but turns holding off, so the
    // sentence must leave that key out.
    const std::vector<Case> cases = {
        {true, HoldToTalkKey::globe, ctrlShiftD,
         "Press Ctrl+Shift+D (or tap Right Ctrl) in any app and start talking. "
         "Hold Alt+Super+S to dictate into the Slate."},
        {true, HoldToTalkKey::rightOption, ctrlShiftD,
         "Press Ctrl+Shift+D (or tap Right Alt) in any app and start talking. "
         "Hold Alt+Super+S to dictate into the Slate."},
        {false, HoldToTalkKey::rightOption, KeyChord{3, KeyChord::command | KeyChord::option},
         "Press Ctrl+Alt+F in any app and start talking. Hold Alt+Super+S to dictate into the Slate."},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.holdToTalkFn = c.hold;
        settings.holdToTalkKey = c.key;
        settings.toggleChord = c.toggle;
        settings.slateChord = KeyChord{1, KeyChord::control | KeyChord::option};
        EXPECT_EQ(OverviewSection::heroHint(settings, {}), c.sentence);
    }
    // The current layout names the keys.
    Settings settings;
    settings.holdToTalkFn = false;
    // This layout answers for code 1 alone. The toggle chord's D therefore shows the fallback for
    // a key the layout can't name, and the lower-case ö shows that labels are put in upper case.
    const KeyLabels::LayoutText swedish = [](std::uint32_t code) -> std::optional<std::string> {
        if (code == 1) return "ö";
        return std::nullopt;
    };
    EXPECT_EQ(OverviewSection::heroHint(settings, swedish),
              "Press Ctrl+Shift+D in any app and start talking. Hold Alt+Super+Ö to dictate into the Slate.");
}

TEST(OverviewSectionTest, SpeedAndStreakShowADashUntilTheyExist) {
    const Date today = ManualClock().now();
    const auto utc = Calendar::utc();
    // Steps of 24 hours move back exactly one calendar day in UTC. In a zone with clock changes
    // they could skip or repeat a date and so alter the streak.
    const auto key = [&](int daysAgo) { return StatsMath::dayKey(today - std::chrono::hours(24 * daysAgo), utc); };
    struct Case {
        const char* name;
        std::int64_t words;
        double seconds;
        std::vector<int> daysAgo;
        const char* wpm;
        const char* streak;
    };
    // Speed is words / seconds × 60: 1,000 words in 400 seconds give 150. It stays a dash below
    // one second of speech, and also when it comes out under one, as 1 word in 200 seconds (0.3)
    // does. A streak may end today or yesterday, so days {1, 2} count 2, while {2, 3} are too old
    // and give a dash.
    const std::vector<Case> cases = {
        {"nothing yet", 0, 0, {}, "—", "—"},
        {"under a second spoken", 500, 0.5, {0}, "—", "1"},
        {"150 a minute", 150, 60, {0, 1}, "150", "2"},
        {"from yesterday, not yet today", 1'000, 400, {1, 2}, "150", "2"},
        {"a gap ends the streak", 1'000, 400, {0, 2, 3}, "150", "1"},
        {"ended the day before yesterday", 1'000, 400, {2, 3}, "150", "—"},
        {"slower than one a minute", 1, 200, {0}, "—", "1"},
    };
    for (const auto& c : cases) {
        DictationStats stats;
        stats.totalWords = c.words;
        stats.totalSeconds = c.seconds;
        for (const int days : c.daysAgo) stats.dailyWords[key(days)] = 0; // every key counts, words or not
        EXPECT_EQ(OverviewSection::wpmText(stats), c.wpm) << c.name;
        EXPECT_EQ(OverviewSection::streakText(stats, today, utc), c.streak) << c.name;
    }
}

TEST(OverviewSectionTest, DigitsAreGroupedInThrees) {
    // The first group holds one to three digits and the minus sign is not one of them. The
    // smallest 64-bit value has no positive counterpart, so code that negates before grouping
    // would overflow on this row.
    const std::vector<std::pair<std::int64_t, const char*>> cases = {
        {0, "0"}, {999, "999"}, {1'000, "1,000"}, {12'480, "12,480"}, {1'234'567, "1,234,567"}, {-1'234, "-1,234"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(OverviewSection::groupedDigits(value, ","), text) << value;
    // U+202F, the narrow no-break space, takes several bytes in UTF-8. The separator has to go in
    // as a whole string, not as a single char.
    EXPECT_EQ(OverviewSection::groupedDigits(1'234'567, "\u202F"), "1\u202F234\u202F567");
}

TEST(OverviewSectionTest, TheMicrophoneIsReportedBeforeAccessibility) {
    struct Case {
        bool mic, ax;
        std::optional<PermissionNotice> notice;
    };
    const PermissionNotice mic{"Microphone access is missing", "Dictation can't hear you until it's granted."};
    const PermissionNotice ax{"Accessibility access is missing", "Dictation can't type into apps until it's granted."};
    // One card is shown at a time. With both permissions missing it names the microphone, and
    // accessibility gets its turn once the microphone is granted.
    for (const auto& c :
         {Case{false, false, mic}, Case{false, true, mic}, Case{true, false, ax}, Case{true, true, std::nullopt}})
        EXPECT_EQ(OverviewSection::permissionCard(c.mic, c.ax), c.notice) << c.mic << c.ax;
}

TEST(OverviewSectionTest, RecentRowsAreTheFirstThreeWithDividersBetween) {
    const Date now = ManualClock().now();
    struct Case {
        std::size_t takes;
        std::size_t rows;
        bool seeAll;
    };
    // The rows stop at three, but "See all" does not wait for a fourth take: a single one is
    // enough to show it.
    for (const auto& c : {Case{0, 0, false}, Case{1, 1, true}, Case{2, 2, true}, Case{5, 3, true}}) {
        std::vector<HistoryItem> history;
        for (std::size_t i = 0; i < c.takes; ++i)
            history.push_back(take("take " + std::to_string(i), now - std::chrono::minutes(i)));
        OverviewSection section;
        section.setHistory(history);
        const auto look = section.look(now, Calendar::utc(), {}, ",");
        EXPECT_EQ(look.showsSeeAll, c.seeAll) << c.takes;
        ASSERT_EQ(look.recent.size(), c.rows) << c.takes;
        for (std::size_t i = 0; i < c.rows; ++i) {
            EXPECT_EQ(look.recent[i].id, history[i].id) << c.takes; // newest first, as the store keeps them
            EXPECT_EQ(look.recent[i].dividerAbove, i > 0) << c.takes;
        }
    }
}

TEST(OverviewSectionTest, ACaptionSkipsTheAbsentParts) {
    const Date now = ManualClock().now();
    struct Case {
        std::optional<std::string> app, platform, device;
        Date date;
        std::string caption;
    };
    // An empty string counts as absent, like nullopt. The fourth row also shows that a device name
    // without a platform is left out. Ages under a minute share one wording, and a date ten
    // seconds ahead, as from another device's clock, falls under it too.
    const std::vector<Case> cases = {
        {"Mail", "linux", "atelier", now - 5min, "into Mail · Linux · atelier · 5 minutes ago"},
        {std::nullopt, std::nullopt, std::nullopt, now - 30s, "less than a minute ago"},
        {"", std::nullopt, std::nullopt, now - 2min, "2 minutes ago"},
        {"Zoë's Notizen", "", "atelier", now - 1min, "into Zoë's Notizen · 1 minute ago"},
        {std::nullopt, "ios", "Zoë's iPhone", now + 10s, "iOS · Zoë's iPhone · less than a minute ago"},
    };
    for (const auto& c : cases) {
        auto item = take("text", c.date);
        item.appName = c.app;
        item.originPlatform = c.platform;
        item.originDeviceName = c.device;
        EXPECT_EQ(OverviewSection::recentCaption(item, now), c.caption);
    }
}

TEST(OverviewHeatmapTest, SevenDaysToAColumnAndFiveShades) {
    // Each pair of neighbours sits on the two sides of a step: the shade changes at 1, 50, 150 and
    // 400 words. Negative counts take the shade of an empty day, and there is no darker one above
    // 400.
    const std::vector<std::pair<std::int64_t, double>> shades = {
        {-5, 0.08},  {0, 0.08},   {1, 0.16},   {49, 0.16},  {50, 0.28},
        {149, 0.28}, {150, 0.45}, {399, 0.45}, {400, 0.70}, {maxInt, 0.70}};
    for (const auto& [words, opacity] : shades) EXPECT_EQ(OverviewHeatmap::opacity(words), opacity) << words;

    struct Case {
        std::size_t cells, columns;
        double width, height;
    };
    // A square is 11 wide with a gap of 3, and there is no gap after the last one. Twelve columns
    // make 12 × 11 + 11 × 3 = 165, seven rows make 7 × 11 + 6 × 3 = 95. A lone column is as tall
    // as its cells: three give 39. No cells give a size of zero, not a negative one.
    for (const auto& c : {Case{84, 12, 165, 95}, Case{10, 2, 25, 95}, Case{3, 1, 11, 39}, Case{0, 0, 0, 0}}) {
        OverviewHeatmap heatmap{std::vector<std::int64_t>(c.cells, 1)};
        EXPECT_EQ(heatmap.columnCount(), c.columns) << c.cells;
        EXPECT_EQ(heatmap.width(), c.width) << c.cells;
        EXPECT_EQ(heatmap.height(), c.height) << c.cells;
    }
    // The short last column of ten days sits at the top; today is the bottom square of a full grid.
    const OverviewHeatmap ten{std::vector<std::int64_t>(10, 1)};
    // Cells run down a column first, so the index splits into column i / 7 and row i % 7, each 14
    // apart. Index 9 is column 1, row 2, hence (14, 28); index 83 is column 11, row 6, hence (154,
    // 84).
    EXPECT_EQ(std::pair(ten.x(7), ten.y(7)), std::pair(14.0, 0.0));
    EXPECT_EQ(std::pair(ten.x(9), ten.y(9)), std::pair(14.0, 28.0));
    const OverviewHeatmap full{std::vector<std::int64_t>(84, 1)};
    EXPECT_EQ(std::pair(full.x(83), full.y(83)), std::pair(154.0, 84.0));
}

TEST(OverviewHeatmapTest, TheOverviewShowsTwelveWeeksEndingToday) {
    const Date now = ManualClock().now();
    const auto utc = Calendar::utc();
    OverviewSection section;
    section.stats.totalWords = 500;
    // Twelve weeks are 84 days, today included, so the window reaches back 83 days. The 60 words
    // of day 83 land in the first cell, and the 20 words of day 84 lie just outside and must not
    // appear.
    section.stats.dailyWords = {{StatsMath::dayKey(now, utc), 420},
                                {StatsMath::dayKey(now - std::chrono::hours(24 * 83), utc), 60},
                                {StatsMath::dayKey(now - std::chrono::hours(24 * 84), utc), 20}};
    const auto heatmap = section.look(now, utc, {}, ",").heatmap;
    ASSERT_EQ(heatmap.cells.size(), 84u);
    EXPECT_EQ(heatmap.cells.front(), 60);
    EXPECT_EQ(heatmap.cells.back(), 420);
    EXPECT_EQ(heatmap.cell, 11);
    EXPECT_EQ(heatmap.gap, 3);
}

// --- The page ----------------------------------------------------------------------------------------

struct RecordingOverviewActions final : OverviewActions {
    int resumes = 0;
    void onResumeSetup() override { ++resumes; }
};

// Holds one page and the card it is shown in, over the store, clock and permissions of PageWorld.
// A test usually fills the store, calls shown(), then changes something and reads the widgets
// again.
class OverviewPageTest : public ::testing::Test, protected testsupport::PageWorld {
protected:
    OverviewPageTest() {
        page = makeOverviewPage(inputs(router), actions);
        card.resize(800, 900);
    }
    ~OverviewPageTest() override {
        // The page goes first, then the widgets it left to deleteLater(). Without a running event
        // loop those deletions have to be sent by hand, and here the card, the router and the
        // store still exist while they run.
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget* shown() { return view = showIn(*page, card); }
    std::string text(const char* name) const { return PageWorld::text(view, name); }
    // isVisibleTo() asks whether the widget would show if the view did, so the answer doesn't
    // depend on a window being on screen. A name that isn't found counts as not visible: for a row
    // or divider, absent and hidden are the same.
    bool visible(const char* name) const {
        auto* found = view->findChild<QWidget*>(QString::fromLatin1(name));
        return found && found->isVisibleTo(view);
    }
    void click(const char* name) {
        auto* button = view->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        // QAbstractButton::click() also works on a hidden button, so visibility is checked first.
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(button->isVisibleTo(view)) << name;
        button->click();
        QCoreApplication::processEvents();
    }

    // A year of dictation: most days, more on weekdays, a few long ones, a two-day gap a month ago, and
    // today and the days before it.
    DictationStats aYear() const {
        DictationStats stats;
        const auto utc = Calendar::utc();
        // A fixed formula instead of random numbers, so the reference renderings repeat. Days 30
        // and 31 and every eleventh day from day 5 get no key at all, which breaks a streak; a day
        // whose sum falls below zero is stored as 0 and keeps it. Today is such a day: 0 + 40 − 60
        // becomes 0, and the streak runs over days 0 to 4.
        for (int day = 0; day < 365; ++day) {
            if (day == 30 || day == 31 || day % 11 == 5) continue;
            const std::int64_t words =
                std::max<std::int64_t>(0, (day * 37) % 460 + (day % 7 < 5 ? 40 : 0) - (day % 13 == 0 ? 60 : 0));
            stats.dailyWords[StatsMath::dayKey(clock.now() - std::chrono::hours(24 * day), utc)] = words;
            stats.totalWords += words;
        }
        // Derives the time from the words at 140 a minute, so the speed shown stays near 140 if
        // the formula above is changed.
        stats.totalSeconds = double(stats.totalWords) / 140 * 60;
        return stats;
    }
    // Four takes of the last hour (their captions read the same in every time zone), newest first.
    std::vector<HistoryItem> recentTakes() const {
        auto first = take("Ship the Kubernetes upgrade on Friday and tell Zoë Müller once the staging cluster is green, "
                          "then move the on-call rota to the new calendar so nobody is paged twice.",
                          clock.now() - 2min);
        first.appName = "Slack";
        first.originPlatform = "linux";
        first.originDeviceName = "atelier";
        auto second = take("Invoice for March.", clock.now() - 25min);
        second.originPlatform = "ios";
        second.originDeviceName = "Zoë's iPhone";
        auto third = take("Buy oat milk", clock.now() - 50min);
        third.appName = "Notes";
        // The fourth take is there to be left out, as the page lists three.
        return {first, second, third, take("An older take", clock.now() - 58min)};
    }

    // The page is made with references to the actions and the router. Declared before it, they
    // also outlive it when the members are destroyed in reverse order.
    RecordingOverviewActions actions;
    DashboardRouter router;
    QWidget card;
    std::unique_ptr<DashboardPage> page;
    // Not owned. It is set by each shown() and not cleared when the page hides, so take a new one
    // before reading widgets of the next showing.
    QWidget* view = nullptr;
};

TEST_F(OverviewPageTest, FollowsTheStoreWhileShown) {
    shown();
    EXPECT_EQ(text("heroTitle"), "Speak, don't type.");
    EXPECT_EQ(text("wordsValue"), "0");
    EXPECT_EQ(text("wpmValue"), "—");
    EXPECT_EQ(text("streakValue"), "—");
    EXPECT_TRUE(visible("recentEmpty"));
    EXPECT_FALSE(visible("seeAll"));

    // The texts are read without processing events in between, so the page has to redraw within
    // the store's own notification. The figures are 100 − 10 = 90 minutes saved and 3,500 / 600 ×
    // 60 = 350 words a minute.
    store->recordDictationStats(3'500, 600, clock.now());
    EXPECT_EQ(text("heroTitle"), "≈1h 30m saved");
    EXPECT_EQ(text("wordsValue"), "3,500");
    EXPECT_EQ(text("wpmValue"), "350");
    EXPECT_EQ(text("streakValue"), "1");

    const auto takes = recentTakes();
    // Two takes leave the third row unused. A divider belongs to the row below it, so the first
    // one is number 1.
    store->history.set({takes[1], takes[2]});
    EXPECT_FALSE(visible("recentEmpty"));
    EXPECT_TRUE(visible("seeAll"));
    EXPECT_TRUE(visible("recentRow0"));
    EXPECT_TRUE(visible("recentRow1"));
    EXPECT_FALSE(visible("recentRow2"));
    EXPECT_TRUE(visible("recentDivider1"));
    EXPECT_FALSE(visible("recentDivider2"));

    auto settings = store->settings.value();
    // The statistics are emptied so that the hero falls back to the shortcut sentence; with words
    // counted, heroDetail would show their number and a settings change would not be seen there.
    store->stats.set({});
    settings.holdToTalkFn = false;
    store->settings.set(settings);
    EXPECT_EQ(text("heroDetail"), OverviewSection::heroHint(settings, {}));

    // Hidden, the page hears nothing; shown again, it reads the store afresh.
    page->hide();
    // Recorded while hidden on top of emptied statistics, so the totals are 70 words in 60
    // seconds: 2 − 1 = 1 minute. The text proves that the new showing reads the store instead of
    // keeping its last look.
    store->recordDictationStats(70, 60, clock.now());
    shown();
    EXPECT_EQ(text("heroTitle"), "≈1 min saved");
}

// A fresh reading is asked for as the page shows; each changed reading redraws the card at once, and
// none reaches a hidden page.
TEST_F(OverviewPageTest, ThePermissionCardFollowsEachFreshReading) {
    permissions.microphone = false;
    const int before = permissions.resamples;
    shown();
    EXPECT_GT(permissions.resamples, before);
    EXPECT_EQ(text("permissionTitle"), "Microphone access is missing");
    // The answer arrives by itself, with no refresh() and no event processing, and the card must
    // already name the next missing permission.
    permissions.answer(true, false, true);
    EXPECT_EQ(text("permissionTitle"), "Accessibility access is missing");
    permissions.answer(true, true, true);
    EXPECT_FALSE(visible("permissionCard"));
    page->hide();
    // Hiding has to remove the page's observer; one left behind would be called for a page that is
    // no longer shown.
    EXPECT_TRUE(permissions.observers.empty());
}

TEST_F(OverviewPageTest, PermissionsAreSampledAtEachShowAndRefreshOnly) {
    permissions.microphone = false;
    permissions.accessibility = false;
    shown();
    EXPECT_EQ(text("permissionTitle"), "Microphone access is missing");

    // Granted in the system's settings: nothing changes until the window comes forward again.
    permissions.microphone = true;
    // A store change redraws the page, but with the permissions sampled last. The card still names
    // the microphone although it was granted a line earlier.
    store->recordDictationStats(10, 5, clock.now());
    EXPECT_EQ(text("permissionTitle"), "Microphone access is missing");
    page->refresh();
    EXPECT_EQ(text("permissionTitle"), "Accessibility access is missing");
    EXPECT_EQ(text("permissionMessage"), "Dictation can't type into apps until it's granted.");
    permissions.accessibility = true;
    page->refresh();
    EXPECT_FALSE(visible("permissionCard"));

    // Both permissions were granted by now, so the card was gone. The new showing takes its own
    // sample and brings the card back, which "Finish setup" needs in order to be clicked.
    permissions.microphone = false;
    page->hide();
    shown();
    EXPECT_EQ(text("permissionTitle"), "Microphone access is missing");
    click("finishSetup");
    EXPECT_EQ(actions.resumes, 1);
}

TEST_F(OverviewPageTest, SeeAllOpensTheHistory) {
    // "See all" is hidden while the history is empty, and click() insists on a visible button.
    store->history.set(recentTakes());
    shown();
    click("seeAll");
    EXPECT_EQ(router.section(), DashboardSection::history);
    EXPECT_EQ(actions.resumes, 0);
}

TEST_F(OverviewPageTest, ATakeIsCutToTwoLines) {
    store->history.set(recentTakes());
    // Narrow enough for the first take's long text to need more than two lines; the width is set
    // before the page is shown so that it is laid out at it from the start.
    card.resize(420, 900);
    shown();
    // Each row has a child of the same name, recentText, so the row is looked up first and the
    // text within it.
    const auto rowText = [&](const char* row) {
        return view->findChild<QWidget*>(QString::fromLatin1(row))->findChild<QWidget*>(QStringLiteral("recentText"));
    };
    // This pointer is read again after the history has changed. The test thus relies on the page
    // refilling its row widgets instead of making new ones.
    auto* text = rowText("recentRow0");
    const int line = QFontMetrics(text->font()).lineSpacing();
    EXPECT_EQ(text->height(), 2 * line);
    auto* shortText = rowText("recentRow2");
    EXPECT_EQ(shortText->height(), line);

    // A take's own line breaks count: two short lines take two, three are cut to two.
    store->history.set({take("Einkaufsliste:\nÄpfel", clock.now()), take("eins\nzwei\ndrei", clock.now())});
    // Qt posts layout requests as events; they have to run before the new heights can be read.
    QCoreApplication::processEvents();
    EXPECT_EQ(text->height(), 2 * line);
    auto* second = rowText("recentRow1");
    EXPECT_EQ(second->height(), 2 * line);
}

TEST_F(OverviewPageTest, ReferenceRenderings) {
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        // Set before the page is shown, so the whole view is drawn in one scheme.
        appearance.scheme = scheme;
        const std::string suffix = scheme == ColorScheme::dark ? "-dark" : "-light";
        // Reads the fixture's view at the moment of the call, so it must follow shown(). Pending
        // events run first, so that the picture shows the finished layout.
        const auto check = [&](const std::string& state) {
            QCoreApplication::processEvents();
            const std::string name = "overview-" + state + suffix;
            EXPECT_TRUE(testsupport::matchesSnapshot(*view, SCRIVET_DASHBOARD_PAGES_TESTS "/Overview/Snapshots", name, 1));
        };
        // The light pass ends with a full store and the microphone missing. Both are put back
        // here, or the dark pass would not begin empty.
        store->stats.set({});
        store->history.set({});
        permissions.microphone = true;
        shown();
        check("empty");
        store->stats.set(aYear());
        store->history.set(recentTakes());
        check("loaded");
        permissions.microphone = false;
        page->refresh();
        check("permission-missing");
        page->hide();
        // Deletes what the hidden page left behind before the next scheme builds its own view in
        // the same card.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        OverviewHeatmap heatmap{StatsMath::heatmapCells(aYear().dailyWords, 12, clock.now(), Calendar::utc())};
        // The heatmap is also drawn alone, without a parent or a page around it. It takes its size
        // from the data: 84 cells give 165 by 95.
        OverviewHeatmapView grid(appearance, nullptr);
        grid.setHeatmap(heatmap);
        EXPECT_EQ(grid.size(), QSize(165, 95));
        const std::string name = "overview-heatmap" + suffix;
        EXPECT_TRUE(testsupport::matchesSnapshot(grid, SCRIVET_DASHBOARD_PAGES_TESTS "/Overview/Snapshots", name, 2));
    }
}

} // namespace
} // namespace scrivet
