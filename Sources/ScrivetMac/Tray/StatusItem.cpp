/*
 * Turns a list of menu item values into a live QMenu and keeps that menu behind a tray icon.
 * setupStatusItem draws the mark, installs the first menu and shows the icon; rebuildMenu later
 * swaps in a whole new menu. Each connected action carries its own copy of the handler and of the
 * item's data, so a click never goes back to the item list. Pointer flashes are held in a vector
 * until they have finished and another flash is asked for.
 */
#include "ScrivetMac/Tray/StatusItem.hpp"

#include "ScrivetMac/Tray/TrayMark.hpp"

#include "ScrivetCore/Support/Log.hpp"

#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QScreen>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>

namespace scrivet {
namespace {

void fillMenu(QMenu& menu, const std::vector<StatusMenuItem>& items, const StatusMenuHandler& handler) {
    // QMenu hides action tooltips by default, and the setting belongs to a single menu, so the
    // recursion sets it on every submenu as well.
    menu.setToolTipsVisible(true);
    for (const auto& item : items) {
        if (item.isSeparator) {
            menu.addSeparator();
            continue;
        }
        const QString title = QString::fromStdString(item.title);
        // An item with children becomes a submenu whatever else it holds: its own action, tooltip,
        // shortcut and check fields are not read.
        if (!item.submenu.empty()) {
            QMenu* sub = menu.addMenu(title);
            sub->setEnabled(item.enabled);
            fillMenu(*sub, item.submenu, handler);
            continue;
        }
        QAction* action = menu.addAction(title);
        action->setEnabled(item.enabled);
        action->setCheckable(item.checkable);
        action->setChecked(item.checkable && item.checked);
        if (!item.toolTip.empty()) action->setToolTip(QString::fromStdString(item.toolTip));
        if (!item.keyEquivalent.empty())
            action->setShortcut(QKeySequence(QString::fromStdString(KeyLabels::commandKeyText(item.keyEquivalent))));
        // An item without an action still appears, but choosing it calls nothing.
        if (item.action == StatusMenuAction::none) continue;
        // Kind and object are copied because the item list belongs to the caller and may be gone
        // when the user clicks. The menu is the context object, so the connection ends with it.
        QObject::connect(action, &QAction::triggered, &menu,
                         [handler, kind = item.action, object = item.representedObject] {
                             if (handler) handler(kind, object);
                         });
    }
}

} // namespace

std::unique_ptr<QMenu> makeStatusMenu(const std::vector<StatusMenuItem>& items, const StatusMenuHandler& handler) {
    auto menu = std::make_unique<QMenu>();
    fillMenu(*menu, items, handler);
    return menu;
}

StatusItem::StatusItem(const Appearance& appearance, StatusMenuHandler handler, std::function<void()> onActivate)
    : appearance_(appearance), handler_(std::move(handler)), tray_(std::make_unique<QSystemTrayIcon>()) {
    tray_->setToolTip(QString::fromUtf8(trayMarkDescription));
    if (onActivate)
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                         [activate = std::move(onActivate)](QSystemTrayIcon::ActivationReason reason) {
                             // Other reasons, such as the right click that opens the context menu
                             // or a middle click, do not count as activation.
                             if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) activate();
                         });
}

StatusItem::~StatusItem() {
    // The flashes go first, which takes unfinished panels off screen. The tray does not own its
    // context menu, so the menu is detached and the tray destroyed before menu_ is deleted with
    // the remaining members.
    flashes_.clear();
    tray_->setContextMenu(nullptr);
    tray_.reset();
}

void StatusItem::setupStatusItem(const std::vector<StatusMenuItem>& items) {
    sequence_.assertOnSequence("StatusItem::setupStatusItem");
    refreshMark();
    rebuildMenu(items);
    tray_->show();
}

void StatusItem::rebuildMenu(const std::vector<StatusMenuItem>& items) {
    sequence_.assertOnSequence("StatusItem::rebuildMenu");
    auto next = makeStatusMenu(items, handler_);
    // The tray gets the new menu before the old one is given up, so it never points at a deleted
    // menu.
    tray_->setContextMenu(next.get());
    // Ownership is released because the assignment to menu_ below would otherwise delete the old
    // menu at once.
    if (QMenu* old = menu_.release()) {
        // A menu the user has open stays until it closes; the next opening shows the new one.
        if (old->isVisible()) QObject::connect(old, &QMenu::aboutToHide, old, &QObject::deleteLater);
        else old->deleteLater();
    }
    menu_ = std::move(next);
}

void StatusItem::flashStatusItemPointer(const std::function<std::unique_ptr<PanelWindow>()>& makeWindow, Clock& clock,
                                        MainQueue& mainQueue) {
    sequence_.assertOnSequence("StatusItem::flashStatusItemPointer");
    // Only finished flashes are dropped; one still on screen stays, so two quick calls can show
    // two panels.
    std::erase_if(flashes_, [](const auto& flash) { return flash->finished(); });
    const QRect icon = tray_->geometry();
    if (!tray_->isVisible() || icon.isEmpty()) {
        // Some trays never say where the icon is: nothing to point at.
        Log("tray", "pointer").info(std::string("event=status_item_pointer outcome=skipped reason=") +
                                    (tray_->isVisible() ? "no-icon-geometry" : "icon-hidden"));
        return;
    }
    // screenAt gives null when the point lies on no screen; the primary screen then stands in.
    const QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen || !makeWindow) return;
    const QRect area = screen->availableGeometry();
    // makeWindow must return a panel, since the flash uses it straight away in its constructor.
    flashes_.push_back(std::make_unique<StatusItemPointerFlash>(
        makeWindow(), PanelRect{double(icon.x()), double(icon.y()), double(icon.width()), double(icon.height())},
        PanelRect{double(area.x()), double(area.y()), double(area.width()), double(area.height())}, clock, mainQueue));
    Log("tray", "pointer").info("event=status_item_pointer outcome=shown");
}

void StatusItem::refreshMark() {
    sequence_.assertOnSequence("StatusItem::refreshMark");
    // The icon holds fixed black or white pixels, so a change of scheme shows only once this has
    // run again.
    tray_->setIcon(trayMarkIcon(appearance_.colorScheme()));
}

} // namespace scrivet
