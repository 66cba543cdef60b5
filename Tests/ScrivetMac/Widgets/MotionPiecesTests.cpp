// The shared pieces in motion on the manual clock: a row icon's hover spring (its ink, plate and
// growth), a status glyph's plate, the buttons' hover growth that keeps its room in the layout, the
// still forms under reduced motion, and reference renderings caught in mid-flight.
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/RowGlyphs.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/WidgetSnapshots.hpp"

#include <gtest/gtest.h>

#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>

#include <chrono>

namespace scrivet {
namespace {

void enter(QWidget* widget) {
    QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(widget, &event);
}

void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// A sheet on the window's background with its clock: two row icons, a status glyph and the two
// buttons with the hover growth of the vocabulary cards.
class MotionSheet final : public QWidget {
public:
    MotionSheet(const Appearance& appearance, Clock& clock, WorkQueue& queue) : appearance_(appearance) {
        setMotionClock(*this, clock, queue);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        icon = new RowIcon("pencil", "Edit", appearance, this);
        row->addWidget(icon);
        row->addWidget(new RowIcon("trash", "Delete", appearance, this));
        glyph = new StatusGlyph("pin.fill", 10, "Pinned", appearance, this);
        row->addWidget(glyph);
        ink = new InkButton("Show my word", appearance, this);
        ink->setHoverScale(1.05);
        row->addWidget(ink);
        hairline = new HairlineButton("Dismiss", appearance, this);
        hairline->setHoverScale(1.05);
        row->addWidget(hairline);
        row->addStretch();
        resize(420, 60);
    }

    RowIcon* icon = nullptr;
    StatusGlyph* glyph = nullptr;
    InkButton* ink = nullptr;
    HairlineButton* hairline = nullptr;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), qColor(windowBackground(appearance_.colorScheme()))); }

private:
    const Appearance& appearance_;
};

class MotionPiecesTest : public ::testing::Test {
protected:
    void advance(double seconds) {
        clock.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
        mainQueue.runUntilIdle();
    }

    QApplication& application = testsupport::offscreenApplication();
    ManualClock clock;
    RunLoop mainQueue;
    testsupport::FakeAppearance appearance;
};

TEST_F(MotionPiecesTest, AHoverGrowthKeepsTheLayoutAndSpringsBothWays) {
    MotionSheet sheet(appearance, clock, mainQueue);
    sheet.show();
    const QRect before = sheet.ink->geometry();
    const QSize plain = InkButton("Show my word", appearance, nullptr).sizeHint();
    EXPECT_EQ(sheet.ink->sizeHint(), plain.grownBy(hoverScaleMargins(plain, 1.05))); // room kept from the start

    enter(sheet.ink);
    ASSERT_NE(sheet.ink->hoverScale(), nullptr);
    EXPECT_TRUE(sheet.ink->hoverScale()->moving());
    advance(0.1);
    EXPECT_NEAR(sheet.ink->hoverScale()->value(), 1 + 0.05 * 0.61788, 1e-3);
    EXPECT_EQ(sheet.ink->geometry(), before);
    leave(sheet.ink); // back from where it is, never a jump
    EXPECT_GT(sheet.ink->hoverScale()->value(), 1.02);
    advance(1);
    EXPECT_EQ(sheet.ink->hoverScale()->value(), 1.0);
    EXPECT_FALSE(sheet.ink->hoverScale()->moving());
    EXPECT_EQ(sheet.ink->geometry(), before);

    appearance.reduce = true;
    enter(sheet.ink);
    EXPECT_FALSE(sheet.ink->hoverScale()->moving());
    EXPECT_EQ(sheet.ink->hoverScale()->value(), 1.0);
}

// A press moves the ink button into its pressed look on the snappy spring (0.61788 of the way at
// 0.1 s) and the hairline button into its fill along the smooth curve (0.684643 at 0.11 s); the
// release goes back from where it is; with reduced motion the looks change at once.
TEST_F(MotionPiecesTest, APressMovesTheButtonsIntoTheirPressedLooks) {
    MotionSheet sheet(appearance, clock, mainQueue);
    sheet.show();
    const auto mouse = [](QWidget* widget, QEvent::Type type) {
        const QPointF at = QRectF(widget->rect()).center();
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    mouse(sheet.ink, QEvent::MouseButtonPress);
    mouse(sheet.hairline, QEvent::MouseButtonPress);
    EXPECT_EQ(sheet.ink->pressLevel(), 0.0) << "from the resting look";
    advance(0.1);
    EXPECT_NEAR(sheet.ink->pressLevel(), 0.61788, 1e-3);
    advance(0.01);
    EXPECT_NEAR(sheet.hairline->pressLevel(), 0.684643, 1e-3);
    const auto look = InkButtonStyle::lookAt(true, sheet.ink->pressLevel());
    EXPECT_GT(look.scale, 0.98);
    EXPECT_LT(look.scale, 1.0);
    mouse(sheet.ink, QEvent::MouseButtonRelease);
    EXPECT_GT(sheet.ink->pressLevel(), 0.6) << "back from where it is";
    advance(1);
    EXPECT_EQ(sheet.ink->pressLevel(), 0.0);
    EXPECT_EQ(sheet.hairline->pressLevel(), 1.0) << "still held";

    appearance.reduce = true;
    mouse(sheet.ink, QEvent::MouseButtonPress);
    EXPECT_EQ(sheet.ink->pressLevel(), 1.0);
    mouse(sheet.ink, QEvent::MouseButtonRelease);
    mouse(sheet.hairline, QEvent::MouseButtonRelease);
    EXPECT_EQ(sheet.ink->pressLevel(), 0.0);
    EXPECT_EQ(sheet.hairline->pressLevel(), 0.0);
}

// Mid-flight renderings differ from both ends: the spring is drawn, not a switch at either end.
TEST_F(MotionPiecesTest, TheRowIconsHoverIsDrawnInBetweenItsLooks) {
    MotionSheet sheet(appearance, clock, mainQueue);
    sheet.show();
    const QImage rest = testsupport::renderWidget(*sheet.icon, 1);
    enter(sheet.icon);
    const QImage start = testsupport::renderWidget(*sheet.icon, 1);
    EXPECT_EQ(start, rest) << "the hover starts from the resting look";
    advance(0.05);
    const QImage middle = testsupport::renderWidget(*sheet.icon, 1);
    advance(1);
    const QImage end = testsupport::renderWidget(*sheet.icon, 1);
    EXPECT_NE(middle, rest);
    EXPECT_NE(middle, end);
    EXPECT_NE(end, rest);
}

TEST_F(MotionPiecesTest, ReferenceRenderingsInMidFlight) {
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        MotionSheet sheet(appearance, clock, mainQueue);
        sheet.show();
        for (QWidget* hovered : std::initializer_list<QWidget*>{sheet.icon, sheet.glyph, sheet.ink, sheet.hairline})
            enter(hovered);
        sheet.glyph->popover()->hide();
        advance(0.05);
        EXPECT_TRUE(testsupport::matchesSnapshot(sheet, SCRIVET_WIDGETS_SNAPSHOTS,
                                                 std::string("motion-pieces-mid-hover") +
                                                     (scheme == ColorScheme::dark ? "-dark" : "-light"),
                                                 1));
    }
}

} // namespace
} // namespace scrivet
