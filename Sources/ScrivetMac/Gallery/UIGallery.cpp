/*
 * Opens the windows of one gallery mode, filled with demonstration content, and prints a line for
 * each after a delay. run() picks the mode; its method seeds what it needs, builds models before
 * the windows that show them, passes each window through open(), and ends with printLinesAfter().
 * Everything built is kept in Held, whose field order decides what is destroyed first. Command
 * bar, preview card and overlay panels are not shown as windows of their own: adopt() places their
 * widgets inside a frame. Two timers live outside Held and are stopped before it goes.
 */
#include "ScrivetMac/Gallery/UIGallery.hpp"

#include "ScrivetMac/Gallery/GalleryActions.hpp"

#include "ScrivetMac/CommandBar/CommandBarModel.hpp"
#include "ScrivetMac/CommandBar/Panels/DesktopCommandBarWindows.hpp"
#include "ScrivetMac/CommandBar/PolishPreviewModel.hpp"
#include "ScrivetMac/Controller/DictationController.hpp"
#include "ScrivetMac/Dashboard/DashboardActions.hpp"
#include "ScrivetMac/Dashboard/DashboardViewWindow.hpp"
#include "ScrivetMac/Gallery/GalleryOnboarding.hpp"
#include "ScrivetMac/Gallery/GallerySeed.hpp"
#include "ScrivetMac/Launch/IsolatedStore.hpp"
#include "ScrivetMac/Overlay/LearnedChipPanel.hpp"
#include "ScrivetMac/Overlay/OverlayViewModel.hpp"
#include "ScrivetMac/Overlay/Panels/DesktopPanels.hpp"
#include "ScrivetMac/Slate/SlatePageWindow.hpp"
#include "ScrivetMac/Slate/SlateStoreNotebook.hpp"

#include "ScrivetCore/Support/WeakFactory.hpp"
#include "ScrivetCore/Store/SlateNotesStore.hpp"
#include "ScrivetCore/Support/WorkQueue.hpp"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QScreen>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <utility>

namespace scrivet {

namespace {

// Made on first use and then shared, so no log object is built during static initialisation.
const Log& galleryLog() {
    static const Log log("com.scrivet.mac", "gallery");
    return log;
}

// The command bar and preview card windows' backdrop: a gradient from the top-left corner to the
// bottom-right one, with the panel's view in the middle.
class BackdropWindow final : public QWidget {
public:
    // Tells Qt not to clear the widget before painting. In return paintEvent has to cover the
    // whole rectangle, which the gradient fill does.
    BackdropWindow() { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.18f, 0.42f, 0.82f));
        gradient.setColorAt(1, QColor::fromRgbF(0.52f, 0.24f, 0.68f));
        painter.fillRect(rect(), gradient);
    }
};

// The overlay sheet's window: three dark greys from the top-left corner, lit faintly from the top-right
// and bottom-left corners.
class SheetWindow final : public QWidget {
public:
    // Titled, without a close button: the sheet lives as long as the gallery.
    SheetWindow() {
        // As with the backdrop, Qt clears nothing beforehand, so the opaque base fill has to cover
        // everything and come before the translucent glows.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient base(rect().topLeft(), rect().bottomRight());
        base.setColorAt(0, QColor(28, 28, 28));
        base.setColorAt(0.5, QColor(14, 14, 14));
        base.setColorAt(1, QColor(22, 22, 22));
        painter.fillRect(rect(), base);
        const auto glow = [&](QPointF centre, double outer, double opacity) {
            QRadialGradient light(centre, outer);
            // The light is even out to 10 pixels from the centre and then fades to nothing at
            // `outer`. Stops are fractions of the radius, so for 520 the first is 10 / 520, about
            // 0.02. `outer` must be larger than 10, or the stop would leave the range Qt accepts.
            light.setColorAt(10 / outer, QColor::fromRgbF(1, 1, 1, float(opacity)));
            light.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
            painter.fillRect(rect(), light);
        };
        glow(rect().topRight(), 520, 0.06);
        glow(rect().bottomLeft(), 480, 0.05);
    }
};

// The label is made without a parent; the layout the caller adds it to hands it to the widget that
// owns the layout. A `spacing` of 0 keeps the font's own letter spacing.
QLabel* sheetLabel(const std::string& text, double points, QFont::Weight weight, double opacity, double spacing) {
    auto* label = new QLabel(QString::fromStdString(text));
    QFont font = label->font();
    font.setPixelSize(int(points)); // design points are pixels here, as in every window
    font.setWeight(weight);
    if (spacing > 0) font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, float(opacity)));
    label->setPalette(palette);
    return label;
}

// Puts a panel's widget inside `parent` as an ordinary child at its current size (or `size`); the panel's
// window is never shown.
QWidget& adopt(PanelWindow& panel, QWidget& parent, std::optional<QSize> size = std::nullopt) {
    // The widget still belongs to `panel`, so the panel must go before `parent` does; otherwise
    // the parent would delete its child first. Held's field order sees to that.
    QWidget& widget = panelWidget(panel);
    const QSize shown = size ? *size : widget.size();
    // A child of its own native window would not show what lies beneath it: it becomes a plain child.
    widget.setAttribute(Qt::WA_NativeWindow, false);
    // Passing Qt::Widget drops the window flags, so the panel becomes part of the parent and not a
    // window above it.
    widget.setParent(&parent, Qt::Widget);
    // A fixed size keeps a surrounding layout from stretching or squeezing the panel.
    widget.setFixedSize(shown);
    // setParent() hides a widget, so it has to be shown again, even if it was visible before.
    widget.show();
    return widget;
}

// The shortcuts every onboarding window shows: the defaults, toggle ⌘⇧D, cycle ⌘⇧M, Slate ⌃⌥S (on this
// desktop Ctrl stands for ⌘), and the globe key to hold.
ShortcutConfig galleryShortcuts() { return ShortcutConfig{}; }

// The visible top-level widget that was not among `before`: the window a factory just showed.
QWidget* newWindow(const QSet<QWidget*>& before) {
    // Finds one window per snapshot: take the snapshot, present a single window, then call this.
    // With two new windows, which of them comes back would depend on Qt's list order. The result
    // is null if nothing new is visible yet.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && !before.contains(widget)) return widget;
    return nullptr;
}

QSet<QWidget*> topLevels() {
    // The list is kept in a variable because both iterators must come from the same one; each call
    // to topLevelWidgets() returns a new list.
    const auto list = QApplication::topLevelWidgets();
    return QSet<QWidget*>(list.begin(), list.end());
}

} // namespace

// An opened window and the key its printed line carries. The pointer does not own the window and
// turns null when the window is destroyed.
struct UIGallery::Opened {
    std::string key;
    QPointer<QWidget> window;
};

// What the gallery keeps alive. The frames come first so that they go last: the panels' widgets
// inside them are their windows' and leave them when those windows go.
struct UIGallery::Held {
    // Members are destroyed from the last to the first, so whatever a window refers to has to be
    // declared above it. The unique pointers also keep each object at its address while a vector
    // grows, which the references handed to views and windows depend on.
    std::vector<std::unique_ptr<QWidget>> frames;
    // One set of actions serves all the dashboard windows, so it stands above them.
    GalleryDashboardActions actions;
    std::vector<std::unique_ptr<DashboardRouter>> routers;
    std::vector<std::unique_ptr<DashboardViewWindow>> dashboards;
    // Stands above the notebooks and Slate windows that use it; the library store belongs to the
    // dependencies instead.
    std::shared_ptr<SlateNotesStore> emptySlate;
    std::vector<std::unique_ptr<SlateStoreNotebook>> notebooks;
    std::vector<std::unique_ptr<SlatePageWindow>> slateWindows;
    std::unique_ptr<SignInWindowHandle> signIn;
    std::vector<std::shared_ptr<OnboardingModel>> onboardingModels;
    std::vector<std::unique_ptr<OnboardingWindow>> onboardingWindows;
    std::vector<std::unique_ptr<CommandBarModel>> barModels;
    std::vector<std::unique_ptr<CommandBarWindow>> barWindows;
    std::unique_ptr<PolishPreviewModel> previewModel;
    std::unique_ptr<PanelWindow> previewWindow;
    // This and the next three vectors run in step: entry n of each belongs to row n of the sheet.
    // Each one is built on the one before, so windows go first, then views, takes and controllers.
    std::vector<std::shared_ptr<DictationController>> controllers;
    std::vector<std::unique_ptr<OverlayTake>> takes;
    std::vector<std::unique_ptr<OverlayViewModel>> overlayViews;
    std::vector<std::unique_ptr<PanelWindow>> overlayWindows;
    std::vector<std::unique_ptr<LearnedChipWindow>> chips;
    // Seeded from the system's random source, so the jitter differs from run to run.
    GalleryLevel level{std::random_device{}()};
};

UIGallery::UIGallery(Dependencies dependencies) : deps_(std::move(dependencies)), held_(std::make_unique<Held>()) {}

// The level timer's callback reads Held through `this`. Stopping both timers here, before the
// members are destroyed, keeps a tick from reaching objects that are already gone.
UIGallery::~UIGallery() {
    levelTimer_.reset();
    linesTimer_.reset();
}

void UIGallery::seed(AppStore& store, Date now) { GallerySeed::seed(store, now); }

// Meant for one mode per gallery: the windows add up in `opened_`, and a second printLinesAfter()
// would replace the timer of the first.
void UIGallery::run(GalleryMode mode) {
    galleryLog().notice("gallery opens " + Log::kv("mode", static_cast<std::int64_t>(mode)));
    switch (mode) {
    case GalleryMode::dashboard: runDashboard(); break;
    case GalleryMode::slate: runSlate(); break;
    case GalleryMode::signIn: runSignIn(); break;
    case GalleryMode::onboarding: runOnboarding(); break;
    case GalleryMode::commandBar: runCommandBar(); break;
    case GalleryMode::polishPreview: runPolishPreview(); break;
    case GalleryMode::hud: runHUD(); break;
    }
}

// Without a position the window is centred on the primary screen's free area; a window of 560 ×
// 360 gets its corner 280 left of and 180 above the centre. With no screen it stays where it is.
// The window is only noted here, not owned, so the caller must keep it alive.
QWidget* UIGallery::open(QWidget& window, const std::string& title, std::optional<std::pair<int, int>> position,
                         std::string key) {
    window.setWindowTitle(QString::fromStdString(title));
    if (position) {
        window.move(position->first, position->second);
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - QPoint(window.width() / 2, window.height() / 2));
    }
    window.show();
    window.raise();
    window.activateWindow();
    // The order of these entries is the order in which the lines are handed to the printer.
    opened_.push_back({std::move(key), &window});
    return &window;
}

// Call this after the mode's last open(): the list is copied here, and a window opened later would
// get no line.
void UIGallery::printLinesAfter(GalleryMode mode) {
    std::vector<GalleryWindowLine> lines;
    for (const auto& opened : opened_) {
        // The id is asked for when the line is printed, not now. The guarded pointer lets a window
        // that was closed and destroyed in the meantime yield 0.
        QPointer<QWidget> window = opened.window;
        lines.push_back({opened.key, [window] { return window ? std::uint64_t(window->winId()) : std::uint64_t(0); }});
    }
    // The returned timer is kept in a member so that the destructor can stop it while the delay is
    // still running.
    linesTimer_ = printWindowLinesAfter(deps_.clock, deps_.mainQueue, GalleryModes::lineDelay(mode), std::move(lines),
                                        deps_.out);
}

// Both stores are filled before the first window is built, so each page finds its content when it
// opens. One window is made per section, each with its own router, because a shared router would
// move all the windows to the same page.
void UIGallery::runDashboard() {
    seed(deps_.store, deps_.clock.now());
    GallerySeed::seedDashboardNotes(*deps_.slate);
    int index = 0;
    for (const DashboardSection section : allDashboardSections) {
        const std::string name(toRaw(section));
        auto& router = *held_->routers.emplace_back(std::make_unique<DashboardRouter>());
        // Set before the window is made, so that it opens on this section.
        router.setSection(section);
        auto& window = *held_->dashboards.emplace_back(
            deps_.makeDashboardWindow(router, held_->actions, held_->actions.pageActions()));
        window.present();
        // Each window stands 24 further right and down than the last: 60, 84, 108 and so on, which
        // leaves every title bar in reach.
        const int at = 60 + 24 * index++;
        open(*window.widget(), "Dashboard \u2014 " + name, std::pair{at, at}, "DASHBOARD_" + name);
    }
    printLinesAfter(GalleryMode::dashboard);
}

// Shows the same page twice, once over the seeded library and once over a store with no notes.
void UIGallery::runSlate() {
    GallerySeed::seedSlateNotes(*deps_.slate);
    const auto emptyFolder = deps_.scratchParent / "ScrivetUIPreview-slate-empty";
    // The folder is cleared before the store is created on it, so notes left by an earlier run do
    // not appear in the "empty" window.
    IsolatedStore::empty(emptyFolder);
    held_->emptySlate = SlateNotesStore::create({.baseURL = emptyFolder, .saveDebounce = 0.5}, deps_.clock, deps_.mainQueue);
    const std::shared_ptr<SlateNotesStore> library = deps_.slate;
    const std::array<std::pair<std::string, std::shared_ptr<SlateNotesStore>>, 2> pairs{
        {{"library", library}, {"empty", held_->emptySlate}}};
    const std::string hotkey = KeyLabels::displayText(galleryShortcuts().slate, deps_.layout);
    int index = 0;
    for (const auto& [name, store] : pairs) {
        auto& notebook = *held_->notebooks.emplace_back(std::make_unique<SlateStoreNotebook>(store));
        SlateView view;
        view.slate = &notebook;
        view.embedded = false;
        view.onInsert = [](const std::string&) {};
        // Answers at once with no text. The callback has to be called even so, or the page would
        // go on waiting for a result.
        view.onRefine = [](const std::string&, const std::string&, std::function<void(std::optional<std::string>)> done) {
            done(std::nullopt);
        };
        view.hotkeyLabel = hotkey;
        // The window takes the store by reference. That holds because the library store is kept by
        // the dependencies and the empty one by Held.
        auto& window = *held_->slateWindows.emplace_back(std::make_unique<SlatePageWindow>(
            SlatePageWindow::Dependencies{*store, deps_.clock, deps_.mainQueue, nullptr, deps_.appearance,
                                          [](const std::string&) {}},
            std::move(view)));
        window.present(true);
        // The library window opens at 80, 120 and the empty one at 120, 160.
        open(*window.widget(), "Slate \u2014 " + name, std::pair{80 + 40 * index, 120 + 40 * index}, "SLATE_" + name);
        ++index;
    }
    printLinesAfter(GalleryMode::slate);
}

void UIGallery::runSignIn() {
    // open() needs a widget, and here the window is found by comparing the top-level widgets
    // before and after present(). The snapshot therefore has to come first.
    const auto before = topLevels();
    held_->signIn = deps_.makeSignInWindow();
    held_->signIn->present();
    if (QWidget* window = newWindow(before)) {
        open(*window, "Velmora", std::nullopt, "GALLERY");
    } else {
        galleryLog().error("gallery: the sign-in window did not show");
    }
    // Runs after a failure too; the list is then empty.
    printLinesAfter(GalleryMode::signIn);
}

// Opens one window per variant, each with a model of its own set to the variant's step. Only
// variants that practise get the practice controller; for the others the pointer is null, both in
// the model and in the close handler.
void UIGallery::runOnboarding() {
    int index = 0;
    for (const auto& variant : GalleryOnboarding::variants()) {
        auto model = OnboardingModel::make(variant.step, GalleryOnboarding::hooks(variant), deps_.clock, deps_.mainQueue,
                                           GalleryOnboarding::practices(variant) ? deps_.practice : nullptr);
        // The window stays in the state it opened in until a button moves it on: only the poll stops.
        model->stopPolling();
        held_->onboardingModels.push_back(model);
        // The close handler holds the model weakly, so the window's own callback does not keep the
        // model alive.
        const std::weak_ptr<OnboardingModel> weakModel = model;

        // Taken anew for each variant, so that the windows of earlier variants do not count as
        // new.
        const auto before = topLevels();
        auto& window = *held_->onboardingWindows.emplace_back(deps_.makeOnboardingWindow(OnboardingViewInputs{
            .model = model,
            .signedIn = [signedIn = variant.signedIn] { return signedIn; },
            .shortcuts = galleryShortcuts(),
            .holdEnabled = true,
            .layout = deps_.layout,
            // Closing a window ends its model; the practice window's take and sink go with it, so the real
            // controller's next take is typed where the user is.
            .onClose =
                [weakModel, practice = GalleryOnboarding::practices(variant) ? deps_.practice : nullptr] {
                    // The model may already be gone when the window closes; lock() then gives null
                    // and there is nothing to stop.
                    if (const auto closed = weakModel.lock()) closed->invalidatePollTimer();
                    // Does nothing if the sink was already removed, so closing cannot abandon a
                    // take that has nothing to do with the practice. The take is given up first
                    // and the sink taken away after, so the take still has its sink while it ends.
                    if (practice && practice->hasOnboardingSink()) {
                        practice->abandonOnboardingTake(OnboardingWindows::closeTrigger);
                        practice->setOnboardingSink({});
                    }
                },
        }));
        window.present();
        if (QWidget* shown = newWindow(before)) {
            // The steps are 24 across and 16 down, so the third window stands at 108, 92.
            open(*shown, "Setup \u2014 " + variant.name, std::pair{60 + 24 * index, 60 + 16 * index},
                 "ONBOARDING_" + variant.name);
        } else {
            galleryLog().error("gallery: an onboarding window did not show " + Log::kv("variant", variant.name));
        }
        // Counts up even when a window did not show, so each variant keeps its place on the
        // screen.
        ++index;
    }
    printLinesAfter(GalleryMode::onboarding);
}

// Shows the bar in three fixed conditions: the pointer at two different places along it, and the
// extra popup open with no pointer position. No real pointer is involved; the model is told these
// values directly.
void UIGallery::runCommandBar() {
    struct Row {
        std::string name;
        std::optional<double> cursor;
        bool showMore;
    };
    const std::array<Row, 3> rows{{{"hover", 152.0, false}, {"more", 281.0, false}, {"popup", std::nullopt, true}}};
    const auto makeWindow = desktopCommandBarWindows(deps_.appearance, deps_.clock, deps_.mainQueue);
    int index = 0;
    for (const auto& row : rows) {
        auto& model = *held_->barModels.emplace_back(std::make_unique<CommandBarModel>());
        // Set by hand, and before the window is built, so the bar is already in its hovered form
        // when it first appears.
        model.setHovering(true);
        model.setCursorX(row.cursor);
        model.setShowMore(row.showMore);
        CommandBarCallbacks callbacks;
        // Each action is filled with a function that does nothing, so a click in the gallery has
        // no effect and meets no empty std::function, which would throw when called.
        callbacks.actions = {[] {}, [](SelectionTransform) {}, [] {}, [] {}, [](DashboardSection) {}, [] {},
                             [](const CustomTransform&) {}};
        callbacks.onHide = [] {};
        callbacks.onOpenSettings = [] {};
        auto& frame = *held_->frames.emplace_back(std::make_unique<BackdropWindow>());
        frame.resize(440, 280);
        auto& panel = *held_->barWindows.emplace_back(makeWindow(model, callbacks));
        QWidget& view = adopt(panel, frame, QSize(420, 479));
        // The bar stands at the bottom of its frame, its popups above it: the frame's foot shows.
        view.move((440 - 420) / 2, 280 - 479);
        // The title uses the row's name, but the key uses its number: COMMANDBAR_0, COMMANDBAR_1
        // and COMMANDBAR_2. Moving a row therefore changes its key.
        open(frame, "Command bar \u2014 " + row.name, std::nullopt, "COMMANDBAR_" + std::to_string(index++));
    }
    printLinesAfter(GalleryMode::commandBar);
}

// Shows one finished result with no pointer over the card. The model is filled before the window
// is made, so the panel already has its text when adopt() reads its size.
void UIGallery::runPolishPreview() {
    held_->previewModel = std::make_unique<PolishPreviewModel>();
    PolishPreviewModel& model = *held_->previewModel;
    model.setTitle("Improved");
    model.setText("Thank you for the proposal \u2014 I've reviewed it and I'm happy to move forward. Let's set up a "
                  "call next week to align on the timeline and the budget, and I'll circulate an agenda beforehand.");
    model.setCursor(std::nullopt);
    auto& frame = *held_->frames.emplace_back(std::make_unique<BackdropWindow>());
    frame.resize(560, 360);
    // The factory is made and called in one step; the five callbacks do nothing.
    held_->previewWindow = desktopPolishPreviewWindows(deps_.appearance, deps_.clock, deps_.mainQueue)(model, {[] {}, [] {}, [] {}, [] {}, [] {}});
    QWidget& view = adopt(*held_->previewWindow, frame);
    // The card keeps its own size, so the middle is worked out from it; a card 400 wide would
    // start at x = 80.
    view.move((560 - view.width()) / 2, (360 - view.height()) / 2);
    open(frame, "Polish preview", std::nullopt, "POLISHPREVIEW_0");
    printLinesAfter(GalleryMode::polishPreview);
}

// Builds the whole sheet in one scrolling column: a title, a section for each row and a last one
// for the chips. Each row gets a real controller, a take over it, a view model and a panel. Once
// the sheet is open, a timer starts to move the level of one row.
void UIGallery::runHUD() {
    auto& sheet = *held_->frames.emplace_back(std::make_unique<SheetWindow>());
    // 1680 points tall where the screen has room, else as tall as the screen: the sheet scrolls.
    int height = 1680;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        height = std::min(height, screen->availableGeometry().height());
    sheet.resize(620, height);
    auto* scroll = new QScrollArea(&sheet);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lets the content grow to the width of the viewport; without this the centred items would be
    // centred in a narrower widget at the left.
    scroll->setWidgetResizable(true);
    // The backdrop shows through the scroll area and its content.
    QPalette clear = scroll->palette();
    // Both roles are cleared because a scroll area and its viewport may fill themselves with
    // either one, which would hide the greys and the glow.
    clear.setColor(QPalette::Window, Qt::transparent);
    clear.setColor(QPalette::Base, Qt::transparent);
    scroll->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    // Has no parent until setWidget() below gives it to the scroll area.
    auto* content = new QWidget;
    content->setPalette(clear);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setSpacing(22);
    column->setContentsMargins(0, 16, 0, 28);
    column->addWidget(sheetLabel("Velmora \u2014 Recording HUD", 13, QFont::DemiBold, 0.6, 0), 0, Qt::AlignHCenter);
    // Adds a small heading and returns the layout beneath it, so the caller can put one or more
    // panels in. `column` takes ownership of the section.
    const auto addSection = [&](const std::string& label) {
        auto* section = new QVBoxLayout;
        section->setSpacing(6);
        section->addWidget(sheetLabel(GalleryRows::shownLabel(label), 9, QFont::Bold, 0.35, 1.2), 0, Qt::AlignHCenter);
        column->addLayout(section);
        return section;
    };
    for (const auto& row : GalleryRows::rows()) {
        auto& controller = held_->controllers.emplace_back(deps_.makeController());
        // Comes before the take and the view model are made, so they start out from the row's
        // state and not from that of a fresh controller.
        GalleryRows::preset(*controller, row);
        auto& take = *held_->takes.emplace_back(deps_.overlayTake(controller));
        auto& view = *held_->overlayViews.emplace_back(std::make_unique<OverlayViewModel>(take, deps_.clock, deps_.mainQueue));
        auto& panel = *held_->overlayWindows.emplace_back(makeOverlayWindow(view, deps_.clock, deps_.mainQueue, deps_.appearance));
        // All the overlays get the same 224 × 46, whatever size their state would ask for.
        addSection(row.label)->addWidget(&adopt(panel, *content, QSize(224, 46)), 0, Qt::AlignHCenter);
    }
    auto* chips = addSection("Learned chip");
    for (const auto& chip : GalleryRows::chips()) {
        auto& window = *held_->chips.emplace_back(makeLearnedChipWindow(deps_.appearance));
        window.setContent({chip.text, chip.undo, LearnedChipPanel::undoDuration}, {[] {}, [] {}, [] { return 1.0; }});
        // Read after setContent(), so the size is that of the chip with this text and its undo
        // button, if it has one.
        const auto size = window.size();
        chips->addWidget(&adopt(window, *content, QSize(int(size.width), int(size.height))), 0, Qt::AlignHCenter);
    }
    // Done once the content has its layout and widgets: QScrollArea expects the layout to be in
    // place before it gets the widget.
    scroll->setWidget(content);
    // The sheet has no layout of its own, so the scroll area is given its rectangle directly,
    // after the sheet's size is set.
    scroll->setGeometry(sheet.rect());
    open(sheet, "Velmora \u2014 Recording HUD", std::nullopt, "GALLERY");

    // Only the "Listening" controller's level moves; each new level reaches it in a task of its own.
    DictationController* listening = held_->controllers[GalleryRows::animatedRow].get();
    levelTimer_ = deps_.clock.schedule(GalleryLevel::interval, GalleryLevel::interval, deps_.mainQueue,
                                       [this, listening] {
                                           const float level = held_->level.next();
                                           // A task may still be waiting in the queue when the
                                           // gallery is destroyed. `weak` is tested before
                                           // `listening` is used, because the controller may have
                                           // gone with the gallery.
                                           deps_.mainQueue.post([weak = weak_.weak(), listening, level] {
                                               if (weak) listening->inputLevel.set(level);
                                           });
                                       });
    printLinesAfter(GalleryMode::hud);
}

} // namespace scrivet
