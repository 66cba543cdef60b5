// The tray application while its services are unreachable: every take made during the outage is kept
// on disk, and each is recognised once, in the order it was made, when the services answer again.

#include "TrayAppFixture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace scrivet {
namespace {

using namespace traytest;

// When each kept take's next retry comes due, from the app's last "retry failed" line about it: the
// moment the line was read plus its next_in_s (whole seconds, so the retry comes at that moment or up to
// a second later, less the time the line took to reach us).
class RetryDueTimes {
public:
    void read(const std::string& log) {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t at = log.find("retry failed take=", seen_); at != std::string::npos;
             at = log.find("retry failed take=", seen_)) {
            const auto end = log.find('\n', at);
            if (end == std::string::npos) return; // the line's end has not arrived yet
            const std::string line = log.substr(at, end - at);
            seen_ = end;
            const auto take = field(line, "take=");
            const auto next = field(line, "next_in_s=");
            if (!take.empty() && !next.empty())
                due_[take] = now + std::chrono::seconds(std::strtoll(next.c_str(), nullptr, 10));
        }
    }
    // Whether `takes` takes wait and none of them comes due within `margin` from now.
    bool quietFor(std::size_t takes, std::chrono::seconds margin) const {
        if (due_.size() < takes) return false;
        const auto until = std::chrono::steady_clock::now() + margin;
        return std::all_of(due_.begin(), due_.end(), [&](const auto& entry) { return entry.second > until; });
    }

private:
    static std::string field(const std::string& line, const std::string& key) {
        const auto at = line.find(key);
        if (at == std::string::npos) return {};
        const auto from = at + key.size();
        return line.substr(from, line.find(' ', from) - from);
    }
    std::size_t seen_ = 0;
    std::map<std::string, std::chrono::steady_clock::time_point> due_;
};

class TrayOutageDesktopTest : public DurableTrayAppDesktopTest {
protected:
    // The history's rows as (date, raw, cleaned, durability state), oldest first.
    struct Row {
        std::string date, raw, cleaned, state;
    };
    std::vector<Row> rows() const {
        std::vector<Row> found;
        const auto history = nlohmann::json::parse(fileText(dataFolder() / "history.json"), nullptr, false);
        const std::function<void(const nlohmann::json&)> visit = [&](const nlohmann::json& value) {
            if (value.is_object() && value.contains("cleaned") && value.contains("date"))
                found.push_back({value.value("date", ""), value.value("raw", ""), value.value("cleaned", ""),
                                 value.value("durabilityState", "")});
            else if (value.is_structured())
                for (const auto& inner : value) visit(inner);
        };
        visit(history);
        std::stable_sort(found.begin(), found.end(), [](const Row& a, const Row& b) { return a.date < b.date; });
        return found;
    }
    std::size_t waitingRows() const {
        std::size_t n = 0;
        for (const auto& row : rows()) n += row.state == "queued";
        return n;
    }
    std::string history() const { return fileText(dataFolder() / "history.json"); }
};

// The backend is unreachable and NetworkManager's stand-in reports the network gone. Takes A, B and C
// are each journalled (none runs ephemeral for want of a storage admission) and wait for their retry;
// when the backend answers again and the network returns, each is recognised once, A's answer for A.
TEST_F(TrayOutageDesktopTest, TakesMadeDuringAnOutageAreAllKeptAndRecognisedOnceInOrderWhenItEnds) {
    const auto services = launchDurableWithNetworkStandIn();
    if (!services) GTEST_SKIP() << "no session bus";
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForLog("durable resume trigger=path")) << log();

    services->networkState(20);
    backend.goDown(test::Outage::unreachable);
    for (std::size_t take = 1; take <= 3; ++take) {
        testing::TestWindowProcess window(mainQueue);
        int windowPid = 0;
        ASSERT_NO_FATAL_FAILURE(speakIntoTake(window, windowPid));
        tool("xdotool", {"key", "ctrl+shift+d"});
        ASSERT_TRUE(pump([&] { return waitingRows() == take; }, 30s))
            << "take " << take << " never waited for its retry\n" << log() << "\n--- history ---\n" << history()
            << "\n--- durable takes ---\n" << durableListing();
        pump([] { return false; }, 1s); // the next take starts a second later: its own creation date
    }
    EXPECT_EQ(occurrences(log(), "beginCapture: no storage admission"), 0u) << log();
    EXPECT_TRUE(functions.transcribeCalls().empty());

    // Four words or more each, so that each goes through the clean-up.
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"alpha is the first take", "Alpha is the first take."},
        {"bravo is the second take", "Bravo is the second take."},
        {"charlie is the third take", "Charlie is the third take."}};
    std::vector<test::FunctionReply> transcripts;
    std::vector<test::ScriptedResponse> cleanups;
    for (const auto& [raw, clean] : answers) {
        transcripts.push_back(test::FunctionReply::transcript(raw, "en", 3.0));
        cleanups.push_back(test::CleanupReply::stream({clean}));
    }
    functions.scriptTranscribe(transcripts);
    cleanup.scriptEnhance(cleanups);
    // Each take waits out a back-off of its own, drawn at random. The services come back when none of
    // them is due for a while: the first to reach them is then the network's return, which retries the
    // takes oldest first, and not a young take's back-off that happens to end in the moment between the
    // backend's return and the network's.
    RetryDueTimes due;
    ASSERT_TRUE(pump(
        [&] {
            due.read(log());
            return due.quietFor(3, 5s);
        },
        180s))
        << "the kept takes' retries never left five quiet seconds\n" << log();
    backend.restart();
    services->networkState(70);
    ASSERT_TRUE(pump(
        [&] {
            const auto text = history();
            return std::all_of(answers.begin(), answers.end(),
                               [&](const auto& answer) { return occurrences(text, answer.second) == 1; });
        },
        90s))
        << "the kept takes were not all recognised\n" << log() << "\n--- wire ---\n" << wire() << "\n--- history ---\n"
        << history();
    pump([] { return false; }, 2s); // a second recognition would show by now
    EXPECT_EQ(functions.transcribeCalls().size(), 3u) << wire();
    const auto found = rows();
    ASSERT_EQ(found.size(), 3u) << history();
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].raw, answers[i].first) << "take " << i + 1;
        EXPECT_EQ(found[i].cleaned, answers[i].second) << "take " << i + 1;
        EXPECT_EQ(found[i].state, "completed") << "take " << i + 1;
    }
}

// Whether the process runs (exists and is not a zombie waiting to be reaped).
bool processRuns(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// "label: a b c", the figures' form of the points in one class.
std::string listed(const std::string& label, const std::vector<std::string>& points) {
    std::string text = label + ":";
    for (const auto& point : points) text += " " + point;
    return text;
}

// Where a take is killed: so long after its start while it records, so long after its stop, when the
// server receives its upload, or once its text has landed.
struct KillPoint {
    enum class Phase { recording, stopping, uploading, landed } phase;
    std::chrono::milliseconds after{0};
};

std::string describe(const KillPoint& point) {
    static const char* names[] = {"recording", "stopping", "uploading", "landed"};
    return std::string(names[int(point.phase)]) + "+" + std::to_string(point.after.count()) + "ms";
}

// The kill points of one run: SCRIVET_KILL_POINTS of them (spread over the four phases), else eight.
std::vector<KillPoint> killPoints() {
    const char* asked = std::getenv("SCRIVET_KILL_POINTS");
    const int count = asked ? std::max(std::atoi(asked), 4) : 8;
    std::vector<KillPoint> points;
    using Phase = KillPoint::Phase;
    for (int i = 0; static_cast<int>(points.size()) < count; ++i) {
        switch (i % 4) {
        case 0: points.push_back({Phase::recording, std::chrono::milliseconds(600 + (i / 4 * 230) % 2600)}); break;
        case 1: points.push_back({Phase::stopping, std::chrono::milliseconds((i / 4 * 70) % 700)}); break;
        case 2: points.push_back({Phase::uploading, {}}); break;
        default: points.push_back({Phase::landed, std::chrono::milliseconds((i / 4 * 300) % 1500)}); break;
        }
    }
    return points;
}

// The application is killed with SIGKILL at points all along its takes, one take per launch; after
// each kill the next launch brings the take back. Every take ends recognised exactly once: none is
// lost, none is recognised twice. The figures are recorded as the test's properties.
TEST_F(TrayOutageDesktopTest, TheAppKilledAtPointsAllAlongItsTakesLosesNoneAndDoublesNone) {
    ASSERT_NO_FATAL_FAILURE(launchDurable());
    const auto points = killPoints();
    std::size_t completedOnce = 0;
    std::vector<std::string> lost, doubled, targetDied;
    std::string transcript;
    for (std::size_t round = 0; round < points.size(); ++round) {
        const auto& point = points[round];
        const std::string raw = "this is take number " + std::to_string(round + 1);
        const std::string clean = "This is take number " + std::to_string(round + 1) + ".";
        functions.scriptTranscribe({test::FunctionReply::transcript(raw, "en", 3.0)});
        cleanup.scriptEnhance({test::CleanupReply::stream({clean})});
        const auto pid = pid_t(scrivet.processId());
        std::atomic<bool> killedAtUpload{false};
        if (point.phase == KillPoint::Phase::uploading)
            functions.answerUploads([&killedAtUpload, pid, raw](const test::TranscribeCall&) {
                if (!killedAtUpload.exchange(true)) ::kill(pid, SIGKILL); // the reply never reaches it
                return test::FunctionReply::transcript(raw, "en", 3.0);
            });
        if (point.phase == KillPoint::Phase::uploading) functions.scriptTranscribe({});

        {
            testing::TestWindowProcess window(mainQueue);
            int windowPid = 0;
            const auto speech = SpokenTake::speak("Meet Zoë at the café on Rue de Rivoli at noon.", home.path());
            ASSERT_NO_FATAL_FAILURE(openTestWindow(window, windowPid));
            PacedFifoFeed feed(speech.pcm);
            const auto starts = occurrences(log(), "start trigger=");
            tool("xdotool", {"key", "ctrl+shift+d"});
            ASSERT_TRUE(pump([&] { return occurrences(log(), "start trigger=") > starts; })) << log();
            if (point.phase == KillPoint::Phase::recording) {
                pump([] { return false; }, point.after);
            } else {
                ASSERT_TRUE(pump([&] { return feed.spoke(); }, 30s)) << "the speech was never fed\n" << log();
                pump([] { return false; }, 600ms);
                tool("xdotool", {"key", "ctrl+shift+d"});
                if (point.phase == KillPoint::Phase::stopping) pump([] { return false; }, point.after);
                if (point.phase == KillPoint::Phase::uploading)
                    EXPECT_TRUE(pump([&] { return scrivet.state() == QProcess::NotRunning; }, 30s)) << log();
                if (point.phase == KillPoint::Phase::landed) {
                    EXPECT_TRUE(pump([&] { return occurrences(history(), clean) == 1; }, 30s)) << log();
                    pump([] { return false; }, point.after);
                }
            }
            scrivet.kill();
            ASSERT_TRUE(pump([&] { return scrivet.state() == QProcess::NotRunning; }, 10s));
            pump([] { return false; }, 500ms); // the paste target hears of our end on the accessibility bus
            if (!processRuns(windowPid)) targetDied.push_back(describe(point));
        }
        functions.answerUploads(nullptr);
        functions.scriptTranscribe({test::FunctionReply::transcript(raw, "en", 3.0)});
        cleanup.scriptEnhance({test::CleanupReply::stream({clean})});
        transcript += "--- round " + std::to_string(round + 1) + " " + describe(point) + " ---\n" + log();
        log_.clear();
        launch();
        ASSERT_TRUE(waitForLog("durable takes on")) << log();
        const bool once = pump([&] { return occurrences(history(), clean) >= 1 && waitingRows() == 0; }, 60s);
        pump([] { return false; }, 2s); // a second recognition would show by now
        const auto times = occurrences(history(), clean);
        if (times == 0 || !once)
            lost.push_back(describe(point));
        else if (times > 1)
            doubled.push_back(describe(point));
        else
            ++completedOnce;
    }
    transcript += "--- last launch ---\n" + log();
    const std::string figures = std::to_string(points.size()) + " kills: " + std::to_string(completedOnce) +
                                " came back once and completed, " + listed("lost", lost) + "; " +
                                listed("doubled", doubled) + "; " + listed("paste target died", targetDied);
    ::testing::Test::RecordProperty("killFigures", figures);
    std::cout << figures << std::endl;
    EXPECT_TRUE(lost.empty()) << figures << "\n" << history() << "\n" << transcript;
    EXPECT_TRUE(doubled.empty()) << figures << "\n" << history();
    EXPECT_EQ(rows().size(), points.size()) << history();
}

// The seconds of audio in each take's composition file under the durable takes' root, by file. The
// application may remove a finished take meanwhile: a file gone while it is read is left out.
std::map<std::string, double> composedSeconds(const std::filesystem::path& root) {
    std::map<std::string, double> found;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->path().filename() != "composition.f32") continue;
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(it->path(), sizeError);
        if (!sizeError) found[it->path().string()] = double(size) / (4.0 * 16000.0);
    }
    return found;
}

// The application is killed with SIGKILL early in a take, 0.3 to 2.0 s into the speech played into
// the microphone, one take per launch. The next launch brings every take back once, with its text (or
// failed honestly with its audio kept), and its audio reaches to within 0.3 s of what the recording
// had heard before the kill (the silence before the speech included). The figures are recorded as the
// test's properties.
TEST_F(TrayOutageDesktopTest, TheAppKilledEarlyInItsSpeechKeepsEveryTakeAndItsAudio) {
    ASSERT_NO_FATAL_FAILURE(launchDurable());
    constexpr int points = 20;
    const auto speech = SpokenTake::speak("Meet Zoë at the café on Rue de Rivoli at noon.", home.path());
    ASSERT_GT(speech.samples(), std::size_t(2.5 * 16000)) << "the speech is shorter than the latest kill";
    const auto root = dataFolder() / "durable-takes-v1";
    std::size_t completedOnce = 0, failedWithAudio = 0;
    std::vector<std::string> lost, doubled, shortAudio, targetDied;
    double worstShortfall = -1e9, totalShortfall = 0;
    std::string transcript;
    for (int round = 0; round < points; ++round) {
        const double killAt = 0.3 + 1.7 * round / (points - 1);
        const std::string name = "early+" + std::to_string(int(killAt * 1000)) + "ms";
        const std::string raw = "this is early take number " + std::to_string(round + 1);
        const std::string clean = "This is early take number " + std::to_string(round + 1) + ".";
        const auto before = composedSeconds(root);
        const auto rowsBefore = rows().size();
        double spoken = 0, heard = 0;
        {
            testing::TestWindowProcess window(mainQueue);
            int windowPid = 0;
            ASSERT_NO_FATAL_FAILURE(openTestWindow(window, windowPid));
            PacedFifoFeed feed(speech.pcm);
            const auto starts = occurrences(log(), "start trigger=");
            tool("xdotool", {"key", "ctrl+shift+d"});
            ASSERT_TRUE(pump([&] { return occurrences(log(), "start trigger=") > starts; })) << log();
            ASSERT_TRUE(pump([&] { return feed.spokenSeconds() >= killAt; }, 30s)) << "the speech never started\n" << log();
            spoken = feed.spokenSeconds();
            heard = feed.heardSeconds();
            scrivet.kill();
            ASSERT_TRUE(pump([&] { return scrivet.state() == QProcess::NotRunning; }, 10s));
            pump([] { return false; }, 500ms); // the paste target hears of our end on the accessibility bus
            if (!processRuns(windowPid)) targetDied.push_back(name);
        }
        functions.scriptTranscribe({test::FunctionReply::transcript(raw, "en", 3.0)});
        cleanup.scriptEnhance({test::CleanupReply::stream({clean})});
        transcript += "--- round " + std::to_string(round + 1) + " " + name + " ---\n" + log();
        // The take's start as the application logged it: the key press to durable audio.
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);)
            if (line.find("capture timeline take=") != std::string::npos || line.find("first buffer take=") != std::string::npos)
                std::cout << name << " spoken=" << spoken << " heard=" << heard << " " << line.substr(line.find("take=")) << std::endl;
        log_.clear();
        launch();
        ASSERT_TRUE(waitForLog("durable takes on")) << log();
        // The take's own composition file, the one this round added, as long as it is there (a
        // finished take's folder may go soon after).
        std::optional<double> kept;
        const auto lookForTheTakesAudio = [&] {
            for (const auto& [path, seconds] : composedSeconds(root))
                if (!before.contains(path)) kept = seconds;
        };
        const auto settled = [&] {
            lookForTheTakesAudio();
            const auto now = rows();
            return now.size() > rowsBefore && std::none_of(now.begin(), now.end(), [](const Row& row) {
                       return row.state == "queued" || row.state == "retrying";
                   });
        };
        pump(settled, 60s);
        pump([] { return false; }, 1s); // a second recognition would show by now
        const auto times = occurrences(history(), clean);
        const auto now = rows();
        lookForTheTakesAudio();
        const bool failedRow = now.size() == rowsBefore + 1 && now.back().state == "failed";
        if (times == 1 && now.size() == rowsBefore + 1) ++completedOnce;
        else if (times > 1 || now.size() > rowsBefore + 1) doubled.push_back(name);
        else if (failedRow && kept && *kept > 0) ++failedWithAudio;
        else lost.push_back(name);
        if (kept) {
            const double shortfall = heard - *kept;
            worstShortfall = std::max(worstShortfall, shortfall);
            totalShortfall += shortfall;
            // Both are counted in whole samples: half of one absorbs the rounding of their difference.
            if (shortfall > 0.3 + 0.5 / 16000) shortAudio.push_back(name + " kept " + std::to_string(*kept) + " s of " + std::to_string(heard));
        } else {
            shortAudio.push_back(name + " kept no audio of " + std::to_string(heard) + " s");
        }
    }
    transcript += "--- last launch ---\n" + log();
    const std::string figures = std::to_string(points) + " early kills: " + std::to_string(completedOnce) +
                                " came back once and completed, " + std::to_string(failedWithAudio) +
                                " failed with their audio kept; audio heard minus kept: worst " +
                                std::to_string(worstShortfall) + " s, mean " + std::to_string(totalShortfall / points) +
                                " s; " + listed("lost", lost) + "; " + listed("doubled", doubled) + "; " +
                                listed("short", shortAudio) + "; " + listed("paste target died", targetDied);
    ::testing::Test::RecordProperty("earlyKillFigures", figures);
    std::cout << figures << std::endl;
    EXPECT_TRUE(lost.empty()) << figures << "\n" << history() << "\n" << transcript;
    EXPECT_TRUE(doubled.empty()) << figures << "\n" << history();
    EXPECT_TRUE(shortAudio.empty()) << figures << "\n" << durableListing() << "\n" << transcript;
    EXPECT_TRUE(targetDied.empty()) << figures; // our death never takes the user's application with it
}

} // namespace
} // namespace scrivet
