/*
 * Creates the sign-in view on first open, then centres it on its screen and brings it to the front
 * each time it is opened. The same view is reused after a close.
 */
#include "ScrivetMac/UI/SignInWindow.hpp"

#include "ScrivetMac/UI/SignInView.hpp"

#include <QtGui/QScreen>
#include <QtWidgets/QApplication>

namespace scrivet {

SignInWindow::SignInWindow(SignInAuth& auth, const Appearance& appearance) : auth_(auth), appearance_(appearance) {}

SignInWindow::~SignInWindow() = default;

// Null until the first open.
QWidget* SignInWindow::window() const { return view_.get(); }

void SignInWindow::open() {
    if (!view_) {
        view_ = std::make_unique<SignInView>(auth_, appearance_);
        view_->setWindowTitle(QStringLiteral("Velmora"));
        view_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        // Closing must only hide the view: view_ owns it, and if Qt deleted it too, the pointer
        // would dangle and the next open would use it.
        view_->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    auto* screen = view_->screen() ? view_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = view_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        view_->move(frame.topLeft());
    }
    view_->show();
    view_->raise();
    // On X11 this asks the window manager to activate the window (_NET_ACTIVE_WINDOW).
    view_->activateWindow();
}

void SignInWindow::close() {
    if (view_) view_->close();
}

} // namespace scrivet
