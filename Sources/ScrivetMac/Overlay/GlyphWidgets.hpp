#pragma once
// The overlay's round glyphs drawn with QPainter: StatusOrbWidget (the glyph of the take's stage:
// the recording orb with its glow and pulse ring, the spinner, the symbol orbs, the microphone tile,
// the breathing preparing orb) and PreparingDotsWidget. While shown, a 60 Hz frame timer on the
// injected clock repaints them; each animation runs from the moment its glyph appeared.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/FrameTimer.hpp"
#include "ScrivetMac/Overlay/GlyphModels.hpp"

#include <QtWidgets/QWidget>

namespace scrivet {

class Appearance;
class Clock;
class WorkQueue;

// The widget is `canvas` points square so that the glow (60 points, 1.5 times at full level) is never
// cut; the orb's frame (28 or 44 points) is its centre.
class StatusOrbWidget final : public QWidget {
public:
    static constexpr double canvas = 92;

    StatusOrbWidget(Clock& clock, WorkQueue& mainQueue, const Appearance& appearance, QWidget* parent = nullptr);

    // A stage with another glyph starts that glyph's animations afresh.
    void setStage(OrbStage stage);
    // Eased with DS::Motion::level; the compact orb ignores it.
    void setLevel(float level);
    void setCompact(bool compact);
    OrbStage stage() const { return stage_; }
    // Seconds since the current glyph appeared.
    double elapsed() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    double now() const;
    Clock& clock_;
    const Appearance& appearance_;
    OrbStage stage_ = OrbStage::idle;
    bool compact_ = false;
    EasedLevel level_;
    double appeared_ = 0;
    FrameTimer frames_;
};

class PreparingDotsWidget final : public QWidget {
public:
    PreparingDotsWidget(Clock& clock, WorkQueue& mainQueue, const Appearance& appearance, QWidget* parent = nullptr);
    double elapsed() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Clock& clock_;
    const Appearance& appearance_;
    double appeared_ = 0;
    FrameTimer frames_;
};

} // namespace scrivet
