#pragma once
// Animated values of widgets. A window sets its clock and main queue once (`setMotionClock`); a value
// owned by a widget inside it finds them through the widget's ancestors when a change starts, moves
// along a `DS::Motion` curve on the display frames of its own FrameTimer, and repaints its widget at
// each frame. The timer runs only while something moves: it stops when the value settles, and a
// widget that is hidden (or has no clock above it) takes every change at once. A change in mid-flight
// starts from where the value is. Scales are drawn as paint transforms (`ScaledPainting`), which never
// change a layout; a widget that grows under the pointer reserves the room with `hoverScaleMargins`.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/DesignSystem/DSMotion.hpp"
#include "ScrivetMac/DesignSystem/FrameTimer.hpp"

#include <QtCore/QMargins>
#include <QtCore/QPointF>
#include <QtCore/QSize>
#include <QtGui/QColor>

#include <functional>
#include <memory>
#include <optional>

class QPainter;
class QWidget;

namespace scrivet {

class Appearance;
class Clock;
class WorkQueue;

// The clock and main queue the animated values under `root` move on.
void setMotionClock(QWidget& root, Clock& clock, WorkQueue& mainQueue);

// The channels of what animates: numbers, points and colours.
template <class T>
struct MotionTraits;
template <>
struct MotionTraits<double> {
    static constexpr double tolerance = 1e-3;
    static MotionChannels channels(double v) { return {v, 0, 0, 0}; }
    static double from(const MotionChannels& c) { return c[0]; }
};
template <>
struct MotionTraits<QPointF> {
    static constexpr double tolerance = 1e-2; // points
    static MotionChannels channels(QPointF p) { return {p.x(), p.y(), 0, 0}; }
    static QPointF from(const MotionChannels& c) { return {c[0], c[1]}; }
};
template <>
struct MotionTraits<QColor> {
    static constexpr double tolerance = 1e-3;
    static MotionChannels channels(const QColor& c) { return {c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }
    static QColor from(const MotionChannels& c);
};

// The part of an animated value that is not its type: the track, the frames and the owner's repaint.
class MotionDriver {
public:
    MotionDriver(QWidget& owner, const MotionChannels& initial, double tolerance);
    ~MotionDriver();
    MotionDriver(const MotionDriver&) = delete;
    MotionDriver& operator=(const MotionDriver&) = delete;

    // Whether a change is under way (its frames run).
    bool moving() const;
    // Runs after each step of the value (every frame, and a jump), before the repaint: for what a
    // repaint does not carry, such as an opacity effect's level.
    std::function<void()> onStep;

protected:
    void animate(const MotionChannels& target, const Animation& curve);
    void jump(const MotionChannels& target);
    MotionChannels current() const;
    const MotionChannels& goal() const { return track_.target(); }

private:
    void frame();
    void step();
    double now() const;

    QWidget& owner_;
    MotionTrack track_;
    Clock* clock_ = nullptr;
    std::unique_ptr<FrameTimer> frames_; // made at the first change that moves
};

template <class T>
class Animated : public MotionDriver {
public:
    Animated(QWidget& owner, const T& initial)
        : MotionDriver(owner, MotionTraits<T>::channels(initial), MotionTraits<T>::tolerance) {}

    // Moves towards `target` along `curve`; the same target again changes nothing.
    void animateTo(const T& target, const Animation& curve) {
        const auto channels = MotionTraits<T>::channels(target);
        if (channels != goal()) animate(channels, curve);
    }
    // Moves towards `target` along `curve`, or jumps there when `instant`.
    void set(const T& target, const Animation& curve, bool instant) {
        instant ? jumpTo(target) : animateTo(target, curve);
    }
    void jumpTo(const T& target) { jump(MotionTraits<T>::channels(target)); }
    // The value now (the target once settled).
    T value() const { return MotionTraits<T>::from(current()); }
    T target() const { return MotionTraits<T>::from(goal()); }
};

// `hovering`'s scale of a HoverScale, animated with DS::Motion::snappy; 1 with reduced motion.
class HoverScaleValue {
public:
    HoverScaleValue(QWidget& owner, double scale) : scale_(scale), value_(owner, 1.0) {}
    void setHovering(bool hovering, const Appearance& appearance);
    double value() const { return value_.value(); }
    double scale() const { return scale_; }
    bool moving() const { return value_.moving(); }
    // Called at every step of the scale's motion.
    void onStep(std::function<void()> step) { value_.onStep = std::move(step); }
    // The room around content of `size` its growth needs.
    QMargins margins(QSize size) const;

private:
    double scale_;
    Animated<double> value_;
};

// How far a button is into its pressed look (0 to 1), moving along `curve` as it goes down and up;
// at once with reduced motion.
class PressLevel {
public:
    PressLevel(QWidget& owner, const Animation& curve) : curve_(curve), value_(owner, 0.0) {}
    void follow(bool down, const Appearance& appearance);
    double value() const { return value_.value(); }

private:
    Animation curve_;
    Animated<double> value_;
};

// A widget's optional hover growth: none until `setScale`; then the room it keeps around its content
// from the start (so growing never moves its neighbours), where the content stands inside it, and the
// scale to paint the content at.
class HoverGrowth {
public:
    explicit HoverGrowth(QWidget& owner) : owner_(owner) {}
    void setScale(double scale);
    void setHovering(bool hovering, const Appearance& appearance) {
        if (value_) value_->setHovering(hovering, appearance);
    }
    QSize sizeAround(QSize content) const { return value_ ? content.grownBy(value_->margins(content)) : content; }
    QPointF contentOrigin(QSize content) const;
    double scale() const { return value_ ? value_->value() : 1.0; }
    const HoverScaleValue* value() const { return value_ ? &*value_ : nullptr; }

private:
    QWidget& owner_;
    std::optional<HoverScaleValue> value_;
};

// Shows and hides a widget with an opacity transition along a curve: it fades in once shown, and
// fades out before it hides (its room in the layout goes when it hides). Without a clock, or while
// its window is hidden, it shows and hides at once. The opacity effect lives only while it fades.
class FadingVisibility {
public:
    FadingVisibility(QWidget& widget, const Animation& curve);
    // `animated` false shows or hides at once (a view that now shows something else).
    void setVisible(bool visible, bool animated = true);
    // Whether it is, or is becoming, shown.
    bool shown() const { return shown_; }
    // Runs once it has hidden the widget at the end of a fade out (or at once).
    std::function<void()> onHidden;

private:
    void stepped();

    QWidget& widget_;
    Animation curve_;
    Animated<double> level_;
    bool shown_;
};

// A widget that fades in from nothing along `curve` the first time it shows on a clock (an inserted
// row or card, a revealed section); it simply shows without a clock or in a hidden window. Its
// opacity effect lives only while it fades.
void fadeInWhenShown(QWidget& widget, const Animation& curve);
// Fades `widget` out along `curve` where it stands, then deletes it (at once without a clock or while
// its window is hidden): a row or card leaving its page. Clicks pass through it meanwhile. A widget
// just moved under a parent not shown yet fades once it shows.
void fadeOutAndDelete(QWidget& widget, const Animation& curve);

// `widget` and its children grow by `scale` about their centre while the pointer is over it (a
// HoverScale on `snappy`, none with reduced motion), drawn through a graphics effect that lives only
// while it is grown; the layout never changes, so the room must lie around it. Gone with the widget.
void growOnHover(QWidget& widget, double scale, const Appearance& appearance);
// The scale `growOnHover` draws `widget` at now (1 without it).
double hoverGrowthOf(const QWidget& widget);

// `from` moved the fraction `t` (clamped to 0...1) of the way to `to`, channel by channel.
QColor blendColor(const QColor& from, const QColor& to, double t);

// The room a widget of `size` keeps around its content so that `scale` about its centre stays inside.
QMargins hoverScaleMargins(QSize size, double scale);

// Scales what is painted while it lives by `scale` about `centre`.
class ScaledPainting {
public:
    ScaledPainting(QPainter& painter, QPointF centre, double scale);
    ~ScaledPainting();
    ScaledPainting(const ScaledPainting&) = delete;
    ScaledPainting& operator=(const ScaledPainting&) = delete;

private:
    QPainter& painter_;
};

} // namespace scrivet
