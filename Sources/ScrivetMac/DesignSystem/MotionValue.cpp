/*
 * Moves a widget's numbers and colours along curves on display frames, and builds fades and hover
 * growth on top of that. A change looks up the clock on the widget's ancestors, starts the track
 * and the frame timer, and from then on each frame runs the owner's onStep and repaints. Fades and
 * growth hang a graphics effect on the widget and set its level in onStep. Their last step comes
 * with the timer already stopped, which is the sign to settle. The entrance, exit and hover
 * helpers are child objects of the widget they serve, so they end with it.
 */
#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtCore/QEvent>
#include <QtCore/QVariant>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {

constexpr const char* kMotionClock = "scrivetMotionClock";
constexpr const char* kMotionQueue = "scrivetMotionQueue";

struct MotionClock {
    Clock* clock = nullptr;
    WorkQueue* queue = nullptr;
};

// The nearest ancestor's (or the widget's own) clock and queue.
MotionClock motionClockOf(const QWidget& widget) {
    // The walk crosses window borders, as a dialog's parentWidget() is the widget it belongs to: a
    // dialog without a clock of its own takes its parent's.
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        const QVariant clock = w->property(kMotionClock);
        if (clock.isValid())
            return {static_cast<Clock*>(clock.value<void*>()), static_cast<WorkQueue*>(w->property(kMotionQueue).value<void*>())};
    }
    return {};
}

} // namespace

// The properties hold bare pointers and own nothing, so the clock and the queue must outlive the
// motion under `root`.
void setMotionClock(QWidget& root, Clock& clock, WorkQueue& mainQueue) {
    root.setProperty(kMotionClock, QVariant::fromValue(static_cast<void*>(&clock)));
    root.setProperty(kMotionQueue, QVariant::fromValue(static_cast<void*>(&mainQueue)));
}

QColor MotionTraits<QColor>::from(const MotionChannels& c) {
    // A channel outside 0 to 1 is cut back (1.04 becomes 1), which keeps the colour within plain
    // RGB.
    const auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(unit(c[0]), unit(c[1]), unit(c[2]), unit(c[3]));
}

MotionDriver::MotionDriver(QWidget& owner, const MotionChannels& initial, double tolerance)
    : owner_(owner), track_(initial, tolerance) {}

MotionDriver::~MotionDriver() = default;

// Asks the timer, not the track, so it turns false the moment the timer is stopped, and is false
// before the first animated change.
bool MotionDriver::moving() const { return frames_ && frames_->running(); }

double MotionDriver::now() const { return clock_ ? double(clock_->uptimeNanos()) / 1e9 : 0; }

void MotionDriver::animate(const MotionChannels& target, const Animation& curve) {
    const MotionClock found = motionClockOf(owner_);
    // Nobody could see the motion, or nothing could drive it: the value goes straight to its
    // target.
    if (!found.clock || !found.queue || !owner_.isVisible()) return jump(target);
    if (found.clock != clock_ || !frames_) {
        // Read before `clock_` changes: the track's times belong to the old clock and mean nothing
        // on the new one. The jump below then anchors the track at this value, so the new motion
        // starts where the old one stood.
        const MotionChannels here = current();
        if (frames_) frames_->stop();
        clock_ = found.clock;
        frames_ = std::make_unique<FrameTimer>(*found.clock, *found.queue, [this] { frame(); });
        track_.jump(here);
    }
    track_.animate(target, now(), curve);
    if (track_.moving(now())) frames_->start();
    else frames_->stop();
    // Steps at once instead of waiting for the first frame, so onStep sees the new state within
    // this call, including a change that ended immediately.
    step();
}

void MotionDriver::jump(const MotionChannels& target) {
    track_.jump(target);
    // Stopped before the step, so that onStep finds moving() false and value() at the target.
    if (frames_) frames_->stop();
    step();
}

void MotionDriver::step() {
    // Comes before the repaint, so that what onStep sets is already in the next paint.
    if (onStep) onStep();
    owner_.update();
}

// At rest this is the exact target rather than a point of the curve within tolerance of it, so
// callers may compare it with ==.
MotionChannels MotionDriver::current() const { return moving() ? track_.value(now()) : track_.target(); }

void MotionDriver::frame() {
    // Settled, or hidden on the way: both end exactly on the target. The timer stops before the
    // last step, because the fades and the hover growth clean up only in a step where moving() is
    // false.
    if (!owner_.isVisible() || !track_.moving(now())) {
        track_.jump(track_.target());
        frames_->stop();
    }
    step();
}

void HoverScaleValue::setHovering(bool hovering, const Appearance& appearance) {
    value_.animateTo(HoverScale{scale_, hovering}.effectiveScale(appearance.reduceMotion()), DS::Motion::snappy);
}

void PressLevel::follow(bool down, const Appearance& appearance) {
    const double target = down ? 1.0 : 0.0;
    // The comparison is needed for the reduced motion case: a jump would step and repaint even
    // when the target stays the same.
    if (value_.target() != target) value_.set(target, curve_, appearance.reduceMotion());
}

void HoverGrowth::setScale(double scale) {
    // Replaces an earlier value whole, its running motion and hover state included, and starts
    // again at scale 1. The margins follow the new scale, so the layout has to ask for the size
    // again.
    value_.emplace(owner_, scale);
    owner_.updateGeometry();
}

QPointF HoverGrowth::contentOrigin(QSize content) const {
    const QMargins room = value_ ? value_->margins(content) : QMargins();
    return {double(room.left()), double(room.top())};
}

namespace {

// Where a widget's opacity stands: its opacity effect's level (one fading), else 1 when shown.
double opacityOf(const QWidget& widget) {
    // isVisibleTo() the parent ignores whether the parent itself shows, so a widget in a hidden
    // window still counts as shown.
    if (!widget.isVisibleTo(widget.parentWidget())) return 0;
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget.graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

} // namespace

// Starting from the present opacity lets a fade take over from one cut short: with an effect at
// 0.4, the level begins at 0.4.
FadingVisibility::FadingVisibility(QWidget& widget, const Animation& curve)
    : widget_(widget), curve_(curve), level_(widget, opacityOf(widget)), shown_(widget.isVisibleTo(widget.parentWidget())) {
    level_.onStep = [this] { stepped(); };
}

void FadingVisibility::setVisible(bool visible, bool animated) {
    if (!animated) {
        // Set before the jump, which runs stepped(), and that shows or hides the widget by
        // `shown_`.
        shown_ = visible;
        level_.jumpTo(visible ? 1.0 : 0.0);
        stepped();
        return;
    }
    if (visible == shown_) return;
    shown_ = visible;
    if (visible) {
        // Still fading out: it comes back from where it is.
        const bool fadingOut = widget_.isVisible() && widget_.graphicsEffect();
        // Has to come before animateTo(), which jumps to the target while the widget is not
        // visible.
        widget_.show();
        // Only a widget that can be seen fades; one in a hidden window just shows.
        if (widget_.isVisible() && !fadingOut) {
            // The jump runs stepped(), which would remove an effect already in place; so the
            // effect is made only afterwards, at opacity 0 to avoid a flash of the full widget.
            level_.jumpTo(0.0);
            auto* effect = new QGraphicsOpacityEffect(&widget_);
            effect->setOpacity(0);
            widget_.setGraphicsEffect(effect);
        }
        level_.animateTo(1.0, curve_);
    } else {
        // An effect left from a fade in is kept, and the fade out goes on from its level. A new
        // one has Qt's default opacity only until animateTo() makes its first step, before any
        // paint.
        if (widget_.isVisible() && !widget_.graphicsEffect()) widget_.setGraphicsEffect(new QGraphicsOpacityEffect(&widget_));
        level_.animateTo(0.0, curve_);
    }
    if (!level_.moving()) stepped(); // already there: settle now
}

void FadingVisibility::stepped() {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget_.graphicsEffect());
    if (level_.moving()) {
        if (effect) effect->setOpacity(std::clamp(level_.value(), 0.0, 1.0));
        return;
    }
    // Passing null deletes the effect, and the widget paints directly again. An effect of another
    // kind fails the cast above and stays.
    if (effect) widget_.setGraphicsEffect(nullptr);
    widget_.setVisible(shown_);
    if (!shown_ && onHidden) onHidden();
}

namespace {

// The entrance of `fadeInWhenShown`: a child of its widget, gone once the widget is opaque.
class Entrance final : public QObject {
public:
    Entrance(QWidget& widget, const Animation& curve) : QObject(&widget), widget_(widget), curve_(curve), level_(widget, 0.0) {
        auto* effect = new QGraphicsOpacityEffect(&widget);
        effect->setOpacity(0);
        widget.setGraphicsEffect(effect);
        level_.onStep = [this] { stepped(); };
        widget.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt marks a widget visible before it sends Show, so animateTo() can start here. Later
        // Show events, such as after a restore, start nothing.
        if (watched == &widget_ && event->type() == QEvent::Show && !started_) {
            started_ = true;
            level_.animateTo(1.0, curve_);
        }
        return false;
    }

private:
    void stepped() {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget_.graphicsEffect());
        if (level_.moving()) {
            if (effect) effect->setOpacity(std::clamp(level_.value(), 0.0, 1.0));
            return;
        }
        if (!started_) return;
        if (effect) widget_.setGraphicsEffect(nullptr);
        widget_.removeEventFilter(this);
        // Not a plain delete: this runs inside a step of `level_`, a member of this object, which
        // still has its repaint to do.
        deleteLater();
    }

    QWidget& widget_;
    Animation curve_;
    Animated<double> level_;
    bool started_ = false;
};

// The exit of `fadeOutAndDelete`: a child of its widget, so it goes with it. A widget about to show
// (just moved into a shown window) starts once it shows.
class Exit final : public QObject {
public:
    Exit(QWidget& widget, const Animation& curve) : QObject(&widget), widget_(widget), fade_(widget, curve) {
        // Deferred because it is called from within a step of `fade_`, which dies with the widget.
        fade_.onHidden = [&widget] { widget.deleteLater(); };
        widget.setAttribute(Qt::WA_TransparentForMouseEvents); // a click goes to what it uncovers
        if (widget.isVisible()) fade_.setVisible(false);
        else widget.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && event->type() == QEvent::Show) {
            // One Show is enough: the fade must not start anew if the widget shows again.
            widget_.removeEventFilter(this);
            fade_.setVisible(false);
        }
        return false;
    }

private:
    QWidget& widget_;
    FadingVisibility fade_;
};

// Draws its widget, children and all, scaled about its centre.
class ScaleEffect final : public QGraphicsEffect {
public:
    explicit ScaleEffect(QObject* parent) : QGraphicsEffect(parent) {}
    void setScale(double scale) {
        scale_ = scale;
        // Qt caches the bounds of an effect and has to be told whenever boundingRectFor() would
        // answer differently, or the grown edge would be clipped.
        updateBoundingRect();
        update();
    }
    QRectF boundingRectFor(const QRectF& rect) const override {
        const QPointF c = rect.center();
        // Shrinking keeps the full bounds. At 1.25 a rectangle of 100 by 40 becomes 125 by 50
        // around the same centre.
        const double s = std::max(scale_, 1.0);
        return {c.x() - rect.width() * s / 2, c.y() - rect.height() * s / 2, rect.width() * s, rect.height() * s};
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        // The centre is that of the source, not of the pixmap, which Qt may pad to the effect's
        // bounds.
        const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
        const ScaledPainting scaled(*painter, centre, scale_);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(offset, pixmap);
    }

private:
    double scale_ = 1;
};

// The hover growth of `growOnHover`: a child of its widget watching the pointer.
class HoverGrower final : public QObject {
public:
    // `appearance` is kept by reference and read at each Enter and Leave, so it must outlive the
    // widget.
    HoverGrower(QWidget& widget, double scale, const Appearance& appearance)
        : QObject(&widget), widget_(widget), appearance_(appearance), value_(widget, scale) {
        value_.onStep([this] { follow(); });
        widget.installEventFilter(this);
    }
    double scale() const { return value_.value(); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
            value_.setHovering(event->type() == QEvent::Enter, appearance_);
        return false;
    }

private:
    void follow() {
        const double scale = value_.value();
        auto* effect = dynamic_cast<ScaleEffect*>(widget_.graphicsEffect());
        // Both conditions matter: a curve may pass through 1 on its way, and only at rest is the
        // effect dropped.
        if (scale == 1.0 && !value_.moving()) {
            if (effect) widget_.setGraphicsEffect(nullptr);
            return;
        }
        if (!effect && widget_.graphicsEffect()) return; // another effect (a fade) is on: no growth meanwhile
        if (!effect) {
            effect = new ScaleEffect(&widget_);
            widget_.setGraphicsEffect(effect);
        }
        effect->setScale(scale);
    }

    QWidget& widget_;
    const Appearance& appearance_;
    HoverScaleValue value_;
};

} // namespace

void growOnHover(QWidget& widget, double scale, const Appearance& appearance) { new HoverGrower(widget, scale, appearance); }

double hoverGrowthOf(const QWidget& widget) {
    for (QObject* child : widget.children())
        if (auto* grower = dynamic_cast<HoverGrower*>(child)) return grower->scale();
    return 1.0;
}

void fadeInWhenShown(QWidget& widget, const Animation& curve) {
    // Already there, fading already, or without a clock to fade on.
    if (widget.isVisible() || widget.graphicsEffect() || !motionClockOf(widget).clock) return;
    new Entrance(widget, curve);
}

void fadeOutAndDelete(QWidget& widget, const Animation& curve) {
    for (QObject* child : widget.children()) {
        if (dynamic_cast<Exit*>(child)) return; // already leaving
        if (auto* entrance = dynamic_cast<Entrance*>(child)) {
            // Still coming in: it leaves from where it is.
            widget.removeEventFilter(entrance);
            delete entrance;
        }
    }
    // A widget just moved into a new parent that is not shown yet is not hidden: it fades once shown.
    if (!widget.window()->isVisible() || widget.isHidden() || !motionClockOf(widget).clock) {
        widget.hide();
        return widget.deleteLater();
    }
    // The fade reads its start from the opacity effect on the widget, including one a cut-off
    // entrance left behind.
    new Exit(widget, curve);
}

QMargins HoverScaleValue::margins(QSize size) const { return hoverScaleMargins(size, scale_); }

QColor blendColor(const QColor& from, const QColor& to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    const auto a = MotionTraits<QColor>::channels(from), b = MotionTraits<QColor>::channels(to);
    MotionChannels mixed{};
    // Colour and alpha mix separately, without premultiplying: half way from opaque red to
    // transparent black is red 0.5 at alpha 0.5.
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = a[i] + (b[i] - a[i]) * t;
    return MotionTraits<QColor>::from(mixed);
}

QMargins hoverScaleMargins(QSize size, double scale) {
    // Half the growth goes to each side, rounded up to whole units; a scale below 1 needs no room.
    // For 100 by 40 at 1.25 that is 13 left and right (from 12.5) and 5 above and below.
    const auto side = [&](int length) { return int(std::ceil(std::max(scale - 1, 0.0) * length / 2)); };
    return {side(size.width()), side(size.height()), side(size.width()), side(size.height())};
}

// The transforms apply to a point in reverse order: centre to the origin, scale, and back. With
// the centre at 50 and scale 1.2, x = 100 lands on 110 and 50 stays put. Nested instances must end
// in reverse order, as each restore() undoes the latest save().
ScaledPainting::ScaledPainting(QPainter& painter, QPointF centre, double scale) : painter_(painter) {
    painter.save();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
}

ScaledPainting::~ScaledPainting() { painter_.restore(); }

} // namespace scrivet
