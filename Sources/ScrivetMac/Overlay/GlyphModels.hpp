#pragma once
// The looks of the overlay's round glyphs as plain values: which glyph a stage shows, and each animated
// piece's scale, opacity and angle at a time since it appeared (seconds), with and without reduce
// motion. Sizes are points of the overlay's design space. GlyphWidgets.hpp draws them.
//
// Thread safety: pure functions.

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetMac/DesignSystem/DS.hpp"

#include <array>
#include <string_view>

namespace scrivet {

// The take's stage as the orb shows it (the controller's state without its payloads).
enum class OrbStage {
    idle, preparing, listening, transcribing, cleaning, inserted, copiedToClipboard, error, modeChanged,
    saved, kept, noSpeech
};

struct StatusOrbGlyph {
    enum class Kind { recording, spinner, glyph, mic, preparing };
    Kind kind = Kind::mic;
    std::string_view symbol; // the symbol of `glyph` and `mic`
    double symbolSize = 0;
    bool operator==(const StatusOrbGlyph&) const = default;
};

struct StatusOrb {
    static StatusOrbGlyph glyph(OrbStage stage);
    // The square frame: 28 points compact, 44 otherwise.
    static double frame(bool compact) { return compact ? 28 : 44; }
    // The ink of symbols on a tile: the dark grey in the dark scheme (the tile is light), white otherwise.
    static RGBA ink(ColorScheme scheme);
    // The pulse ring's tone of the recording orb: white in the dark scheme, black otherwise.
    static RGBA pulseTone(ColorScheme scheme);
    // The recording orb's glow (60 points) and tile (34 points) scale with the eased level.
    static double glowScale(double level) { return 1 + 0.5 * level; }
    static double tileScale(double level) { return 1 + 0.16 * level; }
    // micOrb: 24-point tile with a 10-point symbol compact, else 34 and 13.
    static double micTile(bool compact) { return compact ? 24 : 34; }
    static double micSymbol(bool compact) { return compact ? 10 : 13; }
    static ShadowSpec micShadow(bool compact) { return {{0, 0, 0, 0.25}, compact ? 4.0 : 6.0, 0, 2}; }
    static ShadowSpec recordingTileShadow() { return {{0, 0, 0, 0.3}, 8, 0, 0}; }
    // A change of glyph cross-fades with DS::Motion::snappy: the new glyph's opacity `sinceChange`
    // seconds after the change (the old one's is the rest), done once the spring first reaches 1.
    static double stageTransition(double sinceChange);
};

// A level that eases towards each new value with DS::Motion::level.
class EasedLevel {
public:
    void set(double level, double now);
    double at(double now) const;

private:
    double from_ = 0;
    double to_ = 0;
    double since_ = 0;
};

struct RingLook {
    double frame = 34;
    double scale = 1;
    double opacity = 1;      // of the whole ring
    double outlineAlpha = 0; // of the tone
    bool operator==(const RingLook&) const = default;
};

struct PulseRing {
    static constexpr double lineWidth = 2;
    static RingLook look(double elapsed, bool reduceMotion);
};

struct SpinnerArc {
    static constexpr double disc = 38;
    static constexpr double diameter = 24;
    static constexpr double trim = 0.72;
    static constexpr double lineWidth = 3;
    // Radians, 0 → 2π every 0.9 s, whatever reduce motion says.
    static double angle(double elapsed);
};

struct BreathLook {
    double tileScale = 1;
    double tileOpacity = 1;
    double symbolOpacity = 1;
    bool operator==(const BreathLook&) const = default;
};

struct PreparingOrb {
    static constexpr double tile = 34;
    static constexpr double symbolSize = 13;
    static ShadowSpec shadow() { return {{0, 0, 0, 0.22}, 6, 0, 2}; }
    static BreathLook look(double elapsed, bool reduceMotion);
};

struct DotLook {
    double scale = 1;
    double opacity = 1;
    bool operator==(const DotLook&) const = default;
};

struct PreparingDots {
    static constexpr double diameter = 6;
    static constexpr double spacing = 6;
    // The dot colour at 0.5: white in the dark scheme, the dark grey otherwise (the reverse of ink).
    static RGBA color(ColorScheme scheme);
    static std::array<DotLook, 3> look(double elapsed, bool reduceMotion);
};

// An animation repeated forever: progress (0 to 1) of `curve` over `period`, reversing every other
// period when `reverses`; 0 before `delay` has passed.
double repeatingProgress(const Animation& curve, double elapsed, double delay, bool reverses);

} // namespace scrivet
