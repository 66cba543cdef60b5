// The live preview: the take's words so far on dark glass that hugs them, the words not yet cleaned
// up dimmed, the head of a long text cut to the lines there are.

#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"

#include "ScrivetMac/Overlay/Panels/PanelDrawing.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QPainter>

#include <algorithm>

namespace scrivet {

namespace {

class PreviewWidget final : public PanelWidget {
public:
    PreviewWidget() { setFixedSize(int(LivePreviewPanel::size.width), int(LivePreviewPanel::size.height)); }

    // Lays the text out once: the glass, and with it the outline, hugs it.
    void setText(const std::optional<LivePreviewText>& text) {
        text_ = text;
        if (text_) {
            const QFont font = textFont();
            const double maxWidth = width() - 24;
            joined_ = headTruncated(qText(text_->joined()), font, maxWidth, LivePreviewPanel::maxLines);
            const int lines = std::max(1, wrappedLineCount(joined_, font, maxWidth));
            // One line hugs its text; more lines take the whole width.
            const double textWidth = lines == 1 ? QFontMetricsF(font).horizontalAdvance(joined_) + 1 : maxWidth;
            textSize_ = QSizeF(textWidth, linesHeight(font, lines));
        }
        outlineChanged();
        update();
    }

    std::optional<PanelOutline> outline() const override {
        if (!text_) return std::nullopt;
        return previewOutline(size(), textSize_);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto glass = outline();
        if (!glass) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString raw = qText(text_->raw);
        paintDarkGlass(painter, roundedRectPath(glass->rect, glass->radius), DarkGlass{0.65, false, !isCutToOutline()});
        QColor dim = qColor(DS::ink100, ColorScheme::dark);
        dim.setAlphaF(dim.alphaF() * float(LivePreviewPanel::rawOpacity));
        const qsizetype dimmedFrom = raw.isEmpty() ? -1 : std::max<qsizetype>(0, joined_.size() - raw.size());
        drawWrapped(painter, glass->rect.adjusted(12, 8, -12, -8), joined_, textFont(), Qt::AlignHCenter | Qt::AlignTop,
                    qColor(DS::ink100, ColorScheme::dark), dimmedFrom, dim);
    }

private:
    static QFont textFont() { return qFont({13, FontWeight::medium}); }

    std::optional<LivePreviewText> text_;
    QString joined_; // the text as drawn, its head cut to the lines there are
    QSizeF textSize_;
};

class PreviewQtWindow final : public QtPanel<LivePreviewWindow> {
public:
    explicit PreviewQtWindow(CompositorProbe compositor)
        : QtPanel(std::make_unique<PreviewWidget>(), std::move(compositor)) {}
    void setText(const std::optional<LivePreviewText>& text) override { static_cast<PreviewWidget&>(*widget_).setText(text); }
};

} // namespace

std::unique_ptr<LivePreviewWindow> makeLivePreviewWindow(CompositorProbe compositor) {
    return std::make_unique<PreviewQtWindow>(std::move(compositor));
}

} // namespace scrivet
