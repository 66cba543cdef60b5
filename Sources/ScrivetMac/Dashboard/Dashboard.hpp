#pragma once
// The dashboard window's opening rules: the one window of the process, built at the first opening
// that passes the sign-in gate and kept afterwards (closing only hides it), the router's page and
// highlighted term, and the name prompt checked after every opening.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardRouter.hpp"
#include "ScrivetMac/Dashboard/DashboardSection.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// The window that hosts the dashboard's view. Made once; hiding keeps it (and its view) for the next
// opening.
class DashboardWindow {
public:
    virtual ~DashboardWindow() = default;
    // Brings the application forward, ignoring other applications, and the window to the front as the
    // key window.
    virtual void present() = 0;
    // Orders the window out.
    virtual void close() = 0;
};

// What opening the dashboard uses of the application.
class DashboardHost {
public:
    virtual ~DashboardHost() = default;
    virtual bool isSignedIn() const = 0;
    virtual void openSignIn() = 0;
    virtual void presentNamePromptIfNeeded() = 0;
};

class Dashboard {
public:
    // Builds the window over the router: the frame saved under "ScrivetDashboard", else 1040 × 680
    // centred.
    using WindowFactory = std::function<std::unique_ptr<DashboardWindow>(DashboardRouter&)>;

    // `demoLaunch`: the process was started with "--demo", which opens the dashboard without a session.
    // The host must outlive the dashboard.
    Dashboard(DashboardHost& host, WindowFactory makeWindow, bool demoLaunch);

    // Signed out (and no demo launch): sign-in opens and the router stays as it was. Otherwise a given
    // section becomes the router's (none keeps the page), the term replaces the highlight (none clears
    // it), the window is built when there is none, brought forward, and the name prompt is checked.
    void openDashboard(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm);
    // Orders the window out when there is one; it stays for the next opening.
    void closeWindow();

    bool hasWindow() const { return window_ != nullptr; }
    DashboardRouter& router() { return router_; }
    const DashboardRouter& router() const { return router_; }

    // The command-line argument of a demo launch.
    static constexpr std::string_view demoArgument = "--demo";
    // The name the window's frame is saved under.
    static constexpr std::string_view frameName = "ScrivetDashboard";

private:
    DashboardHost& host_;
    WindowFactory makeWindow_;
    bool demoLaunch_;
    DashboardRouter router_;
    std::unique_ptr<DashboardWindow> window_;
};

} // namespace scrivet
