#pragma once
// The secondary button drawn in HairlineButtonStyle, as large as its capsule. It has no disabled look
// of its own: a caller that dims it while it waits sets its opacity. Only widget sources include
// this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"

#include <QtWidgets/QAbstractButton>

#include <string_view>

namespace scrivet {

class Appearance;

class HairlineButton final : public QAbstractButton {
public:
    // `symbol` leads the label when given.
    HairlineButton(std::string_view label, const Appearance& appearance, QWidget* parent,
                   std::optional<Symbol> symbol = std::nullopt);
    QSize sizeHint() const override;
    std::optional<Symbol> symbol() const { return symbol_; }
    // The whole button drawn at `opacity` (1 by default).
    void setOpacity(double opacity);
    // Grows by `scale` about its centre under the pointer (HoverScale), keeping the room for it.
    void setHoverScale(double scale) { growth_.setScale(scale); }
    // How far into its pressed fill it is drawn (0 to 1), along the smooth curve.
    double pressLevel() const { return press_.value(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    const Appearance& appearance_;
    double opacity_ = 1;
    std::optional<Symbol> symbol_;
    HoverGrowth growth_{*this};
    PressLevel press_{*this, DS::Motion::smooth};
};

} // namespace scrivet
