/*
 * A card is placed in two steps: a screen is chosen from the anchor or the pointer, then the
 * window's frame is fitted to that screen's available area. `placeCard` runs both and moves the
 * window. Nothing is kept between calls, so a card whose size or anchor has changed is simply
 * placed again. `forwardTo` stands apart and only wraps a callback slot.
 */
#include "ScrivetMac/CommandBar/Panels/CardPlacement.hpp"

#include <algorithm>

namespace scrivet::CardPlacement {

bool hasExtent(const ScreenRect& anchor) { return anchor.width > 0 || anchor.height > 0; }

// On an area from 0 to 1000, a window 200 high under a selection from 700 to 720 starts at 744 and
// ends at 944, within the limit of 992. For a selection from 800 to 820 it would end at 1044, so
// it starts at 616 instead.
PanelRect positionPanel(const std::optional<ScreenRect>& anchor, PanelSize size, const PanelRect& visible) {
    const double w = size.width;
    const double h = size.height;
    double centreX = 0;
    double y = 0;
    if (anchor && hasExtent(*anchor)) {
        centreX = anchor->midX();
        // Below the selection: the window's top edge 24 under the selection's bottom edge.
        y = anchor->maxY() + margin;
        // No room below: above it, the card's bottom edge 8 over the selection's top edge.
        if (y + h > visible.bottom() - bottomRoom) y = anchor->y - h + margin - bottomRoom;
    } else {
        centreX = visible.centreX();
        y = visible.y + visible.height / 2 - h / 2;
    }
    double x = centreX - w / 2;
    x = std::max(x, visible.x - margin);
    // The right edge is fitted last, so a window over 48 wider than the area runs off on the left.
    x = std::min(x, visible.x + visible.width - w + margin);
    // The bottom first, then the top: a card taller than the area keeps its top edge on screen.
    y = std::min(y, visible.bottom() + margin - h);
    y = std::max(y, visible.y - margin);
    return {x, y, w, h};
}

std::optional<PanelScreen> screenContaining(const std::optional<ScreenRect>& anchor, const PanelScreens& screens) {
    if (!anchor || !hasExtent(*anchor)) return std::nullopt;
    const PanelPoint centre{anchor->midX(), anchor->midY()};
    for (const PanelScreen& screen : screens.screens()) {
        if (screen.frame.contains(centre)) return screen;
    }
    return std::nullopt;
}

std::optional<PanelScreen> currentScreen(const PanelScreens& screens) {
    if (auto screen = screenUnderPointer(screens)) return screen;
    const auto all = screens.screens();
    if (!all.empty()) return all.front();
    return std::nullopt;
}

std::optional<PanelRect> cardArea(const std::optional<ScreenRect>& anchor, const PanelScreens& screens) {
    auto screen = screenContaining(anchor, screens);
    if (!screen) screen = currentScreen(screens);
    if (!screen) return std::nullopt;
    return screen->available;
}

void placeCard(PanelWindow& window, const std::optional<ScreenRect>& anchor, const PanelScreens& screens) {
    const auto area = cardArea(anchor, screens);
    if (!area) return;
    const PanelRect placed = positionPanel(anchor, window.size(), *area);
    window.moveTo({placed.x, placed.y});
    window.redraw();
}

std::function<void()> forwardTo(const std::function<void()>& slot) {
    // The capture refers to the caller's own object, not to this function's parameter, so it stays
    // valid after the return.
    return [&slot] {
        if (const auto callback = slot) callback();
    };
}

} // namespace scrivet::CardPlacement
