#pragma once
// What the widget tests of the windows share: keys sent to a widget as the keyboard would, a named
// child found or reported missing, and the check that a view follows a switch of the desktop's colour
// scheme at its next paint.

#include "Platform/Appearance/Appearance.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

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

// Builds a widget over an appearance, which outlives it. A panel's widget is returned as an alias of
// its window, which owns it.
using ViewMaker = std::function<std::shared_ptr<QWidget>(const Appearance&)>;

// A view built while the desktop is light, drawn once, then drawn again after the desktop switched to
// dark: it must draw exactly as the same view built in the dark scheme (a colour baked into a style
// sheet or a palette when the view was built stays light and fails). Fails too when the two schemes
// draw the view alike, which would prove nothing.
inline ::testing::AssertionResult followsASwitchToDark(const ViewMaker& make) {
    testsupport::FakeAppearance desktop;
    testsupport::FakeAppearance darkDesktop;
    darkDesktop.scheme = ColorScheme::dark;
    const auto switched = make(desktop);
    const auto builtDark = make(darkDesktop);
    const QImage light = testsupport::renderWidget(*switched, 1);
    desktop.scheme = ColorScheme::dark;
    const QImage afterSwitch = testsupport::renderWidget(*switched, 1);
    const QImage dark = testsupport::renderWidget(*builtDark, 1);
    const testsupport::SnapshotTolerance exact{0, 0};
    if (testsupport::imagesMatch(light, dark, exact))
        return ::testing::AssertionFailure() << "the light and the dark scheme draw alike";
    return testsupport::imagesMatch(afterSwitch, dark, exact) << " (drawn after the switch against built dark)";
}

} // namespace scrivet::test
