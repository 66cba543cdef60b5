/*
 * Gates each opening on sign-in, then sets the page before showing the window.
 */
#include "ScrivetMac/Dashboard/Dashboard.hpp"

#include <utility>

namespace scrivet {

Dashboard::Dashboard(DashboardHost& host, WindowFactory makeWindow, bool demoLaunch)
    : host_(host), makeWindow_(std::move(makeWindow)), demoLaunch_(demoLaunch) {}

void Dashboard::openDashboard(std::optional<DashboardSection> section, std::optional<std::string> highlightTerm) {
    if (!host_.isSignedIn() && !demoLaunch_) {
        host_.openSignIn();
        return;
    }
    router_.open(section, std::move(highlightTerm));
    // The router has already moved, so a new window is built over the requested page; a factory
    // that returns null is tried again next time.
    if (!window_ && makeWindow_) window_ = makeWindow_(router_);
    if (window_) window_->present();
    host_.presentNamePromptIfNeeded();
}

void Dashboard::closeWindow() {
    if (window_) window_->close();
}

} // namespace scrivet
