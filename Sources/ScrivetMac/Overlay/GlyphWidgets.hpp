#pragma once
// The overlay's round glyphs drawn with QPainter: StatusOrbWidget (the glyph of the take's stage:
// the recording orb with its glow and pulse ring, the spinner, the symbol orbs, the microphone tile,
// the breathing preparing orb) and PreparingDotsWidget. While shown, a 60 Hz frame timer on the
// injected clock repaints them; each animation runs from the moment its glyph appeared.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/AnimatedWidget.hpp"
#include "ScrivetMac/Overlay/GlyphModels.hpp"

#include <optional>

class QPainter;

namespace scrivet {

class Appearance;
class Clock;
class WorkQueue;

// The widget is `canvas` points square so that the glow (60 points, 1.5 times at full level) is never
// cut; the orb's frame (28 or 44 points) is its centre. elapsed() counts from the current glyph's
// appearance.
class StatusOrbWidget final : public AnimatedWidget {
public:
    static constexpr double canvas = 92;

    StatusOrbWidget(Clock& clock, WorkQueue& mainQueue, const Appearance& appearance, QWidget* parent = nullptr);

    // A stage with another glyph starts that glyph's animations afresh; while shown, the old glyph
    // fades out as the new one fades in (StatusOrb::stageTransition).
    void setStage(OrbStage stage);
    // Eased with DS::Motion::level; the compact orb ignores it.
    void setLevel(float level);
    void setCompact(bool compact);
    OrbStage stage() const { return stage_; }
    // The stage whose glyph is still fading out, if any.
    std::optional<OrbStage> leavingStage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void paintGlyph(QPainter& painter, OrbStage stage, double elapsed);
    const Appearance& appearance_;
    OrbStage stage_ = OrbStage::idle;
    std::optional<OrbStage> leaving_;
    double leavingElapsed_ = 0; // the leaving glyph's age when it began to leave
    bool compact_ = false;
    EasedLevel level_;
};

class PreparingDotsWidget final : public AnimatedWidget {
public:
    PreparingDotsWidget(Clock& clock, WorkQueue& mainQueue, const Appearance& appearance, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
};

} // namespace scrivet
