/*
 * Builds the hotkey step's screen once, in the constructor: the title, the shortcut as key caps,
 * then either a sign-in note or a practice sandbox, and two buttons that both advance the model.
 * After that refresh() carries the model's state into those widgets, so it may run any number of
 * times. Text also travels the other way, from the sandbox's field into the model as the user
 * types. Each direction compares before it writes, which keeps the two from calling each other
 * endlessly. The small classes at the top paint themselves from the colour scheme they read at
 * each paint.
 */
#include "ScrivetMac/Onboarding/OnboardingScreens.hpp"

#include "ScrivetMac/Onboarding/OnboardingLooks.hpp"
#include "ScrivetMac/Onboarding/OnboardingPieces.hpp"

#include "Platform/Appearance/Appearance.hpp"
#include "ScrivetMac/DesignSystem/DSPainting.hpp"
#include "ScrivetMac/DesignSystem/MotionValue.hpp"
#include "ScrivetMac/Widgets/HairlineButton.hpp"
#include "ScrivetMac/Widgets/ViewPieces.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace scrivet {

namespace {

constexpr int sandboxWidth = 380;

// The sandbox's editor: its text, placeholder and (clear) background from the Appearance seam, set
// just before it paints.
class SandboxEdit final : public QPlainTextEdit {
public:
    SandboxEdit(const Appearance& appearance, QWidget* parent) : QPlainTextEdit(parent), appearance_(appearance) {
        setFrameShape(QFrame::NoFrame);
        setFont(qFont(DS::Font::body));
        setPlaceholderText(qText(OnboardingText::sandboxPlaceholder));
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The viewport is a widget of its own with its own background; left filling itself, it
        // would cover the card behind the text.
        viewport()->setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        const auto scheme = appearance_.colorScheme();
        auto colours = palette();
        colours.setColor(QPalette::Base, Qt::transparent);
        colours.setColor(QPalette::Text, qColor(DS::ink100, scheme));
        colours.setColor(QPalette::PlaceholderText, qColor(DS::ink28, scheme));
        // Setting a changed palette asks for another repaint, so it is written only when a colour
        // really differs; repeated paints under one colour scheme leave it alone.
        if (colours != palette()) setPalette(colours);
        QPlainTextEdit::paintEvent(event);
    }

private:
    const Appearance& appearance_;
};

// The 22-point badge before the status line: an ink08 circle holding the microphone, or the check mark
// once the practice succeeded.
class StatusBadge final : public QWidget {
public:
    StatusBadge(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
        setFixedSize(22, 22);
    }
    void setSucceeded(bool succeeded) {
        // refresh() passes the same value many times over; returning here keeps it from starting
        // the spring again.
        if (succeeded_ == succeeded) return;
        succeeded_ = succeeded;
        scale_.animateTo(succeeded ? 1.0 : 0.9, DS::Motion::success);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto scheme = appearance_.colorScheme();
        paintBadgeDisc(painter, QRectF(rect()), scheme);
        // The symbol is 9 points (10 * 0.9) before the success and grows to 10 after it; the disc
        // behind it keeps its size.
        paintSymbol(painter, succeeded_ ? Symbol::checkmark : Symbol::micFill, QRectF(rect()).center(), 10 * scale_.value(),
                    qColor(DS::ink100, scheme));
    }

private:
    const Appearance& appearance_;
    bool succeeded_ = false;
    Animated<double> scale_{*this, 0.9}; // the symbol grows to full size on the success spring
};

// The one-point sweep along the field's bottom edge: on success a line in ink70 runs from the leading
// edge across the whole width while it fades out, ease-out over 0.3 s. At rest (before, and after its
// run) nothing shows.
class SweepLine final : public QWidget {
public:
    static constexpr Animation sweep{Animation::Kind::easeOut, 0.3};

    SweepLine(const Appearance& appearance, QWidget* parent) : QWidget(parent), appearance_(appearance) {
        setObjectName("sweep");
        // The strip lies over the plate's lowest row, so clicks there have to pass through to what
        // is beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setSwept(bool swept) {
        // Only the way to 1 is animated. Going back jumps to 0, which paints nothing, so the line
        // is never seen running backwards.
        if (swept) progress_.animateTo(1.0, sweep);
        else progress_.jumpTo(0.0);
    }
    double progress() const { return progress_.value(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // Length and opacity come from the same value: at 0.25 on a strip 380 wide the line is 95
        // long with opacity 0.75. Both ends, 0 and 1, paint nothing.
        const double p = std::clamp(progress_.value(), 0.0, 1.0);
        if (p <= 0 || p >= 1) return;
        QPainter painter(this);
        painter.setOpacity(1 - p);
        painter.fillRect(QRectF(0, 0, width() * p, 1), qColor(DS::ink70, appearance_.colorScheme()));
    }

private:
    const Appearance& appearance_;
    Animated<double> progress_{*this, 0.0};
};

// A one-line label fixed to the size of its own text, so the row cannot squeeze or wrap it. The 2
// extra points leave room for glyphs that reach past their advance width. The size is measured
// once, so a text set later would not fit itself.
QLabel* caption(std::string_view text, InkTone tone, const Appearance& appearance, QWidget* parent) {
    auto* label = inkText(text, DS::Font::caption, tone, false, 0, appearance, parent);
    label->setWordWrap(false);
    const QFontMetrics metrics = label->fontMetrics();
    label->setFixedSize(metrics.horizontalAdvance(label->text()) + 2, metrics.height());
    return label;
}

} // namespace

// Both model and inputs are moved from in the initialiser list, so the body must read model_ and
// inputs_ instead of the parameters.
HotkeyScreen::HotkeyScreen(std::shared_ptr<OnboardingModel> model, HotkeyScreenInputs inputs,
                           const Appearance& appearance, QWidget* parent)
    : OnboardingScreen(std::move(model), appearance, parent), inputs_(std::move(inputs)) {
    setObjectName("hotkey");
    auto* column = screenColumn(*this);
    column->addSpacing(8);
    column->addStretch(1);
    column->addWidget(inkText(OnboardingText::hotkeyTitle, DS::Font::title, DS::ink100, true, 0, appearance_, this));
    column->addSpacing(8);
    column->addWidget(inkText(OnboardingText::hotkeyLine, DS::Font::body, DS::ink70, true, 0, appearance_, this));

    // The shortcut row: the hold key and its caption, "or", then the toggle chord's caps.
    auto* shortcuts = new QWidget(this);
    shortcuts->setObjectName("shortcuts");
    auto* row = new QHBoxLayout(shortcuts);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // Every cap stands on one line: the row's pieces hang from its top, and the words beside the caps
    // are as high as a cap, centred on it (the caption under the hold key's cap hangs below the line).
    const auto capHigh = [](QLabel* label, int height) {
        label->setFixedHeight(height);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    };
    // Taken from the caps as they are made, so each capHigh() call must come after a cap exists.
    // The toggle caption can rely on it even without a hold key, because chordCaps() always ends
    // with the key's own cap.
    int capHeight = 0;
    // With hold-to-talk off, the word "or" goes together with the hold key, and the chord stands
    // alone in the row.
    if (inputs_.holdEnabled) {
        const HoldKeyLook hold = holdKeyLook(inputs_.shortcuts.holdKey);
        auto* holdColumn = new QWidget(shortcuts);
        auto* holdLayout = new QVBoxLayout(holdColumn);
        holdLayout->setContentsMargins(0, 0, 0, 0);
        holdLayout->setSpacing(8);
        auto* holdCap = new KeyCap(hold.cap.label, hold.cap.wide, appearance_, holdColumn);
        capHeight = holdCap->height();
        holdLayout->addWidget(holdCap, 0, Qt::AlignHCenter);
        holdLayout->addWidget(caption(hold.caption, DS::ink45, appearance_, holdColumn), 0, Qt::AlignHCenter);
        row->addWidget(holdColumn, 0, Qt::AlignTop);
        row->addWidget(capHigh(caption(OnboardingText::orWord, DS::ink28, appearance_, shortcuts), capHeight), 0,
                       Qt::AlignTop);
    }
    auto* chord = new QHBoxLayout;
    chord->setSpacing(8);
    auto* caps = new QHBoxLayout;
    caps->setSpacing(4);
    // Ctrl+Shift+D gives three caps 4 points apart, with the caption 8 points after the last one.
    for (const auto& cap : chordCaps(inputs_.shortcuts.toggle, inputs_.layout)) {
        auto* key = new KeyCap(cap.label, cap.wide, appearance_, shortcuts);
        capHeight = key->height();
        caps->addWidget(key, 0, Qt::AlignTop);
    }
    chord->addLayout(caps);
    chord->addWidget(capHigh(caption(OnboardingText::toggleCaption, DS::ink45, appearance_, shortcuts), capHeight), 0,
                     Qt::AlignTop);
    row->addLayout(chord);
    // addLayout() takes no alignment, so it is set afterwards. The hold key's column is taller by
    // its caption, and without this the chord would not be held to the top beside it.
    row->setAlignment(chord, Qt::AlignTop);
    column->addSpacing(20);
    column->addWidget(shortcuts, 0, Qt::AlignHCenter);

    column->addSpacing(20);
    // Success is passed as false because it only separates the two sandbox situations, and here
    // the question is just note or sandbox. The choice is made once, while the screen is built;
    // with the note, refresh() and showEvent() skip their sandbox work.
    if (practiceSituation(inputs_.signedIn, model_->hasPracticeTake(), false) == PracticeSituation::signInFirst) {
        auto* note = new OnboardingCard(16, appearance_, this);
        note->setObjectName("signInNote");
        note->setFixedWidth(sandboxWidth);
        auto* noteColumn = screenColumn(*note);
        noteColumn->setContentsMargins(20, 20, 20, 20);
        noteColumn->setSpacing(8);
        noteColumn->addWidget(new SymbolIcon(Symbol::personCropCircle, 22, DS::ink45, appearance_, note), 0,
                              Qt::AlignHCenter);
        // The text's width is the card's 380 less its two side margins of 20, so 340.
        noteColumn->addWidget(inkText(OnboardingText::signInNote, DS::Font::callout, DS::ink70, true, sandboxWidth - 40, appearance_, note));
        column->addWidget(note, 0, Qt::AlignHCenter);
    } else {
        sandbox_ = makeSandbox();
        column->addWidget(sandbox_, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);

    continue_ = new InkButton(OnboardingText::continueLabel, appearance_, this);
    continue_->setObjectName("continue");
    without_ = new HairlineButton(OnboardingText::continueWithoutTrying, appearance_, this);
    without_->setObjectName("continueWithoutTrying");
    addCentred(*column, continue_, 0);
    addCentred(*column, without_, 0);
    // The two buttons do the same thing. They differ in look and label, and refresh() shows
    // exactly one of them.
    for (auto* button : {continue_, without_})
        connect(button, &QAbstractButton::clicked, this, [this] { withModel([](OnboardingModel& m) { m.advance(); }); });
    // This has to come last: refresh() uses both buttons without checking them, and the sandbox's
    // widgets once sandbox_ is set.
    refresh();
}

// Creates the sandbox's widgets and fills the members refresh() writes to. The texts start empty
// and the plate gets its resting stroke; everything that depends on the model is left to the
// refresh() at the constructor's end.
QWidget* HotkeyScreen::makeSandbox() {
    auto* sandbox = new QWidget(this);
    sandbox->setObjectName("sandbox");
    sandbox->setFixedWidth(sandboxWidth);
    auto* column = screenColumn(*sandbox);
    column->setSpacing(8);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    auto* badge = new StatusBadge(appearance_, sandbox);
    badge->setObjectName("badge");
    statusRow->addWidget(badge, 0, Qt::AlignVCenter);
    // The 30 points taken off are the badge's 22 and the row's spacing of 8. The status line has
    // two labels, one in each ink, which always receive the same text; refresh() shows the one
    // that fits the state.
    status_ = inkText("", DS::Font::callout, DS::ink70, false, sandboxWidth - 30, appearance_, sandbox);
    status_->setObjectName("status");
    statusDone_ = inkText("", DS::Font::callout, DS::ink100, false, sandboxWidth - 30, appearance_, sandbox);
    statusDone_->setObjectName("statusDone");
    statusRow->addWidget(status_, 1, Qt::AlignVCenter);
    statusRow->addWidget(statusDone_, 1, Qt::AlignVCenter);
    column->addLayout(statusRow);

    fieldPlate_ = new OnboardingCard(10, appearance_, sandbox);
    fieldPlate_->setStroke(DS::ink14);
    fieldPlate_->setFixedHeight(64);
    auto* plate = screenColumn(*fieldPlate_);
    // Of the plate's fixed 64 points, these margins leave the editor 48; longer text scrolls
    // inside it.
    plate->setContentsMargins(8, 8, 8, 8);
    field_ = new SandboxEdit(appearance_, fieldPlate_);
    field_->setObjectName("field");
    plate->addWidget(field_);
    column->addWidget(fieldPlate_);
    // It belongs to no layout, so nothing but refresh() gives it a size. The plate owns it as its
    // parent, and refresh() finds it again by its object name.
    new SweepLine(appearance_, fieldPlate_); // over the plate's bottom edge, placed at each refresh
    // The user's typing is the sandbox's text as much as a take's.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        const std::string typed = field_->toPlainText().toStdString();
        // When refresh() puts a take's text into the field, this handler runs too; the text then
        // equals the model's, so nothing is set and the round ends here.
        if (typed != model_->sandboxText.value()) model_->sandboxText.set(typed);
    });

    beforeAfter_ = new QWidget(sandbox);
    beforeAfter_->setObjectName("beforeAfter");
    auto* texts = screenColumn(*beforeAfter_);
    texts->setSpacing(4);
    raw_ = inkText("", DS::Font::caption, DS::ink45, false, sandboxWidth, appearance_, beforeAfter_);
    // Raw text is cut with an ellipsis in refresh() and must not wrap onto a second line.
    raw_->setWordWrap(false);
    raw_->setObjectName("raw");
    cleaned_ = inkText("", DS::Font::callout, DS::ink100, false, sandboxWidth, appearance_, beforeAfter_);
    cleaned_->setObjectName("cleaned");
    texts->addWidget(raw_);
    texts->addWidget(cleaned_);
    column->addWidget(beforeAfter_);
    return sandbox;
}

// Writes the model's state into the widgets without relying on what changed, so the order and
// number of calls do not matter.
void HotkeyScreen::refresh() {
    const bool succeeded = model_->practiceSucceeded.value();
    continue_->setVisible(succeeded);
    without_->setVisible(!succeeded);
    if (!sandbox_) return;
    // StatusBadge and SweepLine declare no Q_OBJECT, so findChild cannot tell them from other
    // widgets by type. The object name is what picks the right child, and it must stay unique
    // within the sandbox.
    if (auto* badge = sandbox_->findChild<StatusBadge*>("badge")) badge->setSucceeded(succeeded);
    const std::string line = practiceStatusLine(inputs_.shortcuts, inputs_.holdEnabled, succeeded, inputs_.layout);
    setInkText(*status_, line);
    setInkText(*statusDone_, line);
    status_->setVisible(!succeeded);
    statusDone_->setVisible(succeeded);
    fieldPlate_->setStroke(succeeded ? DS::ink45 : DS::ink14);
    if (auto* sweep = fieldPlate_->findChild<SweepLine*>("sweep")) {
        // The strip is the plate's last row of points, y = 63 for a height of 64. The width is
        // whatever the layout has given the plate by now, which is why it is set anew each time,
        // before the sweep starts.
        sweep->setGeometry(0, fieldPlate_->height() - 1, fieldPlate_->width(), 1);
        sweep->raise();
        sweep->setSwept(succeeded);
    }
    const QString text = qText(model_->sandboxText.value());
    // setPlainText() moves the cursor to the start and clears the undo history, so it must not run
    // for text the user has just typed, which the model already holds.
    if (field_->toPlainText() != text) field_->setPlainText(text);
    const auto& result = model_->beforeAfter.value();
    const bool shows = showsBeforeAfter(result);
    // The first call sets the visibility directly and only then creates the fade over the widget;
    // from the next call on, changes go through the fade.
    if (!beforeAfterFade_) {
        beforeAfter_->setVisible(shows);
        beforeAfterFade_.emplace(*beforeAfter_, DS::Motion::smooth);
    }
    beforeAfterFade_->setVisible(shows);
    // Nothing is written while hiding, so the old words stay in place as they fade out.
    // showsBeforeAfter() is false for an empty result, which is what allows the dereferences
    // below.
    if (shows) {
        // The raw transcript on one line, the cleaned text on two at most.
        raw_->setText(raw_->fontMetrics().elidedText(qText(result->raw), Qt::ElideRight, sandboxWidth));
        raw_->setFixedHeight(raw_->fontMetrics().height());
        setInkText(*cleaned_, result->cleaned);
        // Must follow setInkText(), since it starts from the label's height for the new text. With
        // a line spacing of 18, three lines (54) are cut to 36, while a single line keeps its own
        // height.
        cleaned_->setFixedHeight(std::min(cleaned_->height(), 2 * cleaned_->fontMetrics().lineSpacing()));
    }
}

// focused_ stays set, so when the window is hidden and shown again the keyboard remains where the
// user left it. With the sign-in note there is no field and nothing takes the focus.
void HotkeyScreen::showEvent(QShowEvent* event) {
    OnboardingScreen::showEvent(event);
    // The field takes the keyboard once, when the sandbox first shows.
    if (field_ && !focused_) {
        focused_ = true;
        field_->setFocus(Qt::OtherFocusReason);
    }
}

} // namespace scrivet
