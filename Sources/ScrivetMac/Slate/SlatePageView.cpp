/*
 * Draws the Slate page from its view model and turns clicks, typing and key presses into calls on
 * that model. The constructor builds the fixed widgets, registers redraw() as the model's change
 * callback and draws the first state; a later change runs the header, sidebar and detail draws
 * again, which read the model afresh. Button handlers call the model and leave the visible result
 * to the next draw, while the sidebar's width and slide are kept by the view itself. The detail
 * draw records the note on show in shown_, which the note actions and shortcuts read when they
 * fire. Chips and rows are rebuilt on each full draw, but the note body stays until another note,
 * or none, is shown.
 */
#include "ScrivetMac/Slate/SlatePageView.hpp"

#include "ScrivetMac/Widgets/InkScrollBar.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/FrameTimer.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"
#include "ScrivetMac/Slate/SlateNoteBody.hpp"
#include "ScrivetMac/Slate/SlatePainting.hpp"
#include "ScrivetMac/Slate/SlatePopoverViews.hpp"
#include "ScrivetMac/Widgets/FlowLayout.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetCore/Store/KeyChord.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPixmap>
#include <QtGui/QShortcut>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace scrivet {

namespace {

constexpr FontToken semibold(const FontToken& token) { return {token.size, FontWeight::semibold}; }

InkLabel* makeLabel(const QString& text, InkTone tone, const QFont& font, const Appearance& appearance, QWidget* parent) {
    auto* label = new InkLabel(appearance, tone, font, parent);
    label->setText(text);
    return label;
}

// A horizontal hairline in ink10.
class Hairline final : public QWidget {
public:
    Hairline(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The colour is looked up while painting, so a changed colour scheme shows with the next
        // repaint and nothing has to be updated here.
        painter.fillRect(rect(), qColor(DS::ink10, appearance_.colorScheme()));
    }

private:
    // Held by reference, so the appearance must outlive the widget.
    const Appearance& appearance_;
};

// One note of the library: pin, title, "Caught" and the time, on a plate while highlighted.
class RowButton final : public QAbstractButton {
public:
    // The row is taken by value, so the button does not depend on the model's list after the draw
    // that made it. The title goes into the button's own text, which paintEvent reads back.
    // Without a focus policy, a click on a row leaves the keyboard focus where it was.
    RowButton(SlateRow row, const Appearance& appearance, QWidget* parent)
        : QAbstractButton(parent), row_(std::move(row)), appearance_(appearance) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setText(qText(row_.title));
    }
    // The height is one title line, one caption line, the gap of 2 between them and 6 above and
    // below: lines of 16 and 13 give 16 + 13 + 2 + 12 = 43. paintEvent uses the same numbers, so
    // the two must change together. The width is just a hint; the layout stretches the row and the
    // texts are elided to fit.
    QSize sizeHint() const override {
        const QFontMetricsF title(qFont(DS::Font::callout));
        const QFontMetricsF caption(qFont(DS::Font::caption));
        return QSize(120, int(std::ceil(title.height() + caption.height() + 2 + 12)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = appearance_.colorScheme();
        if (row_.highlighted) painter.fillPath(roundedRectPath(QRectF(rect()), 10), qColor(DS::ink08, scheme));
        const QFont titleFont = qFont(row_.highlighted ? semibold(DS::Font::callout) : DS::Font::callout);
        const QFontMetricsF titleMetrics(titleFont);
        const QFontMetricsF captionMetrics(qFont(DS::Font::caption));
        double x = 8;
        const double top = 6;
        // The pin is 8 wide and centred at x + 4, so it covers 8 to 16; moving x on by 12 then
        // starts the title at 20, with a gap of 4.
        if (row_.pinned) {
            paintSymbol(painter, Symbol::pinFill, QPointF(x + 4, top + titleMetrics.height() / 2), 8,
                        qColor(DS::ink45, scheme));
            x += 8 + 4;
        }
        painter.setFont(titleFont);
        painter.setPen(qColor(DS::ink, scheme));
        // The title ends 8 before the trailing edge: in a row 200 wide a pinned title gets 200 - 8
        // - 20 = 172, an unpinned one 184. Longer titles end in an ellipsis.
        const QRectF titleRect(x, top, width() - 8 - x, titleMetrics.height());
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(text(), Qt::ElideRight, titleRect.width()));
        double y = top + titleMetrics.height() + 2;
        double lineX = 8;
        if (row_.caught) {
            painter.setFont(labelStyleFont());
            painter.setPen(qColor(DS::ink45, scheme));
            const QString caught = labelStyleText("Caught");
            painter.drawText(QRectF(lineX, y, width(), captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, caught);
            // The advance is measured with the painter's current font, which is still the label
            // style here; the switch to the caption font has to come after this line or the time
            // would start at the wrong place.
            lineX += QFontMetricsF(painter.font()).horizontalAdvance(caught) + 4;
        }
        painter.setFont(qFont(DS::Font::caption));
        painter.setPen(qColor(DS::ink45, scheme));
        // The time gets what is left of the second line after "Caught", and is elided when that is
        // too narrow.
        const QRectF timeRect(lineX, y, width() - 8 - lineX, captionMetrics.height());
        painter.drawText(timeRect, Qt::AlignLeft | Qt::AlignVCenter,
                         captionMetrics.elidedText(qText(row_.timestamp), Qt::ElideRight, timeRect.width()));
    }

private:
    SlateRow row_;
    const Appearance& appearance_;
};

// The sidebar's trailing edge: a hairline in ink10 that the user drags to resize the sidebar.
class SplitHandle final : public QWidget {
public:
    // The handle keeps no width of its own: it asks for the current one when a drag begins and
    // proposes a new one on each move. The limits are applied by the receiver, so the proposed
    // value can lie outside them.
    SplitHandle(const Appearance& appearance, std::function<int()> width, std::function<void(int)> resize, QWidget* parent)
        : QWidget(parent), appearance_(appearance), width_(std::move(width)), resize_(std::move(resize)) {
        setObjectName(QStringLiteral("sidebarHandle"));
        setFixedWidth(5);
        setCursor(Qt::SplitHCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The widget is 5 wide so that it is easy to grab, but paints just its middle column: 5 /
        // 2 = 2, which leaves 2 pixels on either side of the line.
        painter.fillRect(QRect(width() / 2, 0, 1, height()), qColor(DS::ink10, appearance_.colorScheme()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
        // Global coordinates are needed because the handle moves along with the sidebar during the
        // drag; a position relative to the handle would shift under the pointer.
        pressX_ = event->globalPosition().x();
        pressWidth_ = width_();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // Move events report held buttons through buttons(); button() is always empty for them.
        if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
        // The width is worked out from the press and not from the previous move, so rounding does
        // not add up: pressed at 500 with a width of 240, a pointer at 530.4 asks for 270. A drag
        // beyond the limit and back also meets the pointer at the same place again.
        resize_(pressWidth_ + int(std::lround(event->globalPosition().x() - pressX_)));
    }

private:
    const Appearance& appearance_;
    std::function<int()> width_;
    std::function<void(int)> resize_;
    double pressX_ = 0;
    int pressWidth_ = 0;
};

SlateButton::Style symbolStyle(std::string_view symbol, double size, InkTone tone) {
    return {.symbol = symbolNamed(symbol), .symbolSize = size, .tone = tone, .padX = 3, .padY = 3};
}

// A menu item's symbol in ink70 of the scheme the menu opens in.
QIcon symbolIcon(Symbol symbol, ColorScheme scheme) {
    // 32 by 32 pixels at a ratio of 2 make an icon of 16 by 16 points, so the painter works in
    // points and (8, 8) is the centre.
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, symbol, QPointF(8, 8), 11, qColor(DS::ink70, scheme));
    // The painter has to finish before the pixmap is copied into the icon, since a pixmap must not
    // be copied while it is being painted on.
    painter.end();
    return QIcon(pixmap);
}

// The field's text follows the model unless it already holds it (the user's own typing).
void follow(QLineEdit* field, const std::string& text) {
    const QString wanted = qText(text);
    // setText moves the caret to the end and drops the field's undo history, so an unconditional
    // call would disturb typing on every redraw.
    if (field->text() != wanted) field->setText(wanted);
}

} // namespace

// The model and the appearance are kept by reference and must outlive the page. An empty body
// factory is allowed; drawDetail then makes a SlateNoteBody itself.
SlatePageView::SlatePageView(SlateViewModel& model, const Appearance& appearance, SlateNoteBodyFactory body,
                             QWidget* parent)
    : QWidget(parent), model_(model), appearance_(appearance), bodyFactory_(std::move(body)) {
    setObjectName(QStringLiteral("slatePage"));
    setMinimumSize(minimumWidth, minimumHeight);
    setMotionClock(*this, model_.clock(), model_.mainQueue());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);
    column->addWidget(new Hairline(appearance_, this));
    auto* split = new QHBoxLayout;
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    split->addWidget(buildSidebar());
    splitHandle_ = new SplitHandle(
        appearance_, [this] { return sidebarWidth_; }, [this](int width) { setSidebarWidth(width); }, this);
    split->addWidget(splitHandle_);
    split->addWidget(buildDetail(), 1);
    column->addLayout(split, 1);
    // Ctrl+Return inserts the shown note whatever has the focus in the page's window, none included.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt reports the keypad's Enter apart from Return, so each key gets its own shortcut.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] {
            // The note is looked up when the shortcut fires, so the shortcut follows the selection
            // and does nothing while no note is shown.
            if (shown_) model_.insert(*shown_);
        });
    }
    // The callback is set once the whole page is built, because redraw() touches widgets of the
    // header, sidebar and detail pane without checking that they exist. The direct call after it
    // draws the state the model already has.
    model_.setOnChange([this] { redraw(); });
    redraw();
}

// The popovers go first, while the model still hears their closing (it no longer redraws this view).
SlatePageView::~SlatePageView() {
    model_.setOnChange(nullptr);
    // As children of the page the popovers would otherwise be deleted by the QWidget destructor,
    // after this class's own members are gone, while their callbacks read those members. Deleting
    // a null pointer does nothing, so neither popover has to be open.
    delete versions_.data();
    delete refine_.data();
}

VersionsPopoverView* SlatePageView::versionsPopover() const { return versions_; }
RefinePopoverView* SlatePageView::refinePopover() const { return refine_; }

// Ctrl+Return reaching the title or the body as a key press (the shortcut takes it first when the
// window is active) inserts the note too; the sidebar follows its clip's size.
bool SlatePageView::eventFilter(QObject* watched, QEvent* event) {
    // placeSidebar sets the clip's width, which can cause another resize event; that second pass
    // finds the same width and changes nothing, so the exchange ends there.
    if (watched == sidebarClip_ && event->type() == QEvent::Resize) placeSidebar();
    if (event->type() == QEvent::KeyPress && shown_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & Qt::ControlModifier)) {
            model_.insert(*shown_);
            // Returning true consumes the key press, so the editor does not also put a line break
            // into the note.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// In the dashboard's card the card's own background shows.
void SlatePageView::paintEvent(QPaintEvent*) {
    if (model_.view().embedded) return;
    QPainter painter(this);
    painter.fillRect(rect(), qColor(windowBackground(appearance_.colorScheme())));
}

// Deletion waits for the event loop because the widget may be the very one whose click is being
// handled: a chip's click changes the model, which redraws and discards that chip. Hiding it at
// once takes it off the screen in the meantime.
void SlatePageView::discard(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

// --- Building ---

void SlatePageView::buildHeader(QVBoxLayout* column) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    sidebarToggle_ = new SlateButton(symbolStyle("sidebar.left", 12, DS::ink70), appearance_, this);
    sidebarToggle_->setObjectName(QStringLiteral("sidebarToggle"));
    QObject::connect(sidebarToggle_, &QAbstractButton::clicked, this, [this] { model_.toggleSidebar(); });
    header->addWidget(sidebarToggle_);
    header->addWidget(makeLabel(QStringLiteral("Slate"), DS::ink, qFont(DS::Font::section), appearance_, this));
    hint_ = makeLabel({}, DS::ink45, labelStyleFont(), appearance_, this);
    hint_->setObjectName(QStringLiteral("hint"));
    header->addWidget(hint_);
    // The stretch takes the spare width, which keeps the buttons after it at the trailing edge
    // whether or not "Clear captured" is visible.
    header->addStretch(1);
    clearCaptured_ = new SlateButton({.tone = DS::ink45}, appearance_, this);
    clearCaptured_->setObjectName(QStringLiteral("clearCaptured"));
    clearCaptured_->setText(QStringLiteral("Clear captured"));
    clearCaptured_->setToolTip(QStringLiteral("Remove auto-captured notes (pinned ones stay)"));
    QObject::connect(clearCaptured_, &QAbstractButton::clicked, this, [this] { model_.clearCaptured(); });
    header->addWidget(clearCaptured_);
    newNote_ = new SlateButton({.symbol = Symbol::plus, .tone = DS::ink, .look = SlateButton::Look::circle},
                               appearance_, this);
    newNote_->setObjectName(QStringLiteral("newNote"));
    QObject::connect(newNote_, &QAbstractButton::clicked, this, [this] { model_.newNote(); });
    header->addWidget(newNote_);
    column->addLayout(header);
}

QWidget* SlatePageView::buildSidebar() {
    // The sidebar keeps its width inside a clip whose width slides; it stays against the clip's
    // trailing edge, so that it comes in from the leading edge.
    sidebarClip_ = new QWidget(this);
    sidebarClip_->setObjectName(QStringLiteral("sidebarClip"));
    // The clip has no layout, so nothing resizes the sidebar inside it; the event filter passes on
    // a new height of the clip through placeSidebar.
    sidebarClip_->installEventFilter(this);
    sidebar_ = new QWidget(sidebarClip_);
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    auto* column = new QVBoxLayout(sidebar_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Search.
    auto* searchPlate = new SlatePlate(10, DS::ink05, DS::ink10, appearance_, sidebar_);
    auto* searchRow = new QHBoxLayout(searchPlate);
    searchRow->setContentsMargins(8, 6, 8, 6);
    searchRow->setSpacing(4);
    searchRow->addWidget(new SymbolIcon(Symbol::magnifyingglass, 10, DS::ink45, appearance_, searchPlate));
    search_ = new InkField({DS::ink, DS::ink45, {{0, 0, 0, 0}, {0, 0, 0, 0}}}, appearance_, searchPlate);
    search_->setObjectName(QStringLiteral("search"));
    search_->setFrame(false);
    search_->setFont(qFont(DS::Font::callout));
    search_->setPlaceholderText(QStringLiteral("Search"));
    // textEdited is sent for the user's edits but not for setText, so text that follow() writes
    // into the field is not reported back to the model as a new query.
    QObject::connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setQuery(text.toStdString()); });
    searchRow->addWidget(search_, 1);
    auto* searchHolder = new QVBoxLayout;
    searchHolder->setContentsMargins(8, 8, 8, 0);
    searchHolder->addWidget(searchPlate);
    column->addLayout(searchHolder);

    // The collection filter.
    auto* filter = new QVBoxLayout;
    filter->setContentsMargins(0, 4, 0, 4);
    filter->setSpacing(4);
    // The chips wrap onto further rows, so that each one and the new-collection button stay in reach
    // however many collections there are and however narrow the sidebar is.
    auto* chipHolder = new QWidget(sidebar_);
    chipHolder->setObjectName(QStringLiteral("chips"));
    chipRow_ = new FlowLayout(4, chipHolder);
    chipRow_->setContentsMargins(8, 0, 8, 0);
    auto* addCollection = new SlateButton(symbolStyle("folder.badge.plus", 10, DS::ink45), appearance_, chipHolder);
    addCollection->setObjectName(QStringLiteral("newCollection"));
    addCollection->setFixedSize(22, 22);
    addCollection->setToolTip(QStringLiteral("New collection"));
    QObject::connect(addCollection, &QAbstractButton::clicked, this, [this] { model_.toggleAddingCollection(); });
    // drawSidebar inserts the chips from index 0 on, ahead of this button, so it stays behind
    // them.
    chipRow_->insertWidget(-1, addCollection);
    filter->addWidget(chipHolder);

    // The plate is built once and shown or hidden by drawSidebar, which also fills in the
    // placeholder and the button's text from the model.
    collectionField_ = new SlatePlate(10, DS::ink05, DS::ink10, appearance_, sidebar_);
    auto* fieldRow = new QHBoxLayout(collectionField_);
    fieldRow->setContentsMargins(8, 6, 8, 6);
    fieldRow->setSpacing(4);
    collectionName_ = new InkField({DS::ink, DS::ink45, {{0, 0, 0, 0}, {0, 0, 0, 0}}}, appearance_, collectionField_);
    collectionName_->setObjectName(QStringLiteral("collectionName"));
    collectionName_->setFrame(false);
    collectionName_->setFont(qFont(DS::Font::callout));
    QObject::connect(collectionName_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { model_.setNewCollectionName(text.toStdString()); });
    // Return and the button lead to the same model call, so both ways of finishing the name behave
    // alike.
    QObject::connect(collectionName_, &QLineEdit::returnPressed, this, [this] { model_.commitCollectionField(); });
    collectionCommit_ = new SlateButton({.font = semibold(DS::Font::caption), .tone = DS::ink70}, appearance_,
                                        collectionField_);
    collectionCommit_->setObjectName(QStringLiteral("collectionCommit"));
    QObject::connect(collectionCommit_, &QAbstractButton::clicked, this, [this] { model_.commitCollectionField(); });
    fieldRow->addWidget(collectionName_, 1);
    fieldRow->addWidget(collectionCommit_);
    auto* fieldHolder = new QVBoxLayout;
    fieldHolder->setContentsMargins(8, 0, 8, 0);
    fieldHolder->addWidget(collectionField_);
    filter->addLayout(fieldHolder);
    column->addLayout(filter);

    // The notes or an empty state.
    content_ = new QStackedWidget(sidebar_);
    auto* emptyLibrary = new QWidget(content_);
    emptyLibrary->setObjectName(QStringLiteral("emptyLibrary"));
    auto* emptyColumn = new QVBoxLayout(emptyLibrary);
    emptyColumn->setContentsMargins(12, 0, 12, 0);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* icon = new SymbolIcon(Symbol::squareAndPencil, 22, DS::ink28, appearance_, emptyLibrary);
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* nothing = makeLabel(QStringLiteral("Nothing here yet"), DS::ink45, qFont(semibold(DS::Font::callout)),
                              appearance_, emptyLibrary);
    emptyColumn->addWidget(nothing, 0, Qt::AlignHCenter);
    emptyLibraryText_ = makeLabel({}, DS::ink45, qFont(DS::Font::caption), appearance_, emptyLibrary);
    emptyLibraryText_->setWordWrap(true);
    emptyLibraryText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyColumn->addWidget(emptyLibraryText_);
    emptyColumn->addStretch(1);
    content_->addWidget(emptyLibrary);

    emptyScope_ = makeLabel({}, DS::ink45, qFont(semibold(DS::Font::callout)), appearance_, content_);
    emptyScope_->setObjectName(QStringLiteral("emptyScope"));
    emptyScope_->setAlignment(Qt::AlignCenter);
    content_->addWidget(emptyScope_);

    auto* scroll = new QScrollArea(content_);
    scroll->setFrameShape(QFrame::NoFrame);
    // The holder takes the width of the viewport, so rows shrink and elide their text when the
    // sidebar narrows; with the horizontal bar switched off, wider content could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useInkScrollBars(*scroll, appearance_);
    scroll->viewport()->setAutoFillBackground(false);
    rowsHolder_ = new QWidget(scroll);
    rowsHolder_->setObjectName(QStringLiteral("rows"));
    rows_ = new QVBoxLayout(rowsHolder_);
    rows_->setContentsMargins(8, 0, 8, 8);
    rows_->setSpacing(2);
    // The stretch stays behind the rows, which are inserted from index 0, and so keeps a short
    // list at the top.
    rows_->addStretch(1);
    scroll->setWidget(rowsHolder_);
    rowsHolder_->setAutoFillBackground(false); // setWidget turned it on
    content_->addWidget(scroll);
    column->addWidget(content_, 1);
    return sidebarClip_;
}

QWidget* SlatePageView::buildDetail() {
    // drawDetail relies on the order of these pages: index 0 says that no note is selected, index
    // 1 is the note pane and also the parent of the note body.
    detail_ = new QStackedWidget(this);
    detail_->setMinimumWidth(300);

    auto* empty = new QWidget(detail_);
    empty->setObjectName(QStringLiteral("noNote"));
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(makeLabel(QStringLiteral("No note selected"), DS::ink45, qFont(semibold(DS::Font::body)),
                                     appearance_, empty),
                           0, Qt::AlignHCenter);
    emptyColumn->addWidget(makeLabel(QStringLiteral("Pick one on the left, or press + to start fresh."), DS::ink45,
                                     qFont(DS::Font::callout), appearance_, empty),
                           0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    detail_->addWidget(empty);

    auto* pane = new QWidget(detail_);
    pane->setObjectName(QStringLiteral("note"));
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 0, 16, 4);
    header->setSpacing(8);
    title_ = new InkField({DS::ink, DS::ink45, {{0, 0, 0, 0}, {0, 0, 0, 0}}}, appearance_, pane);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFrame(false);
    title_->setFont(qFont(DS::Font::title));
    title_->setPlaceholderText(QStringLiteral("Untitled"));
    // Each edit renames the note straight away. In the draw that follows, follow() leaves the
    // field alone when the model holds the same title and otherwise writes the model's title into
    // it.
    QObject::connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (shown_) model_.rename(*shown_, text.toStdString());
    });
    title_->installEventFilter(this);
    header->addWidget(title_, 1);
    moveMenu_ = new SlateButton({.symbol = Symbol::folder, .font = DS::Font::caption, .tone = DS::ink45}, appearance_, pane);
    moveMenu_->setObjectName(QStringLiteral("moveMenu"));
    moveMenu_->setToolTip(QStringLiteral("Move to…"));
    // The button shows a label from the model, so its width is capped at 140 to keep a long one
    // from squeezing the title.
    moveMenu_->setMaximumWidth(120 + 20);
    QObject::connect(moveMenu_, &QAbstractButton::clicked, this, [this] { showMoveMenu(); });
    header->addWidget(moveMenu_);
    // A button acting on the note the pane shows.
    const auto noteButton = [&](const char* name, const SlateButton::Style& style,
                                void (SlateViewModel::*act)(const Uuid&)) {
        auto* button = new SlateButton(style, appearance_, pane);
        button->setObjectName(QString::fromLatin1(name));
        // The button is built once for whichever note is shown: the action is captured by value,
        // while the note is read from shown_ at the click. With no note the click does nothing.
        QObject::connect(button, &QAbstractButton::clicked, this, [this, act] {
            if (shown_) (model_.*act)(*shown_);
        });
        return button;
    };
    archive_ = noteButton("archive", symbolStyle("archivebox", 11, DS::ink45), &SlateViewModel::toggleArchived);
    pin_ = noteButton("pin", symbolStyle("pin", 11, DS::ink45), &SlateViewModel::togglePinned);
    delete_ = noteButton("delete", symbolStyle("xmark", 10, DS::ink45), &SlateViewModel::deleteNote);
    delete_->setToolTip(QStringLiteral("Delete this note"));
    header->addWidget(archive_);
    header->addWidget(pin_);
    header->addWidget(delete_);
    column->addLayout(header);

    auto* stamps = new QHBoxLayout;
    stamps->setContentsMargins(16, 0, 16, 4);
    timestamp_ = makeLabel({}, DS::ink45, labelStyleFont(), appearance_, pane);
    timestamp_->setObjectName(QStringLiteral("timestamp"));
    stamps->addWidget(timestamp_, 1);
    column->addLayout(stamps);

    // This stays empty until drawDetail puts a body in; its stretch of 1 gives the body the height
    // that the header, time and footer leave.
    bodySlot_ = new QVBoxLayout;
    bodySlot_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bodySlot_, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 8, 16, 0);
    footer->setSpacing(12);
    const auto labelled = [](const char* symbol) {
        return SlateButton::Style{.symbol = symbolNamed(symbol), .tone = DS::ink70};
    };
    copy_ = noteButton("copy", labelled("doc.on.doc"), &SlateViewModel::copy);
    insert_ = noteButton("insert", labelled("arrow.uturn.backward"), &SlateViewModel::insert);
    insert_->setText(QStringLiteral("Insert"));
    const std::string insertKeys = KeyLabels::displayText({36, KeyChord::command}, {});
    insert_->setToolTip(qText("Paste this note into the app you came from (" + insertKeys + ")"));
    refineButton_ = noteButton("refine", labelled("wand.and.sparkles.inverse"), &SlateViewModel::openRefine);
    history_ = noteButton("history", symbolStyle("clock.arrow.circlepath", 11, DS::ink45), &SlateViewModel::openVersions);
    history_->setToolTip(QStringLiteral("Version history"));
    for (auto* button : {copy_, insert_, refineButton_}) footer->addWidget(button);
    footer->addStretch(1);
    footer->addWidget(history_);
    column->addLayout(footer);
    detail_->addWidget(pane);
    return detail_;
}

// --- The sidebar's slide ---

double SlatePageView::seconds() const { return double(model_.clock().uptimeNanos()) / 1e9; }

// Called on every draw with the state the sidebar should have. The frame timer doubles as the mark
// of the first draw: while it does not exist the sidebar is placed without motion.
void SlatePageView::slideSidebar(bool open) {
    const double target = open ? 1 : 0;
    if (!slideFrames_) {
        // The first draw shows the sidebar as it is, without a slide.
        slideFrames_ = std::make_unique<FrameTimer>(model_.clock(), model_.mainQueue(), [this] { slideFrame(); });
        slideShown_ = slideTo_ = target;
        placeSidebar();
        return;
    }
    // The comparison is with the slide's goal, not with what is shown, so redraws during a slide
    // do not restart it. Goals are exactly 0 or 1, which makes comparing the doubles sound.
    if (target == slideTo_) return;
    // A slide starts from what is on screen, so turning back midway does not jump: a sidebar
    // closing at 0.4 reopens from 0.4 to 1, over the full duration again.
    slideFrom_ = slideShown_;
    slideTo_ = target;
    slideStart_ = seconds();
    slideFrames_->start();
}

void SlatePageView::slideFrame() {
    const double elapsed = seconds() - slideStart_;
    const bool done = elapsed >= DS::Motion::smooth.duration;
    // Between its ends the value is interpolated: closing from 1 to 0 at a progress of 0.25 gives
    // 1 + (0 - 1) * 0.25 = 0.75. The last frame takes the goal itself, so a closed sidebar ends at
    // exactly 0 and placeSidebar hides it.
    slideShown_ = done ? slideTo_ : slideFrom_ + (slideTo_ - slideFrom_) * DS::Motion::smooth.progress(elapsed);
    if (done) slideFrames_->stop();
    placeSidebar();
}

void SlatePageView::setSidebarWidth(int width) {
    // Any width may be passed in; it is brought into the allowed range first. Dragging on beyond a
    // limit therefore gives the same clamped value and returns without a new layout.
    const int clamped = std::clamp(width, sidebarMinimumWidth, sidebarMaximumWidth);
    if (clamped == sidebarWidth_) return;
    sidebarWidth_ = clamped;
    placeSidebar();
}

void SlatePageView::placeSidebar() {
    // With a sidebar 240 wide and 0.25 of it shown, the clip is 60 wide and the sidebar sits at 60
    // - 240 = -180, so its last 60 pixels are visible. The contents keep their full width and do
    // not reflow during the slide.
    const int width = int(std::lround(sidebarWidth_ * slideShown_));
    sidebarClip_->setFixedWidth(width);
    sidebarClip_->setVisible(width > 0);
    // The handle is made after the clip and its event filter, so a resize of the clip can come
    // before there is a handle. It hides with the clip, which leaves nothing to drag while the
    // sidebar is closed.
    if (splitHandle_) splitHandle_->setVisible(width > 0);
    sidebar_->setGeometry(width - sidebarWidth_, 0, sidebarWidth_, sidebarClip_->height());
}

// --- Drawing ---

void SlatePageView::redraw() {
    if (drawing_) return; // a store change announced while this draw runs is drawn by it
    drawing_ = true;
    drawHeader();
    drawSidebar();
    drawDetail();
    drawing_ = false;
    // The draws above change child widgets; this repaints the page's own background, which depends
    // on the model's view and the colour scheme.
    update();
}

void SlatePageView::drawHeader() {
    const auto& state = model_.state();
    // A copy of the current style is changed and set again, so the symbol, size and padding given
    // at the build are kept.
    auto toggle = sidebarToggle_->style();
    toggle.tone = state.sidebarOpen ? DS::ink70 : DS::ink45;
    sidebarToggle_->setStyle(toggle);
    sidebarToggle_->setToolTip(qText(model_.sidebarToggleHelp()));
    hint_->setText(labelStyleText(model_.headerHint()));
    clearCaptured_->setVisible(model_.showsClearCaptured());
    newNote_->setToolTip(qText(model_.newNoteHelp()));
}

void SlatePageView::drawSidebar() {
    const auto& state = model_.state();
    // This has to run on the first draw as well, since it is what gives the sidebar its first
    // position.
    slideSidebar(state.sidebarOpen);
    follow(search_, state.query);

    for (auto* chip : chips_) discard(chip);
    chips_.clear();
    QWidget* chipHolder = chipRow_->parentWidget();
    int at = 0;
    for (const auto& chip : model_.chips()) {
        auto* button = new SlateButton({.font = chip.active ? semibold(DS::Font::caption) : DS::Font::caption,
                                        .tone = chip.active ? DS::ink : DS::ink45,
                                        .look = SlateButton::Look::chip,
                                        .active = chip.active,
                                        .padX = 8,
                                        .padY = 4},
                                       appearance_, chipHolder);
        button->setObjectName(QStringLiteral("chip"));
        button->setText(qText(chip.label));
        // The scope is copied into the handler, which outlives this pass through the loop.
        QObject::connect(button, &QAbstractButton::clicked, this, [this, scope = chip.scope] { model_.chooseScope(scope); });
        // Just the chips that stand for a collection get a menu with Rename and Delete. The
        // collection's name is read here without a check, so the model must supply one with each
        // such chip.
        if (const auto* collection = std::get_if<SlateStore::LibraryScope::Collection>(&chip.scope.value)) {
            button->setContextMenuPolicy(Qt::CustomContextMenu);
            QObject::connect(button, &QWidget::customContextMenuRequested, this,
                             [this, button, id = collection->id, name = *chip.collectionName](const QPoint& point) {
                                 // The menu belongs to the page and not to the chip, because a
                                 // redraw while it is open discards the chip. popup() returns at
                                 // once, and the menu deletes itself when it closes.
                                 auto* menu = new QMenu(this);
                                 menu->setAttribute(Qt::WA_DeleteOnClose);
                                 menu->addAction(QStringLiteral("Rename…"), this, [this, id, name] { model_.beginRename(id, name); });
                                 menu->addAction(QStringLiteral("Delete"), this, [this, id] { model_.deleteCollection(id); });
                                 menu->popup(button->mapToGlobal(point));
                             });
        }
        chipRow_->insertWidget(at++, button);
        button->show(); // made after the page may have been shown
        chips_.push_back(button);
    }

    // The field takes the keyboard focus as it opens, so that the name can be typed at once; it fades in
    // and out, and starts as the first state says.
    const bool opening = state.addingCollection && !collectionFieldOpen_;
    collectionFieldOpen_ = state.addingCollection;
    if (!collectionFade_) {
        collectionField_->setVisible(state.addingCollection);
        collectionFade_.emplace(*collectionField_, DS::Motion::smooth);
    }
    collectionFade_->setVisible(state.addingCollection);
    follow(collectionName_, state.newCollectionName);
    if (opening) collectionName_->setFocus(Qt::OtherFocusReason);
    collectionName_->setPlaceholderText(qText(model_.collectionFieldPlaceholder()));
    collectionCommit_->setText(qText(model_.collectionFieldButton()));
    collectionCommit_->setEnabled(model_.canCommitCollectionField());

    // The old rows go before the content is chosen, so the list page keeps no rows of an earlier
    // scope while an empty state is shown.
    for (auto* row : rowWidgets_) discard(row);
    rowWidgets_.clear();
    switch (model_.sidebarContent()) {
    case SlateViewModel::SidebarContent::emptyLibrary:
        emptyLibraryText_->setText(qText(model_.emptyLibraryText()));
        content_->setCurrentIndex(0);
        break;
    case SlateViewModel::SidebarContent::emptyScope:
        emptyScope_->setText(qText(model_.emptyScopeText()));
        content_->setCurrentIndex(1);
        break;
    case SlateViewModel::SidebarContent::list: {
        int index = 0;
        for (const auto& row : model_.rows()) {
            auto* button = new RowButton(row, appearance_, rowsHolder_);
            button->setObjectName(QStringLiteral("row"));
            QObject::connect(button, &QAbstractButton::clicked, this, [this, id = row.id] { model_.selectNote(id); });
            // Counting from 0 puts the new rows in the model's order ahead of the stretch, and
            // ahead of discarded rows that still wait for deletion.
            rows_->insertWidget(index++, button);
            button->show();
            rowWidgets_.push_back(button);
        }
        content_->setCurrentIndex(2);
        break;
    }
    }
}

void SlatePageView::drawDetail() {
    const auto* note = model_.selected();
    // The identifier is copied, so handlers that run later do not depend on the note pointer,
    // which is used just within this draw.
    shown_ = note ? std::optional<Uuid>(note->id) : std::nullopt;
    if (!note) {
        detail_->setCurrentIndex(0);
        if (body_) discard(body_);
        // Forgetting the note makes the next selection build a new body, even when it is the same
        // note again.
        bodyNote_.reset();
        drawPopovers(nullptr);
        return;
    }
    detail_->setCurrentIndex(1);
    follow(title_, note->title);

    // The button's label and tone and the menu's items come from the same model call; showMoveMenu
    // asks again when it opens, so its items are current.
    const auto menu = model_.moveToMenu(note->id);
    auto moveStyle = moveMenu_->style();
    moveStyle.tone = menu.filed ? DS::ink70 : DS::ink45;
    moveMenu_->setStyle(moveStyle);
    moveMenu_->setText(qText(menu.label));
    const auto apply = [](SlateButton* button, const SlateHeaderButton& look) {
        auto style = button->style();
        style.symbol = symbolNamed(look.symbol);
        style.tone = look.strong ? DS::ink70 : DS::ink45;
        button->setStyle(style);
        button->setToolTip(qText(look.help));
    };
    apply(archive_, model_.archiveButton(note->id));
    apply(pin_, model_.pinButton(note->id));

    const std::string caught = SlateViewModel::caughtMarker(*note);
    // The space is added along with the marker, so a note without one does not begin its time with
    // a blank.
    timestamp_->setText(labelStyleText((caught.empty() ? "" : caught + " ") + model_.detailTimestamp(*note)));

    // The body is kept while the same note is shown. Typing changes the store and leads to a
    // redraw, and a new editor each time would lose the caret and the focus.
    if (bodyNote_ != note->id) {
        // The old body is deleted later, after the new one exists. SlateNoteBody allows for that
        // order: when it goes, it leaves the store's insert-at-cursor hook alone if a newer body
        // has installed its own.
        if (body_) discard(body_);
        body_ = bodyFactory_ ? bodyFactory_(detail_->widget(1), note->id)
                             : new SlateNoteBody(model_.slate(), note->id, appearance_, model_.view().onDictate,
                                                 detail_->widget(1));
        if (body_) {
            bodySlot_->addWidget(body_);
            body_->installEventFilter(this);
            // Key presses go to the focused child and not first to the body, so the children need
            // the filter too for Ctrl+Return. This covers the children that exist now; widgets the
            // body makes later are not included.
            for (auto* child : body_->findChildren<QWidget*>()) child->installEventFilter(this);
            body_->show();
        }
        // Recorded even when the factory returned no widget, so the factory is asked once per
        // shown note and not on each draw.
        bodyNote_ = note->id;
    }
    // A factory may supply another kind of widget, or none; the cast then gives null and the step
    // is skipped. It runs on every draw because a take can start or stop while the same note stays
    // open.
    if (auto* live = dynamic_cast<SlateNoteBody*>(body_.data())) live->setDictating(model_.dictationInFlight());

    const auto& state = model_.state();
    auto copyStyle = copy_->style();
    copyStyle.symbol = state.copied ? Symbol::checkmark : Symbol::docOnDoc;
    copy_->setStyle(copyStyle);
    copy_->setText(state.copied ? QStringLiteral("Copied ✓") : QStringLiteral("Copy"));
    insert_->setEnabled(SlateViewModel::insertEnabled(*note));
    refineButton_->setText(state.refining ? QStringLiteral("Refining…") : QStringLiteral("Refine"));
    refineButton_->setEnabled(model_.refineEnabled(*note));
    history_->setEnabled(SlateViewModel::versionsEnabled(*note));
    drawPopovers(note);
}

// The popovers follow the page's flags; each opens above its button.
void SlatePageView::drawPopovers(const SlateStore::Note* note) {
    const auto& state = model_.state();
    // The size is settled first because the position uses the popover's height: a button whose top
    // is at 600 and a popover 220 high put the popover's top at 380, so that its bottom edge meets
    // the button.
    const auto above = [](QWidget* popover, QWidget* button) {
        popover->adjustSize();
        const QPoint corner = button->mapToGlobal(QPoint(0, 0));
        popover->move(corner.x(), corner.y() - popover->height());
    };
    // The popover is made on the first draw that finds the flag set; later draws just give it new
    // rows, so it stays where it opened. Without a note this branch is skipped and an open popover
    // is closed.
    if (note && state.showVersions) {
        if (!versions_) {
            versions_ = new VersionsPopoverView(
                appearance_, [this](const Uuid& version) { if (shown_) VersionsPopover::restore(model_.slate(), *shown_, version); },
                [this] { if (model_.state().showVersions) model_.closeVersions(); }, this);
            above(versions_, history_);
            versions_->show();
        }
        versions_->setRows(VersionsPopover::rows(*note, model_.now()));
    } else if (versions_) {
        auto* closing = versions_.data();
        // The member is cleared before the popover is hidden, so code that runs from its closing
        // no longer finds it as the open one.
        versions_ = nullptr;
        discard(closing);
    }
    if (note && state.showRefine) {
        if (!refine_) {
            refine_ = new RefinePopoverView(
                state, appearance_,
                [this](const std::string& instruction) { if (shown_) model_.runRefine(*shown_, instruction); },
                [this] { if (model_.state().showRefine) model_.closeRefine(); }, this);
            above(refine_, refineButton_);
            refine_->show();
        }
        refine_->refresh();
    } else if (refine_) {
        auto* closing = refine_.data();
        refine_ = nullptr;
        discard(closing);
    }
}

void SlatePageView::showMoveMenu() {
    if (!shown_) return;
    // The menu stays open after this method returns, so its actions keep their own copy of the
    // identifier and act on the note it was opened for, even if the selection has changed since.
    const Uuid id = *shown_;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("moveTo"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& item : model_.moveToMenu(id).items) {
        if (item.kind == SlateMoveItem::Kind::divider) {
            menu->addSeparator();
            continue;
        }
        // The item is copied into the action because the list it comes from does not last until
        // the click.
        auto* action = menu->addAction(qText(item.title), this, [this, id, item] { model_.chooseMoveItem(id, item); });
        // An item whose symbol name is not known gets no icon and keeps its title. The icon's
        // colour is fixed here, which suits a menu that is built anew at each opening.
        if (const auto symbol = symbolNamed(item.symbol)) action->setIcon(symbolIcon(*symbol, appearance_.colorScheme()));
    }
    // The point at the button's full height is its lower left corner, so the menu opens directly
    // beneath it.
    menu->popup(moveMenu_->mapToGlobal(QPoint(0, moveMenu_->height())));
}

} // namespace scrivet
