/*
 * Turns Qt key events into the press and modifier values a shortcut recorder takes, and feeds them
 * to it through a filter on the whole application. The filter sends modifier keys through
 * heldAfter to one handler and presses of other keys through recorderKeyPress to another. A
 * handler's true result stops the event there; false, or an unset handler, lets it travel on to
 * its widget.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/ShortcutKeyEvents.hpp"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace scrivet {

std::uint32_t carbonModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint32_t carbon = 0;
    if (modifiers & Qt::ControlModifier) carbon |= KeyChord::command;
    if (modifiers & Qt::ShiftModifier) carbon |= KeyChord::shift;
    if (modifiers & Qt::AltModifier) carbon |= KeyChord::option;
    if (modifiers & Qt::MetaModifier) carbon |= KeyChord::control;
    return carbon;
}

std::uint32_t modifierKeyBit(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Control: return KeyChord::command;
    case Qt::Key_Shift: return KeyChord::shift;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return KeyChord::option;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return KeyChord::control;
    default: return 0;
    }
}

RecorderKeyPress recorderKeyPress(const QKeyEvent& event, const StoredKeyCode& storedKeyCode) {
    RecorderKeyPress press;
    press.modifiers = carbonModifiers(event.modifiers());
    press.autoRepeat = event.isAutoRepeat();
    // An unset function would throw if called, and a scan code of 0 carries no position, so both
    // leave the code empty for the Qt key fallbacks below.
    if (storedKeyCode && event.nativeScanCode() != 0) press.keyCode = storedKeyCode(event.nativeScanCode());
    if (!press.keyCode && event.key() == Qt::Key_Escape) press.keyCode = ShortcutRecorderField::escapeKeyCode;
    if (!press.keyCode && event.key() == Qt::Key_Backspace) press.keyCode = ShortcutRecorderField::deleteKeyCode;
    return press;
}

std::uint32_t heldAfter(const QKeyEvent& event) {
    const std::uint32_t held = carbonModifiers(event.modifiers());
    const std::uint32_t bit = modifierKeyBit(event.key());
    // With Ctrl held, a Shift release gives Ctrl alone whether the event still reports Ctrl+Shift
    // or already only Ctrl.
    return event.type() == QEvent::KeyPress ? held | bit : held & ~bit;
}

LocalKeyMonitor::LocalKeyMonitor(StoredKeyCode storedKeyCode, Handlers handlers)
    : storedKeyCode_(std::move(storedKeyCode)), handlers_(std::move(handlers)) {
    qApp->installEventFilter(this);
}

LocalKeyMonitor::~LocalKeyMonitor() {
    // The application object may already be gone, and qApp is then null.
    if (qApp) qApp->removeEventFilter(this);
}

bool LocalKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted, the press reaches the recorder instead of a menu's or a button's shortcut.
        event->accept();
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (modifierKeyBit(key.key()) != 0) return handlers_.modifiersChanged && handlers_.modifiersChanged(heldAfter(key));
        // Releases of ordinary keys pass through, even when their press was consumed.
        if (event->type() == QEvent::KeyRelease) return false;
        return handlers_.keyDown && handlers_.keyDown(recorderKeyPress(key, storedKeyCode_));
    }
    case QEvent::Close:
        // Close events also reach child widgets, so only a window's counts; returning false lets
        // the close go ahead.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow() && handlers_.windowWillClose)
            handlers_.windowWillClose();
        return false;
    default: return false;
    }
}

} // namespace scrivet
