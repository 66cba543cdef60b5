#pragma once
// Screenshot checks of widgets: renders a widget offscreen at a device pixel ratio and compares it with
// a committed reference PNG, tolerantly (a per-channel tolerance and a bound on the pixels beyond it),
// so that small differences of anti-aliasing between machines pass and a changed drawing fails.
// With SCRIVET_UPDATE_SNAPSHOTS=1 in the environment the references are written instead
// (Scripts/update-snapshots): the only way they change.
//
// Include only from test programs that link Qt Widgets.

#include "Support/OffscreenRendering.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace scrivet::testsupport {

struct SnapshotTolerance {
    int channel = 6;                   // the largest difference of one channel (0–255) that still matches
    double differingFraction = 0.002; // the share of pixels allowed beyond it
};

inline ::testing::AssertionResult imagesMatch(const QImage& actual, const QImage& expected, const SnapshotTolerance& tolerance) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "size " << actual.width() << "x" << actual.height() << " against "
                                             << expected.width() << "x" << expected.height();
    const auto a = actual.convertToFormat(QImage::Format_ARGB32), e = expected.convertToFormat(QImage::Format_ARGB32);
    long differing = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* re = reinterpret_cast<const QRgb*>(e.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int d = std::max({std::abs(qRed(ra[x]) - qRed(re[x])), std::abs(qGreen(ra[x]) - qGreen(re[x])),
                                    std::abs(qBlue(ra[x]) - qBlue(re[x])), std::abs(qAlpha(ra[x]) - qAlpha(re[x]))});
            worst = std::max(worst, d);
            if (d > tolerance.channel) ++differing;
        }
    }
    const long allowed = long(tolerance.differingFraction * double(a.width() * a.height()));
    if (differing > allowed)
        return ::testing::AssertionFailure() << differing << " pixels differ by more than " << tolerance.channel
                                             << " (allowed " << allowed << "), the largest difference " << worst;
    return ::testing::AssertionSuccess();
}

// Compares `widget` at `ratio` with `<folder>/<name>@<ratio>x.png`; writes it instead when asked to.
// A failed comparison leaves the rendering beside the build's working folder as <name>@<ratio>x.actual.png.
inline ::testing::AssertionResult matchesSnapshot(QWidget& widget, const std::filesystem::path& folder,
                                                  const std::string& name, double ratio,
                                                  const SnapshotTolerance& tolerance = {}) {
    const auto image = renderWidget(widget, ratio);
    const auto file = name + "@" + std::to_string(int(ratio)) + "x.png";
    const auto path = folder / file;
    if (const char* update = std::getenv("SCRIVET_UPDATE_SNAPSHOTS"); update != nullptr && std::string(update) == "1") {
        std::filesystem::create_directories(folder);
        if (!image.save(QString::fromStdString(path.string()), "PNG", 9))
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    QImage expected;
    if (!expected.load(QString::fromStdString(path.string())))
        return ::testing::AssertionFailure() << "no reference " << path << " (Scripts/update-snapshots writes it)";
    auto result = imagesMatch(image, expected, tolerance);
    if (!result) {
        image.save(QString::fromStdString(name + "@" + std::to_string(int(ratio)) + "x.actual.png"));
        return result << " in " << file;
    }
    return result;
}

} // namespace scrivet::testsupport
