// The recording overlay's pill: the status glyph, the title and the body line or the live waveform, the
// discard and done buttons with their tooltips, the micro layout and the education notice, drawn dark
// on dark glass.

#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"

#include "ScrivetMac/Overlay/GlyphWidgets.hpp"
#include "ScrivetMac/Overlay/OverlayPanel.hpp"
#include "ScrivetMac/Overlay/OverlayViewModel.hpp"
#include "ScrivetMac/Overlay/Panels/PanelDrawing.hpp"
#include "ScrivetMac/Overlay/WaveformWidget.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/FrameTimer.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>

namespace scrivet {

namespace {

// The overlay draws dark whatever the desktop's scheme, with the desktop's reduce-motion choice.
class DarkAppearance final : public Appearance {
public:
    // Keeps a reference, so the desktop's appearance must outlive this object.
    explicit DarkAppearance(const Appearance& desktop) : desktop_(desktop) {}
    ColorScheme colorScheme() const override { return ColorScheme::dark; }
    // Asked of the desktop on each call rather than stored, so a changed setting is seen the next
    // time a glyph asks.
    bool reduceMotion() const override { return desktop_.reduceMotion(); }

private:
    const Appearance& desktop_;
};

// The pill draws the glyph, the waveform and the dots through widgets that are never shown: each is
// rendered into the pill's painter, scaled with the rest, on the pill's own display frames.
class OverlayPillWidget final : public PanelWidget {
public:
    OverlayPillWidget(OverlayViewModel& view, Clock& clock, MainQueue& mainQueue, const Appearance& appearance)
        : view_(view), clock_(clock), mainQueue_(mainQueue), dark_(appearance), orb_(clock, mainQueue, dark_),
          dots_(clock, mainQueue, dark_), frames_(clock, mainQueue, [this] { update(); }) {
        setFixedSize(int(OverlayPanel::size.width), int(OverlayPanel::size.height));
        setMouseTracking(true);
        // No layout ever sizes this hidden widget, so it gets its full canvas here; paintOrb
        // relies on that size to centre it.
        orb_.resize(int(StatusOrbWidget::canvas), int(StatusOrbWidget::canvas));
    }

    // Depends on the view's layout as well as the size, so a layout change has to be announced
    // through outlineChanged, as OverlayQtWindow does.
    std::optional<PanelOutline> outline() const override { return pillOutline(size(), view_.layout()); }

protected:
    // Frames run only between show and hide, so a hidden pill asks for no repaints.
    void showEvent(QShowEvent*) override { frames_.start(); }
    void hideEvent(QHideEvent*) override { frames_.stop(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const auto layout = view_.layout();
        const auto design = pillDesign(layout);
        // From here on, coordinates are in the layout's design space, not widget pixels: 360 by 72
        // for the full layout, 150 by 34 for micro. The constants in the paint methods below are
        // in these units.
        painter.setTransform(pillTransform(size(), design.rect.size()));
        paintDarkGlass(painter, roundedRectPath(design.rect, design.radius), DarkGlass{0.65, false, !isCutToOutline()});
        switch (layout) {
        case OverlayViewModel::Layout::full: paintFull(painter); break;
        case OverlayViewModel::Layout::micro: paintMicro(painter); break;
        case OverlayViewModel::Layout::education: paintEducation(painter); break;
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        // Resolved once, before either action runs, so a layout change caused by the first call
        // cannot turn the same press into the other button.
        const auto button = buttonAt(event->position());
        if (button == Button::discard) view_.discardTapped();
        if (button == Button::done) view_.doneTapped();
    }

    bool event(QEvent* event) override {
        return answerToolTip(*this, event, [this](QPointF at) -> std::string_view {
                   const auto button = buttonAt(at);
                   if (button == Button::discard) return "Cancel — discard this recording";
                   if (button == Button::done) return "Done — finish and insert";
                   return {};
               }) || QWidget::event(event);
    }

private:
    enum class Button { none, discard, done };

    // The trailing buttons in design space (full layout, right-aligned inside the padding).
    QRectF doneRect() const { return {360 - 16 - 22, 36 - 11, 22, 22}; }
    // Done spans x 322 to 344, so discard, moved left by its width and a gap of 8, spans 292 to
    // 314.
    QRectF discardRect() const { return doneRect().translated(-22 - 8, 0); }

    Button buttonAt(QPointF point) const {
        // The same conditions under which paintFull draws the buttons; if they drift apart,
        // invisible buttons could be pressed or visible ones ignored.
        if (view_.layout() != OverlayViewModel::Layout::full || !view_.showsTrailingGroup()) return Button::none;
        // Undoes the paint transform, so the size given here must match the full layout's design
        // size. Under a plain scale of 0.5, for example, a press at (166.5, 18) maps to (333, 36),
        // the centre of done.
        const auto local = pillTransform(size(), {360, 72}).inverted().map(point);
        if (discardRect().contains(local)) return Button::discard;
        if (doneRect().contains(local)) return Button::done;
        return Button::none;
    }

    static QColor dark(const InkTone& tone) { return qColor(tone, ColorScheme::dark); }

    // The status glyph centred on `frame`.
    void paintOrb(QPainter& painter, const QRectF& frame, const OverlayTakeState& state, double level, bool compact) {
        // The one glyph widget serves both the full and the micro layout, so its whole state is
        // set again before each render.
        orb_.setCompact(compact);
        orb_.setStage(OverlayViewModel::orbStage(state.phase));
        orb_.setLevel(float(level));
        // Only the frame's centre counts; the canvas is not fitted to the frame and may reach
        // beyond it. For the full layout's frame that centre is (38, 36).
        const QPointF corner = frame.center() - QPointF(StatusOrbWidget::canvas / 2, StatusOrbWidget::canvas / 2);
        // DrawChildren alone leaves out the widget's window background, which would otherwise be
        // painted over the glass.
        orb_.render(&painter, corner.toPoint(), QRegion(), QWidget::DrawChildren);
    }

    void paintFull(QPainter& painter) {
        const auto state = view_.displayState();
        const bool listening = state.phase == OverlayTakeState::Phase::listening;
        // Outside the listening phase the glyph gets level 0, whatever the input level is.
        paintOrb(painter, QRectF(16, 14, 44, 44), state, listening ? view_.inputLevel() : 0, false);

        const bool trailing = view_.showsTrailingGroup();
        double right = 360 - 16;
        if (trailing) {
            paintButton(painter, discardRect(), "xmark", DS::ink08.resolve(ColorScheme::dark), dark(DS::ink70), 10);
            paintButton(painter, doneRect(), "checkmark", RGBA{1, 1, 1, 0.92}, QColor::fromRgbF(0, 0, 0, 0.82), 11);
            const bool clock = view_.statusIsElapsedTime();
            // Font and text are chosen together, because the width measured below must be that of
            // the string drawn.
            const QFont font = clock ? qFont(DS::Font::section) : labelStyleFont();
            const QString status = clock ? qText(view_.statusText()) : labelStyleText(view_.statusText());
            // A long notice wraps rather than covering the waveform; the column keeps 60 points.
            const double room = discardRect().left() - 8 - (16 + 44 + 12 + 60 + 12);
            // The room is 292 - 8 - 144 = 140. A status that fills it starts at x 144, which puts
            // the column's right edge at 132 and, with its left at 72, leaves exactly 60. The
            // extra 1 keeps a short status from wrapping through rounding.
            const double width = std::min(room, QFontMetricsF(font).horizontalAdvance(status) + 1);
            const QRectF rect(discardRect().left() - 8 - width, 0, width, 72);
            painter.setFont(font);
            painter.setPen(dark(DS::ink70));
            painter.drawText(rect, Qt::AlignVCenter | Qt::AlignRight | Qt::TextWordWrap, status);
            right = rect.left() - 12;
        }
        const double left = 16 + 44 + 12;
        // Without the trailing group the column runs from 72 to 344, a width of 272.
        const QRectF column(left, 12, std::max(0.0, right - left), 48);
        const QFont titleFont = labelStyleFont();
        painter.setFont(titleFont);
        painter.setPen(dark(DS::ink70));
        // Elided only now, since the column's width depends on how much the status took.
        const QString title = QFontMetricsF(titleFont).elidedText(labelStyleText(view_.title()), Qt::ElideRight, column.width());
        if (listening) {
            // Waveform and title share the column, so the waveform goes first and the title is
            // drawn over it.
            paintWaveform(painter, column);
            painter.drawText(column, Qt::AlignTop | Qt::AlignLeft, title);
            return;
        }
        const double titleHeight = QFontMetricsF(titleFont).height();
        painter.drawText(column, Qt::AlignTop | Qt::AlignLeft, title);
        // What the title leaves of the column, after a gap of 5. A title 13 high puts the top at
        // 30 and leaves a height of 30.
        const QRectF below(column.left(), column.top() + titleHeight + 5, column.width(),
                           column.height() - titleHeight - 5);
        if (state.phase == OverlayTakeState::Phase::preparing) {
            dots_.resize(int(below.width()), 26);
            dots_.render(&painter, below.topLeft().toPoint(), QRegion(), QWidget::DrawChildren);
            return;
        }
        const QFont body = qFont(DS::Font::body);
        // Limited to two lines by cutting the head, so the latest words stay visible.
        const QString line = headTruncated(qText(view_.bodyLine()), body, below.width(), 2);
        drawWrapped(painter, below, line, body, Qt::AlignLeft | Qt::AlignTop, dark(DS::ink));
    }

    // A new waveform for every listening phase: its history starts with the phase.
    void paintWaveform(QPainter& painter, const QRectF& column) {
        // startedAt identifies the phase. While it stays the same the widget is kept from paint to
        // paint, as making a new one each time would lose the history.
        if (!waveform_ || waveformPhase_ != view_.startedAt()) {
            waveform_ = std::make_unique<LiveWaveform>(clock_, mainQueue_, dark_);
            waveformPhase_ = view_.startedAt();
        }
        // Sized at each paint because the column narrows and widens with the status text.
        waveform_->resize(int(column.width()), 46);
        waveform_->setLevel(view_.inputLevel());
        waveform_->render(&painter, QPoint(int(column.left()), int(column.top())), QRegion(), QWidget::DrawChildren);
    }

    void paintButton(QPainter& painter, const QRectF& rect, const char* symbol, RGBA fill, const QColor& ink, double size) {
        const auto circle = capsulePath(rect);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(fill));
        painter.drawPath(circle);
        strokeInside(painter, circle, dark(DS::ink10), 1);
        // Here `size` is the symbol's side, not the button's: a 10 wide symbol in a 22 wide button
        // has 6 on each side.
        paintPanelSymbol(painter, symbol, QRectF(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size)), ink, 1.6);
    }

    void paintMicro(QPainter& painter) {
        // Takes takeState() where paintFull takes displayState(), and always passes level 0.
        paintOrb(painter, QRectF(12, 3, 28, 28), view_.takeState(), 0, true);
        painter.setFont(labelStyleFont());
        painter.setPen(dark(DS::ink70));
        // The title starts at 48 and has 90 to itself, ending 12 short of the pill's 150.
        painter.drawText(QRectF(12 + 28 + 8, 0, 150 - 12 - 28 - 8 - 12, 34), Qt::AlignVCenter | Qt::AlignLeft,
                         labelStyleText(view_.title()));
    }

    void paintEducation(QPainter& painter) {
        paintPanelSymbol(painter, "headphones", QRectF(16, 36 - 7.5, 15, 15), dark(DS::ink70), 1.3);
        const QFont font = qFont(DS::Font::callout);
        // The text runs from 43 to 344, a width of 301; the same width must be used for truncating
        // and for wrapping, or the three-line limit would not hold.
        const QRectF rect(16 + 15 + 12, 12, 360 - 16 - 15 - 12 - 16, 48);
        drawWrapped(painter, rect, headTruncated(qText(view_.educationText()), font, rect.width(), 3), font,
                    Qt::AlignLeft | Qt::AlignVCenter, dark(DS::ink70));
    }

    OverlayViewModel& view_;
    // The clock and the queue are kept because new waveforms are made from them during painting,
    // long after construction.
    Clock& clock_;
    MainQueue& mainQueue_;
    // Declared before the glyph and the dots, which are constructed with it; members are
    // initialised in declaration order, so moving it below them would hand them an object not yet
    // constructed.
    DarkAppearance dark_;
    StatusOrbWidget orb_;
    PreparingDotsWidget dots_;
    std::unique_ptr<LiveWaveform> waveform_;
    std::optional<Date> waveformPhase_;
    // Declared last, so it is destroyed first, while the members its repaints draw with still
    // exist.
    FrameTimer frames_;
};

// Connects the view to the pill. The pill's own frame timer only repaints, so this callback is
// where a changed layout reaches the window's outline.
class OverlayQtWindow final : public QtPanel<PanelWindow> {
public:
    OverlayQtWindow(OverlayViewModel& view, Clock& clock, MainQueue& mainQueue, const Appearance& appearance,
                    CompositorProbe compositor)
        : QtPanel(std::make_unique<OverlayPillWidget>(view, clock, mainQueue, appearance), std::move(compositor)) {
        // A new layout is a new outline.
        view.setOnChange([widget = widget_.get()] {
            // Announced along with the repaint; with update() alone, a window cut to its outline
            // would keep the old layout's shape.
            widget->outlineChanged();
            widget->update();
        });
    }
};

} // namespace

// Besides the view, the clock, the queue and the appearance are held by reference in the pill and
// must outlive the window too.
std::unique_ptr<PanelWindow> makeOverlayWindow(OverlayViewModel& view, Clock& clock, MainQueue& mainQueue,
                                               const Appearance& appearance, CompositorProbe compositor) {
    return std::make_unique<OverlayQtWindow>(view, clock, mainQueue, appearance, std::move(compositor));
}

} // namespace scrivet
