/*
 * Shows the onboarding pages in one window and keeps them in step with the model. Buttons do not
 * swap the page themselves: they call the model or one of its hooks, the view hears the field
 * change through its subscriptions, and a queued refresh() either replaces the screen for a new
 * step or lets the shown one update itself. The subscriptions end in the view's destructor, while
 * it still holds the model. A close by the user goes out through onClose; closeQuietly()
 * suppresses that. The classes at the end adapt this view and the sign-in window to the interfaces
 * OnboardingWindows uses.
 */
#include "ScrivetMac/Onboarding/OnboardingView.hpp"

#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"
#include "ScrivetMac/Onboarding/OnboardingPieces.hpp"
#include "ScrivetMac/Onboarding/OnboardingScreens.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetMac/Account/SignInWindow.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtCore/QMetaObject>
#include <QtGui/QCloseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace scrivet {

// --- The screens' frame --------------------------------------------------------------------------------

OnboardingScreen::OnboardingScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), appearance_(appearance) {}

// The local copy holds the model until the action returns. Finish and skip lead to
// completeOnboarding(), which drops the windows' own reference while the model's hook is still on
// the stack.
void OnboardingScreen::withModel(const std::function<void(OnboardingModel&)>& action) {
    const auto kept = model_;
    action(*kept);
}

// --- Welcome -------------------------------------------------------------------------------------------

namespace {
constexpr double markSize = 88;
} // namespace

WelcomeScreen::WelcomeScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent)
    : OnboardingScreen(std::move(model), appearance, parent) {
    setObjectName("welcome");
    auto* column = screenColumn(*this);
    column->addStretch(1);
    // Room for the mark, drawn with its shadow by paintEvent.
    mark_ = new QWidget(this);
    mark_->setFixedSize(int(markSize), int(markSize));
    addCentred(*column, mark_, 0);
    column->addSpacing(20);
    column->addWidget(inkText(OnboardingText::appName, DS::Font::display, DS::ink100, true, 0, appearance_, this));
    column->addSpacing(12);
    column->addWidget(inkText(OnboardingText::welcomeLine, DS::Font::body, DS::ink70, true, 360, appearance_, this), 0,
                      Qt::AlignHCenter);
    column->addStretch(1);
    auto* setUp = new InkButton(OnboardingText::setUp, appearance_, this);
    setUp->setObjectName("primary");
    addCentred(*column, setUp, 0);
    auto* skip = new HairlineButton(OnboardingText::skipForNow, appearance_, this);
    skip->setObjectName("skip");
    addCentred(*column, skip, 12);
    // advance() changes the model's step; the view then replaces this screen on a later turn,
    // after the click has returned.
    connect(setUp, &QAbstractButton::clicked, this, [this] { withModel([](OnboardingModel& m) { m.advance(); }); });
    // Skipping here ends the whole onboarding, without a prompt and without another step.
    connect(skip, &QAbstractButton::clicked, this, [this] {
        withModel([](OnboardingModel& m) {
            if (m.hooks().skip) m.hooks().skip();
        });
    });
}

void WelcomeScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark widget only reserves the place in the column. Painting from the parent lets the
    // shadow spread past the 88-point square, where a child's own painting would be clipped.
    paintBrandMark(painter, QRectF(mark_->geometry()), appearance_.colorScheme());
}

// --- Done ----------------------------------------------------------------------------------------------

namespace {

// The launch-at-login switch: the platform's check box, its label in the ink of the scheme at each
// paint.
class InkCheckBox final : public QCheckBox {
public:
    InkCheckBox(std::string_view label, const Appearance& appearance, QWidget* parent)
        : QCheckBox(qText(label), parent), appearance_(appearance) {
        setFont(qFont(DS::Font::callout));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        auto colours = palette();
        colours.setColor(QPalette::WindowText, qColor(DS::ink100, appearance_.colorScheme()));
        // Setting a palette asks for another paint, so it happens only when the colour really
        // differs; without the comparison every paint would cause the next one.
        if (colours != palette()) setPalette(colours);
        QCheckBox::paintEvent(event);
    }

private:
    const Appearance& appearance_;
};

} // namespace

DoneScreen::DoneScreen(std::shared_ptr<OnboardingModel> model, const Appearance& appearance, QWidget* parent)
    : OnboardingScreen(std::move(model), appearance, parent) {
    setObjectName("done");
    auto* column = screenColumn(*this);
    column->addStretch(1);
    addCentred(*column, new SymbolIcon(Symbol::menubarArrowUpRectangle, 44, DS::ink70, appearance_, this), 0);
    column->addSpacing(20);
    column->addWidget(inkText(OnboardingText::doneTitle, DS::Font::title, DS::ink100, true, 0, appearance_, this));
    column->addSpacing(12);
    column->addWidget(inkText(OnboardingText::doneLine, DS::Font::body, DS::ink70, true, 380, appearance_, this), 0,
                      Qt::AlignHCenter);

    auto* card = new OnboardingCard(16, appearance_, this);
    card->setObjectName("loginCard");
    card->setFixedWidth(380);
    auto* cardColumn = screenColumn(*card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(4);
    launchAtLogin_ = new InkCheckBox(OnboardingText::launchAtLoginToggle, appearance_, card);
    launchAtLogin_->setObjectName("launchAtLogin");
    cardColumn->addWidget(launchAtLogin_);
    cardColumn->addWidget(inkText(OnboardingText::launchAtLoginNote, DS::Font::caption, DS::ink45, false, 348, appearance_, card));
    column->addSpacing(20);
    column->addWidget(card, 0, Qt::AlignHCenter);
    column->addStretch(1);

    auto* finish = new InkButton(OnboardingText::finish, appearance_, this);
    finish->setObjectName("finish");
    addCentred(*column, finish, 0);
    // The switch changes only the model; the finish hook stores it.
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        // Ends the loop between box and model. When refresh() checks or clears the box to match
        // the model, toggled fires, but the model already has that value and is not set again.
        if (model_->launchAtLogin.value() != on) model_->launchAtLogin.set(on);
    });
    connect(finish, &QAbstractButton::clicked, this, [this] {
        withModel([](OnboardingModel& m) {
            if (m.hooks().finish) m.hooks().finish();
        });
    });
    // Gives the box its starting state from the model, which OnboardingWindows fills in before the
    // view is built.
    refresh();
}

void DoneScreen::refresh() {
    if (launchAtLogin_->isChecked() != model_->launchAtLogin.value()) launchAtLogin_->setChecked(model_->launchAtLogin.value());
}

// --- Ticks ---------------------------------------------------------------------------------------------

namespace {
constexpr int progressTickWidth = 28;
constexpr int progressTickHeight = 2;
constexpr int progressTickGap = 8;
} // namespace

ProgressTicks::ProgressTicks(OnboardingStep current, const Appearance& appearance, QWidget* parent)
    : QWidget(parent), current_(current), previous_(current), appearance_(appearance) {
    setObjectName("ticks");
    setFixedSize(sizeHint());
}

// Keeps the step being left so that paintEvent can blend from its fills. The view's constructor
// also comes through here with the step the ticks were made with; the early return leaves that
// first showing without a blend.
void ProgressTicks::setCurrent(OnboardingStep current) {
    if (current_ == current) return;
    previous_ = current_;
    current_ = current;
    // Every tick recolours in one change along DS::Motion::smooth, however many steps it spans.
    change_.jumpTo(0.0);
    // The jump back to 0 comes first, so each change starts from the full fills of the step just
    // left, even when an earlier blend was still under way.
    change_.animateTo(1.0, DS::Motion::smooth);
    update();
}

QSize ProgressTicks::sizeHint() const {
    const int count = int(allOnboardingSteps.size());
    // Five ticks and four gaps: 5 × 28 + 4 × 8 = 172 wide, 2 high.
    return {count * progressTickWidth + (count - 1) * progressTickGap, progressTickHeight};
}

void ProgressTicks::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = appearance_.colorScheme();
    const auto toneFor = [](OnboardingStep step, OnboardingStep current) {
        return step == current ? DS::ink100 : toRaw(step) < toRaw(current) ? DS::ink45 : DS::ink10;
    };
    const double change = change_.value();
    int x = 0;
    for (const OnboardingStep step : allOnboardingSteps) {
        // Each tick blends between its tone under the old step and its tone under the new one.
        // Going from microphone (1) to hotkey (3), tick 1 goes from ink100 to ink45, tick 2 from
        // ink10 to ink45 and tick 3 from ink10 to ink100, while ticks 0 and 4 have the same tone
        // at both ends and stay as they are.
        const QColor fill = blendColor(qColor(toneFor(step, previous_), scheme), qColor(toneFor(step, current_), scheme), change);
        painter.fillPath(capsulePath(QRectF(x, 0, progressTickWidth, progressTickHeight)), fill);
        x += progressTickWidth + progressTickGap;
    }
}

// --- The window ----------------------------------------------------------------------------------------

OnboardingView::OnboardingView(OnboardingViewInputs inputs, const Appearance& appearance)
    : inputs_(std::move(inputs)), appearance_(appearance), shownStep_(inputs_.model->step.value()) {
    makeVelmoraWindow(*this);
    setObjectName("onboarding");
    setFixedSize(contentWidth, contentHeight);
    setMotionClock(*this, inputs_.model->clock(), inputs_.model->mainQueue());
    auto* column = screenColumn(*this);
    column->setContentsMargins(40, 28, 40, 28);
    ticks_ = new ProgressTicks(shownStep_, appearance_, this);
    column->addWidget(ticks_, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    // Published fields announce a change before it lands: the view follows on the next turn.
    OnboardingModel& model = *inputs_.model;
    const auto later = [this](const auto&, const auto&) {
        // Naming this view as the context makes Qt drop calls still queued when the view is
        // destroyed. Several changes in one turn queue several refreshes, which is harmless
        // because refresh() compares against the model's present value.
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    };
    const auto follow = [&](auto& field) {
        const std::size_t id = field.subscribe(later);
        // The stored closure refers to the field itself, which is valid as long as inputs_ keeps
        // the model alive. The destructor runs these closures before the members go, so the model
        // cannot call back into a view that is gone.
        unsubscribe_.push_back([&field, id] { field.unsubscribe(id); });
    };
    follow(model.step);
    follow(model.micDenied);
    follow(model.micGranted);
    follow(model.axGranted);
    follow(model.launchAtLogin);
    follow(model.accessibilityNote);
    follow(model.sandboxText);
    follow(model.practiceSucceeded);
    follow(model.beforeAfter);
    showStep();
}

OnboardingView::~OnboardingView() {
    for (const auto& unsubscribe : unsubscribe_) unsubscribe();
}

void OnboardingView::showStep() {
    // Has to be read before screen_ is reassigned: it tells the opening screen from one that
    // replaces another.
    const bool first = !screen_;
    shownStep_ = inputs_.model->step.value();
    ticks_->setCurrent(shownStep_);
    if (screen_) {
        // The old screen may be the sender of the click that moved the step on.
        screen_->hide();
        // The deletion waits for the event loop, so screenFade_, which still belongs to the old
        // screen at this point, is replaced below before that screen goes.
        screen_->deleteLater();
    }
    const auto& model = inputs_.model;
    switch (shownStep_) {
    case OnboardingStep::welcome: screen_ = new WelcomeScreen(model, appearance_, this); break;
    case OnboardingStep::microphone: screen_ = new MicrophoneScreen(model, appearance_, this); break;
    case OnboardingStep::accessibility: screen_ = new AccessibilityScreen(model, appearance_, this); break;
    case OnboardingStep::hotkey:
        // The sign-in answer of the moment the screen is built.
        screen_ = new HotkeyScreen(model,
                                   {inputs_.signedIn && inputs_.signedIn(), inputs_.shortcuts, inputs_.holdEnabled,
                                    inputs_.layout},
                                   appearance_, this);
        break;
    case OnboardingStep::done: screen_ = new DoneScreen(model, appearance_, this); break;
    }
    // The layout is the column made in the constructor. Stretch 1 gives the screen all the height
    // left under the ticks; the old screen takes no room there once it is hidden.
    static_cast<QVBoxLayout*>(layout())->addWidget(screen_, 1);
    // A step change fades the new screen in on the snappy spring (the old one leaves at once).
    screen_->hide();
    screenFade_.emplace(*screen_, DS::Motion::snappy);
    // The second argument is false for the window's first screen, which has nothing to replace and
    // so is not faded in.
    screenFade_->setVisible(true, !first);
}

void OnboardingView::refresh() {
    // Goes by the model's present step, not by the change that queued the call. If the step moved
    // twice in one turn, the first refresh builds the latest screen and the second finds it
    // already on show.
    if (inputs_.model->step.value() != shownStep_) {
        showStep();
        return;
    }
    screen_->refresh();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), qColor(windowBackground(appearance_.colorScheme())));
}

void OnboardingView::closeQuietly() {
    // Must be set before close(), which delivers closeEvent before it returns. It is not cleared
    // again, so this window stays silent from here on.
    quiet_ = true;
    QWidget::close();
}

void OnboardingView::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (quiet_ || reported_) return;
    // Set before the call, so that another close event arriving during onClose or later cannot
    // report a second time.
    reported_ = true;
    if (inputs_.onClose) inputs_.onClose();
}

namespace {

// Owns the view by value, so destroying this object destroys the window. Its holder must therefore
// not let go of it while one of the view's own events is running.
class QtOnboardingWindow final : public OnboardingWindow {
public:
    QtOnboardingWindow(OnboardingViewInputs inputs, const Appearance& appearance)
        : view_(std::move(inputs), appearance) {}
    void present() override { centreAndFront(view_); }
    void close() override { view_.closeQuietly(); }
    std::optional<WindowFrame> frame() const override {
        // A hidden window has no place for others to keep clear of. When it is visible,
        // frameGeometry() includes the title bar, unlike geometry().
        if (!view_.isVisible()) return std::nullopt;
        const QRect frame = view_.frameGeometry();
        return WindowFrame{frame.x(), frame.y(), frame.width(), frame.height()};
    }

private:
    OnboardingView view_;
};

class QtSignInWindowHandle final : public SignInWindowHandle {
public:
    QtSignInWindowHandle(SignInAuth& auth, const Appearance& appearance) : window_(auth, appearance) {}
    void present() override { window_.open(); }
    void close() override { window_.close(); }
    // Counts as not visible when there is no window yet to ask.
    bool isVisible() const override { return window_.window() && window_.window()->isVisible(); }

private:
    SignInWindow window_;
};

} // namespace

// The view and its ticks keep a reference to the appearance and read the colour scheme at each
// paint, so the appearance must outlive the returned window.
std::unique_ptr<OnboardingWindow> makeOnboardingWindow(OnboardingViewInputs inputs, const Appearance& appearance) {
    return std::make_unique<QtOnboardingWindow>(std::move(inputs), appearance);
}

std::unique_ptr<SignInWindowHandle> makeSignInWindowHandle(SignInAuth& auth, const Appearance& appearance) {
    return std::make_unique<QtSignInWindowHandle>(auth, appearance);
}

} // namespace scrivet
