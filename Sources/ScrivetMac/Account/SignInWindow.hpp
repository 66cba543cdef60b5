#pragma once
// The sign-in window: built on the first open() around a `SignInView` with the default callback (the
// end of sign-in reaches the application through the signed-in notification) and kept for the process.
// Titled "Velmora", closable, neither resizable nor minimizable, as large as the view. Every open()
// centres it on its screen and brings it to the front with the keyboard focus.
//
// Thread safety: main thread only.

#include <memory>

class QWidget;

namespace scrivet {

class Appearance;
class SignInAuth;
class SignInView;

class SignInWindow {
public:
    SignInWindow(SignInAuth& auth, const Appearance& appearance);
    ~SignInWindow();
    SignInWindow(const SignInWindow&) = delete;
    SignInWindow& operator=(const SignInWindow&) = delete;

    void open();
    // Hides the window; the next open() shows the same one, with what was typed.
    void close();
    // Absent before the first open().
    QWidget* window() const;

private:
    SignInAuth& auth_;
    const Appearance& appearance_;
    std::unique_ptr<SignInView> view_;
};

} // namespace scrivet
