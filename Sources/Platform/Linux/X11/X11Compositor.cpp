/*
 * Looks up the owner of one named selection to tell whether a compositing manager is active, and
 * reads the default screen from the display name. The probe borrows its connection and does not
 * close it. A missing answer stays distinct from a plain no.
 */
#include "Platform/Linux/X11/X11Compositor.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace scrivet {

X11CompositorProbe::X11CompositorProbe(xcb_connection_t* connection, int screen)
    : connection_(connection), screen_(screen) {}

std::optional<bool> X11CompositorProbe::compositorRunning() {
    if (connection_ == nullptr || xcb_connection_has_error(connection_)) return std::nullopt;
    if (selection_ == 0) {
        // Screen 1 gives _NET_WM_CM_S1. A failed lookup leaves selection_ at 0, so the next call
        // tries again.
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen_);
        const auto cookie = xcb_intern_atom(connection_, 0, std::uint16_t(name.size()), name.c_str());
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_, cookie, nullptr), &std::free);
        if (!reply) return std::nullopt;
        selection_ = reply->atom;
    }
    const auto cookie = xcb_get_selection_owner(connection_, selection_);
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(connection_, cookie, nullptr), &std::free);
    if (!reply) return std::nullopt;
    return reply->owner != XCB_NONE;
}

int x11DefaultScreen() {
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    // Zero means the name did not parse, and host was then not allocated.
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) return 0;
    std::free(host);
    return screen;
}

} // namespace scrivet
