/*
 * Puts the Slate page and its model in one top-level tool window and forwards the SlateWindow
 * calls to that inner window. The window owns the model as a member, while the page and the frame
 * keeper are its Qt children, so the destructor sets the teardown order by hand. The dictation
 * flag lives in the window: the model reads it through a callback, and the page draws a change
 * when it is redrawn.
 */
#include "ScrivetMac/Slate/SlatePageWindow.hpp"

#include "ScrivetMac/Widgets/WindowFrameKeeper.hpp"

#include <QtGui/QHideEvent>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

class SlatePageWindow::Window final : public QWidget {
public:
    Window(Dependencies deps, SlateView view) : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint) {
        setWindowTitle(QStringLiteral("Slate"));
        setObjectName(QStringLiteral("slate"));
        setAttribute(Qt::WA_DeleteOnClose, false);
        model_ = std::make_unique<SlateViewModel>(
            SlateViewModel::Dependencies{deps.slate, deps.clock, deps.mainQueue, deps.defaults,
                                         SlateViewModel::panelSidebar, std::move(deps.copyText),
                                         [this] { return dictating_; }},
            std::move(view));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        page_ = new SlatePageView(*model_, deps.appearance, std::move(deps.body), this);
        layout->addWidget(page_);

        // The saved place, at the size every new window gets.
        frame_ = new WindowFrameKeeper(*this, deps.defaults, frameName);
        auto frame = frame_->initialFrame(contentWidth, contentHeight);
        frame.width = contentWidth;
        frame.height = contentHeight;
        frame_->place(frame);
    }

    ~Window() override {
        frame_->flush();
        // Members are destroyed before the QWidget base deletes its children, so a page left to Qt
        // would outlive the model it refers to.
        delete page_; // before the model it draws
    }

    SlateViewModel& model() { return *model_; }
    SlatePageView& page() { return *page_; }
    bool dictating_ = false;

protected:
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        // A spontaneous hide comes from the window system, such as when the window is minimised,
        // and leaves the active note alone. hide() and a close arrive as non-spontaneous events
        // and tell the model.
        if (!event->spontaneous()) model_->disappeared();
    }

private:
    std::unique_ptr<SlateViewModel> model_;
    SlatePageView* page_ = nullptr;
    WindowFrameKeeper* frame_ = nullptr; // a child of the window
};

SlatePageWindow::SlatePageWindow(Dependencies dependencies, SlateView view)
    : window_(std::make_unique<Window>(std::move(dependencies), std::move(view))) {}
SlatePageWindow::~SlatePageWindow() = default;

bool SlatePageWindow::isVisible() const { return window_->isVisible(); }

void SlatePageWindow::present(bool activate) {
    // Without activation the window comes forward and the focus stays where the user works.
    window_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    window_->show();
    window_->raise();
    // On X11 this asks the window manager to activate the window (_NET_ACTIVE_WINDOW).
    if (activate) window_->activateWindow();
}

void SlatePageWindow::orderOut() { window_->hide(); }
void SlatePageWindow::replaceView(SlateView view) { window_->model().setView(std::move(view)); }

void SlatePageWindow::setDictating(bool dictating) {
    // The flag changes first, so a redraw that asks the model already gets the new value.
    window_->dictating_ = dictating;
    window_->page().redraw();
}

QWidget* SlatePageWindow::widget() const { return window_.get(); }
SlateViewModel& SlatePageWindow::model() const { return window_->model(); }
SlatePageView& SlatePageWindow::page() const { return window_->page(); }

} // namespace scrivet
