#pragma once
// The base of animated views: repaints on the display frames of a FrameTimer while shown, and counts
// the seconds since it appeared (shown, or restarted) on the injected clock's monotonic time, so that
// every looping animation starts from its beginning when its view appears.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/FrameTimer.hpp"

#include <QtWidgets/QWidget>

namespace scrivet {

class Clock;
class WorkQueue;

class AnimatedWidget : public QWidget {
public:
    AnimatedWidget(Clock& clock, WorkQueue& mainQueue, QWidget* parent = nullptr);

    double elapsed() const { return now() - appeared_; }
    bool framesRunning() const { return frames_.running(); }

protected:
    Clock& clock() const { return clock_; }
    // The clock's monotonic time in seconds.
    double now() const;
    void restartAnimations() { appeared_ = now(); }
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Clock& clock_;
    double appeared_;
    FrameTimer frames_;
};

} // namespace scrivet
