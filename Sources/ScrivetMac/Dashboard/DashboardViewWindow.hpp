#pragma once
// The dashboard window: titled "Dashboard", 1040 × 680 and centred at first, or where the user last
// left it (the frame saved under "ScrivetDashboard", written half a second after the last move or
// resize), never smaller than 880 × 580. A sidebar with the mark, one row per section and the account
// card, and a rounded card with the router's page. Only the selected section's page is shown: the page
// left hides (its view goes with its state) and the one selected shows a fresh view; each page object
// is made once and kept for the window's life. The window follows the router itself. Colours follow
// the appearance at every draw; a click fades the rows' fills unless the user reduces motion; closing
// only hides.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Dashboard.hpp"
#include "ScrivetMac/Dashboard/DashboardPage.hpp"

#include <memory>

class QWidget;

namespace scrivet {

class AccountCardActions;
class AppStore;
class Appearance;
class Clock;
class UserDefaults;
class WorkQueue;

class DashboardViewWindow final : public DashboardWindow {
public:
    static constexpr int contentWidth = 1040;
    static constexpr int contentHeight = 680;

    struct Inputs {
        DashboardRouter& router;
        AppStore& store;                      // the account card follows its profile
        AccountCardActions& account;          // the account card's address and sign-out
        const Appearance& appearance;
        std::unique_ptr<DashboardPages> pages; // the sections' pages
        UserDefaults* defaults = nullptr;     // keeps the frame; none keeps nothing
        // The display frames of a clicked row's fade (DS::Motion::smooth, none under reduced motion);
        // without them a click changes the rows at once.
        Clock* clock = nullptr;
        WorkQueue* mainQueue = nullptr;
    };

    // The router, the store, the actions, the appearance and the defaults must outlive the window.
    explicit DashboardViewWindow(Inputs inputs);
    ~DashboardViewWindow() override;

    void present() override;
    void close() override;

    QWidget* widget() const;

private:
    class View;
    std::unique_ptr<View> view_;
};

} // namespace scrivet
