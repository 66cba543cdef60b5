#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include "Platform/Appearance/Appearance.hpp"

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
    for (const QWidget* w = &widget; w; w = w->parentWidget()) {
        const QVariant clock = w->property(kMotionClock);
        if (clock.isValid())
            return {static_cast<Clock*>(clock.value<void*>()), static_cast<WorkQueue*>(w->property(kMotionQueue).value<void*>())};
    }
    return {};
}

} // namespace

void setMotionClock(QWidget& root, Clock& clock, WorkQueue& mainQueue) {
    root.setProperty(kMotionClock, QVariant::fromValue(static_cast<void*>(&clock)));
    root.setProperty(kMotionQueue, QVariant::fromValue(static_cast<void*>(&mainQueue)));
}

QColor MotionTraits<QColor>::from(const MotionChannels& c) {
    const auto unit = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    return QColor::fromRgbF(unit(c[0]), unit(c[1]), unit(c[2]), unit(c[3]));
}

MotionDriver::MotionDriver(QWidget& owner, const MotionChannels& initial, double tolerance)
    : owner_(owner), track_(initial, tolerance) {}

MotionDriver::~MotionDriver() = default;

bool MotionDriver::moving() const { return frames_ && frames_->running(); }

double MotionDriver::now() const { return clock_ ? double(clock_->uptimeNanos()) / 1e9 : 0; }

void MotionDriver::animate(const MotionChannels& target, const Animation& curve) {
    const MotionClock found = motionClockOf(owner_);
    if (!found.clock || !found.queue || !owner_.isVisible()) return jump(target);
    if (found.clock != clock_ || !frames_) {
        const MotionChannels here = current();
        if (frames_) frames_->stop();
        clock_ = found.clock;
        frames_ = std::make_unique<FrameTimer>(*found.clock, *found.queue, [this] { frame(); });
        track_.jump(here);
    }
    track_.animate(target, now(), curve);
    if (track_.moving(now())) frames_->start();
    else frames_->stop();
    step();
}

void MotionDriver::jump(const MotionChannels& target) {
    track_.jump(target);
    if (frames_) frames_->stop();
    step();
}

void MotionDriver::step() {
    if (onStep) onStep();
    owner_.update();
}

MotionChannels MotionDriver::current() const { return moving() ? track_.value(now()) : track_.target(); }

void MotionDriver::frame() {
    if (!owner_.isVisible() || !track_.moving(now())) {
        track_.jump(track_.target());
        frames_->stop();
    }
    step();
}

void HoverScaleValue::setHovering(bool hovering, const Appearance& appearance) {
    value_.animateTo(HoverScale{scale_, hovering}.effectiveScale(appearance.reduceMotion()), DS::Motion::snappy);
}

void HoverGrowth::setScale(double scale) {
    value_.emplace(owner_, scale);
    owner_.updateGeometry();
}

QPointF HoverGrowth::contentOrigin(QSize content) const {
    const QMargins room = value_ ? value_->margins(content) : QMargins();
    return {double(room.left()), double(room.top())};
}

FadingVisibility::FadingVisibility(QWidget& widget, const Animation& curve)
    : widget_(widget), curve_(curve), level_(widget, widget.isVisibleTo(widget.parentWidget()) ? 1.0 : 0.0),
      shown_(widget.isVisibleTo(widget.parentWidget())) {
    level_.onStep = [this] { stepped(); };
}

void FadingVisibility::setVisible(bool visible, bool animated) {
    if (!animated) {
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
        widget_.show();
        // Only a widget that can be seen fades; one in a hidden window just shows.
        if (widget_.isVisible() && !fadingOut) {
            level_.jumpTo(0.0);
            auto* effect = new QGraphicsOpacityEffect(&widget_);
            effect->setOpacity(0);
            widget_.setGraphicsEffect(effect);
        }
        level_.animateTo(1.0, curve_);
    } else {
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
    if (effect) widget_.setGraphicsEffect(nullptr);
    widget_.setVisible(shown_);
}

QMargins HoverScaleValue::margins(QSize size) const { return hoverScaleMargins(size, scale_); }

QColor blendColor(const QColor& from, const QColor& to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    const auto a = MotionTraits<QColor>::channels(from), b = MotionTraits<QColor>::channels(to);
    MotionChannels mixed{};
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = a[i] + (b[i] - a[i]) * t;
    return MotionTraits<QColor>::from(mixed);
}

QMargins hoverScaleMargins(QSize size, double scale) {
    const auto side = [&](int length) { return int(std::ceil(std::max(scale - 1, 0.0) * length / 2)); };
    return {side(size.width()), side(size.height()), side(size.width()), side(size.height())};
}

ScaledPainting::ScaledPainting(QPainter& painter, QPointF centre, double scale) : painter_(painter) {
    painter.save();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
}

ScaledPainting::~ScaledPainting() { painter_.restore(); }

} // namespace scrivet
