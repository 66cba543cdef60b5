#pragma once
// The logic of the command bar's action row without Qt: where each control stands, which one the
// pointer hovers, the two split buttons whose chevrons open a popup (the transform button and the More
// button), the dictate pill and the round Slate button, and what each click calls.
//
// No control takes the toolkit's hover events: the model publishes the pointer (`cursorX`,
// `cursorY`) and each control compares it with its own extent. A popup opens after the pointer rests
// on its chevron for 0.7 s (the dwell) or on a click of the chevron, and closes 0.16 s after the
// pointer has left both the chevron and the popup (the grace). Both waits are timers of the injected
// clock delivered on the main queue; a cancelled timer changes nothing. At most one popup is open:
// opening one closes the other.
//
// The controls start afresh (no extents, no timers) each time the action row appears; the view
// makes them when it shows the row and drops them when the row leaves, which cancels their timers.
//
// Thread safety: main thread only.

#include "ScrivetMac/CommandBar/BarGeometry.hpp"
#include "ScrivetMac/CommandBar/CommandBarModel.hpp"
#include "ScrivetMac/Dashboard/DashboardSection.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrivet {

// What the bar's clicks call; the panel's owner supplies them.
struct CommandBarActions {
    std::function<void()> onDictate;
    std::function<void(SelectionTransform)> onTransform;
    std::function<void()> onCommand;
    std::function<void()> onSlate;
    std::function<void(DashboardSection)> onOpenSection;
    std::function<void()> onAddSelection;
    std::function<void(const CustomTransform&)> onRunCustom;
};

// Everything the bar calls: the action row's seven, and the two items of its context menu.
struct CommandBarCallbacks {
    CommandBarActions actions;
    std::function<void()> onHide;         // "Hide command bar"
    std::function<void()> onOpenSettings; // "Command bar settings…"
};

namespace CommandBarText {
inline constexpr std::string_view dictate = "Dictate";
inline constexpr std::string_view dictateSymbol = "mic.fill";
inline constexpr std::string_view slate = "Slate";
inline constexpr std::string_view slateSymbol = "square.text.square";
inline constexpr std::string_view switchTransform = "Switch transform";
inline constexpr std::string_view more = "More";
inline constexpr std::string_view history = "History";
inline constexpr std::string_view addToDictionary = "Add to Dictionary";
inline constexpr std::string_view addToDictionarySymbol = "text.badge.plus";
inline constexpr std::string_view customSymbol = "wand.and.rays";
inline constexpr std::string_view chevronClosed = "chevron.up";
inline constexpr std::string_view chevronOpen = "chevron.down";
} // namespace CommandBarText

// Where the action row's controls stand in a y-down view of `view` size: the row (248 × 34) is
// centred horizontally with its centre line 30 above the bottom; left to right the transform button
// (57: main 34, divider 1, chevron 22), the dictate pill (66), the Slate button (30) and the More
// button (53: History 30, divider 1, chevron 22), 14 apart.
struct ActionRowLayout {
    static constexpr double rowWidth = 248;
    static constexpr double rowHeight = 34;
    static constexpr double centreAboveBottom = 30;
    static constexpr double spacing = 14;
    static constexpr double splitHeight = 32; // the split buttons' parts

    BarRect row;
    BarRect transformButton;
    BarRect transformMain;
    BarRect transformChevron;
    BarRect dictatePill;
    BarRect slateButton;
    BarRect moreButton;
    BarRect moreHistory;
    BarRect moreChevron;

    static ActionRowLayout in(BarSize view);
};

inline ClosedRange xRangeOf(const BarRect& r) { return {r.x, r.maxX()}; }

// A popup's rows, 184 wide, 1 apart, inside 4 of padding: 192 wide.
struct BarPopupRow {
    std::string icon;
    std::string title;
    std::optional<std::string> description; // a bubble beside the row while it is hovered
    bool operator==(const BarPopupRow&) const = default;
};

struct BarPopupMetrics {
    static constexpr double width = 192;
    static constexpr double rowWidth = 184;
    static constexpr double rowHeight = 32;  // 8 + a 12.5-point line + 8
    static constexpr double rowSpacing = 1;
    static constexpr double padding = 4;
    static constexpr double dividerHeight = 9; // a 1-point line with 4 above and below
    // The popup's centre stays between these x.
    static constexpr double minCentreX = 102;
    static constexpr double maxCentreX = 318;

    // The x offset that keeps a popup centred on a chevron of midpoint m between 102 and 318; 0
    // without a chevron extent.
    static double xOffset(std::optional<ClosedRange> chevron);
    // The popup's height with `rows` rows, with or without the divider.
    static double height(std::size_t rows, bool divider);
    // The popup's frame: attached to the chevron's top edge, centred on it, then moved by the offsets.
    static BarRect frame(const BarRect& chevron, double xOffset, double yOffset, double height);
};

// The dictate pill (scaled 1.12 while hovered, bubble 32 up) and the round Slate button (1.22, 33 up):
// hovered while the pointer's x lies in their extent; they show no other state.
struct RangeHover {
    static constexpr double pillScale = 1.12;
    static constexpr double floatingScale = 1.22;
    std::optional<ClosedRange> xRange;
    bool hovered(std::optional<double> cursorX) const { return cursorX && xRange && xRange->contains(*cursorX); }
};

// One of the two split buttons whose chevron opens a popup: its extents, hover tests, the dwell that
// opens the popup and the grace that closes it. `opensTransforms` names the popup it owns
// (`showTransforms` or `showMore`); the other one is closed whenever this one opens.
class BarPopupControl {
public:
    static constexpr Duration dwell = std::chrono::milliseconds(700);
    static constexpr Duration grace = std::chrono::milliseconds(160);
    static constexpr double hoveredScale = 1.14;

    BarPopupControl(CommandBarModel& model, bool opensTransforms, Clock& clock, MainQueue& mainQueue);
    ~BarPopupControl();
    BarPopupControl(const BarPopupControl&) = delete;
    BarPopupControl& operator=(const BarPopupControl&) = delete;

    // The extents the view measured, in the bar view's coordinates; none until measured.
    void setExtents(std::optional<ClosedRange> xRange, std::optional<ClosedRange> chevronRange);
    void setPopupFrame(std::optional<BarRect> frame);
    std::optional<ClosedRange> chevronRange() const { return chevronRange_; }
    std::optional<BarRect> popupFrame() const { return popupFrame_; }

    bool isOpen() const;
    bool hovered() const;
    bool chevronHovered() const;
    bool cursorInPopup() const;
    // 1.14 while hovered and closed, else 1.
    double scale() const { return hovered() && !isOpen() ? hoveredScale : 1.0; }
    std::string_view chevronSymbol() const;
    double popupXOffset() const { return BarPopupMetrics::xOffset(chevronRange_); }

    // Runs after every change of the pointer or of the extents: starts or cancels the dwell when the
    // chevron's hover changes, then the close check.
    void pointerChanged();
    // The chevron's click: opens (closing the other popup) or closes.
    void chevronClicked();
    // A row's click closes the popup before its action runs.
    void close();

private:
    void open();
    void setOpen(bool value);
    void closeIfLeft();

    CommandBarModel& model_;
    bool opensTransforms_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::optional<ClosedRange> xRange_;
    std::optional<ClosedRange> chevronRange_;
    std::optional<BarRect> popupFrame_;
    bool chevronWasHovered_ = false;
    std::unique_ptr<Clock::Timer> dwell_;
    std::unique_ptr<Clock::Timer> closeTask_;
    bool closeFired_ = false;
};

// The transform button: the main part runs the current choice, the chevron opens the popup of the
// three built-in choices and the user's custom transforms.
class TransformButton {
public:
    TransformButton(CommandBarModel& model, const CommandBarActions& actions, Clock& clock, MainQueue& mainQueue);

    BarPopupControl& control() { return control_; }
    const BarPopupControl& control() const { return control_; }

    // The main part's symbol and tooltip: those of the current choice ("Custom" for `command`).
    std::string_view mainSymbol() const;
    std::string_view mainLabel() const;
    // The label bubble: while hovered, closed and off the chevron, the current choice's label.
    std::optional<std::string> labelBubble() const;
    // The built-in rows, then the custom ones; `dividerBefore` is 3 when custom rows follow.
    std::vector<BarPopupRow> rows() const;
    std::optional<std::size_t> dividerBefore() const;
    // −((3 + n) × 35 + d + 18), d = 9 when there are custom transforms: the popup rises above the button.
    static double popupYOffset(std::size_t customCount);

    void mainClicked();
    // A click on row `index` of rows(): a built-in becomes the current choice and runs; a custom one
    // runs and leaves the choice as it was. The popup closes first.
    void rowClicked(std::size_t index);

private:
    void run(BarTransformChoice choice);

    CommandBarModel& model_;
    const CommandBarActions& actions_;
    BarPopupControl control_;
};

// Where a label bubble is aligned: with the button's top-leading or top-trailing corner.
enum class BubbleCorner { leading, trailing };

struct LabelBubble {
    std::string text;
    BubbleCorner corner = BubbleCorner::leading;
    bool operator==(const LabelBubble&) const = default;
};

// The More button: the History half opens the history page, the chevron opens the popup of "Add to
// Dictionary" and the listed sections.
class MoreButton {
public:
    MoreButton(CommandBarModel& model, const CommandBarActions& actions, std::vector<DashboardSection> more,
               Clock& clock, MainQueue& mainQueue);

    // The sections the bar lists: dictionary, vocabulary, settings.
    static std::vector<DashboardSection> barSections();

    BarPopupControl& control() { return control_; }
    const BarPopupControl& control() const { return control_; }

    // While hovered and closed: "History" at the leading corner, or "More" at the trailing corner
    // while the chevron is hovered.
    std::optional<LabelBubble> labelBubble() const;
    std::vector<BarPopupRow> rows() const;
    // −((sections + 1) × 35 + 18).
    static double popupYOffset(std::size_t sectionCount);

    void historyClicked();
    void rowClicked(std::size_t index);

private:
    CommandBarModel& model_;
    const CommandBarActions& actions_;
    std::vector<DashboardSection> more_;
    BarPopupControl control_;
};

// The tooltip of the row's control under a point: the main part's choice ("Improve", "Prompt",
// "Custom"), "Switch transform", "Dictate", "Slate", "History", "More"; empty elsewhere.
std::string_view actionRowTooltip(const ActionRowLayout& layout, BarPoint point, const TransformButton& transform);

// A popup's rows in the bar view, for row hover and clicks: row i of a popup whose frame is `popup`.
BarRect popupRowFrame(const BarRect& popup, std::size_t index, std::optional<std::size_t> dividerBefore);
// Row hover: both coordinates present and the row's frame containing them (every edge included).
bool rowHovered(const BarRect& row, std::optional<double> cursorX, std::optional<double> cursorY);

} // namespace scrivet
