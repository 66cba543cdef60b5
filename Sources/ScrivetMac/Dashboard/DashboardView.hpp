#pragma once
// The dashboard window's content as plain rules, without Qt: the sidebar's navigation rows (which row
// is lit and how), the pointer's hover across rows, which page the card shows and whether it has a
// title, and the sidebar's and card's measures in points. DashboardViewWindow draws it.
//
// Thread safety: main thread only (a view's state).

#include "ScrivetMac/Dashboard/DashboardSection.hpp"

#include "ScrivetMac/DesignSystem/DS.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace scrivet {

// How one sidebar row draws.
struct NavRowLook {
    bool selected = false;
    InkTone iconTone;
    InkTone labelTone;
    FontWeight labelWeight = FontWeight::medium;
    std::optional<InkTone> fill; // none: nothing behind the row
    bool operator==(const NavRowLook&) const = default;
};

struct DashboardView {
    // The section whose row the pointer is over.
    std::optional<DashboardSection> hoveredSection;

    // The pointer entered or left a row. Leaving clears the hover only while it still names that row,
    // so entering the next row before the previous one reports its exit keeps the new row lit.
    void pointerEntered(DashboardSection section) { hoveredSection = section; }
    void pointerExited(DashboardSection section) {
        if (hoveredSection == section) hoveredSection.reset();
    }

    // The row of `section` while `selected` is the router's section: the selected row is filled with
    // ink08 even under the pointer, a hovered one with ink05, the others not at all.
    NavRowLook navRow(DashboardSection section, DashboardSection selected) const;

    // A click that changed the selection: the rows' fills move from the look with `from` selected to
    // the new one along DS::Motion::smooth. Assignments from outside are not animated.
    struct SelectionChange {
        DashboardSection from;
        double startedAt = 0; // seconds of the monotonic clock
    };
    std::optional<SelectionChange> selectionChange;

    // A click on the row of `to` while `from` was selected, at `now`: animated unless motion is
    // reduced or the selection stays.
    void clicked(DashboardSection from, DashboardSection to, double now, bool reduceMotion);
    // The fill behind the row of `section` at `now`, resolved for `scheme` (transparent for none).
    RGBA rowFill(DashboardSection section, DashboardSection selected, double now, ColorScheme scheme) const;
    // Whether the selection's fills are still moving at `now`.
    bool animating(double now) const;

    // The card's page title; none for the Slate, which the card shows without the page frame.
    static std::optional<std::string_view> pageTitle(DashboardSection section);
    // The sidebar ends with the account card only for an address (an empty text counts as none).
    static bool showsAccountCard(const std::optional<std::string>& email) { return email && !email->empty(); }

    // Measures in points.
    static constexpr int minimumWidth = 880;
    static constexpr int minimumHeight = 580;
    static constexpr int sidebarWidth = 192;
    static constexpr int sidebarInset = 12;      // left, right and bottom
    static constexpr int headerTopInset = 44;
    static constexpr int headerBottomInset = 20;
    static constexpr int markSize = 20;
    static constexpr int markSpacing = 8;
    static constexpr int rowSpacing = 8;         // icon to label
    static constexpr int rowIconBox = 20;
    static constexpr int rowIconSize = 13;
    static constexpr int rowHorizontalInset = 10;
    static constexpr int rowVerticalInset = 7;
    static constexpr int rowOuterInset = 1;      // above and below each row
    static constexpr int rowCornerRadius = 8;
    static constexpr int accountCardTopInset = 8;
    static constexpr int minimumFooterSpace = 12;
    static constexpr int cardTopInset = 40;
    static constexpr int cardRightInset = 10;
    static constexpr int cardBottomInset = 10;
    static constexpr int cardCornerRadius = 16;
    static constexpr int titleSize = 20;
    static constexpr int titleHorizontalInset = 20;
    static constexpr int titleTopInset = 20;
    static constexpr int titleBottomInset = 8;
    // The product name beside the mark.
    static constexpr std::string_view productName = "Velmora";
};

} // namespace scrivet
