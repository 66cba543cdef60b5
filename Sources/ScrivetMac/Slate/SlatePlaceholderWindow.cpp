/*
 * Shows the active note of a notebook in a plain text editor inside a floating tool window. Typing
 * goes from the editor to the store through edited(), and store changes come back through
 * refresh(); an equality test and the refreshing_ flag keep the two from looping. Both typing and
 * dictation make a new note when no active one is found. The outer class forwards its calls to
 * this inner widget, which holds the current view and its one observer registration.
 */
#include "ScrivetMac/Slate/SlatePlaceholderWindow.hpp"

#include "ScrivetMac/Widgets/WindowFrameKeeper.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace scrivet {

class SlatePlaceholderWindow::View final : public QWidget {
public:
    View(SlateView view, UserDefaults* defaults)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
        setWindowTitle(QStringLiteral("Slate"));
        setObjectName(QStringLiteral("slate"));
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(this);
        editor_ = new QPlainTextEdit(this);
        editor_->setObjectName(QStringLiteral("note"));
        auto* buttons = new QHBoxLayout;
        mic_ = new QPushButton(this);
        mic_->setObjectName(QStringLiteral("mic"));
        insert_ = new QPushButton(QStringLiteral("Insert"), this);
        insert_->setObjectName(QStringLiteral("insert"));
        buttons->addWidget(mic_);
        buttons->addStretch(1);
        buttons->addWidget(insert_);
        layout->addWidget(editor_, 1);
        layout->addLayout(buttons);

        QObject::connect(editor_, &QPlainTextEdit::textChanged, this, [this] { edited(); });
        QObject::connect(mic_, &QPushButton::clicked, this, [this] { dictate(); });
        // The handler reads view_ at the click, so a replaced view takes effect without
        // reconnecting. The text comes from the editor, not from the store.
        QObject::connect(insert_, &QPushButton::clicked, this, [this] {
            if (view_.onInsert) view_.onInsert(editor_->toPlainText().toStdString());
        });

        // The saved place, at the size every new window gets.
        frame_ = new WindowFrameKeeper(*this, defaults, frameName);
        auto frame = frame_->initialFrame(contentWidth, contentHeight);
        frame.width = contentWidth;
        frame.height = contentHeight;
        frame_->place(frame);
        // Comes after the widgets are made, because it sets the microphone's tool tip and fills
        // the editor.
        setView(std::move(view));
        setDictating(false);
    }

    ~View() override {
        // The observer captures this widget, so it must be gone from the notebook before the
        // widget is.
        if (view_.slate) view_.slate->removeObserver(observer_);
        frame_->flush();
    }

    // The old registration is removed while view_ still points to the notebook that issued it; the
    // number means nothing to another one. Given the same notebook again, this still leaves a
    // single registration.
    void setView(SlateView view) {
        if (view_.slate) view_.slate->removeObserver(observer_);
        view_ = std::move(view);
        if (view_.slate) observer_ = view_.slate->addObserver([this] { refresh(); });
        mic_->setToolTip(view_.hotkeyLabel.empty()
                             ? QStringLiteral("Dictate into this note")
                             : QStringLiteral("Dictate into this note (%1)").arg(QString::fromStdString(view_.hotkeyLabel)));
        refresh();
    }

    void setDictating(bool dictating) { mic_->setText(dictating ? QStringLiteral("Stop") : QStringLiteral("Dictate")); }

private:
    // An active id that matches no note in the list counts as no active note, which is why the
    // callers test this as well as the id.
    std::optional<SlateNote> activeNote() const {
        if (!view_.slate) return std::nullopt;
        const auto id = view_.slate->activeNoteID();
        if (!id) return std::nullopt;
        for (auto& note : view_.slate->notes()) {
            if (note.id == *id) return note;
        }
        return std::nullopt;
    }

    // Shows the active note's text, leaving the editor alone when it already holds it (the user's
    // own typing comes back here through the store).
    void refresh() {
        const auto note = activeNote();
        const QString text = note ? QString::fromStdString(note->text) : QString();
        if (editor_->toPlainText() == text) return;
        // setPlainText emits textChanged before it returns, so the flag makes edited() skip this
        // change rather than write it back to the store. The call also resets the cursor and the
        // undo history, hence the early return above.
        refreshing_ = true;
        editor_->setPlainText(text);
        editor_->moveCursor(QTextCursor::End);
        refreshing_ = false;
    }

    void edited() {
        if (refreshing_ || !view_.slate) return;
        // Copied before newNote(): should that notify the observers, refresh() may replace the
        // editor's contents, and the typed text must survive for setText.
        const std::string text = editor_->toPlainText().toStdString();
        auto id = view_.slate->activeNoteID();
        if (!id || !activeNote()) {
            // Clearing the editor without an active note creates nothing; the first character
            // typed does.
            if (text.empty()) return;
            id = view_.slate->newNote();
        }
        view_.slate->setText(*id, text);
    }

    void dictate() {
        if (!view_.slate || !view_.onDictate) return;
        auto id = view_.slate->activeNoteID();
        // Dictation needs a note to go to, so a blank one is made even when nothing has been
        // typed.
        if (!id || !activeNote()) id = view_.slate->newNote();
        view_.onDictate(*id);
    }

    SlateView view_;
    WindowFrameKeeper* frame_ = nullptr; // a child of the window
    std::size_t observer_ = 0;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* mic_ = nullptr;
    QPushButton* insert_ = nullptr;
    bool refreshing_ = false;
};

SlatePlaceholderWindow::SlatePlaceholderWindow(SlateView view, UserDefaults* defaults)
    : view_(std::make_unique<View>(std::move(view), defaults)) {}
SlatePlaceholderWindow::~SlatePlaceholderWindow() = default;

bool SlatePlaceholderWindow::isVisible() const { return view_->isVisible(); }

void SlatePlaceholderWindow::present(bool activate) {
    // Without activation the window comes forward and the focus stays where the user works.
    view_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    // The attribute above has to be set before this call, since Qt consults it while showing the
    // window.
    view_->show();
    view_->raise();
    // On X11 this asks the window manager to activate the window (_NET_ACTIVE_WINDOW).
    if (activate) view_->activateWindow();
}

void SlatePlaceholderWindow::orderOut() { view_->hide(); }
void SlatePlaceholderWindow::replaceView(SlateView view) { view_->setView(std::move(view)); }
// Changes the button's label alone; a click runs dictate() in either state.
void SlatePlaceholderWindow::setDictating(bool dictating) { view_->setDictating(dictating); }
QWidget* SlatePlaceholderWindow::widget() const { return view_.get(); }

} // namespace scrivet
