#pragma once
// The sign-in form as a Qt widget over `SignInViewModel`: the product mark, the title and the line
// under it, the notice while there is one, the current step's fields and buttons, and the error line,
// in one centred column 400 points wide whose height follows the step. Every text from the sign-in
// state (addresses, the notice, the error) is shown as plain text, never as markup. Controls carry
// object names for tests and accessibility: "notice", "email", "sendCode", "codeSent", "code", "verify",
// "differentEmail", "signedIn", "error". Every colour resolves from the Appearance seam when its piece
// paints.
//
// Thread safety: main thread only.

#include "ScrivetMac/Account/SignInViewModel.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QAbstractButton;

namespace scrivet {

class Appearance;

class SignInView final : public QWidget {
public:
    static constexpr int viewWidth = 400;
    static constexpr int padding = 40;
    static constexpr int spacing = 16;
    static constexpr double markSize = 60;
    // The longest error text shown; a longer one (a server's whole reply) ends in "…".
    static constexpr std::size_t maxErrorCharacters = 300;

    SignInView(SignInAuth& auth, const Appearance& appearance, std::function<void()> onSignedIn = [] {},
               QWidget* parent = nullptr);
    ~SignInView() override;

    const SignInViewModel& model() const { return *model_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void render();

    const Appearance& appearance_;
    std::unique_ptr<SignInViewModel> model_;
    QWidget* mark_ = nullptr;
    QWidget* emailStep_ = nullptr;
    QWidget* codeStep_ = nullptr;
    QWidget* confirmation_ = nullptr;
    QWidget* errorLine_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* code_ = nullptr;
    QAbstractButton* send_ = nullptr;
    QAbstractButton* verify_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* codeSent_ = nullptr;
    QLabel* signedIn_ = nullptr;
    QLabel* error_ = nullptr;
    std::optional<SignInStep> shownStep_; // the step the fields were last shown for
};

// The error line's text: the store's text, cut to `maxErrorCharacters` user-perceived characters.
std::string shownSignInError(std::string_view error);

} // namespace scrivet
