#pragma once
// The small glyphs of list rows. `RowIcon`: an icon button for a row's action (edit, delete) that
// lights up and grows slightly under the pointer, named for accessibility and without a tooltip.
// `StatusGlyph`: a status symbol (pinned, verified) that explains itself in a small popover while the
// pointer rests on it, or after a click. Both move to and from their hover look with the snappy
// spring. Colours resolve from the Appearance seam at each paint. Only
// widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Widgets/InkFieldRules.hpp"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <string>
#include <string_view>

class QLabel;

namespace scrivet {

class Appearance;

class RowIcon final : public QAbstractButton {
public:
    static constexpr double symbolSize = 11;

    RowIcon(std::string_view symbol, std::string_view label, const Appearance& appearance, QWidget* parent);
    bool hovering() const { return hovering_; }
    QSize sizeHint() const override { return {22, 20}; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovering(bool hovering);

    std::string symbol_;
    const Appearance& appearance_;
    bool hovering_ = false;
    Animated<double> lit_{*this, 0.0}; // 0 at rest, 1 hovered: the ink and the plate between
    Animated<double> scale_{*this, 1.0};
};

class StatusGlyph final : public QWidget {
public:
    StatusGlyph(std::string_view symbol, double size, std::string_view text, const Appearance& appearance, QWidget* parent);
    ~StatusGlyph() override;

    const StatusGlyphState& state() const { return state_; }
    // The explanation's window while it shows; null otherwise.
    QWidget* popover() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void apply();

    std::string symbol_;
    double size_;
    const Appearance& appearance_;
    StatusGlyphState state_;
    Animated<double> lit_{*this, 0.0};
    QLabel* popover_ = nullptr; // a tool-tip window of its own, made at the first showing
};

} // namespace scrivet
