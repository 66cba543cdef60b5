#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <QtGui/QPainter>

namespace scrivet {
namespace {

// The shared pieces side by side: the mark, dark glass with and without glow, panel glass, the two
// buttons (plain, pressed, disabled) and a label in the label style.
class Swatch final : public QWidget {
public:
    explicit Swatch(ColorScheme scheme) : scheme_(scheme) {
        setAttribute(Qt::WA_TranslucentBackground);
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
        const auto pressed = primary.translated(primary.width() + 8, 0);
        paintInkButton(painter, pressed, "Save", true, true, scheme_);
        paintInkButton(painter, pressed.translated(pressed.width() + 8, 0), "Save", false, false, scheme_);
        paintHairlineButton(painter, hairlineButtonRect("Cancel", QPointF(12, 112)), "Cancel", false, scheme_);
        paintHairlineButton(painter, hairlineButtonRect("Cancel", QPointF(100, 112)), "Cancel", true, scheme_);
        painter.setFont(labelStyleFont());
        painter.setPen(qColor(DS::ink45, scheme_));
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
        for (const double ratio : {1.0, 2.0})
            EXPECT_TRUE(testsupport::matchesSnapshot(swatch, SCRIVET_DESIGN_SNAPSHOTS, name, ratio));
    }
}

} // namespace
} // namespace scrivet
