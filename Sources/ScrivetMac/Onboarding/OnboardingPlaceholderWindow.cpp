/*
 * Runs the setup steps in one window with three labels and a button. A free function works out the
 * page from the model and the other inputs, and the view copies it into its widgets at each
 * refresh. A click goes to the model, as an advance or as the finish hook on the last page, and
 * changes of the model's fields come back as queued refreshes. A close by the user is reported
 * once through the close callback, a close by the owner is not. The end of the code adapts the
 * sign-in window to the handle its holder uses.
 */
#include "ScrivetMac/Onboarding/OnboardingPlaceholderWindow.hpp"

#include "ScrivetMac/Account/SignInWindow.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtCore/QMetaObject>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <utility>

namespace scrivet {

std::string_view grantText(bool granted) { return granted ? "Granted" : "Not granted"; }

// Reads all inputs afresh and keeps nothing, so it can be called at any time; `inputs.model` must
// not be null. `granted` stays empty on pages without a permission, which is how the view knows to
// hide that label.
OnboardingPage currentOnboardingPage(const OnboardingViewInputs& inputs) {
    const OnboardingModel& model = *inputs.model;
    const std::string toggle = KeyLabels::displayText(inputs.shortcuts.toggle, inputs.layout);
    OnboardingPage page;
    page.continueLabel = "Continue";
    switch (model.step.value()) {
    case OnboardingStep::welcome:
        page.title = "Welcome to Velmora";
        page.line = "Speak wherever you can type. Setting up takes a minute.";
        break;
    case OnboardingStep::microphone:
        page.title = "Microphone";
        page.line = "Velmora listens only while you dictate.";
        page.granted = model.micGranted.value();
        break;
    case OnboardingStep::accessibility:
        page.title = "Shortcuts and typing";
        page.line = "Velmora watches its shortcut keys and types your words into the application you use.";
        page.granted = model.axGranted.value();
        break;
    case OnboardingStep::hotkey:
        page.title = "Try it";
        // The order decides what shows: practice text that has arrived replaces both hints,
        // whatever the sign-in state. Without it, a missing `signedIn` callback counts as signed
        // out.
        if (!model.sandboxText.value().empty()) {
            page.line = model.sandboxText.value();
        } else if (!(inputs.signedIn && inputs.signedIn())) {
            page.line = "Sign in after setup to dictate with " + toggle + ".";
        } else {
            page.line = "Press " + toggle + ", say a sentence, and press it again.";
            if (inputs.holdEnabled)
                page.line += " Or hold " + std::string(KeyLabels::holdKeyLabel(inputs.shortcuts.holdKey)) + " while you speak.";
        }
        break;
    case OnboardingStep::done:
        page.title = "You're all set";
        page.line = "Velmora lives in the tray. Press " + toggle + " in any application to dictate.";
        page.continueLabel = "Finish";
        break;
    }
    return page;
}

// The child widgets belong to the view as their Qt parent, while the view itself belongs to the
// unique_ptr of the outer class, so it must not be given a Qt parent that would delete it too.
class OnboardingPlaceholderWindow::View final : public QWidget {
public:
    explicit View(OnboardingViewInputs inputs) : inputs_(std::move(inputs)) {
        makeVelmoraWindow(*this);
        setObjectName(QStringLiteral("onboarding"));
        setFixedSize(contentWidth, contentHeight);

        auto* layout = new QVBoxLayout(this);
        title_ = plainText("title");
        line_ = plainText("line");
        line_->setWordWrap(true);
        granted_ = plainText("granted");
        continue_ = new QPushButton(this);
        continue_->setObjectName(QStringLiteral("continue"));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(continue_);
        layout->addWidget(title_);
        layout->addWidget(line_);
        layout->addWidget(granted_);
        layout->addStretch(1);
        layout->addLayout(buttons);

        OnboardingModel& model = *inputs_.model;
        QObject::connect(continue_, &QPushButton::clicked, this, [this] {
            // Continue on the last page may end the window; it stays alive until the click returns.
            const auto kept = inputs_.model;
            // The last page has no step to advance to, so its button calls the finish hook, if one
            // is set.
            if (kept->step.value() == OnboardingStep::done) {
                if (kept->hooks().finish) kept->hooks().finish();
            } else {
                kept->advance();
            }
            refresh();
        });
        // Published fields announce a change before it lands: show it on the next turn.
        const auto later = [this](const auto&, const auto&) {
            // With `this` as the context object, Qt drops a queued refresh if the view is
            // destroyed first. Several changes in one turn queue several refreshes, which does no
            // harm, as each shows the state at the time it runs.
            QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
        };
        // A page that comes to depend on another published field needs a subscription here and its
        // counterpart in the destructor, or it would go on showing the old value.
        stepID_ = model.step.subscribe(later);
        micID_ = model.micGranted.subscribe(later);
        axID_ = model.axGranted.subscribe(later);
        practiceID_ = model.sandboxText.subscribe(later);
        // The labels and the button were made without text, so the first page is filled in here.
        refresh();
    }

    // The subscribed callbacks hold a bare `this` and have to be gone before the view is.
    // `inputs_` is destroyed only after this body, so the model can still be reached here.
    ~View() override {
        OnboardingModel& model = *inputs_.model;
        model.step.unsubscribe(stepID_);
        model.micGranted.unsubscribe(micID_);
        model.axGranted.unsubscribe(axID_);
        model.sandboxText.unsubscribe(practiceID_);
    }

    // On a page without a permission the label keeps its old text, but hidden; the text is set
    // again before it matters.
    void refresh() {
        const OnboardingPage page = currentOnboardingPage(inputs_);
        title_->setText(qText(page.title));
        line_->setText(qText(page.line));
        granted_->setVisible(page.granted.has_value());
        if (page.granted) granted_->setText(qText(grantText(*page.granted)));
        continue_->setText(qText(page.continueLabel));
    }

    // The flag has to be set first, because QWidget::close() delivers the close event before it
    // returns. It is not cleared again, so later closes of this view stay unreported too.
    void closeQuietly() {
        quiet_ = true;
        QWidget::close();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (quiet_ || reported_) return;
        // Set before the callback runs, so that a close made from inside it is not reported a
        // second time.
        reported_ = true;
        if (inputs_.onClose) inputs_.onClose();
    }

private:
    QLabel* plainText(const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        // The line label also shows dictated words. By default Qt guesses the format, and words
        // that look like HTML would be rendered as markup.
        label->setTextFormat(Qt::PlainText);
        return label;
    }

    OnboardingViewInputs inputs_;
    QLabel* title_ = nullptr;
    QLabel* line_ = nullptr;
    QLabel* granted_ = nullptr;
    QPushButton* continue_ = nullptr;
    std::size_t stepID_ = 0, micID_ = 0, axID_ = 0, practiceID_ = 0;
    bool quiet_ = false;
    bool reported_ = false;

    static constexpr int contentWidth = OnboardingWindows::contentWidth;
    static constexpr int contentHeight = OnboardingWindows::contentHeight;
};

OnboardingPlaceholderWindow::OnboardingPlaceholderWindow(OnboardingViewInputs inputs)
    : view_(std::make_unique<View>(std::move(inputs))) {}

// Defined here, where View is complete: the header only declares it, and the unique_ptr could not
// delete it there.
OnboardingPlaceholderWindow::~OnboardingPlaceholderWindow() = default;

void OnboardingPlaceholderWindow::present() { centreAndFront(*view_); }

void OnboardingPlaceholderWindow::close() { view_->closeQuietly(); }

// The pointer is borrowed: it is valid only as long as this object lives, and the caller must not
// delete it.
QWidget* OnboardingPlaceholderWindow::widget() const { return view_.get(); }

namespace {

class QtSignInWindowHandle final : public SignInWindowHandle {
public:
    QtSignInWindowHandle(SignInAuth& auth, const Appearance& appearance) : window_(auth, appearance) {}
    void present() override { window_.open(); }
    void close() override { window_.close(); }
    // There may be no widget to ask, which counts as not visible.
    bool isVisible() const override { return window_.window() && window_.window()->isVisible(); }

private:
    SignInWindow window_;
};

} // namespace

std::unique_ptr<SignInWindowHandle> makeSignInWindowHandle(SignInAuth& auth, const Appearance& appearance) {
    return std::make_unique<QtSignInWindowHandle>(auth, appearance);
}

} // namespace scrivet
