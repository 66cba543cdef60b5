#pragma once
// LiveWaveform: the phrase fall drawn with QPainter. While shown, a 60 Hz frame timer on the injected
// clock repaints it; each paint advances its driver to the clock's date and strokes the segments of
// PhraseFall::layout for its size (white in the dark scheme, the dark grey otherwise, round caps).
// A new widget per listening phase: the driver's history lives as long as the widget.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/FrameTimer.hpp"
#include "ScrivetMac/Overlay/WaveformDriver.hpp"

#include <QtWidgets/QWidget>

#include <vector>

namespace scrivet {

class Appearance;
class Clock;
class WorkQueue;

class LiveWaveform final : public QWidget {
public:
    LiveWaveform(Clock& clock, WorkQueue& mainQueue, const Appearance& appearance, QWidget* parent = nullptr);

    // The controller's input level (0 to 1).
    void setLevel(float level) { driver_.currentLevel = double(level); }
    WaveformDriver& driver() { return driver_; }
    bool framesRunning() const { return frames_.running(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Clock& clock_;
    const Appearance& appearance_;
    WaveformDriver driver_;
    std::vector<PhraseFall::Segment> segments_;
    FrameTimer frames_;
};

} // namespace scrivet
