/*
 * Works out the look of a navigation row and the title of a page as plain values, without drawing.
 */
#include "ScrivetMac/Shell/DashboardView.hpp"

namespace scrivet {

NavRowLook DashboardView::navRow(DashboardSection section, DashboardSection selected) const {
    NavRowLook look;
    look.selected = section == selected;
    look.iconTone = look.selected ? DS::ink100 : DS::ink45;
    look.labelTone = look.selected ? DS::ink100 : DS::ink70;
    look.labelWeight = look.selected ? FontWeight::semibold : FontWeight::medium;
    // Selection wins over hover: a row that is both gets ink08, not ink05. A row that is neither
    // keeps the default fill.
    if (look.selected)
        look.fill = DS::ink08;
    else if (hoveredSection == section)
        look.fill = DS::ink05;
    return look;
}

std::optional<std::string_view> DashboardView::pageTitle(DashboardSection section) {
    if (section == DashboardSection::slate) return std::nullopt;
    return label(section);
}

} // namespace scrivet
