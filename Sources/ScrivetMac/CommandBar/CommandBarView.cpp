/*
 * Paints the command bar in its resting, busy and open looks and routes the mouse to it. A model
 * change runs modelChanged(), which creates or drops the two split-button controls, lets them
 * check the pointer, sets new animation targets and asks for a repaint; paintEvent() then draws
 * whatever values the animations have reached. Pointer moves go out through the hosting object's
 * callbacks rather than changing anything here. Painting, clicks, tooltips and hover tests take
 * their rectangles from the same ActionRowLayout and popup frames, so a change to the geometry
 * reaches them together.
 */
#include "ScrivetMac/CommandBar/CommandBarView.hpp"

#include "ScrivetMac/CommandBar/BarSymbols.hpp"
#include "ScrivetMac/CommandBar/CardPainting.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>
#include <functional>

namespace scrivet {

namespace {

QRectF qRect(const BarRect& r) { return {r.x, r.y, r.width, r.height}; }

const QColor white(255, 255, 255);

QColor whiteAt(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

// Scales what `draw` paints by `scale` about `centre`.
template <class Draw>
void scaledAbout(QPainter& painter, QPointF centre, double scale, Draw&& draw) {
    painter.save();
    // QPainter applies the last transform first, so a point p lands at centre + scale × (p −
    // centre). With centre x 100 and scale 1.05, x 120 is drawn at 121 and the centre stays put.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    draw();
    painter.restore();
}

// A label bubble: 13-point semibold white text on a dark glass capsule, padded 11 × 5, its top edge
// aligned with the anchor's and moved `rise` up; aligned left, centred or right on the anchor's x.
void paintLabelBubble(QPainter& painter, std::string_view text, QPointF anchor, Qt::Alignment horizontal,
                      double rise = 32) {
    const QFont font = qFont({13, FontWeight::semibold});
    const QFontMetricsF metrics(font);
    const QString label = qText(text);
    const QSizeF size(metrics.horizontalAdvance(label) + 22, metrics.height() + 10);
    double x = anchor.x();
    // With left alignment x stays at the anchor, so the bubble starts there and grows to the
    // right.
    if (horizontal == Qt::AlignHCenter) x -= size.width() / 2;
    if (horizontal == Qt::AlignRight) x -= size.width();
    const QRectF rect(x, anchor.y() - rise, size.width(), size.height());
    paintDarkGlass(painter, capsulePath(rect), DarkGlass{0.82, false});
    painter.setFont(font);
    painter.setPen(white);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, label);
}

// The transform and history buttons share this drawing. Glass, symbols and divider scale together
// about the whole button's centre, while clicks are tested against the unscaled layout rectangles.
void paintSplitButton(QPainter& painter, const BarRect& button, const BarRect& left, const BarRect& chevron,
                      std::string_view leftSymbol, const BarPopupControl& control, double scale) {
    scaledAbout(painter, qRect(button).center(), scale, [&] {
        paintDarkGlass(painter, capsulePath(qRect(button)), DarkGlass{0.75, true});
        // The main half gives up its last unit of width to the divider: a left part from 0 to 40
        // leaves main ending at 39, and the line fills 39 to 40. The main symbol is centred in the
        // narrowed part.
        const BarRect main{left.x, left.y, left.width - 1, left.height};
        paintBarSymbol(painter, leftSymbol, QRectF(qRect(main).center() - QPointF(6.5, 6.5), QSizeF(13, 13)), white);
        painter.fillRect(QRectF(main.maxX(), button.midY() - 8, 1, 16), whiteAt(0.16));
        paintBarSymbol(painter, control.chevronSymbol(), QRectF(qRect(chevron).center() - QPointF(4.5, 4.5), QSizeF(9, 9)),
                       white, 1.6);
    });
}

// Draws the glass, then the rows, then the hovered row's description. rowScale supplies the
// animated size of a row by index; hover is worked out here from the cursor passed in, which may
// be absent.
void paintPopup(QPainter& painter, const BarRect& frame, const std::vector<BarPopupRow>& rows,
                std::optional<std::size_t> dividerBefore, std::optional<double> cursorX, std::optional<double> cursorY,
                const std::function<double(std::size_t)>& rowScale) {
    paintDarkGlass(painter, roundedRectPath(qRect(frame), 13), DarkGlass{0.84, false});
    const QFont titleFont = qFont({12.5, FontWeight::medium});
    // Held back until the loop ends, so that no later row is painted over the bubble.
    std::optional<std::pair<BarRect, std::string>> description;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto row = popupRowFrame(frame, i, dividerBefore);
        // The line is 1 high and ends 5 above the row that follows it, inset by 8 at both ends.
        if (dividerBefore && i == *dividerBefore)
            painter.fillRect(QRectF(row.x + 8, row.y - 5 - 1, row.width - 16, 1), whiteAt(0.12));
        const bool hovered = rowHovered(row, cursorX, cursorY);
        // The highlight comes and goes with the row's growth: its share of the way to 1.05 (or at
        // once with reduced motion, where the row keeps its size).
        const double scale = rowScale(i);
        // A row halfway through its growth, at 1.025, gets lit = 0.5 and so a highlight of opacity
        // 0.075. The clamp holds the highlight at full strength if the scale passes 1.05.
        const double lit = scale > 1 ? std::clamp((scale - 1) / 0.05, 0.0, 1.0) : (hovered ? 1.0 : 0.0);
        scaledAbout(painter, qRect(row).center(), scale, [&] {
            if (lit > 0) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(whiteAt(0.15 * lit));
                painter.drawPath(roundedRectPath(qRect(row), 8));
            }
            // The 12-wide icon sits centred in a 16-wide column that starts 12 in, so it covers 14
            // to 26. The title starts at 12 + 16 + 9 = 37 and stops 12 short of the row's right
            // edge.
            paintBarSymbol(painter, rows[i].icon, QRectF(row.x + 12 + 2, row.midY() - 6, 12, 12), white);
            painter.setFont(titleFont);
            painter.setPen(white);
            painter.drawText(QRectF(row.x + 12 + 16 + 9, row.y, row.width - 12 - 16 - 9 - 12, row.height),
                             Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, qText(rows[i].title));
        });
        if (hovered && rows[i].description) description.emplace(row, *rows[i].description);
    }
    if (!description) return;
    // Beside the popup: aligned with the row's trailing edge, moved 182 right, centred on the row.
    const auto& [row, text] = *description;
    const QFont font = qFont({11, FontWeight::medium});
    const QFontMetricsF metrics(font);
    // Measures the text wrapped at 150 wide; the 1000 is only a generous height for the measuring
    // rectangle. The 20 and 14 added below are the paddings of 10 and 7 per side that the final
    // drawText takes off again.
    const QRectF textRect = metrics.boundingRect(QRectF(0, 0, 150, 1000), Qt::TextWordWrap | Qt::AlignLeft, qText(text));
    const QSizeF size(std::min(150.0, textRect.width()) + 20, textRect.height() + 14);
    // The right edge is fixed and the width varies, so the gap to the row depends on the text: a
    // full bubble of 170 starts 12 past the row, a narrower one farther out.
    const QRectF bubble(row.maxX() + 182 - size.width(), row.midY() - size.height() / 2, size.width(), size.height());
    const auto shape = roundedRectPath(bubble, 10);
    paintDarkGlass(painter, shape, DarkGlass{0.86, false});
    strokeInside(painter, shape, whiteAt(0.10), 1);
    painter.setFont(font);
    painter.setPen(whiteAt(0.92));
    painter.drawText(bubble.adjusted(10, 7, -10, -7), Qt::TextWordWrap | Qt::AlignLeft, qText(text));
}

} // namespace

// The motion clock is set before the first Animated is made on this widget. The closing
// syncControls() is needed because a model that is already open sends no notification for it.
CommandBarView::CommandBarView(CommandBarModel& model, const CommandBarActions& actions, const Appearance& appearance,
                               Clock& clock, MainQueue& mainQueue, QWidget* parent)
    : QWidget(parent), model_(model), actions_(actions), appearance_(appearance), clock_(clock), mainQueue_(mainQueue) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFixedSize(viewWidth, viewHeight);
    setMotionClock(*this, clock, mainQueue);
    grows(Grows::restingBar); // from the magnification the bar has now
    observer_ = model_.observe([this] { modelChanged(); });
    syncControls();
}

// The observer captures this, so it must leave the model before the view is gone. The model
// therefore has to outlive the view.
CommandBarView::~CommandBarView() { model_.removeObserver(observer_); }

RestingProximity CommandBarView::restingProximity(const QPointF& windowPoint) const {
    // mapFrom() needs an ancestor of this widget, so when the view is itself the window the point
    // is used as it stands.
    const QPointF p = window() == this ? windowPoint : mapFrom(window(), windowPoint);
    return CommandBarHosting::restingProximity({p.x(), p.y()}, barSize());
}

// Both the ordinary and the hosting-view answers count as taken. While the bar is open or busy any
// point given here is therefore taken; at rest, only those in the hover zone.
bool CommandBarView::takesPoint(const QPointF& point) const {
    return hosting_.hitTest({point.x(), point.y()}, barSize()) != BarHit::passThrough;
}

// Empty unless the control exists and the model says the popup is open; the click, hover and fade
// code all rely on that to tell a closed popup. The height allows for three rows plus one per
// custom transform, and for a divider once there is a custom one: two custom transforms give
// height(5, true).
std::optional<BarRect> CommandBarView::transformPopupFrame() const {
    if (!transform_ || !model_.showTransforms()) return std::nullopt;
    const auto layout = ActionRowLayout::in(barSize());
    const auto count = model_.customTransforms().size();
    return BarPopupMetrics::frame(layout.transformChevron, transform_->control().popupXOffset(),
                                  TransformButton::popupYOffset(count), BarPopupMetrics::height(3 + count, count > 0));
}

std::optional<BarRect> CommandBarView::morePopupFrame() const {
    if (!more_ || !model_.showMore()) return std::nullopt;
    const auto layout = ActionRowLayout::in(barSize());
    const auto sections = MoreButton::barSections().size();
    // The popup has one row more than there are sections, and no divider.
    return BarPopupMetrics::frame(layout.moreChevron, more_->control().popupXOffset(),
                                  MoreButton::popupYOffset(sections), BarPopupMetrics::height(sections + 1, false));
}

// Keeps the two controls in step with the state: both exist while the row is open and neither does
// otherwise. Must run before code that reads popup frames or labels, since those come from the
// controls.
void CommandBarView::syncControls() {
    const bool rowShown = model_.state() == CommandBarState::open;
    if (!rowShown) {
        // The controls start afresh each time the row appears; dropping them cancels their timers.
        transform_.reset();
        more_.reset();
        return;
    }
    const auto layout = ActionRowLayout::in(barSize());
    if (!transform_) {
        transform_ = std::make_unique<TransformButton>(model_, actions_, clock_, mainQueue_);
        more_ = std::make_unique<MoreButton>(model_, actions_, MoreButton::barSections(), clock_, mainQueue_);
        transform_->control().setExtents(xRangeOf(layout.transformButton), xRangeOf(layout.transformChevron));
        more_->control().setExtents(xRangeOf(layout.moreButton), xRangeOf(layout.moreChevron));
    }
    // Set on every call, not just at creation, because the frames change with the popup flags and
    // the number of custom transforms. The controls must already exist, as the frame functions
    // return nothing without them.
    transform_->control().setPopupFrame(transformPopupFrame());
    more_->control().setPopupFrame(morePopupFrame());
}

// The order matters: the controls are brought up to date first, because the hover checks, fades
// and scale targets below read them.
void CommandBarView::modelChanged() {
    syncControls();
    // A control's check may change the model again (a popup that closes); each change comes back here.
    if (transform_) transform_->control().pointerChanged();
    // Tested only after the first control has run, since a nested change made there can take the
    // bar out of the open state and drop both controls.
    if (more_) more_->control().pointerChanged();
    // Keeps hitTest() in agreement with the model; with a stale flag, clicks on an open bar could
    // pass through it.
    hosting_.pillShown = model_.expanded();
    retargetMotion();
    update();
}

// Creates the animated scale on first use. The resting bar begins at the model's current
// magnification, so it does not grow from 1 when the view appears; the others begin at 1.
Animated<double>& CommandBarView::grows(Grows what) {
    auto& value = scales_[what];
    if (!value) value = std::make_unique<Animated<double>>(*this, what == Grows::restingBar ? model_.proximityScale() : 1.0);
    return *value;
}

// The first key is the popup, 0 for transforms and 1 for more, and the second is the row's index.
// Entries stay when a popup closes and are reused the next time it opens.
Animated<double>& CommandBarView::popupRow(int popup, std::size_t row) {
    auto& value = rowScales_[{popup, row}];
    if (!value) value = std::make_unique<Animated<double>>(*this, 1.0);
    return *value;
}

// Reduced motion is read at every paint: a growth under way when it is turned on is not drawn.
double CommandBarView::scaleOf(Grows what) const {
    // The resting bar is exempt: its magnification is drawn even with reduced motion.
    if (what != Grows::restingBar && appearance_.reduceMotion()) return 1.0;
    const auto found = scales_.find(what);
    // Being const, this cannot create the missing entry as grows() does, so it answers with the
    // value grows() would start from.
    return found == scales_.end() ? (what == Grows::restingBar ? model_.proximityScale() : 1.0) : found->second->value();
}

double CommandBarView::popupRowScale(int popup, std::size_t row) const {
    if (appearance_.reduceMotion()) return 1.0;
    const auto found = rowScales_.find({popup, row});
    return found == rowScales_.end() ? 1.0 : found->second->value();
}

// Until the first retargetMotion() there is no animated level, so the element is simply fully
// shown or hidden. This is the case when the view is built on a model that is already open.
double CommandBarView::opacityOf(Fades what) const {
    const auto found = fades_.find(what);
    return found != fades_.end() && found->second.level ? found->second.level->value() : (fadeShown(what) ? 1.0 : 0.0);
}

// Gives the state a fade is heading for, not its present opacity. Without an open row and both
// controls nothing is shown, which also guards the dereferences below.
bool CommandBarView::fadeShown(Fades what) const {
    if (model_.state() != CommandBarState::open || !transform_ || !more_) return false;
    const auto layout = ActionRowLayout::in(barSize());
    switch (what) {
    case Fades::transformPopup: return transformPopupFrame().has_value();
    case Fades::morePopup: return morePopupFrame().has_value();
    // This bubble and the next depend on the pointer's x alone; its height in the view is not
    // tested.
    case Fades::dictateBubble: return RangeHover{xRangeOf(layout.dictatePill)}.hovered(model_.cursorX());
    case Fades::slateBubble: return RangeHover{xRangeOf(layout.slateButton)}.hovered(model_.cursorX());
    case Fades::transformBubble: return transform_->labelBubble().has_value();
    case Fades::moreBubble: return more_->labelBubble().has_value();
    }
    return false;
}

// While the element is shown, the newest drawing replaces the stored one. Once it is hidden, the
// drawing passed in is ignored and the stored one is painted at the falling level, so a popup
// closed at 0.6 goes on from 0.6 with its old contents. The drawings must therefore hold their own
// copies of what they show.
void CommandBarView::paintFaded(QPainter& painter, Fades what, std::function<void(QPainter&)> draw) {
    auto& fade = fades_[what];
    if (fadeShown(what)) fade.last = std::move(draw);
    const double level = opacityOf(what);
    if (!fade.last || level <= 0) return;
    painter.save();
    // The level may pass 1 during an animation, while QPainter's opacity runs from 0 to 1.
    painter.setOpacity(std::min(level, 1.0));
    fade.last(painter);
    painter.restore();
}

// Gives the animations their new targets after a model change. Needs syncControls() to have run,
// and changes no model state itself.
void CommandBarView::retargetMotion() {
    const bool reduce = appearance_.reduceMotion();
    grows(Grows::restingBar).animateTo(model_.proximityScale(), Animation{Animation::Kind::easeOut, 0.12});
    const bool rowShown = model_.state() == CommandBarState::open && transform_ && more_;
    for (const auto what : {Fades::transformPopup, Fades::morePopup, Fades::dictateBubble, Fades::slateBubble,
                            Fades::transformBubble, Fades::moreBubble}) {
        auto& fade = fades_[what];
        if (!fade.level) fade.level = std::make_unique<Animated<double>>(*this, 0.0);
        if (!rowShown) {
            // Without the row, paintEvent() draws no bubbles or popups, so there is nothing to
            // fade. Jumping to 0 and dropping the stored drawing keeps an old popup from showing
            // when the row next appears.
            fade.level->jumpTo(0.0);
            fade.last = nullptr;
        } else {
            fade.level->animateTo(fadeShown(what) ? 1.0 : 0.0, DS::Motion::snappy);
        }
    }
    if (!rowShown) {
        // The row starts afresh each time it appears.
        for (auto what : {Grows::transformButton, Grows::dictatePill, Grows::slateButton, Grows::moreButton})
            grows(what).jumpTo(1.0);
        // Rows of both popups go back to normal size, including entries whose custom transform no
        // longer exists.
        for (auto& [key, value] : rowScales_) value->jumpTo(1.0);
        return;
    }
    const auto layout = ActionRowLayout::in(barSize());
    const auto cursorX = model_.cursorX();
    const auto hover = [&](Grows what, double scale, bool hovered) {
        grows(what).animateTo(HoverScale{scale, hovered}.effectiveScale(reduce), DS::Motion::snappy);
    };
    // The two split buttons pass hovered as true because the control's own scale() carries the
    // decision; the pill and the round button below are judged here by the pointer's x.
    hover(Grows::transformButton, transform_->control().scale(), true);
    hover(Grows::moreButton, more_->control().scale(), true);
    hover(Grows::dictatePill, RangeHover::pillScale, RangeHover{xRangeOf(layout.dictatePill)}.hovered(cursorX));
    hover(Grows::slateButton, RangeHover::floatingScale, RangeHover{xRangeOf(layout.slateButton)}.hovered(cursorX));
    const auto rowsOf = [&](int popup, const std::optional<BarRect>& frame, std::size_t count,
                            std::optional<std::size_t> divider) {
        for (std::size_t i = 0; i < count; ++i) {
            // The frame is tested first, so a closed popup is never dereferenced and its rows
            // count as not hovered.
            const bool hovered = frame && rowHovered(popupRowFrame(*frame, i, divider), cursorX, model_.cursorY());
            // Rows of a closed popup return to normal size at once, even while the popup itself is
            // still fading, so the next opening starts from 1.
            if (!frame) popupRow(popup, i).jumpTo(1.0);
            else popupRow(popup, i).animateTo(HoverScale{1.05, hovered}.effectiveScale(reduce), DS::Motion::snappy);
        }
    };
    // The indexes 0 and 1 must match those paintEvent() hands to its popup lambda, or one popup
    // would be drawn with the other's row scales.
    rowsOf(0, transformPopupFrame(), transform_->rows().size(), transform_->dividerBefore());
    rowsOf(1, morePopupFrame(), more_->rows().size(), std::nullopt);
}

void CommandBarView::mouseMoveEvent(QMouseEvent* event) {
    // Publishes the position in this widget's coordinates. The new hover comes back through
    // modelChanged() if the callbacks write it to the model.
    hosting_.pointerMoved({event->position().x(), event->position().y()});
}

void CommandBarView::leaveEvent(QEvent*) { hosting_.pointerExited(); }

// Popup rows are tried before the action row, so a point that lies on both goes to the popup. The
// button pressed is not examined, and a press outside the open state does nothing.
void CommandBarView::mousePressEvent(QMouseEvent* event) {
    if (model_.state() != CommandBarState::open || !transform_ || !more_) return;
    const BarPoint p{event->position().x(), event->position().y()};
    // Uses the same popupRowFrame() and divider as the painting, so the index found is the row
    // drawn under the pointer. A press in a gap between rows yields nothing and goes on to the
    // later tests.
    const auto clickedRow = [&](const std::optional<BarRect>& popup, const std::vector<BarPopupRow>& rows,
                                std::optional<std::size_t> divider) -> std::optional<std::size_t> {
        if (!popup) return std::nullopt;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (popupRowFrame(*popup, i, divider).contains(p)) return i;
        return std::nullopt;
    };
    if (auto row = clickedRow(transformPopupFrame(), transform_->rows(), transform_->dividerBefore())) {
        transform_->rowClicked(*row);
        // Returns straight away, as the click may have changed the model and with it the popup,
        // the rows or the controls.
        return;
    }
    if (auto row = clickedRow(morePopupFrame(), more_->rows(), std::nullopt)) {
        more_->rowClicked(*row);
        return;
    }
    const auto layout = ActionRowLayout::in(barSize());
    // The chevron is tested before the main half, so it wins where the two rectangles overlap.
    if (layout.transformChevron.contains(p)) {
        transform_->control().chevronClicked();
    } else if (layout.transformMain.contains(p)) {
        transform_->mainClicked();
    } else if (layout.dictatePill.contains(p)) {
        if (actions_.onDictate) actions_.onDictate();
    } else if (layout.slateButton.contains(p)) {
        if (actions_.onSlate) actions_.onSlate();
    } else if (layout.moreChevron.contains(p)) {
        more_->control().chevronClicked();
    } else if (layout.moreHistory.contains(p)) {
        more_->historyClicked();
    }
}

bool CommandBarView::event(QEvent* event) {
    // An empty text means no tooltip applies at that point. Events not answered here must reach
    // QWidget::event(), which dispatches to the paint and mouse handlers above and below.
    return answerToolTip(*this, event, [this](QPointF at) -> std::string_view {
               if (model_.state() != CommandBarState::open || !transform_) return {};
               return actionRowTooltip(ActionRowLayout::in(barSize()), {at.x(), at.y()}, *transform_);
           }) || QWidget::event(event);
}

// The resting and busy looks are complete in themselves and return from the switch; the open look
// continues after it.
void CommandBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Qt's y grows downward, so a distance from the bottom is taken from the height. The busy pill
    // is centred on this line.
    const double centreY = height() - ActionRowLayout::centreAboveBottom;

    switch (model_.state()) {
    case CommandBarState::resting: {
        const auto bar = qRect(CommandBarHosting::restingBar(barSize()));
        scaledAbout(painter, bar.center(), scaleOf(Grows::restingBar), [&] {
            const auto shape = capsulePath(bar);
            // The shadows are painted before the fill so the bar covers their inner part, and
            // inside the scaling so they grow with it.
            paintShadow(painter, shape, {{0, 0, 0, 0.28}, 5, 0, 1});
            paintShadow(painter, shape, {{1, 1, 1, 0.5}, 4, 0, 0});
            painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.72f));
            strokeInside(painter, shape, whiteAt(0.45), 0.75);
        });
        return;
    }
    case CommandBarState::busy: {
        const QFont font = qFont(DS::Font::callout);
        const QFontMetricsF metrics(font);
        // Safe to dereference because state() answers busy only when a label is held; an empty
        // label still gives a pill with the spinner.
        const QString label = qText(*model_.busy());
        const double spinner = 14;
        // Margin 16, spinner 14, gap 8, label, margin 16: a label 60 wide makes a pill of 114. The
        // height follows the taller of the spinner and the text, plus 9 above and below.
        const double width = 16 + spinner + 8 + metrics.horizontalAdvance(label) + 16;
        const double height = 9 + std::max(spinner, metrics.height()) + 9;
        // The local width hides the widget's method of that name, hence this->.
        const QRectF pill(this->width() / 2.0 - width / 2, centreY - height / 2, width, height);
        paintDarkGlass(painter, capsulePath(pill), DarkGlass{0.75, true});
        paintSpinner(painter, {pill.x() + 16 + spinner / 2, centreY}, spinner);
        painter.setFont(font);
        painter.setPen(white);
        painter.drawText(QRectF(pill.x() + 16 + spinner + 8, pill.y(), metrics.horizontalAdvance(label) + 1, height),
                         Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, label);
        return;
    }
    case CommandBarState::open: break;
    }
    // syncControls() keeps both controls while the state is open; everything below dereferences
    // them.
    if (!transform_ || !more_) return;
    const auto layout = ActionRowLayout::in(barSize());
    const auto cursorX = model_.cursorX();
    const auto& tc = transform_->control();
    const auto& mc = more_->control();
    paintSplitButton(painter, layout.transformButton, layout.transformMain, layout.transformChevron,
                     transform_->mainSymbol(), tc, scaleOf(Grows::transformButton));

    scaledAbout(painter, qRect(layout.dictatePill).center(), scaleOf(Grows::dictatePill), [&] {
                    paintDarkGlass(painter, capsulePath(qRect(layout.dictatePill)), DarkGlass{0.75, true});
                    paintBarSymbol(painter, CommandBarText::dictateSymbol,
                                   QRectF(qRect(layout.dictatePill).center() - QPointF(8.5, 8.5), QSizeF(17, 17)), white);
                });

    scaledAbout(painter, qRect(layout.slateButton).center(), scaleOf(Grows::slateButton), [&] {
                    paintDarkGlass(painter, QPainterPath([&] {
                                       QPainterPath circle;
                                       circle.addEllipse(qRect(layout.slateButton));
                                       return circle;
                                   }()),
                                   DarkGlass{0.75, true});
                    // The symbol's side follows the button's width, so a button 50 wide gets a
                    // symbol of 22, centred in the circle.
                    const double symbol = layout.slateButton.width * 0.44;
                    paintBarSymbol(painter, CommandBarText::slateSymbol,
                                   QRectF(qRect(layout.slateButton).center() - QPointF(symbol / 2, symbol / 2),
                                          QSizeF(symbol, symbol)),
                                   white);
                });

    paintSplitButton(painter, layout.moreButton, layout.moreHistory, layout.moreChevron,
                     icon(DashboardSection::history), mc, scaleOf(Grows::moreButton));

    // Each bubble and popup is drawn at its opacity; one that closed keeps its last look as it fades.
    paintFaded(painter, Fades::dictateBubble, [layout](QPainter& p) {
        paintLabelBubble(p, CommandBarText::dictate, {layout.dictatePill.midX(), layout.dictatePill.y}, Qt::AlignHCenter);
    });
    paintFaded(painter, Fades::slateBubble, [layout](QPainter& p) {
        paintLabelBubble(p, CommandBarText::slate, {layout.slateButton.midX(), layout.slateButton.y}, Qt::AlignHCenter, 33);
    });
    // The label is captured now because the control stops offering it once the hover ends, while
    // the stored drawing still has to paint it during the fade.
    paintFaded(painter, Fades::transformBubble, [layout, bubble = transform_->labelBubble()](QPainter& p) {
        if (bubble) paintLabelBubble(p, *bubble, {layout.transformButton.x, layout.transformButton.y}, Qt::AlignLeft);
    });
    paintFaded(painter, Fades::moreBubble, [layout, bubble = more_->labelBubble()](QPainter& p) {
        if (!bubble) return;
        // A leading bubble lines up with the button's left edge and extends right; otherwise it
        // ends at the right edge and extends left.
        const bool leading = bubble->corner == BubbleCorner::leading;
        paintLabelBubble(p, bubble->text, {leading ? layout.moreButton.x : layout.moreButton.maxX(), layout.moreButton.y},
                         leading ? Qt::AlignLeft : Qt::AlignRight);
    });
    const auto popup = [&](Fades what, const std::optional<BarRect>& frame, const std::vector<BarPopupRow>& rows,
                           std::optional<std::size_t> divider, int index) {
        // Frame, rows and cursor are captured by value so a closing popup keeps its last look. The
        // row scales are read through this at each paint, so they go on animating between model
        // changes.
        paintFaded(painter, what, [this, frame, rows, divider, cursorX, cursorY = model_.cursorY(), index](QPainter& p) {
            if (frame)
                paintPopup(p, *frame, rows, divider, cursorX, cursorY,
                           [this, index](std::size_t row) { return popupRowScale(index, row); });
        });
    };
    // The popups come last so that they lie over the buttons and label bubbles.
    popup(Fades::transformPopup, transformPopupFrame(), transform_->rows(), transform_->dividerBefore(), 0);
    popup(Fades::morePopup, morePopupFrame(), more_->rows(), std::nullopt, 1);
}

} // namespace scrivet
