/*
 * Turns X key events into shortcut callbacks on the main queue. setUp() opens the connection,
 * selects the events and starts run(), which passes them through handle() to keyEvent() or
 * rawKeyEvent(); these consult tables in Impl and hand results to post(). Registration runs on the
 * caller's thread over the same connection, edits the grab table under the mutex and then wakes
 * the loop, because reading replies can pull events into xcb's queue, where poll() does not see
 * them. On teardown the grabs go first, then the thread, then the connection.
 */
#include "Platform/Linux/X11/X11GlobalShortcuts.hpp"

#include "Platform/Linux/X11/X11KeyMap.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <xcb/xcb.h>
#include <xcb/xinput.h>
// xkb.h names a field `explicit`, a C++ keyword.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace scrivet {
namespace {

const Log& x11Log() {
    static const Log log("com.scrivet.mac", "hotkey");
    return log;
}

struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

// The handlers of one setHandlers() call; work queued for an older set finds it gone and is dropped.
struct Delivery {
    GlobalShortcutHandlers handlers;
};

struct Grab {
    xcb_keycode_t keycode = 0;
    std::uint16_t mask = 0;
};

} // namespace

struct X11GlobalShortcuts::Impl {
    Clock& clock;
    MainQueue& mainQueue;
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    xkb_context* context = nullptr;
    std::int32_t deviceId = -1;
    std::uint8_t xkbEventBase = 0;
    std::uint8_t xinputOpcode = 0;
    bool xinput22 = false;
    bool xtest = false;
    std::array<int, 2> wakePipe{-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> watchModifiers{false};
    std::atomic<bool> monitorKeys{false};
    std::atomic<bool> untrustedLogged{false};

    // Under `mutex`: the grabs, the handlers, the modifier keys' keycodes.
    std::mutex mutex;
    std::map<std::uint32_t, Grab> grabs;
    std::shared_ptr<Delivery> delivery;
    // Entry i belongs to X11KeyMap::modifierKeys()[i]. A key the layout lacks stays 0, which no
    // key event carries, as X keycodes start at 8.
    std::array<xcb_keycode_t, 6> modifierKeycodes{};
    std::array<bool, 256> isModifierKeycode{};
    // Bit i stands for entry i of modifierKeycodes: the first and fourth keys held give 1 | 8 = 9.
    std::uint32_t heldModifiers = 0; // event thread only
    std::map<xcb_keycode_t, std::uint32_t> pressed; // event thread only: the chords down, by keycode

    Impl(Clock& c, MainQueue& q) : clock(c), mainQueue(q) {}

    // The flag is set before the wake so that the loop sees it when poll() returns, and the pipe
    // and connection go only after the join because the thread uses both. A setUp() that failed
    // midway also ends here, so each resource is tested before its release.
    ~Impl() {
        if (thread.joinable()) {
            stopping = true;
            wake();
            thread.join();
        }
        for (const int fd : wakePipe)
            if (fd >= 0) ::close(fd);
        if (context) xkb_context_unref(context);
        if (conn) xcb_disconnect(conn);
    }

    // The pipe is non-blocking, so a full one makes the write fail at once. That loses nothing,
    // since the unread bytes already wake poll().
    void wake() const {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(wakePipe[1], &byte, 1);
    }

    // Compiled afresh from the server on each call, so a layout change since the last call is
    // taken into account. Null when the keymap cannot be read; callers must check.
    KeymapPtr keymap() const {
        return KeymapPtr(xkb_x11_keymap_new_from_device(context, conn, deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS));
    }

    // Goes from the stored key code to the XKB position name, then to the keycode this keymap
    // gives that position. Results above 255 are refused because core X events and grabs carry
    // keycodes in eight bits.
    static std::optional<xcb_keycode_t> keycodeOf(xkb_keymap* map, std::uint32_t keyCode) {
        const auto name = X11KeyMap::xkbKeyName(keyCode);
        if (!map || !name) return std::nullopt;
        const auto code = xkb_keymap_key_by_name(map, std::string(*name).c_str());
        if (code == XKB_KEYCODE_INVALID || code > 255) return std::nullopt;
        return xcb_keycode_t(code);
    }

    // The keycodes of the six modifier keys and of every key whose first keysym is a modifier.
    void readModifierKeys() {
        const auto map = keymap();
        if (!map) return;
        std::array<xcb_keycode_t, 6> codes{};
        std::array<bool, 256> modifiers{};
        const auto keys = X11KeyMap::modifierKeys();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto code = xkb_keymap_key_by_name(map.get(), std::string(keys[i].xkbName).c_str());
            if (code != XKB_KEYCODE_INVALID && code <= 255) {
                codes[i] = xcb_keycode_t(code);
                modifiers[code] = true;
            }
        }
        // The first level of the first layout is the key's plain symbol. This catches modifiers
        // outside the six, such as Shift, and keys remapped to a modifier, so that the key-down
        // monitor leaves them out.
        for (xkb_keycode_t code = xkb_keymap_min_keycode(map.get()); code <= xkb_keymap_max_keycode(map.get()) && code < 256; ++code) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(map.get(), code, 0, 0, &syms) < 1) continue;
            const auto sym = syms[0];
            const bool modifier = (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) ||
                                  (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Last_Group_Lock) ||
                                  sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
            if (modifier) modifiers[code] = true;
        }
        // The server has been asked by now, so the lock covers just the copy. Both tables change
        // together, and rawKeyEvent() cannot see one new and one old.
        std::lock_guard lock(mutex);
        modifierKeycodes = codes;
        isModifierKeycode = modifiers;
    }

    template <class F>
    void post(F deliver) {
        // Queued work holds a weak reference while Impl owns the lasting strong one: once
        // setHandlers() replaces the set, or Impl is destroyed, the lock fails and the event is
        // dropped. A successful lock keeps the handlers alive while one runs.
        std::weak_ptr<Delivery> target;
        {
            std::lock_guard lock(mutex);
            target = delivery;
        }
        mainQueue.post([target = std::move(target), deliver = std::move(deliver)] {
            if (const auto alive = target.lock()) deliver(alive->handlers);
        });
    }

    void keyEvent(const xcb_key_press_event_t& event, bool press) {
        // Looked up by keycode alone, since the modifiers may already be up when the key is let
        // go.
        if (!press) return releaseChord(event.detail);
        std::optional<std::uint32_t> id;
        {
            std::lock_guard lock(mutex);
            // Lock bits are dropped from the event's state before comparing: Control with Caps
            // Lock on still matches a grab made for Control. The match is otherwise exact, so
            // Control with Shift does not.
            const std::uint16_t relevant = X11KeyMap::shiftMask | X11KeyMap::controlMask | X11KeyMap::mod1Mask |
                                           X11KeyMap::mod4Mask;
            for (const auto& [gid, grab] : grabs)
                if (grab.keycode == event.detail && grab.mask == (event.state & relevant)) id = gid;
        }
        if (!id) return;
        // Keeping the id lets the release reach the same shortcut even if it is unregistered while
        // the key is down. A repeat just writes the entry again.
        pressed[event.detail] = *id;
        // The chord's press made the grab active: while it holds, the focused window is told it lost
        // the keyboard, and a GTK application then reports no focused element until the key is up.
        // It is let go at once, the release coming from the raw key events; a repeat grabs again.
        if (xinput22) {
            // Without raw events the grab's own key release is the sole sign of the chord's end,
            // so the grab is then kept. The flush sends the request now instead of leaving it in
            // xcb's buffer.
            xcb_ungrab_keyboard(conn, event.time);
            xcb_flush(conn);
        }
        deliverChord(*id, true);
    }

    void deliverChord(std::uint32_t id, bool press) {
        post([id, press](const GlobalShortcutHandlers& h) {
            if (h.hotKey) h.hotKey(id, press);
        });
    }

    // The release of the chord pressed on `code`, if one is: from the grab's release or, once the grab
    // was let go, from the raw key events, whichever comes first.
    void releaseChord(xcb_keycode_t code) {
        const auto it = pressed.find(code);
        if (it == pressed.end()) return;
        const auto id = it->second;
        // Erased before delivery, so the second of the two sources finds nothing and the chord
        // gets one release.
        pressed.erase(it);
        deliverChord(id, false);
    }

    // Serves three purposes in turn: ends a chord on release, follows the six modifier keys, and
    // reports other key presses. A key among the six returns from the loop, so it never reaches
    // the key-down monitor.
    void rawKeyEvent(const xcb_input_raw_key_press_event_t& event, bool press) {
        const double at = double(clock.uptimeNanos()) / 1e9;
        const auto code = xcb_keycode_t(event.detail);
        if (!press) releaseChord(code);
        std::array<xcb_keycode_t, 6> codes;
        bool modifier;
        {
            std::lock_guard lock(mutex);
            codes = modifierKeycodes;
            modifier = isModifierKeycode[code];
        }
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (codes[i] != code) continue;
            // LCTL (entry 0) down makes held 1, RALT (entry 3) then makes it 9, and letting LCTL
            // go leaves 8.
            const std::uint32_t bit = 1u << i;
            const std::uint32_t held = press ? (heldModifiers | bit) : (heldModifiers & ~bit);
            if (held == heldModifiers) return; // the key's state did not change
            // Updated even while nobody watches, so that the first change reported after
            // startModifierWatch() already counts the keys seen going down before it.
            heldModifiers = held;
            if (!watchModifiers) return;
            const auto keyCode = X11KeyMap::modifierKeys()[i].keyCode;
            const auto flags = X11KeyMap::flagsOfHeld(held);
            post([keyCode, flags, at](const GlobalShortcutHandlers& h) {
                if (h.modifiersChanged) h.modifiersChanged(keyCode, flags, at);
            });
            return;
        }
        if (press && !modifier && monitorKeys)
            post([](const GlobalShortcutHandlers& h) {
                if (h.keyDown) h.keyDown();
            });
    }

    void handle(const xcb_generic_event_t& event) {
        const auto type = event.response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            keyEvent(reinterpret_cast<const xcb_key_press_event_t&>(event), type == XCB_KEY_PRESS);
        } else if (type == XCB_GE_GENERIC) {
            const auto& ge = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
            if (ge.extension != xinputOpcode) return;
            if (ge.event_type == XCB_INPUT_RAW_KEY_PRESS || ge.event_type == XCB_INPUT_RAW_KEY_RELEASE)
                rawKeyEvent(reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event),
                            ge.event_type == XCB_INPUT_RAW_KEY_PRESS);
        } else if (xkbEventBase != 0 && type == xkbEventBase) {
            // XKB uses one event code for all its events and puts the kind in the second byte. A
            // new keyboard or map can move the modifiers, hence the reread.
            const auto subtype = reinterpret_cast<const std::uint8_t*>(&event)[1];
            if (subtype == XCB_XKB_NEW_KEYBOARD_NOTIFY || subtype == XCB_XKB_MAP_NOTIFY) readModifierKeys();
        }
    }

    void run() {
        pollfd fds[2] = {{xcb_get_file_descriptor(conn), POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        while (!stopping) {
            // Drain xcb's queue before sleeping: events read from the socket along with a reply
            // sit in memory, and poll() would not report them.
            while (auto* event = xcb_poll_for_event(conn)) {
                handle(*event);
                std::free(event);
            }
            if (xcb_connection_has_error(conn)) {
                x11Log().error("X connection lost; global shortcuts stop");
                return;
            }
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                char buffer[64];
                while (::read(wakePipe[0], buffer, sizeof buffer) > 0) {}
            }
        }
    }

    // Steps that fail return false and leave the cleanup to ~Impl(). The thread starts last, once
    // the pipe exists and the fields it reads are filled, which is why fields such as xinputOpcode
    // need no lock.
    bool setUp(const std::string& display) {
        conn = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
        if (!conn || xcb_connection_has_error(conn)) return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
        std::uint8_t firstError = 0;
        if (!xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEventBase,
                                         &firstError))
            return false;
        deviceId = xkb_x11_get_core_keyboard_device_id(conn);
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (deviceId < 0 || !context) return false;

        // A held chord repeats as presses without releases.
        free(xcb_xkb_per_client_flags_reply(
            conn,
            xcb_xkb_per_client_flags(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
        const std::uint16_t xkbEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        xcb_xkb_select_events(conn, XCB_XKB_ID_USE_CORE_KBD, xkbEvents, 0, xkbEvents, 0xff, 0xff, nullptr);

        if (const auto* ext = xcb_get_extension_data(conn, &xcb_input_id); ext && ext->present) {
            xinputOpcode = ext->major_opcode;
            auto* reply = xcb_input_xi_query_version_reply(conn, xcb_input_xi_query_version(conn, 2, 2), nullptr);
            // 2.2 and 3.0 pass, 2.1 does not; a failed query gives null and counts as absent.
            xinput22 = reply && (reply->major_version > 2 || (reply->major_version == 2 && reply->minor_version >= 2));
            free(reply);
        }
        if (const auto* ext = xcb_get_extension_data(conn, &xcb_test_id); ext && ext->present) xtest = true;
        if (xinput22) {
            // The protocol wants the mask words right behind the header; the 1 is their number, in
            // 32-bit units.
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t mask;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                   XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
            xcb_input_xi_select_events(conn, root, 1, &mask.head);
        }
        // A round trip: the selections hold before connect() returns, so no key typed after it is missed.
        free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        readModifierKeys();
        if (::pipe2(wakePipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) return false;
        thread = std::thread([this] { run(); });
        return true;
    }

    // Undoes each lock variant. The server ignores a variant this client does not hold, so this
    // also suits a registration that failed in part. The caller flushes.
    void ungrab(const Grab& grab) {
        for (const auto variant : X11KeyMap::lockVariants)
            xcb_ungrab_key(conn, grab.keycode, root, std::uint16_t(grab.mask | variant));
    }
};

std::unique_ptr<X11GlobalShortcuts> X11GlobalShortcuts::connect(Clock& clock, MainQueue& mainQueue, const std::string& display) {
    auto impl = std::make_unique<Impl>(clock, mainQueue);
    if (!impl->setUp(display)) {
        x11Log().notice("no X server with the XKB extension" + (display.empty() ? std::string() : " at " + display));
        return nullptr;
    }
    return std::unique_ptr<X11GlobalShortcuts>(new X11GlobalShortcuts(std::move(impl)));
}

X11GlobalShortcuts::X11GlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Ungrabs and flushes while the connection is still open; impl_ is destroyed afterwards and stops
// the thread. Emptying the table first keeps chords pressed in between from matching.
X11GlobalShortcuts::~X11GlobalShortcuts() {
    std::map<std::uint32_t, Grab> grabs;
    {
        std::lock_guard lock(impl_->mutex);
        grabs.swap(impl_->grabs);
    }
    for (const auto& [id, grab] : grabs) impl_->ungrab(grab);
    xcb_flush(impl_->conn);
}

void X11GlobalShortcuts::setHandlers(GlobalShortcutHandlers handlers) {
    auto delivery = std::make_shared<Delivery>(Delivery{std::move(handlers)});
    std::lock_guard lock(impl_->mutex);
    impl_->delivery = std::move(delivery);
}

int X11GlobalShortcuts::registerHotKey(std::uint32_t id, const KeyChord& chord) {
    // An id has one chord at most: the old one goes first, and stays gone if the new one fails.
    unregisterHotKey(id);
    const auto map = impl_->keymap();
    const auto keycode = Impl::keycodeOf(map.get(), chord.keyCode);
    if (!keycode) return -1;
    const Grab grab{*keycode, X11KeyMap::modifierMask(chord.modifiers)};
    std::array<xcb_void_cookie_t, std::size(X11KeyMap::lockVariants)> cookies;
    for (std::size_t i = 0; i < cookies.size(); ++i)
        cookies[i] = xcb_grab_key_checked(impl_->conn, 1, impl_->root, std::uint16_t(grab.mask | X11KeyMap::lockVariants[i]),
                                          grab.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    int status = 0;
    for (const auto cookie : cookies)
        if (auto* error = xcb_request_check(impl_->conn, cookie)) {
            // The first error wins: results 10, 0, 10 return 10. The loop goes on regardless, so
            // that each cookie is checked and each error freed.
            if (status == 0) status = error->error_code;
            free(error);
        }
    if (status != 0) {
        // All or nothing: a chord grabbed for only some lock states would work or not depending on
        // Caps Lock.
        impl_->ungrab(grab);
    } else {
        std::lock_guard lock(impl_->mutex);
        impl_->grabs[id] = grab;
    }
    xcb_flush(impl_->conn);
    impl_->wake(); // checking the requests may have queued events the event thread has not seen
    return status;
}

void X11GlobalShortcuts::unregisterHotKey(std::uint32_t id) {
    std::optional<Grab> grab;
    {
        std::lock_guard lock(impl_->mutex);
        if (const auto it = impl_->grabs.find(id); it != impl_->grabs.end()) {
            grab = it->second;
            impl_->grabs.erase(it);
        }
    }
    if (!grab) return;
    impl_->ungrab(*grab);
    xcb_flush(impl_->conn);
}

bool X11GlobalShortcuts::isTrusted() {
    const bool trusted = impl_->xinput22 && impl_->xtest;
    // There is no prompt that could grant more: asking only says what is missing, once.
    if (!trusted && !impl_->untrustedLogged.exchange(true))
        x11Log().notice(std::string("the hold-to-talk key needs XInput 2.2 and XTest; missing:") +
                        (impl_->xinput22 ? "" : " XInput 2.2") + (impl_->xtest ? "" : " XTest"));
    return trusted;
}

// Asks the server for nothing, as the raw key events were selected in setUp(); the flag only lets
// rawKeyEvent() report them. XTest is not required here, unlike in isTrusted().
bool X11GlobalShortcuts::startModifierWatch() {
    if (!impl_->xinput22) return false;
    impl_->watchModifiers = true;
    return true;
}

void X11GlobalShortcuts::setKeyDownMonitor(bool enabled) { impl_->monitorKeys = enabled; }

namespace {
// The replies read on the main thread may bring events along that the event thread has not been woken for.
struct WakeAtEnd {
    const X11GlobalShortcuts::Impl& impl;
    ~WakeAtEnd() { impl.wake(); }
};
} // namespace

std::optional<std::uint32_t> X11GlobalShortcuts::storedKeyCode(std::uint32_t nativeKeyCode) {
    // Declared first and so destroyed last: the wake follows all the server traffic of the method.
    WakeAtEnd wakeAtEnd{*impl_};
    const auto map = impl_->keymap();
    if (!map || nativeKeyCode < xkb_keymap_min_keycode(map.get()) || nativeKeyCode > xkb_keymap_max_keycode(map.get()))
        return std::nullopt;
    const char* name = xkb_keymap_key_get_name(map.get(), nativeKeyCode);
    if (!name) return std::nullopt;
    // Zero is a valid answer (position AC01), so callers must test for presence, not for a nonzero
    // value.
    return X11KeyMap::keyCodeOfXkbName(name);
}

std::optional<std::string> X11GlobalShortcuts::layoutText(std::uint32_t keyCode) {
    WakeAtEnd wakeAtEnd{*impl_};
    const auto map = impl_->keymap();
    const auto keycode = Impl::keycodeOf(map.get(), keyCode);
    if (!keycode) return std::nullopt;
    const StatePtr state(xkb_x11_state_new_from_device(map.get(), impl_->conn, impl_->deviceId));
    const auto layout = state ? xkb_state_key_get_layout(state.get(), *keycode) : 0;
    const xkb_keysym_t* syms = nullptr;
    if (layout == XKB_LAYOUT_INVALID || xkb_keymap_key_get_syms_by_level(map.get(), *keycode, layout, 0, &syms) < 1)
        return std::nullopt;
    char buffer[64];
    // The size counts the closing zero byte: "a" gives 2 and yields one byte, "é" gives 3 and
    // yields two. Zero means no text, a negative size a buffer too small.
    const int size = xkb_keysym_to_utf8(syms[0], buffer, sizeof buffer);
    if (size <= 1) return std::nullopt; // no text (a dead key, a function key)
    return std::string(buffer, std::size_t(size - 1));
}

} // namespace scrivet
