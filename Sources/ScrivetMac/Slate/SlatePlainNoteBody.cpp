/*
 * Binds a text editor to one note in the store, in both directions. Typing goes from textChanged
 * to update, and a store change comes back through the observer to refresh. The refreshing_ flag
 * and the equal-text check stop the two paths from feeding each other.
 */
#include "ScrivetMac/Slate/SlatePlainNoteBody.hpp"

#include "ScrivetCore/Store/SlateNotesStore.hpp"

#include <QtWidgets/QPlainTextEdit>

namespace scrivet {

namespace {

class PlainNoteBody final : public QPlainTextEdit {
public:
    PlainNoteBody(SlateNotesStore& slate, const Uuid& noteID, QWidget* parent)
        : QPlainTextEdit(parent), slate_(slate), noteID_(noteID) {
        setObjectName(QStringLiteral("body"));
        setFrameShape(QFrame::NoFrame);
        QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
            if (!refreshing_) slate_.update(noteID_, toPlainText().toStdString());
        });
        observer_ = slate_.addObserver([this] { refresh(); });
        refresh();
    }
    // The observer captures this, so it must go before the widget does.
    ~PlainNoteBody() override { slate_.removeObserver(observer_); }

private:
    void refresh() {
        const auto* note = slate_.note(noteID_);
        const QString text = note ? QString::fromStdString(note->text) : QString();
        // After typing, the texts already match; resetting them would move the cursor.
        if (toPlainText() == text) return;
        // setPlainText emits textChanged, which must not be written back, least of all the empty
        // text of a missing note.
        refreshing_ = true;
        setPlainText(text);
        moveCursor(QTextCursor::End);
        refreshing_ = false;
    }

    SlateNotesStore& slate_;
    Uuid noteID_;
    std::size_t observer_ = 0;
    bool refreshing_ = false;
};

} // namespace

SlateNoteBodyFactory plainNoteBodies(SlateNotesStore& slate) {
    return [&slate](QWidget* parent, const Uuid& noteID) -> QWidget* { return new PlainNoteBody(slate, noteID, parent); };
}

} // namespace scrivet
