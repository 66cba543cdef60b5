#pragma once
// The onboarding window: "Velmora", 520 × 640, titled and closable only, on the window background; the
// progress ticks at the top and the current step's screen under them, rebuilt when the step changes.
// The user's close button reports through the inputs' close action once; close() reports nothing.
// Also the sign-in window as the onboarding windows hold it: the account's `SignInWindow`, made once.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Onboarding/OnboardingWindows.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace scrivet {

class Appearance;
class OnboardingScreen;
class SignInAuth;

// One tick per step, 28 × 2 points, 8 apart: ink100 for the current step, ink45 before it, ink10 after.
class ProgressTicks final : public QWidget {
public:
    ProgressTicks(OnboardingStep current, const Appearance& appearance, QWidget* parent);
    void setCurrent(OnboardingStep current);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingStep current_;
    OnboardingStep previous_;
    const Appearance& appearance_;
    Animated<double> change_{*this, 1.0}; // from the previous step's fills (0) to the current one's (1)
};

class OnboardingView final : public QWidget {
public:
    static constexpr int contentWidth = OnboardingWindows::contentWidth;
    static constexpr int contentHeight = OnboardingWindows::contentHeight;

    OnboardingView(OnboardingViewInputs inputs, const Appearance& appearance);
    ~OnboardingView() override;

    // Closes the window without reporting it.
    void closeQuietly();
    // The screen on show.
    OnboardingScreen* screen() const { return screen_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showStep();
    void refresh();

    OnboardingViewInputs inputs_;
    const Appearance& appearance_;
    ProgressTicks* ticks_ = nullptr;
    OnboardingScreen* screen_ = nullptr;
    std::optional<FadingVisibility> screenFade_; // the screen on show's; made before the old one is deleted
    OnboardingStep shownStep_;
    std::vector<std::function<void()>> unsubscribe_;
    bool quiet_ = false;
    bool reported_ = false;
};

// The onboarding window over the view: what OnboardingWindows makes.
std::unique_ptr<OnboardingWindow> makeOnboardingWindow(OnboardingViewInputs inputs, const Appearance& appearance);

// The sign-in window over `auth`; both outlive it.
std::unique_ptr<SignInWindowHandle> makeSignInWindowHandle(SignInAuth& auth, const Appearance& appearance);

} // namespace scrivet
