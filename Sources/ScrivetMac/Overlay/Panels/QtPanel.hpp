#pragma once
// The window mechanics every panel shares, in Qt: `PanelWidget`, a widget that paints a rounded
// outline on a transparent background and, cut to that outline, masks its window to it; and
// `QtPanel`, the PanelWindow seam (or a refinement of it) over such a widget in a frameless tool window
// that stays on top, is shown without activating, never takes the focus, is left alone by the window
// manager (so it stands on every desktop) and lets clicks through while click-through is set. Opacity
// is the window's; without a compositor (asked at every showing) the widget is cut to its outline.
// Only panel widget sources include this header (the panels of this folder and the tray's pointer).
//
// Thread safety: main thread only.

#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"
#include "ScrivetMac/Overlay/Panels/PanelOutline.hpp"

#include <QtGui/QRegion>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace scrivet {

// Makes `widget` a panel's window: a frameless tool window above the others that the window manager
// does not manage, shown without activating, with a transparent background and its native window made.
void configurePanelWidget(QWidget& widget);

// A panel's widget, which paints a rounded outline on a transparent background. Cut to its outline,
// its window shows only the pixels inside (the mask follows the outline) and it paints no shadow.
class PanelWidget : public QWidget {
public:
    // The outline painted now; none while the widget paints nothing.
    virtual std::optional<PanelOutline> outline() const = 0;
    // The pixels painted now, for a widget whose shapes no single outline holds; none: cut to `outline`.
    virtual std::optional<QRegion> paintedRegion() const { return std::nullopt; }

    void setCutToOutline(bool cut);
    bool isCutToOutline() const { return cut_; }

    // Sets the mask again after the outline may have changed (the overlay's view calls this on every
    // change, so an unchanged outline costs a comparison). Qt has no empty mask: a widget that paints
    // nothing keeps its last one (its panel orders it out).
    void outlineChanged();

protected:
    void resizeEvent(QResizeEvent*) override { outlineChanged(); }

private:
    bool cut_ = false;
    std::optional<PanelOutline> masked_; // the outline the mask was cut from
    std::optional<QRegion> maskedRegion_; // or the painted region
    bool cutting_ = false;                // the painted region is being rendered
};

// What panelWidget() finds behind any panel's seam.
class QtPanelWidget {
public:
    virtual ~QtPanelWidget() = default;
    virtual QWidget& widget() = 0;
};

template <class Interface>
class QtPanel : public Interface, public QtPanelWidget {
public:
    QtPanel(std::unique_ptr<PanelWidget> widget, CompositorProbe compositor)
        : widget_(std::move(widget)), compositor_(std::move(compositor)) {
        configurePanelWidget(*widget_);
    }

    PanelSize size() const override { return {double(widget_->width()), double(widget_->height())}; }
    PanelPoint origin() const override { return origin_; }
    void moveTo(PanelPoint origin) override {
        origin_ = origin;
        widget_->move(int(std::lround(origin.x)), int(std::lround(origin.y)));
    }
    // A compositor can start or stop while the application runs: asked again at every showing.
    void orderFront() override {
        widget_->setCutToOutline(compositor_ && !compositor_());
        widget_->show();
        widget_->raise();
    }
    void orderOut() override { widget_->hide(); }
    bool isOnScreen() const override { return widget_->isVisible(); }
    double opacity() const override { return opacity_; }
    void setOpacity(double opacity) override {
        opacity_ = opacity;
        widget_->setWindowOpacity(opacity);
    }
    // Changed on the native window, which keeps it shown (a widget's flags would hide and recreate it).
    void setClickThrough(bool clickThrough) override {
        widget_->windowHandle()->setFlag(Qt::WindowTransparentForInput, clickThrough);
    }
    void redraw() override { widget_->update(); }

    QWidget& widget() override { return *widget_; }

protected:
    std::unique_ptr<PanelWidget> widget_;
    CompositorProbe compositor_;
    PanelPoint origin_;
    double opacity_ = 1;
};

} // namespace scrivet
