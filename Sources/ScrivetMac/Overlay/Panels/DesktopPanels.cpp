/*
 * Implements the floating panels as Qt widgets: the recording pill, the toast, the learned-term
 * chip, the live preview and the pointer at the tray icon. QtPanel turns a PanelWindow call into a
 * call on the PanelWidget it owns, and each widget paints its own content from what its setContent
 * or setText stored, or from the view model in the pill's case. Before each showing the panel asks
 * the compositor probe whether translucency works; if not, the widget is masked to its outline and
 * leaves out its shadow. The outline functions serve both the mask and the painting, so the two
 * must stay in step.
 */
#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"

#include "ScrivetMac/Overlay/GlyphWidgets.hpp"
#include "ScrivetMac/Overlay/OverlayPanel.hpp"
#include "ScrivetMac/Overlay/OverlayViewModel.hpp"
#include "ScrivetMac/Overlay/Panels/PanelDrawing.hpp"
#include "ScrivetMac/Overlay/Panels/PanelOutline.hpp"
#include "ScrivetMac/Overlay/WaveformWidget.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/FrameTimer.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Linux/X11/X11Compositor.hpp"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QWidget>

#include <cmath>
#include <functional>

namespace scrivet {

namespace {

// ---- the window mechanics shared by every panel

// A frameless tool window above the others that the window manager does not manage (so it stands on
// every desktop and is never given the focus), shown without activating, with a transparent background.
void configurePanelWidget(QWidget& widget) {
    // The flags and attributes must be set before winId() below creates the native window: Qt
    // picks a surface with an alpha channel at creation, and changing widget flags later would
    // recreate the window.
    widget.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    widget.setAttribute(Qt::WA_ShowWithoutActivating);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    widget.setFocusPolicy(Qt::NoFocus);
    widget.winId(); // the native window exists from here on, so its input flag can change in place
}

// Shows the tooltip that `textAt` names for the pointer's place (none for nullptr); true when `event`
// asked for one.
bool answerToolTip(QWidget& widget, QEvent* event, const std::function<const char*(QPointF)>& textAt) {
    // False hands the event back, so the callers go on to QWidget::event, which dispatches
    // painting, mouse presses and the rest.
    if (event->type() != QEvent::ToolTip) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    // The place is looked up in the widget's own coordinates, while the tooltip is positioned in
    // global ones. Hiding matters when the pointer has left a button for bare panel and the old
    // text is still up.
    if (const char* text = textAt(help->pos())) QToolTip::showText(help->globalPos(), QString::fromUtf8(text), &widget);
    else QToolTip::hideText();
    return true;
}

// A panel's widget, which paints a rounded outline on a transparent background. Cut to its outline,
// its window shows only the pixels inside (the mask follows the outline) and it paints no shadow.
class PanelWidget : public QWidget {
public:
    // The outline painted now; none while the widget paints nothing.
    virtual std::optional<PanelOutline> outline() const = 0;

    // The mask changes first and the repaint follows, because painting reads the flag too: a cut
    // widget leaves out its shadow.
    void setCutToOutline(bool cut) {
        if (cut == cut_) return;
        cut_ = cut;
        outlineChanged();
        update();
    }
    bool isCutToOutline() const { return cut_; }

    // Sets the mask again after the outline may have changed (the overlay's view calls this on every
    // change, so an unchanged outline costs a comparison). Qt has no empty mask: a widget that paints
    // nothing keeps its last one (its panel orders it out).
    void outlineChanged() {
        // masked_ doubles as the record that a mask is set. Resetting it makes the next cut set
        // the mask again even if the outline is the same as before.
        if (!cut_) {
            if (masked_) clearMask();
            masked_.reset();
            return;
        }
        const auto current = outline();
        if (!current || current == masked_) return;
        masked_ = current;
        setMask(outlineMask(*current));
    }

protected:
    // Outlines are computed from the widget's size, so a mask cut for the old size would clip or
    // overhang the new content.
    void resizeEvent(QResizeEvent*) override { outlineChanged(); }

private:
    bool cut_ = false;
    std::optional<PanelOutline> masked_; // the outline the mask was cut from
};

// The window mechanics written once for every panel interface: Interface is PanelWindow itself or
// a richer interface with the same calls plus a way to set content, which the derived class adds.
// The panel owns its widget.
template <class Interface>
class QtPanel : public Interface {
public:
    QtPanel(std::unique_ptr<PanelWidget> widget, CompositorProbe compositor)
        : widget_(std::move(widget)), compositor_(std::move(compositor)) {
        configurePanelWidget(*widget_);
    }

    PanelSize size() const override { return {double(widget_->width()), double(widget_->height())}; }
    // Returns the place asked for, not the widget's rounded one. After moveTo with x = 780.5 the
    // widget stands at 781 but origin() still says 780.5, so an animation starting here loses no
    // fraction.
    PanelPoint origin() const override { return origin_; }
    void moveTo(PanelPoint origin) override {
        origin_ = origin;
        widget_->move(int(std::lround(origin.x)), int(std::lround(origin.y)));
    }
    // A compositor can start or stop while the application runs: asked again at every showing.
    void orderFront() override {
        // Decided before show(), so the first frame already has the right shape. An empty probe
        // counts as composited and leaves the widget uncut.
        widget_->setCutToOutline(compositor_ && !compositor_());
        widget_->show();
        widget_->raise();
    }
    void orderOut() override { widget_->hide(); }
    bool isOnScreen() const override { return widget_->isVisible(); }
    // Answers from the value last set rather than from the window system, so a fade started midway
    // begins at exactly the value the previous step wrote.
    double opacity() const override { return opacity_; }
    void setOpacity(double opacity) override {
        opacity_ = opacity;
        widget_->setWindowOpacity(opacity);
    }
    // Changed on the native window, which keeps it shown (a widget's flags would hide and recreate it).
    void setClickThrough(bool clickThrough) override {
        // windowHandle() is null until a native window exists; configurePanelWidget has created it
        // in the constructor, so this works before the first showing too.
        widget_->windowHandle()->setFlag(Qt::WindowTransparentForInput, clickThrough);
    }
    void redraw() override { widget_->update(); }

    QWidget& widget() { return *widget_; }

protected:
    std::unique_ptr<PanelWidget> widget_;
    CompositorProbe compositor_;
    PanelPoint origin_;
    double opacity_ = 1;
};

// ---- the recording overlay's pill

// The overlay draws dark whatever the desktop's scheme, with the desktop's reduce-motion choice.
class DarkAppearance final : public Appearance {
public:
    // Keeps a reference, so the desktop's appearance must outlive the pill; reduceMotion is read
    // through it on each call and follows a change made while running.
    explicit DarkAppearance(const Appearance& desktop) : desktop_(desktop) {}
    ColorScheme colorScheme() const override { return ColorScheme::dark; }
    bool reduceMotion() const override { return desktop_.reduceMotion(); }

private:
    const Appearance& desktop_;
};

OrbStage orbStage(OverlayTakeState::Phase phase) {
    using Phase = OverlayTakeState::Phase;
    switch (phase) {
    case Phase::idle: return OrbStage::idle;
    case Phase::preparing: return OrbStage::preparing;
    case Phase::listening: return OrbStage::listening;
    case Phase::transcribing: return OrbStage::transcribing;
    case Phase::cleaning: return OrbStage::cleaning;
    case Phase::inserted: return OrbStage::inserted;
    case Phase::copiedToClipboard: return OrbStage::copiedToClipboard;
    case Phase::error: return OrbStage::error;
    case Phase::modeChanged: return OrbStage::modeChanged;
    }
    return OrbStage::idle;
}

// The pill draws the glyph, the waveform and the dots through widgets that are never shown: each is
// rendered into the pill's painter, scaled with the rest, on the pill's own display frames.
class OverlayPillWidget final : public PanelWidget {
public:
    // The pill has one fixed size for all layouts. A layout change alters what is drawn inside it
    // and its outline, not the widget's geometry, so no resize event reports it.
    OverlayPillWidget(OverlayViewModel& view, Clock& clock, MainQueue& mainQueue, const Appearance& appearance)
        : view_(view), clock_(clock), mainQueue_(mainQueue), dark_(appearance), orb_(clock, mainQueue, dark_),
          dots_(clock, mainQueue, dark_), frames_(clock, mainQueue, [this] { update(); }) {
        setFixedSize(int(OverlayPanel::size.width), int(OverlayPanel::size.height));
        setMouseTracking(true);
        orb_.resize(int(StatusOrbWidget::canvas), int(StatusOrbWidget::canvas));
    }

    std::optional<PanelOutline> outline() const override { return pillOutline(size(), view_.layout()); }

protected:
    // Display frames run while the pill is on screen and stop with it; each one asks for a
    // repaint, which is what moves the glyph, the dots, the waveform and the elapsed time.
    void showEvent(QShowEvent*) override { frames_.start(); }
    void hideEvent(QHideEvent*) override { frames_.stop(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const auto layout = view_.layout();
        const auto design = pillDesign(layout);
        // From here on the painter works in the layout's own design units, so the fixed numbers in
        // the paint functions hold at whatever scale the pill is shown. buttonAt inverts the same
        // transform for the full layout.
        painter.setTransform(pillTransform(size(), design.rect.size()));
        paintDarkGlass(painter, roundedRectPath(design.rect, design.radius), DarkGlass{0.65, false, !isCutToOutline()});
        switch (layout) {
        case OverlayViewModel::Layout::full: paintFull(painter); break;
        case OverlayViewModel::Layout::micro: paintMicro(painter); break;
        case OverlayViewModel::Layout::education: paintEducation(painter); break;
        }
    }

    // The button is found once, before either action runs. An action may change the view at once,
    // and looking again afterwards could make one press hit a second button.
    void mousePressEvent(QMouseEvent* event) override {
        const auto button = buttonAt(event->position());
        if (button == Button::discard) view_.discardTapped();
        if (button == Button::done) view_.doneTapped();
    }

    bool event(QEvent* event) override {
        return answerToolTip(*this, event, [this](QPointF at) -> const char* {
                   const auto button = buttonAt(at);
                   if (button == Button::discard) return "Cancel — discard this recording";
                   if (button == Button::done) return "Done — finish and insert";
                   return nullptr;
               }) || QWidget::event(event);
    }

private:
    enum class Button { none, discard, done };

    // The trailing buttons in design space (full layout, right-aligned inside the padding).
    QRectF doneRect() const { return {360 - 16 - 22, 36 - 11, 22, 22}; }
    // With the done button at x 322 to 344, the discard button takes 292 to 314: the same size,
    // moved left by its width and a gap of 8.
    QRectF discardRect() const { return doneRect().translated(-22 - 8, 0); }

    Button buttonAt(QPointF point) const {
        // The buttons are drawn in the full layout with the trailing group showing; in other
        // states their places must not react to a click or offer a tooltip.
        if (view_.layout() != OverlayViewModel::Layout::full || !view_.showsTrailingGroup()) return Button::none;
        // The pointer arrives in widget pixels while the button rectangles are in design units.
        // The size given here must be the one the full layout is painted with, or clicks drift
        // away from the drawn buttons.
        const auto local = pillTransform(size(), {360, 72}).inverted().map(point);
        if (discardRect().contains(local)) return Button::discard;
        if (doneRect().contains(local)) return Button::done;
        return Button::none;
    }

    static QColor dark(const InkTone& tone) { return qColor(tone, ColorScheme::dark); }

    // The status glyph centred on `frame`.
    void paintOrb(QPainter& painter, const QRectF& frame, const OverlayTakeState& state, double level, bool compact) {
        // The one glyph widget serves both the full and the micro layout, so its size variant,
        // stage and level are set anew before each rendering.
        orb_.setCompact(compact);
        orb_.setStage(orbStage(state.phase));
        orb_.setLevel(float(level));
        // The glyph's canvas is centred on the frame rather than scaled into it, so the frame sets
        // a position and not a limit.
        const QPointF corner = frame.center() - QPointF(StatusOrbWidget::canvas / 2, StatusOrbWidget::canvas / 2);
        // DrawChildren alone leaves out the window background that render() draws by default; with
        // it the glyph would sit on an opaque square over the glass.
        orb_.render(&painter, corner.toPoint(), QRegion(), QWidget::DrawChildren);
    }

    void paintFull(QPainter& painter) {
        // The displayed state, not the take's own: a short preparing phase is drawn as listening
        // here, so the pill does not flash the dots before a microphone that starts quickly.
        const auto state = view_.displayState();
        const bool listening = state.phase == OverlayTakeState::Phase::listening;
        paintOrb(painter, QRectF(16, 14, 44, 44), state, listening ? view_.inputLevel() : 0, false);

        const bool trailing = view_.showsTrailingGroup();
        // The right limit of the title column. It stays at 344 when nothing trails, and moves left
        // of the status text otherwise.
        double right = 360 - 16;
        if (trailing) {
            paintButton(painter, discardRect(), "xmark", DS::ink08.resolve(ColorScheme::dark), dark(DS::ink70), 10);
            paintButton(painter, doneRect(), "checkmark", RGBA{1, 1, 1, 0.92}, QColor::fromRgbF(0, 0, 0, 0.82), 11);
            // The elapsed time has its own font and is drawn as it stands; a notice or the
            // confirmation goes through the label style, and must be measured in the same font and
            // form as it is drawn.
            const bool clock = view_.statusIsElapsedTime();
            const QFont font = clock ? qFont(DS::Font::section) : labelStyleFont();
            const QString status = clock ? qText(view_.statusText()) : labelStyleText(view_.statusText());
            // A long notice wraps rather than covering the waveform; the column keeps 60 points.
            const double room = discardRect().left() - 8 - (16 + 44 + 12 + 60 + 12);
            // The extra unit keeps a text that fits exactly from wrapping through rounding of its
            // measured width.
            const double width = std::min(room, QFontMetricsF(font).horizontalAdvance(status) + 1);
            const QRectF rect(discardRect().left() - 8 - width, 0, width, 72);
            painter.setFont(font);
            painter.setPen(dark(DS::ink70));
            painter.drawText(rect, Qt::AlignVCenter | Qt::AlignRight | Qt::TextWordWrap, status);
            right = rect.left() - 12;
        }
        const double left = 16 + 44 + 12;
        // Clamped because a negative width would reach the elision and the child widgets as a
        // nonsensical size.
        const QRectF column(left, 12, std::max(0.0, right - left), 48);
        const QFont titleFont = labelStyleFont();
        painter.setFont(titleFont);
        painter.setPen(dark(DS::ink70));
        const QString title = QFontMetricsF(titleFont).elidedText(labelStyleText(view_.title()), Qt::ElideRight, column.width());
        // The waveform goes down first and the title over it, as both use the whole column. The
        // other phases give the title its own row.
        if (listening) {
            paintWaveform(painter, column);
            painter.drawText(column, Qt::AlignTop | Qt::AlignLeft, title);
            return;
        }
        const double titleHeight = QFontMetricsF(titleFont).height();
        painter.drawText(column, Qt::AlignTop | Qt::AlignLeft, title);
        // The space left under the title. With a title 14 high it starts at 12 + 14 + 5 = 31 and
        // is 48 - 14 - 5 = 29 high.
        const QRectF below(column.left(), column.top() + titleHeight + 5, column.width(),
                           column.height() - titleHeight - 5);
        if (state.phase == OverlayTakeState::Phase::preparing) {
            // Sized at each painting, since the column's width depends on whether a status stands
            // beside it.
            dots_.resize(int(below.width()), 26);
            dots_.render(&painter, below.topLeft().toPoint(), QRegion(), QWidget::DrawChildren);
            return;
        }
        const QFont body = qFont(DS::Font::body);
        // Cut at the head, so the end of a long text, its latest part, stays readable within two
        // lines.
        const QString line = headTruncated(qText(view_.bodyLine()), body, below.width(), 2);
        drawWrapped(painter, below, line, body, Qt::AlignLeft | Qt::AlignTop, dark(DS::ink));
    }

    // A new waveform for every listening phase: its history starts with the phase.
    void paintWaveform(QPainter& painter, const QRectF& column) {
        // The start time identifies the listening phase. The null test is needed as well: at the
        // first painting the start time may still be empty and so equal the empty waveformPhase_,
        // and nothing would be created.
        if (!waveform_ || waveformPhase_ != view_.startedAt()) {
            waveform_ = std::make_unique<LiveWaveform>(clock_, mainQueue_, dark_);
            waveformPhase_ = view_.startedAt();
        }
        waveform_->resize(int(column.width()), 46);
        // The level is handed over at each painting, so the waveform learns of the input at the
        // pace of the pill's own frames.
        waveform_->setLevel(view_.inputLevel());
        waveform_->render(&painter, QPoint(int(column.left()), int(column.top())), QRegion(), QWidget::DrawChildren);
    }

    void paintButton(QPainter& painter, const QRectF& rect, const char* symbol, RGBA fill, const QColor& ink, double size) {
        // A capsule around a square is a circle, so the 22 by 22 button rectangles come out round.
        // A symbol of size 10 then sits 6 in from each side.
        const auto circle = capsulePath(rect);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(fill));
        painter.drawPath(circle);
        strokeInside(painter, circle, dark(DS::ink10), 1);
        paintPanelSymbol(painter, symbol, QRectF(rect.center() - QPointF(size / 2, size / 2), QSizeF(size, size)), ink, 1.6);
    }

    void paintMicro(QPainter& painter) {
        // Uses the take's own state, so here preparing shows at once, without the delay the full
        // layout applies. The level is fixed at 0: the micro glyph does not follow the voice.
        paintOrb(painter, QRectF(12, 3, 28, 28), view_.takeState(), 0, true);
        painter.setFont(labelStyleFont());
        painter.setPen(dark(DS::ink70));
        // The title starts at 12 + 28 + 8 = 48 and is 90 wide, which ends it at 138 and leaves the
        // same margin of 12 as on the left. It is not elided.
        painter.drawText(QRectF(12 + 28 + 8, 0, 150 - 12 - 28 - 8 - 12, 34), Qt::AlignVCenter | Qt::AlignLeft,
                         labelStyleText(view_.title()));
    }

    void paintEducation(QPainter& painter) {
        // The symbol is 15 high and starts 7.5 above the middle line at 36, so it runs from 28.5
        // to 43.5.
        paintPanelSymbol(painter, "headphones", QRectF(16, 36 - 7.5, 15, 15), dark(DS::ink70), 1.3);
        const QFont font = qFont(DS::Font::callout);
        // The text takes x 43 to 344, a width of 301, and is centred vertically, so one line and
        // three lines both look balanced beside the symbol.
        const QRectF rect(16 + 15 + 12, 12, 360 - 16 - 15 - 12 - 16, 48);
        drawWrapped(painter, rect, headTruncated(qText(view_.educationText()), font, rect.width(), 3), font,
                    Qt::AlignLeft | Qt::AlignVCenter, dark(DS::ink70));
    }

    OverlayViewModel& view_;
    Clock& clock_;
    MainQueue& mainQueue_;
    // Must stay declared before the glyph and the dots: members are built in declaration order,
    // and both are given a reference to it. The waveform refers to it too, and is destroyed before
    // it.
    DarkAppearance dark_;
    StatusOrbWidget orb_;
    PreparingDotsWidget dots_;
    std::unique_ptr<LiveWaveform> waveform_;
    std::optional<Date> waveformPhase_;
    // Declared last and so destroyed first, before the widgets and state that a frame's painting
    // uses.
    FrameTimer frames_;
};

// Takes over the view model's change callback. The view model holds a single one, so a second
// window on the same view would leave the first without updates of its outline.
class OverlayQtWindow final : public QtPanel<PanelWindow> {
public:
    OverlayQtWindow(OverlayViewModel& view, Clock& clock, MainQueue& mainQueue, const Appearance& appearance,
                    CompositorProbe compositor)
        : QtPanel(std::make_unique<OverlayPillWidget>(view, clock, mainQueue, appearance), std::move(compositor)) {
        // A new layout is a new outline.
        view.setOnChange([widget = widget_.get()] {
            // The mask is brought up to date before the repaint, so a new layout is not painted
            // through the old layout's shape.
            widget->outlineChanged();
            widget->update();
        });
    }
};

// ---- toast

class ToastWidget final : public PanelWidget {
public:
    explicit ToastWidget(const Appearance& appearance) : appearance_(appearance) {}

    std::optional<PanelOutline> outline() const override { return toastOutline(size()); }

    // The toast fits its message, and both sizes are rounded up so the last letter is not clipped:
    // a text 100.4 wide gives 152.4 and thus 153. The height has a floor of 12, the symbol's size,
    // plus 12 above and below.
    void setContent(const ToastContent& content) {
        content_ = content;
        const QFontMetricsF metrics(qFont(DS::Font::body));
        const double text = metrics.horizontalAdvance(qText(content.message));
        const double height = std::max(12.0, metrics.height());
        setFixedSize(int(std::ceil(16 + 12 + 8 + text + 16)), int(std::ceil(12 + height + 12)));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        // The same function the mask is cut from, so the painted edge and the window's edge
        // coincide.
        const auto glass = toastOutline(size());
        paintGlassBackground(painter, glass.rect, GlassBackground{glass.radius, !isCutToOutline()}, scheme);
        const QColor ink = qColor(DS::ink, scheme);
        paintPanelSymbol(painter, content_.symbol, QRectF(16, height() / 2.0 - 6, 12, 12), ink, 1.6);
        painter.setFont(qFont(DS::Font::body));
        painter.setPen(ink);
        // The unit added to the width absorbs rounding between measuring and drawing. The
        // single-line flag draws a line break in the message as a space, matching a size that was
        // computed for one row.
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
    // The cast holds because the constructor gives the base a ToastWidget and nothing replaces it
    // afterwards.
    void setContent(const ToastContent& content) override { static_cast<ToastWidget&>(*widget_).setContent(content); }
};

// ---- learned-term chip

class ChipWidget final : public PanelWidget {
public:
    explicit ChipWidget(const Appearance& appearance) : appearance_(appearance) { setMouseTracking(true); }

    std::optional<PanelOutline> outline() const override { return chipOutline(size()); }

    // Text and actions are replaced together, so a click cannot run the action of an earlier term.
    // The two hit areas are worked out here once and then shared by painting, clicks and tooltips.
    void setContent(const LearnedChipContent& content, LearnedChipActions actions) {
        content_ = content;
        actions_ = std::move(actions);
        const QFontMetricsF callout(qFont(DS::Font::callout));
        const double rowHeight = 8 + callout.height() + 8;
        // A text 100 wide gives 16 + 10 + 6 + 100 + 12 = 144 with an undo button, or 148 without,
        // where the wider end padding closes the capsule.
        tapRect_ = QRectF(chipMargin, chipMargin, 16 + 10 + 6 + callout.horizontalAdvance(qText(content.text)) + (content.showsUndo ? 12 : 16), rowHeight);
        // Cleared so that a chip without undo does not keep the button area of the content before
        // it.
        undoRect_ = {};
        if (content.showsUndo) {
            QFont bold = qFont(DS::Font::callout);
            bold.setWeight(QFont::DemiBold);
            // Starts one unit after the tap area, which leaves the column where the divider is
            // painted. The word is measured in the heavier weight it is drawn with.
            undoRect_ = QRectF(tapRect_.right() + 1, chipMargin, 14 + QFontMetricsF(bold).horizontalAdvance("Undo") + 14, rowHeight);
        }
        const double right = content.showsUndo ? undoRect_.right() : tapRect_.right();
        // The margin on all sides is added to the chip's own size because a shadow can only be
        // painted inside the widget.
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
        // A cut window shows nothing outside the capsule, so the shadow is left out there.
        if (!isCutToOutline()) paintShadow(painter, capsule, {{0, 0, 0, 0.25}, 10, 0, 5});
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(DS::ink100, scheme));
        painter.drawPath(capsule);
        strokeInside(painter, capsule, qColor(DS::ink14, scheme), 1);

        const QColor inverse = qColor(DS::inkInverse, scheme);
        paintPanelSymbol(painter, "sparkles", QRectF(tapRect_.left() + 16, tapRect_.center().y() - 5, 10, 10), inverse, 1.6);
        painter.setFont(qFont(DS::Font::callout));
        painter.setPen(inverse);
        painter.drawText(QRectF(tapRect_.left() + 16 + 10 + 6, tapRect_.top(), tapRect_.width(), tapRect_.height()),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, qText(content_.text));
        if (!content_.showsUndo) return;
        QColor divider = inverse;
        divider.setAlphaF(0.25f);
        // Fills the one-unit gap between the two hit areas, 14 high and centred on the chip.
        painter.fillRect(QRectF(tapRect_.right(), chip.center().y() - 7, 1, 14), divider);
        QFont bold = qFont(DS::Font::callout);
        bold.setWeight(QFont::DemiBold);
        painter.setFont(bold);
        painter.setPen(inverse);
        painter.drawText(undoRect_, Qt::AlignCenter, "Undo");
        // Asked at each painting and expected between 0 and 1. The widget has no timer of its own,
        // so the bar moves when something calls redraw(). Without a countdown the bar has no
        // width.
        const double fraction = actions_.countdown ? actions_.countdown() : 0.0;
        QColor bar = inverse;
        bar.setAlphaF(0.45f);
        painter.setBrush(bar);
        painter.setPen(Qt::NoPen);
        // The bar keeps 12 clear at each end and its left end stays put. On a chip 204 wide the
        // full length is 180, and a fraction of 0.5 draws 90.
        const double full = chip.width() - 24;
        painter.drawPath(capsulePath(QRectF(chip.left() + 12, chip.bottom() - 4 - 2, full * fraction, 2)));
    }

    // The two areas do not overlap, so a press runs one action at most. Presses on the margin or
    // the divider do nothing, and an action that was not supplied is skipped.
    void mousePressEvent(QMouseEvent* event) override {
        if (tapRect_.contains(event->position()) && actions_.tap) actions_.tap();
        else if (content_.showsUndo && undoRect_.contains(event->position()) && actions_.undo) actions_.undo();
    }

    bool event(QEvent* event) override {
        return answerToolTip(*this, event, [this](QPointF at) -> const char* {
                   if (tapRect_.contains(at)) return "Show in dictionary";
                   if (content_.showsUndo && undoRect_.contains(at)) return "Remove this term from the dictionary";
                   return nullptr;
               }) || QWidget::event(event);
    }

private:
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
        static_cast<ChipWidget&>(*widget_).setContent(content, std::move(actions));
    }
};

// ---- live preview

class PreviewWidget final : public PanelWidget {
public:
    // The widget has room for the largest preview and never resizes; the glass inside it is what
    // shrinks and grows with the text.
    PreviewWidget() { setFixedSize(int(LivePreviewPanel::size.width), int(LivePreviewPanel::size.height)); }

    // Lays the text out once: the glass, and with it the outline, hugs it.
    void setText(const std::optional<LivePreviewText>& text) {
        text_ = text;
        // Without a text the old line and its size stay stored but unused: outline() returns none
        // first, and the painting stops there.
        if (text_) {
            const QFont font = textFont();
            // The 24 is the 12 of padding on each side that paintEvent takes off the glass. If the
            // two differ, the text wraps at a different place than was measured here.
            const double maxWidth = width() - 24;
            joined_ = headTruncated(qText(text_->joined()), font, maxWidth, LivePreviewPanel::maxLines);
            // Counted after the cut, so the glass is sized for what is drawn. The floor of 1 keeps
            // a line's height when the text is empty.
            const int lines = std::max(1, wrappedLineCount(joined_, font, maxWidth));
            // One line hugs its text; more lines take the whole width.
            const double textWidth = lines == 1 ? QFontMetricsF(font).horizontalAdvance(joined_) + 1 : maxWidth;
            textSize_ = QSizeF(textWidth, linesHeight(font, lines));
        }
        // Needed explicitly: the widget's size is fixed, so no resize event follows a new text and
        // the mask would keep the old glass's shape.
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
        // Nothing is painted without a text, which leaves the transparent background.
        if (!glass) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString raw = qText(text_->raw);
        paintDarkGlass(painter, roundedRectPath(glass->rect, glass->radius), DarkGlass{0.65, false, !isCutToOutline()});
        QColor dim = qColor(DS::ink100, ColorScheme::dark);
        dim.setAlphaF(dim.alphaF() * float(LivePreviewPanel::rawOpacity));
        // Counts back from the end, because the raw part is taken to be the tail of the joined
        // text. With 40 characters drawn and 12 raw, dimming starts at 28. If the head cut left
        // just 10, the floor makes it 0 and the whole line is dim. With no raw part, -1 asks for
        // no dimming.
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

// ---- screens

class DesktopScreens final : public PanelScreens {
public:
    std::vector<PanelScreen> screens() const override {
        std::vector<PanelScreen> result;
        for (const auto* screen : QGuiApplication::screens()) result.push_back({rect(screen->geometry()), rect(screen->availableGeometry())});
        return result;
    }
    std::optional<std::size_t> primary() const override {
        const auto all = QGuiApplication::screens();
        // An index into the same list that screens() walks, in the same order. indexOf gives -1
        // when there is no primary screen, which must not be turned into an unsigned index.
        const auto index = all.indexOf(QGuiApplication::primaryScreen());
        if (index < 0) return std::nullopt;
        return std::size_t(index);
    }
    PanelPoint pointer() const override {
        const auto at = QCursor::pos();
        return {double(at.x()), double(at.y())};
    }

private:
    static PanelRect rect(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }
};

// ---- the pointer at the tray icon

// An upward arrow and "Velmora is here" on a glass capsule.
class StatusItemPointerWidget final : public PanelWidget {
public:
    // The message is constant, so the size is set once here: 14 + 14 + 8 + text + 16 across, and
    // the taller of arrow and text with 10 above and below.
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
        // This outline exists whatever the state, so reading it without a test is fine here,
        // unlike in the preview.
        const auto glass = *outline();
        paintGlassBackground(painter, glass.rect, GlassBackground{glass.radius, !isCutToOutline()}, scheme);
        const QColor ink = qColor(DS::ink, scheme);
        const double mid = height() / 2.0, left = 14, centre = left + arrow / 2;
        painter.setPen(QPen(ink, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The y axis points down, so the shaft is drawn from its foot up to its tip. With a height
        // of 38 it runs from 26 to 12, and the head's two wings start 5.4 to either side at 17.25.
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


std::unique_ptr<PanelScreens> makeDesktopScreens() { return std::make_unique<DesktopScreens>(); }

// The answer for the platform is settled at this call: made before the application object exists,
// or on a platform other than X11, the probe reports a compositor for good and the panels are not
// cut.
CompositorProbe desktopCompositorProbe() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr) return [] { return true; };
    // Shared because std::function copies its callable: each panel's copy of the probe then uses
    // the one X11 object, which lives as long as the last copy.
    auto probe = std::make_shared<X11CompositorProbe>(x11->connection(), x11DefaultScreen());
    // A server that does not answer is taken as composited: the panels then stay as they are.
    return [probe] { return probe->compositorRunning().value_or(true); };
}

// The window and its widget keep references to the view, the clock, the queue and the appearance,
// so all of them must outlive it. The same goes for the appearance passed to the functions below.
std::unique_ptr<PanelWindow> makeOverlayWindow(OverlayViewModel& view, Clock& clock, MainQueue& mainQueue,
                                               const Appearance& appearance, CompositorProbe compositor) {
    return std::make_unique<OverlayQtWindow>(view, clock, mainQueue, appearance, std::move(compositor));
}
std::unique_ptr<ToastWindow> makeToastWindow(const Appearance& appearance, CompositorProbe compositor) {
    return std::make_unique<ToastQtWindow>(appearance, std::move(compositor));
}
std::unique_ptr<LearnedChipWindow> makeLearnedChipWindow(const Appearance& appearance, CompositorProbe compositor) {
    return std::make_unique<ChipQtWindow>(appearance, std::move(compositor));
}
std::unique_ptr<LivePreviewWindow> makeLivePreviewWindow(CompositorProbe compositor) {
    return std::make_unique<PreviewQtWindow>(std::move(compositor));
}
std::unique_ptr<PanelWindow> makeStatusItemPointerWindow(const Appearance& appearance, CompositorProbe compositor) {
    return std::make_unique<StatusItemPointerQtWindow>(appearance, std::move(compositor));
}

// Each interface gives a separate QtPanel class, and they share no base that knows the widget, so
// each is tried in turn. The last cast is to a reference and throws std::bad_cast for a window of
// another kind, such as a test's fake.
QWidget& panelWidget(PanelWindow& window) {
    if (auto* w = dynamic_cast<QtPanel<PanelWindow>*>(&window)) return w->widget();
    if (auto* w = dynamic_cast<QtPanel<ToastWindow>*>(&window)) return w->widget();
    if (auto* w = dynamic_cast<QtPanel<LearnedChipWindow>*>(&window)) return w->widget();
    return dynamic_cast<QtPanel<LivePreviewWindow>&>(window).widget();
}

} // namespace scrivet
