// The dashboard's window: the sidebar rows'
// looks and the hover rule; the account card's rules; and the window offscreen over pages that write
// down what the window asks of them: title, first and smallest size and centring, the saved frame
// winning, the frame written after a move, closing that only hides, the account card following the
// profile and its sign-out, the card's own reference renderings, each row routing the card to its page
// (each page made once, each view fresh), a page routing away in its own event, and the frame's
// reference renderings.

#include "ScrivetMac/Dashboard/DashboardFakes.hpp"
#include "ScrivetMac/Dashboard/DashboardView.hpp"
#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"
#include "ScrivetMac/Dashboard/SidebarAccountCard.hpp"
#include "ScrivetMac/Dashboard/SidebarAccountCardView.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"
#include "ScrivetMac/Widgets/WindowFrame.hpp"

#include "Support/FakeAppearance.hpp"
#include "Support/OffscreenRendering.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/WidgetSnapshots.hpp"

#include "ScrivetCore/Store/UserDefaults.hpp"
#include "ScrivetCore/Support/AppNotifications.hpp"
#include "ScrivetCore/Support/Clock.hpp"
#include "ScrivetCore/Support/Log.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtGui/QEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace scrivet::dashboardtest {
namespace {

// Pages that write down what the window asks of them ("create overview", "show overview", ...). Each
// view is a label with the section's name, named "page.<raw name>"; with `routeTo` set it is a button
// that routes the router there and then still touches itself, as a page's own control would.
class FakePages final : public DashboardPages {
public:
    FakePages(CallList& calls, const Appearance& appearance, DashboardRouter& router)
        : calls_(calls), appearance_(appearance), router_(router) {}

    std::optional<DashboardSection> routeTo;

    std::unique_ptr<DashboardPage> create(DashboardSection section) override {
        calls_.push_back("create " + std::string(toRaw(section)));
        return std::make_unique<Page>(*this, section);
    }

private:
    class Page final : public DashboardPage {
    public:
        Page(FakePages& pages, DashboardSection section) : pages_(pages), section_(section) {}

        QWidget* show(QWidget* parent) override {
            note("show");
            const QString name = QStringLiteral("page.") + qText(toRaw(section_));
            if (const auto target = pages_.routeTo) {
                auto* button = new QPushButton(QStringLiteral("Open"), parent);
                DashboardRouter* router = &pages_.router_;
                QObject::connect(button, &QPushButton::clicked, [router, button, target] {
                    router->setSection(*target);
                    button->setEnabled(false); // the page still finishes its own event
                });
                view_ = button;
            } else {
                auto* label = new InkLabel(pages_.appearance_, DS::ink45, qFont(DS::Font::callout), parent);
                label->setAlignment(Qt::AlignCenter);
                label->setText(qText(scrivet::label(section_)));
                view_ = label;
            }
            view_->setObjectName(name);
            return view_;
        }
        void hide() override {
            note("hide");
            view_->hide();
            view_->deleteLater();
        }
        void refresh() override { note("refresh"); }

    private:
        void note(const char* what) { pages_.calls_.push_back(std::string(what) + " " + std::string(toRaw(section_))); }

        FakePages& pages_;
        DashboardSection section_;
        QPointer<QWidget> view_;
    };

    CallList& calls_;
    const Appearance& appearance_;
    DashboardRouter& router_;
};

class DashboardWindowTest : public ::testing::Test, protected DashboardWorld {
protected:
    DashboardWindowTest() {
        testsupport::offscreenApplication();
        AuthSession session;
        session.email = "zoë@example.org";
        delegate->session = session;
    }

    std::unique_ptr<Dashboard> makeDashboard() {
        auto dashboard = std::make_unique<Dashboard>(
            *delegate, [this](DashboardRouter& router) { return makeWindow(router); }, false);
        delegate->dashboard = dashboard.get();
        return dashboard;
    }

    std::unique_ptr<DashboardViewWindow> makeWindow(DashboardRouter& router, Clock* clockForFades = nullptr) {
        auto pages = std::make_unique<FakePages>(pageCalls, appearance, router);
        fakePages = pages.get();
        auto window = std::make_unique<DashboardViewWindow>(DashboardViewWindow::Inputs{
            .router = router,
            .store = *store,
            .account = *actions,
            .appearance = appearance,
            .pages = std::move(pages),
            .defaults = &defaults,
            .clock = clockForFades,
            .mainQueue = clockForFades ? mainQueue.get() : nullptr,
        });
        widget = window->widget();
        return window;
    }

    QWidget* child(const QString& name) const { return widget->findChild<QWidget*>(name); }
    QWidget* row(DashboardSection section) const { return child(QStringLiteral("row.") + qText(toRaw(section))); }
    void click(QWidget* target) const {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the page left behind goes
    }
    static void enter(QWidget* target) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(target, &event);
    }
    static void leave(QWidget* target) {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(target, &event);
    }
    void enter(DashboardSection section) const { enter(row(section)); }
    void leave(DashboardSection section) const { leave(row(section)); }
    // Whether a fill lies behind the row's icon and label: its left inset at mid-height differs from
    // that of the settings row, which the tests never select or hover.
    QRgb insetPixel(DashboardSection section) const {
        const QImage image = row(section)->grab().toImage();
        return image.pixel(3, image.height() / 2);
    }
    bool rowFilled(DashboardSection section) const { return insetPixel(section) != insetPixel(DashboardSection::settings); }
    // The page views the card holds now.
    QList<QWidget*> pageViews() const {
        return widget->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^page\\.")));
    }

    QRect screenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    std::string label(const char* name) const {
        auto* found = widget->findChild<QLabel*>(QString::fromLatin1(name));
        return found && found->isVisibleTo(widget) ? found->text().toStdString() : "(hidden)";
    }
    void signIn(const std::optional<std::string>& email) {
        if (!email) return delegate->session.reset();
        AuthSession session;
        session.email = *email;
        delegate->session = session;
    }

    UserDefaults defaults{folder.path() / "defaults.json"};
    testsupport::FakeAppearance appearance;
    CallList pageCalls;
    FakePages* fakePages = nullptr;
    QWidget* widget = nullptr;
};

TEST_F(DashboardWindowTest, FirstWindowIsTheDefaultSizeCentredAndShowsTheRoutersPage) {
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::dictionary, "Zoë Müller");
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(widget->windowTitle().toStdString(), "Dashboard");
    EXPECT_EQ(widget->size(), QSize(1040, 680));
    EXPECT_EQ(widget->geometry().center(), screenArea().center());
    EXPECT_EQ(widget->minimumSize(), QSize(880, 580));
    EXPECT_EQ(label("pageTitle"), "Dictionary");
    EXPECT_EQ(label("page.dictionary"), "Dictionary");
    EXPECT_EQ(pageCalls, (CallList{"create dictionary", "show dictionary", "refresh dictionary"}));

    // Closing hides the window and its page, as a section change hides a page; the next opening shows
    // the same window with the page shown afresh.
    QWidget* first = widget;
    pageCalls.clear();
    dashboard->closeWindow();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(pageCalls, CallList{"hide dictionary"});
    pageCalls.clear();
    dashboard->openDashboard(std::nullopt, std::nullopt);
    EXPECT_EQ(widget, first);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_EQ(pageCalls, (CallList{"show dictionary", "refresh dictionary"}));
}

TEST_F(DashboardWindowTest, ASavedFrameWinsAndAMoveIsSaved) {
    const QRect area = screenArea();
    const WindowFrame saved{area.x() + 10, area.y() + 20, 900, 600};
    defaults.setString(WindowFrame::defaultsKey("ScrivetDashboard"), saved.encoded());
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    EXPECT_EQ(widget->geometry(), QRect(saved.x, saved.y, saved.width, saved.height));

    widget->setGeometry(area.x() + 40, area.y() + 30, 950, 620);
    dashboard->closeWindow(); // writes the pending frame at once
    EXPECT_EQ(defaults.string("windowFrame.ScrivetDashboard"),
              (WindowFrame{area.x() + 40, area.y() + 30, 950, 620}.encoded()));

    // The content never lays out smaller than 880 × 580.
    widget->resize(400, 300);
    EXPECT_EQ(widget->size(), QSize(880, 580));
}

TEST_F(DashboardWindowTest, ADamagedSavedFrameCentresTheWindow) {
    defaults.setString(WindowFrame::defaultsKey("ScrivetDashboard"), "0 0 99999999999 5");
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    EXPECT_EQ(widget->size(), QSize(1040, 680));
    EXPECT_EQ(widget->geometry().center(), screenArea().center());
}

// --- The account card ------------------------------------------------------------------------------

TEST(SidebarAccountCardTest, TheNameLineIsTheNormalisedDisplayNameWhenThereIsOne) {
    struct Case {
        std::optional<UserProfile> profile;
        std::optional<std::string> line;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {UserProfile{"", "memory"}, std::nullopt},
        {UserProfile{"   \t ", ""}, std::nullopt},
        {UserProfile{"Zoë Müller", ""}, "Zoë Müller"},
        {UserProfile{"  Zoë  \t Müller \n", ""}, "Zoë Müller"},
        {UserProfile{"Åsa", ""}, "Åsa"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SidebarAccountCard::nameLine(c.profile), c.line) << (c.profile ? c.profile->displayName : "(no profile)");
    SidebarAccountCard card;
    EXPECT_EQ(card.signOutFill(), DS::ink05);
    card.hovering = true;
    EXPECT_EQ(card.signOutFill(), DS::ink08);
}

TEST_F(DashboardWindowTest, TheAccountCardNeedsAnAddress) {
    DashboardRouter router;
    struct Case {
        const char* name;
        std::optional<std::string> email;
        bool card;
    };
    for (const auto& c : {Case{"signed in", "björn@example.org", true}, Case{"nobody signed in", std::nullopt, false},
                          Case{"an empty address", "", false}}) {
        signIn(c.email);
        auto window = makeWindow(router);
        window->present();
        EXPECT_EQ(child(QStringLiteral("accountCard"))->isVisible(), c.card) << c.name;
        EXPECT_EQ(widget->findChild<QAbstractButton*>(QStringLiteral("signOut"))->isVisible(), c.card) << c.name;
        if (c.card) { EXPECT_EQ(label("accountEmail"), *c.email) << c.name; }
    }
}

TEST_F(DashboardWindowTest, TheAccountCardFollowsTheProfileAndGoesWithTheAddress) {
    DashboardRouter router;
    auto window = makeWindow(router);
    window->present();
    const auto cardHeight = [&] {
        // Each level of layouts settles in a turn of its own: the plate's, the card's, the sidebar's.
        for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
        return child(QStringLiteral("accountCard"))->height();
    };
    EXPECT_EQ(label("accountName"), "(hidden)");
    const int unnamed = cardHeight();
    store->applyUserProfile(UserProfile{"  Zoë   Müller ", "memory"});
    EXPECT_EQ(label("accountName"), "Zoë Müller");
    EXPECT_GT(cardHeight(), unnamed);
    store->applyUserProfile(UserProfile{"Zoë Weiß", "memory"});
    EXPECT_EQ(label("accountName"), "Zoë Weiß");
    store->applyUserProfile(UserProfile{" ", "memory"});
    EXPECT_EQ(label("accountName"), "(hidden)");
    EXPECT_EQ(cardHeight(), unnamed); // the name's line goes with it

    // Signed out while the window is open: the session ends, then the account's profile is reset.
    signIn(std::nullopt);
    store->userProfile.set(std::nullopt);
    EXPECT_FALSE(child(QStringLiteral("accountCard"))->isVisible());
    // Signed in again: the card is back at the next draw, without the old name.
    signIn("björn@example.org");
    router.setSection(DashboardSection::history);
    EXPECT_TRUE(child(QStringLiteral("accountCard"))->isVisible());
    EXPECT_EQ(label("accountEmail"), "björn@example.org");
    EXPECT_EQ(label("accountName"), "(hidden)");
}

TEST_F(DashboardWindowTest, ALongAddressKeepsItsBeginningAndItsEnd) {
    const std::string email = "zoë.müller-lüdenscheidt.longname.for.testing@example-company.co.uk";
    signIn(email);
    DashboardRouter router;
    auto window = makeWindow(router);
    window->present();
    const QString shown = qText(label("accountEmail"));
    ASSERT_NE(shown.toStdString(), email);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("zoë"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral(".co.uk"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    auto* address = widget->findChild<QLabel*>(QStringLiteral("accountEmail"));
    EXPECT_LE(address->fontMetrics().horizontalAdvance(shown), address->contentsRect().width());
}

// The card alone at the sidebar's width, on the window's background: with a name, without one, with a
// long address cut in its middle, and under the pointer.
TEST_F(DashboardWindowTest, AccountCardReferenceRenderings) {
    class Sidebar final : public QWidget {
    public:
        explicit Sidebar(const Appearance& appearance) : appearance_(appearance) {}

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter(this).fillRect(rect(), qColor(windowBackground(appearance_.colorScheme())));
        }

    private:
        const Appearance& appearance_;
    };
    struct Case {
        const char* state;
        std::string email;
        std::optional<UserProfile> profile;
        bool hovering;
    };
    const std::string longAddress = "zoë.müller-lüdenscheidt.longname.for.testing@example-company.co.uk";
    const std::vector<Case> cases = {
        {"named", "zoë@example.org", UserProfile{"  Zoë   Müller ", ""}, false},
        {"unnamed", "zoë@example.org", UserProfile{" ", ""}, false},
        {"long-address", longAddress, std::nullopt, false},
        {"hover", longAddress, UserProfile{"Zoë Müller", ""}, true},
    };
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        const std::string suffix = scheme == ColorScheme::dark ? "-dark" : "-light";
        for (const auto& c : cases) {
            signIn(c.email);
            store->userProfile.set(c.profile);
            Sidebar sidebar(appearance);
            auto* layout = new QVBoxLayout(&sidebar);
            layout->setContentsMargins(DashboardView::sidebarInset, 0, DashboardView::sidebarInset,
                                       DashboardView::sidebarInset);
            auto* card = new SidebarAccountCardView(*store, *actions, appearance, &sidebar);
            layout->addWidget(card);
            card->setHovering(c.hovering);
            sidebar.setFixedWidth(DashboardView::sidebarWidth);
            sidebar.show();
            QCoreApplication::processEvents();
            const std::string name = "account-card-" + std::string(c.state) + suffix;
            EXPECT_TRUE(testsupport::matchesSnapshot(sidebar, SCRIVET_DASHBOARD_SNAPSHOTS, name, 2)) << c.state;
        }
    }
}

TEST_F(DashboardWindowTest, SignOutButtonSignsOutOnceHidesTheWindowAndDarkensUnderThePointer) {
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::settings, std::nullopt);
    calls.clear();
    EXPECT_EQ(label("accountEmail"), "zoë@example.org");
    auto* button = widget->findChild<QAbstractButton*>(QStringLiteral("signOut"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), "Sign out");
    auto* card = static_cast<SidebarAccountCardView*>(child(QStringLiteral("accountCard")));
    const auto centre = [&] {
        const QImage image = button->grab().toImage();
        return image.pixel(4, image.height() / 2);
    };
    const QRgb plain = centre();
    enter(button);
    EXPECT_TRUE(card->model().hovering);
    EXPECT_NE(centre(), plain);
    leave(button);
    EXPECT_EQ(centre(), plain);

    button->click();
    EXPECT_EQ(calls, (CallList{"signOut", "closeDashboardWindow"}));
    EXPECT_FALSE(widget->isVisible());
}

// --- The sidebar rows ------------------------------------------------------------------------------

TEST(DashboardViewTest, RowLooksFollowSelectionThenHover) {
    DashboardView view;
    view.hoveredSection = DashboardSection::history;
    struct Case {
        DashboardSection row, selected;
        std::optional<InkTone> fill;
        InkTone icon, label;
        FontWeight weight;
    };
    const std::vector<Case> cases = {
        {DashboardSection::overview, DashboardSection::overview, DS::ink08, DS::ink100, DS::ink100, FontWeight::semibold},
        {DashboardSection::history, DashboardSection::overview, DS::ink05, DS::ink45, DS::ink70, FontWeight::medium},
        {DashboardSection::slate, DashboardSection::overview, std::nullopt, DS::ink45, DS::ink70, FontWeight::medium},
        // The pointer over the selected row: the selected fill wins.
        {DashboardSection::history, DashboardSection::history, DS::ink08, DS::ink100, DS::ink100, FontWeight::semibold},
    };
    for (const auto& c : cases) {
        const auto look = view.navRow(c.row, c.selected);
        EXPECT_EQ(look.fill, c.fill) << toRaw(c.row) << " with " << toRaw(c.selected);
        EXPECT_EQ(look.iconTone, c.icon) << toRaw(c.row);
        EXPECT_EQ(look.labelTone, c.label) << toRaw(c.row);
        EXPECT_EQ(look.labelWeight, c.weight) << toRaw(c.row);
    }
    EXPECT_EQ(DashboardView::pageTitle(DashboardSection::vocabulary), "Elevate");
    EXPECT_EQ(DashboardView::pageTitle(DashboardSection::slate), std::nullopt);
}

TEST(DashboardViewTest, LeavingARowClearsTheHoverOnlyWhileItNamesThatRow) {
    using S = DashboardSection;
    struct Step {
        bool enters;
        S section;
        std::optional<S> hovered;
    };
    const std::vector<Step> steps = {
        {true, S::slate, S::slate},
        {true, S::dictionary, S::dictionary}, // entered before the Slate's row reported its exit
        {false, S::slate, S::dictionary},
        {false, S::dictionary, std::nullopt},
        {false, S::history, std::nullopt},
    };
    DashboardView view;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].enters)
            view.pointerEntered(steps[i].section);
        else
            view.pointerExited(steps[i].section);
        EXPECT_EQ(view.hoveredSection, steps[i].hovered) << "step " << i;
    }
}

TEST(DashboardViewTest, AClickFadesTheFillsAlongTheSmoothCurveUnlessMotionIsReduced) {
    using S = DashboardSection;
    const auto scheme = ColorScheme::light;
    const RGBA none{0, 0, 0, 0};
    DashboardView view;
    view.pointerEntered(S::history);
    view.clicked(S::overview, S::history, 10.0, false);
    // At the click the rows look as before: the clicked one hovered, the old one selected.
    EXPECT_EQ(view.rowFill(S::history, S::history, 10.0, scheme), DS::ink05.light);
    EXPECT_EQ(view.rowFill(S::overview, S::history, 10.0, scheme), DS::ink08.light);
    // Half-way the old selection fades in its own colour; at the end both have their new fills.
    const RGBA fading = view.rowFill(S::overview, S::history, 10.11, scheme);
    EXPECT_EQ(fading.red, DS::ink08.light.red);
    EXPECT_GT(fading.alpha, 0);
    EXPECT_LT(fading.alpha, DS::ink08.light.alpha);
    EXPECT_TRUE(view.animating(10.11));
    EXPECT_FALSE(view.animating(10.22));
    EXPECT_EQ(view.rowFill(S::history, S::history, 10.22, scheme), DS::ink08.light);
    EXPECT_EQ(view.rowFill(S::overview, S::history, 10.22, scheme), none);
    // A row outside the change is never part of it.
    EXPECT_EQ(view.rowFill(S::slate, S::history, 10.0, scheme), none);

    view.clicked(S::history, S::slate, 20.0, true);
    EXPECT_FALSE(view.animating(20.0));
    EXPECT_EQ(view.rowFill(S::slate, S::slate, 20.0, scheme), DS::ink08.light);
    view.clicked(S::slate, S::slate, 30.0, false); // the selected row clicked again
    EXPECT_FALSE(view.animating(30.0));
}

// A click fills the row and brings the new page in from transparent along the smooth curve (0.684643
// of the way at half its 0.22 s), on the clock's frames; under reduced motion both change at once, and
// an assignment from outside switches the page at once.
TEST_F(DashboardWindowTest, AClickedRowFillsAndItsPageFadesInOnTheClocksFramesOrAtOnceUnderReducedMotion) {
    const auto fade = [&]() -> std::optional<double> {
        const auto effects = child(QStringLiteral("card"))->findChildren<QGraphicsOpacityEffect*>();
        if (effects.empty()) return std::nullopt;
        return effects.front()->opacity();
    };
    for (const bool reduce : {false, true}) {
        appearance.reduce = reduce;
        DashboardRouter router;
        auto window = makeWindow(router, &clock);
        window->present();
        click(row(DashboardSection::dictionary));
        EXPECT_EQ(router.section(), DashboardSection::dictionary);
        EXPECT_EQ(rowFilled(DashboardSection::dictionary), reduce) << reduce;
        EXPECT_EQ(fade(), reduce ? std::nullopt : std::optional(0.0)) << reduce;
        clock.advance(std::chrono::milliseconds(110));
        mainQueue->runUntilIdle();
        if (!reduce) {
            ASSERT_TRUE(fade());
            EXPECT_NEAR(*fade(), 0.684643, 0.05); // at the last frame's time
        }
        clock.advance(std::chrono::milliseconds(140));
        mainQueue->runUntilIdle();
        EXPECT_TRUE(rowFilled(DashboardSection::dictionary)) << reduce;
        EXPECT_FALSE(rowFilled(DashboardSection::overview)) << reduce;
        EXPECT_EQ(fade(), std::nullopt) << "opaque, the page draws without the effect";
        router.setSection(DashboardSection::history);
        EXPECT_EQ(fade(), std::nullopt);
        router.setSection(DashboardSection::overview, true); // a page's click ("See all") moves as the sidebar's
        EXPECT_EQ(fade(), reduce ? std::nullopt : std::optional(0.0)) << reduce;
        EXPECT_EQ(rowFilled(DashboardSection::overview), reduce) << reduce;
        clock.advance(std::chrono::milliseconds(250));
        mainQueue->runUntilIdle();
        EXPECT_EQ(fade(), std::nullopt);
    }
}

TEST_F(DashboardWindowTest, TheRowsLightUnderThePointerByTheHoverRule) {
    DashboardRouter router;
    auto window = makeWindow(router);
    window->present();
    EXPECT_TRUE(rowFilled(DashboardSection::overview)); // selected
    EXPECT_FALSE(rowFilled(DashboardSection::slate));
    enter(DashboardSection::slate);
    EXPECT_TRUE(rowFilled(DashboardSection::slate));
    enter(DashboardSection::dictionary);
    leave(DashboardSection::slate);
    EXPECT_FALSE(rowFilled(DashboardSection::slate));
    EXPECT_TRUE(rowFilled(DashboardSection::dictionary));
    leave(DashboardSection::dictionary);
    EXPECT_FALSE(rowFilled(DashboardSection::dictionary));
    EXPECT_TRUE(rowFilled(DashboardSection::overview));
}

// --- The card's pages ------------------------------------------------------------------------------

TEST_F(DashboardWindowTest, EachRowRoutesTheCardToAFreshViewOfItsPage) {
    DashboardRouter router;
    auto window = makeWindow(router);
    window->present();
    for (const auto section : allDashboardSections) {
        QPointer<QWidget> before = pageViews().value(0);
        pageCalls.clear();
        click(row(section));
        EXPECT_EQ(router.section(), section);
        const auto views = pageViews();
        ASSERT_EQ(views.size(), 1) << toRaw(section);
        EXPECT_EQ(views.front()->objectName().toStdString(), "page." + std::string(toRaw(section)));
        EXPECT_TRUE(views.front()->isVisible());
        EXPECT_EQ(label("pageTitle"), section == DashboardSection::slate ? "(hidden)" : std::string(scrivet::label(section)));
        if (section == DashboardSection::overview) {
            EXPECT_TRUE(pageCalls.empty()) << "the selected row clicked again keeps its page";
        } else {
            EXPECT_TRUE(before.isNull()) << "the old view goes";
            EXPECT_EQ(pageCalls.back(), "show " + std::string(toRaw(section)));
        }
    }
    // Back to a page shown before: the page object is kept, its view is new.
    QPointer<QWidget> settings = pageViews().value(0);
    pageCalls.clear();
    click(row(DashboardSection::dictionary));
    EXPECT_TRUE(settings.isNull());
    EXPECT_EQ(pageCalls, (CallList{"hide settings", "show dictionary"}));
    const auto created = std::count_if(pageCalls.begin(), pageCalls.end(), [](const std::string& c) { return c.starts_with("create"); });
    EXPECT_EQ(created, 0);
}

TEST_F(DashboardWindowTest, EachOpeningAndSwitchIsLoggedWithItsTimeOnceItsPageIsPainted) {
    using namespace std::chrono_literals;
    ScopedMemoryLog log;
    DashboardRouter router;
    auto window = makeWindow(router, &clock);
    clock.advance(12ms); // the first opening counts from the window's making
    window->present();
    widget->grab();
    click(row(DashboardSection::dictionary));
    clock.advance(30ms);
    widget->grab();
    widget->grab(); // painted again: nothing more
    click(row(DashboardSection::dictionary)); // the shown section clicked again switches nothing
    click(row(DashboardSection::overview));
    clock.advance(4ms);
    widget->grab();
    router.setSection(DashboardSection::settings); // a link from elsewhere
    widget->grab();
    EXPECT_EQ(log.sink().messages("dashboard"),
              (std::vector<std::string>{"event=page_painted cause=open section=overview ms=12.0 made=true",
                                        "event=page_painted cause=switch section=dictionary ms=30.0 made=true",
                                        "event=page_painted cause=switch section=overview ms=4.0 made=false",
                                        "event=page_painted cause=route section=settings ms=0.0 made=true"}));
}

TEST_F(DashboardWindowTest, AnOutsideAssignmentSwitchesTheCardAtOnceAndEachOpeningOrActivationRefreshesThePage) {
    auto dashboard = makeDashboard();
    dashboard->openDashboard(DashboardSection::overview, std::nullopt);
    pageCalls.clear();
    dashboard->router().setSection(DashboardSection::slate);
    EXPECT_NE(child(QStringLiteral("page.slate")), nullptr);
    EXPECT_EQ(pageCalls, (CallList{"hide overview", "create slate", "show slate"}));
    EXPECT_TRUE(rowFilled(DashboardSection::slate));
    pageCalls.clear();
    dashboard->openDashboard(std::nullopt, "Zoë"); // the term alone changes no page
    EXPECT_EQ(pageCalls, CallList{"refresh slate"});
    // The user comes back to the window: the page reads again.
    pageCalls.clear();
    QEvent activated(QEvent::WindowActivate);
    QCoreApplication::sendEvent(widget, &activated);
    EXPECT_EQ(pageCalls, CallList{"refresh slate"});
}

TEST_F(DashboardWindowTest, APageMayRouteAwayFromItselfInItsOwnEvent) {
    DashboardRouter router;
    auto window = makeWindow(router);
    fakePages->routeTo = DashboardSection::dictionary;
    router.setSection(DashboardSection::history); // a button page of the history
    auto* button = widget->findChild<QPushButton*>(QStringLiteral("page.history"));
    ASSERT_NE(button, nullptr);
    button->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(widget->findChild<QWidget*>(QStringLiteral("page.history")), nullptr);
    EXPECT_NE(widget->findChild<QWidget*>(QStringLiteral("page.dictionary")), nullptr);
    EXPECT_EQ(label("pageTitle"), "Dictionary");
}

TEST_F(DashboardWindowTest, TheShownPageHidesWhenTheWindowGoes) {
    DashboardRouter router;
    {
        auto window = makeWindow(router);
        router.setSection(DashboardSection::vocabulary);
        pageCalls.clear();
    }
    EXPECT_EQ(pageCalls, CallList{"hide vocabulary"});
    pageCalls.clear();
    router.setSection(DashboardSection::history); // nothing of the window hears it
    EXPECT_TRUE(pageCalls.empty());
}

// The frame drawn with pages that show their section's name: the rows with their icons, the title
// (none for the Slate) and the account card with a name, light and dark.
TEST_F(DashboardWindowTest, ReferenceRenderings) {
    store->applyUserProfile(UserProfile{"Zoë Müller", ""});
    DashboardRouter router;
    auto window = makeWindow(router);
    widget->resize(1040, 680);
    window->present();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        appearance.scheme = scheme;
        const std::string suffix = scheme == ColorScheme::dark ? "-dark" : "-light";
        for (const auto section : {DashboardSection::overview, DashboardSection::slate}) {
            click(row(section));
            EXPECT_TRUE(testsupport::matchesSnapshot(*widget, SCRIVET_DASHBOARD_SNAPSHOTS,
                                                     "dashboard-frame-" + std::string(toRaw(section)) + suffix, 1));
        }
    }
    // The pointer over a row and over the sign-out button.
    enter(DashboardSection::history);
    enter(widget->findChild<QAbstractButton*>(QStringLiteral("signOut")));
    EXPECT_TRUE(testsupport::matchesSnapshot(*widget, SCRIVET_DASHBOARD_SNAPSHOTS, "dashboard-frame-hover-dark", 1));
}

} // namespace
} // namespace scrivet::dashboardtest
