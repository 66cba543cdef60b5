#pragma once
// The frame of every page of the dashboard's card. A page is built once with the page inputs and its
// own actions, and keeps them for the window's life; its model and its view last from a show to the
// next hide. At each show the model starts at its initial state, the page builds its view, subscribes
// what it follows and draws; at each hide its subscriptions end, `willHide` runs, and the view goes
// once the event that asked has returned. A page fills in four steps:
//
//   makeView(parent)   the view over a model just reset to Model{}; the page may set the model's
//                      first values from its inputs here
//   follow(observe)    the published fields, router and notices the shown page follows; each
//                      observer updates the model and calls redraw()
//   draw()             the model into the view (called only while the view is there)
//   willHide()         what the page does as it goes (optional)
//
// Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardPage.hpp"
#include "ScrivetMac/Dashboard/Observations.hpp"
#include "ScrivetMac/Dashboard/Pages/PageInputs.hpp"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <utility>

namespace scrivet {

template <class Model, class View, class Actions>
class PageBase : public DashboardPage {
public:
    QWidget* show(QWidget* parent) final {
        hide();
        shown_ = true;
        model_ = Model{};
        View* view = makeView(parent);
        view_ = view;
        follow(observations_);
        redraw();
        return view;
    }

    void hide() final {
        if (!shown_) return;
        shown_ = false;
        observations_.clear();
        willHide();
        if (View* view = std::exchange(view_, nullptr)) {
            view->hide();
            view->deleteLater();
        }
    }

    void refresh() override { redraw(); }

    PageBase(DashboardPageInputs inputs, Actions actions) : inputs_(std::move(inputs)), actions_(actions) {}

protected:
    virtual View* makeView(QWidget* parent) = 0;
    virtual void follow(Observations& observe) = 0;
    virtual void draw() = 0;
    virtual void willHide() {}

    void redraw() {
        if (view_) draw();
    }

    const DashboardPageInputs inputs_;
    Actions actions_;
    Model model_;
    QPointer<View> view_; // none while the page is hidden

private:
    bool shown_ = false;
    Observations observations_;
};

} // namespace scrivet
