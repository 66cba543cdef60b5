// The watch of a pasted field on the manual clock: what each reading logs, when the window closes
// and what it delivers.

#include "Support/FakeFieldAccess.hpp"
#include "Support/InsertionPlatformFakes.hpp"

#include "ScrivetMac/Controller/EditObserver.hpp"
#include "ScrivetMac/Insertion/InsertionVerifier.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

const std::string inserted = "Deploy it with kubectl tomorrow morning.";
// 7 characters before the 40 inserted ones give the 47 in the expected log lines; the longer word
// in `edited` makes that 50.
const std::string pasted = "Notes: " + inserted;
const std::string edited = "Notes: Deploy it with kubernetes tomorrow morning.";

// Runs the observer on a manual clock and a queue that is drained by hand, so nothing happens
// between two steps of a test. Times in the tests are seconds since `begin`.
class EditObserverTest : public ::testing::Test {
protected:
    EditObserverTest() { Log::addSink(sink); }
    ~EditObserverTest() override {
        // Stopped while the log sink is still registered and the fake field, clock and queue it
        // was built with are still alive.
        observer.stop();
        Log::removeSink(sink);
    }

    // Sets the handler on each call, because the observer clears it before delivering and a second
    // observation would otherwise have none. Draining the queue lets the baseline reading happen
    // before the test goes on.
    void start(std::shared_ptr<LandingEvidence> landing = nullptr) {
        observer.onFinalValue = [this](const EditObserver::Ending& ending) {
            deliveries.push_back(ending.finalValue);
            neverLanded.push_back(ending.textNeverLanded);
            deliveredAt = elapsed();
        };
        observer.observe(field, inserted, std::move(landing), 30.0);
        queue.runUntilIdle();
    }
    // The user changes the field now (the event is handled at once).
    void edit(std::optional<std::string> value) {
        // Called without the second argument, setValue also fires a change event. Tests that pass
        // false change the value silently, so that only a later poll can find it.
        access.setValue(std::move(value));
        queue.runUntilIdle();
    }
    // Moves virtual time in steps of at most 0.5 s, so that every poll sees the value of its moment.
    void advanceTo(double seconds) {
        const Date target = begin + std::chrono::round<Duration>(std::chrono::duration<double>(seconds));
        while (clock.now() < target) {
            clock.advance(std::min<Duration>(500ms, target - clock.now()));
            queue.runUntilIdle();
        }
    }
    double elapsed() const { return std::chrono::duration<double>(clock.now() - begin).count(); }
    double deadline() const {
        // -1 stands for no deadline at all and cannot equal a deadline a test expects.
        return observer.deadlineAt() ? std::chrono::duration<double>(*observer.deadlineAt() - begin).count() : -1;
    }
    std::vector<std::string> trace() const { return sink->messages("learning"); }

    // Declaration order matters below: `begin` reads the clock, and the observer is built from the
    // field access, clock and queue, so those must come first.
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    ManualClock clock;
    const Date begin = clock.now();
    RunLoop queue;
    testing::FakeFieldAccess access;
    AccessibilityElementRef field = std::make_shared<testing::FakeElement>(1);
    EditObserver observer{access, clock, queue};
    std::vector<std::optional<std::string>> deliveries;
    std::vector<bool> neverLanded;
    double deliveredAt = -1;
};

TEST_F(EditObserverTest, AnUntouchedFieldLogsItsLandingOnceAndDeliversTheWholeValueAfter30Seconds) {
    access.setValue(pasted, false);
    start();
    EXPECT_EQ(access.enabled(), std::vector<std::int32_t>{4242});
    EXPECT_EQ(access.liveWatches(), 1u);
    advanceTo(29.9);
    EXPECT_TRUE(deliveries.empty());
    advanceTo(30.0);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], pasted);
    // The field is read many times in 30 s, yet the landing is logged once.
    EXPECT_EQ(trace(), (std::vector<std::string>{"observe: landed (baseline) len=47",
                                                 "observe: window closed \u2014 delivering 47 chars"}));
    EXPECT_FALSE(observer.isObserving());
    EXPECT_EQ(access.liveWatches(), 0u);
    EXPECT_FALSE(observer.onFinalValue) << "cleared before it is called";
}

// An anchored edit moves the deadline to 15 s after itself if that is later than the current one,
// and never beyond 180 s.
TEST_F(EditObserverTest, AnchoredEditsMoveTheDeadlineOnlyForwardAndNeverPast180Seconds) {
    struct Case {
        std::vector<double> edits;
        double deadline;
    };
    // 25 + 15 = 40. For an edit at 10, 25 is earlier than the initial 30, so 30 stays. Of 10, 20
    // and 28, the last gives 43. In the long run each edit falls within the 15 s won by the one
    // before, and 170 + 15 = 185 is cut to 180.
    const std::vector<Case> cases{
        {{25}, 40}, {{10}, 30}, {{10, 20, 28}, 43}, {{29.5, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170}, 180}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edits.size());
        clock.advance(1000s);
        const_cast<Date&>(begin) = clock.now();
        deliveries.clear();
        access.setValue(pasted, false);
        start();
        int n = 0;
        for (double at : c.edits) {
            advanceTo(at);
            // Adds a trailing space on every other edit, so each value differs from the one before
            // and counts as a change.
            edit(edited + std::string(static_cast<std::size_t>(++n % 2), ' '));
        }
        EXPECT_DOUBLE_EQ(deadline(), c.deadline);
        advanceTo(c.deadline - 0.1);
        EXPECT_TRUE(deliveries.empty());
        advanceTo(c.deadline);
        ASSERT_EQ(deliveries.size(), 1u);
        // Compares without the trailing space, which depends on whether the case had an odd or
        // even number of edits.
        EXPECT_EQ(deliveries[0]->substr(0, edited.size()), edited);
    }
}

TEST_F(EditObserverTest, EditsEvery10SecondsEndTheObservationAtExactly180Seconds) {
    access.setValue(pasted, false);
    start();
    for (int at = 10; at <= 170; at += 10) {
        advanceTo(at);
        // Alternates between two values for the same reason: writing the same text twice would be
        // no edit.
        edit(at % 20 ? edited : edited + " ");
    }
    EXPECT_DOUBLE_EQ(deadline(), 180);
    advanceTo(179.9);
    EXPECT_TRUE(deliveries.empty());
    // Made at 179.9 s, this edit cannot move the end, but its value is still the one delivered.
    edit(edited + "  ");
    EXPECT_DOUBLE_EQ(deadline(), 180) << "an edit near the cap does not pass it";
    advanceTo(180);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], edited + "  ");
}

TEST_F(EditObserverTest, FocusMovingEndsTheObservationOnlyAfterAnAnchoredEdit) {
    access.setValue(pasted, false);
    start();
    // Before any edit, a focus change says nothing about the text, so the window stays open.
    access.fire(FieldAccess::Event::focusChanged);
    queue.runUntilIdle();
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(observer.isObserving());
    edit(edited);
    // After an anchored edit, the same event closes the window at once; the clock has not moved
    // since the start.
    access.fire(FieldAccess::Event::focusChanged);
    queue.runUntilIdle();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], edited);
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "observe: landed (baseline) len=47",
                           "observe: focus changed before any edit \u2014 still watching",
                           "observe: change anchored len=50",
                           "observe: focus moved after edit \u2014 finalizing",
                           "observe: window closed \u2014 delivering 50 chars",
                       }));
}

TEST_F(EditObserverTest, AFieldOverTheReadableLengthEndsTheObservationWithNoValue) {
    // At the baseline.
    access.setValue(std::string(100'001, 'a'), false);
    start();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], std::nullopt);
    EXPECT_FALSE(observer.isObserving());
    EXPECT_EQ(access.enabled().size(), 0u) << "nothing is registered for an observation that ended";
    EXPECT_EQ(trace().back(),
              "observe: surface unanchorable (len=100001) \u2014 history edit & teach is the correction path");

    // Growing past the bound during an observation: the next reading ends it.
    deliveries.clear();
    access.setValue(pasted, false);
    start();
    // 99,960 filler characters plus the 40 inserted ones make exactly 100,000, with the inserted
    // text still there to anchor on. No event is fired, so the polls have to find it.
    access.setValue(std::string(100'000 - inserted.size(), 'b') + inserted, false);
    advanceTo(1.5);
    EXPECT_TRUE(deliveries.empty()) << "exactly 100,000 characters are still read";
    access.setValue(std::string(100'001 - inserted.size(), 'b') + inserted, false);
    advanceTo(3.0);
    ASSERT_EQ(deliveries.size(), 1u);
    // No value is delivered although earlier readings were anchored: a field that has grown too
    // long does not fall back on the last good one.
    EXPECT_EQ(deliveries[0], std::nullopt);
}

TEST_F(EditObserverTest, ASecondObservationReplacesTheFirstWithoutDeliveringIt) {
    access.setValue(pasted, false);
    int first = 0;
    observer.onFinalValue = [&](const EditObserver::Ending&) { ++first; };
    observer.observe(field, inserted, nullptr, 30.0);
    // start replaces the handler as well, so a delivery from the first observation would show up
    // in `deliveries`. The single entry after 31 s is what proves that the first one gave none.
    start();
    EXPECT_EQ(access.liveWatches(), 1u);
    advanceTo(31);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(EditObserverTest, AClearedFieldDeliversTheLastAnchoredValueWithoutExtendingTheWindow) {
    access.setValue(pasted, false);
    start();
    advanceTo(20);
    // Moves the deadline from 30 to 20 + 15 = 35.
    edit(edited);
    advanceTo(25);
    EXPECT_DOUBLE_EQ(deadline(), 35);
    edit("");
    advanceTo(28);
    // Neither the emptied field nor this unrelated text is anchored. If it counted, the deadline
    // would move to 28 + 15 = 43, and it would replace the value to deliver.
    edit("Something else entirely, typed from scratch");
    advanceTo(34);
    EXPECT_DOUBLE_EQ(deadline(), 35);
    advanceTo(35);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], edited);
}

TEST_F(EditObserverTest, WithoutProcessOrWatchTheFieldIsPolled) {
    struct Case {
        bool pidKnown;
        bool canWatch;
        const char* line;
    };
    // Two ways to lose change events: no process to watch, or a watch that cannot be created. In
    // both the observation goes on by polling.
    for (const Case& c : {Case{false, true, "observe: pid lookup failed \u2014 poll-only"},
                          Case{true, false, "observe: AXObserver create failed \u2014 poll-only"}}) {
        SCOPED_TRACE(c.line);
        sink->clear();
        clock.advance(1000s);
        const_cast<Date&>(begin) = clock.now();
        deliveries.clear();
        access.processID = c.pidKnown ? std::optional<std::int32_t>(4242) : std::nullopt;
        access.canWatch = c.canWatch;
        access.setValue(pasted, false);
        start();
        EXPECT_EQ(trace().at(1), c.line);
        access.setValue(edited, false); // no event: only the poll sees it
        advanceTo(25);
        // The change is there from the start, so a poll finds it early, and 15 s from then still
        // ends before 30.
        EXPECT_DOUBLE_EQ(deadline(), 30);
        advanceTo(30);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0], edited);
    }
}

// A target that fetches the paste from us cannot answer a reading until it has: the field is first read
// once the fetch is seen, or after the bound when it never comes; the window still runs from the start.
TEST_F(EditObserverTest, TheFirstReadingWaitsForThePastesFetch) {
    // `firstReadAt` is when the field may first be read: just after the fetch, or at 1 s when no
    // fetch comes.
    struct Case {
        const char* name;
        std::optional<double> takenAt; // seconds after the start; none: never fetched
        double firstReadAt;
        std::vector<std::string> trace;
    };
    const std::vector<Case> cases{
        {"fetched", 0.02, 0.02, {"observe: landed (baseline) len=47"}},
        {"never fetched", std::nullopt, 1.0,
         {"observe: paste not fetched \u2014 reading anyway", "observe: landed (baseline) len=47"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink->clear();
        clock.advance(1000s);
        const_cast<Date&>(begin) = clock.now();
        deliveries.clear();
        access.setValue(pasted, false);
        // The fake's read counter runs on across cases, so each case compares with its own
        // starting count.
        const int readsBefore = access.reads();
        bool taken = false;
        observer.onFinalValue = [this](const EditObserver::Ending& ending) { deliveries.push_back(ending.finalValue); };
        // Calls observe directly, as start has no way to pass the function that tells whether the
        // paste was fetched.
        observer.observe(field, inserted, nullptr, 30.0, [&] { return taken; });
        std::optional<double> firstRead;
        // Steps by the observer's own look interval, because the 0.5 s steps of advanceTo could
        // not tell a first reading at 0.02 s from a much later one. The 2 s bound ends the loop if
        // the field is never read.
        while (!firstRead && elapsed() < 2) {
            // Set before the clock moves, so the next look already sees the fetch.
            if (c.takenAt && elapsed() >= *c.takenAt) taken = true;
            clock.advance(EditObserver::takenLookInterval);
            queue.runUntilIdle();
            if (access.reads() > readsBefore) firstRead = elapsed();
        }
        ASSERT_TRUE(firstRead);
        EXPECT_NEAR(*firstRead, c.firstReadAt, 0.011);
        EXPECT_EQ(access.liveWatches(), 1u);
        EXPECT_EQ(trace(), c.trace);
        advanceTo(29.9);
        EXPECT_TRUE(deliveries.empty());
        // The end stays at 30 s after observe was called, even when the first reading came 1 s
        // late.
        advanceTo(30);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0], pasted);
    }
}

TEST_F(EditObserverTest, ABaselineBeforeThePasteAnchorsNothingAndTheLandingIsMarkedWhenItArrives) {
    access.setValue("Notes: ", false);
    // The evidence gets the field's value before the paste and the text expected to land. The test
    // and the observer share the object, so the test can see `seen` change.
    auto landing = std::make_shared<LandingEvidence>(std::string("Notes: "), inserted);
    start(landing);
    EXPECT_FALSE(landing->seen);
    edit(pasted);
    EXPECT_TRUE(landing->seen);
    EXPECT_EQ(trace(), (std::vector<std::string>{"observe: landed (baseline) len=47",
                                                 "observe: change landed len=47"}));
    advanceTo(30);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], pasted);
}

// A field read throughout that never showed the text got something else from the paste: its value is
// no verdict on the text. Evidence of the landing from the paste check's own reads counts.
TEST_F(EditObserverTest, AReadFieldThatNeverShowedTheTextDeliversThatAndNoValue) {
    struct Case {
        const char* name;
        std::optional<std::string> after; // the field's value after the paste
        bool seenByThePasteCheck;
        std::optional<std::string> delivered;
        bool textNeverLanded;
        std::string lastLine;
    };
    const std::string other = "Notes: Deploy it with kubernetes tomorrow morning.";
    // The cases separate a field that was read and never held the text, which reports
    // `textNeverLanded`, from one that could never be read, which shows nothing either way and
    // reports false. In the third case the paste check vouches for the landing, so the field's
    // final value is delivered although this observer never read the inserted text in it.
    const Case cases[] = {
        {"other text landed", other, false, std::nullopt, true, "observe: window closed \u2014 text never landed"},
        {"nothing landed", "Notes: ", false, std::nullopt, true, "observe: window closed \u2014 text never landed"},
        {"landed, seen by the paste check", other, true, other, false,
         "observe: window closed \u2014 delivering " + std::to_string(other.size()) + " chars"},
        {"never readable", std::nullopt, false, std::nullopt, false, "observe: window closed \u2014 no anchored value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(1000s);
        const_cast<Date&>(begin) = clock.now();
        deliveries.clear();
        // The handler appends to both lists, and the checks below read entry 0 of each, so both
        // must be emptied for every case.
        neverLanded.clear();
        access.setValue(c.after ? std::optional<std::string>("Notes: ") : std::nullopt, false);
        auto landing = std::make_shared<LandingEvidence>(std::string("Notes: "), inserted);
        start(landing);
        // Set after the baseline reading, as the paste check would do through the shared object
        // while the observation is running.
        landing->seen = c.seenByThePasteCheck;
        edit(c.after);
        advanceTo(30);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0], c.delivered);
        EXPECT_EQ(neverLanded[0], c.textNeverLanded);
        EXPECT_EQ(trace().back(), c.lastLine);
    }
}

// Unlike a field that is too long, an unreadable one does not end the observation: it keeps its
// full 30 s, in which the field could still become readable.
TEST_F(EditObserverTest, AnUnreadableBaselineIsLoggedAndNothingAnchoredDeliversNoValue) {
    access.setValue(std::nullopt, false);
    start();
    EXPECT_EQ(trace().front(), "observe: field value unreadable at baseline");
    advanceTo(30);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0], std::nullopt);
    EXPECT_EQ(trace().back(), "observe: window closed \u2014 no anchored value");
}

} // namespace
} // namespace scrivet
