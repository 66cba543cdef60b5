/*
 * Pins the values of the design tokens and the small rules that choose between them: ink tones,
 * fonts, motion curves, button looks, glass, gradients, the brand mark and the desktop's
 * appearance settings. Most checks call pure functions and compare with numbers written out here,
 * so a deliberate design change has to be made in both places. Exact comparison is used where a
 * value is copied or chosen, and a tolerance where it is computed or rounded. Only the font test
 * needs the offscreen application.
 */
#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "Platform/Linux/Appearance/DesktopAppearanceRules.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>


#include <cmath>
#include <string>
#include <vector>

namespace scrivet {
namespace {

// Written as divisions because the tones are compared exactly; a rounded decimal such as 0.102 for
// 26/255 would not be equal. The light ink has slightly more blue, 244 against 242.
constexpr double kDark = 26.0 / 255, kLight = 242.0 / 255, kLightBlue = 244.0 / 255;

struct ToneCase {
    const char* name;
    InkTone tone;
    RGBA light;
    RGBA dark;
};

TEST(DesignTokens, EveryInkToneResolvesToItsValuesPerScheme) {
    const std::vector<ToneCase> cases = {
        {"ink100", DS::ink100, {kDark, kDark, kDark, 1.0}, {kLight, kLight, kLightBlue, 1.0}},
        {"ink70", DS::ink70, {kDark, kDark, kDark, 0.70}, {kLight, kLight, kLightBlue, 0.72}},
        {"ink45", DS::ink45, {kDark, kDark, kDark, 0.45}, {kLight, kLight, kLightBlue, 0.48}},
        {"ink28", DS::ink28, {kDark, kDark, kDark, 0.28}, {kLight, kLight, kLightBlue, 0.30}},
        {"ink14", DS::ink14, {kDark, kDark, kDark, 0.14}, {kLight, kLight, kLightBlue, 0.16}},
        {"ink10", DS::ink10, {kDark, kDark, kDark, 0.10}, {kLight, kLight, kLightBlue, 0.12}},
        {"ink08", DS::ink08, {kDark, kDark, kDark, 0.08}, {kLight, kLight, kLightBlue, 0.09}},
        {"ink05", DS::ink05, {kDark, kDark, kDark, 0.05}, {kLight, kLight, kLightBlue, 0.06}},
        {"inkInverse", DS::inkInverse, {kLight, kLight, kLightBlue, 1.0}, {kDark, kDark, kDark, 1.0}},
        {"strokeStrong", DS::strokeStrong, {kDark, kDark, kDark, 0.14}, {kLight, kLight, kLightBlue, 0.16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tone.resolve(ColorScheme::light), c.light);
        EXPECT_EQ(c.tone.resolve(ColorScheme::dark), c.dark);
    }
    // The Qt colour keeps the components to 8 bits: 26 and 242 exactly.
    EXPECT_EQ(qColor(DS::ink70, ColorScheme::light).rgba(), qRgba(26, 26, 26, 179));
    // Here rgb() leaves out the alpha, while the line above uses rgba() to check it too: 0.70 of
    // 255 is 178.5, which is stored as 179.
    EXPECT_EQ(qColor(DS::ink100, ColorScheme::dark).rgb(), qRgb(242, 242, 244));
}

TEST(DesignTokens, InverseInkReadsOnTheInkFillInBothSchemes) {
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        const auto fill = qColor(DS::ink100, scheme), text = qColor(DS::inkInverse, scheme);
        // Lightness runs from 0 to 255. The dark ink is at 26 and the light one at about 243, a
        // distance of 217, so the limit of 200 leaves little room for softening either tone.
        EXPECT_GT(std::abs(fill.lightness() - text.lightness()), 200);
    }
    // The distance above would be the same with the schemes swapped; these two lines fix which
    // scheme has the dark ink.
    EXPECT_LT(qColor(DS::ink100, ColorScheme::light).lightness(), 40);
    EXPECT_GT(qColor(DS::ink100, ColorScheme::dark).lightness(), 200);
}

TEST(DesignTokens, FontsAreTheRoundedFamilyAtTheirSizesAndWeights) {
    testsupport::offscreenApplication();
    // Comes after the application is created, since Qt's font database needs one, and before the
    // family name is checked below.
    EXPECT_TRUE(loadDesignFonts());
    const std::vector<std::pair<FontToken, FontToken>> cases = {
        {DS::Font::display, {30, FontWeight::bold}},    {DS::Font::title, {17, FontWeight::semibold}},
        {DS::Font::section, {13, FontWeight::semibold}}, {DS::Font::body, {15, FontWeight::medium}},
        {DS::Font::callout, {13, FontWeight::medium}},  {DS::Font::label, {11, FontWeight::semibold}},
        {DS::Font::caption, {11, FontWeight::medium}},
    };
    for (const auto& [token, expected] : cases) {
        EXPECT_EQ(token, expected);
        // The token's size becomes pixels, not points, so text does not grow with the screen's
        // logical DPI. The weight is compared as a number and has to match Qt's own scale.
        const auto font = qFont(token);
        EXPECT_EQ(font.pixelSize(), int(expected.size));
        EXPECT_EQ(int(font.weight()), int(expected.weight));
        EXPECT_EQ(font.family().toStdString(), "Quicksand");
    }
    const auto label = labelStyleFont();
    EXPECT_EQ(label.letterSpacingType(), QFont::AbsoluteSpacing);
    // 0.8 is 51.2 steps of 1/64, so Qt holds 51/64, or about 0.797, which is within the one step
    // allowed.
    EXPECT_NEAR(label.letterSpacing(), 0.8, 1.0 / 64); // Qt keeps 1/64 steps
    // Full case mapping, not byte by byte.
    EXPECT_EQ(labelStyleText("straße · élan").toStdString(), "STRASSE · ÉLAN");
}

TEST(DesignTokens, MotionCurvesRunFromZeroToOneAtTheirSpeeds) {
    for (const auto& animation : {DS::Motion::snappy, DS::Motion::smooth, DS::Motion::level, DS::Motion::success}) {
        // Every curve must start exactly at 0, or a motion would jump on its first frame. The end
        // is only approximate because a spring approaches its target without a fixed duration.
        EXPECT_EQ(animation.progress(0), 0);
        EXPECT_NEAR(animation.progress(2.0), 1.0, 1e-3);
    }
    // Ease-out: ahead of linear at every inner point, done at its duration.
    for (double t : {0.02, 0.05, 0.11, 0.2}) EXPECT_GT(DS::Motion::smooth.progress(t), t / 0.22);
    EXPECT_DOUBLE_EQ(DS::Motion::smooth.progress(0.22), 1.0);
    EXPECT_DOUBLE_EQ(DS::Motion::level.progress(0.09), 1.0);
    // 0.045 is half of the duration of 0.09, so the curve must equal its own Bézier at 0.5; this
    // shows that time is scaled by the duration before the curve is applied.
    EXPECT_NEAR(DS::Motion::level.progress(0.045), cubicBezier(0, 0, 0.58, 1, 0.5), 1e-12);
    // The success spring is bouncier (damping 0.55) than snappy (0.82): it overshoots further.
    double snappyPeak = 0, successPeak = 0;
    // Peaks are searched in steps of a millisecond. For a spring starting at rest, the overshoot
    // is exp(-πζ/√(1-ζ²)): about 0.011 at damping 0.82 and 0.126 at 0.55, hence the limits of 1.03
    // and 1.1 below.
    for (double t = 0; t < 1; t += 0.001) {
        snappyPeak = std::max(snappyPeak, DS::Motion::snappy.progress(t));
        successPeak = std::max(successPeak, DS::Motion::success.progress(t));
    }
    EXPECT_GT(successPeak, 1.1);
    EXPECT_GT(snappyPeak, 1.0);
    EXPECT_LT(snappyPeak, 1.03);
    // The timing curves at their control points' symmetry: ease-in-out is 0.5 at half time.
    EXPECT_NEAR(cubicBezier(0.42, 0, 0.58, 1, 0.5), 0.5, 1e-12);
    // These control points mirror each other about the centre, so the progress at a quarter and at
    // three quarters must add up to 1.
    EXPECT_NEAR(cubicBezier(0.42, 0, 0.58, 1, 0.25) + cubicBezier(0.42, 0, 0.58, 1, 0.75), 1.0, 1e-9);
}

TEST(DesignTokens, HoverScaleStaysStillWithReduceMotion) {
    struct Case {
        bool hovering, reduceMotion;
        double expected;
    };
    // The scale applies only while hovering with motion allowed. Reduced motion gives exactly 1.0,
    // not a smaller growth.
    for (const auto& c : {Case{false, false, 1.0}, Case{true, false, 1.04}, Case{true, true, 1.0}, Case{false, true, 1.0}}) {
        const HoverScale hover{1.04, c.hovering};
        EXPECT_EQ(hover.effectiveScale(c.reduceMotion), c.expected);
    }
}

TEST(DesignTokens, ButtonLooksFollowEnabledAndPressed) {
    struct Case {
        bool enabled, pressed;
        ButtonLook look;
    };
    // The first number takes its value from enabled before pressed: a disabled button stays at 0.4
    // even when pressed, not 0.75. The second follows pressed alone, so it is 0.98 in both pressed
    // rows.
    for (const auto& c : {Case{true, false, {1.0, 1.0}}, Case{true, true, {0.75, 0.98}}, Case{false, false, {0.4, 1.0}},
                          Case{false, true, {0.4, 0.98}}})
        EXPECT_EQ(InkButtonStyle::look(c.enabled, c.pressed), c.look);
    // Pressed fills with the faintest ink of the given scheme; otherwise the fill is fully
    // transparent and what lies behind shows through.
    EXPECT_EQ(HairlineButtonStyle::fill(true, ColorScheme::dark), DS::ink05.dark);
    EXPECT_EQ(HairlineButtonStyle::fill(false, ColorScheme::dark).alpha, 0);
}

TEST(DesignTokens, GlassAndGradientsHaveTheirValues) {
    // The first value passes straight into the alpha of the black fill, and the flag selects a
    // brighter, wider outline and a white glow.
    const DarkGlass clear{0, false}, glowing{0.6, true};
    EXPECT_EQ(clear.fill().alpha, 0);
    EXPECT_EQ(clear.outline(), (RGBA{1, 1, 1, 0.16}));
    EXPECT_EQ(clear.outlineWidth(), 0.5);
    EXPECT_EQ(clear.shadow(), (ShadowSpec{{0, 0, 0, 0.4}, 10, 0, 4}));
    // Glass without a glow still returns a shadow for it, only with alpha 0, so a caller needs no
    // separate case.
    EXPECT_EQ(clear.glowShadow().color.alpha, 0);
    EXPECT_EQ(glowing.fill(), (RGBA{0, 0, 0, 0.6}));
    EXPECT_EQ(glowing.outline(), (RGBA{1, 1, 1, 0.45}));
    EXPECT_EQ(glowing.outlineWidth(), 0.75);
    EXPECT_EQ(glowing.glowShadow(), (ShadowSpec{{1, 1, 1, 0.5}, 4, 0, 0}));

    EXPECT_EQ(DS::tileFill(ColorScheme::dark).stops[0].color, (RGBA{kLight, kLight, kLightBlue, 1}));
    // The decimals are 218/255 and 44/255 rounded to five places, which is why these two lines
    // have a tolerance and the others do not.
    EXPECT_NEAR(DS::tileFill(ColorScheme::dark).stops[1].color.red, 0.85490, 1e-5);
    EXPECT_NEAR(DS::tileFill(ColorScheme::light).stops[0].color.green, 0.17255, 1e-5);
    EXPECT_EQ(DS::tileFill(ColorScheme::light).stops[1].color, (RGBA{kDark, kDark, kDark, 1}));
    // The glow ends in the same colour at alpha 0, white here and black below, so only its
    // strength fades and not its hue.
    EXPECT_EQ(DS::orbGlow(ColorScheme::dark), (RadialGradientSpec{2, 34, {1, 1, 1, 0.22}, {1, 1, 1, 0}}));
    EXPECT_EQ(DS::orbGlow(ColorScheme::light), (RadialGradientSpec{2, 34, {0, 0, 0, 0.22}, {0, 0, 0, 0}}));
}

TEST(DesignTokens, BrandMarkOfSizeOneHundred) {
    const BrandMark mark{100};
    EXPECT_NEAR(mark.cornerRadius(), 22.7, 1e-12);
    EXPECT_NEAR(mark.shadow().radius, 18, 1e-12);
    EXPECT_NEAR(mark.shadow().dy, 10, 1e-12);
    const auto strokes = BrandMark::strokes(100, 100);
    // The expected coordinates are rounded to two decimals, and 0.005 is just the error that such
    // rounding can introduce.
    EXPECT_NEAR(strokes[0].x0, 21.36, 0.005);
    EXPECT_NEAR(strokes[0].y0, 44.55, 0.005);
    EXPECT_NEAR(strokes[0].x1, 73.18, 0.005);
    EXPECT_NEAR(strokes[0].y1, 22.27, 0.005);
    EXPECT_NEAR(strokes[0].width, 9.09, 0.005);
    // Each lead-in ends where its line begins.
    for (int i = 0; i < 3; ++i) {
        // Strokes 0 to 2 are the lines and 3 to 5 their lead-ins, paired by an offset of 3. The
        // ends are compared exactly because even a small gap or overlap could show where the two
        // meet.
        EXPECT_EQ(strokes[std::size_t(i + 3)].x1, strokes[std::size_t(i)].x0);
        EXPECT_EQ(strokes[std::size_t(i + 3)].y1, strokes[std::size_t(i)].y0);
    }
    EXPECT_EQ(strokes[5].opacity, 0.14);
    EXPECT_EQ(BrandMark::strokeColor(ColorScheme::light), (RGBA{1, 1, 1, 1}));
    EXPECT_EQ(BrandMark::outline(ColorScheme::dark), (RGBA{0, 0, 0, 0.18}));
}

TEST(DesktopAppearanceRules, PortalSchemeAndAnimationSettings) {
    // In the desktop portal's setting 1 prefers dark, 2 prefers light and 0 states no preference.
    // The last gives no value, just like a missing setting, so the caller can tell it from a
    // choice of light.
    EXPECT_EQ(colorSchemeFromPortal(1u), ColorScheme::dark);
    EXPECT_EQ(colorSchemeFromPortal(2u), ColorScheme::light);
    EXPECT_EQ(colorSchemeFromPortal(0u), std::nullopt);
    EXPECT_EQ(colorSchemeFromPortal(std::nullopt), std::nullopt);

    struct Case {
        const char* text;
        // Three outcomes: true for a factor of 0, false for another valid number, and no value
        // when the file does not decide.
        std::optional<bool> expected;
    };
    // The key counts only inside the [KDE] group, spaces and CRLF line ends are accepted, and the
    // last of two entries wins. A word in place of a number is treated like an absent key, not
    // like 0.
    const std::vector<Case> kde = {
        {"[KDE]\nAnimationDurationFactor=0\n", true},
        {"[KDE]\r\nAnimationDurationFactor = 0.5\r\n", false},
        {"[General]\nAnimationDurationFactor=0\n[KDE]\nSingleClick=false\n", std::nullopt},
        {"[KDE]\nAnimationDurationFactor=0\nAnimationDurationFactor=1\n", false},
        {"[KDE]\nAnimationDurationFactor=fast\n", std::nullopt},
        {"# AnimationDurationFactor=0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : kde) EXPECT_EQ(reduceMotionFromKdeGlobals(c.text), c.expected) << c.text;

    // The first source wins whenever it has a value, even a false one against a true second. The
    // second is only a fallback, and with neither the motion stays on.
    EXPECT_TRUE(reduceMotionFrom(false, false));
    EXPECT_FALSE(reduceMotionFrom(true, true));
    EXPECT_TRUE(reduceMotionFrom(std::nullopt, true));
    EXPECT_FALSE(reduceMotionFrom(std::nullopt, std::nullopt));
}

} // namespace
} // namespace scrivet
