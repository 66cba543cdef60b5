#pragma once
// The dashboard window: titled "Dashboard", 1040 × 680 and centred at first, or where the user last
// left it (the frame saved under "ScrivetDashboard", written half a second after the last move or
// resize), never smaller than 880 × 580. A sidebar with the mark, one row per section and the account
// card, and a rounded card with the router's page. Only the selected section's page exists: selecting
// another builds it afresh. Colours follow the appearance at every draw; a click fades the rows'
// fills unless the user reduces motion; closing only hides.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Dashboard.hpp"

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace scrivet {

class Appearance;
class Clock;
class DashboardActions;
class WorkQueue;
class UserDefaults;

// What a page is built with.
struct DashboardPageInputs {
    DashboardRouter& router;
    const DashboardActions& actions;
    const Appearance& appearance;
    std::string slateHotkeyLabel; // the Slate shortcut's label, read when the card is drawn
};

// Builds the card's pages. A page of the Slate comes without the page frame; the window adds the
// title of the others.
class DashboardPages {
public:
    virtual ~DashboardPages() = default;
    // A new page of `section`, owned by `parent`.
    virtual QWidget* build(DashboardSection section, const DashboardPageInputs& inputs, QWidget* parent) = 0;
    // The shown page of `section` after the router or the inputs changed (the page is kept).
    virtual void refresh(QWidget* page, DashboardSection section, const DashboardPageInputs& inputs) = 0;
};

// Pages that say which section they stand for until the real ones arrive; the dictionary's shows the
// highlighted term and the Slate's its shortcut label.
std::unique_ptr<DashboardPages> makePlaceholderDashboardPages();

class DashboardViewWindow final : public DashboardWindow {
public:
    static constexpr int contentWidth = 1040;
    static constexpr int contentHeight = 680;

    struct Inputs {
        DashboardRouter& router;
        const DashboardActions& actions;
        const Appearance& appearance;
        UserDefaults* defaults = nullptr;                 // keeps the frame; none keeps nothing
        std::function<std::string()> slateHotkeyLabel;    // read whenever the card is drawn
        std::unique_ptr<DashboardPages> pages;            // none: the placeholder pages
        // The display frames of a clicked row's fade (DS::Motion::smooth, none under reduced motion);
        // without them a click changes the rows at once.
        Clock* clock = nullptr;
        WorkQueue* mainQueue = nullptr;
    };

    // The router, the actions, the appearance and the defaults must outlive the window.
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
