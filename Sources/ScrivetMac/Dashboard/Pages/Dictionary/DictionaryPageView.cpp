/*
 * Builds the page's widgets once and afterwards only fills and shows them from the look it is
 * given. What the user types or clicks goes out through `acts_`, and the result comes back through
 * `setLook`, so the model stays the one source of what is shown. The term list paints its rows
 * itself instead of making a widget for each: `layoutRows` computes where rows begin, and
 * painting, hit testing and scrolling all read those offsets, so they must be recomputed when the
 * rows or the viewport change. The edit sheet lies on a layer outside the page's column layout and
 * is placed by hand.
 */
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionaryPageView.hpp"

#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionarySuggestionsCardView.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/InkWell.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/NoticeLine.hpp"
#include "ScrivetMac/Widgets/RowGlyphs.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include "ScrivetCore/Support/Text.hpp"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace scrivet {

namespace {

constexpr int listInset = 16; // the inset list's margin at the sides
// The gap between a row's text, badge, pencil and trash.
constexpr int rowSpacing = 10;

// The layer under an open sheet: it dims the page and takes every click meant for it.
class SheetBackdrop final : public QWidget {
public:
    explicit SheetBackdrop(QWidget* parent) : QWidget(parent) {}

protected:
    // Black at 46 of 255, about 18 % opaque.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 46)); }
    // Qt passes a mouse event that a widget ignores on to its parent; accepting it here ends that.
    // Clicks the sheet itself ignores end here too.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
};

} // namespace

namespace {

// A symbol over a title and a line, centred in what is left of the page.
QWidget* placeholder(Symbol symbol, std::string_view title, std::string_view line, const Appearance& appearance,
                     QWidget* parent, InkLabel** titleLabel = nullptr) {
    // The stretches above and below centre the content vertically. `titleLabel` hands the title
    // out to a caller that changes its text later, as the "no match" placeholder does.
    auto* area = new QWidget(parent);
    auto* column = new QVBoxLayout(area);
    column->addStretch(1);
    column->setSpacing(8);
    column->addWidget(new SymbolIcon(symbol, 34, DS::ink45, appearance, area), 0, Qt::AlignHCenter);
    auto* name = new InkLabel(appearance, DS::ink100, qFont(DS::Font::title), area);
    name->setText(qText(title));
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    auto* detail = new InkLabel(appearance, DS::ink45, qFont(DS::Font::callout), area);
    detail->setText(qText(line));
    detail->setAlignment(Qt::AlignHCenter);
    detail->setWordWrap(true);
    column->addWidget(detail);
    column->addStretch(1);
    if (titleLabel) *titleLabel = name;
    return area;
}

// Used both to measure the rows and to paint them; with two different fonts the text would no
// longer fit its row.
QFont canonicalFont() {
    QFont font = qFont(DS::Font::body);
    font.setWeight(QFont::DemiBold);
    return font;
}

QColor withOpacity(QColor colour, double opacity) {
    // Multiplies the colour's own alpha instead of replacing it: an ink at 0.5 with opacity 0.08
    // ends at 0.04.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

// The badge's text and symbol, its size at the label font.
struct Badge {
    bool learned;
    QString text() const { return learned ? QStringLiteral("Learned") : QStringLiteral("Added"); }
    QSizeF size() const {
        const QFontMetricsF metrics(qFont(DS::Font::label));
        // Across: 8 margin, 11 for the symbol, 4 gap, the text, 8 margin. A text 40 wide makes a
        // badge 71 wide. `paintEvent` places symbol and text by the same numbers, so change them
        // together.
        return {8 + 11 + 4 + metrics.horizontalAdvance(text()) + 8, metrics.height() + 6};
    }
};

} // namespace

// --- The term list ---------------------------------------------------------------------------------

DictionaryListView::DictionaryListView(const Appearance& appearance, QWidget* parent)
    : QAbstractScrollArea(parent), appearance_(appearance) {
    setObjectName(QStringLiteral("terms"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt sends move events only while a button is held, and the pencil and trash
    // could not react to hovering.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
}

void DictionaryListView::setRows(std::shared_ptr<const std::vector<DictionaryEntry>> entries, std::vector<std::size_t> visible,
                                 std::optional<std::string> highlightTerm) {
    // Must be worked out before the moves below. The list is compared by pointer and the visible
    // positions by value, so a redraw that leaves the rows alone skips the layout.
    const bool sameRows = entries == entries_ && visible == visible_;
    entries_ = std::move(entries);
    visible_ = std::move(visible);
    highlightTerm_ = std::move(highlightTerm);
    if (!sameRows) {
        // The hovered position may now belong to another row. A change of the highlighted term
        // alone needs just the repaint, as it does not alter row heights.
        hovered_.reset();
        layoutRows();
    }
    viewport()->update();
}

// Fills `tops_` with the top of each row in content coordinates, plus one last value where the
// content ends. With a line of 16 and a caption of 13, a row takes 28 without variants and 43 with
// them, both counting the 4 between rows; one of each gives 4, 32, 75. The end value is there even
// without rows, so the searches over `tops_` can rely on `end() - 1`.
void DictionaryListView::layoutRows() {
    const int line = QFontMetrics(canonicalFont()).height();
    const int caption = QFontMetrics(qFont(DS::Font::caption)).height();
    tops_.assign(visible_.size() + 1, 0);
    int top = 4;
    for (std::size_t i = 0; i < visible_.size(); ++i) {
        tops_[i] = top;
        top += 4 + line + (entryAt(i).variants.empty() ? 0 : 2 + caption) + 4 + 4;
    }
    tops_.back() = top;
    // Content that fits gives the range 0 to 0. A content height of 75 in a viewport of 60 can
    // scroll by 15.
    verticalScrollBar()->setRange(0, std::max(0, top - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(line);
}

void DictionaryListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The scroll range depends on the viewport's height, so it is recomputed at each resize.
    layoutRows();
}

QRect DictionaryListView::rowRect(std::size_t position) const {
    const int offset = verticalScrollBar()->value();
    // In viewport coordinates, so it moves with the scroll bar. The height leaves out the 4
    // between rows: from 32 to 75 the row is 39 high.
    return {listInset, tops_[position] - offset, viewport()->width() - 2 * listInset, tops_[position + 1] - tops_[position] - 4};
}

QRect DictionaryListView::partRect(std::size_t position, Part part) const {
    const QRect row = rowRect(position);
    const bool lit = highlightTerm_ && *highlightTerm_ == entryAt(position).canonical;
    // A highlighted row is outlined, so its content moves in by 6 on this side; `paintEvent` does
    // the same on the left.
    const int right = row.right() - (lit ? 6 : 0);
    const int middle = row.center().y();
    switch (part) {
    // `QRect::right()` is the last column inside the rectangle, hence the + 1. For a row from 16
    // to 283 the trash covers 262 to 283 and the pencil 230 to 251, with 10 between them.
    case Part::trash: return {right - 22 + 1, middle - 10, 22, 20};
    case Part::pencil: return {right - 22 - rowSpacing - 22 + 1, middle - 10, 22, 20};
    case Part::row: return row;
    }
    return row;
}

void DictionaryListView::scrollToRow(std::size_t position) {
    // Scrolls only as far as needed and not at all for a row in full view. Relies on `tops_`
    // matching the current rows, so `setRows` comes first, as it does in the page's `draw`.
    if (position >= visible_.size()) return;
    auto* bar = verticalScrollBar();
    // `bottom` includes the gap under the row. At scroll value 0 in a viewport of 60, a row from
    // 32 to 75 scrolls the list to 15.
    const int top = tops_[position], bottom = tops_[position + 1];
    if (top < bar->value()) bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height()) bar->setValue(bottom - viewport()->height());
}

std::optional<DictionaryListView::Hit> DictionaryListView::hitAt(const QPoint& point) const {
    const int y = point.y() + verticalScrollBar()->value();
    // Finds the first row starting below `y`; the row before it is the candidate. With tops 4, 32
    // and the end at 75, y = 40 gives row 1, and y = 2 lies above the first row and gives none.
    // The end value is kept out of the search.
    const auto after = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
    if (after == tops_.begin()) return std::nullopt;
    const auto position = std::size_t(after - tops_.begin() - 1);
    // The candidate's rectangle is still checked: y = 30 falls in the gap under row 0, and the
    // side margins belong to no row.
    if (position >= visible_.size() || !rowRect(position).contains(point)) return std::nullopt;
    // The buttons lie inside the row, so they are tried before the row itself.
    for (const auto part : {Part::pencil, Part::trash})
        if (partRect(position, part).contains(point)) return Hit{position, part};
    return Hit{position, Part::row};
}

void DictionaryListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    const int offset = verticalScrollBar()->value();
    const auto first = std::upper_bound(tops_.begin(), tops_.end() - 1, offset);
    // Starts with the last row that begins at or above the scroll offset, so a row cut off by the
    // top edge is still painted. The loop ends at the first row that begins below the viewport.
    std::size_t position = first == tops_.begin() ? 0 : std::size_t(first - tops_.begin() - 1);
    const QFont body = canonicalFont(), captionFont = qFont(DS::Font::caption), badgeFont = qFont(DS::Font::label);
    const QFontMetrics bodyMetrics(body), captionMetrics(captionFont);
    for (; position < visible_.size() && tops_[position] - offset < viewport()->height(); ++position) {
        const auto& entry = entryAt(position);
        const bool lit = highlightTerm_ && *highlightTerm_ == entry.canonical;
        const QRect row = rowRect(position);
        if (lit) strokeInside(painter, roundedRectPath(QRectF(row), 10), qColor(DS::ink45, scheme), 1);
        const int left = row.left() + (lit ? 6 : 0);

        // The right side first: trash, pencil, badge; the texts take what is left.
        for (const auto part : {Part::pencil, Part::trash}) {
            // The same rectangles serve `hitAt`, so what is painted is what can be clicked.
            const QRect glyph = partRect(position, part);
            const bool hovering = hovered_ && hovered_->position == position && hovered_->part == part;
            const auto look = rowIconLook(hovering, appearance_.reduceMotion());
            if (look.plate) painter.fillPath(roundedRectPath(QRectF(glyph), 5), qColor(DS::ink08, scheme));
            paintSymbol(painter, part == Part::pencil ? Symbol::pencil : Symbol::trash, QRectF(glyph).center(),
                        RowIcon::symbolSize * look.scale, qColor(look.ink, scheme));
        }
        // Any provenance other than learned reads "Added".
        const Badge badge{entry.provenance == EntryProvenance::learned};
        const QSizeF badgeSize = badge.size();
        // Placed leftwards from the pencil, centred on the row's height. A pencil at 230 and a
        // badge 71 wide put the badge's left edge at 149.
        const QRectF badgeRect(partRect(position, Part::pencil).left() - rowSpacing - badgeSize.width(),
                               row.center().y() - badgeSize.height() / 2, badgeSize.width(), badgeSize.height());
        const QColor badgeInk = qColor(badge.learned ? DS::ink100 : DS::ink45, scheme);
        painter.fillPath(capsulePath(badgeRect), withOpacity(badgeInk, badge.learned ? 0.08 : 0.14));
        paintSymbol(painter, badge.learned ? Symbol::sparkles : Symbol::personFill,
                    QPointF(badgeRect.left() + 8 + 5.5, badgeRect.center().y()), 9, badgeInk);
        painter.setFont(badgeFont);
        painter.setPen(badgeInk);
        painter.drawText(badgeRect.adjusted(8 + 11 + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, badge.text());

        // With that badge and a text start of 16, 123 remain for the term; longer text is elided.
        const int textWidth = int(badgeRect.left()) - rowSpacing - left;
        int y = row.top() + 4;
        painter.setFont(body);
        painter.setPen(qColor(DS::ink100, scheme));
        painter.drawText(QRect(left, y, textWidth, bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         bodyMetrics.elidedText(qText(entry.canonical), Qt::ElideRight, textWidth));
        if (!entry.variants.empty()) {
            // The 2 between the lines is the one `layoutRows` counts for rows with variants. The
            // variants start 14 further in, past the waveform symbol.
            y += bodyMetrics.height() + 2;
            const QColor secondary = qColor(DS::ink45, scheme);
            paintSymbol(painter, Symbol::waveform, QPointF(left + 5, y + captionMetrics.height() / 2.0), 9, secondary);
            painter.setFont(captionFont);
            painter.setPen(secondary);
            const QString variants = qText(Text::join(entry.variants, ", "));
            painter.drawText(QRect(left + 14, y, textWidth - 14, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                             captionMetrics.elidedText(variants, Qt::ElideRight, textWidth - 14));
        }
    }
}

void DictionaryListView::mouseMoveEvent(QMouseEvent* event) {
    auto hit = hitAt(event->position().toPoint());
    // Hovering concerns the pencil and the trash only; the rest of the row counts as nothing.
    if (hit && hit->part == Part::row) hit.reset();
    // The second half is reached only when both or neither hold a value, so `hovered_` can be
    // dereferenced once `hit` is set. Moves within the same button cause no repaint.
    const bool changed = hit.has_value() != hovered_.has_value() ||
                         (hit && (hit->position != hovered_->position || hit->part != hovered_->part));
    hovered_ = hit;
    if (changed) viewport()->update();
    viewport()->setCursor(hit ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DictionaryListView::leaveEvent(QEvent* event) {
    hovered_.reset();
    viewport()->update();
    QAbstractScrollArea::leaveEvent(event);
}

void DictionaryListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto hit = hitAt(event->position().toPoint());
    if (!hit) return;
    // A single click on the rest of the row does nothing; either callback may be unset.
    if (hit->part == Part::pencil && onEdit) onEdit(hit->position);
    else if (hit->part == Part::trash && onDelete) onDelete(hit->position); // at once: no confirmation
}

void DictionaryListView::mouseDoubleClickEvent(QMouseEvent* event) {
    const auto hit = hitAt(event->position().toPoint());
    // The pencil and trash already answer to the release, so a double click counts only on the
    // rest of the row.
    if (hit && hit->part == Part::row && onEdit) onEdit(hit->position);
}

bool DictionaryListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Resize) layoutRows();
    if (event->type() == QEvent::ToolTip) {
        // The buttons are painted, not widgets, so their tip has to be found by position. Only the
        // pencil has one; anywhere else a tip still showing is taken away.
        auto* help = static_cast<QHelpEvent*>(event);
        const auto hit = hitAt(help->pos());
        if (hit && hit->part == Part::pencil) QToolTip::showText(help->globalPos(), QStringLiteral("Edit term"), viewport());
        else QToolTip::hideText();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- The page --------------------------------------------------------------------------------------

DictionaryPageView::DictionaryPageView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("page.dictionary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The card sits in a frame that carries the margins, so hiding the frame leaves no empty
    // strip. The bottom margin is 0 because the form below brings its own 16.
    cardFrame_ = new QWidget(this);
    auto* cardInset = new QVBoxLayout(cardFrame_);
    cardInset->setContentsMargins(16, 16, 16, 0);
    card_ = new DictionarySuggestionsCardView(appearance, [this](const std::string& id, DictionaryFixAnswer answer) {
        acts_.answer(id, answer);
    }, cardFrame_);
    cardInset->addWidget(card_);
    column->addWidget(cardFrame_);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("addForm"));
    auto* formRow = new QHBoxLayout(form);
    formRow->setContentsMargins(16, 16, 16, 16);
    formRow->setSpacing(8);
    newTerm_ = inkWellField("Term (e.g. Kubernetes)", appearance, *formRow, form);
    newTerm_->setObjectName(QStringLiteral("newTerm"));
    newVariants_ = inkWellField("Sounds like (comma-separated)", appearance, *formRow, form);
    newVariants_->setObjectName(QStringLiteral("newVariants"));
    auto* add = new HairlineButton("Add", appearance, form);
    add->setObjectName(QStringLiteral("add"));
    formRow->addWidget(add);
    column->addWidget(form);
    // `textEdited` fires for the user's typing but not for `setText`, so the texts `setLook`
    // writes do not come back as edits.
    QObject::connect(newTerm_, &QLineEdit::textEdited, [this](const QString& text) { acts_.newTermChanged(text.toStdString()); });
    QObject::connect(newVariants_, &QLineEdit::textEdited, [this](const QString& text) { acts_.newVariantsChanged(text.toStdString()); });
    QObject::connect(add, &QAbstractButton::clicked, [this] { acts_.add(); });
    new CtrlReturn(*form, [this] { acts_.add(); });

    // Framed like the card: `setLook` hides this parent together with the warning, margins
    // included.
    auto* warningFrame = new QWidget(this);
    auto* warningInset = new QVBoxLayout(warningFrame);
    warningInset->setContentsMargins(16, 0, 16, 6);
    warning_ = new NoticeLine(appearance, warningFrame);
    warning_->setObjectName(QStringLiteral("warning"));
    warningInset->addWidget(warning_);
    column->addWidget(warningFrame);
    column->addWidget(new InkDivider(appearance, this));

    emptyState_ = placeholder(Symbol::characterBookClosed, "No terms yet",
                              "Add names and jargon, or let Velmora learn from your corrections.", appearance, this);
    emptyState_->setObjectName(QStringLiteral("noTerms"));
    // Takes the same stretch as the search area below; `setLook` shows one of the two at a time,
    // and that one fills the rest of the page.
    column->addWidget(emptyState_, 1);

    searchArea_ = new QWidget(this);
    auto* searchColumn = new QVBoxLayout(searchArea_);
    searchColumn->setContentsMargins(0, 0, 0, 0);
    searchColumn->setSpacing(0);
    auto* searchRow = new QHBoxLayout();
    searchRow->setContentsMargins(16, 8, 16, 8);
    searchRow->setSpacing(12);
    searchRow->addWidget(new SymbolIcon(Symbol::magnifyingglass, 13, DS::ink45, appearance, searchArea_));
    search_ = new InkTextField("Search terms", appearance, searchArea_);
    search_->setObjectName(QStringLiteral("search"));
    searchRow->addWidget(search_, 1);
    clearSearch_ = new RowIcon("xmark.circle.fill", "Clear search", appearance, searchArea_);
    clearSearch_->setObjectName(QStringLiteral("clearSearch"));
    searchRow->addWidget(clearSearch_);
    sortPicker_ = new TextButton(title(DictionarySort::newest), DS::ink70, appearance, searchArea_);
    sortPicker_->setObjectName(QStringLiteral("sort"));
    searchRow->addWidget(sortPicker_);
    searchColumn->addLayout(searchRow);
    searchColumn->addWidget(new InkDivider(appearance, searchArea_));
    QObject::connect(search_, &QLineEdit::textEdited, [this](const QString& text) { acts_.searchChanged(text.toStdString()); });
    // Only reports the empty text; the field itself is emptied by the `setLook` that follows.
    QObject::connect(clearSearch_, &QAbstractButton::clicked, [this] { acts_.searchChanged(""); });
    QObject::connect(sortPicker_, &QAbstractButton::clicked, [this] { chooseSort(); });

    // The title is blank until `setLook` puts the search text into it.
    noMatch_ = placeholder(Symbol::magnifyingglass, "", "Check the spelling or try a new search.", appearance, searchArea_,
                           &noMatchTitle_);
    noMatch_->setObjectName(QStringLiteral("noMatch"));
    searchColumn->addWidget(noMatch_, 1);
    list_ = new DictionaryListView(appearance, searchArea_);
    // Positions count the visible rows, not the store's list; the page translates them.
    list_->onEdit = [this](std::size_t position) { acts_.edit(position); };
    list_->onDelete = [this](std::size_t position) { acts_.remove(position); };
    searchColumn->addWidget(list_, 1);
    column->addWidget(searchArea_, 1);

    // The sheet: modal over the whole page, its backdrop taking every click.
    sheetLayer_ = new SheetBackdrop(this);
    sheetLayer_->setObjectName(QStringLiteral("sheetLayer"));
    // A child of the layer, so hiding the layer hides the sheet as well. The layer is in no
    // layout, which lets it cover the page.
    sheet_ = new TermEditSheetView(appearance, acts_.sheet, sheetLayer_);
    sheetLayer_->hide();
}

std::unique_ptr<QMenu> DictionaryPageView::sortMenu() {
    auto menu = inkMenu(appearance_, this);
    for (const auto sort : allDictionarySorts) {
        auto* action = menu->addAction(qText(title(sort)));
        action->setCheckable(true);
        // The menu is built anew at each opening, so the check mark follows the `sort_` of the
        // last look.
        action->setChecked(sort == sort_);
        QObject::connect(action, &QAction::triggered, [this, sort] { acts_.sortChosen(sort); });
    }
    return menu;
}

// `exec` returns once the menu has closed, so the temporary menu lives long enough. It opens at
// the picker's lower left corner.
void DictionaryPageView::chooseSort() { sortMenu()->exec(sortPicker_->mapToGlobal(QPoint(0, sortPicker_->height()))); }

// Asks `isHidden`, not `isVisible`: the latter is false until the parents are on screen too, and
// the page may draw before that.
bool DictionaryPageView::listShown() const { return !list_->isHidden() && !searchArea_->isHidden(); }

void DictionaryPageView::setLook(const DictionaryPageLook& look) {
    cardFrame_->setVisible(look.card.has_value());
    if (look.card) card_->setCard(*look.card);
    // The model sends back what was just typed. Setting equal text again would put the cursor at
    // the end in the middle of an edit.
    newTerm_->setTextIfDifferent(look.newTerm);
    newVariants_->setTextIfDifferent(look.newVariants);
    warning_->setMessage(look.warning);
    // The frame made around the notice in the constructor.
    warning_->parentWidget()->setVisible(look.warning.has_value());

    emptyState_->setVisible(look.noTerms);
    searchArea_->setVisible(!look.noTerms);
    search_->setTextIfDifferent(look.search);
    clearSearch_->setVisible(!look.search.empty());
    sort_ = look.sort;
    sortPicker_->setText(qText(title(look.sort)) + QStringLiteral(" ▾"));
    // The label's width changes with the order's name, so the row has to be laid out again.
    sortPicker_->updateGeometry();
    noMatch_->setVisible(look.noMatch());
    noMatchTitle_->setText(QStringLiteral("No Results for “") + qText(look.search) + QStringLiteral("”"));
    // Exactly one of the empty state, the "no match" placeholder and the list is shown: the first
    // without terms, the second when the search finds nothing, the list otherwise.
    list_->setVisible(!look.noTerms && !look.noMatch());
    list_->setRows(look.entries, look.visible, look.highlightTerm);

    // Must follow the visibility changes above, which `listShown` reads. An open sheet is hidden
    // while the list is, and shows again with it as long as the look still carries it.
    sheetLayer_->setVisible(look.sheet.has_value() && listShown());
    if (look.sheet) {
        sheet_->setSheet(*look.sheet);
        // Placed after its content is set, because the height depends on it.
        placeSheet();
        sheetLayer_->raise();
    }
}

// The sheet hangs 40 points below the page's top, centred, as tall as its wrapped content needs.
void DictionaryPageView::placeSheet() {
    sheetLayer_->setGeometry(rect());
    auto* layout = sheet_->layout();
    // Makes the layout take in changed content before its height is asked for.
    layout->activate();
    const int width = sheet_->width();
    // Wrapped text gets taller as the sheet gets narrower, so the height is computed for the
    // sheet's actual width when the layout supports that.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // A sheet 420 wide on a page 840 wide starts at 210.
    sheet_->setGeometry((this->width() - width) / 2, 40, width, height);
}

void DictionaryPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layer and the sheet are placed by no layout, so they follow the page's size only through
    // this call.
    placeSheet();
}

} // namespace scrivet
