#pragma once
// The "Permissions" section drawn from a `PermissionsSection`: the header and one `PermissionStatusRowView`
// per permission (the status mark, the name over its caption, "Unavailable" or "Check again" at the end).
// `makePermissionsSection` makes the section for the settings page: it reads the permissions as it is
// made, asks for a fresh read, reads again every 1.5 s on the clock and whenever the probe announces a
// change; the timer and the subscription end with the widget.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Settings/SettingsPermissions.hpp"

#include <QtWidgets/QWidget>

#include <functional>

class QAbstractButton;

namespace scrivet {

class Appearance;
class InkLabel;
struct DashboardPageInputs;

class PermissionStatusRowView final : public QWidget {
public:
    PermissionStatusRowView(const Appearance& appearance, std::function<void()> checkAgain, QWidget* parent);
    void setRow(const PermissionStatusRow& row);
    bool granted() const { return granted_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
    bool granted_ = false;
    InkLabel* name_;
    InkLabel* caption_;
    InkLabel* unavailable_;
    QAbstractButton* checkAgain_;
};

class PermissionsSectionView final : public QWidget {
public:
    // `checkAgain` runs when a row's "Check again" is pressed.
    PermissionsSectionView(const Appearance& appearance, std::function<void()> checkAgain, QWidget* parent);
    void setSection(const PermissionsSection& section);

private:
    PermissionStatusRowView* rows_[3];
};

// The section for the settings page, alive with its reads as described above.
QWidget* makePermissionsSection(const DashboardPageInputs& inputs, QWidget* parent);

} // namespace scrivet
