// The panels' outlines and the window masks cut from them (a window without a compositor shows only
// the mask): the pixels whose centres the painted path holds, so the corners are cut; the windows
// take them when the probe finds no compositor, and follow their outlines.

#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"
#include "ScrivetMac/Overlay/Panels/PanelOutline.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/OverlayFakes.hpp"

#include <QtGui/QPainterPath>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <string>

namespace scrivet {
namespace {

using Layout = OverlayViewModel::Layout;

std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

TEST(PanelOutlineMask, HoldsThePixelsInsideTheRoundedOutlineAndCutsTheCorners) {
    const struct {
        const char* panel;
        PanelOutline outline;
        QRect bounds;
    } cases[] = {
        // 360 × 72 at 0.62 about the centre of 224 × 46: x 0.4 to 223.6, y 0.68 to 45.32.
        {"pill", pillOutline({224, 46}, Layout::full), QRect(0, 1, 224, 44)},
        {"pill, education", pillOutline({224, 46}, Layout::education), QRect(0, 1, 224, 44)},
        // 150 × 34 at 0.62: x 65.5 to 158.5 (edges through the centres: the left pixel in, the right out).
        {"pill, micro", pillOutline({224, 46}, Layout::micro), QRect(65, 12, 93, 22)},
        {"toast", toastOutline({212, 40}), QRect(0, 0, 212, 40)},
        {"chip", chipOutline({180, 72}), QRect(20, 20, 140, 32)},
        {"preview, one line", previewOutline({440, 84}, {100, 17}), QRect(158, 51, 124, 33)},
        {"preview, three lines", previewOutline({440, 84}, {416, 51}), QRect(0, 17, 440, 67)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panel);
        const QRegion mask = outlineMask(c.outline);
        const QRect b = mask.boundingRect();
        EXPECT_EQ(describe(b), describe(c.bounds));
        for (const QPoint corner : {b.topLeft(), b.topRight(), b.bottomLeft(), b.bottomRight()}) {
            EXPECT_FALSE(mask.contains(corner)) << "corner " << corner.x() << "," << corner.y();
        }
        for (const QPoint edge : {QPoint(b.left(), b.center().y()), QPoint(b.right(), b.center().y()),
                                  QPoint(b.center().x(), b.top()), QPoint(b.center().x(), b.bottom())}) {
            EXPECT_TRUE(mask.contains(edge)) << "edge " << edge.x() << "," << edge.y();
        }
        // Every pixel against the path the panel paints, where its centre is clearly inside or outside.
        const QPainterPath path = roundedRectPath(c.outline.rect, c.outline.radius);
        const QRect around = c.outline.rect.toAlignedRect().adjusted(-2, -2, 2, 2);
        int wrong = 0;
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                const bool inside = path.contains(centre);
                bool clear = true;
                for (const QPointF nudge : {QPointF(0.01, 0.01), QPointF(-0.01, 0.01), QPointF(0.01, -0.01), QPointF(-0.01, -0.01)}) {
                    clear = clear && path.contains(centre + nudge) == inside;
                }
                if (clear && mask.contains(QPoint(x, y)) != inside) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels the mask gets wrong";
    }
}

TEST(PanelOutlineMask, AnEmptyOutlineMasksNothing) {
    EXPECT_TRUE(outlineMask({QRectF(5, 5, 0, 20), 4}).isEmpty());
    EXPECT_TRUE(outlineMask({QRectF(5, 5, 30, 0.2), 4}).isEmpty());
}

TEST(PanelWindowMask, TakenWhenTheProbeFindsNoCompositorAndFollowingTheOutline) {
    testsupport::offscreenApplication();
    testing::OverlayClock time;
    testing::FakeTake take;
    testsupport::FakeAppearance appearance;
    OverlayViewModel view(take, time.clock, time.mainQueue);
    bool composited = false;
    const CompositorProbe probe = [&] { return composited; };

    auto pill = makeOverlayWindow(view, time.clock, time.mainQueue, appearance, probe);
    const QWidget& widget = panelWidget(*pill);
    take.set(OverlayTakeState::Phase::listening);
    pill->orderFront();
    EXPECT_TRUE(widget.mask() == outlineMask(pillOutline(widget.size(), Layout::full))) << "not cut to the full pill";
    take.set(OverlayTakeState::Phase::idle); // the micro pill: a smaller outline
    time.drain();
    EXPECT_TRUE(widget.mask() == outlineMask(pillOutline(widget.size(), Layout::micro))) << "not cut to the micro pill";
    pill->orderOut();
    composited = true; // a compositor started: the next showing leaves the window whole
    pill->orderFront();
    EXPECT_TRUE(widget.mask().isEmpty());
    pill->orderOut();

    composited = false;
    auto preview = makeLivePreviewWindow(probe);
    preview->setText(LivePreviewText{"Hello", "world"});
    preview->orderFront();
    const QRect oneLine = panelWidget(*preview).mask().boundingRect();
    preview->setText(LivePreviewText{"So the plan for today is to finish the quarterly review and then look at the open "
                                     "incidents and the support queue",
                                     "before the rotation changes"});
    const QRect lines = panelWidget(*preview).mask().boundingRect();
    EXPECT_GT(lines.width(), oneLine.width());
    EXPECT_GT(lines.height(), oneLine.height());
    EXPECT_EQ(lines.bottom(), oneLine.bottom()) << "the glass grows upwards from the widget's bottom";
    preview->orderOut();
}

} // namespace
} // namespace scrivet
