/*
 * Paints the overlay's status orb and preparing dots from the values GlyphModels computes. Each
 * widget notes when it appeared, and its frame source calls update() while the widget is shown;
 * paintEvent then works out the look for the current time and draws it afresh. The stage picks one
 * of the painting helpers, which draw around a shared centre point. Show events restart the
 * animation time and the frames, and hide events stop the frames.
 */
#include "ScrivetMac/Overlay/GlyphWidgets.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>

#include <numbers>

namespace scrivet {

namespace {

double secondsOf(const Clock& clock) { return double(clock.uptimeNanos()) / 1e9; }

QRectF square(const QPointF& centre, double side) { return {centre.x() - side / 2, centre.y() - side / 2, side, side}; }

QPainterPath circle(const QPointF& centre, double diameter) {
    QPainterPath path;
    path.addEllipse(square(centre, diameter));
    return path;
}

// A tile: a circle filled with the tile gradient, its shadow under it.
void paintTile(QPainter& painter, const QPointF& centre, double diameter, ColorScheme scheme, const ShadowSpec& shadow) {
    const auto shape = circle(centre, diameter);
    // The shadow goes first so that the fill covers the part of it under the tile.
    paintShadow(painter, shape, shadow);
    const auto fill = DS::tileFill(scheme);
    const auto rect = square(centre, diameter);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    for (const auto& stop : fill.stops) gradient.setColorAt(stop.location, qColor(stop.color));
    painter.fillPath(shape, gradient);
}

void paintNamedSymbol(QPainter& painter, std::string_view name, const QPointF& centre, double size, const QColor& color) {
    // A name without a symbol draws nothing, which leaves the bare tile or disc.
    if (const auto symbol = symbolNamed(name)) paintSymbol(painter, *symbol, centre, size, color);
}

// Scales the painter by `factor` about `centre`.
void scaleAbout(QPainter& painter, const QPointF& centre, double factor) {
    // Qt applies the last transform to the points first: centre to origin, scale, then back, so
    // the centre stays where it is. The change remains on the painter, so callers wrap it in save
    // and restore.
    painter.translate(centre);
    painter.scale(factor, factor);
    painter.translate(-centre);
}

// Layers are drawn from back to front: glow, ring, tile, symbol. Each scaled layer has its own
// save and restore, so the level's scale, the ring's scale and its opacity do not leak into the
// next.
void paintRecordingOrb(QPainter& painter, const QPointF& c, double level, double elapsed, bool reduceMotion, ColorScheme scheme) {
    // The glow breathes with the voice.
    painter.save();
    // At level 1 the 60-point glow spans 90 points, while the 34-point tile below grows only to
    // about 39.4.
    scaleAbout(painter, c, StatusOrb::glowScale(level));
    const auto glow = DS::orbGlow(scheme);
    QRadialGradient gradient(c, glow.endRadius);
    gradient.setColorAt(0, qColor(glow.from));
    // Gradient stops are fractions of the end radius. Giving this stop the same colour as the
    // centre keeps the glow even out to the start radius, and it fades only from there.
    gradient.setColorAt(glow.startRadius / glow.endRadius, qColor(glow.from));
    gradient.setColorAt(1, qColor(glow.to));
    painter.fillPath(circle(c, 60), gradient);
    painter.restore();

    // The pulse ring behind the tile.
    const auto ring = PulseRing::look(elapsed, reduceMotion);
    painter.save();
    scaleAbout(painter, c, ring.scale);
    painter.setOpacity(ring.opacity);
    auto tone = StatusOrb::pulseTone(scheme);
    // This alpha multiplies with the painter's opacity: a fresh pulse is drawn at 0.5 × 0.35 =
    // 0.175 of the tone.
    tone.alpha *= ring.outlineAlpha;
    // The pen straddles the outline, half on each side, so the ellipse below is drawn 2 points
    // smaller: 32 points across puts the outer edge at 34. The painter's scale widens the line
    // along with the ring.
    painter.setPen(QPen(qColor(tone), PulseRing::lineWidth));
    painter.setBrush(Qt::NoBrush);
    // The outline lies inside the frame.
    painter.drawEllipse(square(c, ring.frame - PulseRing::lineWidth));
    painter.restore();

    painter.save();
    scaleAbout(painter, c, StatusOrb::tileScale(level));
    paintTile(painter, c, 34, scheme, StatusOrb::recordingTileShadow());
    painter.restore();
    // Drawn after the restore, so the stop symbol keeps its size while the tile behind it follows
    // the voice.
    const auto glyph = StatusOrb::glyph(OrbStage::listening);
    paintNamedSymbol(painter, glyph.symbol, c, glyph.symbolSize, qColor(StatusOrb::ink(scheme)));
}

void paintSpinner(QPainter& painter, const QPointF& c, double elapsed, ColorScheme scheme) {
    auto primary = DS::ink.resolve(scheme);
    auto disc = primary;
    disc.alpha *= 0.1;
    painter.fillPath(circle(c, SpinnerArc::disc), qColor(disc));
    painter.save();
    painter.translate(c);
    // The model's angle is in radians and Qt rotates in degrees. The arc below is given in
    // sixteenths of a degree: -0.72 × 360 × 16 is -4147.2, cut to -4147, or about 259 degrees with
    // the rest left open. It is centred on the origin, which the translate above moved to `c`.
    painter.rotate(SpinnerArc::angle(elapsed) * 180 / std::numbers::pi);
    QPen pen(qColor(primary), SpinnerArc::lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // From three o'clock, clockwise on screen (Qt's angles turn the other way).
    painter.drawArc(square({0, 0}, SpinnerArc::diameter), 0, int(-SpinnerArc::trim * 360 * 16));
    painter.restore();
}

void paintGlyphOrb(QPainter& painter, const QPointF& c, const StatusOrbGlyph& glyph, ColorScheme scheme) {
    const auto primary = DS::ink.resolve(scheme);
    auto disc = primary;
    disc.alpha *= 0.12;
    // The disc has the spinner's diameter of 38, so going from the spinner to a result does not
    // change the orb's size.
    painter.fillPath(circle(c, 38), qColor(disc));
    paintNamedSymbol(painter, glyph.symbol, c, glyph.symbolSize, qColor(primary));
}

void paintMicOrb(QPainter& painter, const QPointF& c, bool compact, ColorScheme scheme) {
    paintTile(painter, c, StatusOrb::micTile(compact), scheme, StatusOrb::micShadow(compact));
    // The size comes from micSymbol and not from the glyph's own 13, so that the compact orb can
    // use 10.
    paintNamedSymbol(painter, "mic.fill", c, StatusOrb::micSymbol(compact), qColor(StatusOrb::ink(scheme)));
}

void paintPreparingOrb(QPainter& painter, const QPointF& c, double elapsed, bool reduceMotion, ColorScheme scheme) {
    const auto look = PreparingOrb::look(elapsed, reduceMotion);
    painter.save();
    scaleAbout(painter, c, look.tileScale);
    painter.setOpacity(look.tileOpacity);
    paintTile(painter, c, PreparingOrb::tile, scheme, PreparingOrb::shadow());
    painter.restore();
    // A second save and restore, because the symbol fades on its own range and does not breathe in
    // size with the tile.
    painter.save();
    painter.setOpacity(look.symbolOpacity);
    paintNamedSymbol(painter, "mic.fill", c, PreparingOrb::symbolSize, qColor(StatusOrb::ink(scheme)));
    painter.restore();
}

} // namespace

StatusOrbWidget::StatusOrbWidget(Clock& clock, WorkQueue& mainQueue, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), clock_(clock), appearance_(appearance), appeared_(secondsOf(clock)),
      frames_(clock, mainQueue, [this] { update(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(int(canvas), int(canvas));
}

double StatusOrbWidget::now() const { return secondsOf(clock_); }

double StatusOrbWidget::elapsed() const { return now() - appeared_; }

void StatusOrbWidget::setStage(OrbStage stage) {
    // Compared before stage_ is overwritten. Only a different glyph restarts the animation, so
    // going from transcribing to cleaning lets the arc turn on without a jump.
    if (!(StatusOrb::glyph(stage) == StatusOrb::glyph(stage_))) appeared_ = now();
    stage_ = stage;
    update();
}

void StatusOrbWidget::setLevel(float level) {
    // The level is stamped with the same clock that paintEvent reads, as the easing depends on the
    // difference between the two times.
    level_.set(double(level), now());
    update();
}

void StatusOrbWidget::setCompact(bool compact) {
    compact_ = compact;
    update();
}

void StatusOrbWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    const auto scheme = appearance_.colorScheme();
    const bool reduce = appearance_.reduceMotion();
    const auto glyph = StatusOrb::glyph(stage_);
    switch (glyph.kind) {
    case StatusOrbGlyph::Kind::recording:
        // A compact orb ignores the voice: level 0 gives a scale of 1 for both glow and tile,
        // while the ring still pulses.
        paintRecordingOrb(painter, c, compact_ ? 0.0 : level_.at(now()), elapsed(), reduce, scheme);
        break;
    case StatusOrbGlyph::Kind::spinner: paintSpinner(painter, c, elapsed(), scheme); break;
    case StatusOrbGlyph::Kind::glyph: paintGlyphOrb(painter, c, glyph, scheme); break;
    case StatusOrbGlyph::Kind::mic: paintMicOrb(painter, c, compact_, scheme); break;
    case StatusOrbGlyph::Kind::preparing: paintPreparingOrb(painter, c, elapsed(), reduce, scheme); break;
    }
}

void StatusOrbWidget::showEvent(QShowEvent*) {
    // Time spent hidden does not count, so the animation begins from its start at each show.
    appeared_ = now();
    frames_.start();
}

void StatusOrbWidget::hideEvent(QHideEvent*) { frames_.stop(); }

PreparingDotsWidget::PreparingDotsWidget(Clock& clock, WorkQueue& mainQueue, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), clock_(clock), appearance_(appearance), appeared_(secondsOf(clock)),
      frames_(clock, mainQueue, [this] { update(); }) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Room for three 6-point dots and two 6-point gaps, plus 2 points on each side: 34 by 10. Dots
    // never exceed scale 1, so they stay inside.
    setFixedSize(int(3 * PreparingDots::diameter + 2 * PreparingDots::spacing + 4), int(PreparingDots::diameter + 4));
}

double PreparingDotsWidget::elapsed() const { return secondsOf(clock_) - appeared_; }

void PreparingDotsWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto dots = PreparingDots::look(elapsed(), appearance_.reduceMotion());
    const double step = PreparingDots::diameter + PreparingDots::spacing;
    // The centre of the first dot, one step left of the middle: 34 / 2 - 12 = 5, which puts the
    // three centres at 5, 17 and 29.
    const double first = width() / 2.0 - step;
    const auto color = qColor(PreparingDots::color(appearance_.colorScheme()));
    for (std::size_t i = 0; i < dots.size(); ++i) {
        painter.save();
        painter.setOpacity(dots[i].opacity);
        const QPointF centre(first + double(i) * step, height() / 2.0);
        // Scaling the diameter instead of the painter shrinks the dot about its own centre, so the
        // spacing between centres stays fixed.
        painter.fillPath(circle(centre, PreparingDots::diameter * dots[i].scale), color);
        painter.restore();
    }
}

void PreparingDotsWidget::showEvent(QShowEvent*) {
    appeared_ = secondsOf(clock_);
    frames_.start();
}

// Stops asking for repaints while nobody can see the dots; the next show starts the frames again.
void PreparingDotsWidget::hideEvent(QHideEvent*) { frames_.stop(); }

} // namespace scrivet
