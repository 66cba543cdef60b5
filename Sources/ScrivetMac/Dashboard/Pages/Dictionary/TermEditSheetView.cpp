/*
 * Builds the sheet's widgets once and from then on maps a sheet value to their texts, visibility
 * and enabled state. Typing and clicks go out through the acts, and the result comes back through
 * setSheet(). The constructor fills in no state, so setSheet() has to run before the delete area
 * and Save show the right thing.
 */
#include "ScrivetMac/Dashboard/Pages/Dictionary/TermEditSheetView.hpp"

#include "ScrivetMac/Widgets/InkWell.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/NoticeLine.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

// The acts are called without a check, so each one must be set: calling an empty std::function
// throws. The appearance is kept by reference and read at every paint, so it must outlive the
// view.
TermEditSheetView::TermEditSheetView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("termEditSheet"));
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    QFont headline = qFont(DS::Font::section);
    auto* title = new InkLabel(appearance, DS::ink100, headline, this);
    title->setText(QStringLiteral("Edit term"));
    column->addWidget(title);

    canonical_ = inkWellField("Term (correct spelling)", appearance, *column, this);
    canonical_->setObjectName(QStringLiteral("canonical"));
    variants_ = inkWellField("Sounds like (comma-separated)", appearance, *column, this);
    variants_->setObjectName(QStringLiteral("variants"));
    // QLineEdit emits textEdited for the user's typing but not for setText, so a text the program
    // puts in does not come back as an edit.
    QObject::connect(canonical_, &QLineEdit::textEdited, [this](const QString& text) { acts_.canonicalChanged(text.toStdString()); });
    QObject::connect(variants_, &QLineEdit::textEdited, [this](const QString& text) { acts_.variantsChanged(text.toStdString()); });

    warning_ = new NoticeLine(appearance, this);
    warning_->setObjectName(QStringLiteral("sheetWarning"));
    column->addWidget(warning_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    deleteTerm_ = new TextButton("Delete term", destructiveInk, appearance, this);
    question_ = new InkLabel(appearance, DS::ink100, qFont(DS::Font::callout), this);
    question_->setText(QStringLiteral("Delete this term?"));
    confirm_ = new TextButton("Delete", destructiveInk, appearance, this);
    keep_ = new TextButton("Keep", DS::ink70, appearance, this);
    auto* cancel = new HairlineButton("Cancel", appearance, this);
    save_ = new InkButton("Save", appearance, this);
    deleteTerm_->setObjectName(QStringLiteral("deleteTerm"));
    confirm_->setObjectName(QStringLiteral("confirmDelete"));
    keep_->setObjectName(QStringLiteral("keep"));
    cancel->setObjectName(QStringLiteral("cancel"));
    save_->setObjectName(QStringLiteral("save"));
    // These four share the left end of the row. Hidden widgets take no room in a Qt layout, so
    // either the one button or the question with its two answers stands there. The casts give the
    // list a single element type, which the loop needs.
    for (QWidget* each : {static_cast<QWidget*>(deleteTerm_), static_cast<QWidget*>(question_), static_cast<QWidget*>(confirm_),
                          static_cast<QWidget*>(keep_)})
        buttons->addWidget(each);
    // The stretch takes the spare width, which keeps Cancel and Save at the right edge whichever
    // delete widgets are visible.
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    QObject::connect(deleteTerm_, &QAbstractButton::clicked, [this] { acts_.askDelete(); });
    QObject::connect(keep_, &QAbstractButton::clicked, [this] { acts_.keep(); });
    QObject::connect(confirm_, &QAbstractButton::clicked, [this] { acts_.confirmDelete(); });
    QObject::connect(cancel, &QAbstractButton::clicked, [this] { acts_.cancel(); });
    QObject::connect(save_, &QAbstractButton::clicked, [this] { acts_.save(); });
    // The shortcut does not pass through the button, so it has to check the enabled state itself;
    // otherwise it would send a save for a blank spelling.
    new CtrlReturn(*this, [this] {
        if (save_->isEnabled()) acts_.save();
    });

    error_ = new NoticeLine(appearance, this);
    error_->setObjectName(QStringLiteral("error"));
    column->addWidget(error_);
}

void TermEditSheetView::setSheet(const TermEditSheet& sheet) {
    // QLineEdit::setText moves the cursor to the end, so writing back a text that is already there
    // would disturb someone typing in the middle of it.
    canonical_->setTextIfDifferent(sheet.canonical);
    variants_->setTextIfDifferent(sheet.variants);
    warning_->setMessage(sheet.commonWordWarning());
    deleteTerm_->setVisible(!sheet.confirmDelete);
    question_->setVisible(sheet.confirmDelete);
    confirm_->setVisible(sheet.confirmDelete);
    keep_->setVisible(sheet.confirmDelete);
    save_->setEnabled(sheet.canSave());
    error_->setMessage(sheet.errorMessage);
}

void TermEditSheetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    // The area outside the rounded corners is left unfilled, and the border is drawn inside the
    // shape so that the widget's edge does not cut it.
    const auto shape = roundedRectPath(QRectF(rect()), 12);
    painter.fillPath(shape, qColor(windowBackground(scheme)));
    strokeInside(painter, shape, qColor(DS::ink14, scheme), 1);
}

} // namespace scrivet
