#pragma once
// The command bar's widget: draws the model's three states (the resting bar scaled by its
// magnification, the busy pill, the action row with its popups and label bubbles) in a transparent
// 420 × 479 view, and turns the pointer and clicks into the model and the controls. Pointer moves go
// through `hosting()` (the panel sets its callbacks to write the model); at rest only the hover zone
// takes a point (`takesPoint`), so the panel can let every other click through. Colours and reduce
// motion come from the `Appearance` seam when it paints; the bar is drawn dark in either scheme.
//
// Main thread only; a QApplication must exist. The model, actions, clock and queue outlive the view.

#include "ScrivetMac/CommandBar/BarControls.hpp"
#include "ScrivetMac/CommandBar/CommandBarModel.hpp"

#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>

namespace scrivet {

class CommandBarView final : public QWidget {
public:
    static constexpr int viewWidth = 420;
    static constexpr int viewHeight = 479;

    CommandBarView(CommandBarModel& model, const CommandBarActions& actions, const Appearance& appearance,
                   Clock& clock, MainQueue& mainQueue, QWidget* parent = nullptr);
    ~CommandBarView() override;

    CommandBarHosting& hosting() { return hosting_; }
    // The resting-bar test of a point in the coordinates of the view's window (the panel's pointer
    // monitor asks it for every move while the bar rests).
    RestingProximity restingProximity(const QPointF& windowPoint) const;
    // Whether the view takes a point of its own (the panel's click-through while the bar rests).
    bool takesPoint(const QPointF& point) const;
    QSize sizeHint() const override { return {viewWidth, viewHeight}; }

    // The row's controls while the row is shown; none otherwise (tests look at their state).
    const TransformButton* transformButton() const { return transform_.get(); }
    const MoreButton* moreButton() const { return more_.get(); }

    // What grows under the pointer, each on the snappy spring (the resting bar's magnification on an
    // ease-out of 0.12 s); the popups' rows are keyed by popup (0 transforms, 1 more) and row.
    enum class Grows { restingBar, transformButton, dictatePill, slateButton, moreButton };
    double scaleOf(Grows what) const;
    double popupRowScale(int popup, std::size_t row) const;
    // What fades in and out on the snappy spring (an opacity transition): the two popups and the four
    // label bubbles. A closed one is drawn as it last was while it fades out.
    enum class Fades { transformPopup, morePopup, dictateBubble, slateBubble, transformBubble, moreBubble };
    double opacityOf(Fades what) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void modelChanged();
    void syncControls();
    // Moves every growth and popup row towards the look the pointer asks for now.
    void retargetMotion();
    Animated<double>& grows(Grows what);
    Animated<double>& popupRow(int popup, std::size_t row);
    // Whether `what` is shown now (its opacity's target).
    bool fadeShown(Fades what) const;
    // Paints `draw` (kept as the last look while shown) at the opacity of `what`.
    void paintFaded(QPainter& painter, Fades what, std::function<void(QPainter&)> draw);
    BarSize barSize() const { return {double(width()), double(height())}; }
    std::optional<BarRect> transformPopupFrame() const;
    std::optional<BarRect> morePopupFrame() const;

    CommandBarModel& model_;
    const CommandBarActions& actions_;
    const Appearance& appearance_;
    Clock& clock_;
    MainQueue& mainQueue_;
    CommandBarHosting hosting_;
    std::unique_ptr<TransformButton> transform_;
    std::unique_ptr<MoreButton> more_;
    std::size_t observer_ = 0;
    std::map<Grows, std::unique_ptr<Animated<double>>> scales_;
    std::map<std::pair<int, std::size_t>, std::unique_ptr<Animated<double>>> rowScales_;
    struct Fade {
        std::unique_ptr<Animated<double>> level;
        std::function<void(QPainter&)> last; // the look it fades out with
    };
    std::map<Fades, Fade> fades_;
};

} // namespace scrivet
