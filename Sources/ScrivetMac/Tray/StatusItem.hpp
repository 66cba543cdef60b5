#pragma once
// The application's one permanent presence: the tray icon with the drawn mark and the status menu
// behind it. Each rebuild makes a complete new QMenu from the menu model; the old one is deleted once
// control returns to the event loop (so an item whose action rebuilds the menu is not destroyed while
// its own signal is being delivered), or when it closes if the user has it open.
//
// Thread safety: main thread only.

#include "ScrivetMac/Tray/StatusItemPointer.hpp"
#include "ScrivetMac/Tray/StatusMenuModel.hpp"

#include "ScrivetCore/Support/SequenceChecker.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace scrivet {

class Appearance;
class Clock;
class MainQueue;

// A QMenu holding `items`; choosing an item calls `handler` with its action and represented object.
// The caller owns the menu.
using StatusMenuHandler = std::function<void(StatusMenuAction action, const std::string& representedObject)>;
std::unique_ptr<QMenu> makeStatusMenu(const std::vector<StatusMenuItem>& items, const StatusMenuHandler& handler);

class StatusItem {
public:
    // `onActivate` runs when the user clicks the icon itself (the tray's stand-in for reopening).
    StatusItem(const Appearance& appearance, StatusMenuHandler handler, std::function<void()> onActivate = {});
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // Sets the icon to the mark, builds the menu and shows the icon.
    void setupStatusItem(const std::vector<StatusMenuItem>& items);
    // Replaces the menu with a new one built from `items`.
    void rebuildMenu(const std::vector<StatusMenuItem>& items);
    // Draws the mark again in the desktop's current colour scheme.
    void refreshMark();
    // Flashes a new pointer panel made by `makeWindow` under the icon; nothing while the icon is hidden
    // or the tray does not say where it is. `clock` and `mainQueue` must outlive the status item.
    void flashStatusItemPointer(const std::function<std::unique_ptr<PanelWindow>()>& makeWindow, Clock& clock,
                                MainQueue& mainQueue);

    QSystemTrayIcon& trayIcon() { return *tray_; }
    QMenu* menu() const { return menu_.get(); }

private:
    const Appearance& appearance_;
    StatusMenuHandler handler_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<QMenu> menu_;
    std::vector<std::unique_ptr<StatusItemPointerFlash>> flashes_; // finished ones leave at the next flash
    SequenceChecker sequence_;
};

} // namespace scrivet
