#pragma once
// What the settings page's sections share in their views: the header over a section, the caption
// text, and a widget's hold on subscriptions that end when it goes. Only widget sources include this
// header.
//
// Thread safety: main thread only.

#include "ScrivetMac/DesignSystem/DS.hpp"

#include <QtCore/QObject>

#include <functional>
#include <string_view>

class QBoxLayout;
class QWidget;

namespace scrivet {

class Appearance;
class InkLabel;

// The section's header in the section font and ink45.
InkLabel* sectionHeader(std::string_view text, const Appearance& appearance, QBoxLayout& layout, QWidget* parent);
// A wrapped caption line in the caption font and `tone`.
InkLabel* captionLabel(std::string_view text, InkTone tone, const Appearance& appearance, QWidget* parent);

// Runs `end` when `owner` is destroyed: a subscription or a timer that must not outlive the widget.
void endWith(QObject& owner, std::function<void()> end);

} // namespace scrivet
