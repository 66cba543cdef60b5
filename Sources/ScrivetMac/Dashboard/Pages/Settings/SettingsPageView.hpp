#pragma once
// The settings page drawn from a `SettingsPageLook`: one scrolling column of sections, each under its
// header: the hosted account and memory (or facts) sections while signed in, the permissions, the three
// shortcut recorders, the dictation key, the microphone, the languages, formatting with the auto-apply
// picker, the custom transforms, behaviour, learning, sync and about. Switches, pop-up pickers, the
// style's segments, the recorder fields and the language list are painted here, their colours resolved
// from the Appearance at each paint. The view reports the user's acts; the page changes the settings
// and redraws.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPage.hpp"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QScrollArea;

namespace scrivet {

class Appearance;
class InkLabel;
class InkTextField;

// A labelled switch across its row: the label at the leading side, the switch at the trailing one.
class SettingsSwitch final : public QAbstractButton {
public:
    SettingsSwitch(std::string_view label, const Appearance& appearance, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
};

// A labelled pop-up picker: the label at the leading side, the chosen row's title and a chevron at the
// trailing one (nothing when no row is chosen); a click opens the rows as a menu.
class SettingsPicker final : public QAbstractButton {
public:
    SettingsPicker(std::string_view label, const Appearance& appearance, QWidget* parent);
    std::function<void(const std::string& value)> chosen;
    void setRows(std::vector<PickerRow> rows, std::optional<std::size_t> selected);
    const std::vector<PickerRow>& rows() const { return rows_; }
    std::string current() const;
    // The rows as a menu, the chosen one ticked; dividers are separators.
    std::unique_ptr<QMenu> menu();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
    std::vector<PickerRow> rows_;
    std::optional<std::size_t> selected_;
};

// A shortcut recorder's row: its label, the reset arrow while the chord differs from the default, the
// field ("Ctrl+Shift+D", "Press keys…") and the refusal below.
class ShortcutRecorderView final : public QWidget {
public:
    ShortcutRecorderView(const Appearance& appearance, QWidget* parent);
    std::function<void()> clicked;
    std::function<void()> reset;
    void setLook(const ShortcutRecorderLook& look);
    QAbstractButton& field() { return *field_; }
    QAbstractButton& resetButton() { return *reset_; }

private:
    InkLabel* label_;
    QAbstractButton* reset_;
    QAbstractButton* field_;
    InkLabel* error_;
};

// The language rows, painted: the name, and a tick on a chosen language; a click anywhere on a row
// toggles it.
class LanguageListView final : public QWidget {
public:
    static constexpr int rowHeight = 26;
    LanguageListView(const Appearance& appearance, QWidget* parent);
    std::function<void(const std::string& id)> toggled;
    void setRows(std::vector<LanguageRow> rows);
    const std::vector<LanguageRow>& rows() const { return rows_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const Appearance& appearance_;
    std::vector<LanguageRow> rows_;
};

class SettingsPageView final : public QWidget {
public:
    struct Acts {
        std::function<void(const std::function<void(Settings&)>& change)> change; // one control's change
        std::function<void(std::size_t row)> recorderClicked;
        std::function<void(std::size_t row)> recorderReset;
        std::function<void(const std::string& query)> languageQueryChanged;
        std::function<void(const std::string& id)> languageToggled;
        std::function<void()> quit;
    };

    // The hosted sections are made now, from the sections that are not empty.
    SettingsPageView(const Appearance& appearance, Acts acts, const SettingsSectionSlots& sections, QWidget* parent);
    void setLook(const SettingsPageLook& look);
    ShortcutRecorderView& recorder(std::size_t row) { return *recorders_[row]; }
    // Scrolls the form so that the named child shows.
    void scrollTo(const char* name);

private:
    QWidget* hosted(const SettingsSectionSlots::Make& make, const char* name, QWidget* parent);

    const Appearance& appearance_;
    Acts acts_;
    QScrollArea* scroll_;
    QWidget* account_ = nullptr;
    QWidget* memory_ = nullptr;
    QWidget* memoryFacts_ = nullptr;
    QWidget* transforms_ = nullptr;
    std::array<ShortcutRecorderView*, 3> recorders_{};
    std::vector<std::pair<SettingsSwitch*, bool Settings::*>> switches_;
    SettingsPicker* holdKey_;
    InkLabel* holdCaption_;
    SettingsPicker* input_;
    InkTextField* languageSearch_;
    LanguageListView* languages_;
    QWidget* styleRow_;
    std::array<QAbstractButton*, 3> styles_{};
    InkLabel* styleCaption_;
    SettingsPicker* autoApply_;
    QWidget* proposerRow_;
    InkLabel* version_;
};

} // namespace scrivet
