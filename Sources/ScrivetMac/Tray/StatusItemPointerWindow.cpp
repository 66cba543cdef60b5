#include "ScrivetMac/Tray/StatusItemPointerWindow.hpp"

#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

namespace scrivet {

namespace {

// An upward arrow and "Velmora is here" on a glass capsule.
class StatusItemPointerWidget final : public PanelWidget {
public:
    explicit StatusItemPointerWidget(const Appearance& appearance) : appearance_(appearance) {
        const QFontMetricsF metrics(qFont(DS::Font::body));
        const double text = metrics.horizontalAdvance(QString::fromUtf8(message));
        setFixedSize(int(std::ceil(14 + arrow + 8 + text + 16)), int(std::ceil(10 + std::max(arrow, metrics.height()) + 10)));
    }

    std::optional<PanelOutline> outline() const override {
        return PanelOutline{QRectF(QPointF(0, 0), QSizeF(size())), height() / 2.0};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        const auto glass = *outline();
        paintGlassBackground(painter, glass.rect, GlassBackground{glass.radius, !isCutToOutline()}, scheme);
        const QColor ink = qColor(DS::ink, scheme);
        const double mid = height() / 2.0, left = 14, centre = left + arrow / 2;
        painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(centre, mid + arrow / 2), QPointF(centre, mid - arrow / 2));
        painter.drawPolyline(QPolygonF{QPointF(centre - arrow / 2.6, mid - arrow / 8), QPointF(centre, mid - arrow / 2),
                                       QPointF(centre + arrow / 2.6, mid - arrow / 8)});
        painter.setFont(qFont(DS::Font::body));
        painter.drawText(QRectF(left + arrow + 8, 0, width() - left - arrow - 8 - 16 + 1, height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, QString::fromUtf8(message));
    }

private:
    static constexpr double arrow = 14;
    static constexpr const char* message = "Velmora is here";
    const Appearance& appearance_;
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
