#pragma once
// The design tokens every window draws with: ink tones per colour scheme, the rounded fonts, the motion
// curves, the two gradients, and the numbers of the shared pieces (buttons, glass, the product mark).
// Plain values without Qt; DSPainting.hpp turns them into Qt colours, fonts and drawings.
//
// Thread safety: constants and pure functions, usable from any thread.

#include "Platform/Appearance/Appearance.hpp"

#include <array>

namespace scrivet {

// An sRGB colour, every component 0 to 1.
struct RGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const RGBA&) const = default;
};

// A colour that resolves per colour scheme at every draw: light values unless the scheme is dark.
struct InkTone {
    RGBA light;
    RGBA dark;
    constexpr RGBA resolve(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    bool operator==(const InkTone&) const = default;
};

enum class FontWeight { medium = 500, semibold = 600, bold = 700 };

// A size in points (logical pixels) and a weight of the one rounded family.
struct FontToken {
    double size = 0;
    FontWeight weight = FontWeight::medium;
    bool operator==(const FontToken&) const = default;
};

// A curve of a change: a spring (response, damping fraction, blend duration) or a cubic Bézier timing
// curve over a duration. progress(t) is how far the change has gone t seconds after it started: 0 at
// the start, 1 once it is done (a spring may overshoot on the way).
struct Animation {
    enum class Kind { spring, easeOut, easeInOut, linear };
    Kind kind = Kind::linear;
    double duration = 0;        // timing curves: seconds
    double response = 0;        // springs: the period of the undamped spring, seconds
    double dampingFraction = 0; // springs: 1 is critically damped
    double blendDuration = 0;   // springs
    double progress(double seconds) const;
    bool operator==(const Animation&) const = default;
};

// The cubic Bézier timing function through (0, 0), (x1, y1), (x2, y2), (1, 1) at input x (0 to 1).
double cubicBezier(double x1, double y1, double x2, double y2, double x);

inline constexpr double smoothstep(double x) { return x * x * (3 - 2 * x); }

struct GradientStop {
    double location = 0;
    RGBA color;
    bool operator==(const GradientStop&) const = default;
};

// From the top edge to the bottom edge.
struct LinearGradientSpec {
    std::array<GradientStop, 2> stops;
    bool operator==(const LinearGradientSpec&) const = default;
};

struct RadialGradientSpec {
    double startRadius = 0;
    double endRadius = 0;
    RGBA from;
    RGBA to;
    bool operator==(const RadialGradientSpec&) const = default;
};

struct ShadowSpec {
    RGBA color;
    double radius = 0;
    double dx = 0;
    double dy = 0;
    bool operator==(const ShadowSpec&) const = default;
};

namespace DS {

inline constexpr double kDarkInk = 26.0 / 255;   // the light scheme's ink grey
inline constexpr double kLightInk = 242.0 / 255; // the dark scheme's ink red and green
inline constexpr double kLightInkBlue = 244.0 / 255;

constexpr InkTone inkTone(double lightOpacity, double darkOpacity) {
    return {{kDarkInk, kDarkInk, kDarkInk, lightOpacity}, {kLightInk, kLightInk, kLightInkBlue, darkOpacity}};
}

inline constexpr InkTone ink100 = inkTone(1.0, 1.0);
inline constexpr InkTone ink70 = inkTone(0.70, 0.72);
inline constexpr InkTone ink45 = inkTone(0.45, 0.48);
inline constexpr InkTone ink28 = inkTone(0.28, 0.30);
inline constexpr InkTone ink14 = inkTone(0.14, 0.16);
inline constexpr InkTone ink10 = inkTone(0.10, 0.12);
inline constexpr InkTone ink08 = inkTone(0.08, 0.09);
inline constexpr InkTone ink05 = inkTone(0.05, 0.06);
inline constexpr InkTone inkInverse = {{kLightInk, kLightInk, kLightInkBlue, 1.0}, {kDarkInk, kDarkInk, kDarkInk, 1.0}};
// The desktop's primary label colour, the same on every machine: black or white at 0.85.
inline constexpr InkTone ink = {{0, 0, 0, 0.85}, {1, 1, 1, 0.85}};
inline constexpr InkTone accent = ink;
// The hairline of glass surfaces.
inline constexpr InkTone strokeStrong = ink14;

namespace Font {
inline constexpr FontToken display{30, FontWeight::bold};
inline constexpr FontToken title{17, FontWeight::semibold};
inline constexpr FontToken section{13, FontWeight::semibold};
inline constexpr FontToken body{15, FontWeight::medium};
inline constexpr FontToken callout{13, FontWeight::medium};
inline constexpr FontToken label{11, FontWeight::semibold};
inline constexpr FontToken caption{11, FontWeight::medium};
// The rounded family every token uses (installed by Scripts/setup, loaded at start).
inline constexpr const char* family = "Quicksand";
} // namespace Font

namespace Motion {
inline constexpr Animation snappy{Animation::Kind::spring, 0, 0.34, 0.82, 0};
inline constexpr Animation smooth{Animation::Kind::easeOut, 0.22};
inline constexpr Animation level{Animation::Kind::easeOut, 0.09};
inline constexpr Animation success{Animation::Kind::spring, 0, 0.18, 0.55, 0};
} // namespace Motion

// Light on a dark screen, dark on a light screen; opaque, top to bottom.
LinearGradientSpec tileFill(ColorScheme scheme);
// From the centre: white (dark scheme) or black (light scheme) at 0.22, radius 2, to transparent at 34.
RadialGradientSpec orbGlow(ColorScheme scheme);

// DSLabelStyle: the label font, letter spacing 0.8, upper case.
inline constexpr double labelKerning = 0.8;

} // namespace DS

// HoverScale: `scale` while hovered and motion is allowed, else 1; changes animate with snappy.
struct HoverScale {
    double scale = 1;
    bool hovering = false;
    double effectiveScale(bool reduceMotion) const { return hovering && !reduceMotion ? scale : 1.0; }
};

// How a button style draws one state.
struct ButtonLook {
    double opacity = 1;
    double scale = 1;
    bool operator==(const ButtonLook&) const = default;
};

// The primary button: body font in inkInverse on an ink100 capsule, padding 20 × 9.
struct InkButtonStyle {
    static constexpr double horizontalPadding = 20;
    static constexpr double verticalPadding = 9;
    static ButtonLook look(bool isEnabled, bool pressed) {
        return {isEnabled ? (pressed ? 0.75 : 1.0) : 0.4, pressed ? 0.98 : 1.0};
    }
    // The look `pressed` (0 to 1) of the way into the pressed one, as the press animates.
    static ButtonLook lookAt(bool isEnabled, double pressed) {
        const auto rest = look(isEnabled, false), down = look(isEnabled, true);
        return {rest.opacity + (down.opacity - rest.opacity) * pressed, rest.scale + (down.scale - rest.scale) * pressed};
    }
};

// The secondary button: callout font in ink70, padding 16 × 7, an ink14 hairline inside the capsule and
// an ink05 fill while pressed; no disabled look, no scale.
struct HairlineButtonStyle {
    static constexpr double horizontalPadding = 16;
    static constexpr double verticalPadding = 7;
    static constexpr double lineWidth = 1;
    static RGBA fill(bool pressed, ColorScheme scheme) {
        return pressed ? DS::ink05.resolve(scheme) : RGBA{0, 0, 0, 0};
    }
    // The fill `pressed` (0 to 1) of the way in: ink05 at that share of its opacity.
    static RGBA fillAt(double pressed, ColorScheme scheme) {
        RGBA fill = DS::ink05.resolve(scheme);
        fill.alpha *= pressed;
        return fill;
    }
};

// One stroke of the product mark, in the canvas's points.
struct MarkStroke {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    double width = 0;
    double opacity = 0;
};

// The product mark: a rounded tile with six strokes.
struct BrandMark {
    double size = 0;
    double cornerRadius() const { return size * 0.227; }
    ShadowSpec shadow() const { return {{0, 0, 0, 0.25}, size * 0.18, 0, size * 0.1}; }
    // The glyph on a canvas of w × h, in drawing order.
    static std::array<MarkStroke, 6> strokes(double w, double h);
    // The strokes' colour before each stroke's opacity: dark on the light tile, light on the dark one.
    static RGBA strokeColor(ColorScheme scheme);
    // The tile's inner outline, line width 1.
    static RGBA outline(ColorScheme scheme);
};

// The dark glass behind the overlay's pieces: a black fill at `tint`, a white inner outline, a black
// shadow and a white glow shadow when `glow`. Without `shadowed` neither shadow is drawn (a window cut
// to its shape, whose pixels outside the shape cannot be translucent).
struct DarkGlass {
    double tint = 0;
    bool glow = false;
    bool shadowed = true;
    RGBA fill() const { return {0, 0, 0, tint}; }
    RGBA outline() const { return {1, 1, 1, glow ? 0.45 : 0.16}; }
    double outlineWidth() const { return glow ? 0.75 : 0.5; }
    ShadowSpec shadow() const { return {{0, 0, 0, 0.4}, 10, 0, 4}; }
    ShadowSpec glowShadow() const { return glow ? ShadowSpec{{1, 1, 1, 0.5}, 4, 0, 0} : ShadowSpec{{0, 0, 0, 0}, 0, 0, 0}; }
};

// The translucent glass of panels: a material fill, a white sheen (0.18 → 0.04 → 0, plus-lighter at 0.6),
// a strokeStrong hairline and, when `shadowed`, a black shadow.
struct GlassBackground {
    double cornerRadius = 0;
    bool shadowed = true;
    // The material: a desktop without blur behind windows gets an opaque-enough tint of the scheme.
    static RGBA material(ColorScheme scheme);
    static std::array<GradientStop, 3> sheen();
    static constexpr double sheenOpacity = 0.6;
    static ShadowSpec shadow() { return {{0, 0, 0, 0.3}, 22, 0, 12}; }
};

} // namespace scrivet
