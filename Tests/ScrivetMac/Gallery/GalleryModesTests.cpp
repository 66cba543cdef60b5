/*
 * Checks how a gallery launch is read and how it announces its windows. The arguments select a
 * mode, the environment may force a colour scheme, and the mode determines a delay after which one
 * line per window goes to a stream. A manual clock and a run loop driven by the test stand in for
 * real time, so the delays are checked to the millisecond. The handle returned for the scheduled
 * lines has to be kept, because dropping it cancels them.
 */
#include "ScrivetMac/Gallery/GalleryModes.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Json.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace scrivet {
namespace {

using namespace std::chrono_literals;

TEST(GalleryModesTest, TheFirstModeWordOfTheTableWinsWhereverItStands) {
    struct Case {
        std::vector<std::string> arguments;
        GalleryMode mode;
    };
    // Rank decides, not position: "settings" outranks "slate" although it stands after it, and
    // "commandbar" outranks "polishpreview". With no matching word the result is the hud, which is
    // also why a misspelt mode raises no error.
    const std::vector<Case> cases{
        {{"--gallery"}, GalleryMode::hud},
        {{"--gallery", "dashboard"}, GalleryMode::dashboard},
        {{"settings", "--gallery"}, GalleryMode::dashboard},
        {{"--gallery", "slate", "settings"}, GalleryMode::dashboard},
        {{"--gallery", "onboarding", "signin"}, GalleryMode::signIn},
        {{"--gallery", "polishpreview", "commandbar"}, GalleryMode::commandBar},
        {{"--gallery", "polishpreview", "onboarding"}, GalleryMode::onboarding},
        {{"--gallery", "polishpreview"}, GalleryMode::polishPreview},
        {{"--gallery", "slate"}, GalleryMode::slate},
        // Whole arguments only, in their exact case.
        {{"--gallery", "Slate", "--slate", "slate=1", "signin "}, GalleryMode::hud},
        {{"--gallery", "hud"}, GalleryMode::hud},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& argument : c.arguments) line += argument + " ";
        EXPECT_EQ(GalleryModes::mode(c.arguments), c.mode) << line;
    }
}

TEST(GalleryModesTest, OnlyTheExactWordDarkForcesTheDarkScheme) {
    struct Case {
        ProcessEnvironment environment;
        std::optional<ColorScheme> scheme;
    };
    // A missing variable forces nothing, while a present one forces a scheme: dark for the exact
    // word, light for the other values here, without trimming or case folding.
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{{"SCRIVET_APPEARANCE", "dark"}}, ColorScheme::dark},
        {{{"SCRIVET_APPEARANCE", "Dark"}}, ColorScheme::light},
        {{{"SCRIVET_APPEARANCE", "DARK"}}, ColorScheme::light},
        {{{"SCRIVET_APPEARANCE", " dark"}}, ColorScheme::light},
        {{{"SCRIVET_APPEARANCE", "light"}}, ColorScheme::light},
        {{{"SCRIVET_APPEARANCE", ""}}, ColorScheme::light},
        {{{"OTHER", "dark"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(GalleryModes::forcedScheme(c.environment), c.scheme);
}

// Records what reaches it and every flush.
class RecordingBuffer final : public std::stringbuf {
public:
    int flushes = 0;
    // A copy of the text as it stood at the latest flush, which shows that both lines were written
    // before it.
    std::string textAtFlush;

protected:
    // Called by the stream when it is flushed. Returning 0 reports success; -1 would set the
    // stream's bad bit and stop later output.
    int sync() override {
        ++flushes;
        textAtFlush = str();
        return 0;
    }
};

struct LinesRig {
    ManualClock clock{*Iso8601::parse("2026-03-01T12:00:00Z")};
    RunLoop mainQueue;
    RecordingBuffer buffer;
    std::ostream out{&buffer};
    // The clock moves first and the loop is drained after it, so that work which came due has run
    // before the test looks at the buffer.
    void advance(Duration by) {
        clock.advance(by);
        mainQueue.runUntilIdle();
    }
};

TEST(GalleryModesTest, EachModesLinesComeAfterItsDelayInOrderWithOneFlush) {
    struct Case {
        GalleryMode mode;
        Duration delay;
    };
    const std::vector<Case> cases{
        {GalleryMode::dashboard, 800ms}, {GalleryMode::slate, 800ms},        {GalleryMode::signIn, 600ms},
        {GalleryMode::onboarding, 800ms}, {GalleryMode::commandBar, 700ms}, {GalleryMode::polishPreview, 700ms},
        {GalleryMode::hud, 1600ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ASSERT_EQ(GalleryModes::lineDelay(c.mode), c.delay);
        LinesRig rig;
        std::uint64_t laterID = 7;
        const auto timer = printWindowLinesAfter(
            rig.clock, rig.mainQueue, GalleryModes::lineDelay(c.mode),
            {{"COMMANDBAR_0", [] { return std::uint64_t(4194311); }}, {"COMMANDBAR_1", [&] { return laterID; }}},
            rig.out);
        // One millisecond short, for example 799 ms for the dashboard: neither text nor a flush
        // may have come yet.
        rig.advance(c.delay - 1ms);
        EXPECT_EQ(rig.buffer.str(), "");
        EXPECT_EQ(rig.buffer.flushes, 0);
        // The largest 64-bit value also catches a signed conversion, which would print -1.
        laterID = 18446744073709551615u; // read when printed, not when scheduled
        rig.advance(1ms);
        const std::string expected = "COMMANDBAR_0_WINDOW_ID=4194311\nCOMMANDBAR_1_WINDOW_ID=18446744073709551615\n";
        EXPECT_EQ(rig.buffer.str(), expected);
        EXPECT_EQ(rig.buffer.flushes, 1);
        EXPECT_EQ(rig.buffer.textAtFlush, expected);
        rig.advance(10s);
        EXPECT_EQ(rig.buffer.str(), expected);
    }
}

TEST(GalleryModesTest, LinesOfAGalleryGoneBeforeTheirDelayAreNeverPrinted) {
    LinesRig rig;
    auto timer = printWindowLinesAfter(rig.clock, rig.mainQueue, 800ms,
                                       {{"GALLERY", [] { return std::uint64_t(1); }}}, rig.out);
    rig.advance(400ms);
    // Dropped at 400 ms of 800 ms; the 2 s that follow pass the due time and must print nothing.
    timer.reset();
    rig.advance(2s);
    EXPECT_EQ(rig.buffer.str(), "");
}

} // namespace
} // namespace scrivet
