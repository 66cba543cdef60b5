// The destination lease over fake accessibility and workspace: rounding and frame matching, the
// descriptor rule, every answer of the check with its one line, and the capture's attempts on a
// manual clock.

#include "ScrivetMac/Durability/MacDestinationLease.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include "Support/InsertionPlatformFakes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <limits>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Frame = MacDestinationElementFrame;
using Descriptor = MacDestinationElementDescriptor;

// The rounding itself is std::round's rule, so -2.5 gives -3, not -2. The limit is inclusive and
// applies to the value before rounding: 10,000,000 is accepted, while 10,000,000.25 is absent
// although it would round to a permitted number.
TEST(DestinationLeaseFrame, CoordinatesRoundHalvesAwayFromZeroAndUnrepresentableOnesAreAbsent) {
    struct Case {
        double value;
        // Holds nullopt where no coordinate is expected. NaN and infinity must end up here too,
        // since converting either to int is undefined behaviour.
        std::optional<int> rounded;
    };
    const Case cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {1.49, 1},
        {-2.5, -3},
        {10'000'000.0, 10'000'000},
        {-10'000'000.0, -10'000'000},
        {10'000'000.25, std::nullopt},
        {-10'000'001.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Frame::roundedAXCoordinate(c.value), c.rounded) << c.value;
}

// The tolerance is inclusive and applies to x, y, width and height separately. The second case is
// off by one in all four fields, in both directions, and still matches at tolerance 1. Four later
// cases each put a single field two off, so a comparison that skipped one field would fail here.
TEST(DestinationLeaseFrame, FramesMatchWhenEveryFieldIsWithinTheTolerance) {
    const Frame base{30, 40, 200, 24};
    struct Case {
        Frame other;
        int tolerance;
        bool matches;
    };
    const Case cases[] = {
        {{30, 40, 200, 24}, 0, true},  {{31, 39, 201, 23}, 1, true},  {{32, 40, 200, 24}, 1, false},
        {{30, 38, 200, 24}, 1, false}, {{30, 40, 202, 24}, 1, false}, {{30, 40, 200, 26}, 1, false},
        {{31, 40, 200, 24}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base.matches(c.other, c.tolerance), c.matches) << c.other.x << "," << c.other.y << " tolerance "
                                                                 << c.tolerance;
        // Swapping the two frames must not change the answer, so a difference has to count by its
        // size and not by its sign.
        EXPECT_EQ(c.other.matches(base, c.tolerance), c.matches) << "symmetric";
    }
    // Extreme coordinates do not overflow the difference.
    EXPECT_FALSE((Frame{-10'000'000, 0, 0, 0}.matches(Frame{10'000'000, 0, 0, 0}, 1)));
}

// Covers the rule used when the focused element is not the leased reference itself. Role, subrole,
// identifier and frame must agree and the window must be the same one. Two missing values don't
// count as agreement: an empty role, an empty identifier or an absent frame on both sides refuses
// the match. An empty subrole on both sides is fine, as the "equal" case shows.
TEST(DestinationLeaseDescriptor, AnotherElementIsRecognisedOnlyInTheSameWindowWithRoleIdentifierAndFrame) {
    const Descriptor captured{"AXTextField", "", "to", Frame{30, 40, 200, 24}};
    struct Case {
        const char* name;
        // Receives both sides because some cases need the same value removed from the leased and
        // the current descriptor. Changing one side alone would only show that unequal descriptors
        // are refused.
        std::function<void(Descriptor& captured, Descriptor& current)> change;
        bool exactWindow;
        bool matches;
    };
    const Case cases[] = {
        {"equal", [](auto&, auto&) {}, true, true},
        {"frame within one point", [](auto&, auto& d) { d.frameInWindow = Frame{31, 39, 201, 25}; }, true, true},
        {"another window", [](auto&, auto&) {}, false, false},
        {"frame two points off", [](auto&, auto& d) { d.frameInWindow->x = 32; }, true, false},
        {"another role", [](auto&, auto& d) { d.role = "AXTextArea"; }, true, false},
        {"another subrole", [](auto&, auto& d) { d.subrole = "AXSearchField"; }, true, false},
        {"another identifier", [](auto&, auto& d) { d.identifier = "cc"; }, true, false},
        {"no identifier on either", [](auto& c, auto& d) { c.identifier = d.identifier = ""; }, true, false},
        {"no role on either", [](auto& c, auto& d) { c.role = d.role = ""; }, true, false},
        {"captured without frame", [](auto& c, auto&) { c.frameInWindow.reset(); }, true, false},
        {"current without frame", [](auto&, auto& d) { d.frameInWindow.reset(); }, true, false},
        {"neither has a frame", [](auto& c, auto& d) { c.frameInWindow = d.frameInWindow = std::nullopt; }, true,
         false},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case keep a change such as a cleared role from reaching the next
        // one.
        Descriptor leased = captured;
        Descriptor current = captured;
        c.change(leased, current);
        EXPECT_EQ(Descriptor::matches(leased, current, c.exactWindow), c.matches) << c.name;
    }
}

// One application (pid 4242, "org.example.Mail") with two windows; in the first, the leased "To"
// field and a second field where a re-created "To" field can be put.
class DestinationLease : public ::testing::Test {
protected:
    // Not zero on purpose: a frame computed from screen coordinates without subtracting the
    // window's origin would give x 130 instead of 30, and the tests would notice.
    static constexpr AccessibilityPoint windowOrigin{100.0, 50.0};

    // The windows are added first because the field's description carries a reference to its
    // window. Every test starts with Mail in front and the "To" field focused.
    DestinationLease() {
        window = accessibility.addField({.role = "AXWindow", .position = windowOrigin, .size = AccessibilityPoint{800, 600}});
        otherWindow = accessibility.addField({.role = "AXWindow", .position = windowOrigin, .size = AccessibilityPoint{800, 600}});
        field = accessibility.addField(toField(window));
        workspace.setFrontmost(mail);
        accessibility.focus(field);
    }

    // The "To" field: at (30.4, 40.5) in its window, 200 × 24.
    static testing::FakeField toField(AccessibilityElementRef in) {
        // On screen the field lies at (130.4, 90.5). Less the window origin (100, 50) that is
        // (30.4, 40.5), which rounds to (30, 41), the place the tests expect.
        return {.role = "AXTextField",
                .identifier = "to",
                .position = AccessibilityPoint{windowOrigin.x + 30.4, windowOrigin.y + 40.5},
                .size = AccessibilityPoint{200, 24},
                .window = std::move(in)};
    }

    MacDestinationLease captureNow() {
        auto lease = reader.capture();
        EXPECT_TRUE(lease.has_value());
        // The expectation above doesn't stop the test, so a failed capture hands back an empty
        // lease here instead of reading an empty optional.
        return lease.value_or(MacDestinationLease{});
    }

    // The check's answer; exactly one line was written and it is `line`.
    bool check(const MacDestinationLease& lease, const std::string& line) {
        // Lines from earlier checks in the same test are dropped first, otherwise the comparison
        // below would count them as well.
        log.sink().clear();
        const bool current = reader.isStillCurrent(lease);
        const auto lines = log.sink().messages("destination-lease");
        // Comparing the whole list makes a missing line, a second line and a different text all
        // fail.
        EXPECT_EQ(lines, std::vector<std::string>{line});
        return current;
    }

    const RunningApplication mail{4242, "org.example.Mail", "Mail"};
    ScopedMemoryLog log;
    testing::FakeAccessibility accessibility;
    testing::FakeWorkspace workspace;
    ManualClock clock;
    // Declared after the fakes and the clock it is built from, because members are initialised in
    // declaration order. It works on those very objects: a test changes a fake or advances the
    // clock and the reader's next step sees it.
    MacDestinationLeaseReader reader{accessibility, workspace, clock};
    AccessibilityElementRef window;
    AccessibilityElementRef otherWindow;
    AccessibilityElementRef field;
};

TEST_F(DestinationLease, CaptureReadsTheApplicationTheElementItsWindowAndItsDescriptor) {
    const auto lease = captureNow();
    EXPECT_EQ(lease.processID, 4242);
    EXPECT_EQ(lease.bundleID, "org.example.Mail");
    EXPECT_EQ(lease.appName, "Mail");
    // Both references are dereferenced in the next two lines, so the test must stop here if either
    // is missing.
    ASSERT_TRUE(lease.focusedElement && lease.focusedWindow);
    EXPECT_TRUE(lease.focusedElement->isSameElement(*field));
    EXPECT_TRUE(lease.focusedWindow->isSameElement(*window));
    // No subrole on this desktop: the empty string. 30.4 and 40.5 round to 30 and 41.
    EXPECT_EQ(lease.descriptor, (Descriptor{"AXTextField", "", "to", Frame{30, 41, 200, 24}}));

    // Without a readable window there is no frame.
    const auto loose = accessibility.addField({.role = "AXTextField", .identifier = "to",
                                               .position = AccessibilityPoint{1, 1}, .size = AccessibilityPoint{5, 5}});
    // This field has a readable position and size. Only its missing window takes the frame away,
    // since there is no origin to measure from; the lease itself is still captured.
    accessibility.focus(loose);
    const auto unwindowed = captureNow();
    EXPECT_FALSE(unwindowed.focusedWindow);
    EXPECT_EQ(unwindowed.descriptor, (Descriptor{"AXTextField", "", "to", std::nullopt}));
}

// One bad reading removes the whole frame, not just the affected number. The height of -0.25 shows
// that the sign is judged before rounding, as it would otherwise round to zero and pass.
TEST_F(DestinationLease, FrameIsAbsentForANegativeSizeAnUnreadableReadingOrAnOutOfRangeCoordinate) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeField&)> change;
    };
    const Case cases[] = {
        {"negative width", [](auto& f) { f.size->x = -1; }},
        {"negative height", [](auto& f) { f.size->y = -0.25; }},
        {"no position", [](auto& f) { f.position.reset(); }},
        {"no size", [](auto& f) { f.size.reset(); }},
        {"x beyond 10,000,000 from the window", [](auto& f) { f.position->x = windowOrigin.x + 10'000'001; }},
        {"height not finite", [](auto& f) { f.size->y = std::numeric_limits<double>::infinity(); }},
    };
    for (const auto& c : cases) {
        // Each case breaks its own copy and adds it as a new element, so the fixture's field stays
        // intact for the control reading at the end.
        auto broken = toField(window);
        c.change(broken);
        const auto element = accessibility.addField(broken);
        EXPECT_FALSE(reader.frameInWindow(*element, *window)) << c.name;
    }
    const auto unplaced = accessibility.addField({.role = "AXWindow"});
    EXPECT_FALSE(reader.frameInWindow(*field, *unplaced)) << "window without position";
    // The same call with intact elements does give a frame, so the absences above come from the
    // changes and not from the setup.
    EXPECT_EQ(reader.frameInWindow(*field, *window), (Frame{30, 41, 200, 24}));
}

// Each case captures a lease, then changes the desktop or the lease, then checks. The two
// application answers carry no exactElement part. The element answers do, and it tells whether the
// focus is on the leased reference itself or on an element compared by its descriptor.
TEST_F(DestinationLease, EveryAnswerOfTheCheckWritesItsOneLine) {
    struct Case {
        const char* name;
        // Runs after the capture. It gets the lease because a few cases remove something from it,
        // such as the bundle, the identifier or the window.
        std::function<void(MacDestinationLease&)> change;
        bool current;
        const char* line;
    };
    // A "To" field re-created in the same window (a new reference), changed by `change`, takes the focus.
    const auto refocus = [this](std::function<void(testing::FakeField&)> change) {
        auto recreated = toField(window);
        change(recreated);
        // Adding the field makes a new reference even when nothing was changed, so these cases
        // can't pass as the exact element and must go through the descriptor rule.
        accessibility.focus(accessibility.addField(recreated));
    };
    const Case cases[] = {
        {"same element", [](auto&) {}, true, "validation=current exactElement=true"},
        {"no frontmost application", [this](auto&) { workspace.setFrontmost(std::nullopt); }, false,
         "validation=app-unavailable"},
        {"another application", [this](auto&) { workspace.setFrontmost(RunningApplication{5151, "org.example.Chat", "Chat"}); },
         false, "validation=app-changed"},
        {"same process, another bundle",
         [this](auto&) { workspace.setFrontmost(RunningApplication{4242, "org.example.Other", "Mail"}); }, false,
         "validation=app-changed"},
        {"same process, bundle now unknown",
         [this](auto&) { workspace.setFrontmost(RunningApplication{4242, std::nullopt, "Mail"}); }, false,
         "validation=app-changed"},
        {"leased without bundle: only the process counts",
         [this](auto& l) {
             // With no bundle in the lease there is nothing to compare, so process 4242 alone
             // decides. In the case before, the lease does have a bundle and an unknown one in
             // front counts as another application.
             l.bundleID.reset();
             workspace.setFrontmost(RunningApplication{4242, std::nullopt, std::nullopt});
         },
         true, "validation=current exactElement=true"},
        {"same field re-created", [refocus](auto&) { refocus([](auto&) {}); }, true,
         "validation=current exactElement=false"},
        {"re-created half a point off each way",
         [refocus](auto&) {
             // The new frame is (31, 40, 201, 24) against the leased (30, 41, 200, 24). No field
             // is more than one off, so it matches.
             refocus([](auto& f) {
                 f.position->x += 0.5; // 30.9 rounds to 31
                 f.position->y -= 0.5; // 40.0 stays 40
                 f.size->x += 0.5;     // 200.5 rounds to 201
             });
         },
         true, "validation=current exactElement=false"},
        {"window and field moved together",
         [this, refocus](auto&) {
             // The field's new place less the window's new origin is again (30.4, 40.5). Moving a
             // window therefore doesn't end a lease.
             accessibility.setPosition(window, AccessibilityPoint{400, 300});
             refocus([](auto& f) { f.position = AccessibilityPoint{430.4, 340.5}; });
         },
         true, "validation=current exactElement=false"},
        {"re-created two points lower", [refocus](auto&) { refocus([](auto& f) { f.position->y += 2; }); }, false,
         "validation=element-changed exactElement=false"},
        {"another field", [refocus](auto&) { refocus([](auto& f) { f.identifier = "subject"; }); }, false,
         "validation=element-changed exactElement=false"},
        {"no identifier",
         [refocus](auto& l) {
             // The leased identifier and the new field's are now both missing. Role, window and
             // frame still agree, yet without an identifier a new reference is refused.
             l.descriptor.identifier.clear();
             refocus([](auto& f) { f.identifier.reset(); });
         },
         false, "validation=element-changed exactElement=false"},
        {"equal field in another window",
         [this](auto&) { accessibility.focus(accessibility.addField(toField(otherWindow))); }, false,
         "validation=element-changed exactElement=false"},
        {"leased without window",
         [refocus](auto& l) {
             // The new field is equal in every descriptor value, but with no leased window it
             // can't be shown to be in the same one.
             l.focusedWindow.reset();
             refocus([](auto&) {});
         },
         false, "validation=element-changed exactElement=false"},
        {"negative width: no frame, no match",
         [refocus](auto&) { refocus([](auto& f) { f.size->x = -1; }); },
         false, "validation=element-changed exactElement=false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous case did, and must come before the capture. With the window
        // left at (400, 300), for instance, the field would be leased at x -270, since 130.4 - 400
        // is -269.6.
        workspace.setFrontmost(mail);
        accessibility.setPosition(window, windowOrigin);
        accessibility.focus(field);
        auto lease = captureNow();
        c.change(lease);
        EXPECT_EQ(check(lease, c.line), c.current);
    }
}

TEST_F(DestinationLease, CaptureTriesThreeTimes25msApartAndACancelledPauseEndsIt) {
    // Untrusted throughout: three attempts, two pauses, then nothing.
    accessibility.setTrusted(false);
    // The capture sleeps on the manual clock, so it runs on another thread while this one moves
    // the time.
    auto failing = std::async(std::launch::async, [this] { return reader.capture(); });
    for (int pause = 0; pause < 2; ++pause) {
        // Time may only move once the capture is asleep. Advanced earlier, the 25 ms would pass
        // before the pause began and the capture would go on waiting.
        ASSERT_TRUE(clock.waitForSleepers(1));
        clock.advance(24ms);
        EXPECT_EQ(clock.pendingSleepers(), 1u) << "a pause lasts 25 ms";
        clock.advance(1ms);
    }
    EXPECT_FALSE(failing.get().has_value());
    // No pause follows the third attempt: the capture gives up at once.
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_EQ(accessibility.calls().size(), 0u) << "nothing is read without trust";

    // Focus appears only before the third attempt: it is leased.
    accessibility.setTrusted(true);
    accessibility.setFocus({nullptr, AccessibilityError::noValue});
    auto late = std::async(std::launch::async, [this] { return reader.capture(); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(25ms);
    ASSERT_TRUE(clock.waitForSleepers(1));
    // Set while the second pause is still running, so the first two attempts found no focus and
    // the third is the one that succeeds.
    accessibility.focus(field);
    clock.advance(25ms);
    const auto lease = late.get();
    ASSERT_TRUE(lease.has_value());
    EXPECT_TRUE(lease->focusedElement->isSameElement(*field));

    // No frontmost application, then the take is abandoned during the pause.
    workspace.setFrontmost(std::nullopt);
    std::stop_source stop;
    auto cancelled = std::async(std::launch::async, [this, token = stop.get_token()] { return reader.capture(token); });
    ASSERT_TRUE(clock.waitForSleepers(1));
    workspace.setFrontmost(mail); // would succeed at the next attempt
    // The clock is not advanced, so only the stop request can end this pause. As Mail is in front
    // again, a further attempt would have returned a lease; the empty result shows that none was
    // made.
    stop.request_stop();
    EXPECT_FALSE(cancelled.get().has_value());
}

TEST_F(DestinationLease, AnUnreadableFocusIsReadThreeTimes25msApartBeforeItCountsAsGone) {
    workspace.setFrontmost(mail);
    accessibility.focus(field);
    const auto lease = captureNow();
    // `returnsBeforeRead`: the read (2 or 3) before which the field has the focus again; 0: never.
    for (const int returnsBeforeRead : {2, 3, 0}) {
        SCOPED_TRACE(returnsBeforeRead);
        // The first read fails with this error as soon as the check starts. The check must pause
        // and read again before it answers.
        accessibility.setFocus({nullptr, AccessibilityError::cannotComplete});
        log.sink().clear();
        // The lease is captured by reference, which holds because the result is collected before
        // the loop goes round and before the lease goes out of scope.
        auto checked = std::async(std::launch::async, [this, &lease] { return reader.isStillCurrent(lease); });
        // Counts from 2 because the first read comes before any pause. With 2 the check ends after
        // one pause, with 3 after two, and with 0 both pauses pass and the third read fails as
        // well.
        for (int read = 2; read <= 3; ++read) {
            ASSERT_TRUE(clock.waitForSleepers(1));
            if (read == returnsBeforeRead) accessibility.focus(field);
            clock.advance(24ms);
            EXPECT_EQ(clock.pendingSleepers(), 1u) << "a pause lasts 25 ms";
            clock.advance(1ms);
            // The read that follows finds the field, so no further pause comes and waiting for
            // another sleeper would be in vain.
            if (read == returnsBeforeRead) break;
        }
        EXPECT_EQ(checked.get(), returnsBeforeRead != 0);
        // The failed reads in between write nothing: one line stands for the whole check, and a
        // focus regained on the way is reported like one that was never lost.
        EXPECT_EQ(log.sink().messages("destination-lease"),
                  std::vector<std::string>{returnsBeforeRead ? "validation=current exactElement=true"
                                                             : "validation=focus-unavailable"});
        EXPECT_EQ(clock.pendingSleepers(), 0u);
    }
}

} // namespace
} // namespace scrivet
