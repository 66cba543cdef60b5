/*
 * Draws the account and memory sections with Qt widgets over the flows that hold their state. The
 * constructors build the widgets for all states at once; `setSection` then shows, hides and fills
 * them from a section, while clicks and typed text leave through `acts_`. The two functions at the
 * end make a view, put its flow into a slot shared with the callbacks, and follow the store's
 * profile so that its changes reach the flow.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsAccountView.hpp"

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsSectionPieces.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/InkTextField.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include "ScrivetCore/Store/AppStore.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <memory>

namespace scrivet {

namespace {

QFont semibold(const FontToken& token) {
    QFont font = qFont(token);
    font.setWeight(QFont::DemiBold);
    return font;
}

// The 36-point disc with the account's letter.
class Avatar final : public QWidget {
public:
    Avatar(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
        setObjectName(QStringLiteral("avatar"));
        setFixedSize(36, 36);
    }
    void setLetter(const std::string& letter) {
        letter_ = qText(letter);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colours are looked up at each paint, so a repaint after a change of scheme is enough
        // to recolour the disc.
        const auto scheme = appearance_.colorScheme();
        painter.setPen(Qt::NoPen);
        painter.setBrush(qColor(DS::ink08, scheme));
        painter.drawEllipse(QRectF(rect()));
        // The disc is filled without a pen to have no outline; text is drawn with the pen, so one
        // is set again here.
        painter.setPen(qColor(DS::ink70, scheme));
        painter.setFont(semibold(DS::Font::body));
        painter.drawText(rect(), Qt::AlignCenter, letter_);
    }

private:
    const Appearance& appearance_;
    QString letter_;
};

// The memory editor: the callout font on a transparent viewport, so the plate and the placeholder
// behind it show through.
class MemoryEditor final : public QPlainTextEdit {
public:
    MemoryEditor(const Appearance& appearance, QWidget* parent) : QPlainTextEdit(parent), appearance_(appearance) {
        setObjectName(QStringLiteral("memory"));
        setFrameShape(QFrame::NoFrame);
        setFont(qFont(DS::Font::callout));
        setMinimumHeight(96);
        setMaximumHeight(220);
        // Tab moves on to the next control instead of putting a tab character into the text.
        setTabChangesFocus(true);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("background: transparent"));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        auto colours = palette();
        colours.setColor(QPalette::Text, qColor(DS::ink100, appearance_.colorScheme()));
        setPalette(colours);
        QPlainTextEdit::paintEvent(event);
    }

private:
    const Appearance& appearance_;
};

} // namespace

AccountSectionView::AccountSectionView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("accountSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    sectionHeader(AccountSection::header, appearance, *column, this);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(12);
    auto* avatar = new Avatar(appearance, this);
    // Kept under a base type, as `Avatar` is local to this file; the cast in `setSection` relies
    // on this being an `Avatar`.
    avatar_ = avatar;
    row->addWidget(avatar);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    // Two labels instead of one, as each takes its ink when made: one ink for a name, another for
    // the invitation to add it. `setSection` shows at most one of them at a time.
    name_ = new InkLabel(appearance, DS::ink100, semibold(DS::Font::body), this);
    name_->setObjectName(QStringLiteral("name"));
    noName_ = new InkLabel(appearance, DS::ink45, semibold(DS::Font::body), this);
    noName_->setObjectName(QStringLiteral("noName"));
    field_ = new InkTextField(AccountSection::namePlaceholder, appearance, this);
    field_->setObjectName(QStringLiteral("nameField"));
    field_->setFont(qFont(DS::Font::body));
    field_->setAutoFocus(true);
    email_ = captionLabel("", DS::ink45, appearance, this);
    email_->setObjectName(QStringLiteral("email"));
    texts->addWidget(name_);
    texts->addWidget(noName_);
    texts->addWidget(field_);
    texts->addWidget(email_);
    row->addLayout(texts, 1);
    edit_ = new HairlineButton("Edit", appearance, this);
    edit_->setObjectName(QStringLiteral("edit"));
    cancel_ = new TextButton("Cancel", DS::ink70, appearance, this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    save_ = new HairlineButton("Save", appearance, this);
    save_->setObjectName(QStringLiteral("save"));
    busy_ = new BusyMark(appearance, this);
    for (QWidget* each : {static_cast<QWidget*>(edit_), static_cast<QWidget*>(cancel_), static_cast<QWidget*>(save_),
                          static_cast<QWidget*>(busy_)})
        row->addWidget(each);
    column->addLayout(row);
    caption_ = captionLabel(AccountSection::caption, DS::ink45, appearance, this);
    caption_->setObjectName(QStringLiteral("caption"));
    column->addWidget(caption_);

    QObject::connect(edit_, &QAbstractButton::clicked, [this] { acts_.edit(); });
    QObject::connect(cancel_, &QAbstractButton::clicked, [this] { acts_.cancel(); });
    QObject::connect(save_, &QAbstractButton::clicked, [this] { acts_.save(); });
    // Typing fires `textEdited` and a write from code does not, so the draft written by
    // `setSection` raises no new edit.
    QObject::connect(field_, &QLineEdit::textEdited, [this](const QString& text) { acts_.draftChanged(text.toStdString()); });
    field_->onSubmit = [this] { acts_.save(); }; // the model ignores it while blank or saving
}

// Moves the row between three states. Reading shows the name or the invitation with Edit; editing
// shows the field with Cancel and Save; editing while saving leaves the field and swaps both
// buttons for the busy mark, so a running save can be neither repeated nor cancelled by button.
void AccountSectionView::setSection(const AccountSection& section) {
    static_cast<Avatar*>(avatar_)->setLetter(section.avatarLetter());
    const bool editing = section.editing;
    name_->setText(qText(section.currentName()));
    noName_->setText(qText(section.nameLine()));
    name_->setVisible(!editing && section.nameIsSet());
    noName_->setVisible(!editing && !section.nameIsSet());
    field_->setVisible(editing);
    // Outside editing the field is hidden and keeps its old text, which the draft replaces on the
    // next edit.
    if (editing) field_->setTextIfDifferent(section.draft);
    email_->setText(qText(section.email));
    static_cast<HairlineButton*>(edit_)->setText(qText(section.editLabel()));
    edit_->setVisible(!editing);
    cancel_->setVisible(editing && !section.saving);
    save_->setVisible(editing && !section.saving);
    save_->setEnabled(section.canSave());
    static_cast<HairlineButton*>(save_)->setOpacity(section.canSave() ? 1.0 : 0.4);
    busy_->setVisible(editing && section.saving);
    caption_->setVisible(section.showsCaption());
}

MemorySectionView::MemorySectionView(const Appearance& appearance, Acts acts, QWidget* parent)
    : QWidget(parent), acts_(std::move(acts)) {
    setObjectName(QStringLiteral("memorySection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    sectionHeader(MemorySection::header, appearance, *column, this);
    column->addWidget(captionLabel(MemorySection::help, DS::ink45, appearance, this));

    // The editor box: the plate behind, the placeholder over it, the editor in front.
    auto* box = new FieldPlate(10, appearance, this);
    auto* stack = new QStackedLayout(box);
    stack->setStackingMode(QStackedLayout::StackAll);
    stack->setContentsMargins(6, 6, 6, 6);
    editor_ = new MemoryEditor(appearance, box);
    placeholder_ = new InkLabel(appearance, DS::ink45, qFont(DS::Font::callout), box);
    placeholder_->setObjectName(QStringLiteral("placeholder"));
    placeholder_->setWordWrap(true);
    placeholder_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    placeholder_->setContentsMargins(5, 8, 5, 8);
    placeholder_->setText(qText(MemorySection::placeholder));
    // The placeholder covers the same area as the editor, so it lets the mouse through instead of
    // taking clicks meant for the text.
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The first widget added becomes the current one, and `StackAll` shows all widgets with the
    // current one raised, so this order puts the editor in front of the placeholder.
    stack->addWidget(editor_);
    stack->addWidget(placeholder_);
    column->addWidget(box);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    savedMark_ = new SymbolIcon(Symbol::checkmark, 11, DS::ink45, appearance, this);
    failedMark_ = new SymbolIcon(Symbol::exclamationmarkTriangle, 11, DS::ink45, appearance, this);
    savedMark_->setFixedSize(14, 14);
    failedMark_->setFixedSize(14, 14);
    status_ = captionLabel("", DS::ink45, appearance, this);
    status_->setWordWrap(false);
    status_->setObjectName(QStringLiteral("status"));
    revert_ = new TextButton("Revert", DS::ink70, appearance, this);
    revert_->setObjectName(QStringLiteral("revert"));
    save_ = new HairlineButton("Save", appearance, this);
    save_->setObjectName(QStringLiteral("save"));
    busy_ = new BusyMark(appearance, this);
    actions->addWidget(savedMark_);
    actions->addWidget(failedMark_);
    actions->addWidget(status_);
    actions->addStretch(1);
    actions->addWidget(revert_);
    actions->addWidget(save_);
    actions->addWidget(busy_);
    column->addLayout(actions);
    savedFade_.emplace(*savedMark_, DS::Motion::smooth);
    failedFade_.emplace(*failedMark_, DS::Motion::smooth);
    statusFade_.emplace(*status_, DS::Motion::smooth);

    QObject::connect(editor_, &QPlainTextEdit::textChanged, [this] { acts_.draftChanged(editor_->toPlainText().toStdString()); });
    QObject::connect(revert_, &QAbstractButton::clicked, [this] { acts_.revert(); });
    QObject::connect(save_, &QAbstractButton::clicked, [this] { acts_.save(); });
}

void MemorySectionView::setSection(const MemorySection& section) {
    // Typed text comes back here as an equal draft, and `setPlainText` would then throw away the
    // caret position and undo history, so the editor is rewritten just when the two differ, as
    // after a revert.
    if (editor_->toPlainText().toStdString() != section.draft) {
        // `textChanged` fires for text set by code too; without the blocker this write would go to
        // the flow as a new draft in the middle of the update.
        const QSignalBlocker quiet(editor_);
        editor_->setPlainText(qText(section.draft));
    }
    placeholder_->setVisible(section.draft.empty());
    const auto status = section.status();
    savedFade_->setVisible(section.justSaved);
    // Follows the order in `MemorySection::status`, where saved comes before failed, so the mark
    // and the words agree.
    failedFade_->setVisible(!section.justSaved && section.saveFailed);
    statusFade_->setVisible(status.has_value());
    if (status) status_->setText(qText(*status)); // a leaving status keeps its words while it fades
    revert_->setVisible(section.dirty());
    save_->setVisible(!section.saving);
    // If a save is answered before the profile brings the new text, the button comes back enabled
    // until it does, as `dirty` compares with the server's text.
    save_->setEnabled(section.dirty());
    static_cast<HairlineButton*>(save_)->setOpacity(section.dirty() ? 1.0 : 0.4);
    busy_->setVisible(section.saving);
}

// The callbacks are made before the flow, so they capture a slot that still holds null and read it
// when called. `runFlow` is given the slot and the factory, and the slot has to be filled before
// the user or the store can trigger a callback.
QWidget* makeAccountSection(const DashboardPageInputs& inputs, SettingsActions& actions, QWidget* parent) {
    auto flow = std::make_shared<std::shared_ptr<AccountFlow>>();
    auto* view = new AccountSectionView(inputs.appearance,
                                        {
                                            .edit = [flow] { (*flow)->beginEdit(); },
                                            .cancel = [flow] { (*flow)->cancelEdit(); },
                                            .draftChanged = [flow](const std::string& text) { (*flow)->editDraft(text); },
                                            .save = [flow] { (*flow)->commit(); },
                                        },
                                        parent);
    auto& profile = inputs.store.userProfile;
    runFlow(*view, flow, [&](std::function<void()> changed) {
        // The e-mail is read once, when the flow is made; later profile updates do not touch it.
        // Without one it is empty, and with no name either the avatar shows "?".
        return AccountFlow::make(actions, actions.accountEmail().value_or(""), profile.value(), std::move(changed));
    });
    followWhileShown<std::optional<UserProfile>>(*view, profile, [flow](const auto& next) { (*flow)->profileChanged(next); });
    return view;
}

// Built the same way as the account section, with a slot shared by the callbacks. Both follow the
// same `userProfile`, so a new name also reaches the memory flow, which ignores a profile whose
// text is unchanged.
QWidget* makeMemorySection(const DashboardPageInputs& inputs, SettingsActions& actions, QWidget* parent) {
    auto flow = std::make_shared<std::shared_ptr<MemoryFlow>>();
    auto* view = new MemorySectionView(inputs.appearance,
                                       {
                                           .draftChanged = [flow](const std::string& text) { (*flow)->editDraft(text); },
                                           .revert = [flow] { (*flow)->revert(); },
                                           .save = [flow] { (*flow)->commit(); },
                                       },
                                       parent);
    auto& profile = inputs.store.userProfile;
    runFlow(*view, flow, [&](std::function<void()> changed) {
        // The flow needs the clock to time the end of the "Saved" note and the main queue to run
        // that step on.
        return MemoryFlow::make(actions, inputs.clock, inputs.mainQueue, profile.value(), std::move(changed));
    });
    followWhileShown<std::optional<UserProfile>>(*view, profile, [flow](const auto& next) { (*flow)->profileChanged(next); });
    return view;
}

} // namespace scrivet
