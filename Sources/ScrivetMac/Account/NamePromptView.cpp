/*
 * Builds the name prompt and the window that carries it. Each text change goes to the model, and
 * render() then lets the model decide whether Continue is enabled. The Continue button, Return in
 * the field and Ctrl+Return elsewhere all end in the model's submit(), which does nothing for a
 * blank name. The window object holds the view through a QPointer and hears its Close events
 * through a watcher, which is cut before the window closes itself so that only other closes reach
 * the owner.
 */
#include "ScrivetMac/Account/NamePromptView.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

namespace scrivet {

namespace {

// Qt reports the main key as Key_Return and the one on the keypad as Key_Enter.
bool isReturn(const QKeyEvent& key) { return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter; }

} // namespace

// The first render() follows build() because it needs the button; with no name typed yet, Continue
// starts disabled.
NamePromptView::NamePromptView(std::function<void(const std::string&)> onSubmit, std::function<void()> onSkip,
                               const Appearance& appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance), model_(std::move(onSubmit), std::move(onSkip)) {
    build();
    render();
}

void NamePromptView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    // Room for the mark, drawn by paintEvent with its shadow.
    mark_ = new QWidget(this);
    mark_->setFixedSize(int(markSize), int(markSize));
    header->addWidget(mark_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new InkLabel(appearance_, DS::ink100, qFont(DS::Font::title), this);
    title->setText(qText(NamePromptText::title));
    auto* subtitle = new InkLabel(appearance_, DS::ink45, qFont(DS::Font::callout), this);
    subtitle->setText(qText(NamePromptText::subtitle));
    texts->addWidget(title);
    texts->addWidget(subtitle);
    header->addLayout(texts, 1);
    column->addLayout(header);

    plate_ = new FieldPlate(fieldCornerRadius, appearance_, this);
    auto* inset = new QHBoxLayout(plate_);
    inset->setContentsMargins(12, 10, 12, 10);
    // The plate draws the field's background.
    name_ = new InkField({DS::ink100, DS::ink28, {{0, 0, 0, 0}, {0, 0, 0, 0}}}, appearance_, plate_);
    name_->setObjectName("name");
    name_->setPlaceholderText(qText(NamePromptText::placeholder));
    name_->setFrame(false);
    name_->setFont(qFont(DS::Font::body));
    // The filter sees the field's key presses before the field does, which is what lets
    // eventFilter() keep Return from it.
    name_->installEventFilter(this);
    inset->addWidget(name_);
    column->addWidget(plate_);

    auto* buttons = new QHBoxLayout;
    auto* skip = new TextButton(NamePromptText::skip, DS::ink45, appearance_, this);
    skip->setObjectName("skip");
    buttons->addWidget(skip, 0, Qt::AlignVCenter);
    buttons->addStretch();
    continue_ = new InkButton(NamePromptText::continueLabel, appearance_, this);
    continue_->setObjectName("continue");
    buttons->addWidget(continue_, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    // textChanged also fires when code sets the text, so the model follows the field in both
    // cases.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.setName(text.toStdString());
        render();
    });
    connect(skip, &QAbstractButton::clicked, this, [this] { model_.skip(); });
    connect(continue_, &QAbstractButton::clicked, this, [this] { model_.submit(); });

    // Comes last, when every row is in the column: activate() brings the layout up to date and
    // sizeHint() then gives the height of the finished content. The rows get 420 - 2 * 20 = 380
    // points of the width.
    setFixedWidth(viewWidth);
    column->activate();
    setFixedHeight(column->sizeHint().height());
}

void NamePromptView::render() { continue_->setEnabled(model_.canContinue()); }

// Return in the field, with or without Ctrl, submits once here; the field never sees it.
bool NamePromptView::eventFilter(QObject* watched, QEvent* event) {
    // The type is checked before the cast, which is valid only for key events. Returning true also
    // stops the event from travelling on to keyPressEvent(), where Ctrl+Return would submit a
    // second time.
    if (watched == name_ && event->type() == QEvent::KeyPress && isReturn(static_cast<QKeyEvent&>(*event))) {
        model_.submit();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Ctrl+Return from any other control of the window (they leave Return to their parent).
void NamePromptView::keyPressEvent(QKeyEvent* event) {
    if (isReturn(*event) && event->modifiers().testFlag(Qt::ControlModifier)) {
        model_.submit();
        return;
    }
    // The base class ignores the key, so a plain Return goes on to the parent, if there is one.
    QWidget::keyPressEvent(event);
}

void NamePromptView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto scheme = appearance_.colorScheme();
    painter.fillRect(rect(), qColor(windowBackground(scheme)));
    painter.setRenderHint(QPainter::Antialiasing);
    // mark_ is a direct child, so its geometry is already in this view's coordinates. Painting
    // here rather than in mark_ keeps the shadow from being clipped to the 36-point square.
    paintBrandMark(painter, QRectF(mark_->geometry()), scheme);
}

// --- The window -----------------------------------------------------------------------------------

// Reports a close of the window by the user; silent once cut.
class QtNamePromptWindow::CloseWatch final : public QObject {
public:
    CloseWatch(std::function<void()> onClose, QObject* parent) : QObject(parent), onClose_(std::move(onClose)) {}
    void cut() { onClose_ = nullptr; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // The callback is taken out before it runs, so a second Close event, or one caused by the
        // callback itself, reports nothing. It also stays alive during the call if the owner cuts
        // the watch from inside it.
        if (event->type() == QEvent::Close && onClose_) std::exchange(onClose_, nullptr)();
        return false;
    }

private:
    std::function<void()> onClose_;
};

// The view has no parent, so it is a window of its own and the destructor must release it. The
// watcher is the view's child and goes with it.
QtNamePromptWindow::QtNamePromptWindow(NamePromptActions actions, const Appearance& appearance)
    : view_(new NamePromptView(std::move(actions.onSubmit), std::move(actions.onSkip), appearance)) {
    makeVelmoraWindow(*view_);
    watch_ = new CloseWatch(std::move(actions.onClose), view_);
    view_->installEventFilter(watch_);
}

QtNamePromptWindow::~QtNamePromptWindow() {
    close();
    // The pointer turns null when the view is destroyed elsewhere, so it is not released twice.
    if (view_) view_->deleteLater();
}

void QtNamePromptWindow::present() {
    if (!view_) return;
    const QWidget* active = QApplication::activeWindow();
    // Taking the focus is fine when no window of the application is active or the prompt already
    // is.
    if (!active || active == view_) {
        centreAndFront(*view_);
        return;
    }
    // The user is in another window of ours: shown, not activated, so the typing stays where it is.
    view_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    centreAndFront(*view_, false);
    // Set only for this one showing, so that a later present() can activate the window again.
    view_->setAttribute(Qt::WA_ShowWithoutActivating, false);
}

void QtNamePromptWindow::close() {
    if (!view_) return;
    // Must come before view_->close(), which delivers the Close event at once and would report the
    // owner's own close as the user's.
    watch_->cut();
    view_->close();
}

NamePromptWindowFactory qtNamePromptWindows(const Appearance& appearance) {
    // The factory keeps a reference to the appearance, not a copy, and passes it to each window it
    // makes.
    return [&appearance](NamePromptActions actions) -> std::unique_ptr<NamePromptWindow> {
        return std::make_unique<QtNamePromptWindow>(std::move(actions), appearance);
    };
}

} // namespace scrivet
