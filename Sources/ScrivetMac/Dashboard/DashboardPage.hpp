#pragma once
// The card's pages as the window knows them. A page object is made the first time its section is shown
// and kept for the window's life, with what it was built with (its inputs and its own actions). Its
// view is not: every show builds the view afresh at its initial state (search texts, selections and
// scroll positions start over), and every hide lets it go. While shown, a page follows what it shows
// by observing it itself (the store, the router, the Slate store, ...); hidden, it observes nothing.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardSection.hpp"

#include <memory>

class QWidget;

namespace scrivet {

class DashboardPage {
public:
    virtual ~DashboardPage() = default;
    // A new view of the page at its initial state, owned by `parent`; the page starts following what
    // it shows.
    virtual QWidget* show(QWidget* parent) = 0;
    // The page stops following and lets its view go once the event that asked has returned (a page
    // may route away in one of its own events). Nothing reaches the view afterwards.
    virtual void hide() = 0;
    // The shown page reads again what announces no change (the permissions, the keyboard layout). The
    // window calls it at every opening and whenever it becomes the active window.
    virtual void refresh() = 0;
};

// The pages of the sections, as the application builds them.
class DashboardPages {
public:
    virtual ~DashboardPages() = default;
    virtual std::unique_ptr<DashboardPage> create(DashboardSection section) = 0;
};

} // namespace scrivet
