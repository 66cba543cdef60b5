#pragma once
// The key events of the application's own windows as a shortcut recorder reads them: a key press as
// the stored key code of its position (from the event's native scan code, the X keycode, through the
// shortcut seam) with Carbon modifier bits (Ctrl ⌘, Shift ⇧, Alt ⌥, Super ⌃), so a recorded chord
// takes its stored form at once; and the local key monitor, an application-wide event filter that
// hands a recorder every key press and modifier change and takes them from the widgets below, and
// tells it when a window is about to close. Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Settings/ShortcutRecorderField.hpp"

#include <QtCore/QObject>
#include <QtCore/Qt>

#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;

namespace scrivet {

using StoredKeyCode = std::function<std::optional<std::uint32_t>(std::uint32_t nativeKeyCode)>;

// The Carbon bits of Qt's modifiers; the keypad and group-switch flags are dropped.
std::uint32_t carbonModifiers(Qt::KeyboardModifiers modifiers);
// The Carbon bit a modifier key holds (either Ctrl, Shift, Alt or Super key); 0 for any other key.
std::uint32_t modifierKeyBit(int qtKey);
// A press of a key that is not a modifier: its stored key code by its native scan code, else Esc and
// Backspace by their Qt keys (a platform without X keycodes still leaves a recording), else none.
RecorderKeyPress recorderKeyPress(const QKeyEvent& event, const StoredKeyCode& storedKeyCode);
// The modifiers held after a modifier key's press or release, whether the platform reports the
// modifiers before the event (X11) or after it.
std::uint32_t heldAfter(const QKeyEvent& event);

class LocalKeyMonitor final : public QObject {
public:
    struct Handlers {
        std::function<bool(const RecorderKeyPress&)> keyDown;   // true: consumed
        std::function<bool(std::uint32_t held)> modifiersChanged; // true: consumed
        std::function<void()> windowWillClose;
    };
    // Watches every event of the application until it goes.
    LocalKeyMonitor(StoredKeyCode storedKeyCode, Handlers handlers);
    ~LocalKeyMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StoredKeyCode storedKeyCode_;
    Handlers handlers_;
};

} // namespace scrivet
