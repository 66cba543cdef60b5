#pragma once
// What the settings page's sections share in their views: the header over a section, the caption
// text, the busy mark, and a widget's hold on subscriptions that end when it goes. Only widget sources include this
// header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"

#include <QtCore/QObject>
#include <QtWidgets/QWidget>

#include <functional>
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

} // namespace scrivet
