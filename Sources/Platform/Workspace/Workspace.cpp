/*
 * Anchors the destructor and supplies the default active-window answer, which leaves the window id
 * absent.
 */
#include "Platform/Workspace/Workspace.hpp"

namespace scrivet {

Workspace::~Workspace() = default;

ActiveWindow Workspace::activeWindow() {
    ActiveWindow active;
    if (auto app = frontmostApplication()) active.pid = app->pid;
    return active;
}

} // namespace scrivet
