#pragma once
// A layout that places its items left to right at their size hints and wraps them onto further rows
// when the width runs out, so that every item stays in reach however narrow its holder is. Its height
// follows its width (heightForWidth). Only widget sources include this header.
//
// Thread safety: main thread only.

#include <QtWidgets/QLayout>

#include <vector>

namespace scrivet {

class FlowLayout final : public QLayout {
public:
    FlowLayout(int spacing, QWidget* parent);
    ~FlowLayout() override;

    // Puts the widget at `index` among the items (at the end when out of range).
    void insertWidget(int index, QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the visible items in `rect` (only measures when `apply` is false); the height used.
    int arrange(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> items_;
    int spacing_;
};

} // namespace scrivet
