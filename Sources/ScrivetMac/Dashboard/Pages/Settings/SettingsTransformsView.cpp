/*
 * Draws the transforms section with its edit sheet and ties both to a `TransformsFlow`. The views
 * decide nothing: presses and typing go out through `Acts` to the flow, which changes its state
 * and has `setSection` draw it again, sheet included. Typed text therefore makes a full round
 * trip, and `setSheet` writes to the prompt only where the flow's text differs. The acts reach the
 * flow through a shared holder that is filled after the view is made and emptied when the view
 * goes.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsTransformsView.hpp"

#include "ScrivetMac/Widgets/InkWell.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsSectionPieces.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/NoticeLine.hpp"
#include "ScrivetMac/Widgets/RowGlyphs.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

namespace {

// The prompt editor: plain text on its own plate (the primary ink at 0.05, its edge at 0.15), no frame.
class PromptEditor final : public QPlainTextEdit {
public:
    PromptEditor(const Appearance& appearance, QWidget* parent) : QPlainTextEdit(parent), appearance_(appearance) {
        setObjectName(QStringLiteral("prompt"));
        setFrameShape(QFrame::NoFrame);
        setFont(qFont(DS::Font::callout));
        setMinimumHeight(90);
        setMaximumHeight(160);
        // Tab moves on to the next control instead of typing a tab into the prompt.
        setTabChangesFocus(true);
        document()->setDocumentMargin(6);
        // The plate is painted by hand in `paintEvent`, with rounded corners that an automatic
        // fill would square off.
        viewport()->setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const auto scheme = appearance_.colorScheme();
        {
            // The inner block ends this painter before the base class paints the text, since a
            // widget takes only one active painter at a time.
            QPainter painter(viewport());
            painter.setRenderHint(QPainter::Antialiasing);
            const auto shape = roundedRectPath(QRectF(viewport()->rect()), 6);
            painter.fillPath(shape, qColor(DS::inkTone(0.05, 0.05), scheme));
            strokeInside(painter, shape, qColor(DS::inkTone(0.15, 0.15), scheme), 1);
        }
        auto colours = palette();
        // The ink is looked up at each paint, so the text follows a change of the colour scheme as
        // the plate does.
        colours.setColor(QPalette::Text, qColor(DS::ink100, scheme));
        setPalette(colours);
        QPlainTextEdit::paintEvent(event);
    }

private:
    const Appearance& appearance_;
};

QString plain(const QPlainTextEdit& editor) { return editor.toPlainText(); }

} // namespace

// `setSheet` has to fill the sheet before it is shown: the title and the counter start empty, and
// the save button and the busy mark are not yet told apart.
TransformEditSheetView::TransformEditSheetView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("transformSheet"));
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    title_ = new InkLabel(appearance, DS::ink100, qFont(DS::Font::section), this);
    column->addWidget(title_);
    name_ = inkWellField(TransformEditSheet::namePlaceholder, appearance, *column, this);
    name_->setObjectName(QStringLiteral("name"));
    column->addWidget(captionLabel("Prompt", DS::ink45, appearance, this));
    prompt_ = new PromptEditor(appearance, this);
    column->addWidget(prompt_);
    counter_ = captionLabel("", DS::ink45, appearance, this);
    counter_->setObjectName(QStringLiteral("counter"));
    column->addWidget(counter_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new TextButton("Cancel", DS::ink70, appearance, this);
    cancel->setObjectName(QStringLiteral("cancel"));
    save_ = new HairlineButton("Save", appearance, this);
    save_->setObjectName(QStringLiteral("save"));
    busy_ = new BusyMark(appearance, this);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    buttons->addWidget(busy_);
    column->addLayout(buttons);

    // `textEdited` fires for the user's typing only, so text that `setSheet` puts into the field
    // does not come back as an edit.
    QObject::connect(name_, &QLineEdit::textEdited, [this](const QString& text) { acts_.nameChanged(text.toStdString()); });
    // `textChanged` also fires when the program sets the text, which is why `setSheet` blocks the
    // editor's signals while it writes.
    QObject::connect(prompt_, &QPlainTextEdit::textChanged, [this] {
        const auto text = plain(*prompt_).toStdString();
        acts_.promptChanged(text);
    });
    QObject::connect(cancel, &QAbstractButton::clicked, [this] { acts_.cancel(); });
    QObject::connect(save_, &QAbstractButton::clicked, [this] { acts_.save(); });
    // Ctrl+Return saves from the name field (it reaches the sheet) and from the prompt, which would
    // otherwise take it as a new line.
    for (QWidget* within : {static_cast<QWidget*>(this), static_cast<QWidget*>(prompt_)})
        new CtrlReturn(*within, [this] {
            // The shortcut follows the button: during a save it is hidden and with a blank name or
            // prompt it is disabled, and then the keys save nothing.
            if (save_->isVisible() && save_->isEnabled()) acts_.save();
        });
}

void TransformEditSheetView::setSheet(const TransformEditSheet& sheet) {
    title_->setText(qText(sheet.title));
    name_->setTextIfDifferent(sheet.name);
    // Each keystroke comes back here through the flow. Setting equal text again would lose the
    // caret's place and the undo history, so only a difference is written: of 501 typed characters
    // the flow keeps 500, and the editor is set to those.
    if (plain(*prompt_).toStdString() != sheet.prompt) {
        // The cut text replaces the typed one; the caret goes to its end, where the cut happened.
        const QSignalBlocker quiet(prompt_);
        prompt_->setPlainText(qText(sheet.prompt));
        prompt_->moveCursor(QTextCursor::End);
    }
    counter_->setText(qText(sheet.counter()));
    // The save button and the busy mark take turns in the same place, so a running save cannot be
    // pressed again.
    save_->setVisible(!sheet.saving);
    save_->setEnabled(sheet.canSave());
    static_cast<HairlineButton*>(save_)->setOpacity(sheet.canSave() ? 1.0 : 0.4);
    busy_->setVisible(sheet.saving);
}

// The sheet is a window of its own, so it paints the background that the section would otherwise
// give it.
void TransformEditSheetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), qColor(windowBackground(appearance_.colorScheme())));
}

TransformsSectionView::TransformsSectionView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("transformsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    sectionHeader(TransformsSection::header, appearance, *column, this);
    column->addWidget(captionLabel(TransformsSection::explanation, DS::ink45, appearance, this));
    empty_ = captionLabel(TransformsSection::emptyText, DS::ink45, appearance, this);
    empty_->setObjectName(QStringLiteral("empty"));
    column->addWidget(empty_);
    rows_ = new QVBoxLayout();
    rows_->setSpacing(0);
    // The rows get a layout of their own, so that rows made later land between the empty text and
    // the add button.
    column->addLayout(rows_);

    auto* addRow = new QHBoxLayout();
    addRow->setSpacing(8);
    add_ = new HairlineButton("Add transform", appearance, this);
    add_->setObjectName(QStringLiteral("add"));
    QObject::connect(add_, &QAbstractButton::clicked, [this] { acts_.add(); });
    limit_ = captionLabel("", DS::ink45, appearance, this);
    limit_->setWordWrap(false);
    limit_->setObjectName(QStringLiteral("limit"));
    addRow->addWidget(add_);
    addRow->addWidget(limit_);
    addRow->addStretch(1);
    column->addLayout(addRow);
    error_ = new NoticeLine(appearance, this);
    error_->setObjectName(QStringLiteral("error"));
    column->addWidget(error_);

    sheet_ = new TransformEditSheetView(appearance, acts_.sheet, this);
    // The flag makes this child a separate window instead of a part of the section's column; the
    // section still owns it and destroys it.
    sheet_->setWindowFlags(Qt::Dialog);
    // Blocks the window the section is in while the sheet is open, and not the application's other
    // windows.
    sheet_->setWindowModality(Qt::WindowModal);
    sheet_->hide();
}

// Runs after every change of the flow, each typed character included, so it has to be cheap and
// repeatable with the same state.
void TransformsSectionView::setSection(const TransformsSection& section) {
    // Rows are rebuilt only when the list itself differs; typing in the sheet leaves them as they
    // are.
    if (section.transforms != shown_) {
        // Deleting a row widget also takes it out of the layout and destroys its labels and icons;
        // the list is cleared so that no pointer to it stays.
        for (auto* row : rowWidgets_) delete row;
        rowWidgets_.clear();
        shown_ = section.transforms;
        for (const auto& transform : shown_) {
            auto* row = new QWidget(this);
            row->setObjectName(QStringLiteral("transformRow"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 2, 0, 2);
            line->setSpacing(8);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(1);
            QFont nameFont = qFont(DS::Font::body);
            nameFont.setWeight(QFont::DemiBold);
            auto* name = new InkLabel(appearance_, DS::ink100, nameFont, row);
            name->setText(qText(transform.name));
            auto* prompt = captionLabel(transform.prompt, DS::ink45, appearance_, row);
            // At most two lines of the prompt.
            prompt->setMaximumHeight(2 * prompt->fontMetrics().lineSpacing());
            texts->addWidget(name);
            texts->addWidget(prompt);
            line->addLayout(texts, 1);
            auto* edit = new RowIcon("pencil", "Edit transform", appearance_, row);
            edit->setObjectName(QStringLiteral("edit"));
            edit->setToolTip(QStringLiteral("Edit transform"));
            auto* trash = new RowIcon("trash", "Delete transform", appearance_, row);
            trash->setObjectName(QStringLiteral("delete"));
            // The closure holds its own copy of the transform, so the press passes on exactly what
            // this row shows and does not depend on `shown_`.
            QObject::connect(edit, &QAbstractButton::clicked, [this, transform] { acts_.edit(transform); });
            QObject::connect(trash, &QAbstractButton::clicked, [this, transform] { acts_.remove(transform); });
            line->addWidget(edit);
            line->addWidget(trash);
            rows_->addWidget(row);
            rowWidgets_.push_back(row);
        }
    }
    empty_->setVisible(section.transforms.empty());
    // At the limit the button stays visible but faded and dead, and the text beside it says why:
    // with 7 transforms it works, with 8 it does not.
    add_->setEnabled(section.canAdd());
    static_cast<HairlineButton*>(add_)->setOpacity(section.canAdd() ? 1.0 : 0.4);
    const auto limit = section.limitText();
    limit_->setVisible(limit.has_value());
    limit_->setText(qText(limit.value_or("")));
    error_->setMessage(section.errorMessage);
    // The sheet's window follows the state: a sheet is filled before it is shown, so it never
    // appears with an earlier one's texts, and is hidden once the state has none.
    if (section.sheet) {
        sheet_->setSheet(*section.sheet);
        if (!sheet_->isVisible()) sheet_->show();
    } else {
        sheet_->hide();
    }
}

// The sheet's widget exists as long as the section does, so visibility is what tells an open sheet
// from none.
TransformEditSheetView* TransformsSectionView::sheet() const { return sheet_->isVisible() ? sheet_ : nullptr; }

QWidget* makeTransformsSection(const Appearance& appearance, TransformActions& actions, QWidget* parent) {
    // The acts need the flow and the flow needs the view, so the acts capture this still empty
    // holder. The flow's `changed` holds it only weakly, which keeps the holder and the flow from
    // owning each other.
    auto flow = std::make_shared<std::shared_ptr<TransformsFlow>>();
    auto* view = new TransformsSectionView(
        appearance,
        {
            .add = [flow] { (*flow)->openNew(); },
            .edit = [flow](const CustomTransform& transform) { (*flow)->openEdit(transform); },
            .remove = [flow](const CustomTransform& transform) { (*flow)->remove(transform); },
            .sheet =
                {
                    .nameChanged = [flow](const std::string& text) { (*flow)->editName(text); },
                    .promptChanged = [flow](const std::string& text) { (*flow)->editPrompt(text); },
                    .save = [flow] { (*flow)->commit(); },
                    .cancel = [flow] { (*flow)->closeSheet(); },
                },
        },
        parent);
    // Fills the holder, draws the first state and arranges for the flow to be let go with the
    // view. No act may run before this, as each one dereferences the holder.
    runFlow(*view, flow, [&](std::function<void()> changed) { return TransformsFlow::make(actions, std::move(changed)); });
    // Added after `runFlow`, because `reload` needs a flow in the holder. It brings in changes to
    // the list that were not made through this section.
    const auto observer = actions.addTransformsObserver([flow] { (*flow)->reload(); });
    // The observer holds the flow's holder, so it is removed with the view; `actions` is kept by
    // reference and has to outlive it.
    endWith(*view, [&actions, observer] { actions.removeTransformsObserver(observer); });
    return view;
}

} // namespace scrivet
