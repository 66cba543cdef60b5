#include "Platform/Linux/KeySynth/XTestKeySynthesizer.hpp"

#include "Platform/Linux/Display/X11Connection.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace scrivet {

namespace {

// The key that types `keysym` unshifted in the active group, else in any group, else any key that
// carries it.
KeyCode keycodeTyping(Display* display, KeySym keysym) {
    int minCode = 0;
    int maxCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    XkbStateRec state{};
    const int active = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int group = 0; group < XkbNumKbdGroups; ++group) {
            if ((pass == 0) != (group == active)) continue;
            for (int code = minCode; code <= maxCode; ++code)
                if (XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), group, 0) == keysym)
                    return static_cast<KeyCode>(code);
        }
    }
    return XKeysymToKeycode(display, keysym);
}

// Releases every key that is down now: the modifiers, which would change the synthesized keys, and any
// other key, such as the last key of the shortcut that stopped the take. While that key is down the
// shortcut's owner holds the keyboard grabbed, and keys synthesized then reach it, not the focused
// window.
void releaseHeldKeys(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (int code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(display, static_cast<unsigned>(code), False, CurrentTime);
}

} // namespace

XTestKeySynthesizer::XTestKeySynthesizer(const char* display) : connection_(X11Connection::open(display)) {
    if (!connection_) return;
    connection_->withDisplay([&](Display* x) {
        int event = 0, error = 0, major = 0, minor = 0;
        hasXTest_ = XTestQueryExtension(x, &event, &error, &major, &minor);
    });
}

XTestKeySynthesizer::~XTestKeySynthesizer() = default;

bool XTestKeySynthesizer::isAvailable() const { return connection_ && hasXTest_; }

bool XTestKeySynthesizer::postCommandShortcut(char letter) {
    if (!isAvailable() || letter < 'a' || letter > 'z') return false;
    bool posted = false;
    const bool clean = connection_->withDisplay([&](Display* x) {
        const KeyCode key = keycodeTyping(x, static_cast<KeySym>(XK_a + (letter - 'a')));
        const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
        if (key == 0 || control == 0) return;
        releaseHeldKeys(x);
        posted = XTestFakeKeyEvent(x, control, True, CurrentTime) && XTestFakeKeyEvent(x, key, True, CurrentTime) &&
                 XTestFakeKeyEvent(x, key, False, CurrentTime) && XTestFakeKeyEvent(x, control, False, CurrentTime);
    });
    return posted && clean;
}

bool XTestKeySynthesizer::postReturn() {
    if (!isAvailable()) return false;
    bool posted = false;
    const bool clean = connection_->withDisplay([&](Display* x) {
        const KeyCode key = XKeysymToKeycode(x, XK_Return);
        if (key == 0) return;
        releaseHeldKeys(x);
        posted = XTestFakeKeyEvent(x, key, True, CurrentTime) && XTestFakeKeyEvent(x, key, False, CurrentTime);
    });
    return posted && clean;
}

} // namespace scrivet
