#pragma once
// The dashboard window until its pages arrive: titled "Dashboard", 1040 × 680 and centred at first,
// or where the user last left it (the frame saved under "ScrivetDashboard", written half a second
// after the last move or resize). It shows the router's page and highlighted term and offers
// signing out; closing only hides it.
//
// Thread safety: main thread only.

#include "ScrivetMac/Shell/Dashboard.hpp"

#include <memory>

class QWidget;

namespace scrivet {

class UserDefaults;

class DashboardPlaceholderWindow final : public DashboardWindow {
public:
    static constexpr int contentWidth = 1040;
    static constexpr int contentHeight = 680;

    // `defaults` keeps the frame; none keeps nothing. The router, the actions and the defaults must
    // outlive the window.
    DashboardPlaceholderWindow(DashboardRouter& router, const DashboardActions& actions, UserDefaults* defaults);
    ~DashboardPlaceholderWindow() override;

    void present() override;
    void close() override;

    QWidget* widget() const;

private:
    class View;
    std::unique_ptr<View> view_;
};

} // namespace scrivet
