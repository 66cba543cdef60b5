#pragma once
// What the selection flows ask of the command bar's three panels and of the desktop around them. The
// panels' windows implement these; the flows' tests fake them.
//
// Desktop coordinates: pixels of the X screen's root window, the origin at its top-left corner, y
// growing downward (Qt's global coordinates).
//
// Thread safety: main thread only.

#include "ScrivetMac/CommandBar/BarGeometry.hpp"

#include <functional>
#include <optional>
#include <string>

namespace scrivet {

class CommandBarModel;
class CommandInputModel;
class PolishPreviewModel;

// A rectangle on the desktop (y down).
using ScreenRect = BarRect;

// The floating bar.
class CommandBarPanelPort {
public:
    virtual ~CommandBarPanelPort() = default;
    virtual CommandBarModel& model() = 0;
    // Shows the pill when the model is open or busy: called after the flows change the busy label.
    virtual void refreshPill() = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    // Hidden without the fade, when a take's overlay needs the screen.
    virtual void hideAtOnce() = 0;
    virtual bool isShown() const = 0;
};

// The instruction card: it takes key focus while shown, so the flows re-activate the target window
// before they read a selection or paste.
class CommandInputPanelPort {
public:
    virtual ~CommandInputPanelPort() = default;
    virtual CommandInputModel& model() = 0;
    // Resets the model, sets its title and placeholder, keeps the callbacks and the anchor, places the
    // card near the anchor (or on the screen under the pointer) and fades it in.
    virtual void show(std::optional<ScreenRect> near, std::string title, std::string placeholder,
                      std::function<void()> onApply, std::function<void()> onCancel,
                      std::function<void()> onToggleMic) = 0;
    // Stops the dictating look and releases the window; the model keeps its text.
    virtual void dismiss() = 0;
    virtual bool isShown() const = 0;
};

struct PreviewCallbacks {
    std::function<void()> onReplace;
    std::function<void()> onCopy;
    std::function<void()> onRedo;
    std::function<void()> onFollowUp;
};

// The preview card beside the selection; it never takes the focus.
class PolishPreviewPanelPort {
public:
    virtual ~PolishPreviewPanelPort() = default;
    virtual PolishPreviewModel& model() = 0;
    // Fills the card (title, text, not busy), keeps the callbacks and the anchor, places it and fades it
    // in; a card fading out stays.
    virtual void show(std::string title, std::string text, std::optional<ScreenRect> near,
                      PreviewCallbacks callbacks) = 0;
    // Called on every dismissal (Discard, the close button, Replace); it stays until replaced.
    virtual void setOnDismissed(std::function<void()> onDismissed) = 0;
    // Calls the dismissal callback, then fades the card out.
    virtual void dismiss() = 0;
    // A shown card's new text: clears busy and places the window again, its height following the text.
    virtual void replaceText(std::string text) = 0;
    // The card's window frame while the window exists.
    virtual std::optional<ScreenRect> frame() const = 0;
};

// Where the focused application's selection is on the desktop; absent when it cannot be read in time.
class SelectionLocator {
public:
    virtual ~SelectionLocator() = default;
    virtual std::optional<ScreenRect> selectionScreenRect() = 0;
};

} // namespace scrivet
