/*
 * Lays two labels out between equal stretches and fills them from a PlaceholderLook. The
 * constructor leaves both without text; PlaceholderPage's draw() calls display() once the view is
 * made and again at each refresh.
 */
#include "ScrivetMac/Dashboard/Pages/PlaceholderView.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtWidgets/QVBoxLayout>

namespace scrivet {

PlaceholderView::PlaceholderView(DashboardSection section, const Appearance& appearance, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("page.") + qText(toRaw(section)));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    name_ = new InkLabel(appearance, DS::ink45, qFont(DS::Font::callout), this);
    name_->setObjectName(QStringLiteral("pageName"));
    name_->setAlignment(Qt::AlignCenter);
    layout->addWidget(name_);
    detail_ = new InkLabel(appearance, DS::ink70, qFont(DS::Font::callout), this);
    detail_->setObjectName(QStringLiteral("pageDetail"));
    detail_->setAlignment(Qt::AlignCenter);
    layout->addWidget(detail_);
    layout->addStretch(1);
}

void PlaceholderView::display(const PlaceholderLook& look) {
    name_->setText(qText(look.name));
    detail_->setText(look.detail ? qText(*look.detail) : QString());
    // A hidden label takes no room in the layout, so a name without a detail stands alone between
    // the stretches.
    detail_->setVisible(look.detail.has_value());
}

} // namespace scrivet
