/*
 * Paints an arrow over a line of text on a glass plate and wraps that widget in a panel window.
 * The widget measures its text once, in the constructor, and fixes its size from that; outline and
 * painting then use the same constants, so plate, cut shape and contents line up. Callers receive
 * only the PanelWindow interface.
 */
#include "ScrivetMac/Tray/StatusItemPointerWindow.hpp"

#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {

// An upward arrow over "VELMORA IS HERE" in the label style, on a glass plate (corner radius 16,
// padded 16 points left and right and 12 top and bottom) inside a transparent margin of 20 points.
class StatusItemPointerWidget final : public PanelWidget {
public:
    static constexpr double margin = 20;
    static constexpr double padX = 16;
    static constexpr double padY = 12;
    static constexpr double arrow = 13;
    static constexpr double spacing = 4;
    static constexpr double radius = 16;

    explicit StatusItemPointerWidget(const Appearance& appearance)
        : appearance_(appearance), text_(labelStyleText(message)) {
        const QFontMetricsF metrics(labelStyleFont());
        textSize_ = QSizeF(metrics.horizontalAdvance(text_), metrics.height());
        // The wider of arrow and text sets the width. A text of 100 by 16 gives a plate of 132 by
        // 57 (12 + 13 + 4 + 16 + 12) and, with the margins, a widget of 172 by 97. Rounding up
        // keeps a fractional size from clipping the edge.
        const double plateWidth = padX + std::max(arrow, textSize_.width()) + padX;
        const double plateHeight = padY + arrow + spacing + textSize_.height() + padY;
        setFixedSize(int(std::ceil(margin + plateWidth + margin)), int(std::ceil(margin + plateHeight + margin)));
    }

    std::optional<PanelOutline> outline() const override {
        return PanelOutline{QRectF(QPointF(0, 0), QSizeF(size())).adjusted(margin, margin, -margin, -margin), radius};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The scheme is read at every paint, so a repaint is enough to follow a change of scheme.
        const auto scheme = appearance_.colorScheme();
        const auto glass = *outline();
        paintGlassBackground(painter, glass.rect, GlassBackground{glass.radius, !isCutToOutline()}, scheme);
        const QColor ink = qColor(DS::ink, scheme);
        // The arrow: a bold shaft and its open head, 13 points high, centred over the words.
        const double centre = width() / 2.0, top = margin + padY, bottom = top + arrow;
        painter.setPen(QPen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The shaft stops 1 point short of each end because the round caps of the 2-point pen add
        // 1 point there, which keeps the arrow within its 13 points.
        painter.drawLine(QPointF(centre, bottom - 1), QPointF(centre, top + 1));
        // The head's ends lie 13 * 0.38 = 4.94 points to either side of the centre and as far
        // below the top.
        painter.drawPolyline(QPolygonF{QPointF(centre - arrow * 0.38, top + arrow * 0.38), QPointF(centre, top + 1),
                                       QPointF(centre + arrow * 0.38, top + arrow * 0.38)});
        painter.setFont(labelStyleFont());
        // The box spans the full plate, padding included, so its middle is width() / 2, the same
        // centre the arrow uses.
        painter.drawText(QRectF(margin, bottom + spacing, width() - 2 * margin, textSize_.height()),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text_);
    }

private:
    static constexpr const char* message = "Velmora is here";
    const Appearance& appearance_;
    // The styled text, kept so that the string drawn is the one that was measured.
    QString text_;
    QSizeF textSize_;
};

class StatusItemPointerQtWindow final : public QtPanel<PanelWindow> {
public:
    StatusItemPointerQtWindow(const Appearance& appearance, CompositorProbe compositor)
        : QtPanel(std::make_unique<StatusItemPointerWidget>(appearance), std::move(compositor)) {}
};

} // namespace

std::unique_ptr<PanelWindow> makeStatusItemPointerWindow(const Appearance& appearance, CompositorProbe compositor) {
    return std::make_unique<StatusItemPointerQtWindow>(appearance, std::move(compositor));
}

} // namespace scrivet
