#pragma once
// The overview page's widgets: a scrolling column (spacing 16, inset 20 × 12) of the permission card
// (while a permission is missing), the hero, three metric tiles, the activity card with its heatmap and
// the recent-dictations card with up to three rows. Every card is a plate of radius 16 filled ink05 and
// outlined ink10. Colours resolve from the Appearance at each paint. Only widget sources include this
// header.
//
// Thread safety: main thread only.

#include "ScrivetMac/Dashboard/Pages/Overview/OverviewPage.hpp"

#include <QtWidgets/QWidget>

#include <array>
#include <functional>

class QAbstractButton;

namespace scrivet {

class Appearance;
class InkLabel;
class ClampedText;

// The activity grid of OverviewHeatmap, as large as its squares: ink100 at each day's opacity.
class OverviewHeatmapView final : public QWidget {
public:
    OverviewHeatmapView(const Appearance& appearance, QWidget* parent);
    void setHeatmap(OverviewHeatmap heatmap);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Appearance& appearance_;
    OverviewHeatmap heatmap_;
};

class OverviewPageView final : public QWidget {
public:
    struct Acts {
        std::function<void()> seeAll;      // "See all": the history page
        std::function<void()> finishSetup; // the permission card's "Finish setup"
    };

    // Named "page.overview".
    OverviewPageView(const Appearance& appearance, Acts acts, QWidget* parent);

    void display(const OverviewLook& look);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct RecentRowView {
        QWidget* divider = nullptr;
        QWidget* row = nullptr;
        ClampedText* text = nullptr;
        InkLabel* caption = nullptr;
    };

    QWidget* makePermissionCard(QWidget* parent);
    QWidget* makeHero(QWidget* parent);
    QWidget* makeTiles(QWidget* parent);
    QWidget* makeActivityCard(QWidget* parent);
    QWidget* makeRecentCard(QWidget* parent);
    void settle();

    const Appearance& appearance_;
    Acts acts_;
    QWidget* column_ = nullptr;
    QWidget* permissionCard_ = nullptr;
    InkLabel* permissionTitle_ = nullptr;
    InkLabel* permissionMessage_ = nullptr;
    InkLabel* heroTitle_ = nullptr;
    InkLabel* heroDetail_ = nullptr;
    InkLabel* words_ = nullptr;
    InkLabel* wpm_ = nullptr;
    InkLabel* streak_ = nullptr;
    OverviewHeatmapView* heatmap_ = nullptr;
    QAbstractButton* seeAll_ = nullptr;
    InkLabel* recentEmpty_ = nullptr;
    std::array<RecentRowView, OverviewSection::recentCount> recent_;
    bool heroEmpty_ = false;
    bool heroStyled_ = false;
};

} // namespace scrivet
