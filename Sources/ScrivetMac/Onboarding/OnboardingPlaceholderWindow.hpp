#pragma once
// The onboarding window until its real pages arrive: "Velmora", 520 × 640, titled and closable, one
// page per step (a title, a line, whether the page's permission is granted) with Back and Continue.
// The user's close button reports through the view's close action; close() reports nothing.
//
// Also the sign-in window as the onboarding windows hold it: the view's `SignInWindow`, made once.
//
// Thread safety: main thread only.

#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace scrivet {

class Appearance;
class SignInAuth;

// What a page of the placeholder window shows.
struct OnboardingPage {
    std::string title;
    std::string line;
    // The permission pages: whether it is granted.
    std::optional<bool> granted;
    std::string continueLabel;
    bool operator==(const OnboardingPage&) const = default;
};

// The page the view shows now.
OnboardingPage currentOnboardingPage(const OnboardingViewInputs& inputs);

// "Granted" or "Not granted".
std::string_view grantText(bool granted);

class OnboardingPlaceholderWindow final : public OnboardingWindow {
public:
    explicit OnboardingPlaceholderWindow(OnboardingViewInputs inputs);
    ~OnboardingPlaceholderWindow() override;

    void present() override;
    void close() override;

    QWidget* widget() const;

private:
    class View;
    std::unique_ptr<View> view_;
};

// The sign-in window over `auth`; both outlive it.
std::unique_ptr<SignInWindowHandle> makeSignInWindowHandle(SignInAuth& auth, const Appearance& appearance);

} // namespace scrivet
