#pragma once
// The scroll bars of every page and card: a thin capsule thumb in the design system's ink (ink28, ink45
// while hovered or dragged) on a clear track, without arrows, in the scheme the Appearance seam reports
// at each paint, or always in one scheme (the command bar's dark cards). `useInkScrollBars` gives an
// area such bars, shown only while its content overflows. Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"

#include <QtWidgets/QScrollBar>

#include <optional>

class QAbstractScrollArea;

namespace scrivet {

class Appearance;

class InkScrollBar final : public QScrollBar {
public:
    static constexpr int thickness = 8;

    InkScrollBar(Qt::Orientation orientation, const Appearance& appearance, std::optional<ColorScheme> scheme,
                 QWidget* parent = nullptr);
    // The scheme the thumb is drawn in now.
    ColorScheme scheme() const;
    // The thumb's rectangle and colour as painted now; an empty rectangle when there is nothing to scroll.
    QRect thumbRect() const;
    QColor thumbColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    const Appearance& appearance_;
    std::optional<ColorScheme> scheme_;
    bool hovered_ = false;
};

// Puts ink scroll bars on the area, each shown only while the content overflows: a bar the area keeps
// always off stays off, any other shows as needed.
void useInkScrollBars(QAbstractScrollArea& area, const Appearance& appearance,
                      std::optional<ColorScheme> scheme = std::nullopt);

} // namespace scrivet
