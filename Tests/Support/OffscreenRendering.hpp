#pragma once
// Widgets drawn offscreen, for screenshot checks and paint benchmarks: the process's application on
// Qt's offscreen platform and a widget rendered at a device pixel ratio.
//
// Include only from programs that link Qt Widgets.

#include "ScrivetMac/DesignSystem/DSPainting.hpp"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdlib>

// Fontconfig keeps its caches to the end of the process: not ours to free.
extern "C" inline __attribute__((used)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace scrivet::testsupport {

// The process's application on Qt's offscreen platform, created on first use, with the design fonts.
inline QApplication& offscreenApplication() {
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "scrivet-tests";
        static char* argv[] = {name, nullptr};
        auto* created = new QApplication(argc, argv);
        loadDesignFonts();
        return created;
    }();
    return *app;
}

// `widget` drawn at `ratio` device pixels per point on a transparent image.
inline QImage renderWidget(QWidget& widget, double ratio) {
    offscreenApplication();
    QImage image((QSizeF(widget.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace scrivet::testsupport
