/*
 * Sets up the native windows behind the panels, keeps their masks in step with what they paint,
 * and answers questions about the desktop. At each showing a panel asks the compositor probe and
 * cuts its widget or frees it; after that, resizes and calls to outlineChanged() renew the mask.
 */
#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"

#include "Platform/Linux/X11/X11Compositor.hpp"

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/QScreen>

namespace scrivet {

void configurePanelWidget(QWidget& widget) {
    widget.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    widget.setAttribute(Qt::WA_ShowWithoutActivating);
    widget.setAttribute(Qt::WA_TranslucentBackground);
    widget.setFocusPolicy(Qt::NoFocus);
    // Comes last, because the flags and the translucent background must be set before the window
    // is created. QtPanel::setClickThrough relies on the handle even before the first showing.
    widget.winId(); // the native window exists from here on, so its input flag can change in place
}

void PanelWidget::setCutToOutline(bool cut) {
    if (cut == cut_) return;
    cut_ = cut;
    outlineChanged();
    // Painting can depend on the cut, as with a shadow, so a new mask alone is not enough.
    update();
}

void PanelWidget::outlineChanged() {
    if (!cut_) {
        if (masked_ || maskedRegion_) clearMask();
        masked_.reset();
        maskedRegion_.reset();
        return;
    }
    // Rendering the painted region may resize or polish the widget, which asks again: once is enough.
    if (cutting_) return;
    cutting_ = true;
    auto region = paintedRegion();
    cutting_ = false;
    // A painted region, even an empty one, takes precedence over the outline. Each branch resets
    // the other's record, so a later switch between the two sets the mask anew.
    if (region) {
        masked_.reset();
        if (region->isEmpty() || region == maskedRegion_) return;
        maskedRegion_ = std::move(region);
        setMask(*maskedRegion_);
        return;
    }
    maskedRegion_.reset();
    const auto current = outline();
    if (!current || current == masked_) return;
    masked_ = current;
    setMask(outlineMask(*current));
}

namespace {

class DesktopScreens final : public PanelScreens {
public:
    std::vector<PanelScreen> screens() const override {
        std::vector<PanelScreen> result;
        for (const auto* screen : QGuiApplication::screens()) result.push_back({rect(screen->geometry()), rect(screen->availableGeometry())});
        return result;
    }
    std::optional<std::size_t> primary() const override {
        const auto all = QGuiApplication::screens();
        const auto index = all.indexOf(QGuiApplication::primaryScreen());
        // indexOf() gives -1 when there is no primary screen. Otherwise the index counts in the
        // same order as screens().
        if (index < 0) return std::nullopt;
        return std::size_t(index);
    }
    PanelPoint pointer() const override {
        const auto at = QCursor::pos();
        return {double(at.x()), double(at.y())};
    }

private:
    static PanelRect rect(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }
};

} // namespace

std::unique_ptr<PanelScreens> makeDesktopScreens() { return std::make_unique<DesktopScreens>(); }

CompositorProbe desktopCompositorProbe() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Without an X11 connection the answer is always "composited", so the panels are never cut.
    if (x11 == nullptr) return [] { return true; };
    auto probe = std::make_shared<X11CompositorProbe>(x11->connection(), x11DefaultScreen());
    // A server that does not answer is taken as composited: the panels then stay as they are.
    return [probe] { return probe->compositorRunning().value_or(true); };
}

// A cross-cast between unrelated bases: a window not built on QtPanel throws std::bad_cast. The
// panel keeps ownership of the widget.
QWidget& panelWidget(PanelWindow& window) { return dynamic_cast<QtPanelWidget&>(window).widget(); }

} // namespace scrivet
