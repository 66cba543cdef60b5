#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"

#include "ScrivetMac/Dashboard/DashboardView.hpp"
#include "ScrivetMac/Dashboard/SidebarAccountCardView.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/DSSymbols.hpp"
#include "ScrivetMac/DesignSystem/FrameTimer.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"
#include "ScrivetMac/Widgets/WindowFrameKeeper.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QRegion>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

namespace scrivet {

namespace {

QFont weighted(const FontToken& token, FontWeight weight) { return qFont(FontToken{token.size, weight}); }

// The mark and the product name at the top of the sidebar.
class SidebarHeader final : public QWidget {
public:
    SidebarHeader(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
        setFixedHeight(DashboardView::headerTopInset + 24 + DashboardView::headerBottomInset);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = appearance_.colorScheme();
        const double lineHeight = 24;
        const double markTop = DashboardView::headerTopInset + (lineHeight - DashboardView::markSize) / 2;
        paintBrandMark(painter, QRectF(DashboardView::sidebarInset, markTop, DashboardView::markSize, DashboardView::markSize),
                       scheme);
        painter.setFont(weighted(DS::Font::body, FontWeight::semibold));
        painter.setPen(qColor(DS::ink100, scheme));
        const double textLeft = DashboardView::sidebarInset + DashboardView::markSize + DashboardView::markSpacing;
        painter.drawText(QRectF(textLeft, DashboardView::headerTopInset, width() - textLeft, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, qText(DashboardView::productName));
    }

private:
    const Appearance& appearance_;
};

// The page frame: the title over the content, which takes all the room left.
QWidget* pageFrameAround(const Appearance& appearance, std::string_view title, QWidget* content, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(QStringLiteral("pageFrame"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* heading = new InkLabel(appearance, DS::ink100,
                                 weighted(FontToken{double(DashboardView::titleSize), FontWeight::semibold}, FontWeight::semibold),
                                 frame);
    heading->setObjectName(QStringLiteral("pageTitle"));
    heading->setText(qText(title));
    heading->setContentsMargins(DashboardView::titleHorizontalInset, DashboardView::titleTopInset,
                                DashboardView::titleHorizontalInset, DashboardView::titleBottomInset);
    heading->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(heading);
    content->setParent(frame);
    layout->addWidget(content, 1);
    return frame;
}

} // namespace

class DashboardViewWindow::View final : public QWidget {
public:
    explicit View(Inputs inputs);
    ~View() override;

    // Draws again after the router changed: the card switches to the router's section at once, and the
    // account card reads the address again.
    void refresh();
    // The window came forward: the shown page reads again what announces no change.
    void refreshPage() {
        if (shown_) shown_->refresh();
    }
    void select(DashboardSection section);
    void hover(DashboardSection section, bool entered);
    // An opening (or a switch, or a route) whose page is logged with its time once painted.
    void expectPaint(const char* event);
    // The card's last layer was painted: logs the opening or switch waiting for it.
    void pagePainted();

    void flushFrame() { frame_->flush(); }
    const DashboardView& model() const { return model_; }
    const DashboardRouter& router() const { return router_; }
    const Appearance& appearance() const { return appearance_; }
    // Seconds of the clock's monotonic time; 0 without a clock (nothing is animated then).
    double now() const { return clock_ ? double(clock_->uptimeNanos()) / 1e9 : 0; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto scheme = appearance_.colorScheme();
        painter.fillRect(rect(), qColor(windowBackground(scheme)));
        painter.fillRect(rect(), qColor(DS::ink05, scheme));
    }
    // The window became the active one (the user came back to it): the page reads again.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) refreshPage();
        return QWidget::event(event);
    }
    // Closing the window hides the shown page as a section change does; the next opening shows it
    // afresh.
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted()) leavePage();
    }

public:
    // The window opens (again): pages are shown from now on.
    void reopen() { closed_ = false; }

private:
    void leavePage();

private:
    class NavRow;
    class Card;

    QWidget* buildSidebar(AppStore& store, AccountCardActions& account);
    // Hides the shown page and shows the one of `section`, made the first time it is shown.
    void showPage(DashboardSection section);
    void frame();

    DashboardRouter& router_;
    const Appearance& appearance_;
    std::unique_ptr<DashboardPages> pages_;
    std::array<std::unique_ptr<DashboardPage>, allDashboardSections.size()> made_; // each section's page, once shown
    DashboardPage* shown_ = nullptr;
    DashboardSection shownSection_ = DashboardSection::overview;
    QWidget* pageFrame_ = nullptr; // the title's frame around the shown page; none for the Slate
    bool switching_ = false;       // a page is being hidden or shown
    bool closed_ = false;          // closed by the user: no page shows until the next opening
    bool fadeInNextPage_ = false;  // the page about to be shown comes from a click
    struct PendingPaint {
        const char* event; // "open", "switch" or "route"
        DashboardSection section;
        std::uint64_t startNanos;
        bool made = false; // the page was made for it
    };
    std::optional<PendingPaint> pendingPaint_;
    bool paintedOnce_ = false;
    Clock* clock_;
    std::unique_ptr<FrameTimer> frames_; // repaints the rows while a selection change moves
    DashboardView model_;
    std::array<NavRow*, allDashboardSections.size()> rows_{};
    SidebarAccountCardView* accountCard_ = nullptr;
    Card* card_ = nullptr;
    WindowFrameKeeper* frame_ = nullptr; // a child of the window
    DashboardRouter::Subscription routing_;
};

// One sidebar row: the whole rounded rectangle takes clicks and hover.
class DashboardViewWindow::View::NavRow final : public QWidget {
public:
    NavRow(View& view, DashboardSection section, QWidget* parent) : QWidget(parent), view_(view), section_(section) {
        setObjectName(QStringLiteral("row.") + qText(toRaw(section)));
        setFixedHeight(2 * DashboardView::rowOuterInset + 2 * DashboardView::rowVerticalInset +
                       QFontMetrics(qFont(DS::Font::body)).height());
        setAttribute(Qt::WA_Hover);
    }

    DashboardSection section() const { return section_; }

protected:
    void enterEvent(QEnterEvent*) override { view_.hover(section_, true); }
    void leaveEvent(QEvent*) override { view_.hover(section_, false); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) view_.select(section_);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = view_.appearance().colorScheme();
        const auto look = view_.model().navRow(section_, view_.router().section());
        const QRectF shape = QRectF(rect()).adjusted(0, DashboardView::rowOuterInset, 0, -DashboardView::rowOuterInset);
        const RGBA fill = view_.model().rowFill(section_, view_.router().section(), view_.now(), scheme);
        if (fill.alpha > 0) painter.fillPath(roundedRectPath(shape, DashboardView::rowCornerRadius), qColor(fill));

        const QPointF iconCentre(DashboardView::rowHorizontalInset + DashboardView::rowIconBox / 2.0, shape.center().y());
        if (const auto symbol = symbolNamed(icon(section_)))
            paintSymbol(painter, *symbol, iconCentre, DashboardView::rowIconSize, qColor(look.iconTone, scheme));

        painter.setFont(weighted(DS::Font::body, look.labelWeight));
        painter.setPen(qColor(look.labelTone, scheme));
        const double textLeft = DashboardView::rowHorizontalInset + DashboardView::rowIconBox + DashboardView::rowSpacing;
        painter.drawText(QRectF(textLeft, shape.top(), shape.width() - textLeft - DashboardView::rowHorizontalInset,
                                shape.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, qText(label(section_)));
    }

private:
    View& view_;
    DashboardSection section_;
};

// The rounded card: the window background inside, the page over it, a hairline inside its edge on top.
class DashboardViewWindow::View::Card final : public QWidget {
public:
    Card(View& view, QWidget* parent) : QWidget(parent), view_(view) {
        setObjectName(QStringLiteral("card"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        border_ = new Border(view, this);
    }

    // Shows `page` in the card; `fadeIn` brings it in from transparent along DS::Motion::smooth.
    void setPage(QWidget* page, bool fadeIn) {
        page_ = page;
        static_cast<QVBoxLayout*>(layout())->addWidget(page, 1);
        clipPage();
        page->hide(); // shown by its fade, before the page left goes
        fade_.emplace(*page, DS::Motion::smooth);
        fade_->setVisible(true, fadeIn);
        border_->raise();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRectPath(QRectF(rect()), DashboardView::cardCornerRadius),
                         qColor(windowBackground(view_.appearance().colorScheme())));
    }
    void resizeEvent(QResizeEvent*) override {
        border_->setGeometry(rect());
        clipPage();
    }

private:
    class Border final : public QWidget {
    public:
        Border(View& view, QWidget* parent) : QWidget(parent), view_(view) {
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            strokeInside(painter, roundedRectPath(QRectF(rect()), DashboardView::cardCornerRadius),
                         qColor(DS::ink10, view_.appearance().colorScheme()), 1);
            // Raised above the page, the border is the card's last layer to be painted.
            view_.pagePainted();
        }

    private:
        View& view_;
    };

    // The page is cut to the card's rounded shape (it fills the whole card).
    void clipPage() {
        if (!page_ || size().isEmpty()) return;
        page_->setMask(QRegion(roundedRectPath(QRectF(rect()), DashboardView::cardCornerRadius).toFillPolygon().toPolygon()));
    }

    View& view_;
    Border* border_ = nullptr;
    QPointer<QWidget> page_;
    std::optional<FadingVisibility> fade_; // the shown page's; made before the page left is deleted
};

DashboardViewWindow::View::View(Inputs inputs)
    : router_(inputs.router), appearance_(inputs.appearance), pages_(std::move(inputs.pages)), clock_(inputs.clock) {
    if (inputs.clock && inputs.mainQueue) {
        frames_ = std::make_unique<FrameTimer>(*inputs.clock, *inputs.mainQueue, [this] { frame(); });
        setMotionClock(*this, *inputs.clock, *inputs.mainQueue); // the pages' animations run on it too
    }
    setWindowTitle(QStringLiteral("Dashboard"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("dashboard"));
    setMinimumSize(DashboardView::minimumWidth, DashboardView::minimumHeight);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSidebar(inputs.store, inputs.account));
    auto* cardArea = new QWidget(this);
    auto* cardLayout = new QVBoxLayout(cardArea);
    cardLayout->setContentsMargins(0, DashboardView::cardTopInset, DashboardView::cardRightInset,
                                   DashboardView::cardBottomInset);
    card_ = new Card(*this, cardArea);
    cardLayout->addWidget(card_);
    layout->addWidget(cardArea, 1);

    frame_ = new WindowFrameKeeper(*this, inputs.defaults, Dashboard::frameName);
    frame_->place(frame_->initialFrame(contentWidth, contentHeight));
    routing_ = router_.subscribe([this] { refresh(); });
    refresh();
}

DashboardViewWindow::View::~View() {
    routing_.reset();
    if (shown_) shown_->hide();
}

void DashboardViewWindow::View::refresh() {
    accountCard_->refresh();
    // A page's own click to another section moves as a click on the sidebar does.
    if (router_.sectionChangeAnimated() && shown_ && shownSection_ != router_.section()) {
        const bool still = !frames_ || appearance_.reduceMotion();
        model_.clicked(shownSection_, router_.section(), now(), still);
        fadeInNextPage_ = !still;
        if (frames_ && model_.animating(now())) frames_->start();
    }
    // A page that routes while it is hidden or shown is followed once the switch is done.
    if (!switching_ && !closed_) {
        switching_ = true;
        while (!shown_ || shownSection_ != router_.section()) showPage(router_.section());
        switching_ = false;
    }
    for (auto* row : rows_) row->update();
}

void DashboardViewWindow::View::showPage(DashboardSection section) {
    if (shown_) {
        // The page left goes with its view's state, once the event that asked for the change (perhaps
        // one of its own) has returned.
        shown_->hide();
        if (pageFrame_) {
            pageFrame_->hide();
            pageFrame_->deleteLater();
        }
    }
    shownSection_ = section;
    if (!pendingPaint_) expectPaint("route");
    auto& page = made_[std::size_t(section)];
    if (pendingPaint_) {
        pendingPaint_->section = section;
        pendingPaint_->made = !page;
    }
    if (!page) page = pages_->create(section);
    shown_ = page.get();
    QWidget* content = shown_->show(card_);
    const auto title = DashboardView::pageTitle(section);
    pageFrame_ = title ? pageFrameAround(appearance_, *title, content, card_) : nullptr;
    card_->setPage(pageFrame_ ? pageFrame_ : content, std::exchange(fadeInNextPage_, false));
}

void DashboardViewWindow::View::leavePage() {
    closed_ = true;
    if (!shown_ || switching_) return;
    shown_->hide();
    shown_ = nullptr;
    if (pageFrame_) {
        pageFrame_->hide();
        pageFrame_->deleteLater();
        pageFrame_ = nullptr;
    }
}

void DashboardViewWindow::View::expectPaint(const char* event) {
    if (!clock_) return;
    // The first opening counts from the window's making, pages made then included.
    if (pendingPaint_ && !paintedOnce_) {
        pendingPaint_->event = event;
        return;
    }
    pendingPaint_ = PendingPaint{event, router_.section(), clock_->uptimeNanos()};
}

void DashboardViewWindow::View::pagePainted() {
    paintedOnce_ = true;
    if (!pendingPaint_ || !clock_) return;
    const auto pending = *std::exchange(pendingPaint_, std::nullopt);
    char millis[32];
    std::snprintf(millis, sizeof millis, "%.1f", double(clock_->uptimeNanos() - pending.startNanos) / 1e6);
    Log("com.scrivet.mac", "dashboard")
        .notice("event=page_painted " + Log::kv("cause", pending.event) + " " + Log::kv("section", toRaw(pending.section)) +
                " ms=" + millis + " made=" + (pending.made ? "true" : "false"));
}

void DashboardViewWindow::View::select(DashboardSection section) {
    if (section != router_.section()) expectPaint("switch");
    const bool still = !frames_ || appearance_.reduceMotion();
    model_.clicked(router_.section(), section, now(), still);
    // A click that changes the page fades the new one in (the page switch that follows takes the
    // flag); an assignment from outside switches at once.
    fadeInNextPage_ = !still && section != router_.section();
    router_.setSection(section);
    if (frames_ && model_.animating(now())) frames_->start();
}

void DashboardViewWindow::View::frame() {
    for (auto* row : rows_) row->update();
    if (!model_.animating(now())) frames_->stop();
}

void DashboardViewWindow::View::hover(DashboardSection section, bool entered) {
    if (entered)
        model_.pointerEntered(section);
    else
        model_.pointerExited(section);
    for (auto* row : rows_) row->update();
}

QWidget* DashboardViewWindow::View::buildSidebar(AppStore& store, AccountCardActions& account) {
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(DashboardView::sidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(DashboardView::sidebarInset, 0, DashboardView::sidebarInset, DashboardView::sidebarInset);
    layout->setSpacing(0);
    layout->addWidget(new SidebarHeader(appearance_, sidebar));
    for (std::size_t index = 0; index < allDashboardSections.size(); ++index) {
        rows_[index] = new NavRow(*this, allDashboardSections[index], sidebar);
        layout->addWidget(rows_[index]);
    }
    layout->addSpacerItem(new QSpacerItem(0, DashboardView::minimumFooterSpace, QSizePolicy::Minimum, QSizePolicy::Expanding));
    accountCard_ = new SidebarAccountCardView(store, account, appearance_, sidebar);
    layout->addWidget(accountCard_);
    return sidebar;
}

DashboardViewWindow::DashboardViewWindow(Inputs inputs) : view_(std::make_unique<View>(std::move(inputs))) {}

DashboardViewWindow::~DashboardViewWindow() { view_->flushFrame(); }

// Every opening changes the router before it presents the window; the card is drawn again here too.
void DashboardViewWindow::present() {
    if (!view_->isVisible()) view_->expectPaint("open");
    view_->reopen();
    view_->refresh();
    view_->refreshPage();
    view_->show();
    view_->raise();
    // On X11 this asks the window manager to activate the window (_NET_ACTIVE_WINDOW).
    view_->activateWindow();
}

void DashboardViewWindow::close() {
    view_->flushFrame();
    view_->close();
}

QWidget* DashboardViewWindow::widget() const { return view_.get(); }

} // namespace scrivet
