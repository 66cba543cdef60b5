#include "Platform/Linux/X11/X11PointerMonitor.hpp"

#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <xcb/xcb.h>

#include <cstdlib>

namespace scrivet {

namespace {

const Log& pointerLog() {
    static const Log instance("com.scrivet.mac", "pointer");
    return instance;
}

} // namespace

X11PointerMonitor::X11PointerMonitor(Clock& clock, MainQueue& mainQueue, const char* display)
    : clock_(clock), mainQueue_(mainQueue) {
    int screenNumber = 0;
    connection_ = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem > 0) root_ = screens.data->root;
}

X11PointerMonitor::~X11PointerMonitor() {
    stop();
    if (connection_) xcb_disconnect(connection_);
}

void X11PointerMonitor::start(std::function<void(PointerLocation)> onMove) {
    sequence_.assertOnSequence("X11PointerMonitor::start");
    onMove_ = std::move(onMove);
    if (timer_) return;
    last_.reset();
    timer_ = clock_.schedule(interval, interval, mainQueue_, [this] { poll(); });
}

void X11PointerMonitor::stop() {
    sequence_.assertOnSequence("X11PointerMonitor::stop");
    if (timer_) timer_->cancel();
    timer_.reset();
    onMove_ = nullptr;
}

std::optional<PointerLocation> X11PointerMonitor::query() {
    if (root_ == 0 || xcb_connection_has_error(connection_)) return std::nullopt;
    const auto cookie = xcb_query_pointer(connection_, root_);
    const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(connection_, cookie, nullptr), &std::free);
    if (!reply) return std::nullopt;
    // On another screen of the display the pointer has no place on ours.
    if (!reply->same_screen) return std::nullopt;
    return PointerLocation{double(reply->root_x), double(reply->root_y)};
}

void X11PointerMonitor::poll() {
    const auto location = query();
    if (!location) {
        if (!failureLogged_) {
            failureLogged_ = true;
            pointerLog().error("the X server does not tell where the pointer is; the command bar cannot follow it");
        }
        return;
    }
    if (location == last_) return;
    last_ = location;
    if (onMove_) onMove_(*location);
}

} // namespace scrivet
