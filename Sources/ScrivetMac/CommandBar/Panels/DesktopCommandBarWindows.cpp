#include "ScrivetMac/CommandBar/Panels/DesktopCommandBarWindows.hpp"

#include "ScrivetMac/CommandBar/CardPainting.hpp"
#include "ScrivetMac/CommandBar/CommandBarView.hpp"
#include "ScrivetMac/CommandBar/CommandInputView.hpp"
#include "ScrivetMac/CommandBar/PolishPreviewView.hpp"
#include "ScrivetMac/Overlay/Panels/QtPanel.hpp"

#include <QtGui/QBitmap>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>

namespace scrivet {

namespace {

// A panel's widget that holds a view at its top-left corner, sized as the view, and cut (without a
// compositor) to the outline that `outline` gives for the view's size.
class ViewHost final : public PanelWidget {
public:
    using Outline = std::function<std::optional<PanelOutline>(QSizeF)>;
    using Region = std::function<std::optional<QRegion>(QWidget& view)>;

    ViewHost(QWidget* view, Outline outline, Region region = nullptr)
        : view_(view), outline_(std::move(outline)), region_(std::move(region)) {
        view_->setParent(this);
        view_->move(0, 0);
        view_->installEventFilter(this);
        resize(view_->size());
    }

    std::optional<PanelOutline> outline() const override { return outline_(QSizeF(view_->size())); }
    std::optional<QRegion> paintedRegion() const override { return region_ ? region_(*view_) : std::nullopt; }
    QWidget& view() { return *view_; }

protected:
    // The view sizes itself to its content (the field's lines, the preview's text): the window follows.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == view_ && event->type() == QEvent::Resize && size() != view_->size()) resize(view_->size());
        return false;
    }

private:
    QWidget* view_; // a child: the host deletes it
    Outline outline_;
    Region region_;
};

// The pixels a view paints at least half opaque: the window's shape where no compositor blends it.
QRegion paintedPixels(QWidget& view) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return QRegion(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)));
}

PanelOutline cardOutline(QSizeF size) {
    const double m = CardMetrics::margin;
    return {QRectF(m, m, size.width() - 2 * m, size.height() - 2 * m), CardMetrics::cornerRadius};
}

// QtPanel over a ViewHost: its size is the view's, and a move also takes the view's current size (a
// hidden window's child resizes are told only when it is shown).
template <class Interface>
class HostedPanel : public QtPanel<Interface> {
public:
    HostedPanel(std::unique_ptr<ViewHost> host, CompositorProbe compositor)
        : QtPanel<Interface>(std::unique_ptr<PanelWidget>(host.release()), std::move(compositor)) {}

    PanelSize size() const override {
        const QSize view = host().view().size();
        return {double(view.width()), double(view.height())};
    }
    void moveTo(PanelPoint origin) override {
        host().resize(host().view().size());
        QtPanel<Interface>::moveTo(origin);
    }
    ViewHost& host() const { return static_cast<ViewHost&>(*this->widget_); }
};

class QtCommandBarWindow final : public HostedPanel<CommandBarWindow> {
public:
    QtCommandBarWindow(CommandBarModel& model, const CommandBarCallbacks& callbacks, const Appearance& appearance,
                       Clock& clock, MainQueue& mainQueue, CompositorProbe compositor)
        : HostedPanel(std::make_unique<ViewHost>(new CommandBarView(model, callbacks.actions, appearance, clock, mainQueue),
                                                 [&model](QSizeF size) { return barOutline(model, size); },
                                                 [&model](QWidget& view) -> std::optional<QRegion> {
                                                     if (!model.expanded()) return std::nullopt;
                                                     return paintedPixels(view);
                                                 }),
                      std::move(compositor)),
          model_(model), view_(static_cast<CommandBarView&>(host().view())), menu_(&host()) {
        const auto addItem = [this](std::string_view text, const std::function<void()>& callback) {
            QAction* action = menu_.addAction(QString::fromUtf8(text.data(), qsizetype(text.size())));
            QObject::connect(action, &QAction::triggered, [&callback] {
                if (callback) callback();
            });
        };
        addItem(CommandBarMenuText::hide, callbacks.onHide);
        addItem(CommandBarMenuText::settings, callbacks.onOpenSettings);
        menuFilter_.window = this;
        view_.installEventFilter(&menuFilter_);
        observer_ = model_.observe([this] { host().outlineChanged(); });
    }
    ~QtCommandBarWindow() override { model_.removeObserver(observer_); }

    CommandBarHosting& hosting() override { return view_.hosting(); }
    QMenu& menu() { return menu_; }

private:
    // At rest the window shows the resting bar inside its hover zone; open or busy, the row or the
    // pill with its popups above (cut to the pixels they paint where no compositor blends them).
    static std::optional<PanelOutline> barOutline(const CommandBarModel& model, QSizeF size) {
        if (model.expanded()) return PanelOutline{QRectF(QPointF(0, 0), size), 0};
        const BarRect zone = CommandBarHosting::hoverZone({size.width(), size.height()});
        return PanelOutline{QRectF(zone.x, zone.y, zone.width, zone.height), zone.height / 2};
    }

    // A secondary click on the bar opens the menu instead of pressing a control.
    struct MenuFilter final : QObject {
        QtCommandBarWindow* window = nullptr;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() != QEvent::MouseButtonPress) return false;
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::RightButton) return false;
            window->menu_.popup(press->globalPosition().toPoint());
            return true;
        }
    };

    CommandBarModel& model_;
    CommandBarView& view_;
    QMenu menu_;
    MenuFilter menuFilter_;
    std::size_t observer_ = 0;
};

class QtCommandInputWindow final : public HostedPanel<CommandInputWindow> {
public:
    QtCommandInputWindow(CommandInputModel& model, CommandInputActions actions, CompositorProbe compositor)
        : HostedPanel(std::make_unique<ViewHost>(new CommandInputView(model, std::move(actions)), cardOutline),
                      std::move(compositor)) {
        // The one panel that takes the keys: the user types the instruction into it. The window manager
        // manages it, so that asking for it to become the active window (the desktop's way) is honoured.
        QWidget& window = host();
        window.setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
        window.setWindowFlag(Qt::X11BypassWindowManagerHint, false);
        window.setFocusPolicy(Qt::StrongFocus);
        window.winId(); // made again by the change of flags
    }

    void takeKeyFocus() override {
        QWidget& window = host();
        window.activateWindow();
        static_cast<CommandInputView&>(host().view()).field().setFocus(Qt::ActiveWindowFocusReason);
    }
};

class QtPolishPreviewWindow final : public HostedPanel<PanelWindow> {
public:
    QtPolishPreviewWindow(PolishPreviewModel& model, PolishPreviewActions actions, const Appearance& appearance,
                          Clock& clock, MainQueue& mainQueue, CompositorProbe compositor)
        : HostedPanel(std::make_unique<ViewHost>(new PolishPreviewView(model, std::move(actions), appearance),
                                                 cardOutline),
                      std::move(compositor)) {
        auto& view = static_cast<PolishPreviewView&>(host().view());
        setMotionClock(view, clock, mainQueue); // its buttons' hover looks move on it
        view.onCursor = [&model](std::optional<BarPoint> at) { model.setCursor(at); };
        view.setMouseTracking(true);
    }
};

} // namespace

CommandBarWindowFactory desktopCommandBarWindows(const Appearance& appearance, Clock& clock, MainQueue& mainQueue,
                                                 CompositorProbe compositor) {
    return [&appearance, &clock, &mainQueue, compositor](CommandBarModel& model, const CommandBarCallbacks& callbacks) {
        return std::make_unique<QtCommandBarWindow>(model, callbacks, appearance, clock, mainQueue, compositor);
    };
}

CommandInputWindowFactory desktopCommandInputWindows(CompositorProbe compositor) {
    return [compositor](CommandInputModel& model, CommandInputActions actions) {
        return std::make_unique<QtCommandInputWindow>(model, std::move(actions), compositor);
    };
}

PolishPreviewWindowFactory desktopPolishPreviewWindows(const Appearance& appearance, Clock& clock, MainQueue& mainQueue,
                                                       CompositorProbe compositor) {
    return [&appearance, &clock, &mainQueue, compositor](PolishPreviewModel& model, PolishPreviewActions actions) {
        return std::make_unique<QtPolishPreviewWindow>(model, std::move(actions), appearance, clock, mainQueue, compositor);
    };
}

QWidget& hostedView(PanelWindow& window) { return static_cast<ViewHost&>(panelWidget(window)).view(); }

QMenu& commandBarMenu(CommandBarWindow& window) { return dynamic_cast<QtCommandBarWindow&>(window).menu(); }

} // namespace scrivet
