#pragma once
// What the ink text field and the row glyphs decide, without Qt: which keys the field takes for
// itself, its one automatic focus, and how a row icon and a status glyph look and open.
//
// Thread safety: values and pure functions.

#include "ScrivetMac/DesignSystem/DS.hpp"

namespace scrivet {

enum class InkFieldKey { returnKey, enter, escape, tab, backtab, other };
enum class InkFieldReaction {
    submit, // Return or Enter alone: the caller's submit, and no character goes in
    escape, // Escape: the caller's escape
    passOn, // the field's default editing, focus moves and shortcuts (Ctrl+Return reaches the window)
};

constexpr InkFieldReaction inkFieldReaction(InkFieldKey key, bool withShortcutModifier) {
    if (withShortcutModifier) return InkFieldReaction::passOn;
    switch (key) {
    case InkFieldKey::returnKey:
    case InkFieldKey::enter: return InkFieldReaction::submit;
    case InkFieldKey::escape: return InkFieldReaction::escape;
    case InkFieldKey::tab:
    case InkFieldKey::backtab:
    case InkFieldKey::other: return InkFieldReaction::passOn;
    }
    return InkFieldReaction::passOn;
}

// A field that takes the keyboard focus by itself does so once, as soon as it is in a window; later
// updates never take it back.
struct AutoFocusOnce {
    bool autoFocus = false;
    bool didFocus = false;

    // True exactly once: the first time it is asked while the field is in a window.
    bool takeFocus(bool inWindow) {
        if (!autoFocus || didFocus || !inWindow) return false;
        didFocus = true;
        return true;
    }
};

// A row icon or status glyph as drawn: its ink, whether its plate is filled with ink08, and its scale.
struct RowGlyphLook {
    InkTone ink;
    bool plate = false;
    double scale = 1.0;
    bool operator==(const RowGlyphLook&) const = default;
};

// A row icon lights up and grows slightly under the pointer; with reduced motion it keeps its size.
constexpr RowGlyphLook rowIconLook(bool hovering, bool reduceMotion) {
    return {hovering ? DS::ink70 : DS::ink45, hovering, hovering && !reduceMotion ? 1.08 : 1.0};
}
// A status glyph lights up under the pointer and never grows.
constexpr RowGlyphLook statusGlyphLook(bool hovering) { return {hovering ? DS::ink70 : DS::ink45, hovering, 1.0}; }

// A status glyph's explanation: open while the pointer rests on it; a click opens it and never closes
// it; leaving closes it.
struct StatusGlyphState {
    bool hovering = false;
    bool showing = false;
    bool operator==(const StatusGlyphState&) const = default;

    void entered() { hovering = showing = true; }
    void left() { hovering = showing = false; }
    void clicked() { showing = true; }
    void dismissed() { showing = false; }
};

} // namespace scrivet
