#pragma once
// What the widget tests of the windows share: keys sent to a widget as the keyboard would, and a named
// child found or reported missing.

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace scrivet::test {

// Types `text` into `field` (focused first), one key press a character.
inline void typeText(QWidget* field, const QString& text) {
    field->setFocus();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
}

inline void pressKey(QWidget* target, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int key = Qt::Key_Return) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

template <class T>
T* namedChild(QWidget& parent, const char* name) {
    auto* found = parent.findChild<T*>(QString::fromUtf8(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

} // namespace scrivet::test
