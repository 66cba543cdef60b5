/*
 * Creates the sign-in view on the first open() and reuses that widget afterwards; the auth and
 * appearance objects are held by reference and must outlive it.
 */
#include "ScrivetMac/Account/SignInWindow.hpp"

#include "ScrivetMac/Account/SignInView.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

namespace scrivet {

SignInWindow::SignInWindow(SignInAuth& auth, const Appearance& appearance) : auth_(auth), appearance_(appearance) {}

// Defined here because the header only forward-declares `SignInView`, and `unique_ptr` needs the
// complete type to delete it.
SignInWindow::~SignInWindow() = default;

QWidget* SignInWindow::window() const { return view_.get(); }

void SignInWindow::open() {
    if (!view_) {
        view_ = std::make_unique<SignInView>(auth_, appearance_);
        makeVelmoraWindow(*view_);
    }
    centreAndFront(*view_);
}

void SignInWindow::close() {
    if (view_) view_->close();
}

} // namespace scrivet
