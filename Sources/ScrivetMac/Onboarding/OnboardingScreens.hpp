#pragma once
// Onboarding's screens as Qt widgets over the model: each is built when its step comes on screen and
// follows the model's flags through refresh(), which the window calls after every change. They call
// only the model's operations and hooks. Controls carry object names for tests and accessibility:
// "primary", "skip", "continue", "openSettings", "finish", "launchAtLogin", "sandbox", "status",
// "beforeAfter", "signInNote", "granted".
//
// Files: OnboardingView.cpp (WelcomeScreen, DoneScreen), PermissionScreens.cpp (MicrophoneScreen,
// AccessibilityScreen), HotkeyScreen.cpp (HotkeyScreen).
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"
#include "ScrivetMac/Hotkey/ShortcutConfig.hpp"
#include "ScrivetMac/Onboarding/OnboardingModel.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace scrivet {

class Appearance;
class OnboardingCard;
class PermissionGlyph;

class OnboardingScreen : public QWidget {
public:
    OnboardingScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent);
    virtual void refresh() {}

protected:
    // Runs `action` with the model held: a hook may end the window and drop every other hold of it.
    void withModel(const std::function<void(OnboardingModel&)>& action);

    std::shared_ptr<OnboardingModel> model_;
    const Appearance& appearance_;
};

// The mark, the name, one line, "Set up Velmora" (advance) and "Skip for now" (the skip hook).
class WelcomeScreen final : public OnboardingScreen {
public:
    WelcomeScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* mark_ = nullptr;
};

// The permission screens' skeleton: the glyph, the title, the message, the granted badge and the
// buttons ("Continue" while granted, else the primary button and "Skip for now").
class PermissionScreenBase : public OnboardingScreen {
public:
    using OnboardingScreen::OnboardingScreen;

protected:
    // Builds the glyph, title and message; the caller adds its own middle, then finishBuild().
    void buildTop(Symbol symbol, std::string_view title, std::string_view message);
    void finishBuild(std::string_view grantedLabel, std::string_view primaryTitle);
    void showGranted(bool granted);

    QVBoxLayout* column_ = nullptr;
    PermissionGlyph* glyph_ = nullptr;
    QLabel* message_ = nullptr;
    QWidget* tick_ = nullptr;
    QWidget* tickRoom_ = nullptr;
    std::optional<FadingVisibility> tickFade_;
    QAbstractButton* continue_ = nullptr;
    QAbstractButton* primary_ = nullptr;
    QAbstractButton* skip_ = nullptr;
    std::vector<QWidget*> ungrantedButtons_;
};

class MicrophoneScreen final : public PermissionScreenBase {
public:
    MicrophoneScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent);
    void refresh() override;

private:
    QAbstractButton* openSettings_ = nullptr;
};

class AccessibilityScreen final : public PermissionScreenBase {
public:
    AccessibilityScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent);
    void refresh() override;

private:
    QWidget* noteRoom_ = nullptr;
    QLabel* note_ = nullptr;
};

// What the hotkey screen is built with besides the model.
struct HotkeyScreenInputs {
    bool signedIn = false; // asked when the screen is built
    ShortcutConfig shortcuts;
    bool holdEnabled = true;
    KeyLabels::LayoutText layout;
};

// The shortcut as key caps, the sandbox the practice take lands in (or the sign-in note), and
// "Continue without trying" until the practice succeeded, then "Continue".
class HotkeyScreen final : public OnboardingScreen {
public:
    HotkeyScreen(std::shared_ptr<OnboardingModel> model, HotkeyScreenInputs inputs, const Appearance& appearance,
                 QWidget* parent);
    void refresh() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeSandbox();

    HotkeyScreenInputs inputs_;
    QWidget* sandbox_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* statusDone_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    OnboardingCard* fieldPlate_ = nullptr;
    QWidget* beforeAfter_ = nullptr;
    std::optional<FadingVisibility> beforeAfterFade_; // the raw-against-cleaned block fades in
    QLabel* raw_ = nullptr;
    QLabel* cleaned_ = nullptr;
    QAbstractButton* continue_ = nullptr;
    QAbstractButton* without_ = nullptr;
    bool focused_ = false;
};

// The tray symbol, where the application lives, the launch-at-login choice and "Finish" (the finish
// hook).
class DoneScreen final : public OnboardingScreen {
public:
    DoneScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent);
    void refresh() override;

private:
    QCheckBox* launchAtLogin_ = nullptr;
};

} // namespace scrivet
