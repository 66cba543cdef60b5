#pragma once
// The "Permissions" section drawn from a `PermissionsSection`: the header and one `PermissionStatusRowView`
// per permission (the status mark, the name over its caption, "Unavailable" or the row's action button
// at the end). `makePermissionsSection` makes the section for the settings page: it reads the
// permissions as it is made, asks for a fresh read, reads again every 1.5 s on the clock and whenever
// the probe announces a change; "Allow accessibility" shows the switch's outcome in the row and reads
// the permissions again; the timer, the subscription and an outcome still on its way end with the
// widget.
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
    using Act = std::function<void(PermissionStatusRow::Trailing)>;
    // `act` runs with the row's action when its button is pressed.
    PermissionStatusRowView(const Appearance& appearance, Act act, QWidget* parent);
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
    QAbstractButton* action_;
    PermissionStatusRow::Trailing trailing_ = PermissionStatusRow::Trailing::none;
};

class PermissionsSectionView final : public QWidget {
public:
    // `act` runs with a row's action when its button is pressed.
    PermissionsSectionView(const Appearance& appearance, PermissionStatusRowView::Act act, QWidget* parent);
    void setSection(const PermissionsSection& section);

private:
    PermissionStatusRowView* rows_[3];
};

// The section for the settings page, alive with its reads as described above.
QWidget* makePermissionsSection(const DashboardPageInputs& inputs, QWidget* parent);

} // namespace scrivet
