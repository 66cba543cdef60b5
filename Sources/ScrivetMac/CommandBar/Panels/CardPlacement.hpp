#pragma once
// Where the instruction and preview cards stand on the desktop (y down): below the selection, above it
// when the screen has no room below, or centred on the screen without a selection, and kept on the
// screen's available area. Each card's window carries a transparent margin of 24 around the card, so
// the window may reach 24 past the area's edges while the card itself stays inside.
//
// Also what both cards' panels forward their views' buttons through.
//
// Thread safety: pure functions, usable from any thread.

#include "ScrivetMac/CommandBar/CommandBarPorts.hpp"
#include "ScrivetMac/Overlay/PanelWindow.hpp"

#include <functional>
#include <optional>

namespace scrivet {

namespace CardPlacement {

inline constexpr double margin = 24;     // the card's transparent margin inside its window
inline constexpr double bottomRoom = 8;  // how near the area's bottom a card below the selection may come

// An anchor counts when it has a width or a height (a caret's box has only a height).
bool hasExtent(const ScreenRect& anchor);

// The window's frame for a card of `size` (the window's, margin included) near `anchor` on an area
// whose visible part is `visible`.
PanelRect positionPanel(const std::optional<ScreenRect>& anchor, PanelSize size, const PanelRect& visible);

// The first screen whose frame holds the anchor's centre; none without an anchor that counts, or when
// no screen holds it.
std::optional<PanelScreen> screenContaining(const std::optional<ScreenRect>& anchor, const PanelScreens& screens);
// The first screen whose frame holds the pointer, else the primary one, else the first; none without
// screens.
std::optional<PanelScreen> currentScreen(const PanelScreens& screens);
// The available area a card near `anchor` goes on: the anchor's screen, else the current one.
std::optional<PanelRect> cardArea(const std::optional<ScreenRect>& anchor, const PanelScreens& screens);

// Moves a card's window to its place near `anchor` and redraws it; without any screen it stays where
// it stood.
void placeCard(PanelWindow& window, const std::optional<ScreenRect>& anchor, const PanelScreens& screens);

// A button's action that calls what `slot` holds when the button is pressed (the panel replaces its
// callbacks at each showing; an empty slot does nothing). The callback runs from a copy, so it may
// replace the slot itself. `slot` outlives the action.
std::function<void()> forwardTo(const std::function<void()>& slot);

} // namespace CardPlacement

} // namespace scrivet
