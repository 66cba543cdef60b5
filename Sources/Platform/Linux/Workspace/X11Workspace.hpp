#pragma once
// The frontmost application on X11: the active window (_NET_ACTIVE_WINDOW) and its process
// (_NET_WM_PID); and the activation of another process's window.

#include "Platform/Workspace/Workspace.hpp"

#include <memory>

namespace scrivet {

class X11Connection;

// Thread safety: frontmostApplication() may be called from any thread.
class X11Workspace final : public Workspace {
public:
    // Over a connection of its own to `display` (DISPLAY when null); no application without one.
    explicit X11Workspace(const char* display = nullptr);
    ~X11Workspace() override;

    // The bundle identifier is the window's desktop-entry id (_GTK_APPLICATION_ID,
    // _KDE_NET_WM_DESKTOP_FILE), else its WM_CLASS class; the name is the WM_CLASS class.
    std::optional<RunningApplication> frontmostApplication() override;
    // The topmost managed window of the process (_NET_CLIENT_LIST_STACKING, _NET_WM_PID) is asked for
    // through _NET_ACTIVE_WINDOW, as a pager asks.
    bool activate(const RunningApplication& application) override;
    // _NET_ACTIVE_WINDOW and that window's _NET_WM_PID, read in one go.
    ActiveWindow activeWindow() override;
    // Asked through _NET_ACTIVE_WINDOW, as a pager asks; false when the window is not managed here.
    bool activateWindow(std::uint64_t window) override;

private:
    std::unique_ptr<X11Connection> connection_;
};

} // namespace scrivet
