/*
 * Paints the design system's shared pieces and symbols and compares the pixels with stored
 * renderings. Two small widgets lay the pieces out at fixed positions, and the snapshot helper
 * renders each of them in the light and the dark scheme. Any change to a position, a size or the
 * order of the symbols therefore changes the reference images as well. The last test needs no
 * reference: it paints glass into a bare image and counts the pixels touched outside the shape.
 */
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <functional>

namespace scrivet {
namespace {

// The shared pieces side by side: the mark, dark glass with and without glow, panel glass, the two
// buttons (plain, pressed, disabled) and a label in the label style.
class Swatch final : public QWidget {
public:
    // The scheme is fixed at construction and handed to the painting calls that take one, so one
    // swatch shows one scheme whatever the desktop uses.
    explicit Swatch(ColorScheme scheme) : scheme_(scheme) {
        // Without this Qt would fill the widget's background first, and the translucent edges and
        // shadows would be compared already blended with that colour.
        setAttribute(Qt::WA_TranslucentBackground);
        // Must hold the whole layout below, since painting is clipped to the widget. The panel
        // glass reaches furthest right among the fixed rectangles, to 232 + 56 = 288, which leaves
        // 12 for its shadow.
        resize(300, 150);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintBrandMark(painter, QRectF(12, 10, 40, 40), scheme_);
        paintDarkGlass(painter, capsulePath(QRectF(70, 14, 90, 30)), DarkGlass{0.55, false});
        paintDarkGlass(painter, roundedRectPath(QRectF(176, 14, 40, 30), 10), DarkGlass{0.3, true});
        paintGlassBackground(painter, QRectF(232, 10, 56, 44), GlassBackground{14}, scheme_);
        const auto primary = inkButtonRect("Save", QPointF(12, 70));
        paintInkButton(painter, primary, "Save", true, false, scheme_);
        // The rectangle is measured once from the caption and then shifted by its own width plus a
        // gap of 8, so the three buttons stay evenly spaced if the font's metrics change.
        const auto pressed = primary.translated(primary.width() + 8, 0);
        paintInkButton(painter, pressed, "Save", true, true, scheme_);
        // The first flag is enabled and the second is pressed, so this is the disabled look.
        paintInkButton(painter, pressed.translated(pressed.width() + 8, 0), "Save", false, false, scheme_);
        paintHairlineButton(painter, hairlineButtonRect("Cancel", QPointF(12, 112)), "Cancel", false, scheme_);
        paintHairlineButton(painter, hairlineButtonRect("Cancel", QPointF(100, 112)), "Cancel", true, scheme_);
        painter.setFont(labelStyleFont());
        painter.setPen(qColor(DS::ink45, scheme_));
        // The style is in two halves: the font carries the size and spacing, while the text itself
        // has to be converted to capitals by labelStyleText.
        painter.drawText(QPointF(190, 128), labelStyleText("Recent words"));
    }

private:
    ColorScheme scheme_;
};

TEST(DesignRendering, SharedPiecesMatchTheirReferenceRenderings) {
    testsupport::offscreenApplication();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        Swatch swatch(scheme);
        const std::string name = scheme == ColorScheme::dark ? "pieces-dark" : "pieces-light";
        // The same widget is compared at normal and at double pixel density; a hairline can be
        // right at one and wrong at the other.
        for (const double ratio : {1.0, 2.0})
            EXPECT_TRUE(testsupport::matchesSnapshot(swatch, SCRIVET_DESIGN_SNAPSHOTS, name, ratio));
    }
}

// Every symbol the views name, in ink100 at 13 and at 26 points, each in its own cell.
class SymbolSwatch final : public QWidget {
public:
    // Used both for painting and by the test's own loop. A name's index decides its cell, so
    // inserting one in the middle moves the later symbols and changes both reference images;
    // adding at the end only widens them.
    static constexpr const char* names[] = {"mic.fill", "stop.fill", "checkmark", "doc.on.clipboard.fill",
                                            "exclamationmark.triangle", "exclamationmark.triangle.fill",
                                            "wand.and.stars", "checkmark.circle.fill", "square.grid.2x2",
                                            "square.and.pencil", "character.book.closed", "target",
                                            "clock.arrow.circlepath", "gearshape", "sidebar.left",
                                            "magnifyingglass", "pin", "pin.fill", "archivebox", "tray.and.arrow.up",
                                            "tray", "folder", "folder.badge.plus", "doc.on.doc",
                                            "arrow.uturn.backward", "plus", "xmark", "checklist",
                                            "list.bullet", "list.number", "number", "pencil", "trash",
                                            "waveform", "sparkles", "person.fill", "arrow.right",
                                            "xmark.circle.fill", "arrow.clockwise", "arrow.triangle.2.circlepath",
                                            "clock", "play.fill", "pause.fill", "externaldrive",
                                            "keyboard", "person.crop.circle", "menubar.arrow.up.rectangle",
                                            "chevron.right",
                                            "questionmark.circle", "info.circle", "checkmark.seal.fill", "flame.fill",
                                            "trophy.fill", "star.fill", "square", "checkmark.square.fill", "circle",
                                            "largecircle.fill.circle", "eye.slash", "text.cursor", "power",
                                            "tray.and.arrow.down"};
    // Leaves 5 points around a symbol of 26, enough for the pen overhang allowed in the test
    // below, so neighbours do not touch.
    static constexpr int cell = 36;

    // One column for each name and two rows, the small size above the large one.
    explicit SymbolSwatch(ColorScheme scheme) : scheme_(scheme) { resize(cell * int(std::size(names)), 2 * cell); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // An opaque ground close to the scheme's own, so that ink with the matching tone stands
        // out in the image.
        painter.fillRect(rect(), qColor(scheme_ == ColorScheme::dark ? RGBA{0.196, 0.196, 0.196, 1} : RGBA{0.925, 0.925, 0.925, 1}));
        for (std::size_t i = 0; i < std::size(names); ++i) {
            const auto symbol = symbolNamed(names[i]);
            // An unknown name leaves its cell empty instead of dereferencing nothing. The test
            // asserts that the names exist before it renders, so a gap is reported by name.
            if (!symbol) continue;
            // Symbols are placed by their centre: index 0 lands at x = 18 and index 1 at x = 54,
            // with the rows at y = 18 and y = 54.
            const double x = cell * (double(i) + 0.5);
            paintSymbol(painter, *symbol, QPointF(x, cell * 0.5), 13, qColor(DS::ink100, scheme_));
            paintSymbol(painter, *symbol, QPointF(x, cell * 1.5), 26, qColor(DS::ink100, scheme_));
        }
    }

private:
    ColorScheme scheme_;
};

TEST(DesignRendering, SymbolsMatchTheirReferenceRenderings) {
    testsupport::offscreenApplication();
    for (const char* name : SymbolSwatch::names) {
        const auto symbol = symbolNamed(name);
        // An assertion rather than an expectation, because the symbol is dereferenced straight
        // after.
        ASSERT_TRUE(symbol) << name;
        // Each symbol keeps to its box (a line symbol's pen may reach half its width beyond).
        const QRectF bounds = symbolPath(*symbol, 26).boundingRect();
        EXPECT_FALSE(bounds.isEmpty()) << name;
        // The path is centred on the origin, so 26 points reach 13 each way; a further 1.5 for the
        // pen gives 14.5.
        EXPECT_TRUE(QRectF(-14.5, -14.5, 29, 29).contains(bounds)) << name;
    }
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        SymbolSwatch swatch(scheme);
        EXPECT_TRUE(testsupport::matchesSnapshot(swatch, SCRIVET_DESIGN_SNAPSHOTS,
                                                 scheme == ColorScheme::dark ? "symbols-dark" : "symbols-light", 1));
    }
}

// A window cut to its shape cannot show a translucent shadow: unshadowed glass paints only inside.
TEST(DesignRendering, UnshadowedGlassPaintsNothingOutsideItsShape) {
    testsupport::offscreenApplication();
    // Whole coordinates, so the shape has no partly covered pixels along its straight edges that
    // could count as outside. The image leaves at least 20 pixels around it for a shadow to appear
    // in.
    const QRectF shape(30, 20, 60, 40);
    const struct {
        const char* piece;
        std::function<void(QPainter&, bool)> paint;
    } cases[] = {
        {"dark glass", [&](QPainter& p, bool shadowed) { paintDarkGlass(p, roundedRectPath(shape, 10), DarkGlass{0.65, false, shadowed}); }},
        {"glowing dark glass", [&](QPainter& p, bool shadowed) { paintDarkGlass(p, roundedRectPath(shape, 10), DarkGlass{0.3, true, shadowed}); }},
        {"panel glass", [&](QPainter& p, bool shadowed) { paintGlassBackground(p, shape, GlassBackground{10, shadowed}, ColorScheme::light); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.piece);
        for (const bool shadowed : {true, false}) {
            QImage image(120, 100, QImage::Format_ARGB32_Premultiplied);
            // A new QImage has uninitialised pixels, and the count below relies on untouched ones
            // having alpha 0.
            image.fill(Qt::transparent);
            {
                // The inner scope ends the painter before the image is read.
                QPainter painter(&image);
                c.paint(painter, shadowed);
            }
            int outside = 0;
            // The bounding rectangle, not the rounded outline: paint in the cut corners is not
            // counted.
            const QRect inside = shape.toAlignedRect();
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (!inside.contains(x, y) && qAlpha(image.pixel(x, y)) != 0) ++outside;
            // The shadowed run is the control. It proves that the count can see a shadow, without
            // which a zero for the unshadowed run would mean little.
            if (shadowed) {
                EXPECT_GT(outside, 0) << "the shadow spreads beyond the shape";
            }
            else EXPECT_EQ(outside, 0);
        }
    }
}

} // namespace
} // namespace scrivet
