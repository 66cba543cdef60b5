/*
 * Restores a window's frame and writes later changes back, with a timer between the window's
 * events and the store. initialFrame() only computes a frame; place() applies one and lets
 * eventFilter() start the timer. The timeout and flush() both end in save(), which reads the
 * geometry at that moment.
 */
#include "ScrivetMac/Widgets/WindowFrameKeeper.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include <optional>

namespace scrivet {

WindowFrameKeeper::WindowFrameKeeper(QWidget& window, UserDefaults* defaults, std::string_view frameName)
    : QObject(&window), window_(window), defaults_(defaults), key_(WindowFrame::defaultsKey(frameName)) {
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(500);
    QObject::connect(&saveTimer_, &QTimer::timeout, this, [this] { save(); });
    window_.installEventFilter(this);
}

WindowFrame WindowFrameKeeper::initialFrame(int width, int height) const {
    std::optional<WindowFrame> saved;
    if (defaults_) {
        if (auto text = defaults_->string(key_)) saved = WindowFrame::decode(*text);
    }
    // With no primary screen, centring in an area of the requested size gives position 0, 0.
    WindowFrame screenFrame{0, 0, width, height};
    if (auto* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        screenFrame = {area.x(), area.y(), area.width(), area.height()};
    }
    return WindowFrame::initial(saved, screenFrame, width, height);
}

void WindowFrameKeeper::place(const WindowFrame& frame) {
    window_.setGeometry(frame.x, frame.y, frame.width, frame.height);
    // Set after setGeometry(), so events delivered during that call start no save.
    placed_ = true;
}

void WindowFrameKeeper::flush() {
    if (saveTimer_.isActive()) {
        saveTimer_.stop();
        save();
    }
}

bool WindowFrameKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (placed_ && watched == &window_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // Starting a running timer begins its 500 ms again, so a continuous drag doesn't write at
        // every step.
        saveTimer_.start();
    }
    return QObject::eventFilter(watched, event);
}

void WindowFrameKeeper::save() {
    if (!defaults_) return;
    const QRect g = window_.geometry();
    defaults_->setString(key_, WindowFrame{g.x(), g.y(), g.width(), g.height()}.encoded());
}

} // namespace scrivet
