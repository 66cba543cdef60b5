/*
 * Builds a note's editing area, a toolbar above a framed editor, and keeps the editor and the
 * notes store in step. An edit goes from the editor to the store, and a store change comes back
 * through storeChanged to setExternalText, which ignores a text it already has, so an edit does
 * not echo. Formatting buttons and inserted text reach the editor through a shared bridge. The
 * store has a single insert-at-cursor hook, which bodies take over from one another as they are
 * built or shown.
 */
#include "ScrivetMac/Slate/SlateNoteBody.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Slate/SlateEditorBridge.hpp"
#include "ScrivetMac/Slate/SlateLiveEditor.hpp"
#include "ScrivetMac/Slate/SlateMicButton.hpp"

#include "ScrivetCore/Slate/SlateMarkdown.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QBoxLayout>

#include <string>

namespace scrivet {

namespace {

// The editor's card: a rounded tile in the faintest ink with a hairline border inside its edge.
class EditorCard final : public QWidget {
public:
    static constexpr double radius = 10;
    EditorCard(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const auto scheme = appearance_.colorScheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto card = roundedRectPath(QRectF(rect()), radius);
        painter.fillPath(card, qColor(DS::ink05, scheme));
        strokeInside(painter, card, qColor(DS::ink10, scheme), 1);
    }

private:
    const Appearance& appearance_;
};

// The store's insert-at-cursor hook of one body: a named type, so that the body can tell its own
// hook from a newer body's when it goes.
struct InsertAtCursorHook {
    // Weak, because the store may keep the hook after the body is gone; a call then returns false
    // instead of reaching a dead editor.
    std::weak_ptr<SlateEditorBridge> bridge;
    bool operator()(const std::string& text) const {
        const auto alive = bridge.lock();
        return alive && alive->insertAtCursor(text);
    }
};

} // namespace

SlateNoteBody::SlateNoteBody(SlateNotesStore& store, const Uuid& noteID, const Appearance& appearance,
                             std::function<void(const Uuid&)> onDictate, QWidget* parent)
    : QWidget(parent), store_(store), noteID_(noteID), bridge_(std::make_shared<SlateEditorBridge>()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout();
    toolbar->setContentsMargins(16, 0, 16, 4);
    toolbar->setSpacing(4);
    for (std::size_t i = 0; i < toolButtons.size(); ++i) {
        const auto& tool = toolButtons[i];
        const auto symbol = symbolNamed(tool.symbol);
        // A symbol name that symbolNamed does not know is drawn as a checkmark.
        auto* button = new SlateSymbolButton({symbol.value_or(Symbol::checkmark), 12, DS::ink70, DS::ink05, tool.help},
                                             appearance, this);
        button->setObjectName(QString::fromLatin1(tool.symbol.data(), qsizetype(tool.symbol.size())));
        // The block is captured by value, as tool is a reference local to the loop.
        connect(button, &QAbstractButton::clicked, this, [this, block = tool.block] { applyFormatting(block); });
        toolbar->addWidget(button, 0, Qt::AlignVCenter);
        // Kept at the same index as its entry in toolButtons, which toolButton relies on to find
        // it.
        tools_[i] = button;
    }
    toolbar->addStretch(1);
    // Without a dictation callback there is no microphone, which is why setDictating checks for
    // one.
    if (onDictate) {
        mic_ = new SlateMicButton(appearance, this);
        mic_->setObjectName(QStringLiteral("mic"));
        connect(mic_, &QAbstractButton::clicked, this, [this, onDictate = std::move(onDictate)] { onDictate(noteID_); });
        toolbar->addWidget(mic_, 0, Qt::AlignVCenter);
    }
    column->addLayout(toolbar);

    auto* card = new EditorCard(appearance, this);
    auto* inset = new QVBoxLayout(card);
    inset->setContentsMargins(1, 1, 1, 1); // inside the card's hairline
    // The note may be missing from the store; the editor then starts empty.
    const auto* note = store_.note(noteID_);
    editor_ = new SlateLiveEditor(appearance, note ? note->text : std::string(), card);
    editor_->setObjectName(QStringLiteral("editor"));
    inset->addWidget(editor_);
    auto* cardRow = new QHBoxLayout();
    cardRow->setContentsMargins(16, 0, 16, 0);
    cardRow->addWidget(card);
    column->addLayout(cardRow, 1);

    bridge_->setEditor(editor_);
    editor_->onEdit = [this](const std::string& text) { store_.update(noteID_, text); };
    editor_->onToggleCheckbox = [this](std::int64_t line) {
        // Toggles the line in the stored text, not in the editor, which gets the result through
        // storeChanged. A note no longer in the store is left alone.
        if (const auto* current = store_.note(noteID_)) store_.update(noteID_, SlateChecklist::toggle(current->text, line));
    };
    // Registered after the editor exists, because storeChanged uses it without a check.
    observer_ = store_.addObserver([this] { storeChanged(); });
    installInsertAtCursor();
}

SlateNoteBody::~SlateNoteBody() {
    // The store must stop calling storeChanged before this object goes.
    store_.removeObserver(observer_);
    const auto* hook = store_.insertAtCursor.target<InsertAtCursorHook>();
    // Clears the hook only if it holds this body's bridge. If body B was shown after A, destroying
    // A leaves B's hook in place. The target is null when the store holds no hook or one of
    // another type.
    if (hook && hook->bridge.lock() == bridge_) store_.insertAtCursor = nullptr;
}

void SlateNoteBody::installInsertAtCursor() { store_.insertAtCursor = InsertAtCursorHook{bridge_}; }

// Taking the hook on each show matters when several bodies exist: with A built before B, B holds
// it until A is shown again.
void SlateNoteBody::showEvent(QShowEvent* event) {
    // The body that came on screen last is the one dictation reaches.
    installInsertAtCursor();
    QWidget::showEvent(event);
}

void SlateNoteBody::storeChanged() {
    // If the note is gone, the editor keeps the text it has.
    if (const auto* note = store_.note(noteID_)) editor_->setExternalText(note->text);
}

void SlateNoteBody::setDictating(bool recording) {
    if (mic_) mic_->setRecording(recording);
}

void SlateNoteBody::applyFormatting(SlateFormatting::Block block) { bridge_->applyFormatting(block); }

SlateSymbolButton* SlateNoteBody::toolButton(SlateFormatting::Block block) const {
    for (std::size_t i = 0; i < toolButtons.size(); ++i)
        if (toolButtons[i].block == block) return tools_[i];
    // No toolbar button stands for this block, so callers must expect null.
    return nullptr;
}

} // namespace scrivet
