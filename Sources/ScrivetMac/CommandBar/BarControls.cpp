/*
 * Lays out the command bar's action row, places the popups above it and runs the two split
 * buttons. A BarPopupControl opens its popup after a dwell on the chevron or on a click, and
 * closes it once the pointer has been away from chevron and popup for the grace time. The open
 * state lives in the shared CommandBarModel, where opensTransforms_ selects which of two flags a
 * control uses. TransformButton and MoreButton each own a control, supply the popup's rows and
 * turn a clicked index into a callback, so rows() and rowClicked() must agree on the order.
 */
#include "ScrivetMac/CommandBar/BarControls.hpp"

#include <utility>

namespace scrivet {

ActionRowLayout ActionRowLayout::in(BarSize view) {
    ActionRowLayout layout;
    const double x0 = (view.width - rowWidth) / 2;
    const double centreY = view.height - centreAboveBottom;
    // Centres each part on one horizontal line, whatever its height.
    const auto part = [centreY](double x, double width, double height) {
        return BarRect{x, centreY - height / 2, width, height};
    };
    layout.row = part(x0, rowWidth, rowHeight);
    // The two halves must add up to the button: 35 + 22 = 57 here, and 31 + 22 = 53 for the more
    // button below.
    layout.transformButton = part(x0, 57, splitHeight);
    layout.transformMain = part(x0, 35, splitHeight); // the divider counts as the main part
    layout.transformChevron = part(x0 + 35, 22, splitHeight);
    layout.dictatePill = part(x0 + 57 + spacing, 66, rowHeight);
    layout.slateButton = part(layout.dictatePill.maxX() + spacing, 30, 30);
    layout.moreButton = part(layout.slateButton.maxX() + spacing, 53, splitHeight);
    layout.moreHistory = part(layout.moreButton.x, 31, splitHeight);
    layout.moreChevron = part(layout.moreButton.x + 31, 22, splitHeight);
    return layout;
}

// Returns a shift, not a position: frame() adds it to the chevron's middle. A chevron whose middle
// lies 12 left of minCentreX gives 12, and one already within the limits gives 0.
double BarPopupMetrics::xOffset(std::optional<ClosedRange> chevron) {
    if (!chevron) return 0;
    const double m = chevron->mid();
    return std::min(std::max(m, minCentreX), maxCentreX) - m;
}

double BarPopupMetrics::height(std::size_t rows, bool divider) {
    // Handled apart because rows is unsigned, and rows - 1 would wrap to a huge number. Three rows
    // count three heights and two gaps; a divider adds its own height and one more gap.
    if (rows == 0) return 2 * padding;
    return 2 * padding + double(rows) * rowHeight + double(rows - 1) * rowSpacing +
           (divider ? dividerHeight + rowSpacing : 0);
}

BarRect BarPopupMetrics::frame(const BarRect& chevron, double xOffset, double yOffset, double height) {
    return {chevron.midX() + xOffset - width / 2, chevron.y + yOffset, width, height};
}

BarRect popupRowFrame(const BarRect& popup, std::size_t index, std::optional<std::size_t> dividerBefore) {
    double y = popup.y + BarPopupMetrics::padding +
               double(index) * (BarPopupMetrics::rowHeight + BarPopupMetrics::rowSpacing);
    // Rows from the divider on move down to make room for it. With dividerBefore at 4, row 3 keeps
    // its place and row 4 is the first to shift.
    if (dividerBefore && index >= *dividerBefore) y += BarPopupMetrics::dividerHeight + BarPopupMetrics::rowSpacing;
    return {popup.x + BarPopupMetrics::padding, y, BarPopupMetrics::rowWidth, BarPopupMetrics::rowHeight};
}

// A missing coordinate means the pointer is not over the bar, so no row counts as hovered.
bool rowHovered(const BarRect& row, std::optional<double> cursorX, std::optional<double> cursorY) {
    return cursorX && cursorY && row.contains({*cursorX, *cursorY});
}

std::string_view actionRowTooltip(const ActionRowLayout& layout, BarPoint point, const TransformButton& transform) {
    // The first match wins, so a point that lies in both halves of a split button gets the
    // chevron's text. Outside all parts the result is empty.
    if (layout.transformChevron.contains(point)) return CommandBarText::switchTransform;
    if (layout.transformMain.contains(point)) return transform.mainLabel();
    if (layout.dictatePill.contains(point)) return CommandBarText::dictate;
    if (layout.slateButton.contains(point)) return CommandBarText::slate;
    if (layout.moreChevron.contains(point)) return CommandBarText::more;
    if (layout.moreHistory.contains(point)) return CommandBarText::history;
    return {};
}

// --- BarPopupControl ---------------------------------------------------------------------------------

BarPopupControl::BarPopupControl(CommandBarModel& model, bool opensTransforms, Clock& clock, MainQueue& mainQueue)
    : model_(model), opensTransforms_(opensTransforms), clock_(clock), mainQueue_(mainQueue) {}

BarPopupControl::~BarPopupControl() = default;

void BarPopupControl::setExtents(std::optional<ClosedRange> xRange, std::optional<ClosedRange> chevronRange) {
    xRange_ = xRange;
    chevronRange_ = chevronRange;
    // The chevron may have moved under a resting pointer, so hover is judged again without waiting
    // for a pointer move.
    pointerChanged();
}

void BarPopupControl::setPopupFrame(std::optional<BarRect> frame) { popupFrame_ = frame; }

bool BarPopupControl::isOpen() const { return opensTransforms_ ? model_.showTransforms() : model_.showMore(); }

bool BarPopupControl::hovered() const { return RangeHover{xRange_}.hovered(model_.cursorX()); }

bool BarPopupControl::chevronHovered() const { return RangeHover{chevronRange_}.hovered(model_.cursorX()); }

bool BarPopupControl::cursorInPopup() const {
    return popupFrame_ && rowHovered(*popupFrame_, model_.cursorX(), model_.cursorY());
}

std::string_view BarPopupControl::chevronSymbol() const {
    return isOpen() ? CommandBarText::chevronOpen : CommandBarText::chevronClosed;
}

void BarPopupControl::setOpen(bool value) {
    if (opensTransforms_)
        model_.setShowTransforms(value);
    else
        model_.setShowMore(value);
}

void BarPopupControl::open() {
    // The other popup closes first, so that at most one is open.
    if (opensTransforms_)
        model_.setShowMore(false);
    else
        model_.setShowTransforms(false);
    setOpen(true);
}

void BarPopupControl::close() { setOpen(false); }

void BarPopupControl::chevronClicked() {
    // A click decides: a dwell still running would reopen a popup the user has just closed.
    dwell_.reset();
    if (isOpen())
        close();
    else
        open();
}

void BarPopupControl::pointerChanged() {
    const bool onChevron = chevronHovered();
    // Only entering or leaving the chevron touches the dwell. Moves within it do not restart the
    // wait, and leaving early drops it.
    if (onChevron != chevronWasHovered_) {
        chevronWasHovered_ = onChevron;
        dwell_.reset();
        // The task captures a bare this, so it must not fire once the control is gone; the control
        // owns its handle in dwell_.
        if (onChevron && !isOpen())
            dwell_ = clock_.schedule(dwell, std::nullopt, mainQueue_, [this] { open(); });
    }
    closeIfLeft();
}

void BarPopupControl::closeIfLeft() {
    if (!isOpen()) return;
    // Coming back to the chevron or the popup during the grace drops the pending close, which lets
    // the pointer cross the gap between them.
    if (chevronHovered() || cursorInPopup()) {
        closeTask_.reset();
        return;
    }
    // A grace that fired no longer counts, so that the next time the pointer leaves a new one starts.
    if (closeTask_ && !closeFired_) return;
    closeFired_ = false;
    closeTask_ = clock_.schedule(grace, std::nullopt, mainQueue_, [this] {
        // Only a flag is set, so closeTask_ is not reset from inside its own callback.
        closeFired_ = true;
        setOpen(false);
    });
}

// --- TransformButton ---------------------------------------------------------------------------------

TransformButton::TransformButton(CommandBarModel& model, const CommandBarActions& actions, Clock& clock,
                                 MainQueue& mainQueue)
    : model_(model), actions_(actions), control_(model, true, clock, mainQueue) {}

std::string_view TransformButton::mainSymbol() const { return vocabularyOf(model_.currentTransform()).symbol; }

std::string_view TransformButton::mainLabel() const { return vocabularyOf(model_.currentTransform()).label; }

std::optional<std::string> TransformButton::labelBubble() const {
    // The bubble belongs to the main part only: it gives way to an open popup and to a pointer on
    // the chevron.
    if (!control_.hovered() || control_.isOpen() || control_.chevronHovered()) return std::nullopt;
    return std::string(mainLabel());
}

// Built-in choices come first and custom transforms after them; dividerBefore() and rowClicked()
// rely on that order.
std::vector<BarPopupRow> TransformButton::rows() const {
    std::vector<BarPopupRow> rows;
    for (auto choice : allBarTransformChoices) {
        const auto words = vocabularyOf(choice);
        rows.push_back({std::string(words.symbol), std::string(words.label), std::string(words.description)});
    }
    for (const auto& custom : model_.customTransforms())
        rows.push_back({std::string(CommandBarText::customSymbol), custom.name, custom.prompt});
    return rows;
}

std::optional<std::size_t> TransformButton::dividerBefore() const {
    if (model_.customTransforms().empty()) return std::nullopt;
    return allBarTransformChoices.size();
}

// Negative, because y grows downwards and the popup sits above the chevron. Five built-in rows
// give −(5 × 35 + 18) = −193; if one of the five is custom, the divider makes it −202.
double TransformButton::popupYOffset(std::size_t customCount) {
    const double divider = customCount > 0 ? 9 : 0;
    return -((double(allBarTransformChoices.size() + customCount)) * 35 + divider + 8 + 10);
}

void TransformButton::run(BarTransformChoice choice) {
    // A choice with no built-in counterpart goes to onCommand. A built-in whose handler is unset
    // does nothing and does not fall back to it.
    if (const auto builtin = builtinOf(choice)) {
        if (actions_.onTransform) actions_.onTransform(*builtin);
    } else if (actions_.onCommand) {
        actions_.onCommand();
    }
}

void TransformButton::mainClicked() { run(model_.currentTransform()); }

void TransformButton::rowClicked(std::size_t index) {
    if (index < allBarTransformChoices.size()) {
        const auto choice = allBarTransformChoices[index];
        // A built-in choice becomes the current one, so the main button repeats it from now on. A
        // custom transform below runs once and leaves the current choice as it was.
        model_.setCurrentTransform(choice);
        control_.close();
        run(choice);
        return;
    }
    const auto customIndex = index - allBarTransformChoices.size();
    // Ignores an index beyond the model's present list, which may have become shorter since the
    // rows were drawn.
    if (customIndex >= model_.customTransforms().size()) return;
    // A copy: the callback may replace the model's list.
    const auto custom = model_.customTransforms()[customIndex];
    control_.close();
    if (actions_.onRunCustom) actions_.onRunCustom(custom);
}

// --- MoreButton --------------------------------------------------------------------------------------

MoreButton::MoreButton(CommandBarModel& model, const CommandBarActions& actions, std::vector<DashboardSection> more,
                       Clock& clock, MainQueue& mainQueue)
    : model_(model), actions_(actions), more_(std::move(more)), control_(model, false, clock, mainQueue) {}

std::vector<DashboardSection> MoreButton::barSections() {
    return {DashboardSection::dictionary, DashboardSection::vocabulary, DashboardSection::settings};
}

std::optional<LabelBubble> MoreButton::labelBubble() const {
    if (!control_.hovered() || control_.isOpen()) return std::nullopt;
    // The chevron and the history part share one button, so the bubble's text and corner follow
    // the half under the pointer.
    if (control_.chevronHovered()) return LabelBubble{std::string(CommandBarText::more), BubbleCorner::trailing};
    return LabelBubble{std::string(CommandBarText::history), BubbleCorner::leading};
}

std::vector<BarPopupRow> MoreButton::rows() const {
    // The dictionary action always takes row 0, which shifts the sections by one.
    std::vector<BarPopupRow> rows{
        {std::string(CommandBarText::addToDictionarySymbol), std::string(CommandBarText::addToDictionary), {}}};
    for (auto section : more_) rows.push_back({std::string(icon(section)), std::string(label(section)), {}});
    return rows;
}

// The extra row is the dictionary action: three sections give −(4 × 35 + 18) = −158.
double MoreButton::popupYOffset(std::size_t sectionCount) { return -(double(sectionCount + 1) * 35 + 8 + 10); }

void MoreButton::historyClicked() {
    if (actions_.onOpenSection) actions_.onOpenSection(DashboardSection::history);
}

void MoreButton::rowClicked(std::size_t index) {
    // An index equal to the section count is valid because of row 0. With three sections, index 3
    // opens more_[2] and index 4 is ignored.
    if (index > more_.size()) return;
    control_.close();
    if (index == 0) {
        if (actions_.onAddSelection) actions_.onAddSelection();
    } else if (actions_.onOpenSection) {
        actions_.onOpenSection(more_[index - 1]);
    }
}

} // namespace scrivet
