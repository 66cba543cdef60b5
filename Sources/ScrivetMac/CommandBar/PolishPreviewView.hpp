#pragma once
// The preview card's widget (528 wide with its margin): the header with the close button, the rewritten
// text (selectable, wrapped to 448, in an area of 22 to 200 that scrolls beyond), and the buttons
// Replace, Copy, Redo, Follow up and Discard. Hover comes from the model's pointer, which the view
// reports through `onCursor` (the panel writes it into the model) for every move, and none when the
// pointer leaves; a busy card dims the text, shows a spinner over it and takes only Discard and close.
// Dark glass with white text in either scheme; reduce motion, read from the `Appearance` seam when it
// paints, drops the hover scales. The view sets the model's `onChange` while it lives.
//
// Main thread only; a QApplication must exist. The model outlives the view.

#include "ScrivetMac/CommandBar/PolishPreviewModel.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>

class QPlainTextEdit;

namespace scrivet {

class PolishPreviewView final : public QWidget {
public:
    static constexpr int viewWidth = 528;

    PolishPreviewView(PolishPreviewModel& model, PolishPreviewActions actions, const Appearance& appearance,
                      QWidget* parent = nullptr);
    ~PolishPreviewView() override;

    void setActions(PolishPreviewActions actions) { actions_ = std::move(actions); }
    // Told every pointer position over the view, and none when it leaves.
    std::function<void(std::optional<BarPoint>)> onCursor;

    QRectF buttonRect(PreviewAction action) const;
    // How far a button is into its hovered look (0 to 1), on the snappy spring while a clock is given.
    double hoverLevel(PreviewAction action) const;
    double textAreaHeight() const;
    QPlainTextEdit& textArea() { return *text_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void modelChanged();
    QRectF headerRow() const;
    QRectF textRect() const;
    QRectF buttonRow() const;
    double laidOutHeight() const;

    PolishPreviewModel& model_;
    PolishPreviewActions actions_;
    const Appearance& appearance_;
    QPlainTextEdit* text_ = nullptr;
    double measuredHeight_ = 0; // the text's laid-out height, at each change of the model
    std::map<PreviewAction, std::unique_ptr<Animated<double>>> hover_;
};

} // namespace scrivet
