#pragma once
// Whether a compositing manager runs on an X screen: the owner of the selection _NET_WM_CM_S<screen>,
// which a compositing manager holds while it runs. Without one, a window's transparent pixels show as
// black. The caller's connection is used (Qt's, in the application); xcb stays in the source.

#include <cstdint>
#include <optional>

struct xcb_connection_t;

namespace scrivet {

class X11CompositorProbe {
public:
    X11CompositorProbe(xcb_connection_t* connection, int screen);

    // Asks the server now: one round trip (the selection's atom is interned on the first call only).
    // Nullopt when the connection is broken or the server does not answer.
    std::optional<bool> compositorRunning();

private:
    xcb_connection_t* connection_;
    int screen_;
    std::uint32_t selection_ = 0; // the atom, once interned
};

// The screen that DISPLAY names (":0.1" is screen 1; none named is screen 0).
int x11DefaultScreen();

} // namespace scrivet
