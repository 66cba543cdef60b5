/*
 * Lays out items in wrapping rows. One routine, arrange, does both the measuring for
 * heightForWidth and the placing for setGeometry, so the height promised and the rows drawn follow
 * the same rules. Empty items, such as hidden widgets, take no room.
 */
#include "ScrivetMac/Widgets/FlowLayout.hpp"

#include <QtWidgets/QWidget>

#include <algorithm>

namespace scrivet {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {}

FlowLayout::~FlowLayout() {
    // The layout owns its items but not the widgets in them, which belong to their parent widget.
    for (auto* item : items_) delete item;
}

void FlowLayout::insertWidget(int index, QWidget* widget) {
    // Gives the widget the layout's parent before it is wrapped in an item.
    addChildWidget(widget);
    const auto at = index < 0 || index > count() ? items_.end() : items_.begin() + index;
    items_.insert(at, new QWidgetItem(widget));
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

int FlowLayout::count() const { return int(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

// Ownership passes to the caller. Null past the end lets a caller empty the layout by taking index
// 0 until nothing comes back.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[std::size_t(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

// Only the width matters for measuring, so the rectangle has no height.
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

// The widest item decides how narrow the layout can be.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const auto* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// One row of every item.
QSize FlowLayout::sizeHint() const {
    int width = 0, height = 0, shown = 0;
    for (const auto* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // Spacing goes between shown items only: widths 40 and 60 with spacing 8 give 108.
        width += hint.width() + (shown++ > 0 ? spacing_ : 0);
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), rowHeight = 0;
    for (auto* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // QRect::right() is the last pixel inside, hence the + 1. In a width of 100 with spacing
        // 8, items of 40 and 50 end at 98 and fit; a third of 30 would run from 106 to 136, so it
        // wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + spacing_;
            rowHeight = 0;
        }
        // A row holds at least one item, however narrow the area.
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + spacing_;
        rowHeight = std::max(rowHeight, hint.height());
    }
    const QMargins margins = contentsMargins();
    // y already includes the top margin. Two rows 20 high with spacing 8 and no margins give 28 +
    // 20 = 48.
    return y + rowHeight - rect.y() + margins.bottom();
}

} // namespace scrivet
