#pragma once
// A connection of our own to the X server, with the errors of its requests trapped instead of ending
// the process (Xlib's default), so that a window that vanished between two requests is a failed
// read, not a crash. Xlib's headers stay in the sources: X11 macros break other code.

#include <functional>
#include <memory>
#include <mutex>

struct _XDisplay;

namespace scrivet {

// Thread safety: withDisplay() may be called from any thread; it serializes the connection's use.
class X11Connection {
public:
    // The display named by `name`, or by DISPLAY when null; null when it cannot be opened.
    static std::unique_ptr<X11Connection> open(const char* name = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Runs `work` on the connection, then waits until the server has handled its requests; false when
    // one of them failed.
    bool withDisplay(const std::function<void(_XDisplay*)>& work);

private:
    explicit X11Connection(_XDisplay* display);
    _XDisplay* display_;
    std::mutex mutex_;
};

} // namespace scrivet
