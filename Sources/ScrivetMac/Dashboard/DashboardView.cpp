/*
 * Works out how sidebar rows look from the selection, the hover and the time passed in. A click
 * stores just the section left and its start time; the fill is then computed afresh from both
 * looks at each call, so no step has to advance it.
 */
#include "ScrivetMac/Dashboard/DashboardView.hpp"

namespace scrivet {

NavRowLook DashboardView::navRow(DashboardSection section, DashboardSection selected) const {
    NavRowLook look;
    look.selected = section == selected;
    look.iconTone = look.selected ? DS::ink100 : DS::ink45;
    look.labelTone = look.selected ? DS::ink100 : DS::ink70;
    look.labelWeight = look.selected ? FontWeight::semibold : FontWeight::medium;
    if (look.selected)
        look.fill = DS::ink08;
    else if (hoveredSection == section)
        look.fill = DS::ink05;
    return look;
}

void DashboardView::clicked(DashboardSection from, DashboardSection to, double now, bool reduceMotion) {
    // The reset also ends a motion still running from an earlier click.
    if (reduceMotion || from == to)
        selectionChange.reset();
    else
        selectionChange = SelectionChange{from, now};
}

namespace {

RGBA resolved(const std::optional<InkTone>& fill, ColorScheme scheme) {
    return fill ? fill->resolve(scheme) : RGBA{0, 0, 0, 0};
}

// From `a` to `b` by `t`; a transparent end keeps the other end's colour, so the fill only fades.
RGBA blend(RGBA a, RGBA b, double t) {
    // Halfway from {0, 0, 0, 0} to white at alpha 0.08 this gives white at 0.04, not grey.
    if (a.alpha == 0) a = {b.red, b.green, b.blue, 0};
    if (b.alpha == 0) b = {a.red, a.green, a.blue, 0};
    return {a.red + (b.red - a.red) * t, a.green + (b.green - a.green) * t, a.blue + (b.blue - a.blue) * t,
            a.alpha + (b.alpha - a.alpha) * t};
}

} // namespace

RGBA DashboardView::rowFill(DashboardSection section, DashboardSection selected, double now, ColorScheme scheme) const {
    const RGBA target = resolved(navRow(section, selected).fill, scheme);
    if (!selectionChange || !animating(now)) return target;
    // The old look uses the present hover, so a newly selected row under the pointer starts from
    // ink05, not from transparent.
    const RGBA source = resolved(navRow(section, selectionChange->from).fill, scheme);
    return blend(source, target, DS::Motion::smooth.progress(now - selectionChange->startedAt));
}

bool DashboardView::animating(double now) const {
    // False from the exact end of the duration on, though the finished change stays stored until
    // the next click.
    return selectionChange && now - selectionChange->startedAt < DS::Motion::smooth.duration;
}

std::optional<std::string_view> DashboardView::pageTitle(DashboardSection section) {
    if (section == DashboardSection::slate) return std::nullopt;
    return label(section);
}

} // namespace scrivet
