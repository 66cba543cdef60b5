#pragma once
// The workspace seam: which application is in front.

#include <cstdint>
#include <optional>
#include <string>

namespace scrivet {

struct RunningApplication {
    std::int32_t pid = 0;
    // The desktop-entry identifier, else the window's class; absent when neither is known.
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    bool operator==(const RunningApplication&) const = default;
};

// The active window and its process, read together.
struct ActiveWindow {
    std::optional<std::uint64_t> window; // the desktop's id of the window; absent where windows have none
    std::optional<std::int32_t> pid;
    bool operator==(const ActiveWindow&) const = default;
};

// Thread safety: every member may be called from any thread.
class Workspace {
public:
    virtual ~Workspace();
    // The application of the active window; absent when no window is active or its process is unknown.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Asks for the application's topmost window to become the active one; false when it has no window
    // here (or the desktop cannot say). The window manager may still refuse.
    virtual bool activate(const RunningApplication&) { return false; }
    // The active window with its process. Where windows have no id, the frontmost application's
    // process alone.
    virtual ActiveWindow activeWindow();
    // Asks for this window to become the active one; false when it no longer exists (or the desktop
    // cannot say). The window manager may still refuse.
    virtual bool activateWindow(std::uint64_t) { return false; }
};

} // namespace scrivet
