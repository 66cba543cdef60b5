/*
 * Keeps the form's texts beside a copy of the account's sign-in state, and passes the user's
 * actions on to `SignInAuth`. The constructor subscribes to the state, and each announced change
 * goes through stateChanged(), which replaces the copy before the change handler runs. Edits take
 * the other path: the setters store the text, then edited() drops a stale error and reports the
 * change. The step is derived from the phase on each call and not stored, so it can't disagree
 * with the state.
 */
#include "ScrivetMac/Account/SignInViewModel.hpp"

#include "ScrivetCore/Support/Text.hpp"

namespace scrivet {

// The limit counts code points, not bytes, so a three-byte full-width digit uses one of the eight
// places. "12a 345-6789" becomes "12345678".
std::string filteredSignInCode(std::string_view text) {
    std::string kept;
    std::size_t count = 0;
    for (const char32_t cp : Text::codePoints(text)) {
        if (count == SignInViewModel::maxCodeLength) break;
        if (!Text::isNumeric(cp)) continue;
        Text::appendCodePoint(kept, cp);
        ++count;
    }
    return kept;
}

SignInViewModel::SignInViewModel(SignInAuth& auth, std::function<void()> onSignedIn)
    : auth_(auth), onSignedIn_(std::move(onSignedIn)), state_(auth.state()) {
    // The callback captures `this`, so the destructor has to unsubscribe before the members go.
    subscription_ = auth_.subscribe([this](const SignInState& previous, const SignInState& next) { stateChanged(previous, next); });
}

SignInViewModel::~SignInViewModel() { auth_.unsubscribe(subscription_); }

void SignInViewModel::stateChanged(const SignInState& previous, const SignInState& next) {
    main_.assertOnSequence("SignInViewModel::stateChanged");
    state_ = next;
    const bool phaseChanged = previous.phase != next.phase;
    const bool signedInNow = std::holds_alternative<AuthPhaseSignedIn>(next.phase) && phaseChanged;
    // A new code was sent: digits typed for an earlier one would be added to (and spoil) the new one.
    if (std::holds_alternative<AuthPhaseCodeSent>(next.phase) && phaseChanged) code_.clear();
    // The session ended: the next sign-in starts with an empty form.
    if (std::holds_alternative<AuthPhaseSignedIn>(previous.phase) && phaseChanged) {
        email_.clear();
        code_.clear();
    }
    notify();
    // Runs last, once the texts are settled and the change handler has seen the new state.
    if (signedInNow && onSignedIn_) onSignedIn_();
}

void SignInViewModel::notify() {
    if (changed_) changed_();
}

// Any phase other than code-sent and signed-in shows the e-mail step.
SignInStep SignInViewModel::step() const {
    if (std::holds_alternative<AuthPhaseCodeSent>(state_.phase)) return SignInStep::code;
    if (std::holds_alternative<AuthPhaseSignedIn>(state_.phase)) return SignInStep::confirmation;
    return SignInStep::email;
}

std::string SignInViewModel::codeSentLine() const {
    const auto* sent = std::get_if<AuthPhaseCodeSent>(&state_.phase);
    return sent ? std::string(SignInText::codeSentPrefix) + sent->email : std::string();
}

std::string SignInViewModel::signedInLine() const {
    const auto* signedIn = std::get_if<AuthPhaseSignedIn>(&state_.phase);
    return signedIn ? std::string(SignInText::signedInPrefix) + signedIn->email : std::string();
}

bool SignInViewModel::canSendCode() const { return email_.find('@') != std::string::npos && !state_.sendingCode; }

// Counts scalars as the filter does; a byte count would let two three-byte digits pass for six.
bool SignInViewModel::canVerify() const { return Text::scalarCount(code_) >= minCodeLength; }

void SignInViewModel::setEmail(std::string text) {
    main_.assertOnSequence("SignInViewModel::setEmail");
    // Writing the same text back must not count as an edit, or it would clear an error the user
    // has not acted on.
    if (text == email_) return;
    email_ = std::move(text);
    edited();
}

bool SignInViewModel::setCode(std::string_view text) {
    main_.assertOnSequence("SignInViewModel::setCode");
    const auto filtered = filteredSignInCode(text);
    // Compared with the typed text, not with the stored code: typing "12a" over "12" changes no
    // code, yet returns true so that the field drops the "a".
    const bool rewritten = filtered != text;
    if (filtered != code_) {
        code_ = filtered;
        edited();
    }
    return rewritten;
}

void SignInViewModel::edited() {
    // The store's clearing is announced back here and re-renders the form.
    if (state_.lastError) {
        auth_.clearError();
        // When the clearing has already come back through stateChanged(), the handler has run with
        // the new text, and a second notify() would only repeat it.
        if (!state_.lastError) return;
    }
    notify();
}

void SignInViewModel::submitEmail() {
    main_.assertOnSequence("SignInViewModel::submitEmail");
    if (step() == SignInStep::email) auth_.sendCode(email_);
}

void SignInViewModel::pressSendCode() {
    main_.assertOnSequence("SignInViewModel::pressSendCode");
    if (step() == SignInStep::email && canSendCode()) auth_.sendCode(email_);
}

void SignInViewModel::submitCode() {
    main_.assertOnSequence("SignInViewModel::submitCode");
    if (step() == SignInStep::code) auth_.verify(code_);
}

void SignInViewModel::pressVerify() {
    main_.assertOnSequence("SignInViewModel::pressVerify");
    if (step() == SignInStep::code && canVerify()) auth_.verify(code_);
}

void SignInViewModel::useDifferentEmail() {
    main_.assertOnSequence("SignInViewModel::useDifferentEmail");
    // The phase left here is code-sent, not signed-in, so stateChanged() does not empty the texts.
    if (step() == SignInStep::code) auth_.signOut();
}

} // namespace scrivet
