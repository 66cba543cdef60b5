/*
 * Lays a warning symbol beside a wrapping label and ties the row's visibility to whether a message
 * is present.
 */
#include "ScrivetMac/Widgets/NoticeLine.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtWidgets/QHBoxLayout>

namespace scrivet {

NoticeLine::NoticeLine(const Appearance& appearance, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    // Top alignment keeps the symbol by the first line when the text wraps.
    row->addWidget(new SymbolIcon(Symbol::exclamationmarkTriangle, 11, DS::ink45, appearance, this), 0, Qt::AlignTop);
    text_ = new InkLabel(appearance, DS::ink45, qFont(DS::Font::caption), this);
    text_->setWordWrap(true);
    row->addWidget(text_, 1);
    hide();
}

void NoticeLine::setMessage(const std::optional<std::string>& message) {
    const QString next = message ? qText(*message) : QString();
    if (text_->text() != next) text_->setText(next);
    // Presence decides, not length: an empty string still shows the row.
    setVisible(message.has_value());
}

// isHidden() ignores hidden parents, so the message reads back before the page is shown.
std::string NoticeLine::message() const { return isHidden() ? std::string() : text_->text().toStdString(); }

} // namespace scrivet
