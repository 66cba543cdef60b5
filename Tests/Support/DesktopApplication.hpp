#pragma once
// The process's Qt application on the X server of Scripts/desktop-session (the xcb platform), created
// on first use; without DISPLAY none is made and the tests skip. Include only from programs that link
// Qt Widgets.

#include "Support/DesktopSession.hpp"

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace scrivet::test {

inline void desktopApplication() {
    if (!hasDisplay() || QApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "scrivet-desktop-tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    new QApplication(argc, argv);
}

// Runs Qt's events, and `between` after each round, until `done`, for at most 10 s of real time (the X
// server and the window manager answer at their own pace). False when time ran out.
inline bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& between = {}) {
    QElapsedTimer real;
    real.start();
    while (!done()) {
        if (real.elapsed() > 10'000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (between) between();
    }
    return true;
}

// The window that has the X input focus, as xdotool prints it ("12345\n").
inline std::string focusedWindow() { return runDesktopCommand("xdotool getwindowfocus"); }

// Whether `window` gets the input focus within the wait of pumpUntil.
inline bool focusReaches(const QWidget& window) {
    const auto id = std::to_string(window.winId()) + "\n";
    return pumpUntil([&] { return focusedWindow() == id; });
}

// The user switching to `window`; false when the window manager never focused it.
inline bool activateAsUser(const QWidget& window) {
    runDesktopCommand("xdotool windowactivate --sync " + std::to_string(window.winId()));
    return focusReaches(window);
}

// Another application's window (300 × 200 at the top left) shown and focused as the user would, so a
// test can see whether a window of ours takes the focus from it; null when it never got the focus.
inline std::unique_ptr<QWidget> focusedOtherWindow() {
    auto other = std::make_unique<QWidget>();
    other->setWindowTitle(QStringLiteral("Editor"));
    other->setGeometry(0, 0, 300, 200);
    other->show();
    if (!pumpUntil([&] { return other->isVisible(); }) || !activateAsUser(*other)) return nullptr;
    return other;
}

} // namespace scrivet::test
