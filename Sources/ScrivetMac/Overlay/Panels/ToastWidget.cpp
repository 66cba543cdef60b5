// The toast: a symbol and one line of text on the panel glass of the desktop's scheme.

#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"

#include "ScrivetMac/Overlay/Panels/PanelDrawing.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QPainter>

#include <algorithm>

namespace scrivet {

namespace {

class ToastWidget final : public PanelWidget {
public:
    explicit ToastWidget(const Appearance& appearance) : appearance_(appearance) {}

    // The mask is cut from the same outline that paintEvent fills with glass, so the two agree at
    // every size.
    std::optional<PanelOutline> outline() const override { return toastOutline(size()); }

    void setContent(const ToastContent& content) {
        content_ = content;
        const QFontMetricsF metrics(qFont(DS::Font::body));
        const double text = metrics.horizontalAdvance(qText(content.message));
        const double height = std::max(12.0, metrics.height());
        // Across: margin, 12 px symbol, 8 px gap, text, margin. A text 100.4 px wide gives 152.4,
        // rounded up to 153. The font must be the one paintEvent draws with, or the text would not
        // fit.
        setFixedSize(int(std::ceil(16 + 12 + 8 + text + 16)), int(std::ceil(12 + height + 12)));
        // A new message of the same size causes no resize, so the repaint is asked for here.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        const auto glass = toastOutline(size());
        // Cut to the outline, the glass goes without its shadow, since the mask would cut off what
        // lies outside.
        paintGlassBackground(painter, glass.rect, GlassBackground{glass.radius, !isCutToOutline()}, scheme);
        const QColor ink = qColor(DS::ink, scheme);
        // The symbol's 12 px box is centred vertically: in a toast 41 px high it starts at 14.5.
        paintPanelSymbol(painter, content_.symbol, QRectF(16, height() / 2.0 - 6, 12, 12), ink, 1.6);
        painter.setFont(qFont(DS::Font::body));
        painter.setPen(ink);
        // The text's box starts after the symbol and gap and has one spare pixel against rounding:
        // 102 px in a toast 153 px wide.
        painter.drawText(QRectF(16 + 12 + 8, 0, width() - 16 - 12 - 8 - 16 + 1, height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, qText(content_.message));
    }

private:
    const Appearance& appearance_;
    ToastContent content_;
};

class ToastQtWindow final : public QtPanel<ToastWindow> {
public:
    ToastQtWindow(const Appearance& appearance, CompositorProbe compositor)
        : QtPanel(std::make_unique<ToastWidget>(appearance), std::move(compositor)) {}
    // The cast holds because the constructor always makes a ToastWidget.
    void setContent(const ToastContent& content) override { static_cast<ToastWidget&>(*widget_).setContent(content); }
};

} // namespace

std::unique_ptr<ToastWindow> makeToastWindow(const Appearance& appearance, CompositorProbe compositor) {
    return std::make_unique<ToastQtWindow>(appearance, std::move(compositor));
}

} // namespace scrivet
