#pragma once
// The view of a page that shows a PlaceholderLook: the name in ink45 and the line in ink70, centred in
// the card, their colours resolved at each draw; and PlaceholderPage, a page drawn with it from its
// model's look(). Only widget sources include this header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/DashboardSection.hpp"
#include "ScrivetMac/Dashboard/Pages/PageBase.hpp"
#include "ScrivetMac/Dashboard/Pages/PlaceholderLook.hpp"

#include <QtWidgets/QWidget>

class QLabel;

namespace scrivet {

class Appearance;

class PlaceholderView final : public QWidget {
public:
    // Named "page.<section's raw name>"; its labels are "pageName" and "pageDetail".
    PlaceholderView(DashboardSection section, const Appearance& appearance, QWidget* parent);

    void display(const PlaceholderLook& look);

private:
    QLabel* name_ = nullptr;
    QLabel* detail_ = nullptr;
};

// A page whose model has `section` and look(); it follows nothing unless it says so.
template <class Model, class Actions>
class PlaceholderPage : public PageBase<Model, PlaceholderView, Actions> {
public:
    using PageBase<Model, PlaceholderView, Actions>::PageBase;

protected:
    PlaceholderView* makeView(QWidget* parent) override {
        return new PlaceholderView(Model::section, this->inputs_.appearance, parent);
    }
    void follow(Observations&) override {}
    void draw() override { this->view_->display(this->model_.look()); }
};

} // namespace scrivet
