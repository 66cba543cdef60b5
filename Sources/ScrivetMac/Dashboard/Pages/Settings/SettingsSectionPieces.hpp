#pragma once
// What the settings page's sections share in their views: the header over a section, the caption
// text, the busy mark, and a widget's hold on subscriptions that end when it goes. Only widget sources include this
// header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"

#include "ScrivetCore/Support/Observable.hpp"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string_view>

class QBoxLayout;

namespace scrivet {

class Appearance;
class InkLabel;

// The section's header in the section font and ink45.
InkLabel* sectionHeader(std::string_view text, const Appearance& appearance, QBoxLayout& layout, QWidget* parent);
// A wrapped caption line in the caption font and `tone`.
InkLabel* captionLabel(std::string_view text, InkTone tone, const Appearance& appearance, QWidget* parent);

// The small progress indicator in place of a button while a save runs: three dots in ink45.
class BusyMark final : public QWidget {
public:
    BusyMark(const Appearance& appearance, QWidget* parent);
    QSize sizeHint() const override { return {28, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
};

// Runs `end` when `owner` is destroyed: a subscription or a timer that must not outlive the widget.
void endWith(QObject& owner, std::function<void()> end);

// Where a section's widget finds the flow that runs it: the widget's acts hold this, the flow itself is
// let go with the widget, so that an answer still on its way finds no flow.
template <class Flow>
using FlowHolder = std::shared_ptr<std::shared_ptr<Flow>>;

// Makes the flow with `make(changed)`, where `changed` draws the flow's section into `view` while both
// are there; draws once; and lets the flow go with the view.
template <class Flow, class View, class Make>
void runFlow(View& view, const FlowHolder<Flow>& holder, Make make) {
    QPointer<View> guard(&view);
    *holder = make([guard, weak = std::weak_ptr<std::shared_ptr<Flow>>(holder)] {
        auto flow = weak.lock();
        if (guard && flow && *flow) guard->setSection((*flow)->section());
    });
    view.setSection((*holder)->section());
    endWith(view, [holder] { holder->reset(); });
}

// `changed` hears each new value of `field` until `owner` goes.
template <class T>
void followWhileShown(QObject& owner, Observable<T>& field, std::function<void(const T&)> changed) {
    const auto id = field.subscribe([changed = std::move(changed)](const T&, const T& next) { changed(next); });
    endWith(owner, [&field, id] { field.unsubscribe(id); });
}

} // namespace scrivet
