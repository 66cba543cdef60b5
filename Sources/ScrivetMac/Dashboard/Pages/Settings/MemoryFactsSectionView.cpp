/*
 * Draws the remembered facts with Qt widgets and reports what the user does through the callbacks
 * in `acts_`, changing no fact itself. State comes in through `setSection`, which compares the
 * section's groups with the ones last drawn and has `rebuild` replace the rows on a difference;
 * the empty text, the add line and an open editor's Save button are brought up to date on every
 * call. `makeMemoryFactsSection` joins the view to a flow: callbacks go to the flow, and the flow
 * gets a callback to announce its changes.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/MemoryFactsSectionView.hpp"

#include "ScrivetMac/Widgets/InkWell.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsSectionPieces.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/NoticeLine.hpp"
#include "ScrivetMac/Widgets/RowGlyphs.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "ScrivetCore/Store/AppStore.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace scrivet {

namespace {

// Opacity is no part of `QAbstractButton`, so the cast asks whether this button has one to set; a
// button of another class is enabled or disabled without fading.
void dim(QAbstractButton* button, bool enabled) {
    button->setEnabled(enabled);
    if (auto* hairline = dynamic_cast<HairlineButton*>(button)) hairline->setOpacity(enabled ? 1.0 : 0.4);
}

} // namespace

MemoryFactsSectionView::MemoryFactsSectionView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), appearance_(appearance), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("memoryFactsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    sectionHeader(MemoryFactsSection::header, appearance, *column, this);
    column->addWidget(captionLabel(MemoryFactsSection::explanation, DS::ink45, appearance, this));
    empty_ = new InkLabel(appearance, DS::ink45, qFont(DS::Font::callout), this);
    empty_->setWordWrap(true);
    empty_->setObjectName(QStringLiteral("empty"));
    empty_->setText(qText(MemoryFactsSection::emptyText));
    column->addWidget(empty_);
    // Stays empty until the first `setSection`. It keeps a place between the empty text and the
    // add area, so `rebuild` can swap groups without touching the rest of the column.
    groups_ = new QVBoxLayout();
    groups_->setSpacing(10);
    column->addLayout(groups_);

    auto* addArea = new QVBoxLayout();
    addArea->setContentsMargins(0, 6, 0, 0);
    addArea->setSpacing(3);
    auto* addLine = new QHBoxLayout();
    addLine->setSpacing(8);
    addField_ = new InkTextField(MemoryFactsSection::addPlaceholder, appearance, nullptr);
    addField_->setObjectName(QStringLiteral("addField"));
    auto* well = inkWell(addField_, appearance, this);
    well->setMaximumWidth(400);
    addLine->addWidget(well, 1);
    add_ = new HairlineButton("Add", appearance, this);
    add_->setObjectName(QStringLiteral("add"));
    addLine->addWidget(add_);
    addLine->addStretch(0);
    addArea->addLayout(addLine);
    addArea->addWidget(captionLabel(MemoryFactsSection::addHint, DS::ink45, appearance, this));
    addNote_ = new NoticeLine(appearance, this);
    addNote_->setObjectName(QStringLiteral("addNote"));
    addArea->addWidget(addNote_);
    column->addLayout(addArea);

    // `textEdited` fires for the user's typing and not for text set by code, so the draft that
    // `setSection` writes into the field does not come back as another edit.
    QObject::connect(addField_, &QLineEdit::textEdited, [this](const QString& text) { acts_.addDraftChanged(text.toStdString()); });
    addField_->onSubmit = [this] { acts_.add(); };
    QObject::connect(add_, &QAbstractButton::clicked, [this] { acts_.add(); });
}

QWidget* MemoryFactsSectionView::factRow(const FactRowLook& row) {
    auto* line = new QWidget(this);
    line->setObjectName(qText("fact." + row.id));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* text = new InkLabel(appearance_, DS::ink100, qFont(DS::Font::callout), line);
    text->setText(qText(row.text));
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    if (row.spellingUnconfirmed) {
        QFont italic = qFont(DS::Font::caption);
        italic.setItalic(true);
        auto* note = new InkLabel(appearance_, DS::ink45, italic, line);
        note->setText(QStringLiteral("spelling unconfirmed"));
        layout->addWidget(note);
    }
    layout->addSpacing(8);
    if (row.glyph) {
        auto* glyph = new StatusGlyph(row.glyph->symbol, row.glyph->size, row.glyph->tooltip, appearance_, line);
        glyph->setObjectName(QStringLiteral("glyph"));
        layout->addWidget(glyph);
    }
    // The handlers hold a copy of the id, because `row` refers into `shown_`, which the next
    // changed section replaces while the old buttons still await deletion.
    const auto id = row.id;
    if (row.confirm) {
        auto* confirm = new TextButton("Confirm", DS::ink70, appearance_, line);
        confirm->setObjectName(QStringLiteral("confirm"));
        confirm->setToolTip(qText(MemoryFactsSection::confirmTooltip));
        QObject::connect(confirm, &QAbstractButton::clicked, [this, id] { acts_.confirm(id); });
        layout->addWidget(confirm);
    }
    auto* pencil = new RowIcon("pencil", MemoryFactsSection::editLabel, appearance_, line);
    pencil->setObjectName(QStringLiteral("edit"));
    QObject::connect(pencil, &QAbstractButton::clicked, [this, id] { acts_.openEditor(id); });
    layout->addWidget(pencil);
    // Deleting takes two clicks. The trash calls `askDelete`; when a later section has
    // `asksDelete` set for this row, the rebuilt line carries "Delete?" in the same place, and a
    // click on that calls `remove`.
    if (row.asksDelete) {
        auto* question = new TextButton("Delete?", destructiveInk, appearance_, line);
        question->setObjectName(QStringLiteral("confirmDelete"));
        QObject::connect(question, &QAbstractButton::clicked, [this, id] { acts_.remove(id); });
        layout->addWidget(question);
    } else {
        auto* trash = new RowIcon("trash", MemoryFactsSection::deleteLabel, appearance_, line);
        trash->setObjectName(QStringLiteral("delete"));
        QObject::connect(trash, &QAbstractButton::clicked, [this, id] { acts_.askDelete(id); });
        layout->addWidget(trash);
    }
    return line;
}

// Builds the line for a fact being edited and leaves its field and Save button in `editorField_`
// and `editorSave_`. There is one pair of pointers, so at most one row should be editing: with
// two, `setSection` would reach the Save button of the last one built.
QWidget* MemoryFactsSectionView::editor(const FactRowLook& row, const MemoryFactsSection& section) {
    auto* box = new QWidget(this);
    box->setObjectName(qText("editor." + row.id));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(4);
    auto* fieldLine = new QHBoxLayout();
    fieldLine->setContentsMargins(0, 0, 0, 0);
    editorField_ = inkWellField("", appearance_, *fieldLine, box);
    editorField_->setObjectName(QStringLiteral("editField"));
    editorField_->setAutoFocus(true);
    // The draft is written into the field here and not in `setSection`, so while the editor stands
    // the text flows one way, from the field to `editDraftChanged`.
    editorField_->setTextIfDifferent(section.editDraft);
    column->addLayout(fieldLine);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    auto* hint = captionLabel(section.editorHint(), DS::ink45, appearance_, box);
    actions->addWidget(hint, 1);
    auto* cancel = new TextButton("Cancel", DS::ink70, appearance_, box);
    cancel->setObjectName(QStringLiteral("cancelEdit"));
    editorSave_ = new HairlineButton("Save", appearance_, box);
    editorSave_->setObjectName(QStringLiteral("saveEdit"));
    actions->addWidget(cancel);
    actions->addWidget(editorSave_);
    column->addLayout(actions);
    const auto id = row.id;
    QObject::connect(editorField_, &QLineEdit::textEdited,
                     [this](const QString& text) { acts_.editDraftChanged(text.toStdString()); });
    editorField_->onSubmit = [this, id] { acts_.commitEdit(id); };
    editorField_->onEscape = [this] { acts_.closeEditor(); };
    QObject::connect(cancel, &QAbstractButton::clicked, [this] { acts_.closeEditor(); });
    QObject::connect(editorSave_, &QAbstractButton::clicked, [this, id] { acts_.commitEdit(id); });
    return box;
}

// Reads the groups from `shown_`, so the caller must store the new ones first; `section` supplies
// just the draft and hint for an editor.
void MemoryFactsSectionView::rebuild(const MemoryFactsSection& section) {
    // Out of the layout and hidden at once; deleted later, as the click that asked may come from inside.
    for (auto* widget : built_) {
        groups_->removeWidget(widget);
        widget->hide();
        widget->deleteLater();
    }
    built_.clear();
    // Both point into a group that is about to be deleted. Unless a row below is being edited they
    // stay null, and `setSection` then leaves the Save button alone.
    editorField_ = nullptr;
    editorSave_ = nullptr;
    for (const auto& group : shown_) {
        auto* stack = new QWidget(this);
        auto* column = new QVBoxLayout(stack);
        column->setContentsMargins(0, 2, 0, 0);
        column->setSpacing(4);
        auto* title = captionLabel(group.title, DS::ink45, appearance_, stack);
        title->setObjectName(QStringLiteral("groupTitle"));
        column->addWidget(title);
        for (const auto& row : group.rows) {
            QWidget* line = row.editing ? editor(row, section) : factRow(row);
            // The line was made as a child of the view; moving it under its group lets `built_`
            // track groups alone, as hiding or deleting a group takes its lines with it.
            line->setParent(stack);
            column->addWidget(line);
        }
        groups_->addWidget(stack);
        built_.push_back(stack);
    }
}

void MemoryFactsSectionView::setSection(const MemoryFactsSection& section) {
    auto groups = section.groups();
    if (!shownOnce_ || groups != shown_) {
        shownOnce_ = true;
        shown_ = std::move(groups);
        rebuild(section);
    }
    empty_->setVisible(section.facts.empty());
    if (editorSave_) dim(editorSave_, section.canSaveEdit());
    addField_->setTextIfDifferent(section.addDraft);
    dim(add_, section.canAdd());
    addNote_->setMessage(section.addNote);
}

// The view needs its callbacks before the flow exists, and the flow needs the view to report to.
// The shared slot `flow` breaks the circle: it starts out holding null and the callbacks look into
// it when they run. They do not check it, so the slot must be filled before the first click or
// edit.
QWidget* makeMemoryFactsSection(const DashboardPageInputs& inputs, FactActions& actions, QWidget* parent) {
    auto flow = std::make_shared<std::shared_ptr<FactsFlow>>();
    auto* view = new MemoryFactsSectionView(
        inputs.appearance,
        {
            .openEditor = [flow](const std::string& id) { (*flow)->openEditor(id); },
            .closeEditor = [flow] { (*flow)->closeEditor(); },
            .editDraftChanged = [flow](const std::string& text) { (*flow)->editDraft(text); },
            .commitEdit = [flow](const std::string& id) { (*flow)->commitEdit(id); },
            .confirm = [flow](const std::string& id) { (*flow)->pin(id); },
            .askDelete = [flow](const std::string& id) { (*flow)->askDelete(id); },
            .remove = [flow](const std::string& id) { (*flow)->remove(id); },
            .addDraftChanged = [flow](const std::string& text) { (*flow)->addDraft(text); },
            .add = [flow] { (*flow)->add(); },
        },
        parent);
    auto& facts = inputs.store.userFacts;
    // The factory captures locals by reference and so is good only for the length of this call.
    // Facts the store does not have yet count as an empty list, here and in the updates below.
    runFlow(*view, flow, [&](std::function<void()> changed) {
        return FactsFlow::make(actions, facts.value().value_or(std::vector<FactsPresentation::UserFact>{}),
                               std::move(changed));
    });
    followWhileShown<std::optional<std::vector<FactsPresentation::UserFact>>>(*view, facts, [flow](const auto& next) {
        (*flow)->factsChanged(next.value_or(std::vector<FactsPresentation::UserFact>{}));
    });
    return view;
}

} // namespace scrivet
