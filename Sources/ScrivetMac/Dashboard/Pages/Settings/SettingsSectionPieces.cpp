/*
 * Builds the small parts the settings sections share: labels set up as headers and captions, a
 * three-dot busy mark, and a hook that runs a closing step when an object is destroyed.
 */
#include "ScrivetMac/Dashboard/Pages/Settings/SettingsSectionPieces.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include <QtGui/QPainter>

#include <QtWidgets/QBoxLayout>

namespace scrivet {

InkLabel* sectionHeader(std::string_view text, const Appearance& appearance, QBoxLayout& layout, QWidget* parent) {
    auto* header = new InkLabel(appearance, DS::ink45, qFont(DS::Font::section), parent);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setText(qText(text));
    layout.addWidget(header);
    return header;
}

InkLabel* captionLabel(std::string_view text, InkTone tone, const Appearance& appearance, QWidget* parent) {
    auto* label = new InkLabel(appearance, tone, qFont(DS::Font::caption), parent);
    label->setWordWrap(true);
    label->setText(qText(text));
    return label;
}

BusyMark::BusyMark(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
    setObjectName(QStringLiteral("busy"));
}

void BusyMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qColor(DS::ink45, appearance_.colorScheme()));
    // The dots sit 7 apart around the centre: at the hinted size of 28 by 20 their centres are at
    // x 7, 14 and 21, y 10.
    for (int i = 0; i < 3; ++i) painter.drawEllipse(QPointF(width() / 2.0 + (i - 1) * 7.0, height() / 2.0), 2.0, 2.0);
}

// `destroyed` comes from the `QObject` destructor, when the widget parts of `owner` are already
// gone, so `end` must not use `owner` as a widget.
void endWith(QObject& owner, std::function<void()> end) {
    QObject::connect(&owner, &QObject::destroyed, [end = std::move(end)] { end(); });
}

} // namespace scrivet
