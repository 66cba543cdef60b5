#pragma once
// The "Account" and "What Velmora knows about you" sections drawn from their models. The account row:
// the avatar's letter in a 36-point disc, the name (or "Add your name" in the secondary ink) over the
// e-mail and "Edit"/"Add name"; while editing, the "Your name" field (Return saves) with Cancel and
// Save, or the busy mark while the name saves; the caption under a set name. The memory editor over
// its plate with the placeholder while empty, the status line ("Saved" or the failure), Revert while
// dirty, and Save or the busy mark.
//
// `makeAccountSection` and `makeMemorySection` make them for the settings page over the store's
// profile and the page's settings actions; their subscriptions end with the widget.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsAccount.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QPlainTextEdit;

namespace scrivet {

class Appearance;
class BusyMark;
class InkLabel;
class InkTextField;
class SettingsActions;
class SymbolIcon;
struct DashboardPageInputs;

class AccountSectionView final : public QWidget {
public:
    struct Acts {
        std::function<void()> edit;
        std::function<void()> cancel;
        std::function<void(const std::string&)> draftChanged;
        std::function<void()> save;
    };
    AccountSectionView(const Appearance& appearance, Acts acts, QWidget* parent);
    void setSection(const AccountSection& section);

private:
    Acts acts_;
    QWidget* avatar_;
    InkLabel* name_;
    InkLabel* noName_;
    InkTextField* field_;
    InkLabel* email_;
    QAbstractButton* edit_;
    QAbstractButton* cancel_;
    QAbstractButton* save_;
    BusyMark* busy_;
    InkLabel* caption_;
};

class MemorySectionView final : public QWidget {
public:
    struct Acts {
        std::function<void(const std::string&)> draftChanged;
        std::function<void()> revert;
        std::function<void()> save;
    };
    MemorySectionView(const Appearance& appearance, Acts acts, QWidget* parent);
    void setSection(const MemorySection& section);

private:
    Acts acts_;
    QPlainTextEdit* editor_;
    InkLabel* placeholder_;
    SymbolIcon* savedMark_;
    SymbolIcon* failedMark_;
    InkLabel* status_;
    QAbstractButton* revert_;
    QAbstractButton* save_;
    BusyMark* busy_;
    // The status line's mark and text enter and leave with a fade along DS::Motion::smooth.
    std::optional<FadingVisibility> savedFade_, failedFade_, statusFade_;
};

QWidget* makeAccountSection(const DashboardPageInputs& inputs, SettingsActions& actions, QWidget* parent);
QWidget* makeMemorySection(const DashboardPageInputs& inputs, SettingsActions& actions, QWidget* parent);

} // namespace scrivet
