#pragma once
// The painted pieces the Slate's page and popovers share: a button that draws a symbol, a label or
// both (optionally on a capsule or a circle), and a plate behind fields and rows. Colours resolve from
// the Appearance seam at every paint. Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"

#include <QtWidgets/QAbstractButton>

#include <optional>
#include <string_view>

namespace scrivet {

class Appearance;

// A borderless button: an optional symbol, an optional text, in one tone; dimmed while disabled or
// pressed. With a capsule look it sits on a capsule (filled and outlined per `active`), with a circle
// look on a 22-point circle.
class SlateButton final : public QAbstractButton {
public:
    enum class Look { plain, chip, circle };
    struct Style {
        std::optional<Symbol> symbol;
        double symbolSize = 11;
        FontToken font = DS::Font::callout;
        InkTone tone = DS::ink70;
        Look look = Look::plain;
        bool active = false;   // a chip's active look
        double padX = 0;       // around the content
        double padY = 0;
    };
    SlateButton(const Style& style, const Appearance& appearance, QWidget* parent);
    void setStyle(const Style& style);
    const Style& style() const { return style_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    const Appearance& appearance_;
};

// A rounded rectangle behind content: filled with `fill`, outlined with `line` (none when transparent).
class SlatePlate final : public QWidget {
public:
    SlatePlate(double radius, InkTone fill, std::optional<InkTone> line, const Appearance& appearance, QWidget* parent);
    void setFill(std::optional<InkTone> fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    std::optional<InkTone> fill_;
    std::optional<InkTone> line_;
    const Appearance& appearance_;
};

} // namespace scrivet
