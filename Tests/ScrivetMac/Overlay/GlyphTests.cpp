#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/Overlay/GlyphModels.hpp"
#include "ScrivetMac/Overlay/GlyphWidgets.hpp"
#include "GlyphWidgetFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace scrivet {
namespace {

using namespace std::chrono_literals;
using Kind = StatusOrbGlyph::Kind;

using testsupport::seconds;

TEST(OverlayGlyphs, EachStageHasItsGlyph) {
    struct Case {
        OrbStage stage;
        StatusOrbGlyph glyph;
    };
    const Case cases[] = {
        {OrbStage::listening, {Kind::recording, "stop.fill", 12}},
        {OrbStage::cleaning, {Kind::spinner, {}, 0}},
        {OrbStage::transcribing, {Kind::spinner, {}, 0}},
        {OrbStage::inserted, {Kind::glyph, "checkmark", 15}},
        {OrbStage::copiedToClipboard, {Kind::glyph, "doc.on.clipboard.fill", 13}},
        {OrbStage::error, {Kind::glyph, "exclamationmark.triangle.fill", 14}},
        {OrbStage::modeChanged, {Kind::glyph, "wand.and.stars", 14}},
        {OrbStage::idle, {Kind::mic, "mic.fill", 13}},
        {OrbStage::preparing, {Kind::preparing, "mic.fill", 13}},
        {OrbStage::saved, {Kind::glyph, "checkmark.circle.fill", 15}},
        {OrbStage::kept, {Kind::glyph, "clock.arrow.circlepath", 14}},
        {OrbStage::noSpeech, {Kind::glyph, "mic.fill", 14}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusOrb::glyph(c.stage), c.glyph) << int(c.stage);
        // Every named symbol is one we draw.
        if (!c.glyph.symbol.empty()) {
            ASSERT_TRUE(symbolNamed(c.glyph.symbol)) << c.glyph.symbol;
            EXPECT_FALSE(symbolPath(*symbolNamed(c.glyph.symbol), c.glyph.symbolSize).isEmpty());
        }
    }
    // The compact idle orb: a 24-point tile with a 10-point microphone in a 28-point frame.
    EXPECT_EQ(StatusOrb::frame(true), 28);
    EXPECT_EQ(StatusOrb::micTile(true), 24);
    EXPECT_EQ(StatusOrb::micSymbol(true), 10);
    EXPECT_EQ(StatusOrb::frame(false), 44);
    EXPECT_EQ(StatusOrb::ink(ColorScheme::dark), (RGBA{DS::kDarkInk, DS::kDarkInk, DS::kDarkInk, 1}));
    EXPECT_EQ(PreparingDots::color(ColorScheme::dark), (RGBA{1, 1, 1, 0.5}));
    EXPECT_NEAR(StatusOrb::glowScale(1), 1.5, 1e-12);
    EXPECT_NEAR(StatusOrb::tileScale(1), 1.16, 1e-12);
}

TEST(OverlayGlyphs, AnimationPhasesWithAndWithoutReduceMotion) {
    // The pulse ring leaves the tile every 1.4 s, growing to 1.7 and fading out.
    EXPECT_EQ(PulseRing::look(0, false), (RingLook{34, 1, 0.5, 0.35}));
    const auto mid = PulseRing::look(0.7, false);
    EXPECT_GT(mid.scale, 1.35); // ease-out: past half way at half time
    EXPECT_LT(mid.opacity, 0.25);
    EXPECT_EQ(PulseRing::look(1.4, false), PulseRing::look(0, false));
    EXPECT_NEAR(PulseRing::look(1.3999, false).scale, 1.7, 1e-3);
    // Reduce motion: a steady 40-point ring that fades in to 0.5 over 0.3 s.
    EXPECT_EQ(PulseRing::look(0, true), (RingLook{40, 1, 1, 0.25}));
    EXPECT_EQ(PulseRing::look(0.3, true), (RingLook{40, 1, 1, 0.5}));
    EXPECT_EQ(PulseRing::look(9, true), (RingLook{40, 1, 1, 0.5}));

    // The spinner turns once every 0.9 s, reduce motion or not.
    EXPECT_NEAR(SpinnerArc::angle(0.45), std::numbers::pi, 1e-9);
    EXPECT_NEAR(SpinnerArc::angle(0.9 + 0.225), std::numbers::pi / 2, 1e-9);

    // The preparing orb breathes out and back every 0.7 s; still with reduce motion.
    EXPECT_EQ(PreparingOrb::look(0, false), (BreathLook{0.94, 0.55, 0.6}));
    const auto out = PreparingOrb::look(0.7, false);
    EXPECT_NEAR(out.tileScale, 1.06, 1e-9);
    EXPECT_NEAR(out.tileOpacity, 0.85, 1e-9);
    EXPECT_NEAR(out.symbolOpacity, 0.9, 1e-9);
    EXPECT_NEAR(PreparingOrb::look(1.05, false).tileScale, 1.0, 1e-9); // half way back
    EXPECT_NEAR(PreparingOrb::look(1.4, false).tileScale, 0.94, 1e-9);
    EXPECT_EQ(PreparingOrb::look(0.35, true), (BreathLook{1.0, 0.7, 0.8}));

    // The dots pulse in a wave: dot 2 lags dot 0 by 0.36 s.
    for (double t : {0.4, 0.55, 0.9, 1.3}) {
        const auto now = PreparingDots::look(t, false);
        const auto earlier = PreparingDots::look(t - 0.36, false);
        EXPECT_NEAR(now[2].scale, earlier[0].scale, 1e-9) << t;
        EXPECT_NEAR(now[1].opacity, PreparingDots::look(t - 0.18, false)[0].opacity, 1e-9) << t;
    }
    const auto start = PreparingDots::look(0.1, false);
    EXPECT_EQ(start[1], (DotLook{0.5, 0.3}));
    EXPECT_NEAR(PreparingDots::look(0.6, false)[0].scale, 1.0, 1e-9);
    EXPECT_NEAR(PreparingDots::look(0.6, false)[0].opacity, 0.9, 1e-9);
    for (const auto& dot : PreparingDots::look(0.5, true)) EXPECT_EQ(dot, (DotLook{1.0, 0.6}));

    // The level eases towards each new value in 0.09 s.
    EasedLevel level;
    level.set(1, 10);
    EXPECT_EQ(level.at(10), 0);
    EXPECT_GT(level.at(10.045), 0.5);
    EXPECT_EQ(level.at(10.09), 1);
    level.set(0, 10.045 + 0.09);
    EXPECT_EQ(level.at(10.045 + 0.09), 1);
}

using GlyphWidgetTest = testsupport::OverlayWidgetTest;

TEST_F(GlyphWidgetTest, AGlyphStartsItsAnimationWhenItAppears) {
    StatusOrbWidget orb(clock, mainQueue, appearance);
    orb.setStage(OrbStage::listening);
    orb.show();
    clock.advance(1s);
    EXPECT_NEAR(orb.elapsed(), 1.0, 1e-9);
    // The level and a stage with the same glyph keep the animation going.
    orb.setLevel(0.5f);
    orb.setStage(OrbStage::listening);
    EXPECT_NEAR(orb.elapsed(), 1.0, 1e-9);
    orb.setStage(OrbStage::transcribing);
    EXPECT_EQ(orb.elapsed(), 0);
    // The recording orb fades out with the snappy spring as the spinner fades in.
    EXPECT_EQ(orb.leavingStage(), OrbStage::listening);
    clock.advance(100ms);
    EXPECT_EQ(orb.leavingStage(), OrbStage::listening);
    EXPECT_GT(StatusOrb::stageTransition(0.1), 0.3);
    EXPECT_LT(StatusOrb::stageTransition(0.1), 1.0);
    clock.advance(200ms);
    EXPECT_FALSE(orb.leavingStage());
    orb.setStage(OrbStage::cleaning); // the same spinner
    EXPECT_NEAR(orb.elapsed(), 0.3, 1e-9);
    EXPECT_FALSE(orb.leavingStage());
    // Shown again: a new appearance.
    orb.hide();
    clock.advance(2s);
    orb.show();
    EXPECT_EQ(orb.elapsed(), 0);
    // A stage set before the orb is shown appears without a fade.
    StatusOrbWidget hidden(clock, mainQueue, appearance);
    hidden.setStage(OrbStage::error);
    EXPECT_FALSE(hidden.leavingStage());
}

TEST_F(GlyphWidgetTest, GlyphsMatchTheirReferenceRenderings) {
    struct Shot {
        const char* name;
        OrbStage stage;
        bool compact;
        float level;
    };
    const Shot shots[] = {
        {"orb-listening", OrbStage::listening, false, 0.6f}, {"orb-transcribing", OrbStage::transcribing, false, 0},
        {"orb-inserted", OrbStage::inserted, false, 0},     {"orb-copied", OrbStage::copiedToClipboard, false, 0},
        {"orb-error", OrbStage::error, false, 0},           {"orb-mode-changed", OrbStage::modeChanged, false, 0},
        {"orb-idle", OrbStage::idle, false, 0},             {"orb-idle-compact", OrbStage::idle, true, 0},
        {"orb-preparing", OrbStage::preparing, false, 0},   {"orb-saved", OrbStage::saved, false, 0},
        {"orb-kept", OrbStage::kept, false, 0},             {"orb-no-speech", OrbStage::noSpeech, false, 0},
    };
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        const std::string suffix = scheme == ColorScheme::dark ? "-dark" : "-light";
        for (const auto& shot : shots) {
            StatusOrbWidget orb(clock, mainQueue, appearance);
            orb.setStage(shot.stage);
            orb.setCompact(shot.compact);
            orb.setLevel(shot.level);
            // Part-way through every animation: the ring half grown, the spinner a quarter turned.
            clock.advance(seconds(0.35));
            for (const double ratio : {1.0, 2.0})
                EXPECT_TRUE(testsupport::matchesSnapshot(orb, SCRIVET_OVERLAY_SNAPSHOTS, shot.name + suffix, ratio));
        }
        // Mid-way from the recording orb to the spinner.
        StatusOrbWidget changing(clock, mainQueue, appearance);
        changing.setStage(OrbStage::listening);
        changing.show();
        clock.advance(1s);
        changing.setStage(OrbStage::transcribing);
        clock.advance(seconds(0.06));
        for (const double ratio : {1.0, 2.0})
            EXPECT_TRUE(testsupport::matchesSnapshot(changing, SCRIVET_OVERLAY_SNAPSHOTS, "orb-listening-to-transcribing" + suffix, ratio));
        PreparingDotsWidget dots(clock, mainQueue, appearance);
        clock.advance(seconds(0.45));
        for (const double ratio : {1.0, 2.0})
            EXPECT_TRUE(testsupport::matchesSnapshot(dots, SCRIVET_OVERLAY_SNAPSHOTS, "preparing-dots" + suffix, ratio));
    }
}

} // namespace
} // namespace scrivet
