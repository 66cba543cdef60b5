// The learned-term chip: the sparkles and the learned terms on an ink capsule with its shadow, and
// while the learning can be undone, "Undo" behind a divider over the countdown bar.

#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"

#include "ScrivetMac/Overlay/Panels/PanelDrawing.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

namespace scrivet {

namespace {

// Draws the chip and answers its clicks and tooltips from a layout worked out once per content.
// setContent measures the text, stores one rectangle for the terms and one for "Undo", and fixes
// the widget's size from them. The outline and the capsule are then derived from that size, while
// painting, presses and tooltips all read the two stored rectangles, so what is drawn and what can
// be clicked stay in step. ChipQtWindow below only passes content on to this widget.
class ChipWidget final : public PanelWidget {
public:
    explicit ChipWidget(const Appearance& appearance) : appearance_(appearance) { setMouseTracking(true); }

    std::optional<PanelOutline> outline() const override { return chipOutline(size()); }

    void setContent(const LearnedChipContent& content, LearnedChipActions actions) {
        content_ = content;
        actions_ = std::move(actions);
        const QFontMetricsF callout(qFont(DS::Font::callout));
        const double rowHeight = 8 + callout.height() + 8;
        // 16 of padding, the 10 wide symbol, a gap of 6, the text, then 12 before the divider or
        // 16 before the capsule's end. A text 80 wide gives 124 with "Undo" and 128 without.
        tapRect_ = QRectF(chipMargin, chipMargin, 16 + 10 + 6 + callout.horizontalAdvance(qText(content.text)) + (content.showsUndo ? 12 : 16), rowHeight);
        undoRect_ = {};
        if (content.showsUndo) {
            QFont bold = qFont(DS::Font::callout);
            bold.setWeight(QFont::DemiBold);
            // The 1 left between the rectangles is the divider's column. The width is measured in
            // the DemiBold font that paintEvent draws with; the two must change together.
            undoRect_ = QRectF(tapRect_.right() + 1, chipMargin, 14 + QFontMetricsF(bold).horizontalAdvance("Undo") + 14, rowHeight);
        }
        const double right = content.showsUndo ? undoRect_.right() : tapRect_.right();
        // Rounded up so that fractional text widths are not cut off at the right or bottom edge.
        setFixedSize(int(std::ceil(right + chipMargin)), int(std::ceil(chipMargin + rowHeight + chipMargin)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        const QRectF chip = chipOutline(size()).rect;
        const auto capsule = capsulePath(chip);
        if (!isCutToOutline()) paintShadow(painter, capsule, {{0, 0, 0, 0.25}, 10, 0, 5});
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(DS::ink100, scheme));
        painter.drawPath(capsule);
        strokeInside(painter, capsule, qColor(DS::ink14, scheme), 1);

        const QColor inverse = qColor(DS::inkInverse, scheme);
        paintPanelSymbol(painter, "sparkles", QRectF(tapRect_.left() + 16, tapRect_.center().y() - 5, 10, 10), inverse, 1.6);
        painter.setFont(qFont(DS::Font::callout));
        painter.setPen(inverse);
        // This rectangle reaches 32 past tapRect_'s right edge, but the left-aligned text was
        // measured in setContent and ends before the divider.
        painter.drawText(QRectF(tapRect_.left() + 16 + 10 + 6, tapRect_.top(), tapRect_.width(), tapRect_.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, qText(content_.text));
        if (!content_.showsUndo) return;
        QColor divider = inverse;
        divider.setAlphaF(0.25f);
        painter.fillRect(QRectF(tapRect_.right(), chip.center().y() - 7, 1, 14), divider);
        QFont bold = qFont(DS::Font::callout);
        bold.setWeight(QFont::DemiBold);
        painter.setFont(bold);
        painter.setPen(inverse);
        painter.drawText(undoRect_, Qt::AlignCenter, "Undo");
        // Read afresh at each paint, so the bar moves only when the chip is repainted. Without a
        // countdown its width is 0.
        const double fraction = actions_.countdown ? actions_.countdown() : 0.0;
        QColor bar = inverse;
        bar.setAlphaF(0.45f);
        painter.setBrush(bar);
        painter.setPen(Qt::NoPen);
        // The bar is inset 12 at both ends and anchored on the left: on a chip 200 wide, full is
        // 176 and a fraction of 0.5 draws 88.
        const double full = chip.width() - 24;
        painter.drawPath(capsulePath(QRectF(chip.left() + 12, chip.bottom() - 4 - 2, full * fraction, 2)));
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Acts on the press, not the release. A press on the divider's column falls between the
        // rectangles and does nothing.
        if (tapRect_.contains(event->position()) && actions_.tap) actions_.tap();
        else if (content_.showsUndo && undoRect_.contains(event->position()) && actions_.undo) actions_.undo();
    }

    bool event(QEvent* event) override {
        return answerToolTip(*this, event, [this](QPointF at) -> std::string_view {
                   if (tapRect_.contains(at)) return "Show in dictionary";
                   if (content_.showsUndo && undoRect_.contains(at)) return "Remove this term from the dictionary";
                   return {};
               }) || QWidget::event(event);
    }

private:
    // Held by reference, so it must outlive the widget; the scheme is read again at each paint.
    const Appearance& appearance_;
    LearnedChipContent content_;
    LearnedChipActions actions_;
    QRectF tapRect_;
    QRectF undoRect_;
};

class ChipQtWindow final : public QtPanel<LearnedChipWindow> {
public:
    ChipQtWindow(const Appearance& appearance, CompositorProbe compositor)
        : QtPanel(std::make_unique<ChipWidget>(appearance), std::move(compositor)) {}
    void setContent(const LearnedChipContent& content, LearnedChipActions actions) override {
        // The cast holds because the constructor hands QtPanel a ChipWidget.
        static_cast<ChipWidget&>(*widget_).setContent(content, std::move(actions));
    }
};

} // namespace

std::unique_ptr<LearnedChipWindow> makeLearnedChipWindow(const Appearance& appearance, CompositorProbe compositor) {
    return std::make_unique<ChipQtWindow>(appearance, std::move(compositor));
}

} // namespace scrivet
