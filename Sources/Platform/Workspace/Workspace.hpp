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

// Thread safety: every member may be called from any thread.
class Workspace {
public:
    virtual ~Workspace();
    // The application of the active window; absent when no window is active or its process is unknown.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Asks for the application's topmost window to become the active one; false when it has no window
    // here (or the desktop cannot say). The window manager may still refuse.
    virtual bool activate(const RunningApplication&) { return false; }
};

} // namespace scrivet
