/*
 * Reads the primary selection's text straight from Qt's clipboard on the calling thread, without
 * the hop to the GUI thread that QtPasteboard makes.
 */
#include "Platform/Linux/PrimarySelection/QtPrimarySelection.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <stdexcept>

namespace scrivet {

QtPrimarySelection::QtPrimarySelection() {
    if (!QGuiApplication::instance()) throw std::logic_error("QtPrimarySelection needs a QGuiApplication");
}

std::optional<std::string> QtPrimarySelection::plainText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return std::nullopt;
    const QMimeData* data = clipboard->mimeData(QClipboard::Selection);
    // An owner that offers no text counts as no selection.
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

} // namespace scrivet
