#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"

#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/DashboardView.hpp"
#include "ScrivetMac/Hotkey/KeyLabels.hpp"
#include "ScrivetMac/Widgets/WindowFrameKeeper.hpp"

#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/FrameTimer.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"

#include "ScrivetCore/Support/Clock.hpp"

#include <QtCore/QPointer>
#include <QtGui/QMouseEvent>
#include <QtGui/QRegion>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <array>
#include <cmath>
#include <numbers>

namespace scrivet {

namespace {

// The icon of a section's row as strokes in a box of `size` points centred on the origin.
QPainterPath sectionIconPath(DashboardSection section, double size) {
    const double h = size / 2;
    QPainterPath path;
    switch (section) {
    case DashboardSection::overview: {
        const double cell = size * 0.4, gap = size * 0.2;
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column)
                path.addRoundedRect(QRectF(-h + column * (cell + gap), -h + row * (cell + gap), cell, cell), 1.5, 1.5);
        break;
    }
    case DashboardSection::slate:
        path.addRoundedRect(QRectF(-h, -h * 0.7, size * 0.8, size * 0.85), 2, 2);
        path.moveTo(-h * 0.1, h * 0.1);
        path.lineTo(h, -h);
        break;
    case DashboardSection::dictionary:
        path.addRoundedRect(QRectF(-h * 0.8, -h, size * 0.8, size), 1.5, 1.5);
        path.moveTo(-h * 0.35, h * 0.45);
        path.lineTo(0, -h * 0.5);
        path.lineTo(h * 0.35, h * 0.45);
        path.moveTo(-h * 0.2, h * 0.1);
        path.lineTo(h * 0.2, h * 0.1);
        break;
    case DashboardSection::vocabulary:
        path.addEllipse(QPointF(0, 0), h, h);
        path.addEllipse(QPointF(0, 0), h * 0.55, h * 0.55);
        path.addEllipse(QPointF(0, 0), h * 0.12, h * 0.12);
        break;
    case DashboardSection::history:
        path.arcMoveTo(QRectF(-h, -h, size, size), 200);
        path.arcTo(QRectF(-h, -h, size, size), 200, -310);
        path.moveTo(0, -h * 0.5);
        path.lineTo(0, 0);
        path.lineTo(h * 0.4, h * 0.3);
        break;
    case DashboardSection::settings:
        path.addEllipse(QPointF(0, 0), h * 0.7, h * 0.7);
        path.addEllipse(QPointF(0, 0), h * 0.28, h * 0.28);
        for (int tooth = 0; tooth < 8; ++tooth) {
            const double angle = tooth * std::numbers::pi / 4;
            path.moveTo(std::cos(angle) * h * 0.7, std::sin(angle) * h * 0.7);
            path.lineTo(std::cos(angle) * h, std::sin(angle) * h);
        }
        break;
    }
    return path;
}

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
QWidget* page(const Appearance& appearance, std::string_view title, QWidget* content, QWidget* parent) {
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

class PlaceholderPages final : public DashboardPages {
public:
    QWidget* build(DashboardSection section, const DashboardPageInputs& inputs, QWidget* parent) override {
        auto* content = new QWidget(parent);
        content->setObjectName(QStringLiteral("page.") + qText(toRaw(section)));
        auto* layout = new QVBoxLayout(content);
        layout->addStretch(1);
        auto* name = new InkLabel(inputs.appearance, DS::ink45, qFont(DS::Font::callout), content);
        name->setObjectName(QStringLiteral("page"));
        name->setAlignment(Qt::AlignCenter);
        name->setText(qText(label(section)));
        layout->addWidget(name);
        auto* detail = new InkLabel(inputs.appearance, DS::ink70, qFont(DS::Font::callout), content);
        detail->setObjectName(section == DashboardSection::slate ? QStringLiteral("slateHotkey") : QStringLiteral("highlight"));
        detail->setAlignment(Qt::AlignCenter);
        layout->addWidget(detail);
        layout->addStretch(1);
        refresh(content, section, inputs);
        return content;
    }

    void refresh(QWidget* page, DashboardSection section, const DashboardPageInputs& inputs) override {
        if (section == DashboardSection::slate) {
            if (auto* hotkey = page->findChild<QLabel*>(QStringLiteral("slateHotkey")))
                hotkey->setText(qText(inputs.slateHotkeyLabel));
            return;
        }
        auto* highlight = page->findChild<QLabel*>(QStringLiteral("highlight"));
        if (!highlight) return;
        const bool shows = section == DashboardSection::dictionary && inputs.router.highlightTerm.has_value();
        highlight->setText(shows ? qText(*inputs.router.highlightTerm) : QString());
        highlight->setVisible(shows);
    }
};

} // namespace

std::unique_ptr<DashboardPages> makePlaceholderDashboardPages() { return std::make_unique<PlaceholderPages>(); }

class DashboardViewWindow::View final : public QWidget {
public:
    explicit View(Inputs inputs);
    ~View() override { router_.onChange = nullptr; }

    // Draws again after the router changed: the card switches to the router's section at once.
    void refresh();
    void select(DashboardSection section);
    void hover(DashboardSection section, bool entered);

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

private:
    class NavRow;
    class Card;

    DashboardPageInputs pageInputs() const {
        return {router_, actions_, appearance_,
                slateHotkeyLabel_ ? slateHotkeyLabel_() : KeyLabels::displayText(ShortcutValidator::defaultSlate, {})};
    }

    QWidget* buildSidebar();
    void frame();

    DashboardRouter& router_;
    const DashboardActions& actions_;
    const Appearance& appearance_;
    std::function<std::string()> slateHotkeyLabel_;
    std::unique_ptr<DashboardPages> pages_;
    Clock* clock_;
    std::unique_ptr<FrameTimer> frames_; // repaints the rows while a selection change moves
    DashboardView model_;
    std::array<NavRow*, allDashboardSections.size()> rows_{};
    QWidget* accountCard_ = nullptr;
    QLabel* accountEmail_ = nullptr;
    Card* card_ = nullptr;
    QWidget* page_ = nullptr;    // the page frame, or the Slate's page alone
    QWidget* content_ = nullptr; // the section's page inside it
    DashboardSection shownSection_ = DashboardSection::overview;
    WindowFrameKeeper* frame_ = nullptr; // a child of the window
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
        const auto look = view_.model().navRow(section_, view_.router().section);
        const QRectF shape = QRectF(rect()).adjusted(0, DashboardView::rowOuterInset, 0, -DashboardView::rowOuterInset);
        const RGBA fill = view_.model().rowFill(section_, view_.router().section, view_.now(), scheme);
        if (fill.alpha > 0) painter.fillPath(roundedRectPath(shape, DashboardView::rowCornerRadius), qColor(fill));

        const double iconCentreX = DashboardView::rowHorizontalInset + DashboardView::rowIconBox / 2.0;
        QPen pen(qColor(look.iconTone, scheme), 1.5);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(sectionIconPath(section_, DashboardView::rowIconSize).translated(iconCentreX, shape.center().y()));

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

    void setPage(QWidget* page) {
        page_ = page;
        static_cast<QVBoxLayout*>(layout())->addWidget(page, 1);
        clipPage();
        page->show();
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
};

DashboardViewWindow::View::View(Inputs inputs)
    : router_(inputs.router), actions_(inputs.actions), appearance_(inputs.appearance),
      slateHotkeyLabel_(std::move(inputs.slateHotkeyLabel)),
      pages_(inputs.pages ? std::move(inputs.pages) : makePlaceholderDashboardPages()), clock_(inputs.clock) {
    if (inputs.clock && inputs.mainQueue)
        frames_ = std::make_unique<FrameTimer>(*inputs.clock, *inputs.mainQueue, [this] { frame(); });
    setWindowTitle(QStringLiteral("Dashboard"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("dashboard"));
    setMinimumSize(DashboardView::minimumWidth, DashboardView::minimumHeight);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSidebar());
    auto* cardArea = new QWidget(this);
    auto* cardLayout = new QVBoxLayout(cardArea);
    cardLayout->setContentsMargins(0, DashboardView::cardTopInset, DashboardView::cardRightInset,
                                   DashboardView::cardBottomInset);
    card_ = new Card(*this, cardArea);
    cardLayout->addWidget(card_);
    layout->addWidget(cardArea, 1);

    frame_ = new WindowFrameKeeper(*this, inputs.defaults, Dashboard::frameName);
    frame_->place(frame_->initialFrame(contentWidth, contentHeight));
    router_.onChange = [this] { refresh(); };
    refresh();
}

void DashboardViewWindow::View::refresh() {
    const auto email = actions_.accountEmail();
    const bool showsCard = DashboardView::showsAccountCard(email);
    accountCard_->setVisible(showsCard);
    accountEmail_->setText(showsCard ? qText(*email) : QString());
    const DashboardPageInputs inputs = pageInputs();
    if (!page_ || shownSection_ != router_.section) {
        // Only the selected section's page exists: the one shown goes with its state, once the event
        // that asked for the change (perhaps one of its own) has returned.
        if (page_) {
            page_->hide();
            page_->deleteLater();
        }
        shownSection_ = router_.section;
        content_ = pages_->build(shownSection_, inputs, card_);
        const auto title = DashboardView::pageTitle(shownSection_);
        page_ = title ? page(appearance_, *title, content_, card_) : content_;
        card_->setPage(page_);
    } else {
        pages_->refresh(content_, shownSection_, inputs);
    }
    for (auto* row : rows_) row->update();
}

void DashboardViewWindow::View::select(DashboardSection section) {
    model_.clicked(router_.section, section, now(), !frames_ || appearance_.reduceMotion());
    router_.section = section;
    refresh();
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

QWidget* DashboardViewWindow::View::buildSidebar() {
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

    // The account card until its own view arrives: the address and signing out.
    accountCard_ = new QWidget(sidebar);
    accountCard_->setObjectName(QStringLiteral("accountCard"));
    auto* cardLayout = new QVBoxLayout(accountCard_);
    cardLayout->setContentsMargins(0, DashboardView::accountCardTopInset, 0, 0);
    cardLayout->setSpacing(6);
    accountEmail_ = new InkLabel(appearance_, DS::ink70, qFont(DS::Font::caption), accountCard_);
    accountEmail_->setObjectName(QStringLiteral("accountEmail"));
    cardLayout->addWidget(accountEmail_);
    auto* signOut = new TextButton("Sign Out", DS::ink70, appearance_, accountCard_);
    signOut->setObjectName(QStringLiteral("signOut"));
    QObject::connect(signOut, &QAbstractButton::clicked, this, [this] { actions_.onSignOut(); });
    cardLayout->addWidget(signOut, 0, Qt::AlignLeft);
    layout->addWidget(accountCard_);
    return sidebar;
}

DashboardViewWindow::DashboardViewWindow(Inputs inputs) : view_(std::make_unique<View>(std::move(inputs))) {}

DashboardViewWindow::~DashboardViewWindow() { view_->flushFrame(); }

// Every opening changes the router before it presents the window; the card is drawn again here too.
void DashboardViewWindow::present() {
    view_->refresh();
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
