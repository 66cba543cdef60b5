/*
 * Computes what the overlay's glyphs look like at a given moment, without painting anything or
 * keeping a clock. Callers pass seconds since the piece appeared, and the looping looks map that
 * time through repeatingProgress to scales, opacities or an angle. EasedLevel is the one piece
 * with state: it remembers where a level came from, where it is heading and when it set out.
 */
#include "ScrivetMac/Overlay/GlyphModels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scrivet {

StatusOrbGlyph StatusOrb::glyph(OrbStage stage) {
    using Kind = StatusOrbGlyph::Kind;
    switch (stage) {
    case OrbStage::listening: return {Kind::recording, "stop.fill", 12};
    case OrbStage::cleaning:
    // Both stages return equal values, so a caller comparing glyphs sees no change between them
    // and can leave the spinner turning.
    case OrbStage::transcribing: return {Kind::spinner, {}, 0};
    case OrbStage::inserted: return {Kind::glyph, "checkmark", 15};
    case OrbStage::copiedToClipboard: return {Kind::glyph, "doc.on.clipboard.fill", 13};
    case OrbStage::error: return {Kind::glyph, "exclamationmark.triangle.fill", 14};
    case OrbStage::modeChanged: return {Kind::glyph, "wand.and.stars", 14};
    // Endings that are no failure: a check for a text saved, a clock for a recording finished later,
    // the microphone for no speech.
    case OrbStage::saved: return {Kind::glyph, "checkmark.circle.fill", 15};
    case OrbStage::kept: return {Kind::glyph, "clock.arrow.circlepath", 14};
    case OrbStage::noSpeech: return {Kind::glyph, "mic.fill", 14};
    case OrbStage::idle: return {Kind::mic, "mic.fill", 13};
    case OrbStage::preparing: return {Kind::preparing, "mic.fill", 13};
    }
    return {};
}

double StatusOrb::stageTransition(double sinceChange) {
    // A spring's progress can run past 1, which is no valid opacity, hence the clamp.
    return std::clamp(DS::Motion::snappy.progress(sinceChange), 0.0, 1.0);
}

RGBA StatusOrb::ink(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? RGBA{DS::kDarkInk, DS::kDarkInk, DS::kDarkInk, 1} : RGBA{1, 1, 1, 1};
}

RGBA StatusOrb::pulseTone(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 0, 1};
}

void EasedLevel::set(double level, double now) {
    // Repeating the current target must not restart the easing, or a steady stream of equal levels
    // would keep delaying its arrival.
    if (level == to_) return;
    // Taken before the target and start time change, because at() reads them. A level halfway from
    // 0 to 1 that is sent to 0.2 thus sets out from 0.5 without a jump.
    from_ = at(now);
    to_ = level;
    since_ = now;
}

double EasedLevel::at(double now) const { return from_ + (to_ - from_) * DS::Motion::level.progress(now - since_); }

double repeatingProgress(const Animation& curve, double elapsed, double delay, bool reverses) {
    const double t = elapsed - delay;
    // Also keeps a curve without a duration from dividing by zero below.
    if (t <= 0 || curve.duration <= 0) return 0;
    const double cycles = t / curve.duration;
    const double whole = std::floor(cycles);
    const double p = curve.progress((cycles - whole) * curve.duration);
    // Odd periods run backwards. For a linear curve of 0.9 s at 1.125 s, cycles is 1.25 and p is
    // 0.25, so the result is 0.75 when reversing and 0.25 otherwise.
    return reverses && std::fmod(whole, 2) == 1 ? 1 - p : p;
}

RingLook PulseRing::look(double elapsed, bool reduceMotion) {
    if (reduceMotion) {
        // A steady ring that fades in once.
        const Animation fade{Animation::Kind::easeOut, 0.3};
        return {40, 1, 1, 0.25 + 0.25 * fade.progress(elapsed)};
    }
    const double p = repeatingProgress({Animation::Kind::easeOut, 1.4}, elapsed, 0, false);
    // The scale grows from 1 to 1.7 while the opacity falls from 0.5 to 0, so the jump back to the
    // start of the next pulse happens when the ring is invisible.
    return {34, 1 + 0.7 * p, 0.5 * (1 - p), 0.35};
}

double SpinnerArc::angle(double elapsed) {
    return 2 * std::numbers::pi * repeatingProgress({Animation::Kind::linear, 0.9}, elapsed, 0, false);
}

BreathLook PreparingOrb::look(double elapsed, bool reduceMotion) {
    if (reduceMotion) return {1.0, 0.7, 0.8};
    const double p = repeatingProgress({Animation::Kind::easeInOut, 0.7}, elapsed, 0, true);
    // The tile swings evenly about its natural size, from 0.94 to 1.06. One full breath takes 1.4
    // s, as the 0.7 s curve runs forth and back.
    return {0.94 + 0.12 * p, 0.55 + 0.30 * p, 0.6 + 0.3 * p};
}

RGBA PreparingDots::color(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? RGBA{1, 1, 1, 0.5} : RGBA{DS::kDarkInk, DS::kDarkInk, DS::kDarkInk, 0.5};
}

std::array<DotLook, 3> PreparingDots::look(double elapsed, bool reduceMotion) {
    std::array<DotLook, 3> dots;
    for (std::size_t i = 0; i < dots.size(); ++i) {
        if (reduceMotion) {
            dots[i] = {1.0, 0.6};
            continue;
        }
        // Each dot starts 0.18 s after the previous one, the third at 0.36 s. Until then p is 0
        // and the dot waits at half size and 0.3 opacity.
        const double p = repeatingProgress({Animation::Kind::easeInOut, 0.6}, elapsed, 0.18 * double(i), true);
        dots[i] = {0.5 + 0.5 * p, 0.3 + 0.6 * p};
    }
    return dots;
}

} // namespace scrivet
