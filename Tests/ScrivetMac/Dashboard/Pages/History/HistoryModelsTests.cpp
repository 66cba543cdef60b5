// The history page without Qt: the search, the page's flags, where a row's recording comes from, a
// row's look per state and its actions on a manual clock, and the shared player over a fake file
// player whose recordings play on that clock and open on a worker queue the test runs.

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryAudioPlayer.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryPage.hpp"
#include "ScrivetMac/Dashboard/Pages/History/HistoryRow.hpp"

#include "Support/FakeAudioFilePlayer.hpp"
#include "Support/KitTesting.hpp"
#include "Support/LogLines.hpp"
#include "Support/TemporaryDirectory.hpp"

#include "ScrivetCore/Store/AudioArchive.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using State = HistoryItem::DurabilityState;

// Builds a row with its own random id, so rows with equal text still count as different. The raw
// text falls back to the cleaned one when it is left out. That fallback reads item.cleaned, since
// the argument was moved from a line earlier, so cleaned has to be set first.
HistoryItem row(std::string cleaned, std::string raw = {}) {
    HistoryItem item;
    item.id = Uuid::random();
    item.cleaned = std::move(cleaned);
    item.raw = raw.empty() ? item.cleaned : std::move(raw);
    // Marks the text as rewritten. The row look reports the kind "cleaned" and offers the original
    // only for such a row; a test that wants a raw take turns the flag off itself.
    item.usedLLM = true;
    return item;
}

// --- mmss ------------------------------------------------------------------------------------------

TEST(HistoryTimesTest, MinutesAndSecondsOfAnyValue) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Seconds round to the nearest whole before they are split: 59.5 becomes 60 and so "1:00".
    // Minutes do not carry into hours, so 3725 is 62 * 60 + 5. A finite value too large is capped
    // at 2147483647, which is 35791394 * 60 + 7, while NaN, negative values and both infinities
    // give "0:00".
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0:00"},          {-3, "0:00"},    {std::nan(""), "0:00"}, {-infinity, "0:00"},
        {0.49, "0:00"},       {0.5, "0:01"},   {59.5, "1:00"},         {65, "1:05"},
        {75.4, "1:15"},       {3725, "62:05"}, {infinity, "0:00"}, {1e300, "35791394:07"},
        {2147483647.0, "35791394:07"},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(mmss(seconds), expected) << seconds;
}

// --- The search ------------------------------------------------------------------------------------

TEST(HistorySearchTest, QueryTrimsBlanksAndTabsButNotLineBreaks) {
    // The blanks include the no-break space and the em space, not just ASCII ones, and the
    // lowercasing reaches accented capitals such as Ü.
    EXPECT_EQ(historyQuery(" \t\u00A0Zoë MÜLLER\u2003 "), "zoë müller");
    // The line breaks stay at both ends while the word between them is still lowercased.
    EXPECT_EQ(historyQuery("\nWord\n"), "\nword\n");
    EXPECT_EQ(historyQuery("   "), "");
}

// The search answers with indices into the history and leaves the rows where they are. An empty
// query, or one that is blank after trimming, matches all four rows and shows that the store's
// order is kept.
TEST(HistorySearchTest, MatchesCleanedThenRawInStoreOrder) {
    std::vector<HistoryItem> history = {
        row("Send the invoice to Zoë", "um send the invoice to zoe"),
        row("Meeting moved to Friday", "uh meeting moved to friday"),
        row("Ship the ÉCLAIR build"),
        row("Nothing here", "nothing here"),
    };
    history[3].appName = "Invoice Studio"; // no other field is searched
    // The right side holds the expected indices. "invoice" occurs in both texts of row 0, yet the
    // row is listed once. "zoë" finds row 0 through its cleaned text and "zoe" through its raw
    // one, because accents are compared as they stand.
    const std::vector<std::pair<std::string, std::vector<std::size_t>>> cases = {
        {"", {0, 1, 2, 3}},
        {"   ", {0, 1, 2, 3}},
        {"  INVOICE\t", {0}},
        {"um send", {0}},   // only in the raw transcript
        {"uh", {1}},
        {"éclair", {2}},
        {"eclair", {}},     // no diacritic folding
        {"friday", {1}},
        {"Invoice Studio", {}},
        {"zoe", {0}},       // the raw transcript's spelling
        {"zoë", {0}},
        {"\nnothing", {}},  // a line break is part of the query
    };
    for (const auto& [search, expected] : cases) EXPECT_EQ(filtered(history, search), expected) << search;
}

// --- The page's flags ------------------------------------------------------------------------------

TEST(HistoryPageModelTest, ContentToolbarAndClearButton) {
    // The first number counts the rows in the store and the second those that match the search. An
    // empty store therefore differs from a search without hits: (0, 0) is empty, (3, 0) is
    // noResults.
    EXPECT_EQ(HistoryPageModel::content(0, 0), HistoryContent::empty);
    EXPECT_EQ(HistoryPageModel::content(3, 0), HistoryContent::noResults);
    EXPECT_EQ(HistoryPageModel::content(3, 2), HistoryContent::list);

    HistoryPageModel model;
    EXPECT_FALSE(model.showsClearSearch());
    model.search = "  ";
    EXPECT_TRUE(model.showsClearSearch()); // the text as typed, blanks too
    model.search = "zoë";
    // The search text goes into the message between curly quotes, with its accent kept.
    EXPECT_EQ(model.noResultsText(), "No Results for \u201Czoë\u201D");
}

// beginRefresh both tests and takes the flag: true means the caller now owns the refresh, false
// means one is running and the caller must not start another. A refresh that never reaches
// endRefresh would block later ones.
TEST(HistoryPageModelTest, OneRefreshAtATime) {
    HistoryPageModel model;
    EXPECT_TRUE(model.beginRefresh());
    EXPECT_FALSE(model.beginRefresh());
    // The refused second call must leave the flag of the running refresh as it was.
    EXPECT_TRUE(model.isRefreshing);
    model.endRefresh();
    EXPECT_TRUE(model.beginRefresh());
}

// The question works as a permit for one clearing: askClearAll grants it, and cancelClearAll or a
// successful confirmClearAll takes it back. The result of confirmClearAll tells the caller whether
// to clear.
TEST(HistoryPageModelTest, ClearAllOnlyAfterConfirmation) {
    HistoryPageModel model;
    EXPECT_FALSE(model.confirmClearAll()); // no question asked: nothing to clear
    model.askClearAll();
    model.cancelClearAll();
    EXPECT_FALSE(model.confirmClearAll());
    model.askClearAll();
    EXPECT_TRUE(model.confirmClearAll());
    EXPECT_FALSE(model.confirmingClear);
    // A second confirmation of the same question, such as a double click, clears nothing more.
    EXPECT_FALSE(model.confirmClearAll()); // once
}

// The playing id is looked up in the given history. No playing row means nothing can be gone, even
// though there is no match, whereas an emptied history counts as gone for a row that plays.
TEST(HistoryPageModelTest, PlaybackStopsOnlyWhenThePlayingRowLeavesTheStore) {
    const std::vector<HistoryItem> history = {row("one"), row("two")};
    EXPECT_FALSE(playingRowGone(std::nullopt, history));
    EXPECT_FALSE(playingRowGone(history[1].id, history));
    EXPECT_TRUE(playingRowGone(Uuid::random(), history));
    EXPECT_TRUE(playingRowGone(history[0].id, {}));
}

// --- Where a row's recording comes from --------------------------------------------------------------

struct ResolveCase {
    const char* name;
    // wav and m4a say whether the file exists on disk, protectedTake whether the row has a
    // durability state, and durableAnswers whether the lookup yields a path. ensureClip says
    // whether the fetch callback is set at all, which differs from a fetch that finds nothing.
    bool wav, m4a, protectedTake, durableAnswers, ensureClip;
    const char* expected; // "wav", "m4a", "durable", "cloud" or "" for none
};

// Each case switches off one more source, so the expected answer moves down the order: wav, m4a,
// durable copy, cloud clip, nothing.
TEST(HistoryAudioSourceTest, CacheThenDurableCopyThenCloudClip) {
    const ResolveCase cases[] = {
        {"cached wav first", true, true, true, true, true, "wav"},
        {"cached clip next", false, true, true, true, true, "m4a"},
        {"protected take's copy", false, false, true, true, true, "durable"},
        {"protected take without a copy fetches", false, false, true, false, true, "cloud"},
        {"unprotected take fetches", false, false, false, true, true, "cloud"},
        {"nothing to fetch with", false, false, false, true, false, ""},
        {"protected, no copy, no fetch", false, false, true, false, false, ""},
    };
    for (const auto& c : cases) {
        testsupport::TemporaryDirectory folder;
        AudioArchive audio(folder.path());
        auto item = row("text");
        // Both names are set in each case, whether or not the files get written below. A name
        // without its file must not count as a cached recording.
        item.wavRelPath = "A.wav";
        item.m4aRelPath = "A.m4a";
        if (c.wav) folder.write("history/A.wav", "RIFF");
        if (c.m4a) folder.write("history/A.m4a", "m4a");
        // The take id is present for unprotected rows too, so it is the durability state, not the
        // id, that must decide whether the durable copy is asked for.
        item.durabilityTakeID = "take-1";
        if (c.protectedTake) item.durabilityState = State::queued;
        std::vector<std::string> asked;
        // Both callbacks start out empty. ensureClip stays empty in the cases that have nothing to
        // fetch with, and resolveAudio has to cope with that.
        HistoryAudioSources sources{audio, nullptr, nullptr};
        // Notes the question before answering it, so the checks below can tell a source that was
        // skipped from one that was asked and had nothing.
        sources.durableAudioURL = [&](const std::string& takeID) -> std::optional<std::filesystem::path> {
            asked.push_back("durable " + takeID);
            if (!c.durableAnswers) return std::nullopt;
            return std::filesystem::path("durable");
        };
        if (c.ensureClip) {
            sources.ensureClip = [&](const HistoryItem& asking, HistoryAudioSources::ClipCompletion done) {
                asked.push_back("cloud " + asking.cleaned);
                // The clip is delivered inside the call, so the answer is there as soon as
                // resolveAudio returns and the test needs no queue.
                done(std::filesystem::path("cloud"));
            };
        }
        // The outer optional says whether the completion ran at all, the inner one whether it
        // brought a file. With a single optional, a completion that never came would look like "no
        // recording".
        std::optional<std::optional<std::filesystem::path>> answer;
        resolveAudio(item, sources, [&](std::optional<std::filesystem::path> file) { answer = std::move(file); });
        ASSERT_TRUE(answer.has_value()) << c.name;
        // Archived files are recognised by file name because the temporary folder differs per run;
        // the two callbacks hand back bare words, which are compared whole.
        const std::string got = !*answer ? "" : (*answer)->filename() == "A.wav" ? "wav"
                                            : (*answer)->filename() == "A.m4a"   ? "m4a"
                                                                                 : (*answer)->string();
        EXPECT_EQ(got, c.expected) << c.name;
        // A cached file settles the matter alone: neither the durable lookup nor the fetch may be
        // asked.
        if (std::string(c.expected) == "wav" || std::string(c.expected) == "m4a") {
            EXPECT_TRUE(asked.empty()) << c.name;
        }
        if (!c.protectedTake) {
            EXPECT_EQ(std::count(asked.begin(), asked.end(), "durable take-1"), 0) << c.name;
        }
    }
}

// The archive's root is a subfolder here, so that a file can lie beside it. Taken from
// store/history, the row's name climbs two levels to the secret.wav written above, and the lookup
// must answer with nothing.
TEST(HistoryAudioSourceTest, NamesThatLeaveTheArchiveAreNeverUsed) {
    testsupport::TemporaryDirectory folder;
    AudioArchive audio(folder.path() / "store");
    folder.write("secret.wav", "RIFF");
    auto item = row("text");
    item.wavRelPath = "../../secret.wav";
    EXPECT_FALSE(cachedRecording(audio, item).has_value());
}

// --- The player -------------------------------------------------------------------------------------

class PlayerWorld : public ::testing::Test {
protected:
    PlayerWorld() {
        first = folder.write("history/first.wav", "RIFF");
        second = folder.write("history/second.m4a", "m4a");
        notAudio = folder.write("history/notes.txt", "hello");
        // Only the two recordings get a length. notes.txt exists on disk but has none, and the
        // tests expect a decode failure from it.
        files.lengths = {{first, 12.0}, {second, 3725.0}};
        // The rows redraw from current() while a change is announced: it is the new state already.
        subscription = player.state().subscribe([this](const HistoryPlayerState&, const HistoryPlayerState& next) {
            EXPECT_EQ(player.current(), next);
            // One entry per announcement, so the same row can follow itself; a test that wants the
            // changes of row has to merge the repeats.
            seen.push_back(next.currentID);
        });
    }
    // The callback writes to seen, which is declared after the player and so is destroyed before
    // it. Unsubscribing here, while the members still exist, keeps a late announcement from
    // reaching a dead vector.
    ~PlayerWorld() override { player.state().unsubscribe(subscription); }

    // Moves the clock and runs what its timers delivered.
    void advance(Duration by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }
    // Opens what was started, on the worker's own thread, and plays it on the main queue.
    void open() {
        // The worker has to go first: it posts the opened recording to the main queue, and running
        // that queue before would find nothing to play.
        worker->runAllOnThread();
        mainQueue.runUntilIdle();
    }
    void startAndOpen(const Uuid& id, const std::filesystem::path& file) {
        player.start(id, file);
        open();
    }

    ScopedMemoryLog log;
    testsupport::TemporaryDirectory folder;
    ManualClock clock;
    RunLoop mainQueue;
    testsupport::FakeAudioFilePlayer files{clock};
    // Shared between the player and the test. Opens pile up in it until the test runs them, which
    // lets a test look at the time between a start and its open.
    std::shared_ptr<test::RecordingQueue> worker = std::make_shared<test::RecordingQueue>();
    // Members are built in order of declaration, so the clock, main queue, file player and worker
    // have to stand above the player that receives them.
    HistoryAudioPlayer player{files, clock, mainQueue, worker};
    std::filesystem::path first, second, notAudio;
    Uuid one = Uuid::random(), two = Uuid::random();
    std::vector<std::optional<Uuid>> seen;
    std::size_t subscription = 0;
};

TEST_F(PlayerWorld, StartingAnotherRowStopsTheFirstThenPlays) {
    startAndOpen(one, first);
    // The state reads as row, playing, position and length; 12.0 is the length registered for the
    // first file.
    EXPECT_EQ(player.current(), (HistoryPlayerState{one, true, 0, 12.0}));
    startAndOpen(two, second);
    EXPECT_EQ(player.current(), (HistoryPlayerState{two, true, 0, 3725.0}));
    // Recordings are indexed in the order they were opened, so 0 is the one that was replaced.
    EXPECT_TRUE(files.opened().at(0)->released);
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::nullopt), seen.end());
    // The loaded row went from the first to none to the second.
    const std::vector<std::optional<Uuid>> rows = {one, std::nullopt, two};
    // Merges neighbouring repeats: one, one, none, two, two would become one, none, two. The empty
    // step between must remain, because it shows that the first row was unloaded before the second
    // loaded.
    std::vector<std::optional<Uuid>> changes;
    for (const auto& id : seen)
        if (changes.empty() || changes.back() != id) changes.push_back(id);
    EXPECT_EQ(changes, rows);
}

TEST_F(PlayerWorld, RecordingsOpenOnTheWorkerNeverOnTheMainThread) {
    const auto mainThread = std::this_thread::get_id();
    // The four files cover two that play, one that cannot be decoded and one that is absent. From
    // the second pass on a recording may still be loaded, and start must unload it at once for the
    // check on the empty state to hold.
    for (const auto& file : {first, second, notAudio, folder.path() / "history" / "gone.wav"}) {
        const auto logged = log.sink().messages("history").size();
        player.start(one, file);
        // Until the worker has opened it nothing is loaded, or logged: the row keeps its play button.
        EXPECT_EQ(player.current(), HistoryPlayerState{}) << file;
        EXPECT_EQ(log.sink().messages("history").size(), logged) << file;
        open();
    }
    EXPECT_EQ(player.current(), HistoryPlayerState{}); // the last file is missing
    ASSERT_EQ(files.openThreads().size(), 3u);        // a missing file is not opened
    for (const auto& thread : files.openThreads()) EXPECT_NE(thread, mainThread);
    // Only the two failures log, in the order the files were started; the two that play add no
    // line.
    EXPECT_EQ(log.sink().messages("history"),
              (std::vector<std::string>{"playback failed reason=decode row=" + one.lowercaseString(),
                                        "playback failed reason=missing-file row=" + one.lowercaseString()}));
}

// A start is dropped by what comes after it while its recording opens: a newer start, a stop or the
// player's end, before the worker took the open, while the worker is inside it, or once it was handed
// back to the main queue. The dropped recording never plays and is let go, nothing of it is logged,
// and a newer start plays its own.
TEST_F(PlayerWorld, AnOpenOvertakenBeforeItReturnsPlaysAndLogsNothing) {
    // Each way to drop a start is paired with each moment at which it can come, which gives the
    // nine cases below.
    enum class Drop { newerStart, stop, destruction };
    enum class Moment { queued, opening, handedOver };
    struct Case {
        const char* name;
        Drop drop;
        Moment moment;
    };
    const Case cases[] = {
        {"newer start, queued", Drop::newerStart, Moment::queued},
        {"newer start, opening", Drop::newerStart, Moment::opening},
        {"newer start, handed over", Drop::newerStart, Moment::handedOver},
        {"stop, queued", Drop::stop, Moment::queued},
        {"stop, opening", Drop::stop, Moment::opening},
        {"stop, handed over", Drop::stop, Moment::handedOver},
        {"end, queued", Drop::destruction, Moment::queued},
        {"end, opening", Drop::destruction, Moment::opening},
        {"end, handed over", Drop::destruction, Moment::handedOver},
    };
    for (const auto& c : cases) {
        log.sink().clear();
        // Each case has its own file player and worker, so counts of opened recordings start at
        // zero, while the clock and the main queue are the fixture's.
        testsupport::FakeAudioFilePlayer caseFiles{clock};
        caseFiles.lengths = {{first, 12.0}, {second, 3725.0}};
        auto caseWorker = std::make_shared<test::RecordingQueue>();
        // Declared before the player, so it outlives the callback that fills it.
        std::vector<std::optional<Uuid>> loaded;
        auto casePlayer = std::make_unique<HistoryAudioPlayer>(caseFiles, clock, mainQueue, caseWorker);
        casePlayer->state().subscribe(
            [&](const HistoryPlayerState&, const HistoryPlayerState& next) { loaded.push_back(next.currentID); });
        const auto drop = [&] {
            switch (c.drop) {
            case Drop::newerStart: casePlayer->start(two, second); break;
            case Drop::stop: casePlayer->stop(); break;
            // Leaves casePlayer null, which the checks at the end of the case have to allow for.
            case Drop::destruction: casePlayer.reset(); break;
            }
        };

        casePlayer->start(one, first);
        bool releasedOnWorker = false;
        switch (c.moment) {
        case Moment::queued:
            // Nothing has run yet, so the open is still waiting in the worker when it is dropped.
            drop();
            break;
        case Moment::opening: {
            // The worker stops inside the first open until the main thread has dropped it.
            std::promise<void> inside, dropped;
            auto droppedFuture = dropped.get_future();
            caseFiles.whileOpening = [&](const std::filesystem::path& file) {
                // Only the first recording is held. The newer start's file must pass, since a
                // second set_value on the promise would throw. The hook also stays installed after
                // this block, when the promises are gone, and returning here keeps it from
                // touching them.
                if (file != first) return;
                inside.set_value();
                droppedFuture.wait();
            };
            auto insideFuture = inside.get_future();
            std::thread workerThread([&] { caseWorker->runAll(); });
            // The wait is bounded so that an open which never begins fails the test instead of
            // hanging it.
            const bool reached = insideFuture.wait_for(test::waitBound) == std::future_status::ready;
            if (reached) drop();
            // Released even when the open was not reached, or the worker could wait forever and
            // the join with it. The join in turn comes before the assertions: they return from the
            // test on failure, and destroying a thread that is still joinable ends the process.
            dropped.set_value();
            workerThread.join();
            ASSERT_TRUE(reached) << c.name;
            ASSERT_EQ(caseFiles.opened().size(), 1u) << c.name;
            // Read after the join but before the main queue has run, so a release seen here cannot
            // be the work of a task on that queue.
            releasedOnWorker = caseFiles.opened()[0]->released;
            break;
        }
        case Moment::handedOver:
            // The open is complete and its result waits in the main queue, which has not run yet;
            // the drop falls in between.
            caseWorker->runAllOnThread();
            drop();
            break;
        }
        // Runs what is still queued in any of the cases, such as the newer start's open. After a
        // stop or the player's end, leftover work must come to nothing.
        caseWorker->runAllOnThread();
        mainQueue.runUntilIdle();

        if (c.moment == Moment::opening) {
            EXPECT_TRUE(releasedOnWorker) << c.name;
        }
        // A start dropped while queued must not touch the file at all, hence 0. In the other two
        // moments the open had already begun, so it counts once and has to be let go.
        const auto opensOfFirst = std::count_if(caseFiles.opened().begin(), caseFiles.opened().end(),
                                                [&](const auto& o) { return o->file == first; });
        EXPECT_EQ(opensOfFirst, c.moment == Moment::queued ? 0 : 1) << c.name; // one not begun is skipped
        for (const auto& o : caseFiles.opened()) {
            if (o->file == first) {
                EXPECT_TRUE(o->released) << c.name;
                EXPECT_EQ(o->plays, 0) << c.name;
            }
        }
        // The row must not appear even briefly: loaded holds each announced state, not just the
        // last one.
        EXPECT_EQ(std::count(loaded.begin(), loaded.end(), std::optional(one)), 0) << c.name;
        EXPECT_TRUE(log.sink().messages("history").empty()) << c.name;
        // Only a newer start leaves something loaded. After a stop the player exists and is empty;
        // after its destruction there is no state to ask for.
        if (c.drop == Drop::newerStart) {
            EXPECT_EQ(casePlayer->current(), (HistoryPlayerState{two, true, 0, 3725.0})) << c.name;
        } else if (casePlayer) {
            EXPECT_EQ(casePlayer->current(), HistoryPlayerState{}) << c.name;
        }
        // The main queue outlives the case while its file player and worker do not, so it is
        // drained here before the next case begins.
        casePlayer.reset();
        mainQueue.runUntilIdle();
    }
}

TEST_F(PlayerWorld, FailuresLogOneLineEachAndLeaveNothingLoaded) {
    struct Case {
        std::filesystem::path file;
        // Makes the file player turn down the start of a recording that opens well, which is how
        // the "start" reason is told from "decode".
        bool refuse;
        const char* reason;
    };
    const Case cases[] = {
        {folder.path() / "history" / "gone.wav", false, "missing-file"},
        {notAudio, false, "decode"},
        {first, true, "start"},
    };
    for (const auto& c : cases) {
        log.sink().clear();
        // With another row playing, the empty state expected below also proves that a failed start
        // does not leave the earlier recording loaded.
        startAndOpen(two, second); // something plays before
        // Set only after the second recording plays and cleared right after the case's own start,
        // because the next pass needs a normal start again.
        files.refuseStart = c.refuse;
        startAndOpen(one, c.file);
        files.refuseStart = false;
        EXPECT_EQ(player.current(), HistoryPlayerState{}) << c.reason;
        const auto expected = std::string("playback failed reason=") + c.reason + " row=" + one.lowercaseString();
        const auto messages = log.sink().messages("history");
        // Stops the test here if the count is wrong, since the next line indexes the first
        // message.
        ASSERT_EQ(messages.size(), 1u) << c.reason;
        EXPECT_EQ(messages[0], expected);
        const auto records = log.sink().records();
        EXPECT_EQ(records.back().subsystem, "com.scrivet.mac");
    }
    EXPECT_TRUE(std::all_of(files.opened().begin(), files.opened().end(), [](const auto& o) { return o->released; }));
}

// Only time spent playing counts: 1 s, then 2 s paused, then 0.5 s gives 1.5, although the clock
// moved by 3.5 s.
TEST_F(PlayerWorld, TickerFollowsPlayingPauseKeepsPositionAndResumeGoesOn) {
    player.playPause(); // nothing loaded: nothing happens
    EXPECT_EQ(player.current(), HistoryPlayerState{});

    startAndOpen(one, first);
    advance(1s);
    EXPECT_DOUBLE_EQ(player.current().position, 1.0);
    player.playPause();
    EXPECT_FALSE(player.current().isPlaying);
    advance(2s);
    EXPECT_DOUBLE_EQ(player.current().position, 1.0);
    player.playPause();
    EXPECT_TRUE(player.current().isPlaying);
    advance(500ms);
    EXPECT_DOUBLE_EQ(player.current().position, 1.5);
}

TEST_F(PlayerWorld, ScrubbingHoldsThePositionAndTheEndIsClamped) {
    startAndOpen(one, first);
    player.setScrubbing(true);
    player.setPosition(4.0);
    advance(1s); // the recording plays on; the slider stays where it is dragged
    EXPECT_DOUBLE_EQ(player.current().position, 4.0);
    // Past the end of the 12 second recording. Once the slider is let go the position is 12.0,
    // both in the player's state and in the file player itself.
    player.setPosition(99.0);
    player.setScrubbing(false);
    EXPECT_DOUBLE_EQ(player.current().position, 12.0);
    EXPECT_DOUBLE_EQ(files.opened().at(0)->position, 12.0);

    player.setScrubbing(true);
    // The lower bound works alike: -5.0 ends as 0.0, and the ticker then counts on from there to
    // 2.0.
    player.setPosition(-5.0);
    player.setScrubbing(false);
    EXPECT_DOUBLE_EQ(player.current().position, 0.0);
    advance(2s);
    EXPECT_DOUBLE_EQ(player.current().position, 2.0);
}

TEST_F(PlayerWorld, TheEndUnloadsButALateEndOfAReplacedRecordingIsIgnored) {
    startAndOpen(one, first);
    startAndOpen(two, second);
    // The argument is the index in order of opening. Recording 0 was already replaced, so its end
    // must not unload row two.
    files.finish(0); // the first recording's end arrives late
    mainQueue.runUntilIdle();
    EXPECT_EQ(player.current().currentID, two);
    EXPECT_TRUE(player.current().isPlaying);

    // The end is reported from a thread other than the main one. The join makes sure the report is
    // complete, so the unchanged state after it shows that the player waits for the main queue to
    // act.
    std::thread audioThread([&] { files.finish(1); });
    audioThread.join();
    EXPECT_EQ(player.current().currentID, two); // handed to the main queue first
    mainQueue.runUntilIdle();
    EXPECT_EQ(player.current(), HistoryPlayerState{});
}

// Uses a second player on the same file player, so it can be destroyed while the fixture's own one
// lives on.
TEST_F(PlayerWorld, AnEndAfterThePlayerIsGoneIsDropped) {
    auto gone = std::make_unique<HistoryAudioPlayer>(files, clock, mainQueue, worker);
    gone->start(one, first);
    open();
    // Taken before the player goes: the index of the recording it just opened, which is the
    // latest.
    const auto n = files.opened().size() - 1;
    gone.reset();
    files.finish(n);
    // Running the queue matters here, as anything the late end posted would only reach the
    // destroyed player now.
    EXPECT_NO_THROW(mainQueue.runUntilIdle());
}

// --- A row ------------------------------------------------------------------------------------------

TEST(HistoryRowLookTest, ControlsFollowTheDurabilityState) {
    struct Case {
        const char* name;
        std::optional<State> state;
        bool hasTakeID;
        bool protectedFlag;
        const char* caption; // "" for a finished row
        // retryEnabled is compared only when the button is shown, so its value in the rows with a
        // hidden retry has no effect.
        bool retryShown, retryEnabled, editEnabled, copyEnabled, processAgain, toggle;
        const char* kind;
        bool clipNote;
    };
    // A finished or completed row keeps its editing and copying; the other states show a caption
    // instead. A retry under way disables its button, while playback only, or a missing take id,
    // hides it. The last case has the same state as "queued" and differs only in that id.
    const Case cases[] = {
        {"finished", std::nullopt, false, false, "", false, true, true, true, true, true, "cleaned", false},
        {"completed protected", State::completed, true, true, "", false, true, true, true, true, true, "cleaned", true},
        {"queued", State::queued, true, false, "Recording saved \u2014 waiting to process", true, true, false, false, false, false, "pending", false},
        {"retrying", State::retrying, true, false, "Recording saved \u2014 retrying", true, false, false, false, false, false, "pending", false},
        {"failed", State::failed, true, false, "Recording saved \u2014 needs attention", true, true, false, false, false, false, "pending", false},
        {"playback only", State::playbackOnly, true, false, "Interrupted recording saved \u2014 playback only", false, true, false, false, false, false, "pending", false},
        {"pending without take id", State::queued, false, false, "Recording saved \u2014 waiting to process", false, true, false, false, false, false, "pending", false},
    };
    for (const auto& c : cases) {
        // The raw text has an extra "um", so the original is worth offering, and a cached
        // recording is given, so a hidden control comes from the state rather than from missing
        // data.
        HistoryRowInputs inputs{row("Cleaned text", "cleaned text um"), std::filesystem::path("/a.wav"), true, true};
        inputs.item.durabilityState = c.state;
        if (c.hasTakeID) inputs.item.durabilityTakeID = "take";
        if (c.protectedFlag) inputs.item.durabilityProtected = true;
        // Set for finished rows as well, to show that an old error is not displayed once the row
        // is no longer pending.
        inputs.item.durabilityLastError = "Network down";
        const auto look = historyRowLook(inputs, {}, {}, Date{});
        const bool pending = *c.caption != '\0';
        EXPECT_EQ(look.body, pending ? HistoryRowBody::durability : HistoryRowBody::text) << c.name;
        EXPECT_EQ(look.durabilityCaption, c.caption) << c.name;
        EXPECT_EQ(look.durabilityError, pending ? std::optional<std::string>("Network down") : std::nullopt) << c.name;
        EXPECT_EQ(look.retry.shown, c.retryShown) << c.name;
        if (c.retryShown) {
            EXPECT_EQ(look.retry.enabled, c.retryEnabled) << c.name;
        }
        EXPECT_EQ(look.edit.enabled, c.editEnabled) << c.name;
        EXPECT_EQ(look.copy.enabled, c.copyEnabled) << c.name;
        EXPECT_EQ(look.processAgain.shown, c.processAgain) << c.name;
        EXPECT_EQ(look.toggleOriginal.shown, c.toggle) << c.name;
        EXPECT_EQ(look.kind, c.kind) << c.name;
        EXPECT_EQ(look.clipNote.has_value(), c.clipNote) << c.name;
        EXPECT_TRUE(look.play.shown) << c.name;
    }
}

TEST(HistoryRowLookTest, OriginalToggleLengthAndPlaybackControls) {
    // No cached recording, and the first flag is false; for this combination the play button stays
    // hidden.
    HistoryRowInputs inputs{row("Hello there", "  Hello there\n"), std::nullopt, false, true};
    inputs.item.duration = 0;
    auto look = historyRowLook(inputs, {.showOriginal = true}, {}, Date{});
    EXPECT_FALSE(look.toggleOriginal.shown); // differ only in blanks at the ends
    EXPECT_FALSE(look.original);
    EXPECT_FALSE(look.length);
    EXPECT_FALSE(look.processAgain.shown); // no cached recording
    EXPECT_FALSE(look.play.shown);

    // Now the texts differ by a word, but the row counts as a raw take and that alone withholds
    // the original, even with showOriginal set.
    inputs.item.raw = "hello their";
    inputs.item.usedLLM = false;
    look = historyRowLook(inputs, {.showOriginal = true}, {}, Date{});
    EXPECT_FALSE(look.toggleOriginal.shown); // a raw take offers no original
    EXPECT_EQ(look.kind, "raw");
    EXPECT_EQ(look.kindSymbol, "waveform");

    inputs.item.usedLLM = true;
    inputs.item.duration = 75.4;
    inputs.item.appName = "Mail";
    look = historyRowLook(inputs, {.showOriginal = true}, {}, Date{});
    EXPECT_EQ(look.original, "hello their");
    EXPECT_EQ(look.toggleOriginal.text, "Hide original");
    EXPECT_EQ(look.length, "1:15");
    EXPECT_EQ(look.destination, "into Mail");

    // A position of 61.2 shows as "1:01". The length of 0.004 rounds to "0:00", yet the slider's
    // maximum is raised to 0.01, so its range does not collapse.
    const HistoryPlayerState playing{inputs.item.id, true, 61.2, 0.004};
    look = historyRowLook(inputs, {}, playing, Date{});
    EXPECT_FALSE(look.length); // moved into the controls
    EXPECT_TRUE(look.showsControls);
    EXPECT_EQ(look.elapsed, "1:01");
    EXPECT_EQ(look.total, "0:00");
    EXPECT_DOUBLE_EQ(look.sliderMaximum, 0.01);
    EXPECT_EQ(look.play.symbol, "pause.fill");
    EXPECT_EQ(look.play.help, "Pause");
    // The player is busy with another row, so this one keeps its play symbol and shows no
    // controls.
    look = historyRowLook(inputs, {}, {Uuid::random(), true, 1, 2}, Date{});
    EXPECT_EQ(look.play.symbol, "play.fill");
    EXPECT_FALSE(look.showsControls);
}

class RowWorld : public ::testing::Test {
protected:
    RowWorld() {
        recording = folder.write("history/take.wav", "RIFF");
        files.lengths = {{recording, 20.0}};
        HistoryRow::Actions actions;
        // Keeps the completion instead of calling it, so a test decides when the fetch ends and
        // can look at the busy row before that.
        actions.ensureClip = [this](const HistoryItem&, HistoryRow::ClipCompletion done) { pendingClip = std::move(done); };
        actions.saveEdit = [this](const HistoryItem& item, const std::string& text) {
            calls.push_back("save " + item.cleaned + " -> " + text);
            return learned;
        };
        actions.reprocess = [this](const HistoryItem&, HistoryRow::ReprocessCompletion done) {
            calls.push_back("reprocess");
            pendingReprocess = std::move(done);
        };
        actions.remove = [this](const HistoryItem&) {
            // Records whether something was still loaded at the moment of removal, which makes the
            // order of stopping and removing visible in calls.
            calls.push_back(player.current().currentID ? "remove while playing" : "remove");
        };
        // Dereferences the take id, so the row may only ask for a retry when it has one.
        actions.retry = [this](const HistoryItem& item) { calls.push_back("retry " + *item.durabilityTakeID); };
        actions.copyText = [this](const std::string& text) { calls.push_back("copy " + text); };
        context = std::make_shared<HistoryRow::Context>(
            HistoryRow::Context{clock, mainQueue, player, std::move(actions), [this] { ++redraws; }});
        rowModel = std::make_shared<HistoryRow>(context);
        // Starts without a cached recording, so play has to fetch; tests that want it cached
        // update the row themselves.
        rowModel->update({row("Ship it Friday", "ship it friday um"), std::nullopt, true, true});
    }

    void advance(Duration by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }
    // Opens what the player was asked to play, on the worker's thread, and plays it.
    void open() {
        worker->runAllOnThread();
        mainQueue.runUntilIdle();
    }

    testsupport::TemporaryDirectory folder;
    ManualClock clock;
    RunLoop mainQueue;
    testsupport::FakeAudioFilePlayer files{clock};
    std::shared_ptr<test::RecordingQueue> worker = std::make_shared<test::RecordingQueue>();
    HistoryAudioPlayer player{files, clock, mainQueue, worker};
    std::filesystem::path recording;
    std::vector<std::string> learned;
    std::vector<std::string> calls;
    HistoryRow::ClipCompletion pendingClip;
    HistoryRow::ReprocessCompletion pendingReprocess;
    int redraws = 0;
    std::shared_ptr<HistoryRow::Context> context;
    // Declared last and so destroyed first, before the context, the player and the containers its
    // actions write to.
    std::shared_ptr<HistoryRow> rowModel;
};

TEST_F(RowWorld, SavingAnEditTrimsAndSkipsWhatChangesNothing) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"  Ship it Friday \n", {}},                                             // blanks only: nothing
        {"Ship it Thursday", {"save Ship it Friday -> Ship it Thursday"}},
        {"\tShip it Saturday  ", {"save Ship it Friday -> Ship it Saturday"}},
    };
    for (const auto& [draft, expected] : cases) {
        calls.clear();
        rowModel->beginEdit();
        // The draft starts from the row's text. The fixture's saveEdit only records the call and
        // changes no row, so each pass begins with "Ship it Friday" again.
        EXPECT_EQ(rowModel->state().draft, "Ship it Friday");
        rowModel->setDraft(draft);
        rowModel->saveEdit();
        EXPECT_FALSE(rowModel->state().isEditing) << draft;
        EXPECT_EQ(calls, expected) << draft;
    }
}

TEST_F(RowWorld, AnEmptyEditorCannotBeSaved) {
    rowModel->beginEdit();
    rowModel->setDraft(" \n ");
    EXPECT_FALSE(rowModel->look(Date{}).saveEnabled);
    // Saving is refused by the row itself, not just by the disabled button, and the editor stays
    // open with nothing sent.
    rowModel->saveEdit();
    EXPECT_TRUE(rowModel->state().isEditing);
    EXPECT_TRUE(calls.empty());
}

TEST_F(RowWorld, LearnedTermsShowForTwoAndAHalfSeconds) {
    // Has to be set before the save, because the save action returns these terms and the note is
    // made from them.
    learned = {"Zoë Müller", "Kubernetes"};
    rowModel->beginEdit();
    rowModel->setDraft("Ship it to Zoë Müller on Kubernetes");
    rowModel->saveEdit();
    EXPECT_EQ(rowModel->state().learnedNote, "Learned: Zoë Müller, Kubernetes");
    advance(2400ms);
    EXPECT_TRUE(rowModel->state().learnedNote);
    // 2400 ms and 100 ms make the 2.5 s at which the note goes; the check before it shows that it
    // does not go early.
    advance(100ms);
    EXPECT_FALSE(rowModel->state().learnedNote);
}

TEST_F(RowWorld, CopiedRevertsAfterTheFirstCopysTime) {
    rowModel->copy();
    advance(1s);
    rowModel->copy();
    EXPECT_EQ(calls, (std::vector<std::string>{"copy Ship it Friday", "copy Ship it Friday"}));
    // The first copy was at 0 and the second at 1000 ms. This brings the clock to 1399 ms, and one
    // more reaches the 1400 ms at which the first copy's timer fires.
    advance(399ms);
    EXPECT_TRUE(rowModel->state().justCopied);
    advance(1ms);
    EXPECT_FALSE(rowModel->state().justCopied); // the first timer ends it; the second does not extend
}

TEST_F(RowWorld, ProcessAgainShowsTheOldTextOnlyWhenItChanged) {
    rowModel->runReprocess();
    rowModel->runReprocess(); // one at a time
    EXPECT_EQ(calls, std::vector<std::string>{"reprocess"});
    EXPECT_TRUE(rowModel->look(Date{}).processAgain.busy);
    // The row is changed before the completion runs, so the text shown as the old one must have
    // been remembered when the reprocess began; read at the end, it would already be the new one.
    auto item = rowModel->inputs().item;
    item.cleaned = "Ship it on Friday";
    rowModel->update({item, recording, true, true}); // the store published the new text
    // Takes the completion out before calling it, so it runs once and a later reprocess stores its
    // own. The second string of the pair is the new cleaned text, which is compared with the old.
    std::exchange(pendingReprocess, nullptr)(std::make_pair("ship it on friday", "Ship it on Friday"));
    EXPECT_FALSE(rowModel->state().isReprocessing);
    EXPECT_EQ(rowModel->look(Date{}).was, "Ship it Friday");
    advance(5s);
    EXPECT_FALSE(rowModel->look(Date{}).was);

    rowModel->runReprocess();
    std::exchange(pendingReprocess, nullptr)(std::make_pair("x", "Ship it on Friday")); // the same text
    EXPECT_FALSE(rowModel->state().reprocessedFrom);
    rowModel->runReprocess();
    // A reprocess without a result shows no old text either, but it must still clear the busy
    // state, or the row could not be processed again.
    std::exchange(pendingReprocess, nullptr)(std::nullopt);
    EXPECT_FALSE(rowModel->state().reprocessedFrom);
    EXPECT_FALSE(rowModel->state().isReprocessing);
}

TEST_F(RowWorld, PlayFetchesWhenNothingIsCachedThenPlays) {
    rowModel->play();
    rowModel->play(); // the button is busy; a second press fetches nothing more
    EXPECT_TRUE(rowModel->state().isFetchingAudio);
    EXPECT_TRUE(rowModel->look(Date{}).play.busy);
    EXPECT_FALSE(rowModel->look(Date{}).play.enabled);
    // The fetched file goes straight to the player, so the row is no longer fetching even though
    // the recording is not open until the worker has run.
    std::exchange(pendingClip, nullptr)(recording);
    EXPECT_FALSE(rowModel->state().isFetchingAudio);
    open();
    EXPECT_EQ(player.current().currentID, rowModel->inputs().item.id);

    rowModel->play(); // the loaded row pauses
    EXPECT_FALSE(player.current().isPlaying);
    rowModel->play();
    EXPECT_TRUE(player.current().isPlaying);

    player.stop();
    // The row was not updated with the fetched file, so it still has no cached recording and asks
    // for the clip again.
    rowModel->play();
    std::exchange(pendingClip, nullptr)(std::nullopt); // no clip anywhere: silence
    EXPECT_FALSE(rowModel->state().isFetchingAudio);
    EXPECT_EQ(player.current(), HistoryPlayerState{});
}

TEST_F(RowWorld, AFetchThatEndsAfterTheRowWentPlaysNothing) {
    rowModel->play();
    // Moved into a local so that the completion outlives the row and can be called after it.
    auto done = std::exchange(pendingClip, nullptr);
    rowModel.reset();
    done(recording);
    open();
    EXPECT_EQ(player.current(), HistoryPlayerState{});
    // Stronger than the empty state alone: the file was not even opened, so no start reached the
    // worker.
    EXPECT_TRUE(files.opened().empty());
}

TEST_F(RowWorld, DeletingThePlayingRowStopsPlaybackFirst) {
    // With a recording cached, play goes to the player directly and no clip has to be delivered.
    rowModel->update({rowModel->inputs().item, recording, true, true});
    rowModel->play();
    open();
    // Without a loaded row the "remove" expected below would prove nothing about the order, so the
    // test stops here.
    ASSERT_TRUE(player.current().currentID);
    rowModel->remove();
    EXPECT_EQ(calls, std::vector<std::string>{"remove"});
    EXPECT_EQ(player.current(), HistoryPlayerState{});
}

TEST_F(RowWorld, RetryAsksOnlyForAPendingTakeWithAnID) {
    // The row is still a finished one, without state or id, so this press must leave no entry in
    // calls.
    rowModel->retry();
    auto item = rowModel->inputs().item;
    item.durabilityState = State::failed;
    item.durabilityTakeID = "take-9";
    rowModel->update({item, std::nullopt, true, true});
    rowModel->retry();
    rowModel->copy(); // pending rows copy nothing
    // Editing is refused for a pending row in the same way as copying, so the one retry remains
    // the only call.
    rowModel->beginEdit();
    EXPECT_EQ(calls, std::vector<std::string>{"retry take-9"});
    EXPECT_FALSE(rowModel->state().isEditing);
}

} // namespace
} // namespace scrivet
