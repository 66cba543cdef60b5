// Failures the store absorbs leave one log line that says what failed and why: statistics that
// could not be saved at load (after forgetting old durable takes, or after the rebuild from
// history), and a settings field that did not decode and kept its default.

#include "ScrivetCore/Store/AppStore.hpp"
#include "ScrivetCore/Store/Settings.hpp"
#include "ScrivetCore/Store/StoreFiles.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include "Support/LogLines.hpp"
#include "StoreTesting.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

class StoreFailureLogTest : public testing::StoreFixture {
protected:
    void writeHistory() {
        std::vector<HistoryItem> rows(1);
        rows[0].id = Uuid::random();
        rows[0].cleaned = "two words";
        rows[0].date = clock.now();
        folder.write("history.json", StoreFiles::encode(Json(rows)));
    }
    void writeStatsWithAnOldDurableTake() {
        const double now = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
        DictationStats stats;
        stats.totalWords = 4;
        stats.durableTakeCounts = {{"old", now - 40 * 86400.0}};
        folder.write("stats.json", StoreFiles::encode(Json(stats)));
    }
};

TEST_F(StoreFailureLogTest, AbsorbedFailuresWriteOneLineWithTheirCause) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> fragments; // all in one line
    };
    const std::vector<Case> cases = {
        {"statistics pruned at load, not saved",
         [&] {
             writeStatsWithAnOldDurableTake();
             failStatsWrites = true;
             open();
         },
         {"statistics write failed", "disk full"}},
        {"statistics rebuilt from history, not saved",
         [&] {
             writeHistory();
             failStatsWrites = true;
             open();
         },
         {"statistics write failed", "disk full"}},
        {"settings field that does not decode",
         [&] { (void)parseJson(R"({"toggleChord":"ctrl-d","playSounds":false})").get<Settings>(); },
         {"toggleChord", "kept its default"}},
    };
    for (const auto& c : cases) {
        ScopedMemoryLog log;
        failStatsWrites = false;
        std::filesystem::remove(folder.path() / "stats.json");
        std::filesystem::remove(folder.path() / "history.json");
        c.run();
        EXPECT_EQ(test::linesWithAll(log.sink(), c.fragments), 1u) << c.name << ": " << ::testing::PrintToString(log.sink().messages());
    }
}

} // namespace
} // namespace scrivet
