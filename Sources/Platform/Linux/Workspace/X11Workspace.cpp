/*
 * Reads which window is active and asks for another to be activated, through properties and
 * messages on the X root window. Each public query or request runs inside withDisplay on the
 * connection opened at construction, and answers empty or false when there is no connection or
 * withDisplay reports failure. Reads pass through property(), which checks type and format before
 * the small helpers decode the bytes. A true result from the activating methods means the request
 * was sent, not that the window manager has acted on it.
 */
#include "Platform/Linux/Workspace/X11Workspace.hpp"

#include "Platform/Linux/Display/X11Connection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace scrivet {

namespace {

// A property's raw items; empty when absent or of another format.
std::vector<unsigned char> property(Display* display, Window window, const char* name, Atom type, int format,
                                    unsigned long* items) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // True means "only if it exists": a name nobody has interned cannot be set on any window, so
    // None already answers the question.
    const Atom atom = XInternAtom(display, name, True);
    *items = 0;
    if (atom == None) return {};
    // The length of 1024 counts 32-bit units, so one read covers at most 1024 windows or 4096
    // bytes of text.
    const int status = XGetWindowProperty(display, window, atom, 0, 1024, False, type, &actualType, &actualFormat,
                                          &count, &remaining, &data);
    std::vector<unsigned char> bytes;
    if (status == Success && data && actualType == type && actualFormat == format) {
        // Xlib hands 32-bit items as longs.
        const std::size_t size = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        // Where long has 8 bytes, three windows take 3 * 8 = 24 bytes here, although each item
        // carries only 32 bits.
        bytes.assign(data, data + count * size);
        *items = count;
    }
    // Outside the check above, because Xlib can allocate a buffer even when the value has no items
    // or the wrong type.
    if (data) XFree(data);
    return bytes;
}

// The first item of a 32-bit property. Zero comes back as a value, distinct from an unreadable
// property, so callers test for both.
std::optional<unsigned long> cardinal(Display* display, Window window, const char* name, Atom type) {
    unsigned long items = 0;
    const auto bytes = property(display, window, name, type, 32, &items);
    if (items == 0) return std::nullopt;
    long value = 0;
    std::memcpy(&value, bytes.data(), sizeof(long));
    return static_cast<unsigned long>(value);
}

std::optional<std::string> utf8Property(Display* display, Window window, const char* name) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    unsigned long items = 0;
    const auto bytes = property(display, window, name, utf8, 8, &items);
    std::string text(bytes.begin(), bytes.end());
    // Cuts at the first zero byte, so "abc\0def" gives "abc". Text left empty counts as absent,
    // which lets callers fall through to their next source.
    if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    if (text.empty()) return std::nullopt;
    return text;
}

// The windows a property of the root lists, bottom first.
std::vector<Window> windowList(Display* display, const char* name) {
    unsigned long items = 0;
    const auto bytes = property(display, DefaultRootWindow(display), name, XA_WINDOW, 32, &items);
    std::vector<Window> windows(items);
    for (unsigned long i = 0; i < items; ++i) {
        long value = 0;
        std::memcpy(&value, bytes.data() + i * sizeof(long), sizeof(long));
        windows[i] = static_cast<Window>(value);
    }
    return windows;
}

// Asks the window manager to make `window` the active one, as a pager asks (window managers honour it).
void requestActivation(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // 2 is the source indication of a pager, which stands for a direct user action; 1 would mean
    // an ordinary application.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    // Goes to the root window with the substructure masks because that is where a window manager
    // listens for such requests; the target window itself is only named inside the event.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// The managed windows, bottom first.
std::vector<Window> managedWindows(Display* display) {
    auto windows = windowList(display, "_NET_CLIENT_LIST_STACKING");
    // This list is in mapping order, oldest first, so without stacking information a walk from the
    // end meets the newest window first.
    if (windows.empty()) windows = windowList(display, "_NET_CLIENT_LIST");
    return windows;
}

} // namespace

X11Workspace::X11Workspace(const char* display) : connection_(X11Connection::open(display)) {}

X11Workspace::~X11Workspace() = default;

// Follows the active window to its process id, and answers none when either is missing. The
// identifier comes from the GTK property, then the KDE one, then the window class, so it may
// merely repeat the name or stay empty.
std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    if (!connection_) return std::nullopt;
    std::optional<RunningApplication> app;
    const bool answered = connection_->withDisplay([&](Display* x) {
        const auto active = cardinal(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (!active || *active == None) return;
        const Window window = static_cast<Window>(*active);
        const auto pid = cardinal(x, window, "_NET_WM_PID", XA_CARDINAL);
        if (!pid || *pid == 0) return;
        RunningApplication found{.pid = static_cast<std::int32_t>(*pid)};
        XClassHint hint{};
        if (XGetClassHint(x, window, &hint)) {
            if (hint.res_class && *hint.res_class) found.localizedName = std::string(hint.res_class);
            // Xlib allocates the two strings separately, and the caller owns both.
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        found.bundleIdentifier = utf8Property(x, window, "_GTK_APPLICATION_ID");
        if (!found.bundleIdentifier) found.bundleIdentifier = utf8Property(x, window, "_KDE_NET_WM_DESKTOP_FILE");
        if (!found.bundleIdentifier) found.bundleIdentifier = found.localizedName;
        app = std::move(found);
    });
    // A window that went away between two reads.
    if (!answered) return std::nullopt;
    return app;
}

// Walks the managed windows from the top down, so the process's uppermost window is chosen: with
// windows of processes 7, 9, 7 from the bottom, activating 7 picks the last. Windows without a
// process id are skipped.
bool X11Workspace::activate(const RunningApplication& application) {
    if (!connection_ || application.pid <= 0) return false;
    bool sent = false;
    const bool answered = connection_->withDisplay([&](Display* x) {
        const auto windows = managedWindows(x);
        for (auto window = windows.rbegin(); window != windows.rend(); ++window) {
            const auto pid = cardinal(x, *window, "_NET_WM_PID", XA_CARDINAL);
            if (!pid || static_cast<std::int32_t>(*pid) != application.pid) continue;
            requestActivation(x, *window);
            sent = true;
            return;
        }
    });
    return answered && sent;
}

// Unlike frontmostApplication(), keeps the window when its process id is missing or zero; the pid
// field is then left at its default.
ActiveWindow X11Workspace::activeWindow() {
    ActiveWindow found;
    if (!connection_) return found;
    const bool answered = connection_->withDisplay([&](Display* x) {
        const auto active = cardinal(x, DefaultRootWindow(x), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (!active || *active == None) return;
        found.window = static_cast<std::uint64_t>(*active);
        if (const auto pid = cardinal(x, static_cast<Window>(*active), "_NET_WM_PID", XA_CARDINAL); pid && *pid != 0) {
            found.pid = static_cast<std::int32_t>(*pid);
        }
    });
    // A window that went away between two reads.
    if (!answered) return {};
    return found;
}

bool X11Workspace::activateWindow(std::uint64_t window) {
    if (!connection_ || window == 0) return false;
    bool sent = false;
    const bool answered = connection_->withDisplay([&](Display* x) {
        const auto windows = managedWindows(x);
        // The number may come from an earlier activeWindow() call and the window may have closed
        // since; only one the window manager still lists gets a request.
        if (std::find(windows.begin(), windows.end(), static_cast<Window>(window)) == windows.end()) return;
        requestActivation(x, static_cast<Window>(window));
        sent = true;
    });
    // Both are needed: sent is set inside the callback, before withDisplay has told whether the
    // exchange succeeded.
    return answered && sent;
}

} // namespace scrivet
