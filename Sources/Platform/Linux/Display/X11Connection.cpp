#include "Platform/Linux/Display/X11Connection.hpp"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace scrivet {

namespace {

// Our connections, each with whether a request failed since its work began. Xlib's error handler is
// one for the process: errors of other connections go on to the handler that was there before.
struct ErrorTrap {
    std::mutex mutex;
    std::map<Display*, bool> failed;
    XErrorHandler previous = nullptr;
};

ErrorTrap& trap() {
    static ErrorTrap instance;
    return instance;
}

int trapError(Display* display, XErrorEvent* event) {
    ErrorTrap& errors = trap();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(errors.mutex);
        const auto found = errors.failed.find(display);
        if (found != errors.failed.end()) {
            found->second = true;
            return 0;
        }
        previous = errors.previous;
    }
    return previous ? previous(display, event) : 0;
}

} // namespace

std::unique_ptr<X11Connection> X11Connection::open(const char* name) {
    Display* display = XOpenDisplay(name);
    if (!display) return nullptr;
    static std::once_flag installed;
    std::call_once(installed, [] { trap().previous = XSetErrorHandler(trapError); });
    {
        std::lock_guard lock(trap().mutex);
        trap().failed[display] = false;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::X11Connection(_XDisplay* display) : display_(display) {}

X11Connection::~X11Connection() {
    {
        std::lock_guard lock(trap().mutex);
        trap().failed.erase(display_);
    }
    XCloseDisplay(display_);
}

bool X11Connection::withDisplay(const std::function<void(_XDisplay*)>& work) {
    std::lock_guard lock(mutex_);
    {
        std::lock_guard errors(trap().mutex);
        trap().failed[display_] = false;
    }
    work(display_);
    XSync(display_, False);
    std::lock_guard errors(trap().mutex);
    return !trap().failed[display_];
}

} // namespace scrivet
