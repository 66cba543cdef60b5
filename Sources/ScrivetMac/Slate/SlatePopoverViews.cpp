/*
 * Builds and paints the two footer popups from Qt widgets, leaving their rules to the Qt-free code
 * they call. The versions popup is filled from outside through setRows, and a Restore click passes
 * the version's id to onRestore_. The refine popup sends clicks and typed text to its model_, then
 * refresh copies the model's answers and the page's state back onto the widgets. Since the page's
 * state is held by reference, refresh has to be called after that state changes. Both popups
 * report closing from hideEvent.
 */
#include "ScrivetMac/Slate/SlatePopoverViews.hpp"

#include "ScrivetMac/Widgets/InkScrollBar.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Slate/SlatePainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

namespace {

// The popovers' card: the window background with an ink10 outline.
void paintCard(QWidget& widget, const Appearance& appearance) {
    QPainter painter(&widget);
    const ColorScheme scheme = appearance.colorScheme();
    painter.fillRect(widget.rect(), qColor(windowBackground(scheme)));
    painter.setPen(qColor(DS::ink10, scheme));
    // The pen is centred on the path, so the half-pixel inset keeps the outline inside the widget:
    // at a width of 320 the path runs from 0.5 to 319.5 and the stroke covers 0 to 320.
    painter.drawRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

InkLabel* label(const std::string& text, InkTone tone, const FontToken& font, const Appearance& appearance,
                QWidget* parent) {
    auto* made = new InkLabel(appearance, tone, qFont(font), parent);
    made->setText(qText(text));
    return made;
}

// A text cut to at most two lines as the label draws it.
InkLabel* twoLines(const std::string& text, const Appearance& appearance, QWidget* parent) {
    auto* made = label("", DS::ink45, DS::Font::caption, appearance, parent);
    made->setWordWrap(true);
    // The metrics come from the label's own font, so the limit matches what it draws. With a line
    // spacing of 14, the height stops at 28 and a third wrapped line is not shown.
    const QFontMetrics metrics(made->font());
    made->setMaximumHeight(2 * metrics.lineSpacing());
    made->setText(qText(text));
    made->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return made;
}

} // namespace

VersionsPopoverView::VersionsPopoverView(const Appearance& appearance, std::function<void(const Uuid&)> onRestore,
                                         std::function<void()> onClosed, QWidget* parent)
    : QWidget(parent, Qt::Popup), appearance_(appearance), onRestore_(std::move(onRestore)),
      onClosed_(std::move(onClosed)) {
    setObjectName(QStringLiteral("versions"));
    setFixedSize(width, height);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useInkScrollBars(*scroll, appearance_);
    // The viewport and the inner widget both leave their background unfilled, so the card painted
    // by paintEvent shows behind the rows.
    scroll->viewport()->setAutoFillBackground(false);
    auto* inside = new QWidget(scroll);
    list_ = new QVBoxLayout(inside);
    list_->setContentsMargins(12, 12, 12, 12);
    list_->setSpacing(8);
    auto* title = label("Versions", DS::ink, DS::Font::section, appearance_, inside);
    list_->addWidget(title);
    // This stretch stays the last item of the list: it pushes the rows to the top, and setRows
    // inserts in front of it.
    list_->addStretch(1);
    scroll->setWidget(inside);
    inside->setAutoFillBackground(false); // setWidget turned it on
    outer->addWidget(scroll);
}

// Replaces the whole list. Old plates are hidden and released, then one plate is built for each
// row in the order given, so the caller decides the sorting. An empty vector leaves just the
// title.
void VersionsPopoverView::setRows(std::vector<SlateVersionRow> rows) {
    rows_ = std::move(rows);
    for (auto* widget : rowWidgets_) {
        // Hiding takes effect at once, while deleteLater waits for the event loop. The delay
        // matters when a Restore click leads back here, because deleting the button directly would
        // destroy it during its own signal.
        widget->hide();
        widget->deleteLater();
    }
    rowWidgets_.clear();
    QWidget* inside = list_->parentWidget();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const auto& row = rows_[i];
        auto* plate = new SlatePlate(10, DS::ink05, std::nullopt, appearance_, inside);
        plate->setObjectName(QStringLiteral("version-%1").arg(i));
        auto* column = new QVBoxLayout(plate);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(2);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(label(row.label, DS::ink, {DS::Font::callout.size, FontWeight::semibold}, appearance_, plate));
        line->addWidget(label(row.time, DS::ink45, DS::Font::caption, appearance_, plate));
        line->addStretch(1);
        // A version that is not restorable gets no button at all, rather than a disabled one.
        if (row.restorable) {
            auto* restore = new SlateButton({.font = {DS::Font::caption.size, FontWeight::semibold}, .tone = DS::ink70},
                                            appearance_, plate);
            restore->setObjectName(QStringLiteral("restore"));
            restore->setText(QStringLiteral("Restore"));
            // The id is captured by value because rows_ may be replaced while the button still
            // exists; a reference into it would dangle.
            QObject::connect(restore, &QAbstractButton::clicked, this, [this, id = row.id] {
                if (onRestore_) onRestore_(id);
            });
            line->addWidget(restore);
        }
        column->addLayout(line);
        column->addWidget(twoLines(row.text, appearance_, plate));
        if (row.heard) {
            auto* heard = twoLines(*row.heard, appearance_, plate);
            heard->setToolTip(QStringLiteral("The raw transcript before cleanup"));
            column->addWidget(heard);
        }
        // Inserting at count() - 1 lands just before the stretch. In a fresh list the title and
        // stretch make a count of 2, so the first row goes to index 1 and the next to index 2. Old
        // plates still awaiting deletion don't disturb this, since they also lie before the
        // stretch.
        list_->insertWidget(list_->count() - 1, plate);
        plate->show(); // made after the popover may have been shown
        rowWidgets_.push_back(plate);
    }
}

void VersionsPopoverView::paintEvent(QPaintEvent*) { paintCard(*this, appearance_); }

// A popup that is dismissed by a click outside is hidden without any call from the owner, so the
// hide event is where closing can be noticed however it came about.
void VersionsPopoverView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (onClosed_) onClosed_();
}

// Creates the controls once and connects them to model_; later changes go through refresh. The
// closing refresh call gives Apply and the status line their first state, with Apply disabled
// because the instruction is still empty.
RefinePopoverView::RefinePopoverView(const SlateViewState& state, const Appearance& appearance,
                                     std::function<void(const std::string&)> onRun, std::function<void()> onClosed,
                                     QWidget* parent)
    : QWidget(parent, Qt::Popup), state_(state), appearance_(appearance), model_(state, std::move(onRun)),
      onClosed_(std::move(onClosed)) {
    setObjectName(QStringLiteral("refine"));
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(label("Refine", DS::ink, DS::Font::section, appearance_, this));

    auto* presets = new QHBoxLayout;
    presets->setSpacing(4);
    // The chip's position is its preset's index, used for the object name, the title and the
    // click, so a chip runs the preset whose title it shows.
    for (std::size_t i = 0; i < RefinePopover::presets().size(); ++i) {
        auto* chip = new SlateButton({.font = {DS::Font::caption.size, FontWeight::semibold},
                                      .tone = DS::ink,
                                      .look = SlateButton::Look::chip,
                                      .active = true,
                                      .padX = 8,
                                      .padY = 5},
                                     appearance_, this);
        chip->setObjectName(QStringLiteral("preset-%1").arg(i));
        chip->setText(qText(RefinePopover::presets()[i].chipTitle));
        QObject::connect(chip, &QAbstractButton::clicked, this, [this, i] { model_.runPreset(i); });
        presets->addWidget(chip);
        chips_.push_back(chip);
    }
    presets->addStretch(1);
    column->addLayout(presets);

    auto* plate = new SlatePlate(10, DS::ink05, DS::ink10, appearance_, this);
    auto* row = new QHBoxLayout(plate);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    field_ = new InkField({DS::ink, DS::ink45, {{0, 0, 0, 0}, {0, 0, 0, 0}}}, appearance_, plate);
    field_->setObjectName(QStringLiteral("instruction"));
    field_->setFont(qFont(DS::Font::callout));
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("Or tell it what to change…"));
    apply_ = new SlateButton({.font = {DS::Font::callout.size, FontWeight::semibold}, .tone = DS::ink70}, appearance_, plate);
    apply_->setObjectName(QStringLiteral("apply"));
    apply_->setText(QStringLiteral("Apply"));
    // The stretch factor gives the field the width that Apply leaves over.
    row->addWidget(field_, 1);
    row->addWidget(apply_);
    column->addWidget(plate);
    QObject::connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The model must get the text before refresh, because applyEnabled judges the stored
        // instruction.
        model_.setCustom(text.toStdString());
        refresh();
    });
    // Return works even while Apply is disabled, so it relies on submitCustom making the same
    // check again before it starts a run.
    QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { model_.submitCustom(); });
    QObject::connect(apply_, &QAbstractButton::clicked, this, [this] { model_.submitCustom(); });

    status_ = new InkLabel(appearance_, DS::ink45, labelStyleFont(), this);
    status_->setObjectName(QStringLiteral("status"));
    column->addWidget(status_);
    refresh();
}

void RefinePopoverView::refresh() {
    // Chips depend on the run alone, while Apply also needs text that isn't blank.
    for (auto* chip : chips_) chip->setEnabled(model_.presetsEnabled());
    apply_->setEnabled(model_.applyEnabled());
    const auto line = RefinePopover::statusLine(state_);
    status_->setText(line ? labelStyleText(*line) : QString());
    // Without a line the label is hidden so that it takes no room in the column. adjustSize then
    // follows with the new height; the width is fixed.
    status_->setVisible(line.has_value());
    adjustSize();
}

void RefinePopoverView::paintEvent(QPaintEvent*) { paintCard(*this, appearance_); }

void RefinePopoverView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (onClosed_) onClosed_();
}

} // namespace scrivet
