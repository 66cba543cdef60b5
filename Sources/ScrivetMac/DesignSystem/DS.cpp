/*
 * Evaluates the motion curves and supplies the scheme-dependent colours, gradients and mark
 * geometry. Animation::progress sends eased kinds through cubicBezier and solves springs in closed
 * form, so each call depends only on its arguments and the animation's fields, and frames can be
 * sampled at uneven times.
 */
#include "ScrivetMac/DesignSystem/DS.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scrivet {

double cubicBezier(double x1, double y1, double x2, double y2, double x) {
    x = std::clamp(x, 0.0, 1.0);
    // Coefficients of the curve's x(t) and y(t).
    const double cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
    const double cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
    const auto curveX = [&](double t) { return ((ax * t + bx) * t + cx) * t; };
    // Newton's steps from t = x, then bisection for what they leave.
    double t = x;
    // The curve gives x and y in terms of t, so t must first be solved for x. Newton's steps
    // usually settle within a few rounds; a nearly flat slope would throw t far away, so the loop
    // gives up there.
    for (int i = 0; i < 8; ++i) {
        const double error = curveX(t) - x;
        if (std::abs(error) < 1e-12) return ((ay * t + by) * t + cy) * t;
        const double slope = (3 * ax * t + 2 * bx) * t + cx;
        if (std::abs(slope) < 1e-9) break;
        t -= error / slope;
    }
    // Bisection starts afresh from x, as Newton's t may have left the range 0 to 1. It relies on
    // x(t) rising throughout, which holds while x1 and x2 lie between 0 and 1.
    double low = 0, high = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        const double value = curveX(t);
        if (std::abs(value - x) < 1e-12) break;
        (value < x ? low : high) = t;
        t = (low + high) / 2;
    }
    return ((ay * t + by) * t + cy) * t;
}

double Animation::progress(double seconds) const {
    // This comes before the duration tests, so even a change of zero duration is at 0 at its start
    // and at 1 just after.
    if (seconds <= 0) return 0;
    switch (kind) {
    case Kind::linear:
        return duration <= 0 ? 1 : std::min(seconds / duration, 1.0);
    case Kind::easeOut:
        return duration <= 0 ? 1 : cubicBezier(0, 0, 0.58, 1, seconds / duration);
    case Kind::easeInOut:
        return duration <= 0 ? 1 : cubicBezier(0.42, 0, 0.58, 1, seconds / duration);
    case Kind::spring: {
        // A unit mass pulled towards 1: stiffness from the response, damping from the fraction.
        const double omega = 2 * std::numbers::pi / std::max(response, 1e-6);
        const double zeta = dampingFraction;
        const double decay = std::exp(-zeta * omega * seconds);
        // Below 1 the spring swings past its target: with response 0.18 and fraction 0.55,
        // progress peaks near 1.13 about 0.11 s in. At exactly 1 omegaD would be 0 and the
        // division would fail, hence the separate formula below.
        if (zeta < 1) {
            const double omegaD = omega * std::sqrt(1 - zeta * zeta);
            return 1 - decay * (std::cos(omegaD * seconds) + zeta * omega / omegaD * std::sin(omegaD * seconds));
        }
        return 1 - decay * (1 + omega * seconds);
    }
    }
    return 1;
}

namespace DS {

LinearGradientSpec tileFill(ColorScheme scheme) {
    if (scheme == ColorScheme::dark)
        return {{GradientStop{0, {kLightInk, kLightInk, kLightInkBlue, 1}}, GradientStop{1, {218.0 / 255, 218.0 / 255, 218.0 / 255, 1}}}};
    return {{GradientStop{0, {44.0 / 255, 44.0 / 255, 44.0 / 255, 1}}, GradientStop{1, {kDarkInk, kDarkInk, kDarkInk, 1}}}};
}

RadialGradientSpec orbGlow(ColorScheme scheme) {
    // Both stops share one grey and differ only in alpha, so the glow fades out without shifting
    // colour.
    const double c = scheme == ColorScheme::dark ? 1.0 : 0.0;
    return {2, 34, {c, c, c, 0.22}, {c, c, c, 0}};
}

} // namespace DS

// Positions scale with w and h separately, but stroke width follows w alone. On a 220 × 220 canvas
// the first stroke runs from (47, 98) to (161, 49) with width 20.
std::array<MarkStroke, 6> BrandMark::strokes(double w, double h) {
    // Rows of the glyph in design units of a box from 18 to 238 on each axis.
    static constexpr double rows[6][6] = {
        {65, 116, 179, 67, 20, 1.0}, {63, 148, 154, 109, 18, 0.82}, {66, 178, 121, 154, 17, 0.64},
        {45, 124, 65, 116, 12, 0.24}, {43, 156, 63, 148, 11, 0.18}, {48, 186, 66, 178, 10, 0.14},
    };
    std::array<MarkStroke, 6> out;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto& r = rows[i];
        out[i] = {w * (r[0] - 18) / 220, h * (r[1] - 18) / 220, w * (r[2] - 18) / 220, h * (r[3] - 18) / 220,
                  w * r[4] / 220, r[5]};
    }
    return out;
}

RGBA BrandMark::strokeColor(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? RGBA{DS::kDarkInk, DS::kDarkInk, DS::kDarkInk, 1} : RGBA{1, 1, 1, 1};
}

RGBA BrandMark::outline(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? RGBA{0, 0, 0, 0.18} : RGBA{1, 1, 1, 0.28};
}

RGBA GlassBackground::material(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? RGBA{30.0 / 255, 30.0 / 255, 32.0 / 255, 0.86} : RGBA{246.0 / 255, 246.0 / 255, 247.0 / 255, 0.86};
}

std::array<GradientStop, 3> GlassBackground::sheen() {
    // The last stop is white at zero alpha, not black, so blending towards it doesn't darken the
    // sheen.
    return {GradientStop{0, {1, 1, 1, 0.18}}, GradientStop{0.5, {1, 1, 1, 0.04}}, GradientStop{1, {1, 1, 1, 0}}};
}

} // namespace scrivet
