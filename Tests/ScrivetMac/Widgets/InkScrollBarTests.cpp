// The design system's scroll bars offscreen: shown only while the content overflows, a thumb in the
// ink of the scheme the appearance reports at each paint (or of the scheme a dark card fixes), no
// arrows (the thumb can run the whole track); and the flow layout keeping every item inside its width.

#include "ScrivetMac/Widgets/FlowLayout.hpp"
#include "ScrivetMac/Widgets/InkScrollBar.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

namespace scrivet {
namespace {

// Puts a scroll area and a flow layout through real Qt layout and compares the geometry they end
// up with. The first test grows one content widget from 100 to 800 high, so the same bar is seen
// hidden and then shown, and afterwards builds loose bars to check which scheme wins. The second
// takes one holder through several widths, asking for the height first and applying it before
// reading where the items landed.
TEST(InkScrollBar, ShowsOnlyOnOverflowInTheSchemesInk) {
    testsupport::offscreenApplication();
    testsupport::FakeAppearance appearance;
    QScrollArea area;
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Must come after the two policies are set: the call turns the vertical AlwaysOn into AsNeeded
    // but leaves the horizontal AlwaysOff as it is.
    useInkScrollBars(area, appearance);
    auto* content = new QWidget;
    content->setFixedSize(200, 100);
    area.setWidget(content);
    area.resize(240, 200);
    area.show();
    QApplication::processEvents();
    auto* bar = dynamic_cast<InkScrollBar*>(area.verticalScrollBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(area.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded) << "never shown for content that fits";
    EXPECT_EQ(area.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff) << "a bar kept off stays off";
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(bar->thumbRect().isEmpty());

    content->setFixedSize(200, 800);
    QApplication::processEvents();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), InkScrollBar::thickness);
    const QRect thumb = bar->thumbRect();
    EXPECT_FALSE(thumb.isEmpty());
    EXPECT_EQ(thumb.top(), 0) << "no arrow above the thumb";
    bar->setValue(bar->maximum());
    // QRect::bottom() is the last row inside the rectangle, hence height - 1.
    EXPECT_EQ(bar->thumbRect().bottom(), bar->height() - 1) << "no arrow below it";

    struct Case {
        ColorScheme desktop;
        std::optional<ColorScheme> fixed;
        ColorScheme drawn;
    };
    // A fixed scheme wins over the desktop's: the third case has a light desktop and still draws
    // dark.
    for (const Case c : {Case{ColorScheme::light, std::nullopt, ColorScheme::light},
                         Case{ColorScheme::dark, std::nullopt, ColorScheme::dark},
                         Case{ColorScheme::light, ColorScheme::dark, ColorScheme::dark}}) {
        appearance.scheme = c.desktop;
        InkScrollBar each(Qt::Vertical, appearance, c.fixed);
        EXPECT_EQ(each.scheme(), c.drawn);
        EXPECT_EQ(each.thumbColor(), qColor(DS::ink28, c.drawn));
    }
    // Without this the loop could pass with one colour for both schemes.
    EXPECT_NE(qColor(DS::ink28, ColorScheme::light), qColor(DS::ink28, ColorScheme::dark));
}

TEST(FlowLayout, WrapsItsItemsInsideItsWidth) {
    testsupport::offscreenApplication();
    QWidget holder;
    auto* flow = new FlowLayout(4, &holder);
    flow->setContentsMargins(8, 0, 8, 0);
    std::vector<QPushButton*> items;
    for (int i = 0; i < 5; ++i) {
        auto* item = new QPushButton(&holder);
        item->setFixedSize(50, 20);
        flow->insertWidget(-1, item);
        items.push_back(item);
    }
    struct Case {
        int width;
        int rows;
    };
    // The margins take 16 of the width. At 176 that leaves 160, and three items need 3 * 50 + 2 *
    // 4 = 158, so five items make two rows. At 120 two items fill the 104 exactly, which gives
    // three rows. At 40 not even one item fits, yet each still gets its own row.
    for (const Case c : {Case{300, 1}, Case{176, 2}, Case{120, 3}, Case{40, 5}}) {
        holder.resize(c.width, flow->heightForWidth(c.width));
        flow->setGeometry(QRect(0, 0, c.width, holder.height()));
        EXPECT_EQ(flow->heightForWidth(c.width), c.rows * 20 + (c.rows - 1) * 4) << c.width;
        for (auto* item : items) {
            // 66 is one item of 50 plus both margins of 8; below it an item has to stick out, so
            // the width of 40 is left out.
            if (c.width >= 66) {
                EXPECT_LE(item->geometry().right(), c.width - 8 - 1) << c.width;
            }
        }
    }
    flow->insertWidget(0, new QPushButton(&holder));
    EXPECT_EQ(flow->itemAt(1)->widget(), items[0]) << "inserted at the front";
}

} // namespace
} // namespace scrivet
