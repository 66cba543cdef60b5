/*
 * Draws the design system's tokens and styles with QPainter, turning their plain numbers into Qt
 * colours, fonts, paths and images. The composite painters save the painter, build one path, lay
 * down shadow, fill and outline in that order so that later layers cover earlier ones, then
 * restore it. Shadows are the costly part: the shape is rasterised in device pixels, blurred in
 * memory and kept in a small cache per thread, which is the shared state here besides the result
 * of the one-time font loading. The button painters expect a rectangle measured with the same font
 * and padding that they draw with.
 */
#include "ScrivetMac/DesignSystem/DSPainting.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace scrivet {

// The components are straight fractions of one, not premultiplied by alpha; shadowImage does that
// multiplication itself when it writes pixels.
QColor qColor(const RGBA& color) { return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(color.alpha)); }

// The lambda initialises a function-local static, so the files are registered on the first call
// and later calls return the stored answer, even if that was false.
bool loadDesignFonts() {
    static const bool loaded = [] {
        bool any = false;
        for (const char* file : {"Quicksand-Medium.ttf", "Quicksand-Bold.ttf", "Quicksand-Regular.ttf"}) {
            const auto path = QString("/usr/share/fonts/truetype/quicksand/") + file;
            // The registration stands to the left of the ||, so it runs for each file; with `any`
            // first, one success would skip the remaining weights.
            any = QFontDatabase::addApplicationFont(path) >= 0 || any;
        }
        // If none of the files could be registered, a copy of the family that Qt already knows
        // from the system still counts as loaded.
        return any || QFontDatabase::hasFamily(DS::Font::family);
    }();
    return loaded;
}

// Pixel sizes are whole numbers in QFont, so a fractional token size is rounded: 12.5 becomes 13.
QFont qFont(const FontToken& token) {
    QFont font(DS::Font::family);
    // Sizes are points of the design space, which are logical pixels here.
    font.setPixelSize(int(std::lround(token.size)));
    // The token's number is passed on as Qt's own weight value without a mapping, so tokens have
    // to use Qt's numeric scale.
    font.setWeight(QFont::Weight(int(token.weight)));
    return font;
}

// The length is taken from the upper-cased string, because case mapping can change the number of
// bytes.
QString labelStyleText(std::string_view text) {
    const auto upper = Text::uppercased(text);
    return QString::fromUtf8(upper.data(), qsizetype(upper.size()));
}

// Absolute spacing adds a fixed number of pixels after each character, so text must be measured
// with this font as well as drawn with it, or the width comes out wrong.
QFont labelStyleFont() {
    auto font = qFont(DS::Font::label);
    font.setLetterSpacing(QFont::AbsoluteSpacing, DS::labelKerning);
    return font;
}

// Half the shorter side makes the short ends semicircles: a 100 by 30 rectangle gets a radius of
// 15.
QPainterPath capsulePath(const QRectF& rect) {
    const double radius = std::min(rect.width(), rect.height()) / 2;
    return roundedRectPath(rect, radius);
}

QPainterPath roundedRectPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

namespace {

// One pass of a box blur of `radius` pixels along rows (or columns) of the alpha channel.
void boxBlur(std::vector<float>& alpha, int width, int height, int radius, bool rows) {
    // A radius of zero leaves the alpha as it is, which gives a shadow with a sharp edge.
    if (radius <= 0) return;
    const int lines = rows ? height : width, length = rows ? width : height;
    std::vector<float> line(static_cast<std::size_t>(length));
    // Maps a position along a line to the row-major buffer, so the same loop serves rows and
    // columns.
    const auto at = [&](int l, int i) -> float& {
        return alpha[std::size_t(rows ? l * width + i : i * width + l)];
    };
    const float scale = 1.0f / float(2 * radius + 1);
    for (int l = 0; l < lines; ++l) {
        float sum = 0;
        // The window for pixel 0 is summed in full. Cells outside the image count as zero but the
        // divisor stays the same, so the alpha fades towards the borders.
        for (int i = -radius; i <= radius; ++i) sum += i >= 0 && i < length ? at(l, i) : 0;
        for (int i = 0; i < length; ++i) {
            line[std::size_t(i)] = sum * scale;
            const int out = i - radius, in = i + radius + 1;
            if (out >= 0) sum -= at(l, out);
            if (in < length) sum += at(l, in);
        }
        // Results are copied back after the whole line is done, since the sliding sum still
        // subtracts original values from cells it has passed.
        for (int i = 0; i < length; ++i) at(l, i) = line[std::size_t(i)];
    }
}

// The blurred, coloured shadow image of `devicePath` (drawn in device pixels, `margin` from the image's
// edges) for a box blur of `box` pixels.
QImage shadowImage(const QPainterPath& devicePath, int width, int height, int margin, int box, const QColor& color) {
    QImage mask(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it must be cleared before antialiased drawing blends
    // into it.
    mask.fill(Qt::transparent);
    {
        // The painter ends with this block, before the pixels are read and later overwritten
        // directly.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        p.setTransform(QTransform::fromTranslate(margin, margin));
        p.fillPath(devicePath, Qt::black);
    }
    // The blur works in floats so that six passes don't each add rounding to eight bits.
    std::vector<float> alpha(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < width; ++x) alpha[std::size_t(y * width + x)] = float(qAlpha(row[x])) / 255.0f;
    }
    // Each round spreads the shape by `box` pixels in both directions, 3 * box in total, which the
    // caller's margin has to cover.
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, width, height, box, true);
        boxBlur(alpha, width, height, box, false);
    }
    const float red = float(color.redF()), green = float(color.greenF()), blue = float(color.blueF());
    const float opacity = float(color.alphaF());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float a = alpha[std::size_t(y * width + x)] * opacity;
            // The format stores colours already multiplied by alpha: full red at an alpha of 0.5
            // is written as 128 in both the red and the alpha channel.
            const auto premultiplied = [a](float c) { return int(std::lround(c * a * 255)); };
            row[x] = qRgba(premultiplied(red), premultiplied(green), premultiplied(blue), int(std::lround(a * 255)));
        }
    }
    return mask;
}

// The last shadows drawn, by their device-space shape and colour: most shapes (a panel's glass, a
// button) cast the same shadow frame after frame, and blurring is the costly part of a frame.
struct CachedShadow {
    // The path is relative to its own transformed bounds rather than to the window, so a shape
    // that merely moves can still match its entry.
    QPainterPath devicePath;
    int width = 0, height = 0, margin = 0, box = 0;
    double dpr = 1;
    QRgb color = 0;
    QImage image;
};

// Looks the shadow up by all its inputs and renders it on a miss. The most recently used entry is
// kept first. The returned reference points into the cache, so it holds only until the next call
// on the same thread.
const QImage& cachedShadowImage(const QPainterPath& devicePath, int width, int height, int margin, int box, double dpr,
                                const QColor& color) {
    // Painting happens on the thread that owns the widgets; each thread keeps its own few.
    thread_local std::vector<CachedShadow> cache;
    constexpr std::size_t capacity = 16;
    const QRgb rgba = color.rgba();
    for (std::size_t i = 0; i < cache.size(); ++i) {
        const auto& entry = cache[i];
        if (entry.width == width && entry.height == height && entry.margin == margin && entry.box == box &&
            entry.dpr == dpr && entry.color == rgba && entry.devicePath == devicePath) {
            // Moves the hit to the front and keeps the order of the others. From here `entry`
            // names a different element, hence the return through front().
            std::rotate(cache.begin(), cache.begin() + std::ptrdiff_t(i), cache.begin() + std::ptrdiff_t(i) + 1);
            return cache.front().image;
        }
    }
    // The last entry is the one unused for longest.
    if (cache.size() == capacity) cache.pop_back();
    QImage image = shadowImage(devicePath, width, height, margin, box, color);
    // With the ratio set, drawImage takes the image's size in logical units, so one image pixel
    // covers one device pixel.
    image.setDevicePixelRatio(dpr);
    cache.insert(cache.begin(), {devicePath, width, height, margin, box, dpr, rgba, std::move(image)});
    return cache.front().image;
}

} // namespace

void paintShadow(QPainter& painter, const QPainterPath& shape, const ShadowSpec& shadow) {
    if (shadow.color.alpha <= 0) return;
    // The mask is drawn in device pixels: the world transform's scale times the device pixel ratio.
    const QTransform world = painter.worldTransform();
    // The square root of the determinant is the uniform scale: scaling by 2 has determinant 4 and
    // gives 2, and a rotation gives 1. An uneven scale yields the geometric mean of its two
    // factors.
    const double zoom = std::sqrt(std::abs(world.determinant()));
    const double dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const double pixels = zoom * dpr;
    // Three box blurs approximate a Gaussian of σ = radius / 2.
    const double sigma = shadow.radius / 2 * pixels;
    // Three boxes of width 2b + 1 have a combined variance of ((2b + 1)² - 1) / 4; setting that
    // equal to σ² and solving for b gives this line. A radius of 12 at one pixel per unit has σ =
    // 6, so b = 5.52, rounded to 6.
    const int box = sigma > 0 ? int(std::lround(std::sqrt(4 * sigma * sigma + 1) / 2 - 0.5)) : 0;
    // Room for the reach of three passes, plus two pixels for soft edges and rounding. A box of 6
    // gives 20.
    const int margin = 3 * box + 2;
    const QRectF bounds = world.mapRect(shape.boundingRect()); // logical, untransformed
    if (bounds.isEmpty()) return;
    const int width = int(std::ceil(bounds.width() * dpr)) + 2 * margin;
    const int height = int(std::ceil(bounds.height() * dpr)) + 2 * margin;
    // Qt applies the factors from left to right: the world transform, then the move to the origin,
    // then the scale to device pixels.
    const QPainterPath devicePath =
        (world * QTransform::fromTranslate(-bounds.left(), -bounds.top()) * QTransform::fromScale(dpr, dpr)).map(shape);
    const QImage& mask = cachedShadowImage(devicePath, width, height, margin, box, dpr, qColor(shadow.color));
    painter.save();
    // The mask already contains the world transform, so it is drawn without one. The shadow's
    // offset is scaled by the zoom but doesn't turn with a rotated painter.
    painter.setWorldTransform(QTransform());
    // The margin is in device pixels and the position in logical ones: a margin of 20 at a ratio
    // of 2 moves the image by 10.
    painter.drawImage(QPointF(bounds.left() - margin / dpr + shadow.dx * zoom, bounds.top() - margin / dpr + shadow.dy * zoom), mask);
    painter.restore();
}

void strokeInside(QPainter& painter, const QPainterPath& shape, const QColor& color, double lineWidth) {
    painter.save();
    // A pen is centred on the path, so half of it falls outside and is clipped away: a line width
    // of 1 uses a pen of 2. Intersecting keeps the caller's own clip in force.
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 2 * lineWidth));
    painter.drawPath(shape);
    painter.restore();
}

// The shadows aren't cut out beneath the shape, so a translucent fill lets them show through. At
// zero tint there is no fill, and the shadows and outline remain.
void paintDarkGlass(QPainter& painter, const QPainterPath& shape, const DarkGlass& glass) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (glass.shadowed) {
        paintShadow(painter, shape, glass.shadow());
        paintShadow(painter, shape, glass.glowShadow());
    }
    if (glass.tint > 0) painter.fillPath(shape, qColor(glass.fill()));
    strokeInside(painter, shape, qColor(glass.outline()), glass.outlineWidth());
    painter.restore();
}

void paintGlassBackground(QPainter& painter, const QRectF& rect, const GlassBackground& glass, ColorScheme scheme) {
    const auto shape = roundedRectPath(rect, glass.cornerRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (glass.shadowed) paintShadow(painter, shape, GlassBackground::shadow());
    painter.fillPath(shape, qColor(GlassBackground::material(scheme)));
    QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
    for (const auto& stop : GlassBackground::sheen()) sheen.setColorAt(stop.location, qColor(stop.color));
    // The sheen adds its light to the material beneath it. Mode and opacity are set back before
    // the outline, which would otherwise be added faintly as well.
    painter.setOpacity(GlassBackground::sheenOpacity);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.fillPath(shape, sheen);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setOpacity(1);
    strokeInside(painter, shape, qColor(DS::strokeStrong, scheme), 1);
    painter.restore();
}

// The mark is a square of the shorter side: a 50 by 32 rectangle gets a tile of 32 at its top
// left, and the stroke coordinates are relative to that tile.
void paintBrandMark(QPainter& painter, const QRectF& rect, ColorScheme scheme) {
    const BrandMark mark{std::min(rect.width(), rect.height())};
    const QRectF tile(rect.topLeft(), QSizeF(mark.size, mark.size));
    const auto shape = roundedRectPath(tile, mark.cornerRadius());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintShadow(painter, shape, mark.shadow());
    const auto fill = DS::tileFill(scheme);
    QLinearGradient gradient(tile.topLeft(), tile.bottomLeft());
    for (const auto& stop : fill.stops) gradient.setColorAt(stop.location, qColor(stop.color));
    painter.fillPath(shape, gradient);
    QPen pen;
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    for (const auto& stroke : BrandMark::strokes(mark.size, mark.size)) {
        auto color = BrandMark::strokeColor(scheme);
        // The stroke's opacity multiplies the alpha of a fresh copy of the colour, so it doesn't
        // carry over to the next stroke.
        color.alpha *= stroke.opacity;
        pen.setColor(qColor(color));
        pen.setWidthF(stroke.width);
        painter.setPen(pen);
        painter.drawLine(QPointF(tile.left() + stroke.x0, tile.top() + stroke.y0),
                         QPointF(tile.left() + stroke.x1, tile.top() + stroke.y1));
    }
    strokeInside(painter, shape, qColor(BrandMark::outline(scheme)), 1);
    painter.restore();
}

// Uses the same body font as paintInkButton; if one changes without the other, the label no longer
// fits its padding.
QRectF inkButtonRect(const QString& label, const QPointF& topLeft) {
    const QFontMetricsF metrics(qFont(DS::Font::body));
    return {topLeft, QSizeF(metrics.horizontalAdvance(label) + 2 * InkButtonStyle::horizontalPadding,
                            metrics.height() + 2 * InkButtonStyle::verticalPadding)};
}

void paintInkButton(QPainter& painter, const QRectF& rect, const QString& label, bool isEnabled, double pressed,
                    ColorScheme scheme) {
    const auto look = InkButtonStyle::lookAt(isEnabled, pressed);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving to the centre, scaling and moving back makes the button shrink or grow about its
    // middle, label included.
    painter.translate(rect.center());
    painter.scale(look.scale, look.scale);
    painter.translate(-rect.center());
    painter.setOpacity(look.opacity);
    painter.fillPath(capsulePath(rect), qColor(DS::ink100, scheme));
    painter.setFont(qFont(DS::Font::body));
    painter.setPen(qColor(DS::inkInverse, scheme));
    painter.drawText(rect, Qt::AlignCenter, label);
    painter.restore();
}

namespace {
// A hairline button's symbol: the label's size less a little, then a gap before the label.
constexpr double hairlineSymbolScale = 0.9;
constexpr double hairlineSymbolGap = 6;
} // namespace

QRectF hairlineButtonRect(const QString& label, const QPointF& topLeft, std::optional<Symbol> symbol) {
    const QFontMetricsF metrics(qFont(DS::Font::callout));
    // This width must equal what paintHairlineButton sets aside for the symbol and its gap.
    const double symbolWidth = symbol ? DS::Font::callout.size * hairlineSymbolScale + hairlineSymbolGap : 0;
    return {topLeft, QSizeF(symbolWidth + metrics.horizontalAdvance(label) + 2 * HairlineButtonStyle::horizontalPadding,
                            metrics.height() + 2 * HairlineButtonStyle::verticalPadding)};
}

void paintHairlineButton(QPainter& painter, const QRectF& rect, const QString& label, double pressed, ColorScheme scheme,
                         std::optional<Symbol> symbol) {
    const auto shape = capsulePath(rect);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, qColor(HairlineButtonStyle::fillAt(pressed, scheme)));
    strokeInside(painter, shape, qColor(DS::ink14, scheme), HairlineButtonStyle::lineWidth);
    const QColor ink = qColor(DS::ink70, scheme);
    QRectF text = rect;
    if (symbol) {
        const double size = DS::Font::callout.size * hairlineSymbolScale;
        const double left = rect.left() + HairlineButtonStyle::horizontalPadding;
        paintSymbol(painter, *symbol, QPointF(left + size / 2, rect.center().y()), size, ink);
        // The label is centred in what remains right of the symbol. With a callout size of 10 the
        // symbol is 9 wide and the text area starts 15 after the padding. Without a symbol the
        // label is centred in the whole capsule.
        text.setLeft(left + size + hairlineSymbolGap);
        text.setRight(rect.right() - HairlineButtonStyle::horizontalPadding);
    }
    painter.setFont(qFont(DS::Font::callout));
    painter.setPen(ink);
    painter.drawText(text, Qt::AlignCenter, label);
    painter.restore();
}

} // namespace scrivet
