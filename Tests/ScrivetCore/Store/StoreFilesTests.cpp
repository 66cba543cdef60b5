#include "ScrivetCore/Store/DictationStats.hpp"
#include "ScrivetCore/Store/HistoryItem.hpp"
#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"

#include "ScrivetCore/Support/AtomicFile.hpp"

#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace scrivet {
namespace {

using testsupport::TemporaryDirectory;

Settings sampleSettings() {
    Settings s;
    s.toggleChord = {3, 2304}; // ⌥⌘F (⌘F alone is reserved)
    s.holdToTalkKey = HoldToTalkKey::rightOption;
    s.dictationLanguageIds = {"de", "en"};
    return s;
}

std::vector<HistoryItem> sampleHistory() {
    HistoryItem a;
    a.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    a.raw = "hello";
    a.cleaned = "Hello.";
    a.date = *Iso8601::parse("2025-03-01T09:30:00.750Z"); // the fraction is not written
    a.usedLLM = true;
    HistoryItem b = a;
    b.id = *Uuid::parse("00000000-0000-4000-8000-0000000000B2");
    b.date = *Iso8601::parse("2025-03-01T09:31:00Z");
    b.cleaned = "Grüße, 世界";
    b.modifiedAt = *Iso8601::parse("2025-03-01T09:31:00Z");
    b.durabilityState = HistoryItem::DurabilityState::retrying;
    b.durabilityNextAttempt = *Iso8601::parse("2025-03-01T09:40:00Z");
    b.durabilityAttempts = 2;
    b.duration = 3.5;
    b.promptTerms = std::vector<std::string>{"Zoë"};
    return {a, b};
}

DictationStats sampleStats() {
    DictationStats stats;
    stats.totalWords = 1234;
    stats.totalSeconds = 456;
    stats.dailyWords = {{"2024-03-07", 34}};
    stats.durableTakeCounts = {{"take-a", 1709800000.5}};
    return stats;
}

void writeSamples(const std::filesystem::path& folder) {
    StoreFiles::writeAtomically(StoreFiles::encode(sampleSettings()), folder / "settings.json");
    StoreFiles::writeAtomically(StoreFiles::encode(sampleHistory()), folder / "history.json");
    StoreFiles::writeAtomically(StoreFiles::encode(sampleStats()), folder / "stats.json");
}

TEST(StoreFiles, PythonReadsTheThreeFilesSortedPrettyWithWholeSecondDates) {
    TemporaryDirectory folder;
    writeSamples(folder.path());
    const auto checked = testsupport::runPython(SCRIVET_STORE_FILE_CHECKER, {folder.path().string()});
    EXPECT_EQ(checked.status, 0) << checked.err;

    // And they read back here: the dates lose only their fraction.
    const auto history = decodeHistoryRows(*AtomicFile::read(folder.path() / "history.json"));
    ASSERT_EQ(history.items.size(), 2u);
    EXPECT_EQ(Iso8601::formatFractional(history.items[0].date), "2025-03-01T09:30:00.000Z");
    EXPECT_EQ(history.items[1], sampleHistory()[1]);
    EXPECT_EQ(parseJson(*AtomicFile::read(folder.path() / "settings.json")).get<Settings>(), sampleSettings());
    EXPECT_EQ(parseJson(*AtomicFile::read(folder.path() / "stats.json")).get<DictationStats>(), sampleStats());
}

// A child writes each of the three files in turn, alternating two versions, and is killed somewhere
// inside a later write each round: every file then reads whole, as one version or the other.
TEST(StoreFiles, KilledWritesLeaveTheOldOrTheNewFile) {
    TemporaryDirectory folder;
    const auto settingsB = [] { auto s = sampleSettings(); s.playSounds = false; return s; }();
    const auto historyB = [] { auto h = sampleHistory(); h.pop_back(); return h; }();
    const auto statsB = [] { auto s = sampleStats(); s.totalWords = 99; return s; }();
    writeSamples(folder.path());
    for (int round = 1; round <= 12; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            for (int i = 0;; ++i) {
                const bool b = i % 2 == 1;
                StoreFiles::writeAtomically(StoreFiles::encode(b ? Json(settingsB) : Json(sampleSettings())),
                                            folder.path() / "settings.json");
                StoreFiles::writeAtomically(StoreFiles::encode(b ? Json(historyB) : Json(sampleHistory())),
                                            folder.path() / "history.json");
                StoreFiles::writeAtomically(StoreFiles::encode(b ? Json(statsB) : Json(sampleStats())),
                                            folder.path() / "stats.json");
                const char byte = 1;
                if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        for (int i = 0; i < round; ++i) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);

        const auto settings = parseJson(*AtomicFile::read(folder.path() / "settings.json")).get<Settings>();
        EXPECT_TRUE(settings == sampleSettings() || settings == settingsB) << "round " << round;
        const auto history = decodeHistoryRows(*AtomicFile::read(folder.path() / "history.json"));
        EXPECT_EQ(history.skipped, 0u) << "round " << round;
        EXPECT_TRUE(history.items.size() == 1 || history.items.size() == 2) << "round " << round;
        const auto stats = parseJson(*AtomicFile::read(folder.path() / "stats.json")).get<DictationStats>();
        EXPECT_TRUE(stats == sampleStats() || stats == statsB) << "round " << round;
        for (const auto* name : {"settings.json", "history.json", "stats.json"})
            AtomicFile::removeStaleTemporaries(folder.path() / name);
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"history.json", "settings.json", "stats.json"}));
}

} // namespace
} // namespace scrivet
