/*
 * Shows the suggestion rows in a scroll area on a painted plate. The constructor builds the fixed
 * header and an empty list; setCard() compares the incoming rows with shown_ and busy_, and on a
 * difference remakes the row widgets through makeRow() and lets fit() set the height. Rows are
 * matched between updates by object name, which carries the id. A press only calls onAnswer_; the
 * display changes with the next setCard().
 */
#include "ScrivetMac/Dashboard/Pages/Dictionary/DictionarySuggestionsCardView.hpp"

#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include "ScrivetMac/Widgets/InkScrollBar.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

namespace {

// A label in the callout font whose text can be selected with the pointer.
InkLabel* wordLabel(const Appearance& appearance, InkTone tone, bool semibold, bool struck, const std::string& text,
                    QWidget* parent) {
    QFont font = qFont(DS::Font::callout);
    if (semibold) font.setWeight(QFont::DemiBold);
    font.setStrikeOut(struck);
    auto* label = new InkLabel(appearance, tone, font, parent);
    label->setText(qText(text));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// The list has no rows and no fitted height until the first setCard(). onAnswer is called at each
// press without a test for emptiness, so it must hold a function.
DictionarySuggestionsCardView::DictionarySuggestionsCardView(const Appearance& appearance, Answer onAnswer, QWidget* parent)
    : QWidget(parent), appearance_(appearance), onAnswer_(std::move(onAnswer)) {
    setObjectName(QStringLiteral("fixSuggestions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    auto* title = new InkLabel(appearance, DS::ink100, qFont(DS::Font::section), this);
    title->setText(qText(DictionarySuggestionsCard::title));
    header->addWidget(title);
    auto* explanation = new InkLabel(appearance, DS::ink70, qFont(DS::Font::callout), this);
    explanation->setWordWrap(true);
    explanation->setText(qText(DictionarySuggestionsCard::explanation));
    header->addWidget(explanation);
    column->addLayout(header);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("fixSuggestionRows"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useInkScrollBars(*scroll_, appearance_);
    scroll_->viewport()->setAutoFillBackground(false);
    // Made without a parent because setWidget() below takes ownership. Its layout must be in place
    // before that call, or QScrollArea would not show the widget.
    list_ = new QWidget();
    list_->setAutoFillBackground(false);
    rows_ = new QVBoxLayout(list_);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(12);
    scroll_->setWidget(list_);
    // The card's plate shows through the list.
    for (QWidget* clear : {static_cast<QWidget*>(scroll_), scroll_->viewport(), list_}) {
        // setWidget() turns the list's own background fill on, so the Window colour has to be
        // transparent for the plate to stay visible.
        auto colours = clear->palette();
        colours.setColor(QPalette::Window, Qt::transparent);
        clear->setPalette(colours);
    }
    column->addWidget(scroll_);
}

// Remakes every row unless nothing drawn has changed. The busy id is compared beside the rows
// because an answer starting or ending changes the buttons' enabled state and opacity, which
// rows() does not carry.
void DictionarySuggestionsCardView::setCard(const DictionarySuggestionsCard& card) {
    auto rows = card.rows();
    if (rows == shown_ && card.state.busyID == busy_) return;
    const auto before = std::exchange(shown_, std::move(rows));
    busy_ = card.state.busyID;
    const auto rowOf = [](const std::vector<FixSuggestionRow>& in, const QString& name) -> const FixSuggestionRow* {
        for (const auto& row : in)
            if (QStringLiteral("fixRow.") + qText(row.id) == name) return &row;
        return nullptr;
    };
    // A press may be what changed the card: its row goes once the press has returned. A row that
    // leaves the card (a stale one) fades out where it stands, and the list closes up once it is gone.
    std::vector<std::pair<int, QWidget*>> leaving;
    // Empties the layout from the front while index counts the places the widgets had. Deleting
    // the item frees only the layout's record; the widget lives on and is dealt with below.
    for (int index = 0; auto* item = rows_->takeAt(0); ++index) {
        QWidget* widget = item->widget();
        delete item;
        if (rowOf(shown_, widget->objectName())) {
            widget->hide();
            widget->deleteLater();
            continue;
        }
        fadeOutAndDelete(*widget, DS::Motion::smooth);
        // A row already hidden here has no fade left to show, so it gets no place in the list.
        if (widget->isHidden()) continue;
        leaving.emplace_back(index, widget);
        // Queued: the card may be what is being destroyed.
        QObject::connect(widget, &QObject::destroyed, this, [this] { fit(); }, Qt::QueuedConnection);
    }
    for (const auto& row : shown_) {
        auto* widget = makeRow(row, card);
        rows_->addWidget(widget);
        // A note the row did not have comes in with the change.
        if (const auto* was = rowOf(before, widget->objectName()); was && row.note && !was->note)
            if (auto* note = widget->findChild<QWidget*>(QStringLiteral("note"))) fadeInWhenShown(*note, DS::Motion::smooth);
        // Needed before fit(): a new child of a visible parent starts hidden, and a layout counts
        // no height for hidden widgets.
        widget->show();
    }
    // Fading rows return to their old places, lowest index first, so that each insertion finds the
    // earlier ones in position. When B leaves A, B, C, the layout holds A, C and B goes back in at
    // 1. The bound matters when an earlier row went without a fade: if A vanished at once and only
    // B is left to fade, its index 1 becomes 0.
    for (const auto& [index, widget] : leaving) rows_->insertWidget(std::min(index, rows_->count()), widget);
    fit();
}

void DictionarySuggestionsCardView::fit() {
    // As tall as the rows, up to the list's bound; beyond it the rows scroll.
    rows_->activate();
    // The layout was just activated, so the hint counts the current rows. Rows 130 high give a
    // list of 130 without a scroll bar; rows 200 high give 170 with one.
    const int natural = rows_->sizeHint().height();
    const int bound = int(DictionarySuggestionsCard::listMaxHeight);
    scroll_->setFixedHeight(std::min(natural, bound));
    scroll_->setVerticalScrollBarPolicy(natural > bound ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

// The object names set here are relied on elsewhere: setCard() finds a row again by "fixRow." plus
// its id, and its note label by "note". Change them in both places.
QWidget* DictionarySuggestionsCardView::makeRow(const FixSuggestionRow& row, const DictionarySuggestionsCard& card) {
    auto* widget = new QWidget(list_);
    widget->setObjectName(QStringLiteral("fixRow.") + qText(row.id));
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    auto* words = new QHBoxLayout();
    words->setSpacing(6);
    if (row.fixed) {
        words->addWidget(wordLabel(appearance_, DS::ink45, false, true, row.canonical, widget));
        words->addWidget(new SymbolIcon(Symbol::arrowRight, 10, DS::ink45, appearance_, widget));
        words->addWidget(wordLabel(appearance_, DS::ink100, true, false, *row.fixed, widget));
    } else {
        words->addWidget(wordLabel(appearance_, DS::ink100, true, false, row.canonical, widget));
    }
    line->addLayout(words);
    line->addStretch(1);
    line->addSpacing(12);
    for (const auto& button : row.buttons) {
        QAbstractButton* control = nullptr;
        if (button.primary) {
            control = new InkButton(button.title, appearance_, widget);
        } else {
            auto* hairline = new HairlineButton(button.title, appearance_, widget);
            hairline->setOpacity(card.secondaryOpacity());
            control = hairline;
        }
        control->setObjectName(qText(button.title));
        control->setEnabled(card.controlsEnabled());
        // The id is copied into the handler because `row` is only a reference, and shown_ is
        // replaced at later updates.
        QObject::connect(control, &QAbstractButton::clicked,
                         [this, id = row.id, answer = button.answer] { onAnswer_(id, answer); });
        line->addWidget(control);
    }
    column->addLayout(line);
    for (const auto& [text, tone, name] : {std::tuple{row.caption, DS::ink70, "caption"}, std::tuple{row.note, DS::ink45, "note"}}) {
        if (!text) continue;
        auto* label = new InkLabel(appearance_, tone, qFont(DS::Font::caption), widget);
        label->setObjectName(QString::fromLatin1(name));
        label->setWordWrap(true);
        label->setText(qText(*text));
        column->addWidget(label);
    }
    return widget;
}

void DictionarySuggestionsCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    const auto shape = roundedRectPath(QRectF(rect()), 16);
    painter.fillPath(shape, qColor(DS::ink05, scheme));
    strokeInside(painter, shape, qColor(DS::ink10, scheme), 1);
}

} // namespace scrivet
