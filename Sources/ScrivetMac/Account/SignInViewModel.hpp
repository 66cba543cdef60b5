#pragma once
// The sign-in form without Qt: which step the account's sign-in state shows (the e-mail step, the code
// step, the confirmation), the form's own texts (the typed address and code), the code's input filter,
// when each button is enabled, and what Return, the buttons and the link start in the sign-in state.
// The typed texts are kept across steps, except that a new code empties the code field (the code sent
// before no longer signs in) and the end of a session empties both (a new sign-in starts afresh). The
// error line is the state's last error, under any step, until the user changes a field; the notice
// line says why the form was brought forward. A change of the phase to signed-in while the form lives
// runs `onSignedIn` once; a form opened while already signed in does not.
//
// Thread safety: main thread only.

#include "ScrivetMac/Account/SignInAuth.hpp"
#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

namespace SignInText {
inline constexpr std::string_view title = "Sign in to Velmora";
inline constexpr std::string_view subtitle = "Your dictionary and settings sync across all your devices.";
inline constexpr std::string_view emailPlaceholder = "you@example.com";
inline constexpr std::string_view sendCode = "Email me a code";
inline constexpr std::string_view codeSentPrefix = "We sent a code to ";
inline constexpr std::string_view codePlaceholder = "6-digit code";
inline constexpr std::string_view verify = "Verify";
inline constexpr std::string_view differentEmail = "Use a different email";
inline constexpr std::string_view signedInPrefix = "Signed in as ";
inline constexpr std::string_view errorSymbol = "exclamationmark.triangle";
inline constexpr std::string_view signedInSymbol = "checkmark.circle.fill";
// The notice of a dictation asked for while signed out.
inline constexpr std::string_view dictationNeedsSignIn = "Please sign in to dictate";
} // namespace SignInText

enum class SignInStep { email, code, confirmation };

// The code field's filter: the characters Unicode counts as numbers (any script's decimal digits and
// the other numeric characters), in order, at most the first 8.
std::string filteredSignInCode(std::string_view text);

class SignInViewModel {
public:
    static constexpr std::size_t maxCodeLength = 8;
    static constexpr std::size_t minCodeLength = 6;

    explicit SignInViewModel(SignInAuth& auth, std::function<void()> onSignedIn = [] {});
    ~SignInViewModel();
    SignInViewModel(const SignInViewModel&) = delete;
    SignInViewModel& operator=(const SignInViewModel&) = delete;

    // Called after every change the form shows (the state's or its own texts').
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    SignInStep step() const;
    const SignInState& state() const { return state_; }
    const std::string& email() const { return email_; }
    const std::string& code() const { return code_; }

    // "We sent a code to <address>" in the code step, "Signed in as <address>" in the confirmation;
    // empty in other steps.
    std::string codeSentLine() const;
    std::string signedInLine() const;
    const std::optional<std::string>& errorLine() const { return state_.lastError; }
    const std::optional<std::string>& noticeLine() const { return state_.notice; }

    // "Email me a code": the address holds an "@" and no send is in flight.
    bool canSendCode() const;
    // "Verify": the code holds at least 6 characters.
    bool canVerify() const;

    // A changed text clears the error line.
    void setEmail(std::string text);
    // Filters the typed code; a changed code clears the error line. True when the filter changed the
    // text: the field then shows code() (writing it back runs the filter again, which changes nothing).
    bool setCode(std::string_view text);

    // Return in the e-mail field: sends the address as typed, whatever the button's test says.
    void submitEmail();
    // The "Email me a code" button: nothing while it is disabled.
    void pressSendCode();
    // Return in the code field: verifies the code, whatever its length.
    void submitCode();
    // The "Verify" button: nothing while it is disabled.
    void pressVerify();
    // "Use a different email": back to the e-mail step; the typed address and code stay.
    void useDifferentEmail();

private:
    void stateChanged(const SignInState& previous, const SignInState& next);
    void notify();
    // The texts changed by the user: an error about the ones before goes.
    void edited();

    SignInAuth& auth_;
    std::function<void()> onSignedIn_;
    std::function<void()> changed_;
    SignInState state_;
    std::string email_;
    std::string code_;
    std::size_t subscription_ = 0;
    SequenceChecker main_;
};

} // namespace scrivet
